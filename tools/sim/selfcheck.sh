#!/usr/bin/env bash
# Quick check of the simulated instrument through real pseudo-terminals:
#   tools/sim/selfcheck.sh [path/to/portlark-sim]
# Every wait polls with a generous limit; a reader that would hang is cut off
# by `timeout` and counts as a failure. Only processes started here are ended.
set -u

SIM=${1:-$(dirname "$0")/../../build/tools/portlark-sim}
SIM=$(realpath "$SIM")
WORK=$(mktemp -d)
cd "$WORK" || exit 1
passed=0
failed=0
pids=()

cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

check() {  # check NAME COMMAND...: one verdict per behaviour
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}

wait_for_link() {  # the link appears only once the device is ready
  for _ in $(seq 200); do
    [ -L "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

wait_exit() {  # wait_exit PID: exit code, or 124 when it is still running after 10 s
  for _ in $(seq 200); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$1" 2>/dev/null; then return 124; fi
  wait "$1"
}

scale_lines_have_the_instrument_form() {
  "$SIM" --dump --count 500 --seed 3 2>/dev/null >lines.txt || return 1
  [ "$(wc -c <lines.txt)" -eq $((500 * 19)) ] || return 1
  [ "$(grep -cE $'^(ST|US),GS,[+-][0-9]{4}\\.[0-9]{2} kg\r$' lines.txt)" -eq 500 ] || return 1
  # The value moves: more than one reading among 500 lines.
  [ "$(sort -u lines.txt | wc -l)" -gt 1 ]
}

link_lives_with_the_simulator() {
  "$SIM" --link a.tty >ready.txt 2>a.err &
  local p=$!
  pids+=("$p")
  wait_for_link a.tty || return 1
  grep -q " -> /dev/pts/" ready.txt || return 1
  timeout 10 head -c 57 a.tty >three.txt || return 1
  [ "$(grep -cE $'^(ST|US),GS,[+-][0-9]{4}\\.[0-9]{2} kg\r$' three.txt)" -eq 3 ] || return 1
  kill -TERM "$p"
  wait_exit "$p" || return 1
  [ ! -e a.tty ] && [ ! -L a.tty ] && grep -q "wrote" a.err
}

burst_arrives_byte_exact() {
  "$SIM" --mode burst --mib 4 --seed 5 --dump >ref.bin 2>/dev/null || return 1
  "$SIM" --link b.tty --mode burst --mib 4 --seed 5 --exit-after >/dev/null 2>b.err &
  local p=$!
  pids+=("$p")
  wait_for_link b.tty || return 1
  timeout 20 head -c $((4 * 1024 * 1024)) b.tty >got.bin || return 1
  wait_exit "$p" || return 1
  cmp -s ref.bin got.bin && grep -q "done, wrote 4194304 bytes" b.err
}

reopening_loses_nothing() {
  "$SIM" --link c.tty --line 'L%n' --eol '\n' --rate 1000 --count 1500 >/dev/null 2>c.err &
  local p=$!
  pids+=("$p")
  wait_for_link c.tty || return 1
  : >seq.txt
  for _ in 1 2 3 4 5; do
    timeout 10 head -c 700 c.tty >>seq.txt || return 1
    sleep 0.2
  done
  local total
  total=$("$SIM" --line 'L%n' --eol '\n' --count 1500 --dump 2>/dev/null | wc -c)
  timeout 10 head -c $((total - 3500)) c.tty >>seq.txt || return 1
  kill -TERM "$p"
  wait_exit "$p" || return 1
  awk -v n=1 '$0 != "L" n { exit 1 } { n++ } END { exit n != 1501 }' seq.txt
}

no_reader_waits_without_spinning() {
  "$SIM" --link d.tty --mode burst --mib 1 >/dev/null 2>d.err &
  local p=$!
  pids+=("$p")
  wait_for_link d.tty || return 1
  # A reader that came and went: without the simulator's own hold on the
  # device, the master would now report a hang-up to every poll.
  timeout 10 head -c 1 d.tty >/dev/null || return 1
  sleep 1
  # utime + stime in clock ticks: a spinning writer would burn about 100.
  local ticks
  ticks=$(awk '{ print $14 + $15 }' "/proc/$p/stat")
  kill -INT "$p"
  wait_exit "$p" || return 1
  [ "$ticks" -lt 20 ] && [ ! -L d.tty ] && grep -q "never read" d.err
}

foreign_files_are_left_alone() {
  echo keep >e.tty
  ln -s /etc/hostname f.tty
  "$SIM" --link e.tty 2>/dev/null
  [ $? -eq 1 ] || return 1
  "$SIM" --link f.tty 2>/dev/null
  [ $? -eq 1 ] || return 1
  [ "$(cat e.tty)" = keep ] && [ "$(readlink f.tty)" = /etc/hostname ]
}

stale_link_is_replaced() {
  ln -s /dev/pts/does-not-exist g.tty
  "$SIM" --link g.tty --duration 0.3 --linger 0 >/dev/null 2>/dev/null || return 1
  [ ! -L g.tty ]
}

bad_command_lines_are_refused() {
  local args
  for args in "--rate 0" "--mode nope" "--line a\\q" "--count 5 --mode burst" "--dump" "--what"; do
    # shellcheck disable=SC2086
    "$SIM" $args 2>/dev/null
    [ $? -eq 2 ] || return 1
  done
}

check "scale lines have the instrument's form" scale_lines_have_the_instrument_form
check "the link lives as long as the simulator" link_lives_with_the_simulator
check "a burst arrives byte-exact" burst_arrives_byte_exact
check "reopening the device loses nothing" reopening_loses_nothing
check "with no reader it waits without spinning" no_reader_waits_without_spinning
check "foreign files at the link path are left alone" foreign_files_are_left_alone
check "a stale link is replaced" stale_link_is_replaced
check "bad command lines are refused" bad_command_lines_are_refused

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
