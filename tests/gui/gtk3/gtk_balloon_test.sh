#!/bin/sh
# A SysTrayItem's balloon tips under a virtual X server and a session bus of
# the test's own, where a notification server built for the tests
# (notify_host) stands for the desktop's: ShowBalloonTip is a notification
# (title, escaped text, the standard icon's name or the Icon's picture, a
# default action), a new balloon replaces the item's last, BalloonShow comes
# once it shows, a click on it is BalloonUserClick, its expiry
# BalloonTimeout, its closing BalloonHide; closing the item takes its
# balloon away. Without a server ShowBalloonTip answers 0.
# Usage: gtk_balloon_test.sh TARVOK NOTIFY_HOST
#   (exit 77: no X server tools, no toolkit module or no D-Bus tools)
set -u
tarvok=$1
host=$2
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
command -v dbus-daemon >/dev/null 2>&1 || { echo "skipped: dbus-daemon is not installed"; exit 77; }

bus=""
hostpid=""
trap 'own_kill "$pid"; own_kill "$hostpid"; own_kill "$bus"; rm -rf "$work"' EXIT
start_session_bus

# No server yet: nothing shows.
cat > "$work/in" <<EOF
'S'⎕WC'SysTrayItem'('Tip' 'Balloons')
⎕←'alone ',⍕2 ⎕NQ'S' 'ShowBalloonTip' 'Hello' 'Title'
)OFF
EOF
start_tarvok
await_end
grep -q '^alone 0' "$work/out" || fail "a balloon without a server: $(cat "$work/out")"

mkfifo "$work/tell"
"$host" < "$work/tell" > "$work/host" 2>&1 &
hostpid=$!
exec 4>"$work/tell"
i=0
while ! grep -q '^ready' "$work/host" 2>/dev/null; do
  [ $i -lt 300 ] || fail "the notification server did not start: $(cat "$work/host")"
  sleep 0.1; i=$((i + 1))
done
# Until the server's output has $2 lines (default 1) matching $1.
await_host() {
  i=0
  while [ "$(grep -c -- "$1" "$work/host")" -lt "${2:-1}" ]; do
    [ $i -lt 300 ] || fail "the server saw no $1: $(cat "$work/host")"
    sleep 0.1; i=$((i + 1))
  done
}

cat > "$work/in" <<EOF
ev←{⎕←'event ',2⊃⍵ ⋄ 1}
'S'⎕WC'SysTrayItem'('Tip' 'Balloons')('Event' 'BalloonShow' 'ev')('Event' 'BalloonHide' 'ev')('Event' 'BalloonUserClick' 1)
⎕←'shown ',⍕2 ⎕NQ'S' 'ShowBalloonTip' 'Hello <b>world</b> & all' 'Title' 2
r←⎕DQ'S'
⎕←'ended ',2⊃r
'S.I'⎕WC'Icon'('Bits'(16 16⍴0 1))('CMap'(2 3⍴255 0 0 0 0 255))
'S'⎕WS'Event' 'BalloonTimeout' 1
⎕←'shown ',⍕2 ⎕NQ'S' 'ShowBalloonTip' 'Again' 'With a picture' 'S.I'
r←⎕DQ'S'
⎕←'ended ',2⊃r
'S'⎕WS'Event' 'BalloonShow' 1
⎕←'shown ',⍕2 ⎕NQ'S' 'ShowBalloonTip' 'Third' '' 1
r←⎕DQ'S'
⎕EX'S'
⎕←'gone'
⎕DL 60
EOF
start_tarvok
await_out '^shown 1'
await_host '^notify 1 replaces=0 icon=dialog-warning summary=Title body=Hello &lt;b&gt;world&lt;/b&gt; &amp; all actions=default, image=none'
await_out '^event BalloonShow'
echo "click 1" >&4
await_out '^ended BalloonUserClick'
# The second replaces the first and carries the Icon's picture (its first
# pixel opaque red, RGBA).
await_out '^shown 1' 2
await_host '^notify 1 replaces=1 icon= summary=With a picture body=Again actions=default, image=16x16:ff0000ff'
await_out '^event BalloonShow' 2
echo "close 1 1" >&4
await_out '^ended BalloonTimeout'
# A closed balloon is not replaced; the item's closing takes the third away.
await_out '^shown 1' 3
await_host '^notify 2 replaces=0 icon=dialog-information summary= body=Third'
await_out '^gone'
await_host '^closed 2'
grep -q 'event BalloonHide' "$work/out" && fail "a balloon hidden before its item closed: $(cat "$work/out")"
echo "gtk balloon: ok"
