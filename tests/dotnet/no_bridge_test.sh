#!/bin/sh
# Without a usable bridge library: ⎕USING is still accepted and .NET names
# stay undefined, with the load message on standard error (dlerror's text);
# a library of too low a version is refused with a message naming both
# versions and unloaded, one of the required version is accepted and stays
# loaded (this stub then makes no domain); 2101⌶ without a bridge gives 0,
# and Bind of a library says why it wrote nothing.
# Usage: no_bridge_test.sh TARVOK
set -u
tarvok=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(cd "$(dirname "$0")" && pwd)
cc=${CC:-cc}
mkdir -p "$work/none" "$work/old" "$work/new"
$cc -shared -fPIC -DSTUB_VERSION=24590 -o "$work/old/bridge141_unicode.so" "$here/stub_bridge.c" || exit 1
$cc -shared -fPIC -DSTUB_VERSION=24591 -o "$work/new/bridge141_unicode.so" "$here/stub_bridge.c" || exit 1
status=0
run() {  # run DIR: the session's output in $work/out
  printf "%s\n" "⎕USING←'System'" "⎕USING" "Math.Sqrt 2" "'unload',2101⌶0" \
    "2 ⎕NQ'.' 'Bind' '$work/lib.dll' 'Library'" \
    "⎕SH 'grep -q bridge141 /proc/\$PPID/maps && echo bridge-mapped || echo bridge-gone'" \
    | TARVOK_MODULE_DIR="$work/$1" "$tarvok" > "$work/out" 2>&1
}
expect() {  # expect TEXT WHAT
  if ! grep -qF -- "$1" "$work/out"; then
    echo "FAIL: $2: no line with: $1"
    cat "$work/out"
    status=1
  fi
}
line() {  # line TEXT WHAT: a whole line
  if ! grep -qxF -- "$1" "$work/out"; then
    echo "FAIL: $2: no line: $1"
    cat "$work/out"
    status=1
  fi
}
refuse() {
  if grep -qF -- "$1" "$work/out"; then
    echo "FAIL: $2: a line with: $1"
    cat "$work/out"
    status=1
  fi
}
run none
expect "Could not load bridge interface library $work/none/bridge141_unicode.so. (Error 0x00000002: \"$work/none/bridge141_unicode.so: cannot open shared object file: No such file or directory\")" "missing"
expect " System " "missing: ⎕USING kept"
expect "VALUE ERROR" "missing: no type"
line "unload 0" "missing: 2101⌶ without a bridge"
expect "DOMAIN ERROR: Bind: Could not create the assembly: the .NET bridge is not available." "missing: Bind of a library"
run old
expect "The loaded bridge library ($work/old/bridge141_unicode.so) is of a lower version than required. Version 14.1.24590 was found but version 14.1.24591 or greater is needed." "old"
expect "VALUE ERROR" "old: no type"
line " bridge-gone " "old: the library is unloaded"
run new
refuse "lower version" "new"
expect "Could not load bridge interface functions." "new: the stub makes no domain"
expect "VALUE ERROR" "new: no type"
line " bridge-mapped " "new: the library stays loaded"
[ $status = 0 ] && echo "no bridge: ok"
exit $status
