#!/bin/sh
# The .NET bridge with real Mono: the test's own C# (TestTypes.cs) is
# compiled by mcs, then each session script in scripts/*.nettest runs in one
# interpreter (run_script.sh's format) with DOTNET_TEST_DLL naming the
# assembly. Scripts are few and grouped: each pays for one Mono start.
# Usage: dotnet_test.sh TARVOK   (exit 77: no bridge module or no mcs)
set -u
tarvok=$1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(dirname "$tarvok")
[ -f "$dir/bridge141_unicode.so" ] || { echo "SKIP: no bridge module"; exit 77; }
command -v mcs >/dev/null 2>&1 || { echo "SKIP: no mcs"; exit 77; }
# Mono's runtime (its collector scanning stacks, its own fault handlers) is
# not built for the address sanitizer: the sanitizer tree leaves it out.
if grep -q __asan_init "$tarvok" 2>/dev/null; then echo "SKIP: sanitizer build"; exit 77; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mcs -nologo -target:library -out:"$work/TestTypes.dll" "$here/TestTypes.cs" || { echo "FAIL: mcs"; exit 1; }
export DOTNET_TEST_DLL="$work/TestTypes.dll"
status=0
for s in "$here"/scripts/*.nettest; do
  if ! sh "$here/../run_script.sh" "$tarvok" "$s"; then
    echo "FAIL: $(basename "$s")"
    status=1
  fi
done
exit $status
