#!/bin/sh
# Graphical objects on a real window draw the same pixels as in a Bitmap: a
# Form of 200 × 200 pixels and a Bitmap of that size get the same Poly,
# Rect, Ellipse, Circle, Marker, Text and Image; the window's picture and
# the Bitmap's PNG differ in no pixel but a few of the text's. A Form of
# 50 × 50 whose Picture is a 100 × 100 Bitmap centred shows its middle (the
# pixels from offset 25 25).
# Usage: gtk_canvas_test.sh TARVOK   (exit 77: no X server tools or module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
shapes=$here/../canvas/shapes.apl

{
  cat "$shapes"
  cat <<EOF
'B'⎕WC'Bitmap'('Size' 200 200)('Coord' 'Pixel')
shapes 'B'
png←2 ⎕NQ'B' 'MakePNG'
t←'$work/headless.png' ⎕NCREATE 0 ⋄ png ⎕NAPPEND t 83 ⋄ ⎕NUNTIE t
'BIG'⎕WC'Bitmap'('CBits'(100 100⍴?10000⍴16777216))
'MID'⎕WC'Bitmap'('CBits'(BIG.CBits[25+⍳50;25+⍳50]))
png←2 ⎕NQ'MID' 'MakePNG'
t←'$work/middle.png' ⎕NCREATE 0 ⋄ png ⎕NAPPEND t 83 ⋄ ⎕NUNTIE t
'G'⎕WC'Form' 'Picture' ('Coord' 'Pixel')('Posn' 400 100)('Size' 50 50)('Picture' ('BIG' 3))
'F'⎕WC'Form' 'Canvas' ('Coord' 'Pixel')('Posn' 100 100)('Size' 200 200)('BCol' 255 255 255)
shapes 'F'
⎕DQ'F'
EOF
} > "$work/in"

start_tarvok

find_window Canvas
[ -f "$work/headless.png" ] || fail "the Bitmap's picture was not written"
await_match "$id" "$work/shot.png" "$work/headless.png" 800
pid_g=$(xdotool search --onlyvisible --name '^Picture$' 2>/dev/null | head -1)
[ -n "$pid_g" ] || fail "no window named Picture appeared"
await_match "$pid_g" "$work/picture.png" "$work/middle.png" 0
own_kill "$pid"
wait "$pid" 2>/dev/null
pid=""

# The text's pixels may differ a little (2 % of the picture at most).
ae=$(compare -metric AE "$work/shot.png" "$work/headless.png" null: 2>&1 | sed 's/ .*//')
case $ae in ''|*[!0-9.e+]*) fail "compare failed: $ae" ;; esac
ok=$(awk -v a="$ae" 'BEGIN { print (a <= 800) ? 1 : 0 }')
if [ "$ok" != 1 ]; then
  cp "$work/shot.png" "${TMPDIR:-/tmp}/gtk_canvas_shot.png"
  cp "$work/headless.png" "${TMPDIR:-/tmp}/gtk_canvas_headless.png"
  fail "the window differs from the Bitmap in $ae pixels (kept in ${TMPDIR:-/tmp}/gtk_canvas_*.png)"
fi
# The centred picture: exactly the Bitmap's middle.
ae2=$(compare -metric AE "$work/picture.png" "$work/middle.png" null: 2>&1 | sed 's/ .*//')
[ "$ae2" = 0 ] || fail "the centred picture differs from the Bitmap's middle in $ae2 pixels"
echo "gtk canvas: ok ($ae pixels differ)"
