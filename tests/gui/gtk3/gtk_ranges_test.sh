#!/bin/sh
# ProgressBar, TrackBar and Static in a real window under a virtual X
# server: the bars show Thumb within Limits (one upright), the Statics a
# frame and boxes; the TrackBar moved by keys raises Scroll
# (code, position), whose default processing moves it unless the callback
# refuses. The window is compared with the stored picture.
# Usage: gtk_ranges_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF'
'F'⎕WC'Form' 'Ranges' ('Coord' 'Pixel')('Posn' 50 50)('Size' 130 250)
'F.P'⎕WC'ProgressBar' ('Posn' 10 10)('Size' 16 200)('Limits' 0 50)('Thumb' 25)
'F.V'⎕WC'ProgressBar' ('Posn' 10 220)('Size' 100 16)('Style' 'Vert')('Thumb' 75)
'F.T'⎕WC'TrackBar' ('Posn' 40 10)('Size' 30 200)('Limits' 0 10)('Thumb' 2)
'F.S1'⎕WC'Static' ('Posn' 80 10)('Size' 30 40)
'F.S2'⎕WC'Static' ('Posn' 80 60)('Size' 30 40)('Style' 'GreyBox')
'F.S3'⎕WC'Static' ('Posn' 80 110)('Size' 30 40)('Style' 'BlackBox')
⎕DL 1
tarvok_gtk3_snapshot ('F'⎕WG'Handle') 'SHOT'
⍝ The third Scroll is refused and ends ⎕DQ (or the Timer after 30 seconds).
n←0
∇r←mv m
 ⎕←2↓m ⋄ n←n+1 ⋄ r←n<3
 →(n<3)/0 ⋄ ⎕NQ'F.X' 'Select'
∇
stop←{⎕NQ'F.X' 'Select' ⋄ 1}
'F.X'⎕WC'Button'('Posn' 300 0)('Event' 'Select' 1)
'F.TM'⎕WC'Timer'('Interval' 30000)('Event' 'Timer' 'stop')
F.T.onScroll←'mv'
⍝ The caption says Ready once ⎕DQ runs (an event it is the first to see).
'F'⎕WS'Event' 1001 'ready'
ready←{1⊣'F'⎕WS'Caption' 'Ready'}
⎕NQ'F' 1001
_←⎕DQ'F' ⋄ F.T.Thumb ⋄ ⎕EX'F.TM'
EOF
sed -i "s|SHOT|$work/shot.png|" "$work/in"

start_tarvok
find_window Ready
# Without a window manager the keys go where the pointer is: over a Static.
xdotool mousemove --window "$id" 30 95
focus "$id"
# Tab brings the focus to the TrackBar (the one control that takes it):
# End, a step left, then Home, each after the Scroll of the one before.
xdotool key Tab End
await_out '^3 10$'
xdotool key Left
await_out '^¯1 9$'
xdotool key Home
xdotool mousemove 1200 1000
await_end
printf '1\n3 10\n¯1 9\n¯3 0\n9\n' > "$work/want"
grep -v '^      ' "$work/out" | grep -v '^\[' | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the TrackBar's Scroll events differ"; }
check_golden "$here/ranges.png"
echo "gtk ranges: ok"
