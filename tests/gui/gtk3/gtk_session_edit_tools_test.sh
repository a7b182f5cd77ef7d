#!/bin/sh
# The tool bar, the structure pane and clicks of edit and trace frames
# under a virtual X server. A click on an edit window's text puts the caret
# in that cell (a 0 typed there changes f). The search box of the tool
# bar finds a text (Enter), the caret going to the match. A trace
# window's tool bar runs the line (Execute) and skips one (Skip), and
# Continue lets a traced call run out. View >
# A class's window shows its members beside its text (compared with a
# stored picture); choosing one takes the caret to it; View > Tree View
# hides them for classes. Saving the
# configuration dialog with StatusOnEdit and ToolBarsOnEdit cleared takes
# the status line and the tool bar from the frame that is open (also in
# the picture).
# Usage: gtk_session_edit_tools_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The test's theme: the grid 68 pixels down (under the menu bar and the
# tool bar, whose buttons are 37 pixels apart), cells of 9 by 18 pixels; a
# function's margin (three mark columns and the outline column) takes 5
# cells.
top=68
bar=47
# A click on the cell of row $2, column $3 (the margin's cells counted) of
# window $1.
click_cell() {
  xdotool mousemove --window "$1" $((9 * $3 + 4)) $((top + 18 * $2 + 9)) click 1
  settle
}
cat > "$work/make" <<EOS
⎕FX 'r←f x' 'r←x+1'
⎕FX 'r←g x' 'r←x×10' 'r←r+1' 'r←r+2'
⎕FX 'r←h x' 'r←x' 'r←r+1' 'r←r+2'
⎕FIX ':Class C' '∇ r←Foo x' ':Access Public Shared' 'r←x+1' '∇' ':EndClass'
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
printf 'WindowRects\\EditWindow=60,60,460,300\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"

# A click past the end of f's line 1 (r←x+1: five characters after the
# margin's five cells), then 0: r←x+10.
line ')ED f'
find_window f
edit=$id
focus "$edit"
click_cell "$edit" 1 10
xdotool type --delay 30 '0'
key Escape
await_gone f
focus "$session"

# The search box (right of the four buttons and the separator of a
# function's editor): r+2 and Enter take the caret to line 3; End and 0
# make it r←r+20 (h 5 gives 26, not 8).
line ')ED h'
find_window h
edit=$id
focus "$edit"
xdotool mousemove --window "$edit" 240 $bar click 1
settle
xdotool type --delay 30 'r+2'
key Return
key End
xdotool type --delay 30 '0'
key Escape
await_gone h
focus "$session"

# A trace window's tool bar: Execute runs line 1, Skip passes line 2,
# Execute runs line 3 and the call ends: g 2 gives 22.
xdotool type --delay 30 "'g',g 2"
key ctrl+t
find_window Debugger
debugger=$id
xdotool mousemove --window "$debugger" 23 $bar click 1
settle
xdotool mousemove --window "$debugger" $((23 + 3 * 37)) $bar click 1
settle
xdotool mousemove --window "$debugger" 23 $bar click 1
await_gone Debugger
focus "$session"

# Continue (the sixth button): the tracer closes and g 3 runs out: 33.
xdotool type --delay 30 "'k',g 3"
key ctrl+t
find_window Debugger
debugger=$id
xdotool mousemove --window "$debugger" $((23 + 5 * 37)) $bar click 1
await_gone Debugger
focus "$session"

# A class's window shows its structure pane (in the picture): its first
# row clicked, Down twice to Foo and Enter: the caret on Foo's first line
# and the keyboard in the text again; two lines down, End and 0: r←x+10.
# View > Tree View (its tenth item) then hides the pane (the second part
# of the picture), and the choice is kept for classes.
line ')ED C'
find_window C
edit=$id
focus "$edit"
await_part "$edit" "$work/pane.png" "$here/session_edit_tools.png" 0 0 40
xdotool mousemove --window "$edit" 40 $((top + 10)) click 1
settle
key Down Down Return
key Down Down End
xdotool type --delay 30 '0'
key F10 Right Right Down Down Down Down Down Down Down Down Down Down Return
await_part "$edit" "$work/nopane.png" "$here/session_edit_tools.png" "$(identify -format %w "$work/pane.png")" 0 40

# Session > Configure, its Trace/Edit page (the ninth), StatusOnEdit (the
# eighth field) and ToolBarsOnEdit cleared, OK: C's frame loses its status
# line and its tool bar (the third part of the picture).
focus "$session"
key F10 Right Right Down g
find_window "Configuration"
focus "$id"
key Right Right Right Right Right Right Right Right
key Tab Tab Tab Tab Tab Tab Tab Tab
key space Tab space
key alt+o
await_in "$work/settings" 'ToolBarsOnEdit=0'
await_gone "Configuration"
grep -q '^StatusOnEdit=0$' "$work/settings" || { cat "$work/settings"; fail "StatusOnEdit was not cleared"; }
await_part "$edit" "$work/bare.png" "$here/session_edit_tools.png" \
  $(($(identify -format %w "$work/pane.png") + $(identify -format %w "$work/nopane.png"))) 0
focus "$edit"
key Escape
await_gone C
focus "$session"
line "'f',f 41"
line "'h',h 5"
line "'C',C.Foo 1"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
for want in 'f 51' 'h 26' 'g 22' 'k 33' 'C 11'; do
  grep -a -q -F -- "$want" "$work/log" || { cat "$work/log"; fail "the log file lacks '$want'"; }
done
grep -q '^Editor\\Columns\\Class=122$' "$work/settings" || { cat "$work/settings"; fail "the structure pane was not hidden for classes"; }
convert "$work/pane.png" "$work/nopane.png" "$work/bare.png" +append "$work/shot.png" || fail "convert could not join the pictures"
check_golden "$here/session_edit_tools.png"
echo "gtk session edit tools: ok"
