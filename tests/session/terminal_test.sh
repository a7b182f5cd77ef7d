#!/bin/sh
# The session on a real terminal, driven through tmux: the six-blank prompt,
# a typed command, the up arrow recalling it, Ctrl-C while a line is being
# typed, ⍞ and ⎕ input, a stop and a trace, Ctrl-C ending ⎕DL, and the exit
# code of )OFF.
# Usage: terminal_test.sh TARVOK      (exit 77: tmux is not installed)
set -u
tarvok=$1
sock="tarvok-test-$$"
. "$(dirname "$0")/tmux_lib.sh"

tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 30 \
  "env XDG_CONFIG_HOME=$work $tarvok; echo \"EXIT=\$?\"; sleep 30"

prompt

tmux -L "$sock" send-keys -t t ')xyz' Enter
wait_for "Incorrect command"
# Edit keys: type, move left, delete, insert.
tmux -L "$sock" send-keys -t t ')rad' Left Left 'e' Enter
wait_for "      )read"
[ "$(count 'Incorrect command')" = 2 ] || fail "edited )read not refused"
# The up arrow recalls the earlier lines.
tmux -L "$sock" send-keys -t t Up Up Enter
i=0
while [ "$(count ')xyz')" != 2 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(count ')xyz')" = 2 ] || fail "up arrow did not recall )xyz"
wait_for "Incorrect command"
[ "$(count 'Incorrect command')" = 3 ] || fail "recalled line not run"
# A line wider than the terminal scrolls sideways on its own row: typing it
# leaves no copies on other rows, and the whole line is run.
long="1"
i=1
while [ $i -lt 299 ]; do long="$long+1"; i=$((i + 1)); done
tmux -L "$sock" send-keys -t t -l "$long+2"
wait_for "+1+1+2"
[ "$(count '+1+1+1')" = 1 ] || fail "a long line was drawn on several rows"
# Home shows the line's start on the same row.
tmux -L "$sock" send-keys -t t Home
wait_for "      1+1+1"
[ "$(count '+1+1+1')" = 1 ] || fail "Home drew the long line on another row"
tmux -L "$sock" send-keys -t t Enter
wait_for "301"
[ "$(count '+1+1+1')" = 1 ] || fail "the entered long line left copies"
# Ctrl-C while typing abandons the line and reports the interrupt.
tmux -L "$sock" send-keys -t t 'abc' C-c
wait_for "INTERRUPT"
# Ctrl-C stops a power operator's long count loop that allocates nothing.
tmux -L "$sock" send-keys -t t -l "(⊢⍣2000000000)0"
tmux -L "$sock" send-keys -t t Enter
sleep 0.5
tmux -L "$sock" send-keys -t t C-c
i=0
while [ "$(count 'INTERRUPT')" -lt 2 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(count 'INTERRUPT')" -ge 2 ] || fail "Ctrl-C did not stop the count loop"
tmux -L "$sock" send-keys -t t ')reset' Enter
# ⍞ reads a line that starts with the prompt ⍞← wrote on it; ⎕ shows its
# own prompt and evaluates the line.
tmux -L "$sock" send-keys -t t -l "⍞←'Name: ' ⋄ n←⍞"
tmux -L "$sock" send-keys -t t Enter
wait_for "Name: "
tmux -L "$sock" send-keys -t t 'Ann' Enter
tmux -L "$sock" send-keys -t t -l "'<',n,'>'"
tmux -L "$sock" send-keys -t t Enter
wait_for "<Name: Ann>"
tmux -L "$sock" send-keys -t t -l "x←⎕"
tmux -L "$sock" send-keys -t t Enter
wait_for "⎕:"
tmux -L "$sock" send-keys -t t -l "6×7"
tmux -L "$sock" send-keys -t t Enter
tmux -L "$sock" send-keys -t t 'x+0.5' Enter
wait_for "42.5"
# A stop suspends before its line and shows the function and line alone;
# →⎕LC goes on; a traced line shows its value.
tmux -L "$sock" send-keys -t t -l "⎕FX 'r←f' 'r←1+1' 'r←r×3'"
tmux -L "$sock" send-keys -t t Enter
tmux -L "$sock" send-keys -t t -l "s←1 ⎕STOP 'f' ⋄ t←2 ⎕TRACE 'f' ⋄ f"
tmux -L "$sock" send-keys -t t Enter
wait_for "f[1]"
tmux -L "$sock" send-keys -t t -l "→⎕LC"
tmux -L "$sock" send-keys -t t Enter
wait_for "f[2] 6"
# Ctrl-C ends a long ⎕DL at once.
tmux -L "$sock" send-keys -t t -l ")reset"
tmux -L "$sock" send-keys -t t Enter
tmux -L "$sock" send-keys -t t -l "⎕DL 30"
tmux -L "$sock" send-keys -t t Enter
wait_for "      ⎕DL 30"
sleep 0.3
seen=$(count INTERRUPT)
start=$(date +%s)
tmux -L "$sock" send-keys -t t C-c
i=0
while [ "$(count INTERRUPT)" = "$seen" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(count INTERRUPT)" != "$seen" ] || fail "Ctrl-C did not end ⎕DL"
[ $(( $(date +%s) - start )) -lt 5 ] || fail "Ctrl-C did not end ⎕DL at once"
# Ctrl-C while a long value is shown: "..." once, then the prompt.
tmux -L "$sock" send-keys -t t -l "1e5 40⍴'0000 '"
tmux -L "$sock" send-keys -t t Enter
wait_for "0000 0000"
seen=$(count INTERRUPT)
tmux -L "$sock" send-keys -t t C-c
wait_for "..."
prompt
[ "$(count INTERRUPT)" = "$seen" ] || fail "the interrupted display reported INTERRUPT"
[ "$(count '...')" = 1 ] || fail "not one ..."
tmux -L "$sock" send-keys -t t ')off' Enter
wait_for "EXIT=0"
echo "terminal session: ok"
