#!/bin/sh
# Objects of ⎕SE bound to actions of the session, given by ⎕NQ, under a
# virtual X server: 1 ⎕NQ of an item bound to [Status] opens the Status
# window; an item bound to [AddAsField], queued by 0 ⎕NQ and so dispatched
# at the prompt, adds a field named after the name under the caret of the
# class script's edit window, as the window's own Refactor menu does (its
# Escape then fixes the class with the field); an item bound to [Edit],
# chosen from the session's menu bar, edits the name on the input line as
# the key does.
# Usage: gtk_session_se_actions_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/make" <<EOS
⎕FIX ':Class C' '∇ r←Main' ':Access Public' 'r←Count' '∇' ':EndClass'
mk←{_←'⎕SE.mb'⎕WC'MenuBar' ⋄ _←'⎕SE.mb.m'⎕WC'Menu' '&Tools' ⋄ _←'⎕SE.mb.m.s'⎕WC'MenuItem' 'Status'('Event' 'Select' '[Status]') ⋄ _←'⎕SE.mb.m.f'⎕WC'MenuItem' 'Field'('Event' 'Select' '[AddAsField]') ⋄ '⎕SE.mb.m.e'⎕WC'MenuItem' 'Edit'('Event' 'Select' '[Edit]')}
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
printf 'WindowRects\\EditWindow=60,60,700,300\n' > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line 'mk 0'
line "{}1 ⎕NQ ⎕SE.mb.m.s 'Select'"
find_window Status
focus "$session"
line ')ED C'
find_window C
edit=$id
focus "$edit"
# The caret on Count (r←Count, the fourth line).
key Down Down Down End Left
focus "$session"
line "0 ⎕NQ ⎕SE.mb.m.f 'Select'"
settle
focus "$edit"
key Escape
await_gone C
focus "$session"
# Edit, the third item of Tools (the fourth menu), on the name typed; on a
# loaded machine the keys can come before the bar has the item: again.
xdotool type --delay 30 C
tries=0
id=""
while [ -z "$id" ] && [ $tries -lt 8 ]; do
  [ $tries -gt 0 ] && key Escape
  focus "$session"
  key F10 Right Right Right Down Down Down Return
  i=0
  while [ -z "$id" ] && [ $i -lt 100 ]; do
    id=$(xdotool search --onlyvisible --name '^C$' 2>/dev/null | head -1)
    [ -n "$id" ] || { sleep 0.1; i=$((i + 1)); }
  done
  tries=$((tries + 1))
done
[ -n "$id" ] || fail "[Edit] opened no edit window of C"
focus "$id"
key Escape
await_gone C
focus "$session"
key BackSpace
line "'F',⍕+/'Count'⍷∊⎕SRC C"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F -- 'F2' "$work/log" || { cat "$work/log"; fail "the class has no field Count"; }
no_toolkit_complaints
echo "gtk session ⎕SE actions: ok"
