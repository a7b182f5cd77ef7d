#!/bin/sh
# ListView, TreeView and HotKeyControl in a real window under a virtual X
# server: a Report view shows its columns under their titles with the sort
# arrow HeaderImageIndex gives, its item groups under their headers and
# its check boxes; a TreeView nests its items by Depth; a box ticked with
# the mouse is the item's checked state, a tree item clicked is SelItems
# and ItemDown, a column's title clicked is ColumnClick, Ctrl+Shift+F5
# pressed in the HotKeyControl is its HotKey and Text. The window is
# compared with the stored picture.
# Usage: gtk_listviews_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Lists' ('Coord' 'Pixel')('Posn' 50 50)('Size' 240 420)
'F.L'⎕WC'ListView'('Items' 'alpha' 'beta' 'gamma')('View' 'Report')('ColTitles' 'Name' 'Size')('Posn' 0 0)('Size' 200 200)
F.L.(ReportInfo CheckBoxes HeaderImageIndex)←(3 1⍴1 22 333) 1 (¯2 0)
F.L.ItemGroups←('Small' (1 3))('Large' (,2))
'F.T'⎕WC'TreeView'('Items' 'root' 'child' 'leaf' 'other')('Depth' 0 1 2 0)('Posn' 0 210)('Size' 200 200)
'F.H'⎕WC'HotKeyControl'('Posn' 205 0)('Size' 28 200)
downs←⍬ ⋄ cols←⍬ ⋄ F.T.onItemDown←'down' ⋄ down←{downs,←⊂2↓⍵ ⋄ 1} ⋄ F.L.onColumnClick←'col' ⋄ col←{cols,←⊂2↓⍵ ⋄ 1}
n←0 ⋄ got←{(4096≤2 ⎕NQ'F.L' 'GetItemState' 1),(0 0 1 0≡F.T.SelItems),(0<≢cols),F.H.Text≡'Control+Shift+F5'}
'F.X'⎕WC'Button'('Visible' 0)('Event' 'Select' 1)
tick←{n+←1 ⋄ F.Caption←'Got',∊⍕¨got⍬ ⋄ (n<600)∧~∧/got⍬:1 ⋄ _←⎕EX'F.TM' ⋄ 1⊣⎕NQ'F.X' 'Select'}
'F.TM'⎕WC'Timer'('Interval' 100)('Event' 'Timer' 'tick')
_←⎕DQ'F'
{2 ⎕NQ'F.L' 'GetItemState' ⍵}¨1 2 3
F.T.SelItems
F.H.(HotKey Text)
⊃downs
⊃cols
F.Caption←'Shot'
⎕DL 60
EOF2

start_tarvok
find_window Got0000
focus "$id"
# Each action once, and again only when the session has not seen it
# after three seconds (a loaded machine may drop a click made while the
# window is still being drawn).
act() {
  want=$1
  shift
  tries=0
  while :; do
    "$@"
    i=0
    while [ -z "$(xdotool search --onlyvisible --name "^$want\$" 2>/dev/null)" ] && [ $i -lt 30 ]; do sleep 0.1; i=$((i + 1)); done
    [ -n "$(xdotool search --onlyvisible --name "^$want\$" 2>/dev/null)" ] && return 0
    tries=$((tries + 1))
    [ $tries -lt 5 ] || fail "the window's title did not become $want"
  done
}
act Got1000 xdotool mousemove --window "$id" 13 60 click 1
act Got1100 xdotool mousemove --window "$id" 282 58 click 1
act Got1110 xdotool mousemove --window "$id" 100 12 click 1
act Shot sh -c "xdotool mousemove --window $id 100 218 click 1; xdotool key ctrl+shift+F5"
xdotool mousemove 1200 1000
# The window as the X server shows it (the column headers are windows of
# their own), taken until it matches the stored picture: the title can
# show before the window has painted the field's last text.
await_picture "$id" "$here/listviews.png"
own_kill "$pid"
wait "$pid" 2>/dev/null
pid=""
printf '4098 0 0\n0 0 1 0\n884 Control+Shift+F5\n3 1 0 4\n2 1 0\n' > "$work/want"
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//; s/  */ /g' | grep -v '^$' > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the views did not take the clicks and keys"; }
check_golden "$here/listviews.png"
echo "gtk listviews: ok"
