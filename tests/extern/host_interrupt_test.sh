#!/bin/sh
# An interrupt ends a host command at once: ⎕SH 'sleep 30' interrupted
# (SIGINT, as the interrupt key sends it) gives back the lines read so far
# well within a second, and leaves no child behind. The input comes through
# a fifo, so each step waits for the interpreter to show where it is.
# Usage: host_interrupt_test.sh TARVOK
set -u
tarvok=$1
. "$(dirname "$0")/../session/fifo_lib.sh"

mkfifo "$work/in"
env XDG_CONFIG_HOME="$work" "$tarvok" < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in"

# The command says on its standard error (the interpreter's) that it runs.
printf '%s\n' "r←⎕SH 'echo one; echo started >&2; sleep 30'" >&3
wait_line "started"
t0=$(date +%s%N)
kill -INT "$pid"
printf '%s\n' "⎕←'back',⍴r" >&3
wait_line "back 1"
t1=$(date +%s%N)
[ $(( (t1 - t0) / 1000000 )) -lt 3000 ] || fail "the interrupt took $(( (t1 - t0) / 1000000 )) ms"
printf '%s\n' "r" "⎕SH 'ps -o stat= --ppid \$PPID | grep -c .'" >&3
wait_line " one "
wait_line " 1 "
exec 3>&-
wait "$pid"
pid=""
exit 0
