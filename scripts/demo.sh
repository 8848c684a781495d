#!/usr/bin/env bash
# Builds Portlark and runs it against the bundled simulated instrument: a
# scale sending a reading five times a second over a pseudo-terminal.
# Shows the capture log and the last-line file as they grow, until Ctrl-C
# (or, with an argument, for that many seconds). Run as root on Debian 12
# from the project folder: bash scripts/demo.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
duration=${1:-0}

. scripts/deps.sh
portlark_install_deps xvfb

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${PORTLARK_JOBS:-2}" --target portlark portlark-sim

# Portable layout: the program with its settings beside it.
demo=$root/demo
mkdir -p "$demo"
cp build/portlark "$demo/portlark"
cp build/portlark-gui "$demo/portlark-gui"
[ -f build/portlark.pdf ] && cp build/portlark.pdf "$demo/"
link=$demo/instrument.tty
cat >"$demo/portlark.ini" <<INI
; Portlark demo settings: the simulated scale on a pseudo-terminal.
[General]
Visible=5
Device=$link
COMSpeed=9600
LogFile=capture_%date.log
LogTimeStamps=1000
LineExtractor=1
LineDelimiter=0D0A
OutputFile=lastline.txt
INI

sim_pid='' app_pid='' xvfb_pid=''
stop() {
  trap - INT TERM EXIT
  echo
  echo "Stopping..."
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  echo "Capture logs and the last-line file are in $demo"
}
trap stop INT TERM EXIT

build/portlark-sim --link "$link" --mode scale --rate 5 &
sim_pid=$!
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.1; done
[ -L "$link" ] || { echo "the simulated instrument did not start"; exit 1; }

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # No desktop here: a virtual X server of our own, stopped after Portlark so
  # that Portlark ends through its normal exit path.
  n=99
  while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
  echo "No display: running Portlark on a virtual X server (:$n)."
  Xvfb :$n -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:$n
  for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$n ] && break; sleep 0.1; done
fi
"$demo/portlark" &
app_pid=$!

start=$(date +%s)
while :; do
  sleep 1
  log=$(ls -t "$demo"/capture_*.log 2>/dev/null | head -n 1 || true)
  [ -t 1 ] && clear
  echo "Portlark demo (Ctrl-C ends it)   folder: $demo"
  echo "---- tail of ${log:-the capture log (not yet created)} ----"
  [ -n "$log" ] && tail -c 600 "$log" | tr -d '\r' | tail -n 8
  echo
  echo "---- lastline.txt ----"
  cat "$demo/lastline.txt" 2>/dev/null || true
  echo
  kill -0 "$app_pid" 2>/dev/null || { echo "Portlark has ended."; break; }
  if [ "$duration" -gt 0 ] && [ $(( $(date +%s) - start )) -ge "$duration" ]; then break; fi
done
