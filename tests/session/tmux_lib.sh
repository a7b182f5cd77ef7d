# Shared by the terminal tests: a tmux server of their own on socket $sock,
# a scratch folder $work (both removed on exit), and waits on the screen.
# The sourcing script sets tarvok (made absolute here) and sock first.
command -v tmux >/dev/null 2>&1 || exit 77
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
work=$(mktemp -d)
cleanup() { tmux -L "$sock" kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

fail() { echo "FAIL: $1"; echo "--- screen:"; cat "$work/screen"; exit 1; }
screen() { tmux -L "$sock" capture-pane -p -t t > "$work/screen"; }
info() { tmux -L "$sock" display -p -t t "$1"; }
# The longest wait for a condition: a loaded machine may take seconds to
# start a process or draw a screen.
wait_limit=${wait_limit:-60}
# wait_until WHAT COMMAND...: runs the command until it succeeds, at most
# $wait_limit seconds; else fails saying what it waited for (and showing
# the screen as it was then).
wait_until() {
  what=$1
  shift
  end=$(($(date +%s) + wait_limit))
  until "$@"; do
    if [ "$(date +%s)" -ge "$end" ]; then
      screen
      fail "waited $wait_limit s for $what"
    fi
    sleep 0.05
  done
}
# Conditions for wait_until.
on_screen() { screen; grep -q -F -- "$1" "$work/screen"; }
count_is() { [ "$(count "$1")" = "$2" ]; }
count_above() { [ "$(count "$1")" -gt "$2" ]; }
info_is() { [ "$(info "$1")" = "$2" ]; }
# Row N of the screen (counted from 1) matches the extended expression, or
# is the text; with its colours and attributes, matches.
row_matches() { tmux -L "$sock" capture-pane -p -t t | sed -n "$1p" | grep -E -q -- "$2"; }
row_is() { [ "$(tmux -L "$sock" capture-pane -p -t t | sed -n "$1p")" = "$2" ]; }
row_e_matches() { tmux -L "$sock" capture-pane -p -e -t t | sed -n "$1p" | grep -E -q -- "$2"; }
# A line of the screen is the text; N lines are.
line_on_screen() { screen; grep -q -x -F -- "$1" "$work/screen"; }
count_lines_is() { screen; [ "$(grep -c -x -F -- "$1" "$work/screen")" = "$2" ]; }
# Wait until the screen holds the text.
wait_for() { wait_until "the text: $1" on_screen "$1"; }
count() { screen; grep -c -F -- "$1" "$work/screen"; }
# The terminal's modes as stty shows them, one word a line ("isig" or
# "-isig"). The line editor reads keys with the terminal's signals and
# echo off; while a line runs the terminal is as it was, and Ctrl-C is a
# signal.
tty_has() {
  stty -F "$(info '#{pane_tty}')" -a 2>/dev/null | tr ' ;' '\n\n' | grep -q -x -- "$1"
}
# Wait for the six-blank prompt: the cursor stands after six blanks, and
# the line editor reads keys (keys sent earlier would be echoed by the
# terminal and given to the editor as a line already typed).
at_prompt() { [ "$(info '#{cursor_x}')" = 6 ] && tty_has -isig; }
prompt() { wait_until "the six-blank prompt" at_prompt; }
# Wait until the interpreter has taken the line typed and runs it: the line
# editor has given the terminal back (Ctrl-C now interrupts what runs).
taken() { wait_until "the line to be taken and run${1:+: $1}" tty_has isig; }
# Wait until the interpreter reads keys (the terminal in its character
# mode): keys sent before that would be echoed by the terminal.
reading() { wait_until "the keys to be read${1:+: $1}" tty_has -isig; }
# Types a line and Enter. Enter goes once the text shows (the cursor has
# moved), so that a wait for the prompt after it waits for this line's
# end, not for the prompt it was typed at.
send() {
  typed_at=$(info '#{cursor_y},#{cursor_x}')
  tmux -L "$sock" send-keys -t t -l "$1"
  wait_until "the typed line to show: $1" cursor_moved
  tmux -L "$sock" send-keys -t t Enter
}
cursor_moved() { [ "$(info '#{cursor_y},#{cursor_x}')" != "$typed_at" ]; }
# The interpreter the pane runs (the first program of that name under the
# pane's shell), and the processor time it has used, in milliseconds.
tarvok_pid() {
  p=$(info '#{pane_pid}')
  while [ -n "$p" ] && [ "$(cat "/proc/$p/comm" 2>/dev/null)" != tarvok ]; do
    p=$(ps -o pid= --ppid "$p" | head -1 | tr -d ' ')
  done
  echo "$p"
}
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 1000 / hz) }' "/proc/$1/stat"; }
# Wait until the interpreter computes: it has used 200 ms of processor
# since this was called (a wait uses none).
busy() {
  busy_pid=$(tarvok_pid)
  [ -n "$busy_pid" ] || fail "no interpreter process in the pane"
  busy_from=$(cpu_ms "$busy_pid")
  wait_until "the interpreter to compute${1:+: $1}" busy_since
}
busy_since() { [ $(($(cpu_ms "$busy_pid") - busy_from)) -ge 200 ]; }
