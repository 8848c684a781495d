#!/usr/bin/env bash
# Reads the service files as the system's own tools read them.
#   service_test.sh CHECK SOURCE_DIR PORTLARK_EXE
# CHECK is one of:
#   unit      systemd-analyze verify finds nothing to say about portlark@.service
#             (keys, values, the program it runs, the manual page it names);
#   exposure  systemd-analyze security rates the unit 1.5 at most: a protection
#             dropped or weakened shows here first;
#   sysusers  systemd-sysusers accepts portlark.sysusers and would create the user;
#   manpage   man renders portlark.1 without a warning.
# Exit 77: the tool is not installed (the test counts as skipped).
set -euo pipefail
check=$1 src=$2 exe=$3

need() {
  command -v "$1" >/dev/null ||
    { echo "SKIP: $1 is not installed (apt-get install $2)"; exit 77; }
}
fail() { echo "FAILED: $*"; exit 1; }
case $check in
unit) need systemd-analyze systemd && need man man-db ;;
exposure) need systemd-analyze systemd ;;
sysusers) need systemd-sysusers systemd ;;
manpage) need man man-db ;;
*) fail "unknown check $check" ;;
esac

tmp=$(mktemp -d /tmp/portlark-service-test.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

# The unit as installed, but running the program just built (verify wants an
# executable there) and with the manual page found in the source tree.
prepare_unit() {
  sed "s|^ExecStart=/usr/bin/portlark |ExecStart=$exe |" "$src/packaging/portlark@.service" \
    >"$tmp/portlark@.service"
  grep -q "^ExecStart=$exe --headless --config /var/lib/portlark/%i\$" "$tmp/portlark@.service" ||
    fail "ExecStart no longer runs /usr/bin/portlark --headless --config /var/lib/portlark/%i"
  mkdir -p "$tmp/man/man1"
  cp "$src/packaging/portlark.1" "$tmp/man/man1/"
}

case $check in
unit)
  prepare_unit
  # verify exits 0 after an unknown key or a value it ignores, so anything
  # it says about the unit counts.
  status=0
  out=$(MANPATH=$tmp/man systemd-analyze verify "$tmp/portlark@.service" 2>&1) || status=$?
  [ -n "$out" ] && echo "$out"
  [ "$status" -eq 0 ] || fail "systemd-analyze verify exited $status"
  if grep -q portlark <<<"$out"; then fail "systemd-analyze verify found something in the unit"; fi
  ;;
exposure)
  prepare_unit
  report=$(systemd-analyze security --offline=true "$tmp/portlark@.service" 2>&1) ||
    { echo "$report"; fail "systemd-analyze security did not rate the unit"; }
  grep -E '✗|Overall' <<<"$report" || true
  systemd-analyze security --offline=true --threshold=15 "$tmp/portlark@.service" >/dev/null 2>&1 ||
    fail "the unit's exposure is above 1.5"
  ;;
sysusers)
  # An empty root: nothing of this machine's users is read or written.
  mkdir -p "$tmp/root/etc"
  out=$(systemd-sysusers --root="$tmp/root" --dry-run "$src/packaging/portlark.sysusers" 2>&1) ||
    { echo "$out"; fail "systemd-sysusers rejected the file"; }
  echo "$out"
  grep -q "Creating user 'portlark'" <<<"$out" || fail "no user portlark would be created"
  grep -q "Creating group 'dialout'" <<<"$out" || fail "the user would not be put into dialout"
  ;;
manpage)
  out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$src/packaging/portlark.1" 2>&1 >/dev/null)
  [ -z "$out" ] || { echo "$out"; fail "man warns about portlark.1"; }
  ;;
esac
echo "ok: $check"
