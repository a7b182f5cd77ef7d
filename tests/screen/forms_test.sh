#!/bin/sh
# Full-screen forms on a real terminal, driven through tmux: ⎕SM shows its
# fields on the terminal's second screen, ⎕SR edits them from the keys and
# ends by its terminating keys, field behaviours, ⎕RTL and a resize; the
# session's screen comes back at the prompt; translate files.
# Usage: forms_test.sh TARVOK      (exit 77: tmux is not installed)
set -u
tarvok=$1
sock="tarvok-forms-$$"
. "$(dirname "$0")/../session/tmux_lib.sh"

keys() { tmux -L "$sock" send-keys -t t "$@"; }
line() { tmux -L "$sock" send-keys -t t -l "$1"; tmux -L "$sock" send-keys -t t Enter; }
# Wait for the forms' screen (1) or the session's (0).
# A loaded machine may take seconds to switch: up to 30 s.
alt() {
  end=$(( $(date +%s) + 30 ))
  while [ "$(date +%s)" -le $end ]; do
    [ "$(tmux -L "$sock" display -p -t t '#{alternate_on}')" = "$1" ] && return 0
    sleep 0.05
  done
  screen
  fail "the screen shown is not $1"
}
# Wait for a form that reads keys (keys sent before the terminal is in its
# character mode would be echoed, and held back to the end of a line).
form() {
  alt 1
  reading "the form's keys"
}
# The text is gone from the screen (edited away, or the form left).
gone_or_left() { ! on_screen "$1"; }
# The screen with its attributes is as $before holds it.
same_screen() { [ "$(tmux -L "$sock" capture-pane -p -e -t t)" = "$before" ]; }
# Row n (1-origin) of the screen as it shows, with its attributes.
row() { tmux -L "$sock" capture-pane -p -e -t t | sed -n "$1p"; }
# Run an expression and wait for its answer on a line of its own.
check() {
  line "'=',⍕$1"
  wait_for "=$2"
}

tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 30 \
  "env XDG_CONFIG_HOME=$work TERM=xterm-256color $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt

# The field at row 2, column 5; typing XY and Enter.
line "⎕SM←1 3⍴'hello' 2 5 ⋄ r←⎕SR 1"
form
wait_for "    hello"
[ "$(row 2)" = "    hello" ] || fail "the form's row 2: $(row 2 | od -c | head -3)"
[ "$(tmux -L "$sock" display -p -t t '#{cursor_y},#{cursor_x}')" = "1,4" ] || fail "the cursor is not on the field"
keys X Y Enter
alt 0
prompt
check "r≡1 1 3 'ER' 0 (,1)" 1
check "⊃⎕SM" XYllo
check "⎕SD" "25 79"

# Ctrl-C interrupts a waiting ⎕SR; what was typed stays in ⎕SM.
line "r←⎕SR 1"
form
keys Z C-c
alt 0
wait_for "INTERRUPT"
check "⊃⎕SM" ZYllo
line "⎕SM[1;1]←⊂'XYllo'"

# An empty key list: the first key ends ⎕SR.
line "r←⍬ ⎕SR 1"
form
keys z
alt 0
check "(4⊃r),⍕5⊃r" "z0"
check "⊃⎕SM" XYllo

# Tab goes round the fields, passing over behaviour 64; a colour shows.
line "⎕SM←3 8⍴'aa' 1 1 0 0 0 0 (65536×12) 'bb' 1 5 0 0 0 64 0 'cc' 1 9 0 0 0 0 0 ⋄ r←⎕SR 1 2 3"
form
wait_for "aa  bb  cc"
row 1 | grep -q "38;5;196maa" || fail "no colour: $(row 1 | od -c | head -3)"
keys Tab Tab Tab Q Enter
alt 0
check "r[1 2 3 5]" "3 1 2 0"
check "∊⎕SM[;1]" "aabbQc"

# Leaving a field of behaviour 1 with → ends ⎕SR with 1; → at the last
# column of a field of behaviour 8 with no field that way ends with 8.
line "⎕SM←2 7⍴'ab' 1 1 0 0 0 1 'cd' 1 5 0 0 0 8 ⋄ r←⎕SR 1 2"
form
keys Right Right
alt 0
check "r[1 2 3 5]" "1 1 2 1"
line "r←⎕SR 2"
form
keys Right Right
alt 0
check "r[1 2 3 5]" "2 1 2 8"

