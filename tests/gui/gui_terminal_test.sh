#!/bin/sh
# GUI events on a terminal, driven through tmux: a Timer's callback runs
# while the prompt waits for a line, with no key typed, and Ctrl-C ends a
# ⎕DQ that nothing else would end.
# Usage: gui_terminal_test.sh TARVOK      (exit 77: tmux is not installed)
set -u
tarvok=$1
sock="tarvok-gui-$$"
. "$(dirname "$0")/../session/tmux_lib.sh"

tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 30 \
  "env GUI=headless XDG_CONFIG_HOME=$work $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt
# (The first may follow the prompt's blanks on the prompt's row.)
ticks() { screen; grep -c -x -- " *tick" "$work/screen"; }
# Three ticks, the third of which stops its Timer.
tmux -L "$sock" send-keys -t t -l "n←0 ⋄ tick←{n+←1 ⋄ ⎕←'tick' ⋄ T.Active←n<3}"
tmux -L "$sock" send-keys -t t Enter
tmux -L "$sock" send-keys -t t -l "'T'⎕WC'Timer' 100 ('Event' 'Timer' 'tick')"
tmux -L "$sock" send-keys -t t Enter
i=0
while [ "$(ticks)" -lt 3 ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(ticks)" = 3 ] || fail "the Timer did not tick three times at the prompt"
sleep 0.4
[ "$(ticks)" = 3 ] || fail "the Timer went on ticking after Active 0"
# The session still takes lines.
tmux -L "$sock" send-keys -t t -l "n×7"
tmux -L "$sock" send-keys -t t Enter
wait_for "21"
# Ctrl-C ends ⎕DQ, and the session takes the next line.
tmux -L "$sock" send-keys -t t -l "'F'⎕WC'Form' ⋄ ⎕DQ'F'"
tmux -L "$sock" send-keys -t t Enter
sleep 0.3
tmux -L "$sock" send-keys -t t C-c
wait_for "INTERRUPT"
tmux -L "$sock" send-keys -t t -l "6×7"
tmux -L "$sock" send-keys -t t Enter
wait_for "42"
tmux -L "$sock" send-keys -t t ')off' Enter
wait_for "EXIT=0"
echo "gui terminal session: ok"
