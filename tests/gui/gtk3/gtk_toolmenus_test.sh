#!/bin/sh
# A MenuBar in a ToolControl under a virtual X server: its Menus are
# buttons of the tool bar. The mnemonic Alt+V pops its menu; Left and
# Right in the open menu move to the neighbouring button's menu, Left on
# the first wrapping to the last and Right on the last to the first; a
# click on a button pops its menu too, each reported as DropDown. Down and
# Enter choose the first item, whose Select reaches APL. The screen with
# the clicked menu open is compared with the stored picture. Then the
# MenuBar with Visible 0 hides its buttons (their mnemonics open nothing)
# until it is shown again, and a MenuItem placed on the MenuBar itself is
# a button of its own whose mnemonic reports its Select. Before all that,
# keyboard menu mode (F10 or Alt alone; arrows, Down, Enter, Escape).
# Usage: gtk_toolmenus_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF'
'F'⎕WC'Form' 'Menus' ('Coord' 'Pixel')('Posn' 50 50)('Size' 120 300)
'F.T'⎕WC'ToolControl' ('Posn' 0 0)('Size' 34 300) ⋄ 'F.T.G'⎕WC'ToolButton' 'Go'
'F.T.MB'⎕WC'MenuBar'
'F.T.MB.A'⎕WC'Menu' '&File' ⋄ 'F.T.MB.A.O'⎕WC'MenuItem' '&Open' ⋄ 'F.T.MB.A.C'⎕WC'MenuItem' '&Close'
'F.T.MB.B'⎕WC'Menu' '&Edit' ⋄ 'F.T.MB.B.C'⎕WC'MenuItem' '&Copy'
'F.T.MB.C'⎕WC'Menu' '&View' ⋄ 'F.T.MB.C.Z'⎕WC'MenuItem' '&Zoom' ⋄ 'F.T.MB.C.W'⎕WC'MenuItem' '&Wrap'
show←{1⊣⎕←⍕⊃⍵} ⋄ _←{⍵ ⎕WS'Event' 'DropDown' 'show'}¨'F.T.MB.'∘,¨'ABC'
⍝ ⎕DQ ends after an item's Select, or after 60 seconds.
stop←{⎕NQ'F.X' 'Select' ⋄ 1⊣⎕←⍕⊃⍵} ⋄ 'F.X'⎕WC'Button'('Posn' 300 0)('Event' 'Select' 1)
_←{⍵ ⎕WS'Event' 'Select' 'stop'}¨'F.T.MB.A.O' 'F.T.MB.B.C' 'F.T.MB.C.Z'
'F.TM'⎕WC'Timer'('Interval' 60000)('Event' 'Timer' 'stop')
⍝ The caption says Ready once ⎕DQ runs (an event it is the first to see).
'F'⎕WS'Event' 1001 'ready' ⋄ ready←{1⊣'F'⎕WS'Caption' 'Ready'} ⋄ ⎕NQ'F' 1001
_←⎕DQ'F'
⍝ Then the MenuBar hidden, with a Separator and an item of its own; Go shows it again.
'F.T.MB'⎕WS'Visible' 0 ⋄ 'F.T.MB.S'⎕WC'Separator' ⋄ 'F.T.MB.M'⎕WC'MenuItem' '&Mark' ('Event' 'Select' 'stop')
again←{⎕←'shown' ⋄ 'F.T.MB'⎕WS'Visible' 1 ⋄ 1} ⋄ 'F.T.G'⎕WS'Event' 'Select' 'again'
'F'⎕WS'Caption' 'Two' ⋄ _←⎕DQ'F'
EOF

start_tarvok
find_window Ready
focus "$id"
# Keyboard menu mode: F10 makes File hot, Right and Left move the hot
# button (wrapping), Down opens View's menu; Escape leaves the mode, so
# Down then opens nothing (nor after a click in the Form); Alt alone makes File hot again, Right and Enter
# open Edit's.
key F10 Right Right Right Left Down
settle
key Escape
key F10 Escape Down
# A click in the Form leaves the mode too.
key F10
xdotool mousemove --window "$id" 150 80 click 1
settle
key Down
key alt
key Right Return
settle
key Escape
# The mnemonic pops View's menu; Right on the last wraps to the first,
# Left on the first to the last.
key alt+v
settle
key Right
key Left
key Left
key Escape
# A click on the File button: the second of the tool bar, after Go.
xdotool mousemove --window "$id" 103 18 click 1
settle
eval "$(xdotool getwindowgeometry --shell "$id")"
import -window root -crop "300x140+$X+$Y" +repage "$work/shot.png" 2>/dev/null || fail "import could not take the picture"
# The pointer onto Edit opens its menu, and back onto File File's.
xdotool mousemove --window "$id" 135 18
settle
xdotool mousemove --window "$id" 103 18
settle
key Down
key Return
# The hidden MenuBar's mnemonics open nothing; shown again by Go's Select,
# View opens, and the item on the bar itself is chosen by its mnemonic.
find_window Two
key alt+v
settle
xdotool mousemove --window "$id" 30 18 click 1
await_out shown
settle
key alt+v
settle
key Escape
key alt+m
await_end
printf '#.F.T.MB.C\n#.F.T.MB.B\n#.F.T.MB.C\n#.F.T.MB.A\n#.F.T.MB.C\n#.F.T.MB.B\n#.F.T.MB.A\n#.F.T.MB.B\n#.F.T.MB.A\n#.F.T.MB.A.O\nshown\n#.F.T.MB.C\n#.F.T.MB.M\n' > "$work/want"
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the tool bar's menus did not open in turn"; }
check_golden "$here/toolmenus.png"
echo "gtk toolmenus: ok"
