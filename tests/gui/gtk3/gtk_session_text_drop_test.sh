#!/bin/sh
# Text dragged from another program (text_drag_source, a GTK drag source)
# onto the GUI session's character grids under a virtual X server:
#  - onto the input line's cell between d and e of 'abcdefgh' (the pointer
#    below the log's text, where the caret shows at the cell): it goes in
#    there, and the drop is a move (the source is told to delete);
#  - with Ctrl held: a copy (nothing deleted);
#  - two megabytes of text, a file list (no caret shows for it), empty text:
#    refused whole, the line unchanged, nothing deleted;
#  - while APL runs (⎕DL): refused;
#  - lines onto an edit window's cell: they go in there.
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
cw=9 ch=18 gy=67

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
  settle
  for d in 10 20 30; do
    xdotool mousemove --window "$source" $((100 + d)) $((50 + d))
    settle
  done
  [ "${4:-}" = ctrl ] && xdotool keydown ctrl
  xdotool mousemove --window "$1" $(($2 + 5)) $(($3 + 3))
  settle
  xdotool mousemove --window "$1" "$2" "$3"
  settle
  [ -n "${caret_at:-}" ] && check_caret $caret_at
  [ -n "${no_caret_at:-}" ] && check_no_caret $no_caret_at
  xdotool mouseup 1
  [ "${4:-}" = ctrl ] && xdotool keyup ctrl
  i=0
  while [ "$(grep -c '^end' "$src_out")" -le "$ends" ]; do
    [ $i -lt 100 ] || fail "the drag did not end"
    sleep 0.1; i=$((i + 1))
  done
  settle
}
# The drop caret over window $1: 2 pixels wide at the corner of the cell
# whose corner is $2 $3 (its pixels 2 down black, the one left of it not).
check_caret() {
  i=0
  while :; do
    import -window "$1" "$work/caret.png" 2>/dev/null
    px=$(convert "$work/caret.png" -format "%[pixel:p{$2,$(($3 + 2))}] %[pixel:p{$(($2 + 1)),$(($3 + 2))}] %[pixel:p{$(($2 - 1)),$(($3 + 2))}]" info: 2>/dev/null)
    case $px in "srgb(0,0,0) srgb(0,0,0) srgb(255,255,255)") return 0 ;; esac
    [ $i -lt 20 ] || fail "no drop caret at the cell's corner $2 $3: $px"
    sleep 0.2; i=$((i + 1))
  done
}
# No caret there (the picture taken once the pointer rested).
check_no_caret() {
  import -window "$1" "$work/caret.png" 2>/dev/null
  px=$(convert "$work/caret.png" -format "%[pixel:p{$2,$(($3 + 2))}]" info: 2>/dev/null)
  [ "$px" = "srgb(255,255,255)" ] || fail "a drop caret shows at $2 $3 for a drag without text: $px"
}
# The pixel x, y of the session grid's cell at column $1 on a row well below
# the log's text (the drop goes to the input line there).
cell_x() { echo $(($1 * cw + cw / 2)); }
low_y=$((gy + 20 * ch + ch / 2))

# A move between d and e: the input line holds 6 blanks, then 'abcdefgh'.
focus "$session"
xdotool type --delay 30 "'abcdefgh'"
start_source "XY"
caret_at="$session $((11 * cw)) $((gy + 20 * ch))"
drag_text "$session" "$(cell_x 11)" "$low_y"
caret_at=""
focus "$session"
key End Return
[ "$(grep -c '^deleted' "$src_out")" = 1 ] || fail "the move was not taken as a move: $(cat "$src_out")"

# A copy with Ctrl: nothing deleted.
xdotool type --delay 30 "'1234'"
start_source "QQ"
drag_text "$session" "$(cell_x 8)" "$low_y" ctrl
focus "$session"
key End Return
grep -q '^deleted' "$src_out" && fail "a drop with Ctrl deleted the source's text"

# Too large: refused, the line runs as typed.
xdotool type --delay 30 "'big'"
start_source "@big"
drag_text "$session" "$(cell_x 8)" "$low_y"
focus "$session"
key End Return
grep -q '^deleted' "$src_out" && fail "a refused drop deleted the source's text"

# A file list (no text) and empty text: no caret over the grid, refused.
xdotool type --delay 30 "'none'"
for what in @files ""; do
  start_source "$what"
  [ "$what" = @files ] && no_caret_at="$session $((8 * cw)) $((gy + 20 * ch))"
  drag_text "$session" "$(cell_x 8)" "$low_y"
  no_caret_at=""
  grep -q '^deleted' "$src_out" && fail "a drop of \"$what\" deleted the source's text"
done
focus "$session"
key End Return

# While APL runs: refused (nothing deleted, nothing typed).
# (A drag that ends after the ⎕DL, on a loaded machine, proves nothing.)
line "⎕DL 8"
began=$(date +%s)
settle
start_source "ZZ"
drag_text "$session" "$(cell_x 6)" "$low_y"
dl_checked=0
if [ $(($(date +%s) - began)) -lt 7 ]; then
  grep -q '^deleted' "$src_out" && fail "a drop while APL ran deleted the source's text"
  dl_checked=1
fi
while [ $(($(date +%s) - began)) -le 8 ]; do sleep 0.5; done

# Two lines into an edit window on a new function f, right of its header
# (a line break first): f gets two lines.
line ")ED f"
find_window "f"
edit=$id
start_source "\\na←2\\n⎕←a,a+1"
drag_text "$edit" 100 $((gy + ch / 2))
focus "$edit"
key Escape
await_gone "f"
stop_source
focus "$session"
line 'f'
line ')OFF'
await_end
no_toolkit_complaints
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F 'abcdXYefgh' "$work/log" || fail "the moved text is not at the cell: $(cat "$work/log")"
grep -a -q -F '1QQ234' "$work/log" || fail "the copied text is not at the cell: $(cat "$work/log")"
grep -a -q -F "'big'" "$work/log" || fail "the line before the refused drop did not run: $(cat "$work/log")"
grep -a -q -F 'xxxxxxxx' "$work/log" && fail "the refused drop went in"
grep -a -q -F "'none'" "$work/log" || fail "the line before the file list's drop did not run"
grep -a -q -F 'file:' "$work/log" && fail "the file list went in"
[ $dl_checked = 1 ] && grep -a -q -F 'ZZ' "$work/log" && fail "the drop while APL ran went in"
grep -a -q -F '2 3' "$work/log" || fail "f did not get the dropped lines: $(cat "$work/log")"
echo "gtk session text drop: ok"
