#!/bin/sh
# The program links no toolkit library: GTK, GDK, Cairo and Pango come in
# only with the backend module, opened at the first GUI need.
# Usage: no_toolkit_link_test.sh TARVOK
set -u
libs=$(ldd "$1") || { echo "FAIL: ldd $1"; exit 1; }
if echo "$libs" | grep -E 'lib(gtk|gdk|cairo|pango)' ; then
  echo "FAIL: $1 links a toolkit library"
  exit 1
fi
echo "no toolkit library linked: ok"
