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
prompt
# Edit keys: type, move left, delete, insert.
tmux -L "$sock" send-keys -t t ')rad' Left Left 'e' Enter
wait_for "      )read"
[ "$(count 'Incorrect command')" = 2 ] || fail "edited )read not refused"
prompt
# The up arrow recalls the earlier lines.
tmux -L "$sock" send-keys -t t Up Up Enter
wait_until "the up arrow to recall )xyz (two lines of it)" count_is ')xyz' 2
wait_for "Incorrect command"
[ "$(count 'Incorrect command')" = 3 ] || fail "recalled line not run"
prompt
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
prompt
# Ctrl-C while typing abandons the line and reports the interrupt.
tmux -L "$sock" send-keys -t t 'abc' C-c
wait_for "INTERRUPT"
prompt
# Ctrl-C stops a power operator's long count loop that allocates nothing.
send "(⊢⍣2000000000)0"
taken "the count loop"
busy "the count loop"
tmux -L "$sock" send-keys -t t C-c
wait_until "Ctrl-C to stop the count loop (a second INTERRUPT)" count_above INTERRUPT 1
prompt
send ')reset'
prompt
# ⍞ reads a line that starts with the prompt ⍞← wrote on it; ⎕ shows its
# own prompt and evaluates the line.
send "⍞←'Name: ' ⋄ n←⍞"
wait_for "Name: "
wait_until "⍞ to read a line" tty_has -isig
tmux -L "$sock" send-keys -t t 'Ann' Enter
send "'<',n,'>'"
wait_for "<Name: Ann>"
send "x←⎕"
wait_for "⎕:"
prompt
send "6×7"
tmux -L "$sock" send-keys -t t 'x+0.5' Enter
wait_for "42.5"
# A stop suspends before its line and shows the function and line alone;
# →⎕LC goes on; a traced line shows its value.
send "⎕FX 'r←f' 'r←1+1' 'r←r×3'"
send "s←1 ⎕STOP 'f' ⋄ t←2 ⎕TRACE 'f' ⋄ f"
wait_for "f[1]"
prompt
send "→⎕LC"
wait_for "f[2] 6"
# Ctrl-C ends a long ⎕DL at once.
prompt
send ")reset"
prompt
send "⎕DL 30"
wait_for "      ⎕DL 30"
taken "⎕DL 30"
seen=$(count INTERRUPT)
start=$(date +%s)
tmux -L "$sock" send-keys -t t C-c
wait_until "Ctrl-C to end ⎕DL (another INTERRUPT)" count_above INTERRUPT "$seen"
[ $(( $(date +%s) - start )) -lt 5 ] || fail "Ctrl-C did not end ⎕DL at once"
# Ctrl-C while a long value is shown: "..." once, then the prompt. The
# value's display (80 MB) lasts far longer than the wait for its start.
send "1e6 40⍴1 0"
wait_for "1 0 1 0 1 0"
seen=$(count INTERRUPT)
tmux -L "$sock" send-keys -t t C-c
wait_for "..."
prompt
[ "$(count INTERRUPT)" = "$seen" ] || fail "the interrupted display reported INTERRUPT"
[ "$(count '...')" = 1 ] || fail "not one ..."
tmux -L "$sock" send-keys -t t ')off' Enter
wait_for "EXIT=0"
echo "terminal session: ok"
