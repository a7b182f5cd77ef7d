#!/bin/sh
# The GTK session's Threads and Token Pool windows under a virtual X server:
# Session > Threads lists every thread in number order with its state, its
# flags and the tokens its ⎕TGET waits for; Session > Token Pool shows the
# pool's tokens (both compared with stored pictures). Emptied, the pool
# shows "Not Available" at the next prompt.
# Usage: gtk_session_threads_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
command -v convert >/dev/null 2>&1 || { echo "skipped: convert is not installed (scripts/bootstrap installs it)"; exit 77; }

gui_session_files
start_tarvok

gui_session_window
sleep 0.3
line "⎕TPUT 5 ¯7"
# The new thread runs when this one waits: it then waits in ⎕TGET.
line "t←{⎕TGET 9 4}&0 ⋄ ⎕DL 1"
sleep 3
# Session > Threads, then Session > Token Pool.
key F10 Right Right Down Down Down Down Down Return
find_window Threads
sleep 0.5
import -window "$id" "$work/threads.png" 2>/dev/null || fail "import could not take the Threads window"
xdotool windowfocus --sync "$session"
sleep 0.3
key F10 Right Right Down Down Down Down Down Down Return
find_window "Token Pool"
pool=$id
sleep 0.5
import -window "$pool" "$work/pool.png" 2>/dev/null || fail "import could not take the Token Pool window"
convert "$work/threads.png" "$work/pool.png" -append "$work/shot.png" || fail "convert failed"
xdotool windowfocus --sync "$session"
sleep 0.3
line "⎕TGET 5 ¯7"
sleep 0.5
import -window "$pool" "$work/empty.png" 2>/dev/null || fail "import could not take the Token Pool window"
line ')OFF'
await_end
# The emptied pool's picture differs from the full one.
ae=$(compare -metric AE "$work/pool.png" "$work/empty.png" null: 2>&1 | sed 's/ .*//')
[ "$ae" != 0 ] || fail "the Token Pool window did not change when the pool was emptied"
check_golden "$here/session_threads.png"
echo "gtk session threads: ok"
