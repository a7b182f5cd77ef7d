#!/bin/sh
# Move to Class's class selector under a virtual X server, given by a ⎕SE
# menu item bound to [MoveToClass] for the edit window last used. With the
# caret on no name nothing opens. With the caret after a name the selector
# opens at the pointer, 200 by 200 pixels, with the keyboard; "#" opened
# with a click lists the namespace N and the class Shape (the stored
# picture); a key closes it. Opened again under a window manager, a click
# on the edit window closes it. The script is left as it was.
# Usage: gtk_session_classsel_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools, no toolkit module or no window manager)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
need_window_manager

cat > "$work/make" <<EOS
⎕FIX ':Class Shape' '∇ r←Area' ':Access Public' 'r←4' '∇' ':EndClass'
⎕FIX ':Namespace N' '∇ r←Go' 'r←1' '∇' ':EndNamespace'
orig←⎕SRC Shape
same←{⎕←'same ',⍕orig≡⎕SRC Shape}
mkbar←{_←'⎕SE.mb'⎕WC'MenuBar' ⋄ _←'⎕SE.mb.m'⎕WC'Menu' '&Tools' ⋄ _←'⎕SE.mb.m.c'⎕WC'MenuItem' 'Move to Class'('Event' 'Select' '[MoveToClass]')}
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
printf 'WindowRects\\Session=0,0,600,400\nWindowRects\\EditWindow=620,40,500,300\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line 'mkbar 0'
line ')ED Shape'
find_window Shape
edit=$id
# Move to Class from the session's Tools menu (the fourth), the session
# window made the active one first.
move_to_class() {
  if [ -n "$wm" ]; then xdotool windowactivate --sync "$session" 2>/dev/null; else xdotool windowfocus --sync "$session"; fi
  key F10 Right Right Right Down Return
}
# The same until the selector shows, in $sel: on a loaded machine a key
# can come before the menu it is for has opened.
open_selector() {
  tries=0
  sel=""
  while [ -z "$sel" ] && [ $tries -lt 5 ]; do
    [ $tries -gt 0 ] && key Escape
    move_to_class
    i=0
    while [ -z "$sel" ] && [ $i -lt 50 ]; do
      sel=$(xdotool search --onlyvisible --name '^Move to Class$' 2>/dev/null | head -1)
      [ -n "$sel" ] || { sleep 0.1; i=$((i + 1)); }
    done
    tries=$((tries + 1))
  done
  [ -n "$sel" ] || fail "the selector did not open"
}
# The caret at the start of ":Class Shape": no name, nothing opens. The
# session serves what comes in order: once N's window (asked for next)
# shows, the command was served.
move_to_class
line ')ED N'
find_window N
[ -z "$(xdotool search --onlyvisible --name '^Move to Class$' 2>/dev/null)" ] ||
  fail "the selector opened without a name under the caret"
focus "$id"
key Escape
await_gone N
# The caret after Area.
focus "$edit"
key Down End
xdotool mousemove 300 200
open_selector
geometry=$(xdotool getwindowgeometry "$sel" | tr -d ' ' | tr '\n' ' ')
case $geometry in
  *Position:300,200*Geometry:200x200*) ;;
  *) fail "the selector is not 200 by 200 at the pointer: $geometry" ;;
esac
[ "$(xdotool getwindowfocus)" = "$sel" ] || fail "the selector does not have the keyboard"
# "#" opened by its expander: its names come from the workspace.
xdotool mousemove --window "$sel" 10 10 click 1
await_picture "$sel" "$here/session_classsel.png"
cp "$work/shot.png" "$work/tree.png"
key Down
await_gone 'Move to Class'
# A click on the edit window makes it the active one (the window
# manager's doing, so one runs from here on): the selector loses the
# keyboard and goes.
start_window_manager
open_selector
i=0
until [ "$(xdotool getwindowfocus)" = "$sel" ]; do
  [ $i -lt 100 ] || fail "the selector did not take the keyboard"
  sleep 0.1; i=$((i + 1))
done
xdotool mousemove --window "$edit" 200 150 click 1
await_gone 'Move to Class'
focus "$edit"
key Escape
await_gone Shape
focus "$session"
line 'same 0'
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F -- 'same 1' "$work/log" || { cat "$work/log"; fail "the script changed"; }
no_toolkit_complaints
cp "$work/tree.png" "$work/shot.png"
check_golden "$here/session_classsel.png"
echo "gtk session class selector: ok"
