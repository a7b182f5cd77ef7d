#!/bin/sh
# The screen session on a real terminal, driven through tmux: the log on the
# second screen, an earlier line changed and run again (the log keeps it as
# it was), the log file written at )OFF and shown again at the next start,
# history past its oldest line, a function key's definition, ⎕SE from a
# session file, a line copied
# and pasted, a text replaced, a log line deleted, a mouse click, a text
# dragged and dropped; the log saved under another name, a new empty log, a
# saved log opened; ⎕SE saved
# to a session file and taken from it at the next start.
# Usage: screen_test.sh TARVOK      (exit 77: tmux is not installed)
set -u
tarvok=$1
sock="tarvok-screen-$$"
. "$(dirname "$0")/tmux_lib.sh"

keys() { tmux -L "$sock" send-keys -t t "$@"; }
line() { tmux -L "$sock" send-keys -t t -l "$1"; keys Enter; }
info() { tmux -L "$sock" display -p -t t "$1"; }
start() {
  tmux -L "$sock" respawn-pane -k -t t \
    "cd $work && env XDG_CONFIG_HOME=$work TERM=xterm-256color SESSION_MODE=screen LOG_FILE=s ${extra:-} $tarvok; echo \"EXIT=\$?\"; sleep 30"
}

tmux -L "$sock" -f /dev/null new-session -d -s t -x 80 -y 24 "sleep 60"
start
prompt
[ "$(info '#{alternate_on}')" = 1 ] || fail "the screen session is not on the second screen"
line "10+1"
wait_for "11"
line "20+2"
wait_for "22"
prompt
# Up to "10+1", change it to 10+5, Enter: 15; the log still shows 10+1.
keys Up Up Up Up End BSpace 5
wait_for "      10+5"
keys Enter
wait_for "15"
prompt
[ "$(count '      10+1')" = 1 ] || fail "the log does not keep the changed line as it was"
# Past the oldest line of the history.
keys C-z C-z C-z C-z C-z
wait_for "There is no previous line"
keys C-a C-k
line "('7' '×' '6' 'ER')⎕PFKEY 5"
prompt
keys F5
wait_for "42"
prompt
# Ctrl+O on a name opens an edit window on it; closing it gives the log back.
line "⎕FX 'r←foo x' 'r←x'"
prompt
keys Up C-o
wait_for " foo "
[ "$(info '#{pane_title}')" = foo ] || fail "no window on foo: $(info '#{pane_title}')"
keys C-q
wait_for "⎕FX 'r←foo x'"
[ "$(info '#{alternate_on}')" = 1 ] || fail "the log is not back on the second screen"
# Ctrl+F finds back through the log; Down and End reach the input line.
keys C-f 2 0 + Enter
wait_until "Ctrl-F to find 20+ (the cursor at 2,6)" info_is '#{cursor_y},#{cursor_x}' 2,6
keys C-f z z z Enter
wait_for "Not found"
keys Down Down Down Down Down Down Down Down Down Down Down End
prompt
line ")off"
wait_for "EXIT=0"
[ "$(od -An -tx1 -N8 "$work/s.TLF" | tr -s ' ')" = " aa 07 02 00 94 00 00 00" ] || fail "log file: $(od -An -tx1 -N8 "$work/s.TLF")"
# The next start shows the earlier lines, and takes its ⎕SE from the
# session file SESSION_FILE names (an image of kind 7).
printf "⎕SE.greet←'from the session file'\n)SAVE se\n)OFF\n" | (cd "$work" && env XDG_CONFIG_HOME="$work" "$tarvok") >/dev/null
printf '\007' | dd of="$work/se.tws" bs=1 seek=1 conv=notrunc 2>/dev/null
extra="SESSION_FILE=se.tws"
start
prompt
wait_for "      20+2"
wait_for "42"
line "⎕SE.greet"
wait_for "from the session file"
prompt
# Shift+End selects a line, Ctrl+Insert copies it, Shift+Insert pastes it
# into the input line, which runs it again.
line "11×3"
wait_for "33"
prompt
keys Up Up Home S-End C-IC Down Down S-IC
wait_for "            11×3"
keys Enter
wait_until "the pasted line to run (33 twice)" count_is 33 2
prompt
line "'mark','er' ⍝ qq"
wait_for "marker"
prompt
# Ctrl+R replaces a text everywhere in the log, as modified lines.
keys C-r q q Enter z z Enter
wait_until "Ctrl+R to replace qq" count_is qq 0
[ "$(count 'zz')" = 1 ] || fail "the replacement is not shown"
# Ctrl+Delete deletes the line above for good, after a y.
keys Up C-DC
wait_for "Are you sure"
keys y
wait_until "Ctrl+Delete to delete the line" count_is marker 0
wait_for "'mark','er' ⍝ zz"
# A click puts the cursor where it was made.
keys -l "$(printf '\033[<0;4;2M\033[<0;4;2m')"
wait_until "the click to move the cursor to 1,3" info_is '#{cursor_y},#{cursor_x}' 1,3
keys Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down Down End
prompt
# Ctrl+X: S saves the log under another name, N starts an empty log, O
# opens the saved one again (in place of the log).
keys C-x s
wait_for "Save log as: s.TLF"
keys BSpace BSpace BSpace BSpace BSpace l o g 2 Enter
wait_for "Log saved as log2.TLF"
[ "$(od -An -tx1 -N8 "$work/log2.TLF" | tr -s ' ')" = " aa 07 02 00 94 00 00 00" ] || fail "saved log: $(od -An -tx1 -N8 "$work/log2.TLF")"
keys C-x n
wait_until "Ctrl+X N to empty the log" count_is '11×3' 0
prompt
# A drag of the mouse selects "2+3" of the output; dragged from inside the
# selection and let go on the input line, a copy goes there and runs.
line "'2+3'"
wait_for "      '2+3'"
prompt
keys -l "$(printf '\033[<0;1;2M\033[<32;3;2M\033[<32;4;2M\033[<0;4;2m')"
keys -l "$(printf '\033[<0;2;2M\033[<32;5;3M\033[<32;7;3M\033[<0;7;3m')"
wait_for "      2+3"
keys Enter
wait_until "the dropped text to run (a line 5)" count_lines_is 5 1
prompt
keys C-x o BSpace BSpace BSpace BSpace BSpace n o n e Enter
wait_for "Can't read the log file none.TLF"
keys C-x o
wait_for "Open log: s.TLF"
keys BSpace BSpace BSpace BSpace BSpace l o g 2 Enter
wait_for "      11×3"
prompt
[ "$(info '#{cursor_y}')" != 0 ] || fail "the opened log's lines are not above the input line"
# Ctrl+X F saves ⎕SE to a session file (starting from SESSION_FILE's name);
# the next start takes ⎕SE from it.
line "⎕SE.mine←'saved by the session' ⋄ W←'of the workspace'"
prompt
keys C-x f
wait_for "Save session file as: se.tws"
keys BSpace BSpace BSpace BSpace BSpace BSpace m i n e Enter
wait_for "Session file mine.TSE saved"
[ "$(od -An -tx1 -N2 "$work/mine.TSE" | tr -s ' ')" = " aa 07" ] || fail "session file: $(od -An -tx1 -N2 "$work/mine.TSE")"
line ")off"
wait_for "EXIT=0"
extra="SESSION_FILE=mine.TSE"
start
prompt
line "⎕SE.mine,⎕SE.greet,⍕⎕NC'W'"
wait_for "saved by the sessionfrom the session file0"
prompt
line ")off"
wait_for "EXIT=0"
echo "screen session: ok"
