#!/bin/sh
# The program links no Mono library: the runtime comes in only with the
# bridge module, opened at the first .NET need.
# Usage: no_mono_link_test.sh TARVOK
set -u
libs=$(ldd "$1") || { echo "FAIL: ldd $1"; exit 1; }
if echo "$libs" | grep -i 'mono' ; then
  echo "FAIL: $1 links a Mono library"
  exit 1
fi
echo "no Mono library linked: ok"
