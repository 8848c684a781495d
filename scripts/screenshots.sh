#!/usr/bin/env bash
# Takes the screenshots of the window and its menu in docs/screenshots/:
# window.png and menu.png in English, window-de.png and window-fr.png, each
# also at twice the size (@2x). Portlark runs on a virtual X server with a
# tray, against the bundled simulated instrument; nothing opens a real port.
# Run as root on Debian 12 from the project folder:
#   bash scripts/screenshots.sh [OUTPUT_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-$root/docs/screenshots}

. scripts/deps.sh
portlark_install_deps xvfb trayer xdotool x11-utils imagemagick
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${PORTLARK_JOBS:-2}" --target portlark portlark-sim >/dev/null
mkdir -p "$out"

work=$(mktemp -d /tmp/portlark-screenshots.XXXXXX)
# The device's name as the window shows it: short, like /dev/ttyUSB0.
device=/tmp/ttyUSB0
pids=()
stop_all() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}
trap 'stop_all; rm -rf "$work"; rm -f "$device"' EXIT

wait_for() {
  local i
  for i in $(seq 150); do "$@" && return 0; sleep 0.2; done
  echo "timed out: $*" >&2
  return 1
}
geometry() { # x y width height of window $1
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print x, y, w, h }'
}
main_id() { xwininfo -root -tree | awk '/"Portlark": \("portlark" "portlark"\)/ { print $1; exit }'; }
shown() { local w; w=$(main_id) && [ -n "$w" ] && xwininfo -id "$w" | grep -q IsViewable; }
# The open menu: Portlark's other top-level window that bypasses the window
# manager (the tooltip does too, but is not open: the mouse is elsewhere).
menu_id() {
  local w
  for w in $(xdotool search --onlyvisible --classname '^portlark$'); do
    [ "$(printf '0x%x' "$w")" = "$(main_id)" ] && continue
    xwininfo -id "$w" | grep -q 'Override Redirect State: yes' || continue
    [ "$(xwininfo -id "$w" | awk '/^ *Height:/ { print $2 }')" -gt 50 ] && { echo "$w"; return 0; }
  done
  return 1
}
# Puts the windows given by id on the desktop's colour, in their places
# relative to each other, with a margin around them all.
compose() {
  local file=$1 margin=$2
  shift 2
  local x0=100000 y0=100000 x1=0 y1=0 id x y w h
  for id in "$@"; do
    read -r x y w h <<<"$(geometry "$id")"
    ((x < x0)) && x0=$x
    ((y < y0)) && y0=$y
    ((x + w > x1)) && x1=$((x + w))
    ((y + h > y1)) && y1=$((y + h))
  done
  local layers=() n=0
  for id in "$@"; do
    read -r x y w h <<<"$(geometry "$id")"
    import -window "$id" "$work/layer$n.png"
    layers+=("$work/layer$n.png" -geometry "+$((x - x0 + margin))+$((y - y0 + margin))" -composite)
    n=$((n + 1))
  done
  convert -size "$((x1 - x0 + 2 * margin))x$((y1 - y0 + 2 * margin))" xc:'#5a7fa8' "${layers[@]}" "$file"
}

shoot() { # language scale suffix with_menu
  local language=$1 scale=$2 suffix=$3 with_menu=$4
  local margin=$((16 * scale))
  Xvfb :97 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=:97
  wait_for test -e /tmp/.X11-unix/X97
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" trayer --edge top --align right \
    --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
  pids+=($!)
  build/portlark-sim --link "$work/tty" --mode scale --rate 5 \
    --line 'T=21.53 C  RH=45.2 %%  P=1013.2 hPa' >/dev/null 2>&1 &
  pids+=($!)
  wait_for test -L "$work/tty"
  ln -sfn "$work/tty" "$device"
  rm -rf "$work/app" && mkdir "$work/app"
  cp build/portlark build/portlark-gui "$work/app/"
  printf '[General]\nDevice=%s\nVisible=-1\nLogFile=capture.log\nLineExtractor=1\nLineDelimiter=0D0A\n' \
    "$device" >"$work/app/portlark.ini"
  local env=(LANG=C.UTF-8)
  [ "$language" = en ] || env=(LANG="$language"_"${language^^}".UTF-8 LANGUAGE="$language")
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES "${env[@]}" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$work/app/portlark" >/dev/null 2>&1 &
  pids+=($!)
  wait_for shown
  local main
  main=$(main_id)
  xdotool windowmove "$main" $((60 * scale)) $((60 * scale))
  # Some bytes and lines in, and the newest line shown.
  sleep 3
  compose "$out/window$suffix.png" "$margin" "$main"
  if [ "$with_menu" = 1 ]; then
    read -r x y w h <<<"$(geometry "$main")"
    xdotool mousemove $((x + w * 3 / 4)) $((y + 2 * scale)) click 3
    wait_for menu_id >/dev/null
    sleep 0.5
    compose "$out/menu$suffix.png" "$margin" "$main" "$(menu_id)"
    xdotool key Escape
  fi
  stop_all
}

shoot en 1 "" 1
shoot en 2 "@2x" 1
shoot de 1 "-de" 1
shoot de 2 "-de@2x" 0
shoot fr 1 "-fr" 1
shoot fr 2 "-fr@2x" 0
ls -l "$out"
