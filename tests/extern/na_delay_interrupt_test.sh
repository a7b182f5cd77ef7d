#!/bin/sh
# An interrupt ends ⎕DL parked beside other APL threads: thread 0 in ⎕DL 60
# while another thread waits is interrupted (SIGINT, as the interrupt key
# sends it) well within the wait, and the other thread stays. The input
# comes through a fifo, so each step waits for the interpreter.
# Usage: na_delay_interrupt_test.sh TARVOK
set -u
tarvok=$1
. "$(dirname "$0")/../session/fifo_lib.sh"

mkfifo "$work/in"
env XDG_CONFIG_HOME="$work" "$tarvok" < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in"

printf '%s\n' "t←{⎕TGET 9}&0 ⋄ ⎕←'parked' ⋄ ⎕DL 60" >&3
wait_line "parked"
# The line goes on into ⎕DL at once (a loaded machine may take its time).
sleeping "⎕DL 60"
t0=$(date +%s%N)
kill -INT "$pid"
wait_line "INTERRUPT"
t1=$(date +%s%N)
[ $(( (t1 - t0) / 1000000 )) -lt 10000 ] || fail "the interrupt took $(( (t1 - t0) / 1000000 )) ms"
printf '%s\n' "⎕←'threads',⍴⎕TNUMS" >&3
wait_line "threads 2"
exec 3>&-
wait "$pid"
pid=""
exit 0
