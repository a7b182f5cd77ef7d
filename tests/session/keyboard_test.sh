#!/bin/sh
# Typing APL on a plain keyboard, on a real terminal driven through tmux:
# with the shipped character keys, Alt with a key types its symbol, also for
# a new user with no settings at all (the table is the default); a settings
# file's own keys win; the keyboard warning never appears then, nor with
# redirected input.
# Usage: keyboard_test.sh TARVOK KEYS-SETTINGS   (exit 77: tmux is not installed)
set -u
tarvok=$1
keys=$2
case $keys in /*) ;; *) keys=$(pwd)/$keys ;; esac
sock="tarvok-keys-$$"
. "$(dirname "$0")/tmux_lib.sh"
warning="does not seem to support the entry of APL symbols"

# With the shipped table: Alt+r Alt+i 5 is ⍴⍳5.
tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 30 \
  "env XDG_CONFIG_HOME=$work $tarvok INIFILE=$keys; echo \"EXIT=\$?\"; sleep 30"
prompt
tmux -L "$sock" send-keys -t t M-r M-i 5
wait_for "      ⍴⍳5"
tmux -L "$sock" send-keys -t t Enter
wait_until "⍴⍳5 to give 5 on row 2" row_is 2 5
prompt
# Alt+[ is a lone ESC [ (assignment), told apart from the cursor keys by
# the pause after it.
tmux -L "$sock" send-keys -t t x
tmux -L "$sock" send-keys -t t M-[
wait_for "      x←"
tmux -L "$sock" send-keys -t t 3 Enter
wait_for "      x←3"
prompt
tmux -L "$sock" send-keys -t t x Enter
wait_until "x to show 3" line_on_screen 3
[ "$(count "$warning")" = 0 ] || fail "the keyboard warning with character keys defined"
tmux -L "$sock" send-keys -t t ')off' Enter
wait_for "EXIT=0"
tmux -L "$sock" kill-server 2>/dev/null

# A new user: a fresh home with no settings at all. The shipped table is
# the default, so Alt+r Alt+i 5 is ⍴⍳5 and the warning stays silent.
sock="$sock-2"
mkdir "$work/home"
tmux -L "$sock" -f /dev/null new-session -d -s t -x 200 -y 30 \
  "env -u XDG_CONFIG_HOME -u INIFILE HOME=$work/home $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt
tmux -L "$sock" send-keys -t t M-r M-i 5
wait_for "      ⍴⍳5"
tmux -L "$sock" send-keys -t t Enter
wait_until "⍴⍳5 to give 5 on row 2 with no settings" row_is 2 5
[ "$(count "$warning")" = 0 ] || fail "the keyboard warning with the shipped table"
tmux -L "$sock" send-keys -t t ')off' Enter
wait_for "EXIT=0"
tmux -L "$sock" kill-server 2>/dev/null

# A settings file's own keys win over the shipped table.
sock="$sock-3"
mkdir -p "$work/own/tarvok"
printf 'KeyboardShortcuts\\chars\\0x2373=Alt+j\n' > "$work/own/tarvok/settings"
tmux -L "$sock" -f /dev/null new-session -d -s t -x 200 -y 30 \
  "env XDG_CONFIG_HOME=$work/own $tarvok; echo \"EXIT=\$?\"; sleep 30"
prompt
tmux -L "$sock" send-keys -t t M-i M-j 3 Enter
wait_for "      ⍳3"
wait_for "1 2 3"
tmux -L "$sock" send-keys -t t ')off' Enter
wait_for "EXIT=0"

# Redirected input: never.
out=$(printf '1+1\n' | env XDG_CONFIG_HOME=$work "$tarvok" 2>&1)
case $out in *"$warning"*) echo "FAIL: the keyboard warning with redirected input"; exit 1 ;; esac
echo "keyboard: ok"
