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
# Wait until the screen holds the text (at most a minute: a loaded machine
# may take seconds to start a process).
wait_for() {
  i=0
  while [ $i -lt 600 ]; do
    screen
    if grep -q -F -- "$1" "$work/screen"; then return 0; fi
    sleep 0.1
    i=$((i + 1))
  done
  fail "never saw: $1"
}
count() { screen; grep -c -F -- "$1" "$work/screen"; }
# Wait for the six-blank prompt: the cursor stands after six blanks.
prompt() {
  i=0
  while [ $i -lt 600 ]; do
    [ "$(tmux -L "$sock" display -p -t t '#{cursor_x}')" = 6 ] && return 0
    sleep 0.1
    i=$((i + 1))
  done
  fail "no six-blank prompt"
}
