#!/bin/sh
# A .NET program that hosts the interpreter (libtarvok.so, run by the
# runtime's own executable in another folder) makes a Form under a virtual
# X server: the toolkit module must be found beside libtarvok.so, not
# beside the program, else the interpreter runs without a window system.
# Usage: gtk_hosted_test.sh TARVOK LIBTARVOK
#   (exit 77: no X server tools, no toolkit module, no bridge, no mcs)
set -u
tarvok=$1
lib=$2
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
sh "$here/../../dotnet/hosted_test.sh" "$tarvok" "$lib" gtk
