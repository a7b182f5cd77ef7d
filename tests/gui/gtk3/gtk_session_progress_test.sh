#!/bin/sh
# The status bar's progress bar during )LOAD and )SAVE under a virtual X
# server. The interpreter's test hook TARVOK_PROGRESS_GATE names a pipe:
# the bar stops as it first shows and as it passes each quarter until it
# can read a byte from the pipe, so the test looks at the bar at those
# stops: it shows, it is longer at each later stop, and it goes once the
# image has been moved. The stops are counted: a byte too many would pass
# the next command's first stop.
# Usage: gtk_session_progress_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The status bar (the window's last 40 rows) now: in $fill the pixels of
# the bar's fill, in $trough those of its trough.
look() {
  import -window "$session" "$work/shot.png" 2>/dev/null
  convert "$work/shot.png" -gravity South -crop "x40+0+0" +repage "$work/bar.png"
  fill=$(convert "$work/bar.png" -fuzz 1% -fill black +opaque "rgb(25,89,204)" -fill white -opaque "rgb(25,89,204)" \
    -format "%[fx:round(mean*w*h)]" info:)
  trough=$(convert "$work/bar.png" -fuzz 1% -fill black +opaque "rgb(220,220,220)" -fill white -opaque "rgb(220,220,220)" \
    -format "%[fx:round(mean*w*h)]" info:)
}
# Until the bar stands still longer than $1 pixels (two pictures alike),
# polled for up to 30 seconds; its fill in $fill.
await_longer() {
  i=0 was=-1
  while :; do
    look
    [ "$fill" -gt "$1" ] && [ "$fill" -eq "$was" ] && return 0
    was=$fill
    [ $i -lt 150 ] || fail "the bar stayed at $fill pixels"
    sleep 0.2; i=$((i + 1))
  done
}
# One byte into the pipe: the bar goes on past one stop.
pass() { printf 'x' >&3; }

# A workspace of 16 megabytes, made by a session without windows.
cat > "$work/make" <<EOS
big←2E6⍴0.5
)SAVE $work/w
)OFF
EOS
make_workspace

mkfifo "$work/gate"
exec 3<>"$work/gate"
export TARVOK_PROGRESS_GATE="$work/gate"
gui_session_files
start_tarvok
gui_session_window
look
base=$trough
for command in ")LOAD $work/w" ")SAVE"; do
  line "$command"
  # The first stop shows the bar empty.
  i=0
  while look; [ "$trough" -le "$base" ]; do
    [ $i -lt 150 ] || fail "$command: no bar showed"
    sleep 0.2; i=$((i + 1))
  done
  [ "$fill" -eq 0 ] || fail "$command: the bar's first stop is not empty"
  # Past it to the three stops that follow, each longer: at the first
  # pieces past a quarter, a half and three quarters of the image (pieces
  # of a megabyte read, of four written).
  last=0
  for stop in 1 2 3; do
    pass
    await_longer "$last"
    last=$fill
  done
  # The last: the image is moved and the bar goes.
  pass
  i=0
  while look; [ "$trough" -ne "$base" ] || [ "$fill" -ne 0 ]; do
    [ $i -lt 150 ] || fail "$command: the bar stayed"
    sleep 0.2; i=$((i + 1))
  done
done
exec 3>&-
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
[ "$(grep -a -o 'w saved' "$work/log" | wc -l)" -eq 2 ] || { cat "$work/log"; fail "the log does not show the load and the save"; }
echo "gtk session progress: ok"
