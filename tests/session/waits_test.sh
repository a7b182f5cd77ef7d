#!/bin/sh
# Waits on a terminal, driven through tmux: Ctrl-C ends ⎕DL 60 with
# INTERRUPT and a prompt, a line typed during ⎕DL 1 runs after it, and the
# interpreter idle at the prompt or in ⎕DL 5 uses (almost) no processor.
# Usage: waits_test.sh TARVOK      (exit 77: tmux is not installed)
set -u
tarvok=$1
sock="tarvok-waits-$$"
. "$(dirname "$0")/tmux_lib.sh"

tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 30 \
  "env XDG_CONFIG_HOME=$work $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt
pane=$(tmux -L "$sock" display -p -t t '#{pane_pid}')
pid=$(ps -o pid= --ppid "$pane" | head -1 | tr -d ' ')
[ -n "$pid" ] || fail "no interpreter process"

# Processor time (user + system, in clock ticks) of the interpreter.
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
# Under 100 ms over 2 s: a loose bound that catches a spin.
idle_check() {
  t0=$(ticks)
  sleep 2
  t1=$(ticks)
  [ $(( (t1 - t0) * 1000 / hz )) -lt 100 ] || fail "$1: $(( (t1 - t0) * 1000 / hz )) ms of processor in 2 s"
}
idle_check "idle at the prompt"

# Ctrl-C ends ⎕DL 60 at once: INTERRUPT, then a prompt.
send "⎕DL 60"
wait_for "      ⎕DL 60"
taken "⎕DL 60"
start=$(date +%s)
tmux -L "$sock" send-keys -t t C-c
wait_for "INTERRUPT"
prompt
[ $(( $(date +%s) - start )) -lt 5 ] || fail "Ctrl-C did not end ⎕DL at once"

# A line typed while ⎕DL 1 waits runs after it.
send "⎕DL 1"
send "20+22"
wait_for "42"
prompt

# ⎕DL 5 waits without using the processor.
send "⎕DL 5"
wait_for "      ⎕DL 5"
taken "⎕DL 5"
idle_check "in ⎕DL 5"

tmux -L "$sock" send-keys -t t C-c
wait_for "INTERRUPT"
tmux -L "$sock" send-keys -t t ')off' Enter
wait_for "EXIT=0"
echo "waits on a terminal: ok"
