#!/bin/sh
# The interrupt key (SIGINT) while )SAVE or )LOAD runs on a large workspace:
# the command either completes and says so ("big saved …") or stops and
# says that ("Not saved: interrupted", "Not loaded: interrupted") with
# everything as it was (the file not replaced and no temporary left; the
# old workspace and its ⎕WSID still there). Never INTERRUPT after a command
# that completed. The interrupt comes part-way (once the temporary image
# exists, once the process has read a part of the image) and at times
# spread over the command.
# Usage: save_interrupt_test.sh TARVOK
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
. "$(dirname "$0")/../own_kill.sh"
work=$(mktemp -d)
pid=""
cleanup() {
  exec 3>&- 2>/dev/null
  own_kill -9 "$pid"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $1"; echo "--- output:"; cat "$work/out"; ls -la "$work"; exit 1; }
cd "$work" || exit 1

# Until a line of the output is exactly the text (at most 60 seconds).
wait_line() {
  i=0
  until grep -q -x -F -- "$1" out; do
    [ $i -lt 6000 ] || fail "never saw the line: $1"
    sleep 0.01
    i=$((i + 1))
  done
}
# The output after the line "begin N".
round_output() { sed -n "/^begin $1\$/,\$p" out; }
# What the command of round N said: the line after its echo. (An interrupt
# that comes once the command has ended is the prompt's, and says INTERRUPT
# there.)
command_report() { round_output "$1" | sed -n "/^      $2\$/{n;p;q;}"; }
file_id() { stat -c '%i %s %Y' big.tws 2>/dev/null || echo none; }
# Bytes the process has read, in $got (shell built-ins only: the loops that
# wait for a part-way point poll without starting processes).
bytes_read() {
  while read -r key value; do
    [ "$key" = rchar: ] && got=$value
  done < "/proc/$pid/io"
}

mkfifo in
env XDG_CONFIG_HOME="$work" MAXWS=1G "$tarvok" < in > out 2>&1 &
pid=$!
exec 3> in
printf '%s\n' "x←?4e6⍴0" "⎕←'ready'" >&3
wait_line ready

n=0
saved=0
stopped=0
# ---- )SAVE: after the temporary image appears, then after fixed delays.
for delay in tmp 0 0.02 0.05 0.1; do
  n=$((n + 1))
  before=$(file_id)
  printf '%s\n' "⎕←'begin $n'" ")SAVE big" >&3
  wait_line "begin $n"
  if [ "$delay" = tmp ]; then
    i=0
    until [ -e "big.tws.$pid.0.tmp" ]; do
      [ $i -lt 10000000 ] || fail "no temporary image appeared"
      i=$((i + 1))
    done
  else
    sleep "$delay"
  fi
  kill -INT "$pid"
  printf '%s\n' "⎕←'end $n'" >&3
  wait_line "end $n"
  got=$(command_report $n ")SAVE big")
  after=$(file_id)
  ls big.tws.*.tmp >/dev/null 2>&1 && fail "a temporary image left in round $n"
  if echo "$got" | grep -q '^big saved '; then
    saved=$((saved + 1))
    [ "$after" != "$before" ] || fail "round $n said saved, the file was not replaced"
  elif [ "$got" = 'Not saved: interrupted' ]; then
    stopped=$((stopped + 1))
    [ "$after" = "$before" ] || fail "round $n said not saved, the file changed"
  else
    fail "round $n: neither saved nor stopped"
  fi
  # The workspace is named big once a save completed.
  [ "$saved" -gt 0 ] || printf '%s\n' ")WSID CLEAR WS" >&3
done
[ "$stopped" -gt 0 ] || fail "no save was stopped (the interrupt after the temporary appeared)"
# Make sure an image is there for the loads.
printf '%s\n' ")SAVE big" "⎕←'saved'" >&3
wait_line saved
[ -f big.tws ] || fail "no image to load"
# What the state line shows in each outcome, from a load left alone.
show_state="⎕←'state',(⎕NC 'marker' 'x'),⊂⎕WSID"
printf '%s\n' ")CLEAR" "marker←'old'" "$show_state" ")LOAD big" "$show_state" "⎕←'reference'" >&3
wait_line reference
clear_state=$(grep '^state ' out | tail -2 | head -1)
loaded_state=$(grep '^state ' out | tail -1)
[ "$clear_state" != "$loaded_state" ] || fail "the state line tells nothing"

# ---- )LOAD: after a part of the image is read, then after fixed delays;
# again while none was stopped (a load from the page cache can be over
# before a busy machine delivers the signal), at most 30 rounds.
loaded=0
stopped=0
tries=0
for delay in part 0 0.02 0.05 0.1 part 0.005 0.01 part 0.002 0.005 0.01 part 0.001 0.003 0.005 0.008 0.01 part 0 0.001 0.002 0.003 0.004 0.005 0.006 0.008 0.01 0.015 part; do
  tries=$((tries + 1))
  [ $tries -gt 5 ] && [ "$stopped" -gt 0 ] && break
  n=$((n + 1))
  printf '%s\n' ")CLEAR" "marker←'old'" "⎕←'begin $n'" >&3
  wait_line "begin $n"
  bytes_read
  start=$got
  printf '%s\n' ")LOAD big" >&3
  if [ "$delay" = part ]; then
    i=0
    until [ $((got - start)) -gt 4000000 ]; do
      [ $i -lt 1000000 ] || fail "the load read nothing"
      i=$((i + 1))
      bytes_read
    done
  else
    sleep "$delay"
  fi
  kill -INT "$pid"
  printf '%s\n' "$show_state" "⎕←'end $n'" >&3
  wait_line "end $n"
  got=$(command_report $n ")LOAD big")
  state=$(round_output $n | grep '^state ')
  if echo "$got" | grep -q '^big saved '; then
    loaded=$((loaded + 1))
    [ "$state" = "$loaded_state" ] || fail "round $n said loaded, the workspace is not big's: $state"
  elif [ "$got" = 'Not loaded: interrupted' ]; then
    stopped=$((stopped + 1))
    [ "$state" = "$clear_state" ] || fail "round $n said not loaded, the workspace changed: $state"
  else
    fail "round $n: neither loaded nor stopped"
  fi
done
[ "$stopped" -gt 0 ] || fail "no load was stopped (the interrupt part-way through the reading)"
exec 3>&-
wait "$pid"
pid=""
echo "save interrupt test: passed ($n rounds)"
