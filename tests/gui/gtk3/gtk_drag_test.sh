#!/bin/sh
# Dragging under a virtual X server: a Dragable Button pressed and moved by
# xdotool is let go over its Form, which hears DragDrop with it and its new
# place, and it moves there; let go over a Group, the Group hears DragDrop
# and the Button stays.
# Usage: gtk_drag_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF'
'F'⎕WC'Form' 'Drag' ('Coord' 'Pixel')('Posn' 50 50)('Size' 200 300)
'F.B'⎕WC'Button' 'Drag me'('Posn' 10 10)('Size' 30 80)('Dragable' 1)
'F.G'⎕WC'Group' 'Here'('Posn' 100 150)('Size' 90 140)
'F.X'⎕WC'Button'('Posn' 300 0)('Event' 'Select' 1)
n←0 ⋄ dd←{⎕←(⍕1⊃⍵),' ',(⍕3⊃⍵),(n=0)/' ',⍕3↓⍵ ⋄ n+←1 ⋄ n=2:1⊣⎕NQ'F.X' 'Select' ⋄ 1}
F.onDragDrop←'dd' ⋄ F.G.onDragDrop←'dd'
'F.TM'⎕WC'Timer'('Interval' 30000)('Event' 'Timer' 1)
⍝ The caption says Ready once ⎕DQ runs (an event it is the first to see).
'F'⎕WS'Event' 1001 'ready' ⋄ ready←{1⊣'F'⎕WS'Caption' 'Ready'} ⋄ ⎕NQ'F' 1001
_←⎕DQ'F'
F.B.Posn
EOF
start_tarvok
find_window Ready
focus "$id"
eval "$(xdotool getwindowgeometry --shell "$id")"
# Each step taken by the interpreter before the next: a press and its
# moves coming together were sometimes seen as a click that never dragged.
drag() {
  xdotool mousemove "$1" "$2"; settle "the pointer's move"
  xdotool mousedown 1; settle "the press"
  xdotool mousemove "$(( ($1 + $3) / 2 ))" "$(( ($2 + $4) / 2 ))"; settle "the pointer's move"
  xdotool mousemove "$3" "$4"; settle "the pointer's move"
  xdotool mouseup 1
}
drag $((X + 40)) $((Y + 25)) $((X + 140)) $((Y + 65))
# Once the Button is in its new place, from there into the Group.
await_out '^#.F #.F.B '
drag $((X + 140)) $((Y + 65)) $((X + 220)) $((Y + 150))
await_end
printf '#.F #.F.B 50 110 30 80 0\n#.F.G #.F.B\n50 110\n' > "$work/want"
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//' > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the drops were not reported as they should"; }
echo "gtk drag: ok"
