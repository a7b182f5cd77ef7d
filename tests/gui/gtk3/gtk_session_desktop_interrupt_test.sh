#!/bin/sh
# Shift+Pause stops running APL wherever the keyboard is on the desktop:
# with another program's window focused (xmessage's), an endless loop of
# the GTK session ends with an interrupt, and the session goes on.
# Usage: gtk_session_desktop_interrupt_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
command -v xmessage >/dev/null 2>&1 || { echo "skipped: xmessage is not installed"; exit 77; }
other=""
trap 'own_kill "$other"; cleanup' EXIT

cat > "$work/make" <<EOF
⎕FX 'run' '''go''⎕NAPPEND(''$work/go'' ⎕NCREATE 0)' '⎕NUNTIE ⍬' '{⍵+1}⍣{0}0'
)SAVE $work/spin
)OFF
EOF
SESSION_MODE=line GUI=headless "$tarvok" < "$work/make" > "$work/made" 2>&1
grep -q saved "$work/made" || { cat "$work/made"; fail "the workspace was not made"; }

xmessage -name other -title Other 'another program' &
other=$!
find_window Other
xother=$id

start_gui_session_at_corner "$work/spin"
line_running "run"
await_in "$work/go" go
# (APL runs: the interpreter is not waited for.)
timeout 10 xdotool windowfocus --sync "$xother" 2>/dev/null || xdotool windowfocus "$xother"
xdotool key shift+Pause
# The interrupt ends the loop and the session reads input again (it shows
# the line typed next, after the interrupt's report).
focus "$session"
line "'back',' again'"
line ')OFF'
await_end
iconv -c -f UTF-32LE -t UTF-8 "$work/s.TLF" | tr '\001-\037' '\n' > "$work/log"
grep -q INTERRUPT "$work/log" || fail "the loop was not interrupted: $(head -c 2000 "$work/log")"
grep -q -F 'back again' "$work/log" || fail "the session did not go on: $(head -c 2000 "$work/log")"
echo "gtk session desktop interrupt: ok"
