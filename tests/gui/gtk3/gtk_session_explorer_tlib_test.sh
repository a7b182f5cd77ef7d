#!/bin/sh
# The Workspace Explorer's type-library page under a virtual X server: with
# a library registered (an OLEServer's, by OLERegister) the page's root
# TypeLibs shows before MetaData; the menu of the registered library's item
# loads it after a yes in the box "Type Libraries", and under Loaded
# Libraries the library's co-classes, chosen, are listed (the window
# compared with a stored picture); the library's menu's Unload, after a
# yes, takes it off the list again.
# Usage: gtk_session_explorer_tlib_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The box's question answered yes (its default button).
answer_yes() {
  find_window "Type Libraries"
  focus "$id"
  key Return
  await_gone "Type Libraries"
  focus "$explorer"
}

explorer_at_registered_library
key shift+F10
key Return
answer_yes
# Loaded Libraries now has the library: opened, and the library chosen.
key_changes "$explorer" Up "to Registered Libraries"
key_changes "$explorer" Up "to Loaded Libraries"
key_changes "$explorer" plus "Loaded Libraries"
key_changes "$explorer" Down "to the loaded library"
key_changes "$explorer" plus "the loaded library"
key_changes "$explorer" Down "to its co-classes"
await_picture "$explorer" "$here/session_explorer_tlib.png"
cp "$work/shot.png" "$work/loaded.png"
# The library's Unload (the first item its menu offers), after a yes.
key_changes "$explorer" Up "to the loaded library"
key shift+F10
key Return
answer_yes
settle "the page after the unload"
window_shot "$explorer" "$work/unloaded.png"
ae=$(compare -metric AE "$work/loaded.png" "$work/unloaded.png" null: 2>&1 | sed 's/ .*//')
[ "$ae" != 0 ] || fail "the page did not change after Unload"
focus "$session"
line ')OFF'
await_end
no_toolkit_complaints
cp "$work/loaded.png" "$work/shot.png"
check_golden "$here/session_explorer_tlib.png"
echo "gtk session explorer type-library page: ok"
