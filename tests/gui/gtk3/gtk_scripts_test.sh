#!/bin/sh
# The session scripts of the GUI objects, written for the headless window
# system, run again under the toolkit on a virtual X server: the same
# output, byte for byte. Left out: scripts whose output holds text
# extents (the fonts differ: canvas, events, events_ns, objects,
# grid_edit, grid_geometry, grid_model, tabcontrol), kinds the toolkit does not show yet
# (hotkey: NONCE ERROR), and dialogs and Locators,
# which wait for a real answer under a display (dialogs, locator; the
# tests of real windows answer them).
# Usage: gtk_scripts_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
scripts=$(cd "$here/../scripts" && pwd)
runner=$(cd "$here/../.." && pwd)/run_script.sh

export GTK_THEME=Adwaita GDK_SCALE=1 GDK_DPI_SCALE=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
export FONTCONFIG_FILE="$here/fonts.conf"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
failed=""
for name in app_rules attach bindings calendar clipboard coolband coords copies create default_places fields grid_blocks grid_comments grid_locks guiclass \
            listview object_lives paren props propsheet range richedit session_object spinner splitter status_state timer_clock toolbutton; do
  [ -f "$scripts/$name.apltest" ] || fail "no script $name.apltest"
  sed 's/^#! env: GUI=headless$/#! env: GUI=gtk/' "$scripts/$name.apltest" > "$work/$name.apltest"
  grep -q '^#! env: GUI=gtk$' "$work/$name.apltest" || fail "$name.apltest does not choose its window system"
  if ! sh "$runner" "$tarvok" "$work/$name.apltest" > "$work/$name.log" 2>&1; then
    cat "$work/$name.log"
    failed="$failed $name"
  fi
done
[ -z "$failed" ] || fail "different under GUI=gtk:$failed"
echo "gtk scripts: ok"
