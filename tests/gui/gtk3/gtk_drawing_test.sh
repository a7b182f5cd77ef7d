#!/bin/sh
# Shapes in a real window: a Circle with only Start is the sectors of a pie
# (filled, or outlined), one with FStyle 0 is filled with its FillCol, a
# Text at several points puts a character (a row of a matrix) at each, a
# Rect with EdgeStyle Plinth has its raised edge round its thick line. The
# window is compared with the stored picture.
# Usage: gtk_drawing_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Drawing' ('Coord' 'Pixel')('Posn' 40 40)('Size' 200 400)
'F.P1'⎕WC'Circle' (50 50) 40 ('Start' 0 1 2)('ArcMode' 2)('FCol' (⊂0 0 255))
'F.P2'⎕WC'Circle' (50 150) 40 ('Start' 0 2 4)('ArcMode' 2)('FStyle' 0)('FillCol' (255 0 0)(0 160 0)(0 0 255))
'F.C'⎕WC'Circle' (50 250) 40 ('FStyle' 0)('FillCol' (⊂255 220 0))
'F.A'⎕WC'Circle' (50 350) 40 ('Start' 0.5)('End' 2.5)('ArcMode' 1)('FCol' (⊂128 0 128))
'F.T'⎕WC'Text' 'ABC' ((110 130 150)(20 60 100))
'F.M'⎕WC'Text' (3 2⍴'XYZW12') ((110 130 150)(150 180 210))
'F.R'⎕WC'Rect' (110 250) (60 130) ('EdgeStyle' 'Plinth')('LWidth' 3)
⍝ The caption says Drawn once ⎕DQ runs; the test ends the session.
'F'⎕WS'Event' 1001 'ready' ⋄ ready←{1⊣'F'⎕WS'Caption' 'Drawn'} ⋄ ⎕NQ'F' 1001
'F.TM'⎕WC'Timer'('Interval' 60000)('Event' 'Timer' 1) ⋄ _←⎕DQ'F'
EOF2

start_tarvok
find_window Drawn
xdotool mousemove 1200 1000
await_picture "$id" "$here/drawing.png"
no_toolkit_complaints
check_golden "$here/drawing.png"
echo "gtk drawing: ok"
