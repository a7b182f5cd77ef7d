#!/bin/sh
# A Locator on a real window under a virtual X server: a Sizeable Rect with
# Step 10 10 started at 50 50 and dragged 23 right and 17 down ends with its
# far corner 20 and 20 from the start when the left button is released
# (514); Escape ends a run with its input code (QT, ¯3), the right button
# with 517 at the pointer (snapped); each run lets go of the pointer.
# Usage: gtk_locator_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Loc' ('Coord' 'Pixel')('Posn' 100 100)('Size' 200 300)
'F.L'⎕WC'Locator'('Style' 'Rect')('Posn' 50 50)('Size' 0 0)('Sizeable' 1)('Step' 10 10)('Event' 'Locator' 1)
⍝ Each run names itself in the caption once it has begun (an event the
⍝ run is the first to see).
'F.L'⎕WS'Event' 1001 'run' ⋄ run←{1⊣'F'⎕WS'Caption'(⊃⌽⍵)}
⎕NQ'F.L' 1001 'Run1' ⋄ 2↓⎕DQ'F.L'
⎕NQ'F.L' 1001 'Run2' ⋄ 2↓⎕DQ'F.L'
⎕NQ'F.L' 1001 'Run3' ⋄ 2↓⎕DQ'F.L'
'F'⎕WS'Caption' 'Done'
⎕DL 30
EOF2
start_tarvok
find_window Run1
xdotool mousemove --window "$id" 80 80
xdotool mousemove --window "$id" 73 67
xdotool click 1
find_window Run2
xdotool key Escape
find_window Run3
xdotool click 3
find_window Done
own_kill "$pid"
wait "$pid" 2>/dev/null
pid=""
cat > "$work/want" <<'EOF2'
514 50 50 70 70
¯3 50 50 49 49
517 50 50 70 70
EOF2
grep -v '^      ' "$work/out" | sed 's/^ *//' > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the Locator ended elsewhere"; }
echo ok
