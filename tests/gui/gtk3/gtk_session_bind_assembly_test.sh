#!/bin/sh
# File > Create Bound File for a .NET assembly in the GTK session, under a
# virtual X server: the options dialog's signing box makes the key file's
# field usable; the key file named and the isolation mode chosen are kept
# with the workspace's bound-file options; a command line under the
# AppDomain isolation mode brings the warning before the assembly is made.
# Usage: gtk_session_bind_assembly_test.sh TARVOK
#   (exit 77: no X server tools, no toolkit module, or no .NET runtime)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# A workspace whose last bound file was an assembly: that kind is offered
# first.
cat > "$work/make" <<EOF
2 ⎕NQ '.' 'Bind' '$work/first.dll' 'Library'
)SAVE $work/app
)OFF
EOF
SESSION_MODE=line GUI=headless "$tarvok" < "$work/make" > "$work/made" 2>&1
grep -q saved "$work/made" || { cat "$work/made"; fail "the workspace was not made"; }
[ -f "$work/first.dll" ] || { echo "skip: no assembly can be made here"; exit 77; }
printf 'key pair' > "$work/app.snk"

export TARVOK_EVENTLOGGINGLEVEL=1
start_gui_session_at_corner
line ")XLOAD $work/app"
key F10 Down
key t
file_box_answer "Create bound file" "$work/lib.dll"
find_window "Bound file options"
options=$id
# The signing box (the fourth, at its place in the dialog): the key file's
# field turns from the disabled grey to white.
key_field() { pixel_at "$options" 300 285 | tr A-F a-f; }
[ "$(key_field)" != ffffff ] || fail "the key file's field is usable before the assembly is signed"
xdotool mousemove --window "$options" 22 135 click 1
i=0
until [ "$(key_field)" = ffffff ]; do
  [ $i -lt 150 ] || fail "the key file's field did not become usable after the signing box (it is $(key_field))"
  sleep 0.2
  i=$((i + 1))
done
# The key file typed, the second isolation mode chosen, a command line,
# then Enter (OK) until the dialog goes.
focus "$options"
key alt+k ctrl+a
xdotool type --delay 60 "$work/app.snk"
key alt+s Down
await_gone_or_retry "Bound file options" 'focus "$options"; key alt+m ctrl+a; xdotool type --delay 60 "run.x"; key Return'
# The warning, answered; then the assembly is written and the box saying
# so answered (unless the Enter that answered the warning answered it too).
i=0
until xdotool search --onlyvisible --name "^Create bound file\$" >/dev/null 2>&1; do
  [ $i -lt 600 ] || fail "the isolation warning's box did not come (waited 120 s)"
  sleep 0.2
  i=$((i + 1))
done
find_window "Create bound file"
focus "$id"
key Return
await_bound_file -f "$work/lib.dll" assembly
focus "$session"
line ")SAVE $work/after"
line ')OFF'
await_end
[ -f "$work/lib.dll" ] || fail "no assembly was written"
# The options record in the saved workspace: the key file (UTF-16) and,
# 1068 bytes after it, the isolation mode; 1040 after it the flags, signed.
python3 - "$work/after.tws" "$work/app.snk" <<'PY' || fail "the saved options do not hold the key file, the isolation mode and the signing flag"
import struct, sys
data = open(sys.argv[1], 'rb').read()
key = sys.argv[2].encode('utf-16-le') + b'\0\0'
at = data.find(key)
if at < 0:
    sys.exit("no key file")
isolation, = struct.unpack_from('<i', data, at + 1068)
flags, = struct.unpack_from('<I', data, at + 1040)
sys.exit(0 if isolation == 1 and flags & 0x40 else 'isolation %d, flags %#x, command line %r' % (isolation, flags, data[at - 3120:at - 3100].decode('utf-16-le', 'replace')))
PY
iconv -c -f UTF-32LE -t UTF-8 "$work/s.TLF" | tr '\001-\037' '\n' > "$work/log"
grep -q -F 'The command line for a .Net assembly should only be set for an "Isolation Mode" of "Assembly" or "Local"' "$work/log" ||
  fail "the isolation warning was not shown (the log's boxes: $(grep -i 'bound' "$work/log"))"
echo "gtk session bind assembly: ok"
