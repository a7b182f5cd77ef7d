#!/bin/sh
# ListView, TreeView and RichEdit in a real window under a virtual X
# server: made without NONCE ERROR; the RichEdit shows the plain text of
# its RTFText and text typed into it is its Text; the ListView row chosen
# (a click, then Down) is its SelItems.
# Usage: gtk_views_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Views' ('Coord' 'Pixel')('Posn' 100 100)('Size' 200 300)
'F.L'⎕WC'ListView'('Items' 'one' 'two' 'six')('View' 'Report')('Posn' 0 0)('Size' 120 140)
'F.T'⎕WC'TreeView'('Items' 'a1' 'b2')('Depth' 0 1)('Posn' 130 0)('Size' 60 140)
'F.R'⎕WC'RichEdit'('Posn' 0 150)('Size' 120 140)('RTFText' '{\rtf1 {\b x} y}')
F.R.Text
⍝ The caption tells the test what has taken: Ready, then Views T once the
⍝ text is right; the Timer ends when the row is chosen too (or after a minute).
n←0 ⋄ ok←{(F.R.Text≡'x yhi')(0 1 0≡F.L.SelItems)}
tick←{n+←1 ⋄ 'F'⎕WS'Caption'((1+⊃ok⍬)⊃'Ready' 'Views T') ⋄ (n<600)∧~∧/ok⍬:1 ⋄ _←⎕EX'T' ⋄ 1}
'T'⎕WC'Timer'('Interval' 100)('Event' 'Timer' 'tick')
'F'⎕WS'Caption' 'Ready'
⎕DQ'T'
F.R.Text
F.L.SelItems
'F'⎕WS'Caption' 'Done'
⎕DL 30
EOF2
start_tarvok
find_window Ready
win=$id
# Input given, then the caption waited for (10 s); given again while it has
# not taken (a click under load can reach the window before its children
# are placed), up to three times. Each is whole: the text is replaced, the
# row chosen from the first.
act_until_title() {
  _want=$1 _tries=0
  shift
  while :; do
    focus "$win"
    "$@"
    i=0
    while [ $i -lt 100 ]; do
      xdotool search --onlyvisible --name "^($_want|Done)\$" >/dev/null 2>&1 && return 0
      sleep 0.1; i=$((i + 1))
    done
    _tries=$((_tries + 1))
    [ $_tries -lt 3 ] || fail "the window's caption did not become $_want after $*"
  done
}
type_text() {
  xdotool mousemove --window "$win" 220 60 click 1
  xdotool key --delay 80 ctrl+a
  xdotool type --delay 80 'x yhi'
}
choose_row() {
  xdotool mousemove --window "$win" 30 8 click 1
  xdotool key --delay 80 Down
}
act_until_title 'Views T' type_text
act_until_title Done choose_row
find_window Done
own_kill "$pid"
wait "$pid" 2>/dev/null
pid=""
printf 'x y\nx yhi\n0 1 0\n' > "$work/want"
grep -v '^      ' "$work/out" > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the views did not show or take what was typed and chosen"; }
echo ok
