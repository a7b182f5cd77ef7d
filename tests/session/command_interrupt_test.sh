#!/bin/sh
# The interrupt key while a host command runs inside a program ends the
# command and then the program: an each over ⎕SH stops with INTERRUPT after
# the step it was in (it used to start the next command, and the next, as if
# nothing had come). A ⎕DL after that still waits its time. The input comes
# through a fifo; each step waits for the interpreter to show where it is.
# Usage: command_interrupt_test.sh TARVOK
set -u
tarvok=$1
. "$(dirname "$0")/fifo_lib.sh"

mkfifo "$work/in"
env XDG_CONFIG_HOME="$work" "$tarvok" < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in"

# Each step says on standard error (the interpreter's) that its command runs.
printf '%s\n' "n←0 ⋄ r←{n+←1 ⋄ ⎕SH 'echo step ',(⍕⍵),' >&2; sleep 30'}¨⍳3" >&3
wait_line "step 1"
kill -INT "$pid"
# INTERRUPT, not the next step's command (which would hold the input for
# half a minute).
i=0
until grep -q -x 'INTERRUPT' "$work/out"; do
  grep -q -x 'step 2' "$work/out" && fail "the next step ran after the interrupt"
  [ $i -lt 1200 ] || fail "no INTERRUPT"
  sleep 0.05
  i=$((i + 1))
done
printf '%s\n' "⎕←'steps',n" "t←⎕AI[3] ⋄ ⎕DL 0.5 ⋄ ⎕←'waited',400≤⎕AI[3]-t" >&3
wait_line "steps 1"
wait_line "waited 1"
grep -q -x 'step 2' "$work/out" && fail "the next step ran after the interrupt"
exec 3>&-
wait "$pid"
pid=""
exit 0
