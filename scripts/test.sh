#!/usr/bin/env bash
# Builds Portlark and runs every test. Run as root on Debian 12 from the
# project folder: bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
# xvfb, xauth, trayer and xdotool: the real-tray test; socat: end-to-end helpers;
# clang and its runtime: the fuzz targets; desktop-file-utils: the desktop entry check.
portlark_install_deps xvfb xauth trayer xdotool x11-utils socat desktop-file-utils \
  clang libclang-rt-14-dev

jobs=${PORTLARK_JOBS:-2}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
