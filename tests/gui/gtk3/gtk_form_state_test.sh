#!/bin/sh
# Under a virtual X server with a window manager (openbox): a Form the
# window manager minimises reads State 1, and one bound to StateChange
# hears it with the new state.
# Usage: gtk_form_state_test.sh TARVOK
#   (exit 77: no X server tools, no toolkit module or no openbox)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
need_window_manager

start_window_manager

cat > "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Plain'('Coord' 'Pixel')('Posn' 100 100)('Size' 100 200)
'G'⎕WC'Form' 'Told'('Coord' 'Pixel')('Posn' 100 400)('Size' 100 200)('Event' 'StateChange' 1)
⎕←'rea','dy' ⋄ m←⎕DQ'G' ⋄ ⎕←'heard ',⍕1↓m ⋄ ⎕←'states ',⍕F.State G.State
EOF2
start_tarvok
await_out ready
find_window Plain; f=$id
find_window Told; g=$id
xdotool windowminimize "$f"; settle
xdotool windowminimize "$g"
await_end
grep -q '^heard  *StateChange  *1 *$' "$work/out" || { cat "$work/out"; fail "StateChange was not heard with state 1"; }
grep -q '^states 1 1$' "$work/out" || { cat "$work/out"; fail "the minimised Forms do not read State 1"; }
echo "gtk form state: ok"
