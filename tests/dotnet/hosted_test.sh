#!/bin/sh
# A .NET program runs an APL class inside itself: a session writes the class
# to CalcLib.dll (Bind of a Library), mcs compiles Host.cs against it, and a
# plain `mono calc.exe` starts the interpreter (libtarvok.so) at the class's
# first use, once as it is and once with every block moved at each
# allocation. A file named libtarvok.so in the current folder and a relative
# path in TARVOK_HOST_LIBRARY are both passed over: the path recorded by
# Bind is taken. A second run has an APL thread call .NET and returns from
# Main with the interpreter still running (another APL thread computing and
# waiting by turns for ever): the program must end by itself, exit 0.
# Others end the program (returning from Main, or Environment.Exit) while
# APL waits in ⎕DL or ⎕DQ inside the program's callback into APL (an
# exported member, or the callback interface's method 3): each
# must end by itself too, with the program's exit code. With a third
# argument gtk (under an X server), the hosted interpreter's Forms are made
# by the toolkit module found beside libtarvok.so.
# Usage: hosted_test.sh TARVOK LIBTARVOK [gtk] (exit 77: no bridge)
set -u
tarvok=$1
lib=$2
here=$(cd "$(dirname "$0")" && pwd)
dir=$(cd "$(dirname "$tarvok")" && pwd)
[ -f "$dir/bridge141_unicode.so" ] || { echo "SKIP: no bridge module"; exit 77; }
command -v mcs >/dev/null 2>&1 || { echo "SKIP: no mcs"; exit 77; }
if grep -q __asan_init "$tarvok" 2>/dev/null; then echo "SKIP: sanitizer build"; exit 77; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export XDG_CONFIG_HOME="$work/config"
cat > make.apl <<APL
⎕FIX ':Class Calc' ':Using System' '∇r←Double x' ':Access Public' ':Signature Int32←Double Int32 x' 'r←2×x' '∇' '∇r←Inverse x' ':Access Public' ':Signature Double←Inverse Double x' 'r←÷x' '∇' '∇Quit' ':Access Public Shared' '⎕OFF' '∇' '∇r←Fine' ':Access Shared' 'r←7' '∇' '∇Broken' ':Access Shared' '÷0' '∇' '∇r←Kept' ':Access Public Shared' ':Signature Int32←Kept' 'r←⊃2102⌶0' '∇' '∇Odd' ':Access Shared' '⎕SIGNAL⊂(''EN'' 11)(''Message'' (''odd '',⎕UCS 119808 65))' '∇' '∇r←Threaded x' ':Access Public Shared' ':Signature Int32←Threaded Int32 x' 'r←⊃⎕TSYNC {Math.Abs ⍵}&x' '∇' '∇Spin' ':Access Public Shared' '{}{⍵:∇ ⍵⊣⎕DL 0.001⊣+/⍳1e4}&1' '∇' '∇UseSystem' ':Access Shared' '#.⎕USING←,⊂''System''' '∇' '∇NoUsing' ':Access Shared' '#.⎕USING←''''' '∇' '∇r←Builder' ':Access Shared' 'r←⎕NEW Text.StringBuilder(⊂''abc'')' '∇' '∇r←Bind' ':Access Shared' '#.v←3 2⍴⍳6' 'r←#.(2015⌶''v'')' '∇' '∇r←Outer x' ':Access Public Shared' ':Signature Int32←Outer Object x' 'r←x.Go ⍬' '∇' '∇r←Nap' ':Access Public Shared' ':Signature Int32←Nap' '⎕DL 600' 'r←1' '∇' '∇r←Queue' ':Access Public Shared' ':Signature Int32←Queue' '''Q''⎕WC''Form'' (''Visible'' 0)' '⎕DQ''Q''' 'r←1' '∇' '∇r←FormWidth' ':Access Public Shared' ':Signature Int32←FormWidth' '''F''⎕WC''Form'' (''Visible'' 0)(''Coord'' ''Prop'')(''Size'' 50 50)' 'F.Coord←''Pixel''' 'r←⊃⌽F.Size' '∇' ':EndClass'
2 ⎕NQ'.' 'Bind' '$work/CalcLib.dll' 'Library'
)OFF
APL
"$tarvok" < make.apl > make.out 2>&1
[ -f CalcLib.dll ] || { cat make.out; echo "FAIL: CalcLib.dll not written"; exit 1; }
mcs -nologo -out:calc.exe -r:CalcLib.dll -r:"$dir/Tarvok.Bridge.dll" "$here/Host.cs" || { echo "FAIL: mcs"; exit 1; }
printf 'not a library\n' > libtarvok.so
fail=0
if [ "${3:-}" = gtk ]; then
  # Under a virtual X server (hosted_gtk_test.sh starts it) of 1280 × 1024
  # pixels, while GUI_SCREEN makes the window-system-less backend's screen
  # 320 × 200: a Form half the screen wide shows which backend made it.
  GUI_SCREEN=320x200 MONO_PATH="$dir" timeout 120 mono calc.exe "$lib" gtk < /dev/null > gtk.out 2>&1
  rc=$?
  if [ $rc -ne 0 ] || grep -q FAIL gtk.out || grep -q 'GUI:' gtk.out; then
    echo "FAIL (the toolkit module of a hosted interpreter, exit $rc):"
    cat gtk.out
    exit 1
  fi
  echo "hosted .NET, toolkit module: ok"
  exit 0
fi
for stress in 0 1; do
  TARVOK_STRESS=$stress TARVOK_HOST_LIBRARY=./libtarvok.so MONO_PATH="$dir" timeout 120 mono calc.exe "$lib" \
    < /dev/null > host.out 2>&1
  rc=$?
  if [ $rc -ne 0 ] || grep -q FAIL host.out || [ "$(head -1 host.out)" != 42 ] ||
     [ "$(tail -1 host.out)" != "the host goes on" ]; then
    echo "FAIL (moving blocks: $stress, exit $rc):"
    cat host.out
    fail=1
  fi
  # An APL thread calls .NET, and Main returns with the interpreter running:
  # the runtime's last collection stops the APL thread's worker as it leaves,
  # and the interpreter's thread stops before the process's exit.
  TARVOK_STRESS=$stress MONO_PATH="$dir" timeout 60 mono calc.exe "$lib" stay < /dev/null > stay.out 2>&1
  rc=$?
  if [ $rc -ne 0 ] || grep -q FAIL stay.out || [ "$(head -1 stay.out)" != 42 ] ||
     [ "$(tail -1 stay.out)" != "the host ends" ]; then
    echo "FAIL (ending with the interpreter running; moving blocks: $stress, exit $rc):"
    cat stay.out
    fail=1
  fi
  # A thread of the program waits in the callback interface's method 3 (APL
  # in ⎕DL) as Main returns: it is answered with an exception, never with
  # success and no result, and the program ends by itself.
  TARVOK_STRESS=$stress MONO_PATH="$dir" timeout 60 mono calc.exe "$lib" direct < /dev/null > direct.out 2>&1
  rc=$?
  if [ $rc -ne 0 ] || grep -q FAIL direct.out || ! grep -q '^ok method 3 given up' direct.out ||
     [ "$(tail -1 direct.out)" != "the host ends" ]; then
    echo "FAIL (a program's thread inside method 3 as the program ends; moving blocks: $stress, exit $rc):"
    cat direct.out
    fail=1
  fi
  # APL calls the program back, which runs APL that waits (a nested round
  # of the interpreter's loop, in ⎕DL or ⎕DQ, far longer than the run may
  # take; "run": in ⎕DL through the callback interface's method 3), and
  # meanwhile the program ends, by returning from Main (exit 0) or by
  # Environment.Exit (exit 7): it must end by itself, with its code.
  for how in "dl return 0" "dq return 0" "run return 0" "dl exit 7" "dq exit 7"; do
    set -- $how
    TARVOK_STRESS=$stress MONO_PATH="$dir" timeout 60 mono calc.exe "$lib" nested "$1" "$2" < /dev/null > nested.out 2>&1
    rc=$?
    if [ $rc -ne "$3" ] || grep -q FAIL nested.out || [ "$(tail -1 nested.out)" != "the host ends" ]; then
      echo "FAIL (ending inside a nested call waiting in $1, by $2; moving blocks: $stress, exit $rc):"
      cat nested.out
      fail=1
    fi
  done
done
[ $fail -eq 0 ] && echo "hosted .NET: ok"
exit $fail
