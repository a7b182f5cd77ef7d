#!/bin/sh
# The status line and the outline column of edit windows under a virtual X
# server. A narrow edit window of a matrix shows three parts: its state,
# the longest description of its shape and depth that fits the middle
# part, and the caret's place. A function's window shows a box where each
# block of more than one line starts; a click on it collapses the block
# (a plus, its lines hidden) and another opens it; the function is not
# changed by it. A drag on the ruler aligns the comment of the caret's
# line at the column where it is let go. Both windows compared with one stored picture (the
# function's status line, which names the time of its fix, left out).
# Usage: gtk_session_status_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# A box of the outline column: right of the three mark columns (30
# pixels), the grid below the menu bar, the tool bar and the ruler (85
# pixels in the test's theme), each row 17 pixels high.
click_box() {
  xdotool mousemove --window "$1" 37 $((85 + 17 * $2 + 8)) click 1
  settle
}

# The workspace, made by a session without windows: only plain characters
# are typed into the windows (a character of another keyboard can be lost
# on a loaded machine).
cat > "$work/make" <<EOS
vv←3 4⍴'abcdefghijkl'
⎕FX 'r←g x' ':If x' 'r←1' ':Else' 'r←2' ':EndIf' 'r←r+10'
⎕FX 'r←h' 'r←1 ⍝ one' 'r←2 ⍝ two'
⎕FX 'r←check' 'r←''g'',(g 1),(g 0),''at'',((⎕CR ''h'')[2;]⍳''⍝''),(⎕CR ''h'')[3;]⍳''⍝'''
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
printf 'RulersOnEdit=1\nWindowRects\\EditWindow=60,60,460,300\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line ')ED vv'
find_window vv
focus "$id"
# Each picture is taken until it matches its part of the stored one.
await_part "$id" "$work/matrix.png" "$here/session_status.png" 0 0
key Escape
focus "$session"
line ')ED g'
find_window g
edit=$id
focus "$edit"
# The :If block collapses (its line 1 shows a plus, line 6 moves up to
# row 2); the header's block (the whole function) stays open.
click_box "$edit" 1
await_part "$edit" "$work/fn.png" "$here/session_status.png" "$(identify -format %w "$work/matrix.png")" 0 40
click_box "$edit" 1
click_box "$edit" 1
click_box "$edit" 1
key Escape
focus "$session"
# A drag on the ruler to the text's column 16 (the margin takes 5 cells
# of 9 pixels) puts the comment of the caret's line there.
line ')ED h'
find_window h
focus "$id"
key Down
xdotool mousemove --window "$id" $((9 * 12 + 4)) 75 mousedown 1
settle
xdotool mousemove --window "$id" $((9 * 18 + 4)) 75
settle
xdotool mousemove --window "$id" $((9 * 21 + 4)) 75 mouseup 1
settle
key Escape
focus "$session"
line 'check'
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F -- 'g 11 12 at 17 5' "$work/log" || { cat "$work/log"; fail "the function changed, or the ruler did not align the caret line's comment"; }
convert "$work/matrix.png" "$work/fn.png" +append "$work/shot.png" || fail "convert could not join the pictures"
check_golden "$here/session_status.png"
echo "gtk session status: ok"
