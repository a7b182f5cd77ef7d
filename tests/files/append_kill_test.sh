#!/bin/sh
# A second interpreter appends to a component file (the default J 1, one
# exclusive tie) and shows each component's number once ⎕FAPPEND has
# returned it; it is killed with SIGKILL at a different moment of each run.
# Afterwards the file holds every component shown, each equal to what was
# appended, and ⎕FCHK finds nothing wrong.
# Usage: append_kill_test.sh TARVOK [RUNS]
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
runs=${2:-40}
[ -n "${TARVOK_SANITIZED:-}" ] && runs=8
work=$(mktemp -d)
writer=
trap '[ -n "$writer" ] && kill -9 "$writer" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
# Component n holds n followed by ⍳23|n: records of many lengths.
check="'k' ⎕FTIE 1\nn←¯1+2⊃⎕FSIZE 1\n⎕←'held',n\n⎕←'equal',∧/{(⍵,⍳23|⍵)≡⎕FREAD 1 ⍵}¨⍳n\n⎕FUNTIE 1\n⎕←'chk',⎕FCHK 'k'\n"
i=0
while [ $i -lt "$runs" ]; do
  i=$((i + 1))
  rm -f k.TCF
  : > shown.txt
  # Kill once this many components have been shown (between 1 and about
  # 3000: the 16th appends deepen the index, and later ones fill it).
  want=$(( (i * 7919) % 3001 + 1 ))
  printf "'k' ⎕FCREATE 1\n{}{⎕←(⍵,⍳23|⍵) ⎕FAPPEND 1}¨⍳1000000\n" | "$tarvok" > shown.txt 2>&1 &
  writer=$!
  deadline=$(( $(date +%s) + 60 ))
  while n=$(grep -c '^ *[0-9][0-9]*$' shown.txt); [ "${n:-0}" -lt "$want" ]; do
    kill -0 "$writer" 2>/dev/null || fail "run $i: the writer ended before showing $want components"
    [ "$(date +%s)" -gt "$deadline" ] && fail "run $i: waited 60 s for $want components to be shown"
    sleep 0.005
  done
  kill -9 "$writer"
  wait "$writer" 2>/dev/null
  writer=
  last=$(grep '^ *[0-9][0-9]*$' shown.txt | tail -1 | tr -d ' ')
  got=$(printf "$check" | "$tarvok" 2>&1)
  held=$(printf '%s\n' "$got" | sed -n 's/^ *held  *\([0-9]*\).*/\1/p')
  [ -n "$held" ] || fail "run $i: no count of components: $got"
  [ "$held" -ge "$last" ] || fail "run $i: $last components shown, $held held"
  printf '%s\n' "$got" | grep -q '^ *equal  *1 *$' || fail "run $i: a component differs: $got"
  printf '%s\n' "$got" | grep -q '^ *chk *$' || fail "run $i: the check found: $(printf '%s\n' "$got" | grep chk)"
done
echo "appends killed in $runs runs: every component shown held"
