#!/bin/sh
# The GTK session painted with a colour scheme, under a virtual X server:
# the session starts in its own colours; the scheme "Night" chosen in
# Session > Colours and OK repaints the log at once (its lines in the
# session's colours, the input line in its own); a traced function shows
# its characters by their elements over the suspended function's ground
# and the traced line in its colours.
# Usage: gtk_session_scheme_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

gui_session_files
# Night: the session light on dark blue, its input line green on blue, the
# windows' background dark grey with numbers orange, comments green,
# strings pink, primitives white, names blue, system names gold, a
# suspended function's ground dark red, and the traced line black on amber.
printf 'Colours\\Schemes\\Night\\Data=%s\n' \
  10000000FC00F0F0F0FC01401818FA00FFF090FA01102040F90090FF90F901203860FE011E1E288800FF8040890080C0808B00FF80FF8400FFFFFF870080C0FF8600C0C0FF8300FFD040FF00000000FF01FFC000 \
  > "$work/settings"
start_tarvok
gui_session_window
# Slowly: xdotool maps each APL character to a spare key just before it
# types it, and a busy toolkit that reads the key after the next mapping
# gets another character.
type_delay=120
line "⎕FX 'r←foo x' 'r←x+1 ⍝ one' 'r←r,⍴''ab'''"
type_delay=30
line '1+1'

# Session > Colours: the scheme chosen with the keyboard in the first
# page's list, then OK.
key F10 Right Right Down u
find_window "Colours"
focus "$id"
key Tab
key Down
key alt+o
await_in "$work/settings" 'Colours\SchemeName=Night'
await_gone "Colours"
focus "$session"
await_picture "$session" "$here/session_scheme.png"
cp "$work/shot.png" "$work/session.png"

focus "$session"
xdotool type --delay 50 'foo 20'
key ctrl+t
find_window Debugger
debugger=$id
focus "$debugger"
# (Without the status line, which names the time the function was fixed.)
await_part "$debugger" "$work/shot.png" "$here/session_scheme_trace.png" 0 0 30
cp "$work/shot.png" "$work/trace.png"
key Return
key Return
focus "$session"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F -- '21 2' "$work/log" || fail "the traced function did not end: $(cat "$work/log")"

if [ "$update" = "--update-golden" ]; then
  cp "$work/session.png" "$here/session_scheme.png"
  cp "$work/trace.png" "$here/session_scheme_trace.png"
  echo "goldens written"
  exit 0
fi
cp "$work/session.png" "$work/shot.png"
check_golden "$here/session_scheme.png"
cp "$work/trace.png" "$work/shot.png"
check_golden "$here/session_scheme_trace.png"
echo "gtk session colour scheme: ok"
