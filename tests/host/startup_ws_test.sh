#!/bin/sh
# The workspace named on the command line is loaded before the first line is
# read: its latent expression runs (not with -x), a name with a blank is
# taken whole, and a name that is no workspace leaves the clear one.
# Usage: startup_ws_test.sh TARVOK
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $1"; echo "--- output:"; cat out; exit 1; }

printf "x←42 ⋄ ⎕LX←'''latent ran'''\n)SAVE \"my ws\"\n" | "$tarvok" > out 2>&1 || true
[ -f "my ws.tws" ] || fail "the workspace was not saved"

printf "x\n)WSID\n" | "$tarvok" "my ws" > out 2>&1
sed -e 's/ saved .*/ saved TIME/' out > got
printf '%s\n' "my ws saved TIME" "latent ran" "      x" "42" "      )WSID" "is my ws" "      EOF INTERRUPT" > want
cmp -s want got || fail "loading at start-up"

printf "x\n" | "$tarvok" -x "my ws" > out 2>&1
sed -e 's/ saved .*/ saved TIME/' out > got
printf '%s\n' "my ws saved TIME" "      x" "42" "      EOF INTERRUPT" > want
cmp -s want got || fail "loading at start-up without the latent expression"

printf ")WSID\n" | "$tarvok" nosuch > out 2>&1
printf '%s\n' "ws not found" "      )WSID" "is CLEAR WS" "      EOF INTERRUPT" > want
cmp -s want out || fail "a missing workspace at start-up"
echo ok
