#!/bin/sh
# Ctrl-C at the terminal stops a compiled endless loop at once: INTERRUPT,
# and the function is suspended as the interpreter holds it (on the SI, its
# lines there to resume); → leaves it and the session goes on.
# Usage: compiled_interrupt_test.sh TARVOK      (exit 77: tmux is not installed)
set -u
tarvok=$1
sock="tarvok-bcint-$$"
. "$(dirname "$0")/../session/tmux_lib.sh"

line() { send "$1"; }
tmux -L "$sock" -f /dev/null new-session -d -s t -x 120 -y 30 \
  "env XDG_CONFIG_HOME=$work $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt
line "⍬⍴400⌶1"
prompt
line "⎕FX 'r←f n' 'r←n' ':While 1' 'r←r+1' ':EndWhile'"
prompt
line "'compiled:',1(400⌶)'f'"
wait_for "compiled: 1"
prompt
line "f 0"
wait_for "      f 0"
taken "f 0"
busy "the compiled loop"
start=$(date +%s)
tmux -L "$sock" send-keys -t t C-c
wait_for "INTERRUPT"
prompt
[ $(( $(date +%s) - start )) -lt 5 ] || fail "Ctrl-C did not stop the compiled loop at once"
line "'depth:',⍴⎕LC"
wait_for "depth: 1"
prompt
line ")SI"
wait_for "f["
prompt
line "→"
prompt
line "'after:',(⍴⎕LC),20+22"
wait_for "after: 0 42"
prompt
tmux -L "$sock" send-keys -t t ')off' Enter
wait_for "EXIT=0"
echo "compiled loop interrupted: ok"
