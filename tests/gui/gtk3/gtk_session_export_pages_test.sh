#!/bin/sh
# Object Properties' export pages of an OLEServer under a virtual X server:
# the member chosen on Exported Methods shows its settings (help text,
# number, type, kind) above its Exported box and signature; Exported
# cleared and applied (Alt+A) takes the member out of ExportedFns. A
# variable of the server opens on its own Export page, its settings without
# a grid; a help text typed and applied shows there when it opens again
# (the window compared with a stored picture).
# Usage: gtk_session_export_pages_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The server comes in a workspace made without windows: only ASCII is
# typed into the window.
cat > "$work/make" <<EOS
'S'⎕WC'OLEServer' ⋄ S.⎕FX 'r←Foo x' 'r←x' ⋄ S.⎕FX 'r←Bar x' 'r←x' ⋄ 'S'⎕WS'ExportedFns' ('Foo' 'Bar') ⋄ S.v←1
check←{⎕←'fns',(⍕⍵),'=',∊' ',¨'S'⎕WG'ExportedFns'}
)SAVE $work/w
)OFF
EOS
make_workspace

start_gui_session_at_corner "$work/w"
# Object Properties of the name at the caret: S.
xdotool type --delay 50 'S'
key F10 Right Right Down Down Down Down Down Down Down Down Down Down Down Return
find_window "#.S Properties"
props=$id
focus "$props"
# The Exported Methods tab, then Bar (the list's second row).
xdotool mousemove --window "$props" ${TAB_X:-250} 18 click 1
settle
xdotool mousemove --window "$props" 60 141 click 1
settle
[ -n "${SHOT:-}" ] && import -window "$props" "$SHOT"
xdotool mousemove --window "$props" ${BOX_X:-16} ${BOX_Y:-351} click 1
settle
key alt+a
settle
focus "$session"
key BackSpace
# The variable's page (its tab the third): a help text typed and applied.
open_var() {
  xdotool type --delay 50 'S.v'
  key F10 Right Right Down Down Down Down Down Down Down Down Down Down Down Return
  find_window "#.S.v Properties"
  focus "$id"
  xdotool mousemove --window "$id" 208 18 click 1
  settle
}
open_var
xdotool mousemove --window "$id" 240 58 click 1
settle
xdotool type --delay 50 'Level'
key alt+a
focus "$session"
key BackSpace BackSpace BackSpace
open_var
await_picture "$id" "$here/session_export_variable.png"
focus "$session"
key BackSpace BackSpace BackSpace
line 'check 1'
line ')OFF'
await_end
no_toolkit_complaints
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -E "fns1= Foo[^ ]" "$work/log" || fail "Bar is still exported: $(cat "$work/log")"
check_golden "$here/session_export_variable.png"
echo "gtk session export pages: ok"
