#!/bin/sh
# The development tools in the GTK session under a virtual X server:
# Session > Workspace Explorer shows # and ⎕SE with the namespaces, folders
# and names below them; Session > Event Viewer logs the GUI events that
# follow, a row each, renewed at the prompt (both compared with stored
# pictures). Closing the viewer stops its logging.
# Usage: gtk_session_devtools_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
command -v convert >/dev/null 2>&1 || { echo "skipped: convert is not installed (scripts/bootstrap installs it)"; exit 77; }

gui_session_files
start_tarvok

gui_session_window
sleep 0.3
line "v←1 ⋄ ⎕FX ,⊂'foo' ⋄ 'ns'⎕NS'' ⋄ ns.x←⍳3"
# Session > Workspace Explorer, then Session > Event Viewer.
key F10 Right Right Down Down Down Down Down Down Down Return
find_window "Workspace Explorer"
sleep 0.5
import -window "$id" "$work/explorer.png" 2>/dev/null || fail "import could not take the Workspace Explorer"
xdotool windowfocus --sync "$session"
sleep 0.3
key F10 Right Right Down Down Down Down Down Down Down Down Return
find_window "Event Viewer"
viewer=$id
sleep 0.5
import -window "$viewer" "$work/empty.png" 2>/dev/null || fail "import could not take the Event Viewer"
xdotool windowfocus --sync "$session"
sleep 0.3
line "'F'⎕WC'Form'('Visible' 0) ⋄ ⎕NQ 'F' 'MouseDown' 10 20 1 0 ⋄ ⎕NQ 'F' 'KeyPress' 'a'"
sleep 1
import -window "$viewer" "$work/events.png" 2>/dev/null || fail "import could not take the Event Viewer"
convert "$work/explorer.png" "$work/events.png" -append "$work/shot.png" || fail "convert failed"
line ')OFF'
await_end
ae=$(compare -metric AE "$work/empty.png" "$work/events.png" null: 2>&1 | sed 's/ .*//')
[ "$ae" != 0 ] || fail "the Event Viewer showed no new rows"
check_golden "$here/session_devtools.png"
echo "gtk session devtools: ok"
