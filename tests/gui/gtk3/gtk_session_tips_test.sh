#!/bin/sh
# Value tips of the GTK session under a virtual X server: the pointer
# resting on a name in the session's log opens a window of its value at
# the pointer without taking the keyboard (compared with a stored
# picture); a key closes it and still types; with Shift held, or on an
# undefined name, no tip opens.
# Usage: gtk_session_tips_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

: > "$work/in"
printf 'ValueTips\\Delay=300\n' > "$work/settings"
export SESSION_MODE=gui LOG_FILE="$work/s" INIFILE="$work/settings"
start_tarvok
# Whether a window of that name shows within $2 tenths of a second
# (default 30 seconds: a loaded machine may be slow to show it).
shows() {
  i=0
  while [ $i -lt ${2:-300} ]; do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

gui_session_window
line "vv←3 4⍴⍳12"
line "zz+1"
# The first log line's cells: a 9-pixel grid under the bars; the name
# vv begins at column 6 of row 0.
cell() { xdotool mousemove --window "$session" $((6 + $2 * 9)) $((76 + $1 * 18)); }
xdotool mousemove --window "$session" 400 400
settle "the pointer's move"
cell 0 7
shows vv || fail "no value tip of vv"
tip=$(xdotool search --onlyvisible --name '^vv$' | head -1)
# (Taken until it matches the stored picture: the tip may not be painted yet.)
await_picture "$tip" "$here/session_tip.png"
# The keyboard stayed with the session: a key closes the tip and types.
line "1+1"
shows vv 10 && fail "a key left the tip open"
# Shift held: no tip.
xdotool keydown shift
cell 1 2
settle "the pointer's move"
cell 0 6
settle "the pointer's move"
# (Five times the tip's delay, and nothing shows.)
sleep 1.5
xdotool keyup shift
shows vv 5 && fail "a tip opened with Shift held"
# An undefined name: no tip.
cell 1 7
settle "the pointer's move"
sleep 1.5
shows zz 5 && fail "a tip opened for an undefined name"
cell 3 3
settle "the pointer's move"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F -- '      1+1' "$work/log" || fail "the key that closed the tip was not typed"
check_golden "$here/session_tip.png"
echo "gtk session tips: ok"
