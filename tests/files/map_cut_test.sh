#!/bin/sh
# Mapped files that another process cuts short while they are mapped: the
# pages past the new end give a trappable FILE DAMAGED error (never the end
# of the session by SIGBUS), every time they are touched; the part still in
# the file reads as before, and the arrays are let go cleanly.
# Usage: map_cut_test.sh TARVOK
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*"; echo "--- session:"; cat out; exit 1; }
await() {
  n=0
  until grep -q "^$1\$" out 2>/dev/null; do
    n=$((n + 1))
    [ $n -gt 1200 ] && fail "no '$1'"
    sleep 0.1
  done
}

head -c 100000 /dev/zero | tr '\0' '\1' > r.bin
cp r.bin w.bin
mkfifo in
"$tarvok" < in > out 2>&1 &
pid=$!
exec 3> in
printf "r←83 ¯1 ⎕MAP 'r.bin'\nw←83 ¯1 ⎕MAP 'w.bin' 'W'\n⎕←'mapped',+/r,w\n" >&3
await "mapped 200000"
truncate -s 100 r.bin w.bin
cat >&3 <<'EOF'
w[1]←9
+/r
⎕←'trapped',{23::⎕EN ⋄ +/⍵}r
⎕FX 'z←f x' ':Trap 23' 'z←+/x' ':Else' 'z←⎕DMX.(EN Message)' ':EndTrap'
⎕←'fn',f w
⎕←'head',+/100↑r
⎕←'again',{23::⎕EN ⋄ x←⍵[5000] ⋄ x}r
⎕FX 'z←g' ':Trap 23' 'w[5000]←7' 'z←0' ':Else' 'z←⎕EN' ':EndTrap'
⎕←'write',g
⎕←'still',{23::⎕EN ⋄ +/⍵}w
⎕EX 'r' 'w'
⎕←'alive'
)OFF
EOF
exec 3>&-
wait $pid
rc=$?
[ $rc = 0 ] || fail "exit code $rc"
grep -q '^FILE DAMAGED: File too small$' out || fail "no FILE DAMAGED for +/r"
grep -q '^trapped 23$' out || fail "the dfn's guard did not trap"
grep -q '^fn 23  File too small $' out || fail ":Trap in a function did not trap"
grep -q '^head 100$' out || fail "the part left in the file"
grep -q '^again 23$' out || fail "a second touch read zeros"
grep -q '^write 23$' out || fail "a write past the end"
grep -q '^still 23$' out || fail "a third touch read zeros"
grep -q '^alive$' out || fail "the session did not go on"
# The write to the part still in the file reached it.
[ "$(od -An -tu1 -N1 w.bin | tr -d ' ')" = 9 ] || fail "w[1]←9 not written back"
exit 0
