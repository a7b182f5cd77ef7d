#!/bin/sh
# The thread box of a trace frame under SingleTrace, with real APL threads,
# under a virtual X server. Thread 1 stops in g (a stop mark) while thread
# 0's f is traced: the box lists both threads, and choosing thread 1 gives
# it the session: the one tracer shows g at its stop under the tab
# "1: Tid" (the first part of the stored picture). Stepping g to its end
# ends thread 1 (its 12 shows while the session waits at its prompt) and
# the tracer comes back to f, the strip hidden again (the second part);
# stepping f to its end gives 21. A thread started then runs while the
# session waits at its prompt.
# Usage: gtk_session_trace_threads_test.sh TARVOK [--update-golden]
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
printf 'SingleTrace=1\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
# Thread 1 stops at g's first line and waits at its own prompt.
line "t←{⎕←'g=',g ⍵}&5"
settle
xdotool type --delay 30 "'f',f 2"
key ctrl+t
find_window Debugger
debugger=$id
# The box (the bar's first item, there once the frame has painted): its
# next thread chosen by turning the wheel over it (its list, a pop-up
# that grabs the pointer, would stay open should a click come too soon).
settle
focus "$debugger"
xdotool mousemove --window "$debugger" 41 45 click 5
# The pointer off the box (its tip would cover the picture).
xdotool mousemove --window "$debugger" 400 300
# The status line (which names the time of the function's fix) is left out.
await_part "$debugger" "$work/other.png" "$here/session_trace_threads.png" 0 0 40
# Two steps run g out: thread 1 ends, and the tracer is thread 0's again.
focus "$debugger"
key Return
key Return
await_part "$debugger" "$work/back.png" "$here/session_trace_threads.png" "$(identify -format %w "$work/other.png")" 0 40
focus "$debugger"
key Return
key Return
await_gone Debugger
# A thread runs while the session waits at its prompt, nothing typed: its
# ⎕DL ends and its ⎕ED opens f.
focus "$session"
line "{⎕DL 0.5 ⋄ ⎕ED 'f'}&0"
find_window 'f .Tid: [1-9][0-9]*.'
focus "$id"
key Escape
await_gone 'f .Tid: [1-9][0-9]*.'
focus "$session"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
for want in 'g[1]' 'g= 12' 'f 21'; do
  grep -a -q -F -- "$want" "$work/log" || { cat "$work/log"; fail "the log file lacks '$want'"; }
done
no_toolkit_complaints
convert "$work/other.png" "$work/back.png" +append "$work/shot.png" || fail "convert could not join the pictures"
check_golden "$here/session_trace_threads.png"
echo "gtk session trace threads: ok"
