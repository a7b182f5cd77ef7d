#!/bin/sh
# The ⎕SM window of the GTK session under a virtual X server: ⎕SM's fields
# show in a window titled "Tarvok QuadSM" while ⎕SR reads it; keys typed
# there edit the field and Return ends ⎕SR; the window closes at the
# return to the session, and ⎕SD is the forms' screen size. Ctrl+C in the
# window interrupts a waiting ⎕SR. The window is as wide as the screen.
# Usage: gtk_session_sm_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The functions, made by a session without windows (only plain characters
# are typed into the session window).
cat > "$work/make" <<EOS
⎕FX 'go' '⎕SM←1 3⍴''hello'' 2 5' 'r←⎕SR 1' '⎕←''got '',(⊃⎕SM),'' sd '',⍕⎕SD'
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line 'go'
find_window "Tarvok QuadSM"
sm=$id
# The window holds the whole screen of 79 columns (a cell is 7 pixels
# or more in the test's font).
width=$(xdotool getwindowgeometry "$sm" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
[ "${width:-0}" -ge 553 ] || fail "the ⎕SM window is $width pixels wide, less than 79 cells"
focus "$sm"
key X Y Return
await_gone "Tarvok QuadSM"
# Again, and Ctrl+C while ⎕SR waits: INTERRUPT.
focus "$session"
line 'go'
find_window "Tarvok QuadSM"
focus "$id"
key ctrl+c
focus "$session"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -q "got XYllo sd 25 79" "$work/log" || { cat "$work/log"; fail "⎕SR did not take the keys typed in the window"; }
grep -q "INTERRUPT" "$work/log" || { cat "$work/log"; fail "Ctrl+C in the window did not interrupt ⎕SR"; }
echo "gtk session ⎕SM window: ok"
