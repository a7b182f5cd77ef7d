#!/bin/sh
# A SysTrayItem's icon under a virtual X server and a session bus of the
# test's own (the test plays the tray's host with gdbus): the item is on the
# bus with its tip and its Icon's picture; the host's menu request is a
# right-button MouseDown and MouseUp, its click a left-button one whose
# default opens the item's Menu, where the keyboard chooses an item; two
# middle clicks within the double-click time are a MouseDown, MouseUp,
# MouseDblClick and MouseUp (the host tells no double click: the icon makes
# it of the second click), a third click a MouseDown again; the item leaves
# the bus when its object goes.
# Usage: gtk_systray_test.sh TARVOK
#   (exit 77: no X server tools, no toolkit module or no D-Bus tools)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
for t in dbus-daemon gdbus; do
  command -v $t >/dev/null 2>&1 || { echo "skipped: $t is not installed"; exit 77; }
done

bus=""
trap 'own_kill "$pid"; own_kill "$bus"; rm -rf "$work"' EXIT
start_session_bus

# The toolkit's double-click time made long: a loaded machine may take a
# while between two calls of the test's host.
mkdir -p "$work/gtk-3.0"
printf '[Settings]\ngtk-double-click-time=3000\n' > "$work/gtk-3.0/settings.ini"

cat > "$work/in" <<EOF
down←{⎕←'down',2↓⍵ ⋄ 1}
up←{⎕←'up',2↓⍵ ⋄ 1}
dbl←{⎕←'double',2↓⍵ ⋄ 1}
'S'⎕WC'SysTrayItem'('Tip' 'Tray of mine')('Event' ('MouseDown' 'down')('MouseUp' 'up')('MouseDblClick' 'dbl'))
'S.M'⎕WC'Menu'
'S.M.Q'⎕WC'MenuItem' '&Quit' ('Event' 'Select' 1)
'S.I'⎕WC'Icon'('Bits'(16 16⍴0 1))('CMap'(2 3⍴255 0 0 0 0 255))
S.(Popup IconObj)←'S.M' 'S.I'
⎕←'ready'
r←⎕DQ'S'
⎕←'chose ',2⊃r
⎕EX'S'
⎕←'gone'
⎕DL 60
EOF
start_tarvok
await_out '^ready'
item="org.kde.StatusNotifierItem-$pid-2"
call() {
  gdbus call --session --dest "$item" --object-path /StatusNotifierItem/2 --method "$@" 2>&1
}
i=0
while ! call org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip | grep -q -F 'Tray of mine'; do
  [ $i -lt 300 ] || fail "the item has no tip: $(call org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip)"
  sleep 0.1; i=$((i + 1))
done
# The Icon's 16 by 16 picture, its first pixel opaque red (ARGB).
pix=$(call org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem IconPixmap)
echo "$pix" | grep -q '(16, 16, \[byte 0xff, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff' ||
  fail "the item's picture: $pix"

call org.kde.StatusNotifierItem.ContextMenu 300 300 >/dev/null || fail "the item took no ContextMenu"
await_out '^down 516 0'
await_out '^up 517 0'
# The screen under 300 300 is black until a menu shows there.
menu_shown() {
  m=$(import -window root -crop 20x10+305+305 +repage -format '%[fx:mean]' info: 2>/dev/null)
  [ "$(awk -v m="${m:-0}" 'BEGIN { print (m > 0.3) ? 1 : 0 }')" = 1 ]
}
menu_shown && fail "a menu after the right button"
call org.kde.StatusNotifierItem.SecondaryActivate 300 300 >/dev/null || fail "the item took no SecondaryActivate"
call org.kde.StatusNotifierItem.SecondaryActivate 301 300 >/dev/null
await_out '^double 521 0'
await_out '^up 520 0' 2
call org.kde.StatusNotifierItem.SecondaryActivate 300 300 >/dev/null
await_out '^down 519 0' 2
await_out '^up 520 0' 3
[ "$(grep -c '^double' "$work/out")" = 1 ] || fail "the third click was a double click"
sed -n '/^down 519/,$p' "$work/out" | grep -E '^(down|up|double) 5(19|20|21)' | head -4 | tr '\n' ' ' > "$work/order"
[ "$(cat "$work/order")" = "down 519 0 up 520 0 double 521 0 up 520 0 " ] || fail "the clicks came as $(cat "$work/order")"
call org.kde.StatusNotifierItem.Activate 300 300 >/dev/null || fail "the item took no Activate"
await_out '^down 513 0'
await_out '^up 514 0'
i=0
while ! menu_shown; do
  [ $i -lt 60 ] || fail "the item's menu did not show"
  sleep 0.5; i=$((i + 1))
done
xdotool key Down
settle
xdotool key Return
await_out '^chose Select'
i=0
while gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.ListNames | grep -q -F "$item"; do
  [ $i -lt 300 ] || fail "the item stayed on the bus"
  sleep 0.1; i=$((i + 1))
done
await_out '^gone'
echo "gtk systray: ok"
