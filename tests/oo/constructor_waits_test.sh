#!/bin/sh
# Constructors run on the SI as calls do: a chain of 100,000 constructors,
# each making the next instance, does not exhaust the machine stack, and a
# constructor waiting in ⎕DL is ended by Ctrl-C at the terminal with
# INTERRUPT; the session goes on.
# Usage: constructor_waits_test.sh TARVOK      (exit 77: tmux is not installed)
set -u
tarvok=$1
sock="tarvok-ctor-$$"
. "$(dirname "$0")/../session/tmux_lib.sh"

# The deep chain, from redirected input.
cat > "$work/deep.in" <<'APL'
⎕FX 'r←mk n' 'r←⎕NEW R n'
⎕FIX ':Class R' ':Field Public N←0' ':Field Public Inner←⍬' '∇make n' ':Access Public' ':Implements Constructor' 'N←n' ':If n>0' 'Inner←#.mk n-1' ':EndIf' '∇' ':EndClass'
r←mk 100000 ⋄ r.N r.Inner.N
{⍵.N=0:'bottom' ⋄ ∇⍵.Inner}r
(≢⎕INSTANCES R),⍴⎕LC
⎕EX 'r' ⋄ ≢⎕INSTANCES R
APL
MAXWS=256M "$tarvok" < "$work/deep.in" > "$work/deep.out" 2>&1
for want in "100000 99999" "bottom" "100001 0"; do
  grep -q -x -F -- "$want" "$work/deep.out" || { echo "FAIL: deep chain: no line $want"; cat "$work/deep.out"; exit 1; }
done
[ "$(tail -2 "$work/deep.out" | head -1)" = "0" ] || { echo "FAIL: instances left"; cat "$work/deep.out"; exit 1; }

# Ctrl-C while a constructor waits.
tmux -L "$sock" -f /dev/null new-session -d -s t -x 120 -y 30 \
  "env XDG_CONFIG_HOME=$work $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt
send "⎕FIX ':Class W' '∇make' ':Access Public' ':Implements Constructor' '⎕DL 60' '∇' ':EndClass'"
prompt
send "w←⎕NEW W"
wait_for "      w←⎕NEW W"
taken "⎕NEW W"
start=$(date +%s)
tmux -L "$sock" send-keys -t t C-c
wait_for "INTERRUPT"
prompt
[ $(( $(date +%s) - start )) -lt 5 ] || fail "Ctrl-C did not end ⎕DL in the constructor at once"
# The constructor is suspended as any interrupted function; → leaves it.
send "→"
prompt
send "20+22"
wait_for "42"
prompt
send "⎕NC 'w' ⋄ ⍴⎕LC"
wait_for "      ⎕NC 'w' ⋄ ⍴⎕LC"
prompt
screen
tail -n +2 "$work/screen" | grep -q -x "0" || fail "w was made, or the SI is not empty"
tmux -L "$sock" send-keys -t t ')off' Enter
wait_for "EXIT=0"
echo "constructors on the SI: ok"
