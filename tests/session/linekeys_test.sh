#!/bin/sh
# The editor's line keys at the session prompt, on a real terminal through
# tmux: Insert switches to overstrike typing, Ctrl+→ and Ctrl+← move by
# words, Shift+Delete cuts the rest of the line and Shift+Insert puts it
# back.
# Usage: linekeys_test.sh TARVOK      (exit 77: tmux is not installed)
set -u
tarvok=$1
sock="tarvok-linekeys-$$"
. "$(dirname "$0")/tmux_lib.sh"

tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 20 \
  "env XDG_CONFIG_HOME=$work $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt

# Overstrike: 1+2 becomes 7+2 (then Insert again restores inserting).
tmux -L "$sock" send-keys -t t '1+2' Home IC '7' IC Enter
wait_for "      7+2"
wait_for "9"
prompt
# Ctrl+→ from the start passes the first word.
tmux -L "$sock" send-keys -t t -l "10 20 30"
tmux -L "$sock" send-keys -t t Home C-Right '5' Enter
wait_for "      105 20 30"
prompt
# Ctrl+← goes back a word.
tmux -L "$sock" send-keys -t t -l "1 2 3"
tmux -L "$sock" send-keys -t t C-Left '4' Enter
wait_for "1 2 43"
prompt
# Shift+Delete cuts the rest of the line, Shift+Insert gives it back.
tmux -L "$sock" send-keys -t t -l "100+23"
tmux -L "$sock" send-keys -t t Home S-DC
tmux -L "$sock" send-keys -t t S-IC Enter
wait_for "123"
prompt
tmux -L "$sock" send-keys -t t ')off' Enter
wait_for "EXIT=0"
