#!/bin/sh
# Session files from the GTK session's File menu under a virtual X server:
# Save Session As writes ⎕SE to the file chosen (".TSE" added), Load
# Session puts back ⎕SE as the file holds it, Save Session writes to the
# file last chosen, and the exit box's Save Session Configuration saves
# it on the way out (read back by the next start through SESSION_FILE).
# Usage: gtk_session_sefile_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The workspace, made by a session without windows: only plain characters
# are typed into the window.
cat > "$work/make" <<EOS
⎕FX 'put x' '⎕SE.v←x'
⎕FX 'show' '''se'',⍕⎕SE.v'
)SAVE $work/w
)OFF
EOS
make_workspace

# The File menu's items after Open Log: Save Log As, Create Bound File,
# Load Session, Save Session, Save Session As.
file_item() {
  key F10
  n=0
  while [ $n -lt "$1" ]; do xdotool key Down; n=$((n + 1)); done
  key Return
}
# A file named $1 of the work folder, waited for.
await_file() {
  i=0
  while [ ! -f "$work/$1" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
  [ -f "$work/$1" ] || fail "$1 was not written"
}

gui_session_files
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line 'put 42'
file_item 12
file_box_answer "Save Session" "$work/first"
await_file first.TSE
focus "$session"
line 'put 7'
file_item 10
file_box_answer "Load Session" "$work/first.TSE"
focus "$session"
line 'show'
# Save Session now writes to first.TSE: 8 replaces 42 there.
line 'put 8'
rm -f "$work/first.TSE"
file_item 11
await_file first.TSE
line 'put 9'
# The exit box with Save Session Configuration ticked: 9 is saved.
key F10 Down x
box=""
i=0
while [ -z "$box" ] && [ $i -lt 300 ]; do
  box=$(xdotool search --onlyvisible --name "^$work/w - Tarvok APL/V\$" 2>/dev/null | grep -v "^$session\$" | head -1)
  [ -n "$box" ] || { sleep 0.1; i=$((i + 1)); }
done
[ -n "$box" ] || fail "no exit box appeared"
focus "$box"
key alt+s Return
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F -- 'se42' "$work/log" || { cat "$work/log"; fail "Load Session did not put back the saved ⎕SE"; }
grep -q -F 'SaveSessionOnExit=1' "$work/settings" || fail "the exit box did not remember its Session box"

# The next start loads the session file the exit saved.
: > "$work/in"
SESSION_FILE="$work/first.TSE" start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line 'show'
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F -- 'se9' "$work/log" || { cat "$work/log"; fail "the exit did not save the session file"; }
echo "gtk session files: ok"
