#!/bin/sh
# The Clipboard object and the X CLIPBOARD selection under a virtual X
# server, with xclip as the other program: what the interpreter places
# xclip pastes (text and rich text); what xclip places the interpreter
# reads, after exactly one ClipChange (its own placing raises none); a
# Metafile object placed is a WMF file (its placeable header's magic).
# Usage: gtk_clipboard_test.sh TARVOK
#   (exit 77: no X server tools, no xclip or no toolkit module)
set -u
tarvok=$1
command -v xclip >/dev/null 2>&1 || { echo "skipped: xclip is not installed (scripts/bootstrap installs it)"; exit 77; }
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF2'
'C'⎕WC'Clipboard'('Text' 'abc')('RTFText' '{\rtf1 {\b bold} plain}')('Event' 'ClipChange' 1)
'F'⎕WC'Form' 'Clip'
m←⎕DQ'C'
C.Text
C.Formats
'T'⎕WC'Timer'('Interval' 1500)('Event' 'Timer' 1)
⊃1↓⎕DQ'.'
'F'⎕WC'Form' 'Rich'
m←⎕DQ'C'
C.RTFText
C.Text←'done'
'F'⎕WC'Form' 'Done'
m←⎕DQ'C'
'M'⎕WC'Metafile' ⋄ 'M.L'⎕WC'Poly'((0 10)(0 10)) ⋄ 'C'⎕WS'Metafile' 'M'
'F'⎕WC'Form' 'Wmf'
⎕DL 30
EOF2
start_tarvok
find_window Clip
got=$(timeout 20 xclip -selection clipboard -o) || fail "xclip could not read the clipboard"
[ "$got" = abc ] || fail "xclip pasted '$got', not abc"
got=$(timeout 20 xclip -selection clipboard -t text/rtf -o) || fail "xclip could not read the rich text"
[ "$got" = '{\rtf1 {\b bold} plain}' ] || fail "xclip pasted the rich text '$got'"
printf 'xyz\nsecond' | xclip -selection clipboard
find_window Rich
printf '{\\rtf1 q}' | xclip -selection clipboard -t text/rtf
find_window Done
got=$(timeout 20 xclip -selection clipboard -o) || fail "xclip could not read the last text"
[ "$got" = done ] || fail "xclip pasted '$got', not done"
printf go | xclip -selection clipboard
find_window Wmf
got=$(timeout 20 xclip -selection clipboard -t image/x-wmf -o | od -An -tx1 -N4 | tr -d ' \n')
[ "$got" = d7cdc69a ] || fail "the metafile pasted begins '$got', not a placeable WMF header"
own_kill "$pid"
wait "$pid" 2>/dev/null
pid=""
cat > "$work/want" <<'EOF2'
 xyz  second 
 Text 
Timer
{\rtf1 q}
EOF2
grep -v '^      ' "$work/out" > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the session read another clipboard"; }
echo ok
