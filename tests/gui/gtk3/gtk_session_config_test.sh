#!/bin/sh
# The configuration dialog's folder list in the GTK session under a virtual
# X server: on the User Commands page a folder typed into the list's entry
# and Return adds it at the top, Move Down moves it below the folder that
# was there, and OK writes both in that order (and says they are read at
# the next start); a key field takes a combination of keys.
# Usage: gtk_session_config_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

gui_session_files
printf 'MOSK\\CommandFolder=/old\n' > "$work/settings"
start_tarvok
gui_session_window

# Session > Configure, then the User Commands page (the 12th) and into it.
key F10 Right Right Down g
find_window "Configuration"
config=$id
focus "$config"
key Right Right Right Right Right Right Right Right Right Right Right
key Tab
xdotool type --delay 40 "/tmp/cmds"
key Return
key alt+d
key alt+o
await_in "$work/settings" 'MOSK\CommandFolder=/old;/tmp/cmds'
# The folders are read at start-up: a box says so.
find_window "Configuration"
focus "$id"
key Return
await_gone "Configuration"

# A key field on the Auto Complete page (the 10th) takes the combination
# pressed; Shift+Tab leaves it, OK writes its key code word (Control and
# Shift, F5) and, the setting being live, asks nothing.
focus "$session"
key F10 Right Right Down g
find_window "Configuration"
focus "$id"
key Right Right Right Right Right Right Right Right Right
key Tab Tab Tab Tab Tab Tab Tab Tab
key ctrl+shift+F5
key shift+Tab
key alt+o
await_in "$work/settings" 'AutoComplete\CompleteKey1=884'
await_gone "Configuration"

focus "$session"
line ')OFF'
await_end
no_toolkit_complaints
echo "gtk session config: ok"
