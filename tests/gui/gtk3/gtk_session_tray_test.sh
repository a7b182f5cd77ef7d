#!/bin/sh
# The tray icon under a virtual X server and a session bus of the test's
# own: the session's StatusNotifierItem is on the bus from the start, its
# tip names the workspace and follows )WSID, and the Weak Interrupt of the
# menu a host asks for (ContextMenu) stops an endless loop. With
# InterruptThread=0 there is no item.
# Usage: gtk_session_tray_test.sh TARVOK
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

# The Weak Interrupt of the menu opened at 300 300 (the test's theme).
WEAK_Y=340
names() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames 2>/dev/null
}
# The item's property $1.
prop() {
  gdbus call --session --dest "org.kde.StatusNotifierItem-$pid-1" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1" 2>&1
}
# Until the item's tip holds the text $1, polled for up to 30 seconds.
await_tip() {
  i=0
  while ! prop ToolTip | grep -q -F -- "$1"; do
    [ $i -lt 300 ] || fail "the tray's tip has no $1: $(prop ToolTip)"
    sleep 0.1; i=$((i + 1))
  done
}

# Until the menu shows at 300 300 (over the log's empty rows), polled for
# up to 30 seconds.
await_menu() {
  i=0
  while :; do
    import -window root "$work/menu.png" 2>/dev/null || fail "import could not take the picture"
    m=$(convert "$work/menu.png" -crop 150x90+300+300 +repage -format '%[fx:mean]' info: 2>/dev/null)
    [ "$(awk -v m="${m:-1}" 'BEGIN { print (m < 0.99) ? 1 : 0 }')" = 1 ] && return 0
    [ $i -lt 60 ] || fail "the tray's menu did not show"
    sleep 0.5; i=$((i + 1))
  done
}

gui_session_files
start_tarvok
gui_session_window
await_tip "CLEAR WS - Tarvok APL/V Settings"
line ")WSID traywork"
await_tip "traywork - Tarvok APL/V Settings"
# The line that says it runs, then loops for ever. A loaded X server may
# lose a typed key (the line then fails at the prompt): after 15 seconds
# without a sign it is typed once more, writing a file of its own.
line_running "'go'⎕NAPPEND('$work/go'⎕NCREATE 0) ⋄ ⎕NUNTIE ⍬ ⋄ {⍵+1}⍣{0}0"
i=0
while ! grep -q -F go "$work/go" "$work/go_again" 2>/dev/null; do
  [ $i -ne 150 ] || line_running "'go'⎕NAPPEND('$work/go_again'⎕NCREATE 0) ⋄ ⎕NUNTIE ⍬ ⋄ {⍵+1}⍣{0}0"
  [ $i -lt 300 ] || fail "the loop did not start"
  sleep 0.1; i=$((i + 1))
done
gdbus call --session --dest "org.kde.StatusNotifierItem-$pid-1" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.ContextMenu 300 300 >/dev/null || fail "the item took no ContextMenu"
await_menu
xdotool mousemove 340 "$WEAK_Y" click 1
settle
focus "$session"
line "'back',' again'"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F -- 'back again' "$work/log" || fail "the loop was not interrupted: $(cat "$work/log")"
grep -a -q INTERRUPT "$work/log" || fail "no INTERRUPT in the log: $(cat "$work/log")"

# InterruptThread=0: no item.
printf 'InterruptThread=0\n' > "$work/settings"
: > "$work/s.TLF"
start_tarvok
gui_session_window
line "'go'⎕NAPPEND('$work/go2'⎕NCREATE 0) ⋄ ⎕NUNTIE ⍬"
await_in "$work/go2" go
names | grep -q "StatusNotifierItem-$pid-1" && fail "an item with InterruptThread=0"
line ')OFF'
await_end
echo "gtk session tray: ok"
