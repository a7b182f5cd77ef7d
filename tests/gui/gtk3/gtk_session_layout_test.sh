#!/bin/sh
# The GTK session's layout and its boxes under a virtual X server: the
# workspaces saved go to the end of the File menu (newest first) and one
# chosen there loads; the Status window opens floating at 100 100 to 800
# 500, its On Top toggled twice leaves StatusOnTop 0, it docks into the
# session frame with its text and without its Close button, with buttons
# that collapse and enlarge its pane, and its docker menu (Alt+=) collapses
# it (the frame's lower part, before and after, is compared with
# session_docked.png); it is docked again at
# the next start; the SI Stack window opens docked while nothing is stored
# and its state is kept; the exit box remembers its
# boxes (an unticked Save Session Log writes no log file, then and at the
# next quit), and with pop-ups suppressed the session just ends.
# Usage: gtk_session_layout_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
command -v convert >/dev/null 2>&1 || { echo "skipped: convert is not installed (scripts/bootstrap installs it)"; exit 77; }

: > "$work/in"
: > "$work/settings"
export SESSION_MODE=gui LOG_FILE="$work/s" INIFILE="$work/settings" DMXOUTPUTONERROR=3
type_delay=50
# The session window by its title, with the keyboard.
session() {
  find_window "$1"
  session=$id
  focus "$session"
}
ended() {
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
  kill -0 "$pid" 2>/dev/null && fail "the session did not end"
  pid=""
}
# The exit box: the window of the session's title that is not the session.
exit_box() {
  key F10 Down x
  box=""
  i=0
  while [ -z "$box" ] && [ $i -lt 300 ]; do
    box=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -v "^$session\$" | head -1)
    [ -n "$box" ] || { sleep 0.1; i=$((i + 1)); }
  done
  [ -n "$box" ] || fail "no exit box appeared"
  focus "$box"
}

cd "$work"
start_tarvok
session "CLEAR WS - Tarvok APL/V"
line ')SAVE a'
line ')SAVE b'
# The File menu ends with b, a: its second recent item loads a (which
# goes to the front).
key F10 Down 2
find_window "a - Tarvok APL/V"
line "⎕SIGNAL⊂('EN' 11)('Message' 'for the status')"
key F10 Right Right Down Return
find_window Status
await_rect "$id" "100 100 700 400"
focus "$id"
# Always on top, twice: StatusOnTop 1, then 0.
key alt+t
await_in "$work/settings" 'StatusOnTop=1'
key alt+t
await_in "$work/settings" 'StatusOnTop=0'
key alt+d
await_gone Status
session "a - Tarvok APL/V"
# The frame's lower parts, docked and then collapsed, each taken until it
# matches its half of the stored picture (the pane may not have painted
# yet): the docked window under the log (whose lines hold the times of
# the saves).
lower="-gravity South -crop 100%x30%+0+0 +repage"
await_part "$session" "$work/docked.png" "$here/session_docked.png" 0 0 0 "$lower"
# Its docker menu (Alt+= in it), first item Minimize: the pane shrinks to
# its caption.
height=$(xdotool getwindowgeometry "$session" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
xdotool mousemove --window "$session" 100 $((height - 50)) click 1
settle
key alt+equal
settle
key Return
width=$(identify -format '%w' "$work/docked.png")
await_part "$session" "$work/small.png" "$here/session_docked.png" "$width" 0 0 "$lower"
convert "$work/docked.png" "$work/small.png" +append "$work/shot.png" || fail "convert failed"
focus "$session"
# Session > SI Stack: docked in the session frame while nothing is stored.
key F10 Right Right Down Down Return
settle
[ -z "$(xdotool search --onlyvisible --name '^SI Stack$' 2>/dev/null)" ] || fail "the SI Stack window floats"
session "a - Tarvok APL/V"
exit_box "a - Tarvok APL/V"
key alt+l Return
ended
for want in 'files\last_ws0=a' 'files\last_ws1=b' 'SaveLogOnExit=0' 'SaveSessionOnExit=0' 'Dock\Status=docked' \
  'Dock\SIstack=docked'; do
  grep -q -F "$want" "$work/settings" || { cat "$work/settings"; fail "the settings lack $want"; }
done
[ -f "$work/s.TLF" ] && fail "the log was saved though its box was clear"

# The next start: the Status window is docked, the exit box's boxes are
# clear.
start_tarvok
session "CLEAR WS - Tarvok APL/V"
settle
[ -z "$(xdotool search --onlyvisible --name '^Status$' 2>/dev/null)" ] || fail "the Status window floats after the restart"
exit_box "CLEAR WS - Tarvok APL/V"
key Return
ended
grep -q -F 'Dock\Status=docked' "$work/settings" || fail "the Status window was not docked after the restart"
[ -f "$work/s.TLF" ] && fail "the exit box did not remember its boxes"

# Pop-ups suppressed: the quit asks nothing.
export TARVOK_NOPOPUPS=1
start_tarvok
session "CLEAR WS - Tarvok APL/V"
key F10 Down x
ended

check_golden "$here/session_docked.png"
echo "gtk session layout: ok"
