#!/bin/sh
# The .NET bridge with real Mono: the test's own C# (TestTypes.cs) is
# compiled by mcs, then each session script in scripts/*.nettest runs in one
# interpreter (run_script.sh's format) with DOTNET_TEST_DLL naming the
# assembly. Scripts are few and grouped: each pays for one Mono start.
# A program bound with the session disabled names its default domain
# "Runtime". Usage: dotnet_test.sh TARVOK [PART]   (exit 77: no bridge module
# or no mcs). PART runs one piece alone: a script's name (scripts/PART.nettest)
# or "bind" (the bound programs' domain names); without it, every piece runs.
set -u
tarvok=$1
part=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
dir=$(dirname "$tarvok")
[ -f "$dir/bridge141_unicode.so" ] || { echo "SKIP: no bridge module"; exit 77; }
command -v mcs >/dev/null 2>&1 || { echo "SKIP: no mcs"; exit 77; }
# Mono's runtime (its collector scanning stacks, its own fault handlers) is
# not built for the address sanitizer: the sanitizer tree leaves it out.
if grep -q __asan_init "$tarvok" 2>/dev/null; then echo "SKIP: sanitizer build"; exit 77; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mcs -nologo -target:library -out:"$work/TestTypes.dll" "$here/TestTypes.cs" "$here/BindProbe.cs" || { echo "FAIL: mcs"; exit 1; }
export DOTNET_TEST_DLL="$work/TestTypes.dll"
export DOTNET_TEST_DIR="$here"
status=0
case $part in
  '') set -- "$here"/scripts/*.nettest ;;
  bind) set -- ;;
  *) set -- "$here/scripts/$part.nettest"; [ -f "$1" ] || { echo "FAIL: no script $part"; exit 1; } ;;
esac
for s in "$@"; do
  if ! sh "$here/../run_script.sh" "$tarvok" "$s"; then
    echo "FAIL: $(basename "$s")"
    status=1
  fi
done
# The default domain's name has "Runtime" exactly when the session is
# disabled: programs bound with the run-time option bit 3 and without it.
[ -z "$part" ] || [ "$part" = bind ] || exit $status
export XDG_CONFIG_HOME="$work/config"
for opt in 8 0; do
  printf "%s\n" "⎕LX←'⎕USING←''System'' ⋄ ⎕←AppDomain.CurrentDomain.FriendlyName ⋄ ⎕OFF'" \
    "2 ⎕NQ'.' 'Bind' '$work/app$opt' 'StandaloneNativeExe' $opt" | "$tarvok" > "$work/bind.out" 2>&1
  name=$(TARVOK_MODULE_DIR="$dir" timeout 60 "$work/app$opt" < /dev/null 2>&1)
  want=Tarvok141UnicodeDomain#0
  [ $opt = 8 ] && want=Tarvok141UnicodeRuntimeDomain#0
  if [ "$name" != "$want" ]; then
    echo "FAIL: bound with options $opt: the domain is \"$name\", not $want"
    cat "$work/bind.out"
    status=1
  fi
done
exit $status
