#!/bin/sh
# An interrupt while a callback's APL runs inside a C library built without
# unwind tables: the callback's run ends, the library gets 0 from every
# further callback of that call without any APL running, and the ⎕NA call
# reports the interrupt; the session goes on. Then the same with two
# interrupts at once (a strong one). The input comes through a fifo.
# Usage: na_callback_interrupt_test.sh TARVOK LIBDIR
set -u
tarvok=$1
libdir=$2
. "$(dirname "$0")/../session/fifo_lib.sh"

mkfifo "$work/in"
env XDG_CONFIG_HOME="$work" LD_LIBRARY_PATH="$libdir" "$tarvok" < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in"

# The third callback marks a file (the session's output may wait in its
# buffer) and waits; any later one would wait too.
wait_file() {
  i=0
  while [ $i -lt 1200 ]; do
    [ -e "$1" ] && return 0
    sleep 0.05
    i=$((i + 1))
  done
  fail "never saw the file: $1"
}
printf '%s\n' "⎕NA 'I8 libnanounwind.so|nu_loop I4 ∇(P)'" "n←0 ⋄ cb←{n+←1 ⋄ n<3:0 ⋄ ⎕NUNTIE('$work/in',⍕n)⎕NCREATE 0 ⋄ ⎕DL 60}" >&3
printf '%s\n' "nu_loop 1000 'cb'" >&3
wait_file "$work/in3"
sleeping "the third callback's ⎕DL 60"
kill -INT "$pid"
wait_line "INTERRUPT"
printf '%s\n' "⎕←'calls',n" >&3
wait_line "calls 3"
# Two interrupts in a row while the callback waits.
rm "$work/in3"
printf '%s\n' "n←0 ⋄ nu_loop 1000 'cb'" >&3
wait_file "$work/in3"
sleeping "the third callback's ⎕DL 60"
kill -INT "$pid"
kill -INT "$pid"
wait_lines INTERRUPT 2
printf '%s\n' "⎕←'again',n" >&3
wait_line "again 3"
printf '%s\n' "id←{⍵} ⋄ ⎕←'ok',nu_loop 3 'id'" >&3
wait_line "ok 1003"
exec 3>&-
wait "$pid"
pid=""
exit 0
