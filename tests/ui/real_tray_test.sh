#!/usr/bin/env bash
# The tray icon and the window on a real X display: Xvfb with trayer, an
# XEmbed tray host.
#   1. Portlark starts hidden (Visible=0) and its icon is embedded in the tray.
#   2. The mouse resting on the icon shows the tray tip, the port's state
#      ("Portlark (/tmp/.../serial/by-id/usb-Example..."). An XEmbed host
#      draws no tips: the tip is a tooltip window of Portlark's own, over
#      the icon in the host's panel.
#   3. A double-click on the icon shows the window. Its device has a long
#      name, as a /dev/serial/by-id/ name has: the window is wider than its
#      default 173 pixels, and its status line still ends in "connected".
#   4. "Exit" from the icon's menu removes the icon, writes out the capture
#      log and ends the process with exit code 0.
#   5. Started again with a German environment, the window speaks German.
# What the tip and the window show is read off the screen with tesseract
# (OCR) where it is installed; without it only their windows and sizes are
# checked. The program runs from a portable folder of its own, on a
# pseudo-terminal made by socat, so no real serial port is ever opened.
#
# usage: real_tray_test.sh <portlark program> [<tray program>]
# The tray program defaults to the portlark-gui beside the first.
# Exit code 0: passed; 77: skipped (a tool is missing); anything else: failed.
set -u

skip() {
  echo "SKIP: $*"
  exit 77
}

exe=${1:-}
gui=${2:-$(dirname "$exe")/portlark-gui}
for tool in Xvfb trayer xdotool xwininfo xprop socat; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is not installed (apt-get install xvfb trayer xdotool x11-utils socat)"
done
[ -x "$exe" ] || { echo "FAIL: no program at '$exe'"; exit 1; }
[ -x "$gui" ] || { echo "FAIL: no tray program at '$gui'"; exit 1; }
ocr=0
if command -v tesseract >/dev/null 2>&1 && command -v import >/dev/null 2>&1; then
  ocr=1
else
  echo "note: without tesseract and import (apt-get install tesseract-ocr imagemagick)," \
    "what the tip and the window say is not read"
fi

work=$(mktemp -d)
helpers=()
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- windows"
  xwininfo -root -tree 2>&1 | grep -v '(has no name): ()  1x1' | head -40
  for log in portlark trayer xvfb socat; do
    [ -s "$work/$log.log" ] && { echo "--- $log.log"; tail -20 "$work/$log.log"; }
  done
  exit 1
}

# Polls `"$@"` every 0.2 s until it succeeds or `timeout` seconds pass.
wait_until() {
  local timeout=$1
  shift
  local end=$((SECONDS + timeout))
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.2
  done
}

# The text of window $1 as tesseract reads it at a few sizes: the window's
# 8-point text is small for OCR, and tesseract's layout analysis now and then
# finds no text at all in one enlargement of a line that it reads in another.
read_window() {
  import -window "$1" "$work/shot.png" 2>/dev/null || return
  local scale
  for scale in 400 200 100; do
    convert "$work/shot.png" -resize "$scale%" "$work/scaled.png" 2>/dev/null &&
      tesseract "$work/scaled.png" - 2>/dev/null | tr '\n' ' '
  done
}
# Reads window $1 until its text matches the shell pattern $2: a window just
# mapped may not be painted yet. Leaves the last reading in $text.
text=
reads() {
  text=$(read_window "$1")
  # shellcheck disable=SC2254
  case $text in $2) return 0 ;; esac
  return 1
}

# Two servers started at once (another test, another build's tests) may both
# pick the same free display number; the loser reports the number and then
# fails to listen on it. So a display counts only once a client reaches it,
# and a server that lost the race is started again.
display_ready=
for attempt in 1 2 3 4 5; do
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  helpers+=($xvfb)
  if wait_until 30 test -s "$work/display"; then
    export DISPLAY=":$(head -n 1 "$work/display")"
    if wait_until 10 xwininfo -root >/dev/null 2>&1 && kill -0 "$xvfb" 2>/dev/null; then
      display_ready=1
      break
    fi
  fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
done
[ -n "$display_ready" ] || fail "Xvfb did not start"
# No session bus: Qt must not pick a StatusNotifierItem host of the machine
# running the test, and must not start a bus of its own.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
# English, whatever the machine's language; step 5 sets German itself.
export LANG=C.UTF-8
unset LANGUAGE LC_ALL LC_MESSAGES

trayer --edge top --align right --widthtype pixel --width 120 --height 24 \
  >"$work/trayer.log" 2>&1 &
helpers+=($!)
panel_id() { xwininfo -root -tree 2>/dev/null | awk '/\("panel" "trayer"\)/ { print $1; exit }'; }
has_panel() { [ -n "$(panel_id)" ]; }
wait_until 30 has_panel || fail "trayer did not show its panel"
panel=$(panel_id)

socat "pty,link=$work/ttyA,raw,echo=0" "pty,link=$work/ttyB,raw,echo=0" >"$work/socat.log" 2>&1 &
helpers+=($!)
wait_until 30 test -e "$work/ttyA" -a -e "$work/ttyB" || fail "socat made no pseudo-terminals"
mkdir -p "$work/serial/by-id"
device=$work/serial/by-id/usb-Example_USB_Serial_A12345-if00-port0
ln -s "$work/ttyA" "$device"

