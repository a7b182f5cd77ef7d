# Shared by the tests that type into an interpreter through a fifo: a
# scratch folder $work (removed on exit, with the interpreter $pid killed),
# fail, and a wait for a line of the output in $work/out. The sourcing
# script sets tarvok (made absolute here) first.
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
. "$(dirname "$0")/../own_kill.sh"
work=$(mktemp -d)
pid=""
cleanup() {
  exec 3>&- 2>/dev/null
  own_kill "$pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $1"; echo "--- output:"; cat "$work/out"; exit 1; }
# Wait until a line of the output is exactly the text (at most 60 seconds).
wait_line() {
  i=0
  while [ $i -lt 1200 ]; do
    grep -q -x -F -- "$1" "$work/out" && return 0
    sleep 0.05
    i=$((i + 1))
  done
  fail "never saw the line: $1"
}
# Wait until the interpreter's main thread sleeps (state S): the line it
# runs has reached its wait (it computes, or is about to, until then).
sleeping() {
  i=0
  while [ $i -lt 1200 ]; do
    [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)" = S ] && return 0
    sleep 0.05
    i=$((i + 1))
  done
  fail "the interpreter never reached the wait of: $1"
}
# Wait until N lines of the output are exactly the text (at most 60 seconds).
wait_lines() {
  i=0
  while [ $i -lt 1200 ]; do
    [ "$(grep -c -x -F -- "$1" "$work/out")" -ge "$2" ] && return 0
    sleep 0.05
    i=$((i + 1))
  done
  fail "never saw $2 lines: $1"
}
