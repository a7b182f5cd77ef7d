#!/bin/sh
# Component files shared by real interpreter processes, driven through pipes:
# holds serialise a read-modify-write counter, holds taken in opposite
# orders do not deadlock, an exclusive tie of a file another process has
# tied is refused; and writers killed at random points leave files whose
# committed components read back and which check clean.
# Usage: share_test.sh TARVOK [KILLS-PER-LEVEL [kills]]
# With "kills" only the killed writers run.
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
kills=${2:-10}
only=${3:-}
# Under the sanitizers every process is slow: fewer kills.
[ -n "${TARVOK_SANITIZED:-}" ] && [ "$kills" -gt 30 ] && kills=30
. "$(dirname "$0")/../own_kill.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*"; exit 1; }
run() { "$tarvok" 2>&1; }
# Waits (up to two minutes, however loaded the machine) until FILE holds a
# line WORD: a process in the background has got that far.
await() {
  n=0
  until grep -q "^$2\$" "$1" 2>/dev/null; do
    n=$((n + 1))
    [ $n -gt 1200 ] && fail "no '$2' in $1: $(cat "$1")"
    sleep 0.1
  done
}

if [ "$only" != kills ]; then
# The counter: 2 x 1000 held increments.
printf "'cnt' ⎕FCREATE 1\n0 ⎕FAPPEND 1\n" | run > /dev/null
for p in 1 2; do
  printf "'cnt' ⎕FSTIE 1\n{}{_←⎕FHOLD 1 ⋄ _←(1+⎕FREAD 1 1) ⎕FREPLACE 1 1 ⋄ ⎕FHOLD ⍬}¨⍳1000\n" | run > "out$p" &
done
wait
grep -q ERROR out1 out2 && fail "a worker failed: $(cat out1 out2)"
got=$(printf "'cnt' ⎕FTIE 1\n⎕FREAD 1 1\n" | run | tail -2 | head -1)
[ "$got" = "2000" ] || fail "counter is $got, not 2000"

# Opposite orders.
printf "'a' ⎕FCREATE 1\n'b' ⎕FCREATE 2\n" | run > /dev/null
printf "'a' ⎕FSTIE 1\n'b' ⎕FSTIE 2\n{}{⎕FHOLD 1 2}¨⍳300\n'done'\n" | run > out1 &
printf "'a' ⎕FSTIE 1\n'b' ⎕FSTIE 2\n{}{⎕FHOLD 2 1}¨⍳300\n'done'\n" | run > out2 &
wait
grep -q '^done' out1 && grep -q '^done' out2 || fail "opposite holds: $(cat out1 out2)"

# An exclusive tie of a file another process holds tied.
mkfifo hold
(printf "'cnt' ⎕FSTIE 1\n⎕←'tied'\n"; timeout 300 cat hold) | run > out1 &
await out1 tied
got=$(printf "'cnt' ⎕FTIE 1\n" | run)
echo > hold
wait
echo "$got" | grep -q "FILE TIED: File already tied" || fail "exclusive tie granted: $got"

# A file another process has tied exclusively: a Frozen, Concurrent tie reads
# it; a shared tie is refused.
rm -f out1
(printf "'cnt' ⎕FTIE 1\n⎕←'tied'\n"; timeout 300 cat hold) | run > out1 &
await out1 tied
got=$(printf "'cnt' (⎕FTIE⍠('Frozen' 1)('Concurrent' 1)) 1\n⎕FREAD 1 1\n'cnt' ⎕FSTIE 2\n" | run)
echo > hold
wait
echo "$got" | grep -q "^2000$" || fail "frozen concurrent tie refused: $got"
echo "$got" | grep -q "FILE TIED: File already tied" || fail "shared tie granted: $got"

# A held file renamed while tied: another process cannot tie it under
# either name.
mkfifo hold2
printf "'ren' ⎕FCREATE 1\n" | run > /dev/null
(printf "'ren' ⎕FTIE 1\n⎕FHOLD 1\n'ren2' ⎕FRENAME 1\n⎕←'renamed'\n"; timeout 300 cat hold2) | run > out1 &
await out1 renamed
got=$(printf "'ren2' ⎕FSTIE 1\n'ren' ⎕FSTIE 2\n" | run)
echo > hold2
wait
grep -q ERROR out1 && fail "rename failed: $(cat out1)"
echo "$got" | grep -q "FILE TIED: File already tied" || fail "renamed file tied by another: $got"
echo "$got" | grep -q "FILE NAME ERROR: Unable to open file" || fail "old name still there: $got"
fi

