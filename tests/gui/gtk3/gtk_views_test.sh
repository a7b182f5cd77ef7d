#!/bin/sh
# ListView, TreeView and RichEdit in a real window under a virtual X
# server: made without NONCE ERROR; the RichEdit shows the plain text of
# its RTFText and text typed into it is its Text; the ListView row chosen
# (a click, then Down) is its SelItems.
# Usage: gtk_views_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Views' ('Coord' 'Pixel')('Posn' 100 100)('Size' 200 300)
'F.L'⎕WC'ListView'('Items' 'one' 'two' 'six')('View' 'Report')('Posn' 0 0)('Size' 120 140)
'F.T'⎕WC'TreeView'('Items' 'a1' 'b2')('Depth' 0 1)('Posn' 130 0)('Size' 60 140)
'F.R'⎕WC'RichEdit'('Posn' 0 150)('Size' 120 140)('RTFText' '{\rtf1 {\b x} y}')
F.R.Text
n←0 ⋄ tick←{n+←1 ⋄ (n<300)∧~(F.R.Text≡'x yhi')∧0 1 0≡F.L.SelItems:1 ⋄ _←⎕EX'T' ⋄ 1}
'T'⎕WC'Timer'('Interval' 100)('Event' 'Timer' 'tick')
'F'⎕WS'Caption' 'Ready'
⎕DQ'T'
F.R.Text
F.L.SelItems
'F'⎕WS'Caption' 'Done'
⎕DL 30
EOF2
start_tarvok
find_window Ready
focus "$id"
# (The window takes the clicks and keys in order: the Timer waits for
# their effect.)
xdotool mousemove --window "$id" 220 60 click 1
xdotool key --delay 80 ctrl+End
xdotool type --delay 80 hi
xdotool mousemove --window "$id" 30 8 click 1
xdotool key --delay 80 Down
find_window Done
own_kill "$pid"
wait "$pid" 2>/dev/null
pid=""
printf 'x y\nx yhi\n0 1 0\n' > "$work/want"
grep -v '^      ' "$work/out" > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the views did not show or take what was typed and chosen"; }
echo ok
