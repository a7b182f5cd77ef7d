#!/bin/sh
# What the user does to the items of a TreeView and a ListView in a real
# window under a virtual X server: a tree item closed with the keyboard is
# Retracting (the item then reads as closed); F2 over an item with
# EditLabels opens its label, and the text typed is EndEditLabel and the
# item's text; a ListView item dragged onto another with DragItems is
# SetItemPosition, with the drop point, when let go.
# Usage: gtk_itemedit_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Items' ('Coord' 'Pixel')('Posn' 50 50)('Size' 200 420)
'F.T'⎕WC'TreeView'('Items' 'root' 'child' 'leaf' 'other')('Depth' 0 1 2 0)('Posn' 0 0)('Size' 200 200)('EditLabels' 1)
'F.L'⎕WC'ListView'('Items' 'aa' 'bb' 'cc')('View' 'List')('Posn' 0 210)('Size' 200 200)('DragItems' 1)
seen←⍬ ⋄ cb←{seen,←⊂1↓⍵ ⋄ 1} ⋄ F.T.(onRetracting onEndEditLabel)←⊂'cb' ⋄ F.L.onSetItemPosition←'cb'
shut←{0=2|⌊(2 ⎕NQ'F.T' 'GetItemState' 1)÷32}
got←{(shut⍬),(F.T.Items≡'new' 'child' 'leaf' 'other'),∨/{'onSetItemPosition'≡⊃⍵}¨seen}
'F.X'⎕WC'Button'('Visible' 0)('Event' 'Select' 1)
n←0 ⋄ tick←{n+←1 ⋄ F.Caption←'Got',∊⍕¨got⍬ ⋄ (n<600)∧~∧/got⍬:1 ⋄ _←⎕EX'F.TM' ⋄ 1⊣⎕NQ'F.X' 'Select'}
'F.TM'⎕WC'Timer'('Interval' 100)('Event' 'Timer' 'tick')
_←⎕DQ'F'
drop←⊃{⍵/⍨{'onSetItemPosition'≡⊃⍵}¨⍵}seen
((⊂'onRetracting' 1)∊seen),((⊂'onEndEditLabel' 1 'new')∊seen),(3↑drop)≡'onSetItemPosition' 1 1
(40<4⊃drop),(0=6⊃drop)
F.Caption←'Done'
⎕DL 60
EOF2

start_tarvok
find_window Got000
focus "$id"
# Each action once, and again only when the session has not seen it
# after three seconds (a loaded machine may drop input made while the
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
act Got100 sh -c "xdotool mousemove --window $id 60 10 click 1; xdotool key minus"
act Got110 sh -c "xdotool key F2; xdotool type --delay 50 new; xdotool key Return"
act Done sh -c "xdotool mousemove --window $id 260 10 mousedown 1; for y in 16 24 32 40 48 52; do xdotool mousemove --window $id 260 \$y; done; xdotool mouseup 1"
own_kill "$pid"
wait "$pid" 2>/dev/null
pid=""
printf '1 1 1\n1 1\n' > "$work/want"
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//; s/  */ /g' | grep -v '^$' > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the views did not report what was done to their items"; }
echo "gtk item editing: ok"
