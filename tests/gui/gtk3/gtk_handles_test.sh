#!/bin/sh
# Drag handles under a virtual X server: a Sizeable Button pressed shows
# eight black handles DragHandleSize (7) pixels square around it; a handle
# dragged and put away by Escape changes nothing; its top-left handle
# dragged 10 pixels left and 5 up is Configure with the larger rectangle,
# which the Button then has.
# Usage: gtk_handles_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Handles' ('Coord' 'Pixel')('Posn' 50 50)('Size' 200 300)
'F.B'⎕WC'Button' 'Size me'('Posn' 60 80)('Size' 40 100)('Sizeable' 1)
'F.X'⎕WC'Button'('Posn' 300 0)('Event' 'Select' 1)
cf←{⎕←2↓⍵ ⋄ ⎕NQ'F.X' 'Select' ⋄ 1} ⋄ F.B.onConfigure←'cf'
'F.TM'⎕WC'Timer'('Interval' 30000)('Event' 'Timer' 1)
'F'⎕WS'Caption' 'Ready'
_←⎕DQ'F'
F.B.(Posn Size)
EOF2
start_tarvok DragHandleSize=7
find_window Ready
focus "$id"
pixel() { pixel_at "$id" "$@"; }
# Press and let go on the Button until its handles show: the square of the
# top-left one is black from 77 57 to 83 63, and not at 76 or 84.
i=0
while [ "$(pixel 77 57)$(pixel 83 63)" != 000000000000 ] && [ $i -lt 10 ]; do
  xdotool mousemove --window "$id" 130 80 click 1
  j=0
  while [ "$(pixel 77 57)" != 000000 ] && [ $j -lt 20 ]; do sleep 0.1; j=$((j + 1)); done
  i=$((i + 1))
done
[ "$(pixel 77 57)$(pixel 83 63)" = 000000000000 ] || fail "no handle at the Button's top left"
[ "$(pixel 76 60)" != 000000 ] && [ "$(pixel 84 60)" != 000000 ] || fail "the handle is not 7 pixels wide"
# A handle dragged and put away by Escape before it is let go: nothing
# (the Configure seen is the next drag's).
xdotool mousemove --window "$id" 130 100 mousedown 1 mousemove --window "$id" 150 120 key Escape mouseup 1
# The top-left handle 10 left and 5 up, pressed at once where the corner
# of the outline put away was (the outline takes no press, even one that
# reaches the X server before the outline has gone).
xdotool mousemove --window "$id" 80 60 mousedown 1 mousemove --window "$id" 75 58 mousemove --window "$id" 70 55 mouseup 1
await_end
printf '55 70 45 110\n55 70 45 110\n' > "$work/want"
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//; s/  */ /g' > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the handle's drag was not Configure with the larger rectangle"; }
echo "gtk handles: ok"
