#!/bin/sh
# The Debugger's tabs name their threads (⎕TNAME, learnt when the thread
# has the session) and the tab of the thread the session reads for is
# selected, with real threads under a virtual X server. Thread 1 names
# itself "worker" and stops in g; the session goes there ()TID 1) and back
# ()TID 0), names thread 0 "main" and traces f: the strip shows "0: main"
# selected beside "1: worker" (the stored picture: the strip alone).
# Usage: gtk_session_debugger_names_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
command -v convert >/dev/null 2>&1 || { echo "skipped: convert is not installed (scripts/bootstrap installs it)"; exit 77; }

cat > "$work/make" <<EOS
⎕FX 'r←f x' 'r←x×10' 'r←r+1'
⎕FX 'r←g x' 'r←x+1' 'r←r×2'
⎕FX 'r←worker x' '⎕TNAME←''worker''' 'r←g x'
⎕FX 'main' '⎕TNAME←''main'''
1 ⎕STOP 'g'
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
printf 'Trace_on_error=1\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line "t←worker&5"
settle
line ")TID 1"
find_window Debugger
debugger=$id
focus "$session"
line ")TID 0"
line "main"
xdotool type --delay 30 "'f',f 2"
key ctrl+t
ref=$here/session_debugger_names.png
# The strip: the top 40 pixels (the window's own picture below it is the
# other tests').
h=$(xdotool getwindowgeometry "$debugger" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
await_part "$debugger" "$work/shot.png" "$ref" 0 0 $((h - 40))
no_toolkit_complaints
check_golden "$ref"
echo "gtk session debugger names: ok"
