#!/bin/sh
# The Workspace Explorer's picture of a GUI object under a virtual X server:
# a Menu chosen in the tree shows its items (a ticked one, a separator) in a
# raised frame below the list (that part of the window compared with a
# stored picture).
# Usage: gtk_session_explorer_preview_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# Session > Workspace Explorer.
open_explorer() { key F10 Right Right Down Down Down Down Down Down Down Return; }
# The part of the Explorer below its list (the test's theme).
PART=648x128+161+272
golden="$here/session_explorer_preview.png"

# The Menu comes in a workspace made without windows: only ASCII is typed
# into the window (a busy toolkit may lose APL characters xdotool types).
cat > "$work/make" <<EOS
'M'⎕WC'Menu' ⋄ 'M.A'⎕WC'MenuItem' '&Open' ⋄ 'M.B'⎕WC'MenuItem' 'Save'('Checked' 1) ⋄ 'M.S'⎕WC'Separator' ⋄ 'M.C'⎕WC'MenuItem' 'Quit'
)SAVE $work/w
)OFF
EOS
make_workspace
start_gui_session_at_corner "$work/w"
open_explorer
find_window "Workspace Explorer"
explorer=$id
focus "$explorer"
# The tree's second row: M.
xdotool mousemove --window "$explorer" 43 70 click 1
[ "$update" = "--update-golden" ] && sleep 1.5
i=0
while :; do
  import -window "$explorer" "$work/whole.png" 2>/dev/null || fail "import could not take the picture"
  convert "$work/whole.png" -crop "$PART" +repage "$work/shot.png"
  [ "$update" = "--update-golden" ] && break
  ae=$(compare -metric AE -fuzz 2% "$work/shot.png" "$golden" null: 2>&1 | sed 's/ .*//')
  case $ae in ''|*[!0-9.e+]*) ae=999999 ;; esac
  [ "$(awk -v a="$ae" 'BEGIN { print (a <= 200) ? 1 : 0 }')" = 1 ] && break
  [ $i -lt 40 ] || break
  sleep 0.5; i=$((i + 1))
done
focus "$session"
line ')OFF'
await_end
no_toolkit_complaints
check_golden "$golden"
echo "gtk session explorer preview: ok"
