#!/bin/sh
# A Grid in a real window under a virtual X server: a click on a cell makes
# it current (CellDown, CellMove), 42 typed and Return store 42 in the cell
# (CellChanged) and move the current cell down; the cells, a comment's
# marker and its balloon are painted through the drawing module (a picture
# of the Grid against a stored one). The pointer resting on a commented
# cell raises ShowComment; column A's line dragged in the titles makes it
# 80 wide; a cell copied with Ctrl+C is pasted elsewhere with Ctrl+V, and
# Tab on the last cell with AutoExpand raises AddRow. A Spinner's arrow
# steps it (with Wrap from 10 to 1); a ButtonEdit's button raises DropDown.
# Then the Grid of
# grid_paint.apl, drawn by the toolkit (the module's snapshot entry), has
# the pixels of the stored picture the headless painting is compared with
# (tests/gui/grid_paint_test.cpp).
# Usage: gtk_grid_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF'
note←{1⊣⎕←⍕(2⊃⍵),2↓⍵}
'F'⎕WC'Form' 'Cells' ('Coord' 'Pixel')('Posn' 100 100)('Size' 200 400)
'F.G'⎕WC'Grid' ('Posn' 10 10)('Size' 140 300)('Values' (3 4⍴⍳12))('TitleHeight' 20)('TitleWidth' 40)('CellHeights' 24)('CellWidths' 60)('ResizeCols' 1)('AutoExpand' 1 0)
'F.E'⎕WC'Edit' ('Posn' 300 0)('Size' 24 60)
'F.G'⎕WS'Input' 'F.E'
'F.G'⎕WS'Event' ('CellChanged' 'note')('CellMove' 'note')('AddRow' 'note')
z←2 ⎕NQ'F.G' 'AddComment' 1 1 'A note' 30 90 ⋄ z←2 ⎕NQ'F.G' 'ShowComment' 1 1
z←2 ⎕NQ'F.G' 'AddComment' 3 1 'Rest' 30 60 ⋄ 'F.G'⎕WS'Event' 'ShowComment' 'note'
'F.S'⎕WC'Spinner' ('Posn' 160 10)('Size' 28 130)('Limits' 1 10)('Thumb' 10)('Wrap' 1)
'F.B'⎕WC'ButtonEdit' ('Posn' 160 150)('Size' 28 100)('Event' 'DropDown' 'note')
'F.Q'⎕WC'Button' 'Quit' ('Posn' 160 310)('Size' 30 80)('Event' 'Select' 1)
r←⎕DQ'F'
'F.G'⎕WG'Values'
'F.G'⎕WG'CurCell'
'F.S'⎕WG'Thumb' 'Text'
'F.G'⎕WG'CellWidths'
EOF
cat "$here/grid_paint.apl" >> "$work/in"
cat >> "$work/in" <<EOF
⎕NA 'I4 $dir/tarvok-gtk3.so|tarvok_gtk3_snapshot U4 <0UTF8[]'
⎕DL 0.5
z←tarvok_gtk3_snapshot ('F.G'⎕WG'Handle') '$work/paint.png'
EOF

start_tarvok
find_window Cells
focus "$id"
# Each callback prints its line at once: the test waits for the lines its
# clicks and keys cause.
click() { xdotool mousemove --window "$id" "$1" "$2" click 1; }
# Row 2, column 3: y 10+20+24 … 78, x 10+40+120 … 230.
click 200 66; await_out '^CellMove 2 3'
xdotool type --delay 80 42
xdotool key Return; await_out '^CellMove 3 3'
# (The cell's new text is painted after the move is reported.)
settle
import -window "$id" "$work/shot.png" 2>/dev/null || fail "import could not take the picture"
# Resting on cell 3 1 (x 10+40+30, y 10+20+48+12), then column A's line
# (x 10+40+60-1) dragged 20 pixels right in the titles.
xdotool mousemove --window "$id" 80 90; await_out '^ShowComment'
xdotool mousemove --window "$id" 109 20 mousedown 1
settle
xdotool mousemove --window "$id" 119 20
xdotool mousemove --window "$id" 129 20 mouseup 1
# Cell 1 1 copied with Ctrl+C and pasted into cell 3 4 with Ctrl+V (the
# columns now start at x 50, 130, 190, 250); Tab on that last cell adds a row.
click 70 40; await_out '^CellMove 1 1'
xdotool key ctrl+c
click 280 90; await_out '^CellMove 3 4'
xdotool key ctrl+v Tab; await_out '^AddRow'
# The Spinner's up arrow (the first of the two at its right end) and the ButtonEdit's button.
click 89 174
click 233 174; await_out '^DropDown'
click 350 175

i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$pid" 2>/dev/null && fail "the session did not end after Quit"
pid=""

cat > "$work/want" <<'EOF'
CellMove 2 3 1 0 1
CellChanged 2 3 42
CellMove 3 3 1 0 0
ShowComment 3 1  Rest  30 60 1
CellMove 1 1 1 0 1
CellMove 3 4 1 0 1
AddRow 4
DropDown
1  2  3 4
5  6 42 8
9 10 11 1
0  0  0 0
3 4
1  1
80 60 60 60
EOF
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "session output differs"; }

[ -f "$work/paint.png" ] || fail "no picture of the painted Grid was taken"
if [ "$update" = "--update-golden" ]; then
  cp "$work/paint.png" "$here/grid_paint.png"
else
  ae=$(compare -metric AE "$work/paint.png" "$here/grid_paint.png" null: 2>&1 | sed 's/ .*//')
  [ "$ae" = 0 ] || { cp "$work/paint.png" "${TMPDIR:-/tmp}/grid_paint_shot.png"
    fail "the painted Grid differs from grid_paint.png in $ae pixels (kept in ${TMPDIR:-/tmp}/grid_paint_shot.png)"; }
fi
check_golden "$here/grid.png"
echo "gtk grid: ok"
