#!/bin/sh
# Edit windows on a real terminal, driven through tmux: )ED opens a window
# on the second screen titled with the name, Esc fixes it (exported, as a
# new function is) and gives the session's screen back as it was; a ⎕ED in
# running code waits for its window; Find, replace all and one undo; a comment's colour; a resize
# redraws the window at the new size; Ctrl-T traces a line in a tracer
# window (a dfn's too), Enter steps it, Ctrl-Q cuts the stack back; an error opens
# tracers under Trace_on_error.
# Usage: terminal_test.sh TARVOK      (exit 77: tmux is not installed)
set -u
tarvok=$1
sock="tarvok-edit-$$"
. "$(dirname "$0")/../session/tmux_lib.sh"

keys() { tmux -L "$sock" send-keys -t t "$@"; }
text() { tmux -L "$sock" send-keys -t t -l "$1"; }
line() { text "$1"; keys Enter; }
# Wait for the windows' screen (1: and the keys read there) or the
# session's (0).
alt() {
  wait_until "the screen shown to be $1" info_is '#{alternate_on}' "$1"
  [ "$1" = 0 ] || reading "the window's keys"
}
check() {
  line "'=',⍕$1"
  wait_for "=$2"
}

# Keys from the settings file (the completion box's: Tab and Right accept,
# F5 takes the common part).
mkdir -p "$work/tarvok"
printf 'KeyboardShortcuts\\keys\\EP=Ctrl+X\nAutoComplete\\CompleteKey1=9\nAutoComplete\\CompleteKey2=39\nAutoComplete\\CommonKey1=116\n' > "$work/tarvok/settings"
tmux -L "$sock" -f /dev/null new-session -d -s t -x 80 -y 24 \
  "env XDG_CONFIG_HOME=$work TERM=xterm-256color $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt

# )ED on a new name: the window, its title, typing, Esc fixes.
line "'before'"
wait_for "before"
line ")ED foo"
alt 1
wait_for " foo "
wait_until "the title foo" info_is '#{pane_title}' foo
keys C-a C-k
line "r←foo x"
text "r←x+1 ⍝ one more"
keys Escape
alt 0
prompt
screen
grep -q -F "before" "$work/screen" || fail "the session's output was lost"
check "foo 41" 42
# A function the window fixed anew is exported.
check "⎕EXPORT'foo'" 1
[ "$(info '#{pane_title}')" != foo ] || fail "the title stayed"

# A ⎕ED in running code waits for its window to close.
line "⎕FX 'r←g' 'r←⎕ED''h''' '⎕←''af'',''ter'''"
line "r←g"
alt 1
wait_for " h "
[ "$(count after)" = 0 ] || fail "g went on before the window closed"
keys C-a C-k
line "z←h"
text "z←'x'"
keys Escape
alt 0
wait_for "after"
prompt
check "r" h
check "h" x

