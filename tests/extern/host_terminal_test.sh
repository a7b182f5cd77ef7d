#!/bin/sh
# Host commands on a terminal, driven through tmux: )SH writes the
# command's lines into the session, and Ctrl-C ends ⎕SH 'sleep 30' at once
# (the command runs in a process group of its own, so the key reaches the
# interpreter, which ends the command). The bound is loose, against a 30 s
# sleep, for a busy machine.
# Usage: host_terminal_test.sh TARVOK      (exit 77: tmux is not installed)
set -u
tarvok=$1
sock="tarvok-host-$$"
. "$(dirname "$0")/../session/tmux_lib.sh"

tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 30 \
  "env XDG_CONFIG_HOME=$work $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt

send ")SH printf 'first\\nsecond\\n'"
wait_for "second"
prompt
screen
grep -q -x "first" "$work/screen" || fail ")SH did not write its lines"

send "⍴⎕SH 'echo started >&2; sleep 30'"
wait_for "started"
start=$(date +%s%N)
tmux -L "$sock" send-keys -t t C-c
prompt
took=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$took" -lt 5000 ] || fail "Ctrl-C took $took ms to end ⎕SH"
screen
grep -q -x -F -e "0" -e "^C0" "$work/screen" || fail "⎕SH did not give its lines read"
send ")OFF"
wait_for "EXIT=0"
