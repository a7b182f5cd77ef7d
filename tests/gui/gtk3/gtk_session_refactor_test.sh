#!/bin/sh
# The Refactor as Method dialog of a script's editor under a virtual X
# server. Two lines selected with Shift and the keys (the selection shows
# in reverse), the tool bar's Refactor button opens the dialog on their
# names: t renamed to 2in changes the method at once, and OK refuses the
# name with its reason (the stored picture); Escape cancels (nothing is
# inserted). Opened again, t renamed to in and OK: the method get_r goes
# into the namespace and its call in place of the selection's start, so
# N.Main 5 and N.get_r 5 both give 12, and N has two functions.
# Usage: gtk_session_refactor_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/make" <<EOS
⎕FIX ':Namespace N' '∇ r←Main x' 't←x+1' 'r←t×2' '∇' ':EndNamespace'
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
# Wide enough for the whole tool bar: Refactor text as method is its 13th
# item, at 526 pixels.
printf 'WindowRects\\EditWindow=60,60,900,400\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line ')ED N'
find_window N
edit=$id
# The Refactor button (on the selection still there after a Cancel).
refactor() {
  focus "$edit"
  xdotool mousemove --window "$edit" 526 44 click 1
  find_window 'Refactor as Method'
  dialog=$id
  focus "$dialog"
}
# t's new name typed (Enter edits the first row's New Name) and OK.
rename_t() {
  key Return
  xdotool type --delay 50 "$1"
  key Return
  key alt+o
}
# The selection: Main's two lines.
focus "$edit"
key Down Down shift+Down shift+End
refactor
rename_t 2in
await_part "$dialog" "$work/shot.png" "$here/session_refactor.png" 0 0
key Escape
await_gone 'Refactor as Method'
refactor
rename_t in
await_gone 'Refactor as Method'
focus "$edit"
key Escape
await_gone N
focus "$session"
line "'M',N.Main 5"
line "'G',N.get_r 5"
line "'C',≢N.⎕NL 3"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
for want in 'M 12' 'G 12' 'C 2'; do
  grep -a -q -F -- "$want" "$work/log" || { cat "$work/log"; fail "the log file lacks '$want'"; }
done
no_toolkit_complaints
check_golden "$here/session_refactor.png"
echo "gtk session refactor: ok"
