#!/bin/sh
# The interpreter loads only the C and C++ runtime: every library ldd lists
# is one of these (the toolkits, Mono, libffi and the compression and
# pattern libraries are opened later with dlopen, or linked in).
# Usage: ldd_test.sh TARVOK
set -u
libs=$(ldd "$1") || { echo "ldd $1 failed"; exit 1; }
bad=$(echo "$libs" | awk '{print $1}' | grep -vE '^(linux-vdso\.so\.1|/lib64/ld-linux-x86-64\.so\.2|lib(c|m|stdc\+\+|gcc_s|pthread|dl|rt|resolv)\.so\.[0-9]+)$')
[ -z "$bad" ] || { echo "tarvok loads more than the C and C++ runtime:"; echo "$bad"; exit 1; }
echo "ldd: ok"