# Find, replace all, one undo; the comment in its colour.
line ")ED foo"
alt 1
keys C-f x Enter
wait_for " foo "
wait_until "find to put the cursor at 0,6" info_is '#{cursor_y},#{cursor_x}' 0,6
keys C-r x Enter y Enter
wait_for "r←y+1"
keys C-z
wait_for "r←x+1"
wait_until "the comment in its colour" row_e_matches 2 "38;5;[0-9]*m⍝"
# A resize draws the window again at the new size.
tmux -L "$sock" resize-window -t t -x 60 -y 12
wait_until "the status row on the last row after a resize" row_matches 12 Ins
keys C-q
alt 0
check "foo 1" 2
# Ctrl-T traces the line: a tracer on the call with its line 1 marked,
# Enter steps; Ctrl-Q cuts the stack back.
line "⎕FX 'r←t x' 'a←x+1' 'b←a×2' 'r←b'"
text "t 100"
keys C-t
alt 1
wait_for " t [trace]"
wait_until "the tracer on line 1" info_is '#{cursor_y}' 1
wait_until "line 1 marked" row_e_matches 2 "7ma←x\+1"
keys Enter
keys Enter
wait_until "two steps to reach line 3" info_is '#{cursor_y}' 3
keys C-q
alt 0
prompt
check "⍴⎕LC" 0
# Stepping past the last line ends the call; its result is shown at the
# start of its line (the prompts written while the tracer stepped stay
# behind it), as are the next results.
text "t 100"
keys C-t
alt 1
keys Enter Enter Enter
alt 0
wait_for "202"
grep -q -x "202" "$work/screen" || fail "the traced call's result is not at the start of its line"
line "'after',⍕1+1"
wait_for "after2"
grep -q -x "after2" "$work/screen" || fail "the result after a trace is not at the start of its line"
check "⍴⎕LC" 0
# A dfn traced into: its tracer on its first statement's line, Enter steps
# statement by statement, the last one's value is shown.
line "⎕FX 'dt←{' 'a←⍵+1' 'a×2' '}'"
text "dt 100"
keys C-t
alt 1
wait_for " dt [trace]"
wait_until "the dfn's tracer on line 1" info_is '#{cursor_y}' 1
wait_until "the dfn's line 1 marked" row_e_matches 2 "7m.*a←⍵\+1"
keys Enter
wait_until "a step to reach the dfn's line 2" info_is '#{cursor_y}' 2
keys Enter
alt 0
wait_for "202"
check "⍴⎕LC" 0
# Completion: typing ⎕tr shows a box holding ⎕trap; Tab completes it.
line ")ED kc"
alt 1
keys C-a C-k
line "r←kc"
text "r←⎕tr"
wait_for "⎕trap"
keys Tab
wait_until "Tab to complete ⎕tr" row_matches 2 "^r←⎕trap *$"
[ "$(count '⎕trap')" = 1 ] || fail "the completion box stayed"
# F5 types what ⎕arbin and ⎕arbout share and the box stays; Right accepts.
line2() { wait_until "$2 (row 2: $1)" row_matches 2 "$1"; }
keys C-a C-k
text "r←⎕ar"
wait_for "⎕arbout"
keys F5
line2 "^r←⎕arb *$" "F5 did not type the common part"
wait_for "⎕arbout"
keys Right
line2 "^r←⎕arb(in|out) *$" "Right did not accept"
[ "$(count '⎕arbout')" -le 1 ] || fail "the box stayed after Right"
keys C-q
alt 0

# KeyboardShortcuts\keys\EP=Ctrl+X: Ctrl+X fixes and closes; Ctrl+Q as a
# terminal reports it with its modifiers (CSI 27;5;113~) closes unfixed.
line ")ED kx"
alt 1
keys C-a C-k
line "r←kx"
text "r←5"
keys C-x
alt 0
check "kx" 5
line ")ED ky"
alt 1
text "zz"
keys -l "$(printf '\033[27;5;113~')"
alt 0
check "⎕NC 'ky'" 0
line ")off"
wait_for "EXIT=0"

# Trace_on_error: an error three calls deep opens a tracer for each call,
# the most recent one's current; Ctrl-N goes round them. Past
# Trace_level_warn a box on the bottom row asks first.
tmux -L "$sock" respawn-pane -k -t t \
  "clear; env XDG_CONFIG_HOME=$work TERM=xterm-256color Trace_on_error=1 Trace_level_warn=2 $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt
line "⎕FX 'r←f x' 'r←g x' ⋄ ⎕FX 'r←g x' 'r←1+h x' ⋄ ⎕FX 'r←h x' 'a←1' 'r←x÷0'"
line "f 3"
wait_for "3 levels deep"
reading "the question's answer"
keys n
prompt
[ "$(info '#{alternate_on}')" = 0 ] || fail "tracers opened after n"
[ "$(count 'levels deep')" = 0 ] || fail "the question stayed on the screen"
line ")reset"
line "f 3"
wait_for "3 levels deep"
reading "the question's answer"
keys y
alt 1
wait_for " h [trace]"
wait_until "h's tracer on its line 2" info_is '#{cursor_y}' 2
keys C-n
wait_for " g [trace]"
keys C-n
wait_for " f [trace]"
keys C-n
wait_for " h [trace]"
keys C-q
alt 0
prompt
check "⍴⎕LC" 0
line ")off"
wait_for "EXIT=0"
