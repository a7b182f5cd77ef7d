#!/bin/sh
# A Splitter in a real window under a virtual X server: its bar dragged by
# the mouse moves the panes' edges where it is let go (EndSplit), and one
# dragged past a pane stays at the pane's edge. The window is compared
# with the stored picture.
# Usage: gtk_splitter_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF'
'F'⎕WC'Form' 'Split' ('Coord' 'Pixel')('Posn' 50 50)('Size' 200 300)
'F.L'⎕WC'SubForm'('Posn' 0 0)('Size' 200 150)('BCol' 255 200 200)
'F.R'⎕WC'SubForm'('Posn' 0 153)('Size' 200 147)('BCol' 200 200 255)
'F.S'⎕WC'Splitter'('SplitObj1' F.L)('SplitObj2' F.R)
⍝ ⎕DQ ends after each drag's EndSplit (its bar moved), or after 30 seconds.
stop←{⎕NQ'F.X' 'Select' ⋄ 1} ⋄ F.S.onEndSplit←'stop' ⋄ 'F.X'⎕WC'Button'('Posn' 300 0)('Event' 'Select' 1)
'F.TM'⎕WC'Timer'('Interval' 30000)('Event' 'Timer' 'stop')
⍝ The caption is named once ⎕DQ runs (an event it is the first to see).
'F'⎕WS'Event' 1001 'ready' ⋄ ready←{1⊣'F'⎕WS'Caption'(⊃⌽⍵)}
⎕NQ'F' 1001 'Ready'
_←⎕DQ'F' ⋄ F.S.Posn ⋄ F.L.Size ⋄ F.R.(Posn Size)
⎕NQ'F' 1001 'Again'
_←⎕DQ'F' ⋄ F.S.Posn ⋄ F.R.Size ⋄ ⎕EX'F.TM'
F.S.Posn←0 100
⎕DL 1
tarvok_gtk3_snapshot ('F'⎕WG'Handle') 'SHOT'
EOF
sed -i "s|SHOT|$work/shot.png|" "$work/in"

start_tarvok
# Each drag once ⎕DQ runs (the caption): the button goes down, the
# pointer moves, then up.
drag() {
  focus "$id"
  xdotool mousemove --window "$id" "$1" 100
  xdotool mousedown 1
  xdotool mousemove_relative --sync "$2" 0
  xdotool mouseup 1
}
find_window Ready
drag 151 40
find_window Again
drag 191 200
xdotool mousemove 1200 1000
await_end
printf '0 190\n200 190\n0 193  200 107\n0 297\n200 0\n1\n' > "$work/want"
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the bar did not follow the drags"; }
check_golden "$here/splitter.png"
echo "gtk splitter: ok"
