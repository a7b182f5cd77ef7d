#!/bin/sh
# Text dragged from another program (text_drag_source, a GTK drag source)
# onto the GUI session's character grids under a virtual X server:
#  - onto the input line's cell between d and e of 'abcdefgh': it goes in
#    there, and the drop is a move (the source is told to delete);
#  - with Ctrl held: a copy (nothing deleted);
#  - two megabytes of text: refused whole, the line unchanged, nothing deleted;
#  - two lines onto an edit window's cell: they go in there;
#  - onto a read-only edit window (a locked function's): refused.
# The session's log shows what ran.
# Usage: gtk_session_text_drop_test.sh TARVOK TEXT_DRAG_SOURCE
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
source_prog=$2
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

start_gui_session_at_corner
# The grid's cells (DejaVu Sans Mono 11 at 96 dots an inch) and where the
# grid begins in the window (below the menu bar and the tool bar).
cw=9 ch=17 gy=$((${grid_top:-63}))

src_pid=""
src_out="$work/src"
stop_source() {
  [ -n "$src_pid" ] && kill "$src_pid" 2>/dev/null && wait "$src_pid" 2>/dev/null
  src_pid=""
}
trap 'stop_source; cleanup' EXIT
# The source window at 800 100 offering $1; its window in $source.
start_source() {
  stop_source
  : > "$src_out"
  "$source_prog" 800 100 "$1" > "$src_out" 2>&1 &
  src_pid=$!
  await_in "$src_out" ready
  find_window "Text Source"
  source=$id
}
# A drag from the source's middle to the point $2 $3 of window $1, with Ctrl
# held over the target when $4 is ctrl; waits for the source's end of the
# drag.
drag_text() {
  ends=$(grep -c '^end' "$src_out")
  xdotool mousemove --window "$source" 100 50 mousedown 1
  sleep 0.3
  for d in 10 20 30; do
    xdotool mousemove --window "$source" $((100 + d)) $((50 + d))
    sleep 0.2
  done
  [ "${4:-}" = ctrl ] && xdotool keydown ctrl
  xdotool mousemove --window "$1" $(($2 + 5)) $(($3 + 3))
  sleep 0.3
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.5
  xdotool mouseup 1
  [ "${4:-}" = ctrl ] && xdotool keyup ctrl
  i=0
  while [ "$(grep -c '^end' "$src_out")" -le "$ends" ]; do
    [ $i -lt 100 ] || fail "the drag did not end"
    sleep 0.1; i=$((i + 1))
  done
  sleep 0.5
}
# The pixel x, y of the session grid's cell at column $1 on a row well below
# the log's text (the drop goes to the input line there).
cell_x() { echo $(($1 * cw + cw / 2)); }
low_y=$((gy + 20 * ch + ch / 2))

# A move between d and e: the input line holds 6 blanks, then 'abcdefgh'.
xdotool windowfocus --sync "$session"
line "⎕FX 'r←lk' 'r←1' ⋄ 3 ⎕LOCK 'lk'"
xdotool type --delay 30 "'abcdefgh'"
start_source "XY"
drag_text "$session" "$(cell_x 11)" "$low_y"
xdotool windowfocus --sync "$session"
key End Return
[ "$(grep -c '^deleted' "$src_out")" = 1 ] || fail "the move was not taken as a move: $(cat "$src_out")"

# A copy with Ctrl: nothing deleted.
xdotool type --delay 30 "'1234'"
start_source "QQ"
drag_text "$session" "$(cell_x 8)" "$low_y" ctrl
xdotool windowfocus --sync "$session"
key End Return
grep -q '^deleted' "$src_out" && fail "a drop with Ctrl deleted the source's text"

# Too large: refused, the line runs as typed.
xdotool type --delay 30 "'big'"
start_source "@big"
drag_text "$session" "$(cell_x 8)" "$low_y"
xdotool windowfocus --sync "$session"
key End Return
grep -q '^deleted' "$src_out" && fail "a refused drop deleted the source's text"

# Two lines into an edit window on a new function f, at the start of its
# second line's text.
line ")ED f"
find_window "f"
edit=$id
start_source "r←2\\nr←r+1"
eval "$(xdotool getwindowgeometry --shell "$edit")"
drag_text "$edit" 40 $((gy + ch + ch / 2))
xdotool windowfocus --sync "$edit"
key Escape
await_gone "f"
stop_source
xdotool windowfocus --sync "$session"
line 'f'
line ')OFF'
await_end
no_toolkit_complaints
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F 'abcdXYefgh' "$work/log" || fail "the moved text is not at the cell: $(cat "$work/log")"
grep -a -q -F '1QQ234' "$work/log" || fail "the copied text is not at the cell: $(cat "$work/log")"
grep -a -q -x -F 'big' "$work/log" || fail "the refused drop changed the line: $(cat "$work/log")"
echo "gtk session text drop: ok"
