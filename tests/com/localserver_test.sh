#!/bin/sh
# Bound server programs: the interpreter binds a workspace with an
# OLEServer into a copy of itself (Bind … 'OutOfProcessServer') and
# registers the class with LocalServer32 naming it, in a registry of the
# test's own; a C client finds the class there, starts the program as its
# server, makes an object and calls it (once as it is, once with every block
# moved at each allocation), and the server ends when the client has gone;
# its ⎕LX renames the workspace, and the classes keep their identifiers.
# A copy whose resources were damaged serves nothing and says why; the
# workspace's OLEUnregister removes the class's keys.
# Usage: localserver_test.sh TARVOK LOCALCLIENT
set -u
tarvok=$1
client=$2
dir=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat > "$dir/make.apl" <<APL
)CLEAR
'Calc'⎕WC'OLEServer'
Calc.⎕FX 'r←Add ab' 'r←+/ab'
Calc.n←0
Calc.⎕FX 'r←Bump x' 'n+←x' 'r←n'
Calc.⎕FX 'r←Fail x' 'r←x÷0'
)WSID $dir/calcws
⍝ The program's classes keep the name they were bound under.
⎕LX←'⎕WSID←''elsewhere'''
2 ⎕NQ'.' 'Bind' '$dir/calcsrv' 'OutOfProcessServer'
)SAVE
APL
"$tarvok" < "$dir/make.apl" > "$dir/make.out" 2>&1
fail=0
bad() {
  echo "FAIL: $1"
  fail=1
}
[ -x "$dir/calcsrv" ] || bad "no bound program"
[ "$(tail -c 8 "$dir/calcsrv")" = "TVKBOUND" ] || bad "the bound program has no trailer"
[ -s "$dir/calcws.tlb" ] || bad "no type library beside the workspace"
grep -q 'Out of Process server registered successfully.' "$dir/make.out" ||
  { cat "$dir/make.out"; bad "no registration reported"; }
for stress in 0 1; do
  TARVOK_STRESS=$stress "$client" serve tarvok.Calc "$dir/calcsrv" > "$dir/client.out" 2>&1 || {
    echo "FAIL (moving blocks: $stress, exit $?):"
    cat "$dir/client.out"
    fail=1
  }
done
cat "$dir/client.out"
# Nothing of the server is left listening.
[ -z "$(find "$XDG_RUNTIME_DIR" -name 'com-*' 2>/dev/null)" ] || bad "the server's socket is left behind"
# Damaged: a byte of the workspace changed (the checksum no longer holds);
# the trailer's first word is where the resources, the workspace first,
# begin. The class is pointed at the damaged copy.
cp "$dir/calcsrv" "$dir/bad"
program=$(tail -c 32 "$dir/bad" | od -An -t u8 -N 8 | tr -d ' ')
printf 'X' | dd of="$dir/bad" bs=1 seek=$((program + 100)) conv=notrunc 2>/dev/null
reg="$XDG_CONFIG_HOME/tarvok/com/registry"
cp "$reg" "$dir/registry.good"
sed -i "s|LocalServer32=\"$dir/calcsrv\"|LocalServer32=\"$dir/bad\"|" "$reg"
"$client" damaged tarvok.Calc > "$dir/damaged.out" 2>&1 || fail=1
cat "$dir/damaged.out"
grep -q "the bound program's resources are damaged" "$dir/damaged.out" || bad "the damaged program does not say why"
cp "$dir/registry.good" "$reg"
# Unregistered by the workspace it was bound from.
cat > "$dir/unreg.apl" <<APL
)XLOAD $dir/calcws
2 ⎕NQ 'Calc' 'OLEUnregister'
)OFF
APL
"$tarvok" < "$dir/unreg.apl" > "$dir/unreg.out" 2>&1
"$client" gone tarvok.Calc || { cat "$dir/unreg.out"; fail=1; }
[ -e "$dir/calcws.tlb" ] && bad "the type library is left"
[ $fail -eq 0 ] && echo "localserver: ok"
exit $fail
