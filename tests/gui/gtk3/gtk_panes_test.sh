#!/bin/sh
# A CoolBar's bands, a TabBar's drawn tabs and a wizard PropertySheet in
# real windows under a virtual X server: a click on a tab chooses it (its
# page comes forward), Right moves to the next tab, from the last to the
# first, and Left from the first to the last; the wizard's Next,
# Back and Finish (by their mnemonics) move among its pages, Finish in
# Next's place on the last. Both windows are compared with stored pictures.
# Usage: gtk_panes_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF'
'F'⎕WC'Form' 'Panes' ('Coord' 'Pixel')('Posn' 50 50)('Size' 200 300)
'F.C'⎕WC'CoolBar'('Posn' 0 0)('Size' 60 300)
'F.C.A'⎕WC'CoolBand' 'One'('Size' 28 120) ⋄ 'F.C.B'⎕WC'CoolBand' 'Two'('Size' 28 100)('NewLine' 0)
'F.C.Z'⎕WC'CoolBand'('Size' 28 100)('Index' 1)
'F.C.A.X'⎕WC'Button' 'Go'('Posn' 2 2)('Size' 24 40)
F.C.(Z A B).Posn
'F.T'⎕WC'TabBar'('Posn' 90 10)('Size' 24 280)
_←{('F.T.T',⍕⍵)⎕WC'TabBtn'(⍵⊃'First' 'Second' 'Third')('Posn' 0 (70×⍵-1))('Size' 24 70)}¨⍳3
_←{('F.S',⍕⍵)⎕WC'SubForm'('Posn' 114 10)('Size' 80 280)('TabObj'('T.T',⍕⍵))}¨⍳3
_←{('F.S',(⍕⍵),'.L')⎕WC'Label'('Page ',⍕⍵)('Posn' 10 10)('Size' 20 100)}¨⍳3
⍝ ⎕DQ ends after the third tab's second Select (its page brought forward), or after 30 seconds.
k←0 ⋄ third←{k+←1 ⋄ k<2:1 ⋄ stop ⍵} ⋄ stop←{⎕NQ'F.X' 'Select' ⋄ 1} ⋄ F.T.T3.onSelect←'third' ⋄ 'F.X'⎕WC'Button'('Posn' 300 0)('Event' 'Select' 1)
'F.TM'⎕WC'Timer'('Interval' 30000)('Event' 'Timer' 'stop')
⍝ The first and second tabs' Selects are told at once (a line starting 'seen'); each
⍝ window's caption changes once ⎕DQ runs (an event it is the first to see).
F.T.(T1 T2).onSelect←⊂'seen' ⋄ seen←{1⊣⎕←'seen ',⍕1⊃⍵}
'F'⎕WS'Event' 1001 'ready' ⋄ ready←{1⊣(1⊃⍵)⎕WS'Caption'(⊃⌽⍵)}
⎕NQ'F' 1001 'Ready'
_←⎕DQ'F' ⋄ ⎕EX'F.TM'
F.(S1 S2 S3).Visible
⎕DL 1
tarvok_gtk3_snapshot ('F'⎕WG'Handle') 'SHOT1'
'P'⎕WC'PropertySheet' 'Wizard'('Style' 'Wizard')('Coord' 'Pixel')('Posn' 300 400)('Size' 200 320)
_←{('P.',⍵)⎕WC'PropertyPage'⍵}¨'ABC'
_←{('P.',⍵,'.L')⎕WC'Label'('Step ',⍵)('Posn' 10 10)('Size' 20 100)}¨'ABC'
show←{⎕←⍕⊃⍵ ⋄ 1} ⋄ _←{('P.',⍵)⎕WS'Event' 'PageActivate' 'show'}¨'ABC' ⋄ 'P.C'⎕WS'Event' 'PageFinish' 1
'P.TM'⎕WC'Timer'('Interval' 30000)('Event' 'Timer' 1)
'P'⎕WS'Event' 1001 'ready' ⋄ ⎕NQ'P' 1001 'Steps'
_←⎕DQ'P' ⋄ ⎕EX'P.TM'
P.PageActive
⎕DL 1
tarvok_gtk3_snapshot ('P'⎕WG'Handle') 'SHOT2'
EOF
sed -i "s|SHOT1|$work/shot1.png|; s|SHOT2|$work/shot2.png|" "$work/in"

start_tarvok
find_window Ready
focus "$id"
# The second tab, then Right to the third and on to the first, Left back to the third.
xdotool mousemove --window "$id" 105 102 click 1
await_out '^seen .*#.F.T.T2'
xdotool key Right Right
await_out '^seen .*#.F.T.T1'
xdotool key Left
xdotool mousemove 1200 1000
find_window Steps
focus "$id"
# Next, Next, Back, Next (each waits for its page's PageActivate), Finish.
page() { xdotool key --delay 80 "$1"; await_out "^#.P.$2\$" "$3"; }
page alt+n B 1
page alt+n C 1
page alt+b B 2
page alt+n C 2
xdotool key --delay 80 alt+f
await_end
cat > "$work/want" <<'EOF'
 0 0  28 0  28 120 
0 0 1
1
#.P.B
#.P.C
#.P.B
#.P.C
3
1
EOF
grep -v '^      ' "$work/out" | grep -v '^seen ' | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
sed 's/^ *//; s/ *$//' "$work/want" > "$work/want2"
cmp -s "$work/want2" "$work/got" || { diff "$work/want2" "$work/got"; fail "the panes did not take the clicks and keys"; }
cp "$work/shot1.png" "$work/shot.png"
[ "$update" = "--update-golden" ] && cp "$work/shot.png" "$here/panes.png"
[ "$update" = "--update-golden" ] || check_golden "$here/panes.png"
cp "$work/shot2.png" "$work/shot.png"
check_golden "$here/wizard.png"
echo "gtk panes: ok"
