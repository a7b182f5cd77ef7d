#!/bin/sh
# Object Properties' parameter grid in the GTK session under a virtual X
# server: a function of an OLEServer shows its Signature page, its
# settings (help text, number, type, kind) over the grid filled from its
# header; Optional ticked on the second of three parameters ticks the
# third; the right button's menu adds a parameter at the row; Apply stores
# the signature, and the sheet opened again shows it as the COM layer now
# describes it (the window compared with a stored picture).
# Usage: gtk_session_param_grid_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

golden="$here/session_param_grid.png"
# Session > Object Properties (of the name at the caret).
open_props() { key F10 Right Right Down Down Down Down Down Down Down Down Down Down Down Return; }

# The server comes in a workspace made without windows: only ASCII is
# typed into the window (a busy toolkit may lose APL characters).
cat > "$work/make" <<EOS
'S'⎕WC'OLEServer' ⋄ S.⎕FX 'r←Foo (a b c)' 'r←a'
)SAVE $work/w
)OFF
EOS
make_workspace
start_gui_session_at_corner "$work/w"
xdotool type --delay 50 "S.Foo"
open_props
find_window "#.S.Foo Properties"
props=$id
focus "$props"
# The Signature tab; the grid's rows under the settings, 24 pixels apart
# from Foo's at 251.
xdotool mousemove --window "$props" 300 18 click 1
settle
xdotool mousemove --window "$props" 352 299 click 1
settle
xdotool mousemove --window "$props" 60 275 click 3
i=0
while ! xdotool search --onlyvisible --name '^tarvok$' >/dev/null 2>&1; do
  [ $i -lt 100 ] || fail "the grid's menu did not open"
  sleep 0.1; i=$((i + 1))
done
settle
key Down Return
settle
xdotool mousemove --window "$props" 379 386 click 1
settle
# The sheet again: the signature as stored.
focus "$session"
open_props
focus "$props"
await_picture "$props" "$golden"
focus "$session"
key End Return
line ')OFF'
await_end
no_toolkit_complaints
check_golden "$golden"
echo "gtk session param grid: ok"
