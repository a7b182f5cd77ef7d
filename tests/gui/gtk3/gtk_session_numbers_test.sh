#!/bin/sh
# Line numbers and compile-failure marks of edit windows under a virtual X
# server. A function's window shows no line numbers until View > Line
# Numbers; then each row's number follows the scrolling and the lines
# inserted, and the choice is kept for functions in the settings. A class
# script's window shows each line's number within its function. View >
# Compile Failures marks each line the compiler refuses with a red line in
# its own column: in a script's window, those of the function holding the
# caret. With StatusOnEdit=0 the frames have no status line. The
# windows are compared with one stored picture.
# Usage: gtk_session_numbers_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The pixels of the failure marks' red in the window $1.
red_pixels() {
  import -window "$1" "$work/red.png" 2>/dev/null
  convert "$work/red.png" -fill black +opaque "rgb(255,0,0)" -fill white -opaque "rgb(255,0,0)" \
    -format "%[fx:round(mean*w*h)]" info:
}

# Until the window $1 shows $2 to $2 + 6 red pixels (a row's mark is 17:
# a pixel wide down a 17-pixel row), polled for up to 10 seconds.
await_red() {
  i=0
  while n=$(red_pixels "$1"); [ "${n:-0}" -lt "$2" ] && [ $i -lt 50 ]; do sleep 0.2; i=$((i + 1)); done
  [ "$n" -ge "$2" ] && [ "$n" -le $(($2 + 6)) ] || fail "$n pixels of failure marks, wanted $2"
}

# The workspace, made by a session without windows: only plain characters
# are typed into the windows (a character of another keyboard can be lost
# on a loaded machine).
cat > "$work/make" <<EOS
⎕FX (⊂'r←f x'),(⊂'r←x'),28⍴⊂'r←r+1'
⎕FX 'r←g x' 'r←x+1' 'r←⍎''r''' 'r←r+⍎''1''' 'r←r+1'
⎕FIX ':Class C' '∇ r←Foo x' ':Access Public Shared' 'r←⍎''x''' '∇' ':EndClass'
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
printf 'WindowRects\\EditWindow=60,60,460,300\nStatusOnEdit=0\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line ')ED f'
find_window f
edit=$id
focus "$edit"
# View > Line Numbers (its fourth item); then line 28 in view and an empty
# line inserted above it: the rows below it are numbered again.
key F10 Right Right Down Down Down Down Return
xdotool key --delay 30 --repeat 28 Down
key Home Return
await_part "$edit" "$work/f.png" "$here/session_numbers.png" 0 0
key Escape
await_gone f
focus "$session"
line ')ED C'
find_window C
focus "$id"
await_part "$id" "$work/c.png" "$here/session_numbers.png" "$(identify -format %w "$work/f.png")" 0
# The caret into Foo, then View > Compile Failures: its line 2 (⍎) alone
# (the :Access line declares and compiles to nothing).
key Down
key F10 Right Right Down Down Down Down Down Down Down Down Down Return
await_red "$id" 17
key Escape
await_gone C
focus "$session"
line ')ED g'
find_window g
edit=$id
focus "$edit"
[ "$(red_pixels "$edit")" -eq 0 ] || fail "failure marks before the column was asked for"
# View > Compile Failures (its ninth item): lines 2 and 3.
key F10 Right Right Down Down Down Down Down Down Down Down Down Return
await_red "$edit" 34
key Escape
await_gone g
focus "$session"
line ')OFF'
await_end
grep -q '^Editor\\Columns\\Function=190$' "$work/settings" || { cat "$work/settings"; fail "the columns of functions were not kept"; }
convert "$work/f.png" "$work/c.png" +append "$work/shot.png"
check_golden "$here/session_numbers.png"
echo "gtk session numbers: ok"
