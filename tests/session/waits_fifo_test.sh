#!/bin/sh
# Waits with redirected input: kill -INT during ⎕DL 30 ends it with
# INTERRUPT at once, the interpreter waiting for input or in ⎕DL uses
# (almost) no processor, and a NUL byte in the input is a character, not
# the input's end.
# Usage: waits_fifo_test.sh TARVOK
set -u
tarvok=$1
. "$(dirname "$0")/fifo_lib.sh"
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
idle_check() {
  t0=$(ticks)
  sleep 2
  t1=$(ticks)
  [ $(( (t1 - t0) * 1000 / hz )) -lt 100 ] || fail "$1: $(( (t1 - t0) * 1000 / hz )) ms of processor in 2 s"
}

mkfifo "$work/in"
env XDG_CONFIG_HOME="$work" "$tarvok" < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in"
printf '%s\n' "⎕←'ready'" >&3
wait_line "ready"
idle_check "waiting for input"
printf '%s\n' "⎕←'waiting' ⋄ ⎕DL 30" >&3
wait_line "waiting"
idle_check "in ⎕DL 30"
start=$(date +%s)
kill -INT "$pid"
wait_line "INTERRUPT"
[ $(( $(date +%s) - start )) -lt 5 ] || fail "kill -INT did not end ⎕DL at once"
printf '%s\n' "⎕EN" ")off" >&3
exec 3>&-
wait "$pid"
rc=$?
pid=""
[ "$rc" = 0 ] || fail "exit code $rc, not 0"
grep -q -x "1003" "$work/out" || fail "⎕EN after the interrupt"

# A NUL byte: the input goes on after it, and inside a quoted string it
# stays a character of the string.
printf '1+1\n\000\n2+2\n⍴'"'"'a\000b'"'"'\n)OFF\n' | env XDG_CONFIG_HOME="$work" "$tarvok" > "$work/out" 2>&1
rc=$?
[ "$rc" = 0 ] || fail "exit code $rc with a NUL byte, not 0"
grep -q -x "4" "$work/out" || fail "2+2 after a NUL line did not run"
grep -q -x "3" "$work/out" || fail "a NUL inside a string was not kept"
echo "waits with redirected input: ok"
