#!/bin/sh
# The Debugger of the GTK session under a virtual X server: Ctrl+T traces
# a line into a trace window inside the Debugger, its first line marked and
# the tab strip hidden while one thread has trace windows (compared with a
# stored picture); Return steps, and the Debugger goes with its last trace
# window. With ClassicMode the trace window is a window of its own.
# Usage: gtk_session_debugger_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

gui_session_files
gone() {
  i=0
  while xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && fail "the $1 window stayed"
}
ended() {
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
  kill -0 "$pid" 2>/dev/null && fail "the session did not end"
  pid=""
}

# The workspace holding f, made by a session without windows: only plain
# characters are typed into the session window (one of another keyboard
# can be lost on a loaded machine).
printf "⎕FX 'r←f x' 'r←x×10' 'r←r+1'\n)SAVE %s/w\n)OFF\n" "$work" > "$work/make"
SESSION_MODE=line GUI=headless LOG_FILE=nul "$tarvok" < "$work/make" > "$work/save" 2>&1
[ -f "$work/w.tws" ] || { cat "$work/save"; fail "the workspace was not saved"; }
ws_window() {
  find_window "$work/w - Tarvok APL/V"
  session=$id
  focus "$session"
}

start_tarvok "$work/w"
ws_window
xdotool type --delay 30 'f 2'
key ctrl+t
find_window Debugger
debugger=$id
# Without the status line, which names the time of the function's fix
# (taken until it matches the stored picture).
await_part "$debugger" "$work/shot.png" "$here/session_debugger.png" 0 0 40
focus "$debugger"
key Return
key Return
key Return
gone Debugger
focus "$session"
line ')OFF'
ended
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F -- '21' "$work/log" || { cat "$work/log"; fail "the traced line did not give 21"; }

# ClassicMode: the trace window stands alone, titled by its function.
printf 'ClassicMode=1\n' > "$work/settings"
start_tarvok "$work/w"
ws_window
xdotool type --delay 30 'f 2'
key ctrl+t
find_window f
xdotool search --onlyvisible --name '^Debugger$' >/dev/null 2>&1 && fail "a Debugger opened under ClassicMode"
own_kill "$pid"
pid=""
check_golden "$here/session_debugger.png"
echo "gtk session debugger: ok"
