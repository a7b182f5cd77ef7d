#!/bin/sh
# APL threads at the session, driven through tmux: a thread's output appears
# while the prompt waits and a half-typed line survives it; Ctrl-C ends
# thread 0's wait for a future or in ⎕TSYNC with INTERRUPT, the threads it
# waited for going on, and reaches an isolate computing for it, also while
# thread 0 is busy.
# Usage: threads_terminal_test.sh TARVOK      (exit 77: tmux is not installed)
set -u
tarvok=$1
sock="tarvok-threads-$$"
. "$(dirname "$0")/../session/tmux_lib.sh"

tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 40 \
  "env XDG_CONFIG_HOME=$work timeout --foreground 240 $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt

# The thread prints while the prompt waits with 1+ typed (its ⎕← and its
# result); the line goes on. The thread waits for a file the test makes
# once 1+ shows.
send "go←{0::0 ⋄ 1⊣⎕NUNTIE '$work/go' ⎕NTIE 0} ⋄ {w←{⎕DL 0.05}⍣{go⍬}0 ⋄ ⎕←'tick' ⋄ 'tock'}&0"
prompt
tmux -L "$sock" send-keys -t t -l "1+"
wait_for "      1+"
: > "$work/go"
# The thread's result shows as a line of its own (its ⎕← follows the 1+).
wait_until "the thread's result on a line of its own while the prompt waited" line_on_screen tock
grep -q "tick" "$work/screen" || fail "the thread's output is not on the screen"
tmux -L "$sock" send-keys -t t -l "41"
tmux -L "$sock" send-keys -t t Enter
wait_for "42"
prompt

# Ctrl-C ends a wait (INTERRUPT, then a prompt): the count of INTERRUPT
# lines on the screen grows. The line runs first (thread 0 busy: it has
# begun computing).
interrupt() {
  before=$(count INTERRUPT)
  taken "$1"
  [ -z "${2:-}" ] || busy "$1"
  tmux -L "$sock" send-keys -t t C-c
  wait_until "Ctrl-C to end $1 (another INTERRUPT)" count_above INTERRUPT "$before"
  prompt
}

# Thread 0 waiting for a future; the future's thread goes on.
send "w←{⎕TGET 5} ⋄ f←'w'(2504⌶)0"
prompt
send "f"
interrupt "the wait for a future"
send "⎕TPUT 5 ⋄ f+100"
wait_for "105"
prompt

# Thread 0 in ⎕TSYNC of a waiting thread; the thread stays.
send "t←{⎕TGET 6}&0"
prompt
send "⎕TSYNC t"
interrupt "⎕TSYNC"
send "'count:',⍕⍴⎕TNUMS"
wait_for "count:2"
prompt
# Thread 0 waiting for what an isolate computes: Ctrl-C reaches the isolate,
# whose request then fails with INTERRUPT; the isolate serves on.
send "ns←⎕NS'' ⋄ ns.slow←{⎕DL ⍵ ⋄ ⍵} ⋄ i←⎕SE.Isolates.Start ns ⋄ y←i.slow 60"
prompt
send "y"
interrupt "the wait for an isolate"
send "y"
wait_for "FUTURE ERROR: INTERRUPT"
prompt
send "100+i.slow 0.1"
wait_for "100.1"
prompt
# Thread 0 busy, not waiting, while an isolate computes for it: Ctrl-C
# stops the isolate's work for it too (not 60 s later; ⎕DL lets the
# request go out first).
send "y←i.slow 60 ⋄ ⎕DL 0.3 ⋄ {⍵}⍣{0}0"
interrupt "a busy thread 0" busy
send "{0::'busy:',⎕DMX.Message ⋄ y}0"
wait_for "busy:INTERRUPT"
prompt
# The same before the request went out: it is not sent.
send "y←i.slow 60 ⋄ {⍵}⍣{0}0"
interrupt "a busy thread 0 before the request went out" busy
send "{0::'unsent:',⎕DMX.Message ⋄ y}0"
wait_for "unsent:INTERRUPT"
prompt
send ")off"
wait_for "EXIT=0"
echo "threads on a terminal: ok"
