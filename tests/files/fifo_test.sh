#!/bin/sh
# Fifos among the files: )LOAD and )COPY of one, )SAVE over one, )LIB and
# ⎕FLIB of a folder holding them never wait on them; ⎕NREAD of a fifo
# without an offset reads what a second process writes into it.
# Usage: fifo_test.sh TARVOK
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
# Each session must end by itself: a wait on a fifo is a failure.
run() { timeout 60 "$tarvok" 2>&1; }

mkfifo x.tws
mkdir d
mkfifo d/f.TCF d/w.tws
out=$(printf ")LOAD x\n)COPY x\n)WSID x\n)SAVE\n'd/c' ⎕FCREATE 1\n⎕FUNTIE 1\n)SAVE d/ws\n⎕FLIB 'd'\n)LIB d\n'done'\n" | run)
[ $? = 2 ] || fail "a session waited on a fifo: $out"
echo "$out" | grep -q "^done$" || fail "the session did not go on: $out"
[ "$(echo "$out" | grep -c "x.tws is not a ws")" = 2 ] || fail ")LOAD or )COPY of a fifo: $out"
echo "$out" | grep -q "^Can.t save over non-workspace" || fail ")SAVE over a fifo: $out"
[ -p x.tws ] || fail ")SAVE replaced the fifo"
echo "$out" | grep -q "^d/c *$" || fail "⎕FLIB lost the component file: $out"
echo "$out" | grep -q "d/f" && fail "⎕FLIB listed the fifo: $out"
echo "$out" | grep -q "^ws.tws *$" || fail ")LIB lost the workspace: $out"
echo "$out" | grep -q "w.tws" && fail ")LIB listed the fifo: $out"

# A second process writes into a fifo that a session reads without offsets.
mkfifo p
# The writer gives up when no reader comes (no process is left behind).
timeout 60 sh -c "printf 'hello, world' > p" &
out=$(printf "t←'p' ⎕NTIE 0 64\n⎕NREAD t 80 5\n⎕NREAD t 80 100\n⍴⎕NREAD t 80 10\n⎕NUNTIE t\n" | run)
wait
echo "$out" | grep -q "^hello$" || fail "⎕NREAD of a fifo: $out"
echo "$out" | grep -q "^, world$" || fail "⎕NREAD of the rest: $out"
echo "$out" | grep -q "^0$" || fail "⎕NREAD at the end: $out"
echo "$out" | grep -q "ERROR" && fail "an error reading the fifo: $out"
exit 0
