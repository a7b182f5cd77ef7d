#!/bin/sh
# A TabControl in a real window under a virtual X server: its TabButtons
# are the tabs of a row, each SubForm page shows under its tab; a click on
# a tab is Select of its TabButton and brings its page forward; a TabButton
# made invisible leaves the row and comes back at its place. The window
# is compared with the stored picture.
# Usage: gtk_tabs_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF'
'F'⎕WC'Form' 'Tabs' ('Coord' 'Pixel')('Posn' 50 50)('Size' 200 300)
'F.T'⎕WC'TabControl'('Posn' 10 10)('Size' 180 280)
_←{('F.T.B',⍕⍵)⎕WC'TabButton'('Page ',⍕⍵)}¨⍳3
_←{('F.T.S',⍕⍵)⎕WC'SubForm'('TabObj'(⍎'F.T.B',⍕⍵))}¨⍳3
_←{('F.T.S',(⍕⍵),'.L')⎕WC'Label'('Text on page ',⍕⍵)('Posn' 10 10)('Size' 20 150)}¨⍳3
⍝ ⎕DQ ends after the click's Select (its page brought forward), or after 30 seconds.
stop←{⎕NQ'F.X' 'Select' ⋄ 1} ⋄ F.T.B2.onSelect←'stop' ⋄ 'F.X'⎕WC'Button'('Posn' 300 0)('Event' 'Select' 1)
'F.TM'⎕WC'Timer'('Interval' 30000)('Event' 'Timer' 'stop')
⍝ The caption says Ready once ⎕DQ runs (an event it is the first to see).
'F'⎕WS'Event' 1001 'ready' ⋄ ready←{1⊣'F'⎕WS'Caption' 'Ready'} ⋄ ⎕NQ'F' 1001
_←⎕DQ'F' ⋄ ⎕EX'F.TM'
F.T.TabObj ⋄ F.T.(S1 S2 S3).Visible
F.T.B1.Visible←0 ⋄ F.T.B1.Visible←1 ⋄ F.T.TabObj
⎕DL 1
tarvok_gtk3_snapshot ('F'⎕WG'Handle') 'SHOT'
EOF
sed -i "s|SHOT|$work/shot.png|" "$work/in"

start_tarvok
find_window Ready
focus "$id"
# The second tab: past the first one's label in the row at the top.
xdotool mousemove --window "$id" 127 28 click 1
xdotool mousemove 1200 1000
await_end
printf '#.F.T.B2\n0 1 0\n#.F.T.B2\n1\n' > "$work/want"
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the tabs did not take the click"; }
check_golden "$here/tabs.png"
echo "gtk tabs: ok"
