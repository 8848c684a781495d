#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang in build-fuzz and runs
# each one for a while. Run as root on Debian 12 from the project folder:
#   bash scripts/fuzz.sh [seconds per target, default 20] [target ...]
# A crash or a failed check ends the run with an error; the input that caused
# it is left in build-fuzz/artifacts/. What a run learns is kept in
# build-fuzz/corpus/<target>/ and used again by the next run; the seed inputs
# in tests/fuzz/corpus/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
portlark_install_deps clang libclang-rt-14-dev

seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings_fuzz arrival_fuzz lines_fuzz)
jobs=${PORTLARK_JOBS:-2}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPORTLARK_FUZZ=ON -DPORTLARK_BUILD_UI=OFF -DPORTLARK_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"

mkdir -p build-fuzz/artifacts
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  args=(-max_total_time="$seconds" -timeout=20 -print_final_stats=1
        -artifact_prefix="build-fuzz/artifacts/$t-")
  [ -f "tests/fuzz/$t.dict" ] && args+=(-dict="tests/fuzz/$t.dict")
  log="build-fuzz/$t.log"
  echo "Fuzzing $t for ${seconds}s"
  if ! "build-fuzz/tests/fuzz/$t" "${args[@]}" "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" \
      >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "FAILED: $t found a fault; the input is in build-fuzz/artifacts/" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$log" | sed "s/^/  $t /"
done
