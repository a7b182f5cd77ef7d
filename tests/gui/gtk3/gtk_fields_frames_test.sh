#!/bin/sh
# Under a virtual X server: a StatusField of Style IO shows ⎕IO, red once
# ⎕IO is not its default; a single-line Edit whose Justify is Right shows
# its text at the right; a filled Rect closed leaves its place painted
# as the Form's ground; a Form that can be neither moved nor sized and has
# no button is a bare window (the toolkit's hint: no decorations), one
# with its frame is not; Alt and a Button's mnemonic press it, but not
# inside a Group that is not Active; a Close callback answering 0 keeps
# the Form the window manager asked to close.
# Usage: gtk_fields_frames_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
command -v xprop >/dev/null 2>&1 || { echo "skipped: no xprop"; exit 77; }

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
'P'⎕WC'Form' 'Bare'('Coord' 'Pixel')('Posn' 300 300)('Size' 50 80)('Moveable' 0)('Sizeable' 0)('SysMenu' 0)('MaxButton' 0)('MinButton' 0)
'Q'⎕WC'Form' 'Framed'('Coord' 'Pixel')('Posn' 300 500)('Size' 50 80)('Moveable' 0)('Sizeable' 0)
⎕FX'r←no m' '⎕←''kept'','' open'' ⋄ r←0' ⋄ ⎕FX'go m' '⎕←''pressed '',⍕⊃m'
'K'⎕WC'Form' 'Keys'('Coord' 'Pixel')('Posn' 100 100)('Size' 150 300)('Event' 'Close' 'no')
'K.B'⎕WC'Button' '&Go'('Posn' 10 10)('Event' 'Select' 'go')
'K.G'⎕WC'Group' 'off'('Posn' 50 10)('Size' 60 150)('Active' 0) ⋄ 'K.G.H'⎕WC'Button' '&Hop'('Posn' 20 10)('Event' 'Select' 'go')
⎕←'rea','dy' ⋄ ⎕DQ'K'
EOF2
sed -i "s|WORK|$work|g" "$work/in"
start_tarvok
await_out ready
# Decorations: the Motif hint's flags (2: decorations given) and their
# value (0: none).
decor() { xprop -id "$(xdotool search --name "^$1\$" | head -1)" _MOTIF_WM_HINTS 2>/dev/null | sed -n 's/.*= *\(0x[0-9a-f]*\), *[^,]*, *\(0x[0-9a-f]*\).*/\1 \2/p'; }
[ "$(decor Bare)" = "0x2 0x0" ] || fail "the bare Form has decorations ($(decor Bare))"
[ -z "$(decor Framed)" ] || fail "the Form with buttons lost its decorations ($(decor Framed))"
find_window Keys
focus "$id"
key alt+h
key alt+g
await_out 'pressed #.K.B'
python3 "$here/wm_delete.py" "$id"
await_out 'kept open'
find_window Keys
grep -q 'pressed #.K.G.H' "$work/out" && fail "a Button in a Group that is not Active was pressed"
xdotool search --name '^Keys$' >/dev/null || fail "the Form whose Close answered 0 went"
kill "$pid"; pid=""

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
echo "gtk fields and frames: ok"
