#!/bin/sh
# A container program hosts an APL ActiveXControl through libtarvok.so: the
# interpreter saves the workspace with the control, then the container's
# checks run, once as they are and once with every block moved at each
# allocation. Usage: axhost_test.sh TARVOK AXHOST LIBTARVOK GOLDEN.png
set -u
tarvok=$1
host=$2
lib=$3
golden=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/make.apl" <<APL
)CLEAR
'F'⎕WC'Form' ('Coord' 'Pixel')
'F.X'⎕WC'ActiveXControl' ('ClassID' '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F2}') ('Size' 50 80)
'F.X.R'⎕WC'Rect' (10 10) (20 30) ('FCol' 255 0 0) ('FStyle' 0) ('FillCol' 255 0 0)
F.X.(Clicks Where Created Count Ambient Gone)←0
F.X.Typed←''
F.X.⎕FX 'r←Dims' 'r←1000⊥⌊Size'
F.X.⎕FX 'r←AddText' '''T''⎕WC''Text'' ''H'' (5 50)' 'r←1'
F.X.⎕FX 'r←Fire;x' 'x←4 ⎕NQ ⎕THIS ''Ping'' 7' 'r←1'
'F.X.B'⎕WC'Button' 'Go' ('Accelerator' 71 2)
F.X.ExportedVars←'Clicks' 'Where' 'Created' 'Count' 'Typed' 'Ambient' 'Gone'
F.X.⎕FX 'r←HostTitle;c' 'c←⎕THIS.Container' 'r←c.Title'
F.X.⎕FX 'r←ChainTitle' 'r←⎕THIS.Container.Title'
F.X.ExportedFns←'Dims' 'AddText' 'Fire' 'HostTitle' 'ChainTitle'
F.X.ExportedEvents←,⊂'Ping'
F.X.⎕FX 'OnCreate m' 'Created+←1'
F.X.⎕FX 'OnDown m' 'Clicks+←1' 'Where←100⊥m[3 4]'
F.X.⎕FX 'OnKey m' 'Typed,←⊃m[3]'
F.X.⎕FX 'OnAmbient m' 'Ambient←m[3]'
F.X.⎕FX 'OnGo m' 'Gone+←1'
F.X.('#.F.X'⎕WS 'Event' 'Create' 'OnCreate')
F.X.('#.F.X'⎕WS 'Event' 'MouseDown' 'OnDown')
F.X.('#.F.X'⎕WS 'Event' 'KeyPress' 'OnKey')
F.X.('#.F.X'⎕WS 'Event' 'AmbientChanged' 'OnAmbient')
F.X.('#.F.X.B'⎕WS 'Event' 'Select' 'OnGo')
⎕LX←'⎕OFF'
)SAVE $dir/control
)OFF
APL
"$tarvok" < "$dir/make.apl" > "$dir/make.out" 2>&1
[ -f "$dir/control.tws" ] || { cat "$dir/make.out"; echo "FAIL: workspace not saved"; exit 1; }
fail=0
for stress in 0 1; do
  TARVOK_MODULE_DIR=$(dirname "$tarvok") TARVOK_STRESS=$stress "$host" "$dir/control.tws" "$lib" "$golden" \
    "$dir/drawn.png" < /dev/null > "$dir/host.out" 2>&1
  rc=$?
  if [ $rc -ne 0 ] || grep -q FAIL "$dir/host.out"; then
    echo "FAIL (moving blocks: $stress, exit $rc):"
    cat "$dir/host.out"
    [ -n "${TARVOK_KEEP_DRAWN:-}" ] && cp "$dir/drawn.png" "$TARVOK_KEEP_DRAWN"
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "axhost: ok"
exit $fail
