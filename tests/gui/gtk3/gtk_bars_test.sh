#!/bin/sh
# The kinds of bars and pickers in a real window under a virtual X server,
# used by the mouse: a ToolButton's click is its Select (a Check one's is
# its State flipped first, a Radio one's its State set, clearing the Radio
# button beside it, and kept when clicked again); the UpDown's upper
# arrow is Spin (the value stepped up by its Step, past its maximum round
# to its minimum with Wrap; the new value, and the step); a day chosen
# in the Calendar is SelDateChange with its day number twice and becomes
# SelDate; the DateTimePicker's button drops its calendar down (DropDown)
# and Escape closes it (CloseUp); the ColorButton's click is DropDown and
# its colour chooser's answer ColorChange (red, green, blue), which becomes
# CurrentColor; a click in the Scroll's trough takes its slider there
# (Scroll with code 0 and the new position, which becomes Thumb).
# Usage: gtk_bars_test.sh TARVOK   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF'
note←{1⊣⎕←⍕(2⊃⍵),2↓⍵}
spin←{1⊣⎕←⍕(2⊃⍵),3↓⍵}
'F'⎕WC'Form' 'Bars' ('Coord' 'Pixel')('Posn' 50 50)('Size' 330 400)
'F.T'⎕WC'ToolControl' ('Posn' 0 0)('Size' 34 400)
'F.T.G'⎕WC'ToolButton' 'Go' ('Event' 'Select' 'note')
keep←{1⊣⎕←'Keep ',⍕F.T.K.State}
'F.T.K'⎕WC'ToolButton' 'Keep' ('Style' 'Check')('Event' 'Select' 'keep')
'F.T.A'⎕WC'ToolButton' 'Aa' ('Style' 'Radio')('State' 1)
'F.T.B'⎕WC'ToolButton' 'Bb' ('Style' 'Radio')
'F.U'⎕WC'UpDown' ('Posn' 50 10)('Size' 40 20)('Limits' 1 5)('Thumb' 5)('Wrap' 1)('Event' 'Spin' 'spin')
'F.C'⎕WC'ColorButton' ('Posn' 50 50)('Size' 30 60)('CurrentColor' (255 0 0))('Event' ('DropDown' 'note')('ColorChange' 'note'))
'F.D'⎕WC'DateTimePicker' ('Posn' 50 130)('Size' 30 200)('DateTime' 36524)('Event' ('DropDown' 'note')('CloseUp' 'note'))
'F.S'⎕WC'Scroll' ('Posn' 50 350)('Size' 200 16)('Range' 10)('Thumb' 1)('Event' 'Scroll' 'note')
'F.K'⎕WC'Calendar' ('Posn' 100 10)('Size' 200 260)('SelDate' (36524 36524))('FirstDay' 6)('Event' 'SelDateChange' 'note')
'F.X'⎕WC'Button' 'End' ('Posn' 290 300)('Size' 30 80)('Event' 'Select' 1)
'F'⎕WS'Caption' 'Ready'
_←⎕DQ'F'
F.K.SelDate
F.C.CurrentColor
F.S.Thumb
F.U.Thumb
F.T.(K A B).State
EOF

start_tarvok
find_window Ready
focus "$id"
# Each callback prints its line at once: after a click the test waits for
# that line. Clicks without one are 0.6 s apart, so that two on one place
# are not a double click.
click() { xdotool mousemove --window "$id" "$1" "$2" click 1; }
click 15 17; await_out '^Select$'         # the ToolButton
click 104 17; await_out '^Keep 1$'        # Keep: down
click 238 17; sleep 0.6                   # Bb: down, Aa up
click 238 17; sleep 0.6                   # Bb again: stays down
click 20 54; await_out '^Spin 1 1$'       # the UpDown's upper arrow
click 312 65; await_out '^DropDown$'      # the DateTimePicker's button: its calendar drops down
xdotool key Escape; await_out '^CloseUp$'
click 80 65; await_out '^DropDown$' 2     # the ColorButton: its chooser opens
form=$id
find_window Colour
# The chooser's black (the last of its palette), then Select.
xdotool mousemove --window "$id" 452 164 click 1; sleep 0.6
xdotool mousemove --window "$id" 438 276 click 1; await_out '^ColorChange'
id=$form
click 140 201; await_out '^SelDateChange' # the Calendar's 15 December 1999
click 357 200; await_out '^Scroll'        # the Scroll's trough, near its end
click 340 306                             # End
await_end
cat > "$work/want" <<'EOF'
Select
Keep 1
Spin 1 1
DropDown
CloseUp
DropDown
ColorChange 0 0 0
SelDateChange 36508 36508
Scroll 0 9
36508 36508
0 0 0
9
1
1 0 1
EOF
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "the events of the bars and pickers differ"; }
echo "gtk bars: ok"
