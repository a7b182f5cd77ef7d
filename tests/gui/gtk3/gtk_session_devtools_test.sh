#!/bin/sh
# The Event Viewer in the GTK session under a virtual X server: Session >
# Event Viewer logs the GUI events that follow, a row each in a list of
# the ten columns, renewed at the prompt, the oldest going past its
# maxentries (compared with a stored picture). Closing the viewer stops its
# logging. (The other tools' windows: gtk_session_tools_test.sh.)
# Usage: gtk_session_devtools_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
command -v convert >/dev/null 2>&1 || { echo "skipped: convert is not installed (scripts/bootstrap installs it)"; exit 77; }

# The workspace, made by a session without windows: only plain characters
# are typed into the session window (one of another keyboard can be lost
# on a loaded machine).
cat > "$work/make" <<EOS
ev←{_←'F'⎕WC'Form'('Visible' 0) ⋄ _←⎕NQ 'F' 'MouseDown' 10 20 1 0 ⋄ _←⎕NQ 'F' 'KeyPress' 'a'}
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
# At most three rows: the second run's rows push the oldest out.
printf 'Event Viewer\\maxentries=3\n' > "$work/settings"
start_tarvok "$work/w"

gui_session_window "$work/w - Tarvok APL/V"
# Session > Event Viewer.
key F10 Right Right Down Down Down Down Down Down Down Down Return
find_window "Event Viewer"
viewer=$id
settle
import -window "$viewer" "$work/empty.png" 2>/dev/null || fail "import could not take the Event Viewer"
focus "$session"
line 'ev 0'
# Until the rows show (up to 20 seconds).
i=0
while :; do
  import -window "$viewer" "$work/events.png" 2>/dev/null || fail "import could not take the Event Viewer"
  ae=$(compare -metric AE "$work/empty.png" "$work/events.png" null: 2>&1 | sed 's/ .*//')
  [ "$ae" != 0 ] && break
  [ $i -lt 40 ] || fail "the Event Viewer showed no new rows"
  sleep 0.5; i=$((i + 1))
done
line 'ev 0'
await_picture "$viewer" "$here/session_devtools.png"
line ')OFF'
await_end
check_golden "$here/session_devtools.png"
echo "gtk session devtools: ok"
