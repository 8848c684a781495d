#!/usr/bin/env bash
# Builds Portlark and runs every test: the normal build, then the same tests
# built with AddressSanitizer and UndefinedBehaviorSanitizer, then a short run
# of each fuzz target. Run as root on Debian 12 from the project folder:
# bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# xvfb, xauth, trayer and xdotool: the real-tray test; socat: end-to-end helpers;
# clang and its runtime: the fuzz targets; desktop-file-utils: the desktop entry check;
# strace: injects a read error into the running program in one fault test;
# systemd and man-db: the service unit's and the manual page's checks;
# clang-format: the sources' layout; python3: reads the line log back as CSV;
# mosquitto and openssl: a private broker (with TLS) for the MQTT tests, and
# mosquitto-clients: mosquitto_sub and mosquitto_pub as a subscriber would use them;
# appstream: the software centres' description; locales: builds the German and
# French C locales that show the system's messages stay English;
# imagemagick and tesseract-ocr: read the real window and tray tip off the screen.
portlark_install_deps xvfb xauth trayer xdotool x11-utils socat desktop-file-utils \
  clang libclang-rt-14-dev strace systemd man-db clang-format python3 mosquitto \
  mosquitto-clients openssl \
  appstream locales imagemagick tesseract-ocr tesseract-ocr-eng

# The layout first: it takes a second and says exactly what to fix.
git ls-files -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' 'tools/*.h' 'tools/*.cpp' \
  'bench/*.cpp' | xargs clang-format --dry-run -Werror

jobs=${PORTLARK_JOBS:-2}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTLARK_WERROR=ON
cmake --build build -j"$jobs"
results=$(mktemp -d /tmp/portlark-results.XXXXXX)
trap 'rm -rf "$results"' EXIT
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600 | tee "$results/normal"

# Sanitizers. A report ends the process that made it with an error, and every
# report, from a test or from a program a test started, is also written to a
# folder that is checked afterwards, so that none can pass unseen (a child
# whose exit status a test does not look at, say). The folder and the
# suppressions lie where a test's unprivileged user can reach them too.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTLARK_SANITIZE=ON -DPORTLARK_WERROR=ON
cmake --build build-asan -j"$jobs"
san=$(mktemp -d /tmp/portlark-sanitizers.XXXXXX)
trap 'rm -rf "$san" "$results"' EXIT
chmod 1777 "$san"
install -m 0644 scripts/lsan.supp "$san/lsan.supp"
status=0
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$san/asan" \
LSAN_OPTIONS="suppressions=$san/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$san/ubsan" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900 | tee "$results/asan" ||
  status=$?
if compgen -G "$san/[au]*san.*" >/dev/null; then
  for f in "$san"/[au]*san.*; do
    echo "==== $f"
    cat "$f"
  done
  echo "FAILED: sanitizer reports above" >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

# A short run of each fuzz target; scripts/fuzz.sh runs them longer.
bash scripts/fuzz.sh 20

# One closing line over both runs (each run stops the script on a failure).
counts() { sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2 \1/p' "$1"; }
read -r normal_total _ < <(counts "$results/normal")
read -r asan_total _ < <(counts "$results/asan")
skipped=$(cat "$results/normal" "$results/asan" | grep -c '(Skipped)' || true)
echo "tests: $((normal_total + asan_total - skipped)) passed, 0 failed, $skipped skipped"
