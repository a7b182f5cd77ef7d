#!/bin/sh
# A .NET program hosts the interpreter (libtarvok.so) under a virtual X
# server, and its APL shows a Form with a NetControl of a Gtk# Button, made
# while APL serves the program's call (on an APL thread of its own): drawn
# as the stored picture of the same Form in a session; a click reaches the
# program's own handler of Clicked and APL's, which closes the Form (the
# program's collections meanwhile go on); APL's setting of the Button's
# Label reaches Gtk# on the thread the click does (the toolkit's); the
# program then ends by itself, exit 0. Run as it is and with every block
# moved at each allocation.
# Usage: gtk_hosted_netcontrol_test.sh TARVOK LIBTARVOK
#   (exit 77: no X server tools, no toolkit module, no bridge, no mcs, no Gtk#)
set -u
tarvok=$1
lib=$2
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
dir=$(cd "$dir" && pwd)
tarvok=$dir/$(basename "$tarvok")
[ -f "$dir/bridge141_unicode.so" ] || { echo "skipped: no bridge module"; exit 77; }
command -v mcs >/dev/null 2>&1 || { echo "skipped: no mcs"; exit 77; }
pkg-config --exists gtk-sharp-3.0 2>/dev/null || { echo "skipped: Gtk# is not installed (scripts/bootstrap installs it)"; exit 77; }
# Mono is not built for the address sanitizer (as the .NET tests say).
if grep -q __asan_init "$tarvok" 2>/dev/null; then echo "skipped: sanitizer build"; exit 77; fi
[ -f "$lib" ] || { echo "FAIL: no $lib"; exit 1; }

cd "$work" || exit 1
cat > make.apl <<APL
∇r←Show w
#.⎕USING←'Gtk,gtk-sharp'
'#.F'⎕WC'Form' 'NetCtl' ('Coord' 'Pixel')('Posn' 50 50)('Size' 80 200)
'#.F.B'⎕WC'NetControl' ('ClassName' 'Button')('Posn' 20 40)('Size' 40 120)
#.F.B.Label←'Wait'
w.Watch #.F.B
#.F.B.Label←'Press'
{}#.F.B(2455⌶)'Clicked' '#.clicked'
#.seen←'APL saw no click'
w.Ready
⎕DQ'#.F'
r←#.seen
∇
∇clicked a
#.seen←'APL CLICKED ',#.F.B.Label
⎕NQ'#.F' 'Close'
∇
⎕FIX ':Class Ctl' ':Using System' '∇r←Show w' ':Access Public Shared' ':Signature String←Show Object w' 'r←#.Show w' '∇' ':EndClass'
2 ⎕NQ'.' 'Bind' '$work/CtlLib.dll' 'Library'
)OFF
APL
SESSION_MODE=line GUI=headless "$tarvok" < make.apl > make.out 2>&1
[ -f CtlLib.dll ] || { cat make.out; fail "CtlLib.dll not written"; }
mcs -nologo -out:hostctl.exe -r:CtlLib.dll -r:"$dir/Tarvok.Bridge.dll" -pkg:gtk-sharp-3.0 "$here/HostedNetControl.cs" \
  > mcs.out 2>&1 || { cat mcs.out; fail "mcs"; }
host_program=mono
MONO_PATH=$dir
export MONO_PATH TARVOK_STRESS
for stress in 0 1; do
  : > "$work/in"
  # Not over the Button (the last run's click left it there): its look
  # under the pointer is another.
  xdotool mousemove 0 0
  TARVOK_STRESS=$stress
  start_tarvok "$work/hostctl.exe"
  host=$pid
  find_window NetCtl
  await_out '^READY'
  await_out '^WATCHING Wait'
  await_out '^COLLECTED'
  await_picture "$id" "$here/netcontrol.png"
  check_golden "$here/netcontrol.png"
  xdotool mousemove --window "$id" 100 40 click 1
  await_out '^PROGRAM CLICKED Press'
  set_on=$(grep -a '^LABEL Press ON' "$work/out" | sed 's/.* ON //')
  click_on=$(grep -a '^PROGRAM CLICKED Press ON' "$work/out" | sed 's/.* ON //')
  [ -n "$set_on" ] && [ "$set_on" = "$click_on" ] ||
    fail "the Label was set on thread ${set_on:-(none)}, the click came on $click_on (moving blocks: $stress)"
  await_out '^APL CLICKED Press'
  await_out '^the host ends'
  await_end
  wait "$host"
  rc=$?
  [ $rc -eq 0 ] || fail "the program ended with $rc (moving blocks: $stress)"
  grep -q FAIL "$work/out" && fail "moving blocks: $stress"
  no_toolkit_complaints
done
echo "hosted NetControl: ok"
exit 0
