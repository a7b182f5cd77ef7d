#!/bin/sh
# File > Create Bound File in the GTK session, under a virtual X server:
# the file box titled "Create bound file" offers the kinds of bound file,
# a standalone program first; then the options dialog, whose command line
# typed reaches the file; the program written runs the workspace's ⎕LX,
# and the session says it was made.
# Usage: gtk_session_bind_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/make" <<EOF
⎕LX←'⎕←''bound ran'' ⋄ ⎕OFF'
)SAVE $work/app
)OFF
EOF
SESSION_MODE=line GUI=headless "$tarvok" < "$work/make" > "$work/made" 2>&1
grep -q saved "$work/made" || { cat "$work/made"; fail "the workspace was not made"; }

# Loaded without running its ⎕LX. (The session's boxes are logged too.)
export TARVOK_EVENTLOGGINGLEVEL=1
start_gui_session_at_corner
line ")XLOAD $work/app"
key F10 Down
key t
# The file box proposes the workspace's name.
file_box_answer "Create bound file" "$work/prog"
# The options dialog, the keyboard in its command line: a line typed there
# and Enter (its OK) until the dialog goes.
tries=0
while :; do
  find_window "Bound file options"
  focus "$id"
  key ctrl+a
  xdotool type --delay 60 "BOUNDOPT=42"
  key Return
  i=0
  while xdotool search --onlyvisible --name "^Bound file options\$" >/dev/null 2>&1 && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done
  xdotool search --onlyvisible --name "^Bound file options\$" >/dev/null 2>&1 || break
  tries=$((tries + 1))
  [ $tries -lt 3 ] || fail "the options dialog stayed open"
done
# The box saying it was made waits for its OK (unless the Enter that
# answered the file box answered it too).
settle "the bound file written"
if xdotool search --onlyvisible --name "^Create bound file\$" >/dev/null 2>&1; then
  find_window "Create bound file"
  focus "$id"
  key Return
  await_gone "Create bound file"
fi
[ -x "$work/prog" ] || fail "no program was written"
grep -a -q "BOUNDOPT=42" "$work/prog" || fail "the command line typed is not in the program"
focus "$session"
line ')OFF'
await_end
iconv -c -f UTF-32LE -t UTF-8 "$work/s.TLF" | tr '\001-\037' '\n' > "$work/log"
grep -q -F "Create bound file: File $work/prog successfully created." "$work/log" || fail "the session did not say the file was made"
out=$(cd "$work" && env -i timeout 20 "$work/prog" 2>&1)
[ "$out" = "bound ran" ] || fail "the program wrote: $out"
echo "gtk session bind: ok"
