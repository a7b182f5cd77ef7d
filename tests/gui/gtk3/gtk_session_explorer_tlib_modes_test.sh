#!/bin/sh
# The view modes of the Workspace Explorer's type-library list under a
# virtual X server: a registered library's attributes, in details at
# first; the list's menu (a right click in it) shows them as large icons,
# as small icons (the menu then has Small Icons checked) and as a list of
# names (each window compared with a stored picture), and Details brings
# back the list as it was.
# Usage: gtk_session_explorer_tlib_modes_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

explorer_at_registered_library
settle "the library's attributes"
window_shot "$explorer" "$work/details.png"

# The list's menu at a point of the list, its item $1 (from 1) chosen by
# keys once the menu is there; $2 says which.
menu_x=560 menu_y=200
open_menu() {
  xdotool mousemove --window "$explorer" $menu_x $menu_y click 3
  settle "the list's menu"
}
choose() {
  open_menu
  i=0
  while [ $i -lt "$1" ]; do xdotool key Down; i=$((i + 1)); done
  key Return
}
# The picture that the command after $1 takes into $work/shot.png, taken
# again until it matches the stored picture $here/$1 or 20 seconds pass
# (once, after a rest, when updating); kept as $work/$1 for the end.
take() {
  name=$1
  shift
  [ "$update" = "--update-golden" ] && { settle "the window's last change"; sleep 1; }
  i=0
  while :; do
    "$@"
    { [ "$update" = "--update-golden" ] || picture_matches "$work/shot.png" "$here/$name" || [ $i -ge 40 ]; } && break
    sleep 0.5; i=$((i + 1))
  done
  cp "$work/shot.png" "$work/$name"
}
shot_explorer() { window_shot "$explorer" "$work/shot.png"; }
# The screen where the menu opens.
eval "$(xdotool getwindowgeometry --shell "$explorer" | grep '^[XY]=')"
shot_menu() {
  import -window root -crop "170x120+$((X + menu_x))+$((Y + menu_y))" +repage "$work/shot.png" 2>/dev/null ||
    fail "import could not take the screen"
}
choose 1 "Large Icons"
take session_explorer_tlib_large.png shot_explorer
choose 2 "Small Icons"
take session_explorer_tlib_small.png shot_explorer
# The menu again: Small Icons checked.
open_menu
take session_explorer_tlib_menu.png shot_menu
key Escape
choose 3 "List Icons"
take session_explorer_tlib_list.png shot_explorer
choose 4 "Details"
await_match "$explorer" "$work/shot.png" "$work/details.png" 0
ae=$(compare -metric AE "$work/shot.png" "$work/details.png" null: 2>&1 | sed 's/ .*//')
[ "$ae" = 0 ] || fail "Details did not bring back the list as it was ($ae pixels differ)"
focus "$session"
line ')OFF'
await_end
no_toolkit_complaints
for g in large small menu list; do
  f=session_explorer_tlib_$g.png
  if [ "$update" = "--update-golden" ]; then
    cp "$work/$f" "$here/$f"
    echo "golden written: $here/$f"
  else
    cp "$work/$f" "$work/shot.png"
    check_golden "$here/$f"
  fi
done
echo "gtk session explorer type-library view modes: ok"