# Writers killed at random points, at journaling levels 1 and 3: every
# operation is whole or absent, and the file checks clean. Each kill leaves
# the last operation its writer printed and what a reader then saw; one
# checker reads them all at the end (an interpreter per kill is cheap, a
# Python per kill is not).
for level in 1 3; do
  rm -f w.TCF
  printf "3005⌶$level\n'w' ⎕FCREATE 1\n" | run > /dev/null
  mv w.TCF fresh.TCF
  i=0
  while [ $i -lt "$kills" ]; do
    i=$((i + 1))
    rm -f out
    cp fresh.TCF w.TCF
    ops=$((20 + i % 40))
    printf "_←'w' ⎕FTIE 1\n{}{_←(⍵⍴⍵)⎕FAPPEND 1 ⋄ _←{0=3|⍵:(⍵,⍵)⎕FREPLACE 1,¯1+2⊃⎕FSIZE 1 ⋄ 0}⍵ ⋄ _←{0=5|⍵:⎕FDROP 1 1 ⋄ 0}⍵ ⋄ ⍞←'op',(⍕⍵),' '}¨⍳$ops\n" | "$tarvok" > out 2>&1 &
    pid=$!
    # Somewhere in the first 60 ms.
    sleep "0.0$(( (i * 7919) % 60 / 10 ))$(( (i * 7919) % 10 ))"
    own_kill -9 $pid
    wait $pid 2>/dev/null
    last=$(tr ' ' '\n' < out | grep -E '^op[0-9]+$' | tail -1 | cut -c3-)
    { echo "kill $level $i ${last:-0}"
      printf "⎕PW←10000\n'w' ⎕FTIE 1\n⎕←'size' ,2↑⎕FSIZE 1\n⎕←'sums',{+/∊⍵}¨⎕FREAD 1 ({(⍵[1]-1)+⍳⍵[2]-⍵[1]}⎕FSIZE 1)\n⎕FUNTIE 1\n⎕←'chk',('force' ⎕FCHK 'w')\n" | run
    } >> kills.log
  done
done
python3 - kills.log <<'PY' || fail "a killed writer left a file out of step (above)"
import sys
# The states after each file operation (append, replace, drop), and where
# the state after the last printed iteration stands among them.
def states(m):
    comps = {}; first = 1; nxt = 1; out = [(1, 1, [])]; ends = {0: 0}
    def snap(): out.append((first, nxt, [comps[n] for n in range(first, nxt)]))
    for k in range(1, m + 1):
        comps[nxt] = k * k; nxt += 1; snap()
        if k % 3 == 0: comps[nxt - 1] = 2 * k; snap()
        if k % 5 == 0: del comps[first]; first += 1; snap()
        ends[k] = len(out) - 1
    return out, ends
out, ends = states(200)
runs = []  # (header, lines)
for line in open(sys.argv[1], encoding="utf-8"):
    if line.startswith("kill "): runs.append((line.split()[1:], []))
    elif runs: runs[-1][1].append(line)
bad = 0
for (level, i, last), text in runs:
    lines = {l.split()[0]: l.split()[1:] for l in text if l.split() and l.split()[0] in ("size", "sums", "chk")}
    ok = lines.get("chk", ["x"]) == [] and "size" in lines
    if ok:
        size = tuple(int(x) for x in lines["size"])
        sums = [int(x) for x in lines.get("sums", [])]
        # Output may wait in a buffer when the writer is killed: the state
        # must be that after some whole number of file operations, at least
        # those of the last iteration printed.
        ok = any(st[:2] == size and st[2] == sums for st in out[ends[int(last)]:])
    if not ok:
        bad += 1
        print(f"level {level} kill {i} after op {last}:\n" + "".join(text))
print(f"{len(runs)} killed writers, {bad} out of step")
sys.exit(1 if bad or not runs else 0)
PY
echo "shared files, holds and killed writers: ok"
