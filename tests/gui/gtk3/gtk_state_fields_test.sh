#!/bin/sh
# Under a virtual X server: a StatusField of Style IO shows ⎕IO, red once
# ⎕IO is not its default; a single-line Edit whose Justify is Right shows
# its text at the right; a filled Rect closed leaves its place painted
# as the Form's ground.
# Usage: gtk_state_fields_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF2'
shot←{tarvok_gtk3_snapshot ('F'⎕WG'Handle') ('WORK/',⍵,'.png')}
'F'⎕WC'Form' 'State' ('Coord' 'Pixel')('Posn' 50 50)('Size' 120 300)
'F.SB'⎕WC'StatusBar' ⋄ 'F.SB.IO'⎕WC'StatusField'('Style' 'IO')
'F.E'⎕WC'Edit' 'right'('Justify' 'Right')('Posn' 10 10)('Size' 24 200)
'F.R'⎕WC'Rect' (50 240)(20 40)('FStyle' 0)('FCol' 255 0 0)
⎕←'bar ',⍕F.SB.(Posn,Size)
_←shot 'before'
⎕IO←0 ⋄ ⎕EX'F.R' ⋄ ⎕←'text ',F.SB.IO.Text
_←shot 'after'
EOF2
sed -i "s|WORK|$work|g" "$work/in"
start_tarvok
await_end

for p in before after; do [ -f "$work/$p.png" ] || { cat "$work/out"; fail "no picture $p was taken"; }; done
grep -q '^text 0$' "$work/out" || { cat "$work/out"; fail "the IO field does not read 0"; }
# The pixels of picture $1 in the box w h x y with much red and little green
# and blue.
reds() {
  convert "$work/$1.png" -crop "$2x$3+$4+$5" +repage -format '%c' histogram:info:- 2>/dev/null |
    sed -n 's/^ *\([0-9]*\): *(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3 \4/p' |
    awk '$2 > 180 && $3 < 90 && $4 < 90 { n += $1 } END { print n + 0 }'
}
# The mean lightness (0 black to 1 white) of picture $1 in the box w h x y.
light() { convert "$work/$1.png" -crop "$2x$3+$4+$5" +repage -colorspace Gray -format '%[fx:mean]' info:; }
set -- $(sed -n 's/^bar //p' "$work/out")
[ $# -eq 4 ] || { cat "$work/out"; fail "the bar's place was not given"; }
bar="$4 $3 $2 $1"
[ "$(reds before $bar)" = 0 ] || fail "the IO field is red while ⎕IO is 1"
[ "$(reds after $bar)" -gt 0 ] || fail "the IO field is not red with ⎕IO 0"
[ "$(reds before 40 20 240 50)" -gt 300 ] || fail "the Rect was not drawn"
[ "$(reds after 40 20 240 50)" = 0 ] || fail "the closed Rect's place was not painted again"
left=$(light before 90 16 14 14) right=$(light before 90 16 116 14)
awk -v l="$left" -v r="$right" 'BEGIN { exit !(l > 0.97 && r < l - 0.03) }' ||
  fail "the right-justified text is not at the right (lightness left $left, right $right)"
echo "gtk state fields: ok"
