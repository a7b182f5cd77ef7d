#!/bin/sh
# The Workspace Explorer's icon view in the GTK session under a virtual X
# server: Icons shows the names of # under icons of their kinds, and a
# namespace opened there (a double click) is chosen in the tree and shows
# its own names.
# Usage: gtk_session_icons_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

gui_session_files
start_tarvok
gui_session_window
line "'ns'⎕NS'' ⋄ ns.inner←1 ⋄ ⎕FX 'r←foo x' 'r←x'"

key F10 Right Right Down Down Down Down Down Down Down Return
find_window "Workspace Explorer"
explorer=$id
focus "$explorer"
key alt+i
# ns is the second icon (foo, ns in name order, 96 pixels apart); the
# double click again should it have come as two clicks (a loaded machine),
# where ns's own view has no icon.
act_until_picture "$explorer" "$here/tools_icons.png" xdotool mousemove --window "$explorer" 310 70 click --repeat 2 --delay 80 1
await_picture "$explorer" "$here/tools_icons.png"
check_golden "$here/tools_icons.png" "ns chosen in the tree, its name inner under an icon"

focus "$session"
line ')OFF'
await_end
echo "gtk session icons: ok"
