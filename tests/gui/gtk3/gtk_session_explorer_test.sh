#!/bin/sh
# Docking the Workspace Explorer under a virtual X server: Alt+= in it
# opens its menu, whose Dock moves it into the session frame's dock area
# (its window goes, the setting Dock\Explorer keeps the choice); at the
# next start it opens docked again (the frame compared with a stored
# picture), and Float from the right button on its status line gives it its
# window back.
# Usage: gtk_session_explorer_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# Session > Workspace Explorer.
# The docked Explorer's status line, over the session's status bar (the test's theme).
STATUS_Y=510
open_explorer() { key F10 Right Right Down Down Down Down Down Down Down Return; }

start_gui_session_at_corner
open_explorer
find_window "Workspace Explorer"
focus "$id"
key alt+equal
key Return
await_gone "Workspace Explorer"
await_in "$work/settings" 'Dock\Explorer=docked'
focus "$session"
line ')OFF'
await_end
no_toolkit_complaints

# The next start: docked again; Float gives it its window back.
start_tarvok
gui_session_window
open_explorer
await_picture "$session" "$here/session_explorer.png"
cp "$work/shot.png" "$work/again.png"
xdotool mousemove --window "$session" 100 "$STATUS_Y" click 3
settle
key Down Return
find_window "Workspace Explorer"
await_in "$work/settings" 'Dock\Explorer=floating'
focus "$session"
line ')OFF'
await_end
no_toolkit_complaints
cp "$work/again.png" "$work/shot.png"
check_golden "$here/session_explorer.png"
echo "gtk session explorer docking: ok"
