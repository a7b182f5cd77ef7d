#!/bin/sh
# A real window under a virtual X server: a Form with Buttons and Edits is
# placed where its Posn says, xdotool types into the Edits and clicks the
# Buttons; a click fires MouseDown, MouseUp and Select (no Select when the
# MouseUp callback returns 0), the typed text reaches Text, a KeyPress
# callback that returns 0 keeps its keys out of the field, and the picture
# of the window matches the stored one (tiny controls clipped to their
# Size). A child attached to the four edges stretches with its Form; a kind
# this backend does not show yet is refused. A window manager's request to
# close the Form, refused by its Close callback, keeps the window.
# Usage: gtk_window_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
# --update-golden writes the stored picture anew from this run.
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF'
⍝ Each callback also says at once what it saw (a line starting 'seen').
n←0 ⋄ keys←'' ⋄ log←⍬
seen←{⎕←'seen ',⍵}
sel←{n+←1 ⋄ log,←⊂2⊃⍵ ⋄ 1⊣seen 2⊃⍵}
note←{log,←⊂2⊃⍵ ⋄ 1⊣seen 2⊃⍵}
no←{keys,←3⊃⍵ ⋄ 0⊣seen 'key ',3⊃⍵}
refuse←{log,←⊂'refused' ⋄ 0⊣seen 'refused'}
keep←{log,←⊂'kept' ⋄ 0⊣seen 'kept'}
size←{1⊣seen 'size ',⍕2↓⍵}
'F'⎕WC'Form' 'Orders' ('Coord' 'Pixel')('Posn' 100 100)('Size' 200 300)('Event' 'Close' 'keep')
'F.B'⎕WC'Button' '&OK' ('Posn' 10 10)('Size' 30 80)('Event' ('Select' 'sel')('MouseDown' 'note')('MouseUp' 'note'))
'F.R'⎕WC'Button' 'Refuse' ('Posn' 10 100)('Size' 30 80)('Event' ('Select' 'sel')('MouseUp' 'refuse'))
'F.E'⎕WC'Edit' '' ('Posn' 50 10)('Size' 28 200)
'F.N'⎕WC'Edit' '' ('Posn' 90 10)('Size' 28 200)('Event' 'KeyPress' 'no')
'F.T'⎕WC'Button' 'Tiny' ('Posn' 130 10)('Size' 12 40)
'F.L'⎕WC'Label' 'Name' ('Posn' 130 100)('Size' 20 60)
'F.Q'⎕WC'Button' 'Quit' ('Posn' 160 200)('Size' 30 80)('Event' 'Select' 1)
'F.A'⎕WC'Label' '' ('Posn' 190 10)('Size' 5 100)('Attach' 'Top' 'Left' 'Bottom' 'Right')
'F'⎕WG'Posn' 'Size'
'F'⎕WS'Event' 'Configure' 'size'
r←⎕DQ'F'
1⊃r
n
log
'F.E'⎕WG'Text'
'F.N'⎕WG'Text'
keys
'F'⎕WG'Size'
'F.A'⎕WG'Posn' 'Size'
'F.X'⎕WC'HotKeyControl'('Visible' 0) ⋄ F.X.Text
EOF

start_tarvok

find_window Orders

# Where the Form says, its client area the size it says.
geom=$(xdotool getwindowgeometry "$id")
echo "$geom" | grep -q "Position: 100,100" || fail "window not at 100,100: $geom"
echo "$geom" | grep -q "Geometry: 300x200" || fail "window not 300x200: $geom"

# Without a window manager focus follows the pointer: focus the window first.
focus "$id"
click() { xdotool mousemove --window "$id" "$1" "$2" click 1; }
click 100 64
xdotool type --delay 60 abc
click 100 104
xdotool type --delay 60 xy
await_out '^seen key y$'
# The picture (the typed text painted), before the Button takes the focus.
await_picture "$id" "$here/window.png"
click 50 25; await_out '^seen Select$'
click 140 25; await_out '^seen refused$'
# Asked to close as a window manager asks: the callback refuses, the window stays.
python3 "$here/wm_delete.py" "$id" || fail "could not send the close request"
await_out '^seen kept$'
xdotool search --onlyvisible --name "^Orders\$" >/dev/null 2>&1 || fail "the refused close took the window away"
# Grown by 100 × 100: the child attached to all four edges stretches.
xdotool windowsize --sync "$id" 400 300
await_out '^seen size .*300 400'
click 240 175
await_end

# The results (the echoed input lines and blank lines left out; F.N's
# Text is empty).
cat > "$work/want" <<'EOF'
100 100  200 300
#.F.Q
1
MouseDown  MouseUp  Select  refused  kept
abc
xy
300 400
190 10  105 200
(None)
EOF
grep -v '^      ' "$work/out" | grep -v '^seen ' | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "session output differs"; }

check_golden "$here/window.png"
echo "gtk window: ok"
