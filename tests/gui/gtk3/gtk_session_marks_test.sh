#!/bin/sh
# The mark columns of edit and trace windows under a virtual X server:
# with nothing stored the trace, stop and monitor columns show (30 pixels
# left of the text); a click on a line's box sets that mark, which the
# function gets when the edit window fixes it (compared with a stored
# picture), and at once in a trace window; the columns' menu (the right
# button) sets a monitor on every line. View > Monitor hides its column
# and the setting TraceStopMonitor keeps the choice. With RulersOnEdit the
# frames show a column ruler above the text (in the picture too).
# Usage: gtk_session_marks_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The boxes in a frame's grid: the grid starts below the menu bar, the
# tool bar and the ruler (85 pixels in the test's theme), each row 17
# pixels high; the trace
# box is the first 10 pixels, stop the next 10, monitor the next.
click_mark() {
  xdotool mousemove --window "$1" "$2" $((85 + 17 * $3 + 8)) click 1
  settle
}

# The workspace, made by a session without windows: only plain characters
# are typed into the session window (one of another keyboard can be lost
# on a loaded machine).
cat > "$work/make" <<EOS
⎕FX 'r←f x' 'r←x×10' 'r←r+1'
marks←{⎕←'stop',⎕STOP 'f' ⋄ ⎕←'trace',⎕TRACE 'f' ⋄ _←⎕←'monitor',≢⎕MONITOR 'f'}
now←{_←⎕←'now',⎕STOP 'f'}
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
echo 'RulersOnEdit=1' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line ')ED f'
find_window f
edit=$id
focus "$edit"
# Stop on line 1, trace on line 2, a monitor on line 2 set and cleared;
# the header takes a stop too.
click_mark "$edit" 15 1
click_mark "$edit" 5 2
click_mark "$edit" 25 2
click_mark "$edit" 25 2
# The right button on the columns: their menu; its last item but one
# sets a monitor on every line.
xdotool mousemove --window "$edit" 25 $((85 + 8)) click 3
settle
key Up Up Return
# Without the status line, which names the time of the last fix (taken
# until it matches the stored picture).
await_part "$edit" "$work/shot.png" "$here/session_marks.png" 0 0 40
key Escape
focus "$session"
line 'marks 0'
# In a trace window a stop reaches the running call at once.
xdotool type --delay 30 'f 2'
key ctrl+t
find_window Debugger
focus "$id"
debugger=$id
click_mark "$debugger" 15 2
focus "$session"
line 'now 0'
# Escape in the trace window quits the call; the Debugger goes with it.
focus "$debugger"
key Escape
await_gone Debugger
focus "$session"
# View > Monitor (the third menu's third item) hides the monitor column.
line ')ED f'
find_window f
focus "$id"
key F10 Right Right Down Down Down Return
key Escape
focus "$session"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
for want in 'stop 1' 'trace 2' 'monitor 3' 'now 1 2'; do
  grep -a -q -F -- "$want" "$work/log" || { cat "$work/log"; fail "the log file lacks '$want'"; }
done
grep -q '^TraceStopMonitor=96$' "$work/settings" || { cat "$work/settings"; fail "TraceStopMonitor was not kept as 96"; }
check_golden "$here/session_marks.png"
echo "gtk session marks: ok"
