#!/bin/sh
# ⎕FRESIZE killed at every write and flush it makes (the crash hook
# TARVOK_CFILE_CRASH_AT), at journaling levels 0 and 1: afterwards every
# component reads back equal, and a later ⎕FRESIZE finishes the job and
# leaves a file that checks clean.
# Usage: resize_crash_test.sh TARVOK [RUNS-PER-LEVEL]
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
runs=${2:-100}
# Compaction gathers seven blocks at a time: a block, its index block and
# the blocks it is moved among fall in different batches.
export TARVOK_CFILE_COMPACT_POOL=7
# Every run starts four processes: fewer under the sanitizers.
[ -n "${TARVOK_SANITIZED:-}" ] && runs=12
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
run() { "$tarvok" 2>&1; }
# The state: first and next component numbers and a sum per component.
state="⎕PW←30000\n'w' ⎕FTIE 1\n⎕←2↑⎕FSIZE 1\n⎕←{+/∊⍵}¨⎕FREAD 1 ({(⍵[1]-1)+⍳⍵[2]-⍵[1]}⎕FSIZE 1)\n"
for level in 0 1; do
  rm -f w.TCF
  # Holes of many sizes: the first third dropped, every 4th component
  # replaced by a larger one, a few index blocks emptied and freed.
  printf "3005⌶$level\n'w' ⎕FCREATE 1\n{}{(?⍵⍴1000) ⎕FAPPEND 1}¨1+3×⍳300\n{}⎕FDROP 1 100\n{}{(⍳⍵) ⎕FREPLACE 1 ⍵}¨100+4×⍳50\n" | run > /dev/null
  cp w.TCF pristine
  # What one process after a crash shows: the components, a second
  # compaction and a forced check, the components again.
  after="$state⎕FRESIZE 1\n⎕FUNTIE 1\n⎕←'chk',('force' ⎕FCHK 'w')\n$state"
  cp w.TCF fresh.TCF
  want=$(printf "$after" | run)
  cp fresh.TCF w.TCF
  # The number of crash points: double until a run survives.
  max=1
  while :; do
    cp pristine w.TCF
    (printf "'w' ⎕FTIE 1\n⎕FRESIZE 1\n" | TARVOK_CFILE_CRASH_AT=$max "$tarvok") > /dev/null 2>&1
    [ $? -ne 137 ] && break
    max=$((max * 2))
    [ $max -gt 100000 ] && fail "no end to the crash points"
  done
  echo "level $level: up to $max writes and flushes"
  i=0
  while [ $i -lt "$runs" ]; do
    i=$((i + 1))
    k=$(( (i * 7919) % max + 1 ))
    cp pristine w.TCF
    (printf "'w' ⎕FTIE 1\n⎕FRESIZE 1\n" | TARVOK_CFILE_CRASH_AT=$k "$tarvok") > /dev/null 2>&1
    got=$(printf "$after" | run)
    [ "$got" = "$want" ] || { printf '%s\n' "$want" > want.txt; printf '%s\n' "$got" > got.txt
      fail "level $level crash at $k: components or the check after a second compaction differ: $(diff want.txt got.txt | head -3; diff want.txt got.txt | grep "^>" | head -5)"; }
  done
done
echo "compaction killed at $runs points per level: ok"
