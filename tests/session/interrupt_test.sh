#!/bin/sh
# An interrupt (SIGINT) while a defined function runs from redirected input:
# the function is suspended where it was, the report shows INTERRUPT, the
# function's name and line number with the line and a caret, and )SI lists
# it. The input comes through a fifo, so each line is sent only after the
# interpreter has shown that it got the one before (nothing waits a fixed
# time for the machine to catch up).
# Usage: interrupt_test.sh TARVOK
set -u
tarvok=$1
. "$(dirname "$0")/fifo_lib.sh"

# Closes the interpreter's input and waits up to a minute for it to end.
close_input() {
  exec 3>&-
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    [ $i -lt 600 ] || fail "the interpreter did not end at the end of its input"
    sleep 0.1
    i=$((i + 1))
  done
}

mkfifo "$work/in"
env XDG_CONFIG_HOME="$work" "$tarvok" < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in"

# The function says it runs, then loops until interrupted.
printf '%s\n' "⎕FX 'r←spin;i' 'i←0' '⎕←''running''' 'l:i←i+1' '→l'" "spin" >&3
wait_line "running"
kill -INT "$pid"
wait_line "INTERRUPT"
printf '%s\n' ")SI" "⎕EN" "⍴⎕DM" "i≥0" >&3
close_input
wait "$pid"
rc=$?
pid=""
[ "$rc" = 2 ] || fail "exit code $rc, not 2"

# The report: INTERRUPT, then the line the function was at, with its
# number, and a caret under it. Which line the interrupt found depends on
# the moment it came.
n=$(grep -n -x 'INTERRUPT' "$work/out" | head -1 | cut -d: -f1)
stmt=$(sed -n "$((n + 1))p" "$work/out")
caret=$(sed -n "$((n + 2))p" "$work/out")
case "$stmt" in
  "spin[2] ⎕←'running'") at=2 ;;
  "spin[3] l:i←i+1") at=3 ;;
  "spin[4] →l") at=4 ;;
  *) fail "statement line: $stmt" ;;
esac
printf '%s\n' "$caret" | grep -q -x ' *∧' || fail "caret line: $caret"
# The caret stands inside the statement.
[ "${#caret}" -gt 8 ] && [ "${#caret}" -le "${#stmt}" ] || fail "caret outside the statement: $caret"
sed -n "$((n + 3)),\$p" "$work/out" > "$work/rest"
cat > "$work/want" <<EOF
      )SI
spin[$at]*
      ⎕EN
1003
      ⍴⎕DM
3
      i≥0
1
      EOF INTERRUPT
EOF
cmp -s "$work/rest" "$work/want" || { diff "$work/want" "$work/rest"; fail "after the report"; }

# A dfn looping by tail calls under a defined function: the report names
# the dfn's line (the statement itself only when the interrupt came inside
# it), the same line )SI shows.
: > "$work/out"
env XDG_CONFIG_HOME="$work" "$tarvok" < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in"
printf '%s\n' "g←{⍵=0:0 ⋄ ∇ ⍵+1}" "⎕FX 'run' '⎕←''running''' 'g 1'" "run" >&3
wait_line "running"
kill -INT "$pid"
wait_line "INTERRUPT"
printf '%s\n' ")SI" >&3
close_input
pid=""
n=$(grep -n -x 'INTERRUPT' "$work/out" | head -1 | cut -d: -f1)
label=$(sed -n "$((n + 1))p" "$work/out" | sed 's/\].*/]/')
case "$label" in "g["*"]") ;; *) fail "report line: $label" ;; esac
m=$(grep -n -x -F '      )SI' "$work/out" | head -1 | cut -d: -f1)
[ "$(sed -n "$((m + 1))p" "$work/out")" = "$label*" ] || fail "the SI does not show $label*"
[ "$(sed -n "$((m + 2))p" "$work/out")" = "run[2]" ] || fail "the SI does not show run[2]"

# A long each of a dfn whose items run one after another without a return
# to each: the interrupt is taken inside the dfn, which stays on the SI.
: > "$work/out"
env XDG_CONFIG_HOME="$work" MAXWS=256Mb "$tarvok" < "$work/in" > "$work/out" 2>&1 &
pid=$!
exec 3> "$work/in"
printf '%s\n' "X←⍳20000000 ⋄ ⎕←'running' ⋄ Z←{⍵+1}¨X" >&3
wait_line "running"
# Past the first item: the interpreter has used 50 ms of processor time
# since it said so (20 million items take much longer), however loaded the
# machine is.
utime() { cut -d' ' -f14 "/proc/$pid/stat"; }
t0=$(utime); i=0
while [ $(( $(utime) - t0 )) -lt 5 ]; do
  [ $i -lt 3000 ] || fail "the each never ran"
  sleep 0.02; i=$((i + 1))
done
kill -INT "$pid"
wait_line "INTERRUPT"
printf '%s\n' ")SI" "⍵<20000000" >&3
close_input
pid=""
m=$(grep -n -x -F '      )SI' "$work/out" | head -1 | cut -d: -f1)
[ "$(sed -n "$((m + 1))p" "$work/out")" = "{}[0]*" ] || fail "the SI does not show the dfn"
[ "$(sed -n "$((m + 3))p" "$work/out")" = "1" ] || fail "the dfn has not stopped before its last item"
echo "interrupt test: 3 passed, 0 failed"
