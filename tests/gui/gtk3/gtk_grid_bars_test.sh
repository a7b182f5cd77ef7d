#!/bin/sh
# A Grid's scroll bars and themed titles on screen, with XPLookAndFeel on:
# a click on the vertical bar's lower arrow scrolls a row, on the
# horizontal bar's right arrow a column, a notch of the wheel over the cells
# three rows (each offered as IndexChanged);
# the Grid drawn by the toolkit, titles and bars in the theme's look, has
# the pixels of the stored picture, and follows a change of theme. A
# ButtonEdit with Align Left has its button at its left end: a click there
# raises DropDown.
# Usage: gtk_grid_bars_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF'
log←⍬
note←{log,←⊂⍕(2⊃⍵),2↓⍵ ⋄ 1}
'F'⎕WC'Form' 'Bars' ('Coord' 'Pixel')('Posn' 100 100)('Size' 200 300)
'F.G'⎕WC'Grid' ('Posn' 10 10)('Size' 150 280)('Values' (30 6⍴⍳180))('TitleHeight' 20)('TitleWidth' 40)('CellHeights' 20)('CellWidths' 50)
'F.G'⎕WS'Event' 'IndexChanged' 'note'
'F.B'⎕WC'ButtonEdit' ('Posn' 165 150)('Size' 28 100)('Align' 'Left')('Event' 'DropDown' 'note')
'F.Q'⎕WC'Button' 'Quit' ('Posn' 165 10)('Size' 30 80)('Event' 'Select' 1)
r←⎕DQ'F'
↑log
'F.G'⎕WG'Index'
EOF
cat >> "$work/in" <<EOF
⎕NA 'I4 $dir/tarvok-gtk3.so|tarvok_gtk3_snapshot U4 <0UTF8[]'
z←tarvok_gtk3_snapshot ('F.G'⎕WG'Handle') '$work/shot.png'
⎕NA 'I4 $dir/tarvok-gtk3.so|tarvok_gtk3_theme <0UTF8[]'
z←tarvok_gtk3_theme 'HighContrast'
z←tarvok_gtk3_snapshot ('F.G'⎕WG'Handle') '$work/high.png'
z←tarvok_gtk3_theme 'Adwaita'
z←tarvok_gtk3_snapshot ('F.G'⎕WG'Handle') '$work/back.png'
)OFF
EOF

export XPLookAndFeel=1
start_tarvok
find_window Bars
focus "$id"
# The Grid is at 10 10 in the window: its vertical bar's lower arrow at
# x 264-279, y 118-133 of the Grid; the horizontal bar's right arrow at
# x 248-263, y 134-149; the ButtonEdit at 150 165; Quit at 10 165.
xdotool mousemove --window "$id" 282 135 click 1
xdotool mousemove --window "$id" 265 152 click 1
xdotool mousemove --window "$id" 120 90 click 5
xdotool click 4
xdotool mousemove --window "$id" 158 179 click 1
xdotool mousemove --window "$id" 50 180 click 1
await_end

cat > "$work/want" <<'EOF'
IndexChanged 2 1
IndexChanged 2 2
IndexChanged 5 2
IndexChanged 2 2
DropDown
2 2
EOF
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "session output differs"; }
[ -f "$work/shot.png" ] || fail "no picture of the Grid was taken"
check_golden "$here/grid_themed.png"
# A change of theme: the titles and bars are drawn in the new theme, and
# back in the first one as before.
[ -f "$work/high.png" ] && [ -f "$work/back.png" ] || fail "no pictures after the theme changes"
differ() { compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1 | sed 's/ .*//'; }
high=$(differ "$work/shot.png" "$work/high.png")
back=$(differ "$work/shot.png" "$work/back.png")
ok=$(awk -v h="$high" -v b="$back" 'BEGIN { print (h > 200 && b <= 200) ? 1 : 0 }')
[ "$ok" = 1 ] || fail "after the theme changes $high and then $back pixels differ"
echo "gtk grid bars: ok"
