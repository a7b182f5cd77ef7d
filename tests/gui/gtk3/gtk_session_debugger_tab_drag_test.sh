#!/bin/sh
# A Debugger tab dragged out, with real threads, under a virtual X server.
# Thread 1 stops in g, the session goes there ()TID 1) and back, and f is
# traced in thread 0: two tabs. "1: Tid" pressed and dragged past the drag
# threshold, then let go over the Debugger, stays; so it does let go
# outside it after Escape; dragged again and let go outside it, thread 1's trace windows (g's in front of its caller's)
# float there as windows of their own, titled for their thread, and
# thread 0's tab alone is left, its strip hidden (the stored picture: the
# Debugger, then g's window).
# Enter in the floating window steps g in thread 1 (the session goes
# there) and steps it out: thread 1 ends, its windows go; Enter twice in
# the Debugger steps f out in thread 0 and the Debugger goes.
# Usage: gtk_session_debugger_tab_drag_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
command -v convert >/dev/null 2>&1 || { echo "skipped: convert is not installed (scripts/bootstrap installs it)"; exit 77; }

cat > "$work/make" <<EOS
⎕FX 'r←f x' 'r←x×10' 'r←r+1'
⎕FX 'r←g x' 'r←x+1' 'r←r×2'
1 ⎕STOP 'g'
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
printf 'Trace_on_error=1\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line "t←{⎕←'g=',g ⍵}&5"
settle
line ")TID 1"
find_window Debugger
debugger=$id
focus "$session"
line ")TID 0"
xdotool type --delay 30 "'f',f 2"
key ctrl+t
settle
# "1: Tid" held and dragged: a few pixels (within the threshold: the
# notebook's own click), then past it, let go at a screen point (Escape
# pressed first with a third argument).
drag_tab_to() {
  xdotool mousemove --sync --window "$debugger" 105 18 mousedown 1
  settle
  xdotool mousemove_relative --sync 2 1
  settle
  xdotool mousemove_relative --sync 40 30
  settle
  xdotool mousemove --sync "$1" "$2"
  settle
  [ $# -lt 3 ] || key Escape
  xdotool mouseup 1
  settle
}
eval "$(xdotool getwindowgeometry --shell "$debugger")"
drag_tab_to $((X + 200)) $((Y + 100))
xdotool search --onlyvisible --name 'Tid: 1' >/dev/null 2>&1 && fail "thread 1's trace windows left the Debugger let go over it"
focus "$debugger"
drag_tab_to 760 560 escape
xdotool search --onlyvisible --name 'Tid: 1' >/dev/null 2>&1 && fail "thread 1's trace windows left the Debugger after Escape"
drag_tab_to 760 560
find_window 'g \(Tid: 1\)'
floated=$id
ref=$here/session_debugger_tab_drag.png
await_part "$debugger" "$work/left.png" "$ref" 0 0 40
w=$(identify -format %w "$work/left.png")
await_part "$floated" "$work/out.png" "$ref" "$w" 0 40
focus "$floated"
key Return
key Return
await_gone 'g \(Tid: 1\)'
await_gone '\{\} \(Tid: 1\)'
focus "$debugger"
key Return
key Return
await_gone Debugger
focus "$session"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
for want in 'f 21' 'g= 12'; do
  grep -a -q -F -- "$want" "$work/log" || { cat "$work/log"; fail "the log file lacks '$want'"; }
done
no_toolkit_complaints
convert "$work/left.png" "$work/out.png" +append "$work/shot.png" || fail "convert could not join the pictures"
check_golden "$ref"
echo "gtk session debugger tab drag: ok"