mkdir "$work/app"
cp "$exe" "$work/app/portlark"
cp "$gui" "$work/app/portlark-gui"
printf '[General]\nDevice=%s\nVisible=0\nLogFile=capture.log\n' "$device" >"$work/app/portlark.ini"
"$work/app/portlark" >"$work/portlark.log" 2>&1 &
app=$!

# The icon: Portlark's window inside the tray's panel. The main window: the
# one named after the program.
icon_id() { xwininfo -tree -id "$panel" 2>/dev/null | awk '/\("portlark" "portlark"\)/ { print $1; exit }'; }
main_id() { xwininfo -root -tree 2>/dev/null | awk '/"Portlark": \("portlark" "portlark"\)/ { print $1; exit }'; }
mapped() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
width_of() { xwininfo -id "$1" 2>/dev/null | awk '/^ *Width:/ { print $2 }'; }
has_icon() { [ -n "$(icon_id)" ]; }
has_main() { [ -n "$(main_id)" ]; }
visible_count() { xdotool search --onlyvisible --classname '^portlark$' 2>/dev/null | wc -l; }
more_visible_than() { [ "$(visible_count)" -gt "$1" ]; }
tip_id() {
  local w
  for w in $(xdotool search --onlyvisible --classname '^portlark$' 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP && { echo "$w"; return; }
  done
}
has_tip() { [ -n "$(tip_id)" ]; }

wait_until 30 has_icon || fail "the icon was not embedded in the tray"
icon=$(icon_id)
wait_until 30 has_main || fail "no main window"
main=$(main_id)
mapped "$main" && fail "the window is shown although Visible=0"
echo "icon $icon embedded in the tray; window $main hidden"

# The tip: the mouse rests on the icon, moved once within it so that Qt sees
# it arrive.
grep -q "connected" "$work/portlark.log" || wait_until 30 grep -q "connected" "$work/portlark.log" ||
  fail "the port did not open"
xdotool mousemove --window "$icon" 8 8
xdotool mousemove --window "$icon" 10 10
wait_until 30 has_tip || fail "no tray tip appeared over the icon"
# A tip hides by itself after a while, and on a busy machine the reading may
# come too late: then the mouse arrives on the icon again to show it anew.
tip_reads() {
  local tip
  tip=$(tip_id)
  if [ -z "$tip" ]; then
    xdotool mousemove 10 400
    xdotool mousemove --window "$icon" 8 8
    xdotool mousemove --window "$icon" 10 10
    return 1
  fi
  reads "$tip" "$1"
}
if [ "$ocr" = 1 ]; then
  wait_until 30 tip_reads '*Portlark*by-id*' ||
    fail "the tray tip does not show the port's state: '$text'"
  echo "tray tip reads: $text"
fi
echo "the tray tip shows over the icon in the host"
xdotool mousemove 10 400

xdotool mousemove --window "$icon" 10 10 click --repeat 2 --delay 100 1
wait_until 30 mapped "$main" || fail "a double-click on the icon did not show the window"
echo "double-click showed the window"
[ "$(width_of "$main")" -gt 173 ] || fail "the window did not widen for the long device name"
if [ "$ocr" = 1 ]; then
  # OCR may read the 0 as an O.
  wait_until 10 reads "$main" '*if00-port?\ connected*' ||
    fail "the status line does not show the device's end and 'connected': '$text'"
  echo "window reads: $text"
fi

printf 'reading 1\r\n' >"$work/ttyB"

before=$(visible_count)
xdotool mousemove --window "$icon" 10 10 click 3
wait_until 30 more_visible_than "$before" || fail "a right-click opened no menu"
# Away from the menu, so the pointer selects nothing; then the last item.
xdotool mousemove 10 400
xdotool key Up Return

end=$((SECONDS + 30))
while kill -0 "$app" 2>/dev/null; do
  [ "$SECONDS" -ge "$end" ] && fail "Exit did not end the program"
  sleep 0.2
done
wait "$app"
code=$?
app=
[ "$code" -eq 0 ] || fail "the program ended with exit code $code"
has_icon && fail "the icon is still in the tray"
grep -q 'reading 1' "$work/app/capture.log" 2>/dev/null ||
  fail "the capture log does not hold what was received"
echo "Exit removed the icon and ended the program with exit code 0"

# German: the window at once (Visible=-1), with the short name of the pty.
printf '[General]\nDevice=%s\nVisible=-1\nLogFile=capture.log\n' "$work/ttyA" >"$work/app/portlark.ini"
LANG=de_DE.UTF-8 LANGUAGE=de "$work/app/portlark" >"$work/portlark.log" 2>&1 &
app=$!
shown_main() { has_main && mapped "$(main_id)"; }
wait_until 30 shown_main || fail "the German window was not shown"
wait_until 30 grep -q "connected" "$work/portlark.log" ||
  fail "the port did not open, or standard error is not English"
if [ "$ocr" = 1 ]; then
  wait_until 10 reads "$(main_id)" '*ttyA\ verbunden*Empfangen*Aktuelle\ Zeile*' ||
    fail "the window is not in German: '$text'"
  echo "German window reads: $text"
fi
kill -TERM "$app"
wait "$app"
code=$?
app=
[ "$code" -eq 0 ] || fail "the German program ended with exit code $code"
echo "the window speaks German in a German environment; standard error stays English"
