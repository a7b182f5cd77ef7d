#!/bin/sh
# A tip in a real window under a virtual X server: the pointer at rest over
# a Button whose Tip is set shows the TipField its Form names, a space left
# of the pointer and 16 pixels under it, in the tip colour; a key hides it.
# Usage: gtk_tips_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF'
'TF'⎕WC'TipField'
'F'⎕WC'Form' 'Tips' ('Coord' 'Pixel')('Posn' 100 100)('Size' 200 300)('TipObj' 'TF')
'F.B'⎕WC'Button' 'Hover'('Posn' 20 20)('Size' 40 120)('Tip' 'A helpful tip')
'F.X'⎕WC'Button'('Posn' 300 0)('Event' 'Select' 1)
'F.TM'⎕WC'Timer'('Interval' 60000)('Event' 'Timer' 1)
'F'⎕WS'Caption' 'Ready'
_←⎕DQ'F'
EOF
start_tarvok
find_window Ready
focus "$id"
# The colour of the screen's pixel at $1 $2 (as ImageMagick writes it).
pixel() { import -window root -crop "1x1+$1+$2" txt:- 2>/dev/null | sed -n 's/.*\(srgb([0-9,]*)\).*/\1/p'; }
# Until the pixel is (or, with "gone", is no longer) the tip colour: 25
# looks at most (each takes a while on a loaded machine).
wait_tip() {
  i=0
  while [ $i -lt 25 ]; do
    c=$(pixel "$1" "$2")
    if [ "$3" = shown ] && [ "$c" = "srgb(255,255,225)" ]; then return 0; fi
    if [ "$3" = gone ] && [ -n "$c" ] && [ "$c" != "srgb(255,255,225)" ]; then return 0; fi
    sleep 0.1; i=$((i + 1))
  done
  fail "the tip was not $3 at $1 $2 (colour $c)"
}
eval "$(xdotool getwindowgeometry --shell "$id")"
px=$((X + 60)); py=$((Y + 40))
xdotool mousemove "$px" "$py"
settle
xdotool mousemove "$((px + 1))" "$py"
px=$((px + 1))
wait_tip "$((px - 2))" "$((py + 17))" shown
xdotool key a
wait_tip "$((px - 2))" "$((py + 17))" gone
own_kill "$pid"
pid=""
echo "gtk tips: ok"
