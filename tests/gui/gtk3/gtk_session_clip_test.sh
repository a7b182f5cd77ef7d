#!/bin/sh
# The session's Copy Object and Paste Object under a virtual X server, with
# xclip as the other program: the value named under the cursor goes to the
# clipboard in the exchange formats (xclip reads its text rows), a text
# xclip placed becomes the value of the name under the cursor, and a name
# without a value is refused in a box.
# Usage: gtk_session_clip_test.sh TARVOK
#   (exit 77: no X server tools, no xclip or no toolkit module)
set -u
tarvok=$1
command -v xclip >/dev/null 2>&1 || { echo "skipped: xclip is not installed (scripts/bootstrap installs it)"; exit 77; }
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The clipboard's target $1 read into $work/text until it holds a line
# matching $2 (the copy the menu asked for may still be on its way), for up
# to 20 seconds.
clip_until() {
  i=0
  while [ $i -lt 100 ]; do
    timeout 20 xclip -o -selection clipboard -t "$1" > "$work/text" 2>/dev/null && grep -q "$2" "$work/text" && return 0
    sleep 0.2; i=$((i + 1))
  done
  return 1
}

gui_session_files
start_tarvok

gui_session_window
line 'X←2 2⍴1 2 3 4'
# The cursor after X; Edit is the second menu: Back, Fwd, Copy, Paste,
# Copy Object, Paste Object.
xdotool type --delay 30 'X'
key F10 Right Down Down Down Down Down Return
clip_until STRING '^1' || fail "xclip could not read the STRING rows"
printf '1\t2\r\n3\t4\r\n' > "$work/want"
cmp -s "$work/want" "$work/text" || { od -c "$work/text"; fail "the clipboard's STRING is not the rows of X"; }
timeout 20 xclip -o -selection clipboard -t UTF8_STRING > "$work/text" || fail "xclip could not read the UTF8_STRING rows"
cmp -s "$work/want" "$work/text" || { od -c "$work/text"; fail "the clipboard's UTF8_STRING is not the rows of X"; }
# Formats are made when asked for, from the value as it was copied.
key ctrl+a ctrl+k
line "X←'changed'"
timeout 20 xclip -o -selection clipboard -t STRING > "$work/text" || fail "xclip could not read STRING again"
cmp -s "$work/want" "$work/text" || { od -c "$work/text"; fail "the clipboard did not keep the value copied"; }
# A value with no text form: its targets are offered, STRING answers no
# data, the native format answers.
line 'G←(1 2)(3 4)'
xdotool type --delay 30 'G'
key F10 Right Down Down Down Down Down Return
clip_until TARGETS '^Tarvok2011$' || fail "xclip could not read the targets"
cp "$work/text" "$work/targets"
grep -q '^STRING$' "$work/targets" && grep -q '^Tarvok2011$' "$work/targets" || { cat "$work/targets"; fail "the targets were not offered"; }
if timeout 20 xclip -o -selection clipboard -t STRING > "$work/text" 2>/dev/null && [ -s "$work/text" ]; then
  od -c "$work/text"; fail "a value without text gave STRING bytes"
fi
timeout 20 xclip -o -selection clipboard -t Tarvok2011 > "$work/native" || fail "xclip could not read Tarvok2011"
[ -s "$work/native" ] || fail "the native format was empty"
key ctrl+a ctrl+k

printf '5\t6' | xclip -selection clipboard
clip_until UTF8_STRING '^5' || fail "xclip did not come to hold the clipboard"
xdotool type --delay 30 'Y'
key F10 Right Down Down Down Down Down Down Return
key Return
line "'shape',⍴Y"
# A name without a value is refused in a box; the clipboard stays.
xdotool type --delay 30 'NOVALUE'
key F10 Right Down Down Down Down Down Return
find_window "Tarvok APL Error"
key Return
timeout 20 xclip -o -selection clipboard > "$work/text" || fail "xclip could not read the clipboard"
[ "$(cat "$work/text")" = "$(printf '5\t6')" ] || fail "a refused copy changed the clipboard"
focus "$session"
key ctrl+a ctrl+k
line ')OFF'

await_end
[ -f "$work/s.TLF" ] || fail "no log file was written"
tr -d '\000' < "$work/s.TLF" > "$work/log"
for want in '5 6' 'shape 1 2'; do
  grep -a -q -F -- "$want" "$work/log" || { cat "$work/log"; fail "the log file lacks '$want'"; }
done
echo "gtk session Copy Object and Paste Object: ok"
