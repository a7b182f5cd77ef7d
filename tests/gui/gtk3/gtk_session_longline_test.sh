#!/bin/sh
# The long-line window under a virtual X server: the middle button held on
# a row of a narrow edit window shows the whole of its line in a pop-up,
# its number in brackets over the margin, wrapped at the screen's edge with
# the later row stepped in behind a bar (compared with a stored picture);
# keys typed meanwhile are lost, and letting go closes it. On a row of the
# session's log it shows the logged line.
# Usage: gtk_session_longline_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# A function whose line 1 is 200 characters long, made by a session
# without windows.
cat > "$work/make" <<EOS
⎕FX 'r←f' ('r←''',(∊20⍴⊂'ABCDEFGH. '),'''')
)SAVE $work/w
)OFF
EOS
make_workspace

# The long-line window, in $popup.
await_line_window() { find_window "Tarvok Line"; popup=$id; }

gui_session_files
printf 'WindowRects\\EditWindow=60,60,460,300\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line ')ED f'
find_window f
edit=$id
focus "$edit"
# Row 1 of the grid (under the menu bar and the tool bar, 68 pixels in
# the test's theme, each row 17 pixels high).
xdotool mousemove --window "$edit" 100 $((68 + 17 + 8)) mousedown 2
await_line_window
await_picture "$popup" "$here/session_longline.png"
cp "$work/shot.png" "$work/popup.png"
xdotool type --delay 60 zz
xdotool mouseup 2
await_gone "Tarvok Line"
key Escape
await_gone f
focus "$session"
# A long line of the log: the result on the session's row 2.
line "200⍴'0123456789'"
xdotool mousemove --window "$session" 100 $((67 + 17 + 8)) mousedown 2
await_line_window
xdotool mouseup 2
await_gone "Tarvok Line"
line "(∨/'z'=∊⎕NR'f')⊃'fn kept' 'fn typed into'"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F -- 'fn kept' "$work/log" || fail "the keys typed while the line showed reached the window: $(cat "$work/log")"
cp "$work/popup.png" "$work/shot.png"
check_golden "$here/session_longline.png"
echo "gtk session long lines: ok"
