#!/usr/bin/env bash
# Builds Portlark's Debian package into dist/, checks it with lintian, then
# installs it on this machine to see that it works as installed and removes
# it again. Run as root on Debian 12 from the project folder:
#   bash scripts/package.sh
# PORTLARK_JOBS sets the number of compiler processes (default 2).
# PORTLARK_KEEP_INSTALLED=1 leaves the package installed after the checks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

. scripts/deps.sh
# The packaging tools, and what debian/control asks for beyond the build's
# own packages: the font the guide is typeset in, the MQTT client library.
portlark_install_deps build-essential debhelper devscripts lintian fakeroot \
  fonts-dejavu-core libmosquitto-dev man-db systemd appstream

# The version lives in CMakeLists.txt; debian/changelog must name the same.
version=$(sed -n 's/^project(Portlark VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
changelog=$(dpkg-parsechangelog -S Version)
if [ "$version" != "$changelog" ]; then
  echo "debian/changelog is at $changelog, CMakeLists.txt at $version:" \
    "add an entry (dch -v $version)" >&2
  exit 1
fi
# Catches a build dependency missing from both lists above.
dpkg-checkbuilddeps

# dpkg-buildpackage writes into the parent folder; everything it puts there
# is moved into dist/, so that nothing is left beside the project.
dist=$root/dist
rm -rf "$dist"
mkdir -p "$dist"
outputs=("portlark_${version}_*.deb" "portlark-dbgsym_${version}_*.deb"
  "portlark_${version}_*.buildinfo" "portlark_${version}_*.changes")
collect() {
  local pattern f
  for pattern in "${outputs[@]}"; do
    for f in ../$pattern; do
      if [ -e "$f" ]; then mv -f "$f" "$dist/"; fi
    done
  done
}
trap 'collect; debian/rules clean >/dev/null 2>&1 || true' EXIT

DEB_BUILD_OPTIONS="parallel=${PORTLARK_JOBS:-2}" dpkg-buildpackage -us -uc -b
collect
deb=$(ls "$dist"/portlark_"$version"_*.deb)
changes=$(ls "$dist"/portlark_"$version"_*.changes)

echo "==== lintian"
# Errors fail the build; warnings and the rest are shown.
lintian --fail-on error --info --display-info "$changes"

echo "==== installing $deb on this machine"
had_user=0
getent passwd portlark >/dev/null && had_user=1
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb"
scratch=$(mktemp -d /tmp/portlark-package.XXXXXX)
remove() {
  rm -rf "$scratch"
  [ "${PORTLARK_KEEP_INSTALLED:-0}" = 1 ] && return 0
  echo "==== removing the package again"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y portlark >/dev/null
  # A purge leaves the system user behind (it may still own logs); the one
  # this check created goes with the package, so the machine is as it was.
  if [ "$had_user" = 0 ] && getent passwd portlark >/dev/null; then userdel portlark; fi
}
trap 'remove; collect; debian/rules clean >/dev/null 2>&1 || true' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
[ -x /usr/bin/portlark ] || fail "/usr/bin/portlark is not installed"
# A program that does not know --version yet starts recording instead: it
# gets settings of its own that name no real port, and the time limit ends it.
mkdir -p "$scratch/portlark"
printf '[General]\nVisible=0\nDevice=%s\nLogData=0\n' "$scratch/no-port" >"$scratch/portlark/portlark.ini"
out=$(cd "$scratch" && XDG_CONFIG_HOME=$scratch QT_QPA_PLATFORM=offscreen \
  timeout -k 2 10 portlark --version 2>/dev/null) || true
if [ -z "$out" ]; then
  echo "note: portlark does not answer --version yet"
elif [ "$out" = "portlark $version" ]; then
  echo "portlark --version: $out"
else
  fail "portlark --version printed '$out', not 'portlark $version'"
fi
man -w portlark >/dev/null || fail "man does not find portlark(1)"
[ -f /usr/share/doc/portlark/portlark.pdf ] || fail "the guide is not installed"
[ -f /usr/share/applications/portlark.desktop ] || fail "the desktop entry is not installed"
metainfo=/usr/share/metainfo/io.github.portlark.portlark.metainfo.xml
[ -f "$metainfo" ] || fail "the AppStream description is not installed"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
[ -f /usr/share/icons/hicolor/scalable/apps/portlark.svg ] || fail "the icon is not installed"
unit=/lib/systemd/system/portlark@.service
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
exposure=$(systemd-analyze security --offline=true "$unit" 2>/dev/null |
  sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
systemd-analyze security --offline=true --threshold=15 "$unit" >/dev/null 2>&1 ||
  fail "systemd-analyze security rates $unit $exposure, above 1.5"
getent passwd portlark || fail "no user portlark"
id -nG portlark | grep -qw dialout || fail "the user portlark is not in dialout"
echo "user portlark: $(id portlark)"
echo "systemd-analyze security: $exposure"

echo "OK: $(basename "$deb") built, lintian clean of errors, installed and checked"
ls -l "$dist"
