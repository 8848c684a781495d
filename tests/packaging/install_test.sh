#!/usr/bin/env bash
# `cmake --install` of the build, staged under a DESTDIR as a package build
# stages it, then read as an installed system reads it.
#   install_test.sh BUILD_DIR PREFIX
# Checks that every file lands where the programs and the desktop look for
# it (the guide in share/doc/portlark, the desktop entry, the AppStream
# description beside it, the unit naming the installed program), that
# appstreamcli and desktop-file-validate accept what was installed, and that
# an install under another prefix than the configured one is refused before
# it installs anything.
# Exit 77: a tool is missing (the test counts as skipped).
set -euo pipefail
build=$1 prefix=$2

for tool in appstreamcli:appstream desktop-file-validate:desktop-file-utils; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "SKIP: ${tool%%:*} is not installed (apt-get install ${tool##*:})"; exit 77; }
done
fail() { echo "FAILED: $*"; exit 1; }

tmp=$(mktemp -d /tmp/portlark-install-test.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

DESTDIR=$tmp/stage cmake --install "$build" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }
root=$tmp/stage$prefix

for file in bin/portlark libexec/portlark/portlark-gui share/doc/portlark/portlark.pdf \
  share/applications/portlark.desktop share/metainfo/io.github.portlark.portlark.metainfo.xml \
  share/icons/hicolor/scalable/apps/portlark.svg share/man/man1/portlark.1 \
  lib/systemd/system/portlark@.service; do
  [ -f "$root/$file" ] || fail "$prefix/$file was not installed"
done
echo "every file installed below $prefix"

# The programs and the unit name what was installed, by its full path.
# (A Qt string literal is stored as UTF-16.)
holds() {
  python3 -c 'import sys; data = open(sys.argv[1], "rb").read(); text = sys.argv[2]
sys.exit(0 if text.encode() in data or text.encode("utf-16-le") in data else 1)' "$1" "$2"
}
grep -q "^ExecStart=$prefix/bin/portlark " "$root/lib/systemd/system/portlark@.service" ||
  fail "the unit does not run $prefix/bin/portlark"
holds "$root/bin/portlark" "$prefix/libexec/portlark/portlark-gui" ||
  fail "portlark does not look for its tray program in $prefix/libexec/portlark"
holds "$root/libexec/portlark/portlark-gui" "$prefix/share/doc/portlark/" ||
  fail "the tray program does not look for its guide in $prefix/share/doc/portlark"

desktop-file-validate "$root/share/applications/portlark.desktop" ||
  fail "desktop-file-validate: the installed desktop entry"
appstreamcli validate-tree --no-net "$tmp/stage$prefix" ||
  fail "appstreamcli validate-tree: the installed description and desktop entry"

# Another prefix than the configured one: refused, and nothing installed.
if cmake --install "$build" --prefix "$tmp/elsewhere" >"$tmp/refused.log" 2>&1; then
  fail "an install to another prefix than $prefix was not refused"
fi
grep -q "DCMAKE_INSTALL_PREFIX=$tmp/elsewhere" "$tmp/refused.log" ||
  { cat "$tmp/refused.log"; fail "the refusal does not say how to configure for that prefix"; }
[ ! -e "$tmp/elsewhere" ] || fail "a refused install left files in $tmp/elsewhere"
echo "an install to another prefix is refused with the fix"
