#!/bin/sh
# .NET objects reached through COM with real Mono: ndispatch.nettest runs
# with the test component (comtest) registered as Tarvok.Test.Calc, as it
# is and with every block moved at each allocation; comiface.nettest gives
# the component's objects to .NET (ComUser.cs, compiled by mcs).
# Usage: ndispatch_test.sh TARVOK COMTEST_LIBRARY (exit 77: no bridge)
set -u
tarvok=$1
lib=$2
case $lib in /*) ;; *) lib=$(pwd)/$lib ;; esac
here=$(cd "$(dirname "$0")" && pwd)
dir=$(dirname "$tarvok")
[ -f "$dir/bridge141_unicode.so" ] || { echo "SKIP: no bridge module"; exit 77; }
if grep -q __asan_init "$tarvok" 2>/dev/null; then echo "SKIP: sanitizer build"; exit 77; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/tarvok/com"
clsid='{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A11}'
printf '%s\n' "Tarvok.Test.Calc\\CLSID=$clsid" "CLSID\\$clsid\\InProcServer32=$lib" > "$work/config/tarvok/com/registry"
{ echo "#! env: XDG_CONFIG_HOME=$work/config"; cat "$here/ndispatch.nettest"; } > "$work/ndispatch.apltest"
status=0
sh "$here/../run_script.sh" "$tarvok" "$work/ndispatch.apltest" || status=1
TARVOK_STRESS=1 MAXWS=4M sh "$here/../run_script.sh" "$tarvok" "$work/ndispatch.apltest" || status=1
# COM objects of the component held by .NET (ComUser.cs).
if command -v mcs >/dev/null 2>&1; then
  mcs -nologo -target:library -out:"$work/ComUser.dll" -r:"$dir/Tarvok.Bridge.dll" "$here/ComUser.cs" || { echo "FAIL: mcs"; exit 1; }
  { printf '#! env: %s\n' "XDG_CONFIG_HOME=$work/config" "COMUSER_DLL=$work/ComUser.dll" "COMTEST_LIB=$lib"; cat "$here/comiface.nettest"; } > "$work/comiface.apltest"
  sh "$here/../run_script.sh" "$tarvok" "$work/comiface.apltest" || status=1
  TARVOK_STRESS=1 MAXWS=4M sh "$here/../run_script.sh" "$tarvok" "$work/comiface.apltest" || status=1
fi
exit $status
