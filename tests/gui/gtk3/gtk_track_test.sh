#!/bin/sh
# The TrackBar's look and its drag in a real window under a virtual X
# server: ticks on both sides every TickSpacing, the SelRange as a band,
# an upright TrackBar (VScroll ¯1) and one without its thumb (ShowThumb 0)
# are compared with the stored picture; TrackRect and ThumbRect are read
# from the window (the thumb within the channel). The thumb dragged raises
# ThumbDrag with the positions it passes, and Scroll (code 0) with the one
# where it is let go, which becomes Thumb; Right moves it by the line Step
# (2); a click in the channel takes the thumb there (code 0). A marquee
# ProgressBar moves by itself, until an Interval of ¯1 stops it. A button
# whose MouseDown goes to APL (and not its MouseUp) is still clicked: the
# release waits behind the press.
# Usage: gtk_track_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF'
note←{1⊣⎕←⍕(2⊃⍵),2↓⍵}
down←{1⊣⎕←'down'}
'F'⎕WC'Form' 'Track' ('Coord' 'Pixel')('Posn' 50 50)('Size' 170 300)
'F.T'⎕WC'TrackBar' ('Posn' 10 10)('Size' 40 200)('Limits' 0 10)('Thumb' 2)('HasTicks' 1)('TickSpacing' 2)('TickAlign' 'Both')('SelRange' 4 7)('Step' 2 3)
'F.V'⎕WC'TrackBar' ('Posn' 10 230)('Size' 150 40)('VScroll' ¯1)('Limits' 0 10)('Thumb' 5)('HasTicks' 1)
'F.N'⎕WC'TrackBar' ('Posn' 60 10)('Size' 30 200)('ShowThumb' 0)('Thumb' 10)
'F.X'⎕WC'Button' 'End' ('Posn' 130 10)('Size' 30 60)('Event' ('Select' 1)('MouseDown' 'down'))
⎕DL 1
tarvok_gtk3_snapshot ('F'⎕WG'Handle') 'SHOT'
'F.P'⎕WC'ProgressBar' ('Posn' 100 10)('Size' 16 200)('ProgressStyle' 'Marquee')('Interval' 20)
⎕DL 0.5
tarvok_gtk3_snapshot ('F.P'⎕WG'Handle') 'MQ1'
⎕DL 0.5
tarvok_gtk3_snapshot ('F.P'⎕WG'Handle') 'MQ2'
⍝ An Interval of ¯1 stops it: it shows the same at the end.
'F.P'⎕WS'Interval' ¯1
tarvok_gtk3_snapshot ('F.P'⎕WG'Handle') 'MQ3'
⍝ The channel and the thumb: 4 numbers each, the thumb inside the channel.
(c t)←F.T.(TrackRect ThumbRect) ⋄ (4 4≡≢¨c t),(t[2]≥c[2]),(t[2]+t[4])≤c[2]+c[4]
'F.T'⎕WS'Event' ('Scroll' 'note')('ThumbDrag' 'note')
⍝ The caption says Ready once ⎕DQ runs (an event it is the first to see).
'F'⎕WS'Event' 1001 'ready'
ready←{1⊣'F'⎕WS'Caption' 'Ready'}
⎕NQ'F' 1001
⍝ Each callback prints its event at once: where the drag was let go, the
⍝ Right key, the click in the channel.
_←⎕DQ'F'
F.T.Thumb
tarvok_gtk3_snapshot ('F.P'⎕WG'Handle') 'MQ4'
EOF
sed -i "s|SHOT|$work/shot.png|; s|MQ\([1-4]\)|$work/mq\1.png|" "$work/in"

start_tarvok
find_window Ready
xdotool windowfocus --sync "$id"
# The press must meet the thumb where it is drawn: a press before the
# window's first layout lands in the channel and moves the thumb there.
settle "the window's first drawing"
# The thumb (at 2 of 0 to 10) dragged to 8, in steps (each step waits for
# the thumb's ThumbDrag after the first).
xdotool mousemove --window "$id" 47 30 mousedown 1
n=0
for x in 70 100 130 152; do
  xdotool mousemove --window "$id" $x 30
  n=$((n + 1)); await_out '^ThumbDrag ' $n
done
xdotool mouseup 1
await_out '^Scroll 0 8$'
# Right: a line step; then a click in the channel near its start.
xdotool key Right
await_out '^Scroll 1 10$'
xdotool mousemove --window "$id" 30 30 click 1
await_out '^Scroll 0 0$'
xdotool mousemove --window "$id" 40 145 click 1
await_end
cat > "$work/want" <<'EOF'
1
1
1
1
1 1 1
ThumbDrag
Scroll 0 8
Scroll 1 10
Scroll 0 0
down
0
1
EOF
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//' | grep -v '^$' | sed 's/^ThumbDrag .*/ThumbDrag/' |
  awk '!($0 == "ThumbDrag" && last == $0) { print } { last = $0 }' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "the TrackBar's events differ"; }
# The marquee moved between its two pictures.
ae=$(compare -metric AE "$work/mq1.png" "$work/mq2.png" null: 2>&1 | sed 's/ .*//')
[ "${ae:-0}" != 0 ] || fail "the marquee ProgressBar did not move"
# Stopped by Interval ¯1, it stayed where it was while the test ran.
ae=$(compare -metric AE "$work/mq3.png" "$work/mq4.png" null: 2>&1 | sed 's/ .*//')
[ "${ae:-1}" = 0 ] || fail "the marquee ProgressBar moved after Interval ¯1 ($ae pixels)"
check_golden "$here/track.png"
echo "gtk track: ok"
