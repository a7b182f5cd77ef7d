#!/bin/sh
# Docking the Language Bar under a virtual X server: its menu (the right
# button) docks it into the session frame under the tool bar, its window
# goes and the setting Dock\LanguageBar keeps the choice; a click on its
# ⍴ there types ⍴ into the session's input; at the next start it opens
# docked, and Float puts it back into a window of its own.
# Usage: gtk_session_langbar_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

gui_session_files
# A Language Bar of one button.
cat > "$work/settings" <<'EOS'
LanguageBar\Elements\002:Rho\av char=⍴
LanguageBar\Elements\002:Rho\description=Rho (⍴)
EOS
# Waits until no window titled $1 shows.
await_gone() {
  i=0
  while xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && fail "the window $1 stayed"
  return 0
}
# The docked bar's ⍴: under the menu bar and the tool bar (the test's theme).
click_docked_rho() {
  xdotool mousemove --window "$session" 30 "$BAR_Y" click 1
  settle
}
BAR_Y=87

start_tarvok
gui_session_window
key F10 Right Right Down l
find_window "Language Bar"
xdotool mousemove --window "$id" 12 12 click 3
settle
key Down Return
await_gone "Language Bar"
grep -q -F 'Dock\LanguageBar=docked' "$work/settings" || fail "the docked bar was not kept in the settings"
click_docked_rho
focus "$session"
line " 1 2 3"
line ')OFF'
await_end
no_toolkit_complaints
iconv -c -f UTF-32LE -t UTF-8 "$work/s.TLF" | tr '\001-\037' '\n' > "$work/log"
grep -q -F -- '      ⍴ 1 2 3' "$work/log" || fail "the docked bar typed no ⍴: $(cat "$work/log")"

# The next start: docked again; Float gives it its window back.
start_tarvok
gui_session_window
key F10 Right Right Down l
settle
xdotool search --onlyvisible --name "^Language Bar\$" >/dev/null 2>&1 && fail "the bar did not open docked"
xdotool mousemove --window "$session" 30 "$BAR_Y" click 3
settle
key Down Return
find_window "Language Bar"
grep -q -F 'Dock\LanguageBar=floating' "$work/settings" || fail "Float was not kept in the settings"
focus "$session"
line ')OFF'
await_end
no_toolkit_complaints
echo "gtk session language bar docking: ok"
