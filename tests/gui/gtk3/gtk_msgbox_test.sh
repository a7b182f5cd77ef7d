#!/bin/sh
# A MsgBox shown from a callback of a Form: its window belongs to the Form
# (transient for it, a dialog), shows the icon of its Style and is wide
# enough for its whole title; Escape answers it as its Cancel button. The
# box is compared with the stored picture.
# Usage: gtk_msgbox_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Orders' ('Coord' 'Pixel')('Posn' 40 40)('Size' 200 300)
∇ask
 'F.M'⎕WC'MsgBox' 'Leave the order entry without saving' 'There are orders not saved yet.' 'Query' ('Btns' ('Yes' 'No' 'Cancel'))
 'F.M'⎕WS'Event' ('MsgBtn1' 1)('MsgBtn2' 1)('MsgBtn3' 1)
 ⎕←'answer ',⍕2⊃⎕DQ'F.M'
 ⎕NQ'F' 1002
∇
'F'⎕WS('Event' 1001 'ask')('Event' 1002 1)
⎕NQ'F' 1001 ⋄ _←⎕DQ'F'
EOF2

start_tarvok
find_window Orders
form=$id
find_window 'Leave the order entry without saving'
box=$id
# The box stands over its Form, as a dialog.
owner=$(xprop -id "$box" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
[ -n "$owner" ] || fail "the box is transient for no window"
[ "$((owner))" = "$((form))" ] || fail "the box is transient for $owner, not the Form ($form)"
xprop -id "$box" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG || fail "the box is no dialog"
# All of its title fits: the box is wider than the title's text.
width=$(xwininfo -id "$box" | sed -n 's/^ *Width: //p')
[ "$width" -ge 300 ] || fail "the box is $width pixels wide: too narrow for its title"
await_picture "$box" "$here/msgbox.png"
cp "$work/shot.png" "$work/box.png"
focus "$box"
xdotool key Escape
await_out '^answer MsgBtn3$'
await_end
no_toolkit_complaints
cp "$work/box.png" "$work/shot.png"
check_golden "$here/msgbox.png"
echo "gtk msgbox: ok"
