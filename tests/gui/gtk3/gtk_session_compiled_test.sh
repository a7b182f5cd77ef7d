#!/bin/sh
# The compiled-line mark of edit windows under a virtual X server: a
# function compiled by 400⌶ shows a green mark at the right end of each of
# its rows, one that is not compiled shows none, and the marks go as soon
# as the window's text is changed (what it shows is no longer compiled).
# Usage: gtk_session_compiled_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The pixels of the mark's green in the window $1.
green_pixels() {
  import -window "$1" "$work/shot.png" 2>/dev/null
  convert "$work/shot.png" -fill black +opaque "rgb(0,160,0)" -fill white -opaque "rgb(0,160,0)" \
    -format "%[fx:round(mean*w*h)]" info:
}
# Waits until the window $1 shows at least ($2 = more) or no ($2 = none)
# green pixels.
await_green() {
  i=0
  while [ $i -lt 100 ]; do
    n=$(green_pixels "$1")
    case $2 in
      more) [ "${n:-0}" -gt 0 ] && return 0 ;;
      none) [ "${n:-1}" -eq 0 ] && return 0 ;;
    esac
    sleep 0.2; i=$((i + 1))
  done
  fail "window $1: $n mark pixels, wanted $2"
}

cat > "$work/make" <<EOS
⎕FX 'r←f x' 'r←x×10' 'r←r+1'
⎕FX 'r←g x' 'r←x×10' 'r←r+1'
2(400⌶)'f'
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line ')ED g'
find_window g
await_green "$id" none
key Escape
focus "$session"
line ')ED f'
find_window f
edit=$id
await_green "$edit" more
# Three rows: each has its mark.
[ "$(green_pixels "$edit")" -ge 3 ] || fail "not every row of f is marked"
focus "$edit"
key End
xdotool type --delay 30 "+1"
await_green "$edit" none
echo "gtk session compiled marks: ok"
