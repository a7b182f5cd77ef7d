#!/bin/sh
# The session while APL runs, under a virtual X server: an endless loop of
# a named workspace shows its output in the window at once, and Ctrl+C
# stops it; a
# function's endless :While stops at the tool bar's Interrupt button, and
# another endless loop at Shift+Pause, also one whose output Pause holds.
# The session then goes on.
# Usage: gtk_session_running_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# Until the session's second row (the first line of output, 17 pixels
# high under the tool bar in the test's theme) shows some text, polled for
# up to 30 seconds.
await_output_row() {
  i=0
  while :; do
    import -window "$session" "$work/shot.png" 2>/dev/null || fail "import could not take the picture"
    m=$(convert "$work/shot.png" -crop 300x13+0+87 +repage -format '%[fx:mean]' info: 2>/dev/null)
    [ "$(awk -v m="${m:-1}" 'BEGIN { print (m < 0.99) ? 1 : 0 }')" = 1 ] && return 0
    [ $i -lt 60 ] || fail "the output of the running line did not show"
    sleep 0.5; i=$((i + 1))
  done
}
# The interpreter has started the loop once the file $1 holds "go".
await_go() { await_in "$1" go; }
# Until two pictures of the session's log taken one after the other are
# alike (its output is held), polled for up to 30 seconds.
await_still() {
  i=0
  import -window "$session" -crop 300x300+0+70 +repage "$work/still0.png" 2>/dev/null
  while :; do
    sleep 0.5
    import -window "$session" -crop 300x300+0+70 +repage "$work/still1.png" 2>/dev/null || fail "import could not take the picture"
    ae=$(compare -metric AE "$work/still0.png" "$work/still1.png" null: 2>&1 | sed 's/ .*//')
    [ "$ae" = 0 ] && return 0
    [ $i -lt 60 ] || fail "the output was not held"
    mv "$work/still1.png" "$work/still0.png"; i=$((i + 1))
  done
}

# The loops are functions of a workspace made beforehand, so that only
# ASCII is typed into the window (APL characters typed by xdotool can be
# lost on a loaded machine). Each writes "go" to its file first (run2 in
# spin, so that the interrupt finds it there).
cat > "$work/make" <<EOF
D←'$work/'
⎕FX 'mark f' '''go''⎕NAPPEND(f ⎕NCREATE 0)' '⎕NUNTIE ⍬'
⎕FX 'run1' '⎕←''star'',''ted''' 'mark D,''go1''' '{⍵+1}⍣{0}0'
⎕FX 'spin' 'mark D,''go2''' ':While 1' ':EndWhile'
⎕FX 'run2' 'spin'
⎕FX 'run3' 'mark D,''go3''' '{⍵+1}⍣{0}0'
⎕FX 'run4' 'mark D,''go4''' '{⎕←⍵ ⋄ ⍵+⎕DL 0.01}⍣{0}0'
)SAVE $work/running
)OFF
EOF
SESSION_MODE=line GUI=headless "$tarvok" < "$work/make" > "$work/made" 2>&1
grep -q saved "$work/made" || { cat "$work/made"; fail "the workspace was not made"; }

gui_session_files
start_tarvok
gui_session_window
# A named workspace: its caption is never read while APL runs.
line ")LOAD $work/running"
line_running "run1"
await_go "$work/go1"
await_output_row
key ctrl+c
line "'back',' one'"
line ")CLEAR"
line ")LOAD $work/running"
line_running "run2"
await_go "$work/go2"
# The tool bar's Interrupt button (the sixth, in the test's theme).
xdotool mousemove --window "$session" 207 46 click 1
focus "$session"
line "'back',' two'"
# An endless loop stops at Shift+Pause (the strong interrupt), which is no
# Pause (that would hold the output and swallow the keys).
line_running "run3"
await_go "$work/go3"
key shift+Pause
line "'back',' three'"
# Shift+Pause stops a printing loop whose output Pause holds: the value
# being shown ends with "..." and the loop ends. (It prints slowly: the
# log keeps its newest lines only.)
line_running "run4"
await_go "$work/go4"
xdotool key Pause
await_still
key shift+Pause
line "'back',' four'"
line ')OFF'
await_end
iconv -c -f UTF-32LE -t UTF-8 "$work/s.TLF" | tr '\001-\037' '\n' > "$work/log"
# (The texts looked for are not those of the lines typed.)
for want in 'started' 'back one' 'back two' 'back three' 'back four' 'spin[' '...'; do
  grep -q -F -- "$want" "$work/log" || fail "the log has no $want: $(head -c 3000 "$work/log")"
done
[ "$(grep -c INTERRUPT "$work/log")" -ge 4 ] || fail "the loops were not interrupted: $(head -c 3000 "$work/log")"
echo "gtk session while APL runs: ok"
