#!/bin/sh
# Trace windows of two APL threads at once in the Debugger, with real
# threads, under a virtual X server. Thread 1 stops in g (a stop mark);
# the session goes there ()TID 1), where g's tracer opens (Trace_on_error),
# and back ()TID 0): g's tracer stays under its tab while f is traced in
# thread 0, two tabs, thread 0's in front (the first part of the stored
# picture). A click on "1: Tid" gives thread 1 the session, and Enter
# steps g to its second line (the second part); a click on "0: Tid" and
# Enter step f (the third). f runs out: thread 1's tab is left, the strip
# still shown (the fourth); Enter there, in the session's thread 0, first
# gives thread 1 the session, then steps g out: thread 1 ends and the
# Debugger goes.
# Usage: gtk_session_debugger_threads_test.sh TARVOK [--update-golden]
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
# Thread 1 stops at g's first line and waits at its own prompt.
line "t←{⎕←'g=',g ⍵}&5"
settle
line ")TID 1"
find_window Debugger
debugger=$id
focus "$session"
line ")TID 0"
xdotool type --delay 30 "'f',f 2"
key ctrl+t
# (The status line, which names the time of the functions' fix, is left out.)
ref=$here/session_debugger_threads.png
await_part "$debugger" "$work/two.png" "$ref" 0 0 40
w=$(identify -format %w "$work/two.png")
# The tabs: "0: Tid" at the strip's left, "1: Tid" beside it.
focus "$debugger"
xdotool mousemove --window "$debugger" 105 18 click 1
key Return
await_part "$debugger" "$work/stepped.png" "$ref" "$w" 0 40
xdotool mousemove --window "$debugger" 35 18 click 1
key Return
await_part "$debugger" "$work/back.png" "$ref" $((w * 2)) 0 40
key Return
await_part "$debugger" "$work/alone.png" "$ref" $((w * 3)) 0 40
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
convert "$work/two.png" "$work/stepped.png" "$work/back.png" "$work/alone.png" +append "$work/shot.png" ||
  fail "convert could not join the pictures"
check_golden "$ref"
echo "gtk session debugger threads: ok"
