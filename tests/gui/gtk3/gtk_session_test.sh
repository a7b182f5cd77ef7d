#!/bin/sh
# The GTK session under a virtual X server: SESSION_MODE=gui opens the
# session window; typed lines run and show their results (the picture is
# compared with session.png), Alt+i types ⍳ with the character keys of
# docs/apl-keys.settings, the Pause key holds the output and swallows the
# keys meanwhile, )ED opens an edit frame whose Escape fixes the function,
# Ctrl+T traces a line into a trace frame whose Return steps, and the log
# file written at )OFF holds the session's lines. With EditorState 3 the
# edit windows are tabs of one editor frame that fills the screen.
# Usage: gtk_session_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

: > "$work/in"
cp "$here/../../../docs/apl-keys.settings" "$work/settings"
export SESSION_MODE=gui LOG_FILE="$work/s" INIFILE="$work/settings"
start_tarvok
type_delay=50

gui_session_window
line '1+1'
key alt+i
line 3
await_picture "$session" "$here/session.png"

# Held output: the keys typed meanwhile are swallowed.
key Pause
line '2+2'
key Pause
line '3000+3000'

line ')ED foo'
find_window foo
focus "$id"
key ctrl+a ctrl+k
line 'r←foo x'
xdotool type --delay 50 'r←x+1'
key Escape
focus "$session"
line 'foo 41'

xdotool type --delay 50 'foo 20'
key ctrl+t
find_window Debugger
focus "$id"
key Return
key Return
focus "$session"
line ')OFF'

await_end

# The log file's lines (four bytes a character: the NULs dropped).
[ -f "$work/s.TLF" ] || fail "no log file was written"
tr -d '\000' < "$work/s.TLF" > "$work/log"
for want in '      1+1' '1 2 3' '      3000+3000' '6000' '      foo 41' '42' '      foo 20' '21'; do
  grep -a -q -F -- "$want" "$work/log" || fail "the log file lacks '$want'"
done
grep -a -q -F -- '2+2' "$work/log" && fail "a key typed while the output was held was taken"

# EditorState 3: the edit windows are tabs of one editor frame, which
# fills the screen; it goes with its last tab.
echo 'EditorState=3' >> "$work/settings"
start_tarvok
gui_session_window
line ')ED foo'
line ')ED goo'
find_window Editor
await_rect "$id" "0 0 1280 1024"
[ -z "$(xdotool search --onlyvisible --name '^[fg]oo$' 2>/dev/null)" ] || fail "an edit window has a window of its own"
focus "$id"
key Escape
key Escape
await_gone Editor
focus "$session"
line ')OFF'
await_end

# Without a display: one line says why, and the terminal's session runs.
printf '1+1\n' | env -u DISPLAY SESSION_MODE=gui "$tarvok" > "$work/nodisplay" 2>&1
grep -q "the GTK session cannot start" "$work/nodisplay" || fail "no word of the missing display: $(cat "$work/nodisplay")"
grep -q "^2$" "$work/nodisplay" || fail "the terminal session did not run"

check_golden "$here/session.png"
echo "gtk session: ok"
