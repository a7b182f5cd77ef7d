#!/bin/sh
# The GTK session's Threads and Token Pool windows under a virtual X server:
# Session > Threads lists every thread in number order with its state, its
# flags and the tokens its ⎕TGET waits for; Session > Token Pool shows the
# pool's tokens (both compared with stored pictures). Emptied, the pool
# shows "Not Available" at the next prompt. An edit window that a thread
# other than 0 opens has that thread's number in its title.
# Usage: gtk_session_threads_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
command -v convert >/dev/null 2>&1 || { echo "skipped: convert is not installed (scripts/bootstrap installs it)"; exit 77; }

# The workspace, made by a session without windows: the session window
# gets only plain characters typed (one of another keyboard can be lost on
# a loaded machine).
cat > "$work/make" <<EOS
put←{⎕TPUT 5 ¯7}
take←{⎕TGET 5 ¯7}
⎕FX 'mark f' '''go''⎕NAPPEND(f ⎕NCREATE 0)' '⎕NUNTIE ⍬'
spawn←{t←{⎕TGET 9 4}&0 ⋄ ⎕DL 1 ⋄ mark '$work/spawned'}
⎕FX 'r←f x' 'r←x+1'
ed←{⎕ED'f'}
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
# Both windows kept floating (they open docked while nothing is stored).
printf 'Dock\\Threads=floating\nDock\\TokenPool=floating\n' > "$work/settings"
start_tarvok "$work/w"

gui_session_window "$work/w - Tarvok APL/V"
line "put 0"
# The new thread runs when this one waits: it then waits in ⎕TGET. (The
# interpreter is quiet in spawn's ⎕DL too: its end is marked in a file.)
line "spawn 0"
await_in "$work/spawned" go
settle "spawn's end"
# Session > Threads, then Session > Token Pool.
key F10 Right Right Down Down Down Down Down Return
find_window Threads
# Each picture is taken until it matches its part of the stored one.
await_part "$id" "$work/threads.png" "$here/session_threads.png" 0 0
focus "$session"
key F10 Right Right Down Down Down Down Down Down Return
find_window "Token Pool"
pool=$id
await_part "$pool" "$work/pool.png" "$here/session_threads.png" 0 "$(identify -format %h "$work/threads.png")"
convert "$work/threads.png" "$work/pool.png" -append "$work/shot.png" || fail "convert failed"
focus "$session"
line "take 0"
# The emptied pool's picture differs from the full one (taken until it
# does, for up to 20 seconds).
i=0
while :; do
  import -window "$pool" "$work/empty.png" 2>/dev/null || fail "import could not take the Token Pool window"
  ae=$(compare -metric AE "$work/pool.png" "$work/empty.png" null: 2>&1 | sed 's/ .*//')
  [ "$ae" != 0 ] && break
  [ $i -lt 40 ] || fail "the Token Pool window did not change when the pool was emptied"
  sleep 0.5; i=$((i + 1))
done
line 'ed&0'
find_window 'f .Tid: [1-9][0-9]*.'
focus "$id"
key Escape
await_gone 'f .Tid: [1-9][0-9]*.'
focus "$session"
line ')OFF'
await_end
check_golden "$here/session_threads.png"
echo "gtk session threads: ok"
