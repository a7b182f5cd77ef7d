#!/bin/sh
# The Workspace Explorer's picture of a window never shown, under a virtual
# X server: a Form of a loaded workspace that stays hidden, chosen in the
# tree, is drawn off the screen with its controls in place; a change to one
# of its controls draws the picture again (the hidden window paints
# nothing: the change itself tells). That part of the Explorer is compared
# with a stored picture before and after.
# Usage: gtk_session_explorer_hidden_preview_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# Session > Workspace Explorer.
open_explorer() { key F10 Right Right Down Down Down Down Down Down Down Return; }
# The part of the Explorer below its list (the test's theme).
PART=648x128+161+272
first="$here/session_explorer_hidden_preview.png"
second="$here/session_explorer_hidden_preview_changed.png"

# The Form comes in a workspace made without windows: only ASCII is typed
# into the window (a busy toolkit may lose APL characters xdotool types).
cat > "$work/make" <<EOS
'F'⎕WC'Form' 'Hidden'('Visible' 0)('Coord' 'Pixel')('Posn' 600 700)('Size' 100 180)
'F.C'⎕WC'Button' 'Ticked'('Style' 'Check')('State' 1)('Posn' 8 8)('Size' 24 100)
'F.L'⎕WC'Label' 'A label'('Posn' 40 8)('Size' 20 100)
'F.E'⎕WC'Edit' 'typed'('Posn' 64 8)('Size' 26 120)
F.⎕FX'change' 'L.Caption←''Changed!''' 'C.State←0'
)SAVE $work/w
)OFF
EOS
make_workspace
gui_session_files
printf 'WindowRects\\Session=0,0,720,540\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
xdotool search --onlyvisible --name '^Hidden$' >/dev/null 2>&1 && fail "the Form was shown"
open_explorer
find_window "Workspace Explorer"
explorer=$id
focus "$explorer"
# The tree's second row: F.
xdotool mousemove --window "$explorer" 43 70 click 1

# The Explorer's part in $work/$1.png, taken again until it matches the
# stored picture $2 or 20 seconds pass (once, after a rest, when updating).
take_part() {
  i=0
  while :; do
    [ "$update" = "--update-golden" ] && sleep 1.5
    import -window "$explorer" "$work/whole.png" 2>/dev/null || fail "import could not take the picture"
    convert "$work/whole.png" -crop "$PART" +repage "$work/$1.png"
    [ "$update" = "--update-golden" ] && return 0
    ae=$(compare -metric AE -fuzz 2% "$work/$1.png" "$2" null: 2>&1 | sed 's/ .*//')
    case $ae in ''|*[!0-9.e+]*) ae=999999 ;; esac
    [ "$(awk -v a="$ae" 'BEGIN { print (a <= 200) ? 1 : 0 }')" = 1 ] && return 0
    [ $i -lt 40 ] || return 0
    sleep 0.5; i=$((i + 1))
  done
}
take_part before "$first"
focus "$session"
line 'F.change'
take_part after "$second"
focus "$session"
line ')OFF'
await_end
no_toolkit_complaints
if [ "$update" = "--update-golden" ]; then
  cp "$work/before.png" "$first"
  cp "$work/after.png" "$second"
  echo "goldens written: $first $second"
  exit 0
fi
cp "$work/before.png" "$work/shot.png"
check_golden "$first"
cp "$work/after.png" "$work/shot.png"
check_golden "$second"
echo "gtk session explorer hidden preview: ok"
