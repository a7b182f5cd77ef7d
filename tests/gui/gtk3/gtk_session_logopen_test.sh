#!/bin/sh
# File > Open Log under a virtual X server: a saved log's lines take the
# place of the session's log (what was there before goes), so the log the
# session saves at its end holds the opened lines and not the ones typed
# before the opening.
# Usage: gtk_session_logopen_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

gui_session_files
start_tarvok
gui_session_window
line "'first',⍕1+1"
line ')OFF'
await_end
[ -f "$work/s.TLF" ] || fail "no log file was written"
mv "$work/s.TLF" "$work/old.TLF"

start_tarvok
gui_session_window
line "'second',⍕2+2"
# File is the first menu: Clear, Load, Copy, Save, Save As, Drop, Open Log.
key F10 Down Down Down Down Down Down Down Return
file_box_answer "Load Log" "$work/old.TLF"
focus "$session"
line "'third',⍕3+3"
line ')OFF'
await_end
[ -f "$work/s.TLF" ] || fail "no log file was written at the end"
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -q "first2" "$work/log" || { cat "$work/log"; fail "the opened log's lines are not in the log"; }
grep -q "third6" "$work/log" || { cat "$work/log"; fail "the line run after the opening is not in the log"; }
grep -q "second" "$work/log" && { cat "$work/log"; fail "the lines before the opening stayed in the log"; }
echo "gtk session log open: ok"
