#!/bin/sh
# File > Create Bound File in the GTK session, under a virtual X server:
# the file box titled "Create bound file" offers the kinds of bound file,
# a standalone program first; then the options dialog, whose command line
# and version value typed and icon file chosen reach the file; the program written runs the workspace's ⎕LX,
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
# An icon file of one 16 by 16 image (its bytes a text to find).
printf '\000\000\001\000\001\000\020\020\000\000\001\000\040\000\014\000\000\000\026\000\000\000ICOIMAGEDATA' > "$work/app.ico"
SESSION_MODE=line GUI=headless "$tarvok" < "$work/make" > "$work/made" 2>&1
grep -q saved "$work/made" || { cat "$work/made"; fail "the workspace was not made"; }

# Loaded without running its ⎕LX. (The session's boxes are logged too.)
export TARVOK_EVENTLOGGINGLEVEL=1
start_gui_session_at_corner
line ")XLOAD $work/app"
# Escape in the options dialog ends the command: nothing is written
# (looked for once the next command has written its file).
key F10 Down
key t
file_box_answer "Create bound file" "$work/never"
find_window "Bound file options"
await_gone_or_retry "Bound file options" 'focus "$id"; key Escape'
focus "$session"
key F10 Down
key t
# The file box proposes the workspace's name.
file_box_answer "Create bound file" "$work/prog"
# The options dialog: its Version button opens the version grid, the
# cursor on the first row's value (Comments); a value typed there and
# the grid's OK, until the grid goes.
find_window "Bound file options"
options=$id
tries=0
until xdotool search --onlyvisible --name "^Version Information\$" >/dev/null 2>&1; do
  [ $tries -lt 3 ] || fail "the version grid did not open"
  focus "$options"
  key alt+v
  tries=$((tries + 1))
done
find_window "Version Information"
await_gone_or_retry "Version Information" 'focus "$id"; key Return; key ctrl+a; xdotool type --delay 60 "vtest99"; key Return alt+o'
# Its Browse button's file box names an icon file.
tries=0
until xdotool search --onlyvisible --name "^Select Icon\$" >/dev/null 2>&1; do
  [ $tries -lt 3 ] || fail "the icon file box did not open"
  focus "$options"
  key alt+b
  tries=$((tries + 1))
done
file_box_answer "Select Icon" "$work/app.ico"
# Then a command line typed (its label's mnemonic puts the keyboard there)
# and Enter, the dialog's OK, until the dialog goes.
await_gone_or_retry "Bound file options" 'focus "$options"; key alt+m ctrl+a; xdotool type --delay 60 "BOUNDOPT=42"; key Return'
# The program is written to a file of its own and renamed into place when
# whole; the box saying it was made waits for its OK (unless the Enter that
# answered the dialog answered it too).
await_bound_file -x "$work/prog" program
# (Served in order, the cancelled command's write would have come first.)
[ ! -e "$work/never" ] || fail "a cancelled bound file was written"
grep -a -q "BOUNDOPT=42" "$work/prog" || fail "the command line typed is not in the program"
grep -a -q "Comments=vtest99" "$work/prog" || fail "the version value typed is not in the program"
grep -a -q "ICOIMAGEDATA" "$work/prog" || fail "the icon chosen is not in the program"
focus "$session"
line ')OFF'
await_end
# The version grid's place is kept for the next time it opens.
grep -q '^WindowRects\\VersionDialog=[0-9-]*,[0-9-]*,[0-9]*,[0-9]*' "$work/settings" || fail "the version grid's place was not kept: $(cat "$work/settings")"
iconv -c -f UTF-32LE -t UTF-8 "$work/s.TLF" | tr '\001-\037' '\n' > "$work/log"
grep -q -F "Create bound file: File $work/prog successfully created." "$work/log" || fail "the session did not say the file was made"
out=$(cd "$work" && env -i timeout 20 "$work/prog" 2>&1)
[ "$out" = "bound ran" ] || fail "the program wrote: $out"
echo "gtk session bind: ok"