# A numeric field holding 1.2.3: Enter beeps and stays without bit 4,
# ends with 4 with it.
line "⎕SM←1 7⍴12 1 1 0 6 0 0 ⋄ r←⎕SR 1"
form
keys Delete Delete Delete Delete Delete 1 . 2 . 3
wait_for "1.2.3"
# Enter, then a key the form shows: Enter was taken once that shows.
keys Enter BSpace
wait_until "Enter and a backspace in the field holding 1.2.3" gone_or_left "1.2.3"
[ "$(tmux -L "$sock" display -p -t t '#{alternate_on}')" = 1 ] || fail "Enter left a field holding 1.2.3"
keys BSpace BSpace BSpace Enter
alt 0
check "r[5],⊃⎕SM" "0 1"
line "⎕SM←1 7⍴12 1 1 0 6 0 4 ⋄ r←⎕SR 1"
form
keys Delete Delete Delete Delete Delete 1 . 2 . 3 Enter
alt 0
check "r[5]" 4

# Live numeric entry in a field of type 62: 1 2 . 5 shows 12.50, Delete
# then 12.00.
line "⎕SM←1 7⍴0 1 1 0 8 62 8192 ⋄ r←⎕SR 1"
form
keys 1 2 . 5
wait_for "   12.50"
keys Delete
wait_for "   12.00"
keys Enter
alt 0
check "⊃⎕SM" 12

# Inserting into a full row beeps and changes nothing without bit 32768.
line "⎕SM←1 3⍴'abc' 1 1 ⋄ r←⎕SR 1"
form
keys Insert z Enter
alt 0
check "(⊃⎕SM),⍕6⊃r" "abc0"

# DS scrolls a field and the fields of its column-12 group; ⎕SM's column
# 10 follows.
line "⎕SM←2 12⍴(5 1⍴'abcde') 1 1 2 1 0 0 0 0 1 1 7 (5 1⍴'vwxyz') 1 3 2 1 0 0 0 0 1 1 7 ⋄ r←⎕SR 1"
form
wait_for "a v"
keys PageDown
wait_for "c x"
keys Enter
alt 0
check "⎕SM[;10]" "2 2"

# ⎕RTL ends a waiting ⎕SR with 32 within a second and a half (as the
# interpreter's clock measures it: the screen's polls take their own time).
line "⎕RTL←1 ⋄ ⎕SM←'abc' 1 1 ⋄ t←⎕AI[3] ⋄ r←⎕SR 1 ⋄ t←⎕AI[3]-t ⋄ ⎕RTL←0 ⋄ ⎕←'rtl',' over'"
wait_for "rtl over"
alt 0
check "(4⊃r),⍕5⊃r" "32"
check "t<1500" 1

# A function that localises ⎕SM shows its form over the caller's, and
# leaves the caller's screen as it was.
line "∇f;⎕SM"
line "⎕SM←'in' 3 1 ⋄ z←⎕SR 1"
line "∇"
line "⎕SM←'out' 1 1 ⋄ r←⎕SR 1"
form
wait_for "out"
before=$(tmux -L "$sock" capture-pane -p -e -t t)
keys Enter
alt 0
line "f ⋄ r←⎕SR 1"
form
wait_for "in"
[ "$(row 1)" = "out" ] || fail "the caller's field is not under the function's"
keys Enter
wait_for "out"
wait_until "the caller's screen to come back as it was" same_screen
keys Enter
alt 0

# HK shows the session while ⎕SR waits; a key returns to the form.
line "r←⎕SR 1"
form
keys C-t
alt 0
keys Right
form
keys Enter
alt 0

# Mouse reports (SGR, 1-origin): a press on a field moves the cursor there;
# a mouse key that ends ⎕SR adds the field under the mouse, its content row
# and column; a press on a field of behaviour 64 ends with 64.
mouse() { tmux -L "$sock" send-keys -t t -l "$(printf '\033[<%s' "$1")"; }
line "⎕SM←3 7⍴'abc' 1 1 0 0 0 0 (2 4⍴'defghijk') 3 5 0 0 0 0 'xy' 1 20 0 0 0 64 ⋄ r←(⊂'ER' 'U1')⎕SR 1 2 3"
form
mouse "0;7;4M"
mouse "0;7;4m"
alt 0
check "(⍴r),r[1 2 3],(4⊃r),r[5 7 8 9]" "9 2 2 3 U1 0 2 2 3"
line "r←(⊂'ER' 'U1')⎕SR 1 2 3"
form
mouse "0;6;3M"
keys Z Enter
alt 0
check "(⍴r),r[1 2 3]" "6 2 1 3"
check ",2⊃⎕SM[;1]" "dZfghijk"
line "r←⎕SR 1 2 3"
form
mouse "0;21;1M"
alt 0
check "(⍴r),(4⊃r),r[5 7 8 9]" "9 D1 64 3 1 2"

