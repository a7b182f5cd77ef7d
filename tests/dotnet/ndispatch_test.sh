#!/bin/sh
# .NET objects reached through COM with real Mono: ndispatch.nettest runs
# with the test component (comtest) registered as Tarvok.Test.Calc, as it
# is and with every block moved at each allocation.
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
exit $status
