#!/bin/sh
# The Workspace Explorer's picture of a window under a virtual X server: a
# Form shown by a loaded workspace, chosen in the tree, is drawn below the
# list as the toolkit draws it (its check box, label and edit field in
# place), that part of the Explorer compared with a stored picture.
# Usage: gtk_session_explorer_window_preview_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# Session > Workspace Explorer.
open_explorer() { key F10 Right Right Down Down Down Down Down Down Down Return; }
# The part of the Explorer below its list (the test's theme).
PART=648x128+161+272
golden="$here/session_explorer_window_preview.png"

# The Form comes in a workspace made without windows: only ASCII is typed
# into the window (a busy toolkit may lose APL characters xdotool types).
cat > "$work/make" <<EOS
'F'⎕WC'Form' 'Pic'('Coord' 'Pixel')('Posn' 600 700)('Size' 100 180)
'F.C'⎕WC'Button' 'Ticked'('Style' 'Check')('State' 1)('Posn' 8 8)('Size' 24 100)
'F.L'⎕WC'Label' 'A label'('Posn' 40 8)('Size' 20 100)
'F.E'⎕WC'Edit' 'typed'('Posn' 64 8)('Size' 26 120)
)SAVE $work/w
)OFF
EOS
make_workspace
gui_session_files
printf 'WindowRects\\Session=0,0,720,540\n' > "$work/settings"
start_tarvok "$work/w"
find_window "Pic"
gui_session_window "$work/w - Tarvok APL/V"
open_explorer
find_window "Workspace Explorer"
explorer=$id
focus "$explorer"
# The tree's second row: F.
xdotool mousemove --window "$explorer" 43 70 click 1
if [ "$update" = "--update-golden" ]; then
  settle
  import -window "$explorer" "$work/whole.png" 2>/dev/null || fail "import could not take the picture"
  convert "$work/whole.png" -crop "$PART" +repage "$work/shot.png"
else
  i=0
  while :; do
    import -window "$explorer" "$work/whole.png" 2>/dev/null || fail "import could not take the picture"
    convert "$work/whole.png" -crop "$PART" +repage "$work/shot.png"
    ae=$(compare -metric AE -fuzz 2% "$work/shot.png" "$golden" null: 2>&1 | sed 's/ .*//')
    case $ae in ''|*[!0-9.e+]*) ae=999999 ;; esac
    [ "$(awk -v a="$ae" 'BEGIN { print (a <= 200) ? 1 : 0 }')" = 1 ] && break
    [ $i -lt 40 ] || break
    sleep 0.5; i=$((i + 1))
  done
fi
focus "$session"
line ')OFF'
await_end
no_toolkit_complaints
check_golden "$golden"
echo "gtk session explorer window preview: ok"
