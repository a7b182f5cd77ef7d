#!/bin/sh
# The Refactor menu of a script's edit frame under a virtual X server,
# reached from the keyboard (F10, then right to the menu): Add text as
# Method on two selected lines opens the Refactor as Method dialog, as the
# tool bar's button does, and its OK puts get_r into the namespace, so
# N.get_r 5 gives 12. In a function's edit frame the menu's items are
# greyed: Add text as Method there does nothing and the function stays.
# Usage: gtk_session_refactor_menu_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/make" <<EOS
⎕FIX ':Namespace N' '∇ r←Main x' 't←x+1' 'r←t×2' '∇' ':EndNamespace'
⎕FX 'r←f x' 'r←x+1'
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
printf 'WindowRects\\EditWindow=60,60,900,400\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
# Add text as Method: the Refactor menu (the fourth) and its third item.
add_as_method() {
  focus "$1"
  key F10 Right Right Right Down Down Down Return
}
line ')ED f'
find_window f
focus "$id"
key Down shift+End
add_as_method "$id"
settle
[ -z "$(xdotool search --onlyvisible --name '^Refactor as Method$' 2>/dev/null)" ] || fail "a function's frame refactored"
# The menu stays open on its greyed items: Escape closes it, then the frame.
key Escape Escape
await_gone f
line ')ED N'
find_window N
edit=$id
focus "$edit"
key Down Down shift+Down shift+End
add_as_method "$edit"
find_window 'Refactor as Method'
focus "$id"
key alt+o
await_gone 'Refactor as Method'
focus "$edit"
key Escape
await_gone N
focus "$session"
line "'G',N.get_r 5"
line "'F',⍕(⎕CR 'f')≡2 5⍴'r←f xr←x+1'"
line "'C',⍕≢N.⎕NL 3"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
for want in 'G 12' 'F1' 'C2'; do
  grep -a -q -F -- "$want" "$work/log" || { cat "$work/log"; fail "the log file lacks '$want'"; }
done
no_toolkit_complaints
echo "gtk session refactor menu: ok"
