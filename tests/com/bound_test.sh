#!/bin/sh
# Bound in-process servers: the interpreter binds a workspace with an
# OLEServer into a copy of libtarvokstub.so (Bind … 'InProcessServer') and
# registers it in a registry of the test's own; a C client finds the class
# there, loads the file, makes an object and calls it (once as it is, once
# with every block moved at each allocation); the file registers itself
# again into an empty registry; a copy whose resources were damaged serves
# and registers nothing. The file registers itself in a process of its own
# (tarvok-regserver): a file whose stub refuses is reported unregistered.
# The file carries the type library its registration saves beside it.
# Usage: bound_test.sh TARVOK BOUNDCLIENT REFUSING_STUB REGSERVER
set -u
tarvok=$1
client=$2
refusing=$3
regserver=$4
case $regserver in /*) ;; *) regserver=$(pwd)/$regserver ;; esac
dir=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT
export XDG_CONFIG_HOME="$dir/config"
unset TARVOK
mkdir -p "$dir/empty"
cat > "$dir/make.apl" <<APL
)CLEAR
'Calc'⎕WC'OLEServer'
Calc.⎕FX 'r←Add ab' 'r←+/ab'
Calc.n←0
Calc.⎕FX 'r←Bump x' 'n+←x' 'r←n'
)WSID $dir/calcws
2 ⎕NQ'.' 'Bind' '$dir/ocx.so' 'ActiveXControl'
2 ⎕NQ'.' 'Bind' '$dir/calc.so' 'InProcessServer'
APL
"$tarvok" < "$dir/make.apl" > "$dir/make.out" 2>&1
fail=0
bad() {
  echo "FAIL: $1"
  fail=1
}
[ -s "$dir/calc.so" ] || bad "no bound file"
[ -s "$dir/calc.tlb" ] || bad "no type library beside the bound file"
grep -q 'Registered OCX Control' "$dir/make.out" && grep -q 'Registered In Process Server' "$dir/make.out" ||
  { cat "$dir/make.out"; bad "no registration reported"; }
[ -s "$dir/ocx.so" ] || bad "no control file"
"$client" typelib "$dir/calc.so" "$dir/calc.tlb" || fail=1
"$client" typelib "$dir/ocx.so" "$dir/ocx.tlb" || fail=1
# The bound file's end: its resources' trailer.
[ "$(tail -c 8 "$dir/calc.so")" = "TVKBOUND" ] || bad "the bound file has no trailer"
# The interpreter inside a client lives until the client's process ends:
# what its GUI objects hold natively is let go with the process, not freed.
printf 'leak:tv::gui::native_make\n' > "$dir/lsan.supp"
export LSAN_OPTIONS="suppressions=$dir/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for stress in 0 1; do
  TARVOK_STRESS=$stress "$client" serve tarvok.Calc "$dir/calc.so" > "$dir/client.out" 2>&1 || {
    echo "FAIL (moving blocks: $stress, exit $?):"
    cat "$dir/client.out"
    fail=1
  }
done
cat "$dir/client.out"
rm -f "$dir/config/tarvok/com/registry"
"$client" register tarvok.Calc "$dir/calc.so" || fail=1
# Damaged: a byte of the workspace changed (the checksum no longer holds);
# the trailer's first word is where the resources, the workspace first, begin.
cp "$dir/calc.so" "$dir/bad.so"
program=$(tail -c 32 "$dir/bad.so" | od -An -t u8 -N 8 | tr -d ' ')
printf 'X' | dd of="$dir/bad.so" bs=1 seek=$((program + 100)) conv=notrunc 2>/dev/null
"$client" damaged "$dir/bad.so" || fail=1
# No stub to copy: refused, and no file is left.
cat > "$dir/nostub.apl" <<APL
)CLEAR
'Calc'⎕WC'OLEServer'
2 ⎕NQ'.' 'Bind' '$dir/none.so' 'InProcessServer'
⎕DMX.Message
APL
TARVOK="$dir/empty" "$tarvok" < "$dir/nostub.apl" > "$dir/nostub.out" 2>&1
grep -q "Could not copy stub dll from $dir/empty/libtarvokstub.so to $dir/none.so" "$dir/nostub.out" ||
  { cat "$dir/nostub.out"; bad "a missing stub is not reported"; }
[ -e "$dir/none.so" ] && bad "a file was left without a stub"
# Two controls, the second with a toolbox bitmap: the file carries one
# bitmap, 1000, the second's registered number; the first has 500.
cat > "$dir/controls.apl" <<APL
)CLEAR
'F'⎕WC'Form'
'F.B'⎕WC'Bitmap' ('CBits' (2 2⍴255 65280 16711680 0))
'F.Plain'⎕WC'ActiveXControl'
'F.Shown'⎕WC'ActiveXControl' ('ToolboxBitmap' 'F.B')
)WSID $dir/ctlws
2 ⎕NQ'.' 'Bind' '$dir/ctl.so' 'ActiveXControl'
APL
"$tarvok" < "$dir/controls.apl" > "$dir/controls.out" 2>&1
"$client" bitmaps "$dir/ctl.so" 1 || { cat "$dir/controls.out"; fail=1; }
for c in Plain,500 Shown,1000; do
  id=$(grep "^Tarvok\\.${c%,*}\\.${c%,*}Ctrl\\.1\\\\CLSID=" "$dir/config/tarvok/com/registry" | cut -d= -f2)
  grep -qF "CLSID\\$id\\ToolboxBitmap32=$dir/ctl.so,${c#*,}" "$dir/config/tarvok/com/registry" ||
    bad "the toolbox bitmap of ${c%,*} is not registered as ${c#*,}"
done
# A file whose own registration refuses: it ran in the registration
# process, and the failure is what the interpreter reports.
mkdir -p "$dir/refusing"
cp "$refusing" "$dir/refusing/libtarvokstub.so"
ln -s "$regserver" "$dir/refusing/tarvok-regserver"
cat > "$dir/refuse.apl" <<APL
)CLEAR
'Calc'⎕WC'OLEServer'
2 ⎕NQ'.' 'Bind' '$dir/refused.so' 'InProcessServer'
APL
TARVOK="$dir/refusing" REFUSINGSTUB_MARK="$dir/refused.mark" "$tarvok" < "$dir/refuse.apl" > "$dir/refuse.out" 2>&1
grep -q 'Could not register In Process Server' "$dir/refuse.out" && ! grep -q 'Registered In Process Server' "$dir/refuse.out" ||
  { cat "$dir/refuse.out"; bad "a file that refuses to register is reported registered"; }
[ "$(cat "$dir/refused.mark" 2>/dev/null)" = "asked 0" ] || bad "the file was not asked to register itself"
[ $fail -eq 0 ] && echo "bound: ok"
exit $fail
