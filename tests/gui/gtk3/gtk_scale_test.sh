#!/bin/sh
# A display scaled twice (GDK_SCALE=2): the pixels of APL stay the
# screen's own. A Form of Posn 100 100 and Size 200 300 in Pixel covers
# those device pixels (xdotool agrees) and reads back exactly; in
# ScaledPixel (DpiPercent 200) it is half as large; a click's position is
# in device pixels; a size set from outside reads back in either system.
# Usage: gtk_scale_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF'
log←⍬
note←{log,←⊂3 4⊃¨⊂⍵ ⋄ 1}
'F'⎕WC'Form' 'Scaled' ('Coord' 'Pixel')('Posn' 100 100)('Size' 200 300)
'F.B'⎕WC'Button' 'OK' ('Posn' 10 10)('Size' 31 81)('Event' ('MouseDown' 'note')('Select' 1))
'F'⎕WG'Posn' 'Size'
'F.B'⎕WG'Posn' 'Size'
'F'⎕WS'Event' 'Configure' 'sized' ⋄ sized←{1⊣⎕←'seen ',⍕2↓⍵}
r←⎕DQ'F'
log
'F'⎕WG'Size'
'F'⎕WS'Coord' 'ScaledPixel'
'F'⎕WG'Posn' 'Size'
ts←'F'⎕WG⊂'TextSize' 'abc' ⋄ 'F'⎕WS'Coord' 'Pixel' ⋄ tp←'F'⎕WG⊂'TextSize' 'abc'
(0<tp)(tp≡2×ts)(tp≡2 ⎕NQ'F' 'GetTextSize' 'abc')((2⊃tp)<2⊃'F'⎕WG⊂'TextSize' 'abcabc')
EOF

scale=2
start_tarvok
find_window Scaled
geom=$(xdotool getwindowgeometry "$id")
echo "$geom" | grep -q "Position: 100,100" || fail "window not at 100,100: $geom"
echo "$geom" | grep -q "Geometry: 300x200" || fail "window not 300x200 device pixels: $geom"
xdotool windowsize --sync "$id" 500 400
await_out '^seen .*400 500'
focus "$id"
xdotool mousemove --window "$id" 51 31 click 1

await_end

# (The click at 51 31 of the window is 21 41 of the Button: the toolkit
# gives the half units.)
cat > "$work/want" <<'EOF'
100 100  200 300
10 10  31 81
21 41
400 500
50 50  200 250
1 1  1 1 1
EOF
grep -v '^      ' "$work/out" | grep -v '^seen ' | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "session output differs"; }
echo "gtk scale: ok"
