#!/bin/sh
# The colour-scheme dialog in the GTK session under a virtual X server:
# Session > Colours opens on the scheme in use; on the Syntax page the
# Error element's foreground button opens its palette, blue is picked there
# with the keyboard, and OK saves the scheme with Error in blue.
# Usage: gtk_session_colours_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

gui_session_files
# The scheme "two": Error red (colour code 129, foreground).
printf 'Colours\\SchemeName=two\nColours\\Schemes\\two\\Data=0100000081%s\n' "00FF0000" > "$work/settings"
start_tarvok
gui_session_window

key F10 Right Right Down u
find_window "Colours"
colours=$id
focus "$colours"
# The Syntax page, its first button (Error's foreground), its palette.
key Right
key Tab
key Return
settle
# The keys start on red (the third colour of the first row); blue is the
# first of the second row.
key Left Left Down
key Return
key alt+o
# 73 records (hexadecimal 49); Error's (code 81, foreground) blue.
i=0
while ! grep -q 'Data=49000000' "$work/settings" && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
grep -q 'Data=49000000.*81000000FF' "$work/settings" || fail "Error was not saved blue: $(cat "$work/settings")"
await_gone "Colours"

focus "$session"
line ')OFF'
await_end
no_toolkit_complaints
echo "gtk session colours: ok"
