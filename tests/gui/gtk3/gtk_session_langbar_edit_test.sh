#!/bin/sh
# Editing the Language Bar under a virtual X server: its menu (the right
# button on a button) inserts a spacer in front of the button, and a button
# dragged onto another goes in front of it; each change is in the settings
# file at once, in the bar's order.
# Usage: gtk_session_langbar_edit_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

gui_session_files
cat > "$work/settings" <<'EOS'
LanguageBar\Elements\002:Alpha\av char=⍺
LanguageBar\Elements\004:Omega\av char=⍵
EOS
start_tarvok
gui_session_window
key F10 Right Right Down l
find_window "Language Bar"
bar=$id

# Insert Spacer, the second item, on ⍺ (the first button).
xdotool mousemove --window "$bar" 6 10 click 3
settle
key Down Down Return
await_in "$work/settings" 'LanguageBar\Elements\002:<blank>\display='
await_in "$work/settings" 'LanguageBar\Elements\006:Omega\av char=⍵'

# ⍵ (the third of four: spacer, ⍺, ⍵ and the keyboard's button) dragged
# onto the spacer, the first.
i=0
while :; do
  eval "$(xdotool getwindowgeometry --shell "$bar")"
  [ "$WIDTH" -gt 30 ] && break
  [ $i -lt 100 ] || fail "the bar did not grow for its spacer"
  sleep 0.1; i=$((i + 1))
done
omega=$((WIDTH * 58 / 100))
xdotool mousemove --window "$bar" "$omega" 10 mousedown 1
settle
for x in $((omega - 10)) $((omega - 20)) 12 6 3; do
  xdotool mousemove --window "$bar" "$x" 10
  settle
done
xdotool mouseup 1
await_in "$work/settings" 'LanguageBar\Elements\002:Omega\av char=⍵'
grep -q -F 'LanguageBar\Elements\004:<blank>\display=' "$work/settings" || fail "the spacer did not follow ⍵: $(cat "$work/settings")"
grep -q -F 'LanguageBar\Elements\006:Alpha\av char=⍺' "$work/settings" || fail "⍺ is not last: $(cat "$work/settings")"

focus "$session"
line ')OFF'
await_end
no_toolkit_complaints
echo "gtk session language bar edits: ok"
