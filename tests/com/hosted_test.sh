#!/bin/sh
# A host program runs the interpreter inside itself (libtarvok.so): the
# interpreter saves the two workspaces the host hands over, then the host's
# checks run, once as they are and once with every block moved at each
# allocation. Usage: hosted_test.sh TARVOK HOSTPROG LIBTARVOK
set -u
tarvok=$1
host=$2
lib=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/make.apl" <<APL
)CLEAR
'P'⎕NS''
P.x←42
)SAVE $dir/plain
)CLEAR
'S'⎕WC'OLEServer' ('ClassID' '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}')
S.⎕FX 'r←Add ab' 'r←+/ab'
S.⎕FX 'r←Fail ab' 'r←÷0'
S.n←0
S.⎕FX 'r←Bump x' 'n+←+/x' 'r←n'
'G'⎕WC'OLEServer' ('ClassID' '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F2}') ('RunMode' 'SingleUse')
'R'⎕WC'OLEServer' ('ClassID' '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F3}') ('RunMode' 'runningobject')
G.n←0
G.⎕FX 'r←Bump x' 'n+←+/x' 'r←n'
R.n←0
R.⎕FX 'r←Bump x' 'n+←+/x' 'r←n'
⎕LX←'⎕DL 0.01 ⋄ ''latent ran'' ⋄ ⎕OFF 7'
)SAVE $dir/server
)OFF
APL
"$tarvok" < "$dir/make.apl" > "$dir/make.out" 2>&1
[ -f "$dir/plain.tws" ] && [ -f "$dir/server.tws" ] || { cat "$dir/make.out"; echo "FAIL: workspaces not saved"; exit 1; }
fail=0
for stress in 0 1; do
  TARVOK_STRESS=$stress "$host" "$dir/plain.tws" "$dir/server.tws" "$lib" < /dev/null > "$dir/host.out" 2>&1
  rc=$?
  if [ $rc -ne 0 ] || grep -q FAIL "$dir/host.out" || ! grep -q '^latent ran$' "$dir/host.out" ||
     [ "$(tail -1 "$dir/host.out")" != "the host goes on" ]; then
    echo "FAIL (moving blocks: $stress, exit $rc):"
    cat "$dir/host.out"
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "hosted: ok"
exit $fail