# GUI objects named in ⎕SR's argument: their callbacks run while it waits
# (k is taken as ⎕SR returns); an event whose action is 1 ends it with
# 131072.
# The callback notes its first run in a file the test waits for.
line "⎕FX 'cb a' 'n+←1' '→(n>1)/0' '⎕NUNTIE ''$work/ticked'' ⎕NCREATE 0' ⋄ n←0 ⋄ 'tm' ⎕WC 'Timer' ('Interval' 100) ('Event' 'Timer' 'cb')"
line "⎕SM←'abc' 1 1 ⋄ r←⎕SR 1 'tm' ⋄ k←n"
form
wait_until "the Timer's callback to run while ⎕SR waits" test -e "$work/ticked"
keys Enter
alt 0
check "r[5],k>0" "0 1"
# A new Timer: the old one's tick may still wait in the queue. The line
# says when ⎕SR has ended (the forms' screen may come and go between two
# looks at it on a loaded machine).
line "⎕EX 'tm' ⋄ 'tm' ⎕WC 'Timer' ('Interval' 2000) ('Event' 'Timer' 1) ⋄ r←⎕SR 1 'tm' ⋄ ⎕←'timer',' over'"
wait_for "timer over"
alt 0
check "r[5]" "131072"
line "⎕EX 'tm'"
line "⎕SR 1 'nosuch'"
wait_for "VALUE ERROR"

# A resize to 20 by 60 ends a waiting ⎕SR with 0; ⎕SD follows the window.
line "r←⎕SR 1"
form
tmux -L "$sock" resize-window -t t -x 60 -y 20
alt 0
check "r[5],⎕SD" "0 20 60"

line ")off"
wait_for "EXIT=0"

# A translate file: its colour row shows in a form; a malformed one ends
# the start with its line.
printf '+ test\nC 12: 0 255 0\n' > "$work/t.TOT"
tmux -L "$sock" respawn-pane -k -t t \
  "clear; env XDG_CONFIG_HOME=$work TERM=xterm-256color APLT=$work/t $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt
line "⎕SM←'aa' 1 1 0 0 0 0 (65536×12) ⋄ r←⎕SR 1"
form
wait_for "aa"
row 1 | grep -q "38;5;46maa" || fail "not the translate file's colour: $(row 1 | od -c | head -3)"
keys Enter
alt 0
line ")off"
wait_for "EXIT=0"
printf '65: 1\n65 1\n' > "$work/bad.TOT"
tmux -L "$sock" respawn-pane -k -t t \
  "clear; env XDG_CONFIG_HOME=$work TERM=xterm-256color APLT=$work/bad.TOT $tarvok; echo \"EXIT=\$?\"; sleep 30"
wait_for "bad.TOT line : 2 colon"
wait_for "EXIT=1"

# A key string of the terminal's description: the console's F1.
tmux -L "$sock" respawn-pane -k -t t \
  "clear; env XDG_CONFIG_HOME=$work TERM=linux $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt
line "⎕SM←'abc' 1 1 ⋄ r←(⊂'F1' 'ER')⎕SR 1"
form
keys -l "$(printf '\033[[A')"
alt 0
check "(4⊃r),⊃⎕SM" "F1abc"
line ")off"
wait_for "EXIT=0"

# A terminal type without a description: no forms.
tmux -L "$sock" respawn-pane -k -t t \
  "clear; env XDG_CONFIG_HOME=$work TERM=no-such-terminal $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt
check "⎕SD" "0 0"
line "⎕SM←'a' 1 1 ⋄ ⎕SR 1"
wait_for "FULL-SCREEN ERROR"
line ")off"
wait_for "EXIT=0"
echo "forms on a terminal: ok"
