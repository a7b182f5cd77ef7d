#!/bin/sh
# A small order-entry application, used as its user would: a name typed
# into the entry page's field and Add pressed puts a line in the list and a
# message in the status bar; the size chosen in the combo goes with it; a
# click on the second tab shows the notes page. The window is compared with
# the stored picture.
# Usage: gtk_order_app_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Starting' ('Coord' 'Pixel')('Posn' 40 40)('Size' 400 360)
'F.C'⎕WC'Combo'('Items' 'Small' 'Medium' 'Large')('SelItems' 0 1 0)('Posn' 10 10)
'F.TC'⎕WC'TabControl'('Posn' 50 10)('Size' 110 340)
'F.TC.T1'⎕WC'TabButton' 'Entry' ⋄ 'F.TC.T2'⎕WC'TabButton' 'Notes'
'F.TC.S1'⎕WC'SubForm'('TabObj' 'F.TC.T1') ⋄ 'F.TC.S2'⎕WC'SubForm'('TabObj' 'F.TC.T2')
'F.TC.S1.E'⎕WC'Edit' ''(10 10)(26 180) ⋄ 'F.TC.S1.A'⎕WC'Button' 'Add'(10 210)(28 90)
'F.TC.S2.N'⎕WC'Label' 'No notes yet'(10 10)
'F.L'⎕WC'List'('Posn' 170 10)('Size' 150 340)
'F.X'⎕WC'Button' 'Done'(328 10)(28 90)
'F.SB'⎕WC'StatusBar' ⋄ 'F.SB.M'⎕WC'StatusField'('Size' 20 300)('Caption' 'Ready')
⍝ Add takes the name only when all of it came (a key the server dropped:
⍝ the field is emptied and the test types it again).
∇add;t
 t←F.TC.S1.E.Text ⋄ F.TC.S1.E.Text←''
 :If t≡'apples' ⋄ F.L.Items,←⊂t,' (',F.C.Text,')' ⋄ F.SB.M.Text←' - added ',t ⋄ ⎕←'added ',t
 :Else ⋄ ⎕←'got ',t ⋄ :EndIf
∇
F.TC.S1.A.onSelect←'add' ⋄ F.C.onSelect←'chose' ⋄ chose←{⎕←'chose ',F.C.Text}
F.TC.T2.onSelect←'tab' ⋄ tab←{⎕←'tab'}
done←{⎕←'state ',⍕F.TC.(S1 S2).Visible ⋄ ⎕←F.L.Items ⋄ ⎕←F.SB.M.(Caption Text) ⋄ ⎕NQ'F' 1002 ⋄ 1}
F.X.onSelect←'done' ⋄ 'F'⎕WS('Event' 1001 'ready')('Event' 1002 1)
⍝ Where the test clicks, in the form's client area (x y).
at←{⍕⌽⍵} ⋄ S1←F.TC.Posn+F.TC.S1.Posn
⎕←'edit ',at S1+F.TC.S1.E.Posn+13 40 ⋄ ⎕←'add ',at S1+F.TC.S1.A.Posn+14 45
⎕←'arrow ',at F.C.Posn+(0.5 1×F.C.Size)+0 ¯12 ⋄ ⎕←'notes ',at F.TC.Posn+18 115
⎕←'done ',at F.X.Posn+14 45
⍝ The caption says Orders once ⎕DQ runs (an event it is the first to see).
ready←{1⊣'F'⎕WS'Caption' 'Orders'} ⋄ ⎕NQ'F' 1001
'F.TM'⎕WC'Timer'('Interval' 60000)('Event' 'Timer' 'done')
_←⎕DQ'F' ⋄ ⎕EX'F.TM'
EOF2

start_tarvok
find_window Orders
xdotool windowfocus --sync "$id"
spot() { grep -a "^$1 " "$work/out" | head -1 | cut -d' ' -f2-; }
click() { xdotool mousemove --window "$id" $1 click 1; }

# The name typed and added; a name that lost a key is typed again.
tries=0
while :; do
  tries=$((tries + 1))
  before=$(grep -a -c '^got ' "$work/out")
  click "$(spot edit)"
  xdotool type --delay 60 apples
  click "$(spot add)"
  i=0
  while ! grep -a -q '^added apples' "$work/out" && [ "$(grep -a -c '^got ' "$work/out")" -eq "$before" ] && [ $i -lt 100 ]; do
    sleep 0.1; i=$((i + 1))
  done
  grep -a -q '^added apples' "$work/out" && break
  [ $tries -lt 4 ] || fail "Add never took the whole name"
done

# The combo's list opened by its arrow, the next item (Large) chosen by keys.
tries=0
while ! grep -a -q '^chose ' "$work/out"; do
  tries=$((tries + 1))
  [ $tries -le 4 ] || fail "the combo's choice never came"
  click "$(spot arrow)"
  sleep 0.5
  xdotool key Down Return
  i=0
  while ! grep -a -q '^chose ' "$work/out" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
done

# The notes tab: clicked until its Select comes.
tries=0
while ! grep -a -q '^tab$' "$work/out"; do
  tries=$((tries + 1))
  [ $tries -le 4 ] || fail "the click on the notes tab never came"
  click "$(spot notes)"
  i=0
  while ! grep -a -q '^tab$' "$work/out" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
done
xdotool mousemove 1200 1000
await_picture "$id" "$here/order_app.png"

# Done ends the session (clicked again while the window stays).
tries=0
while kill -0 "$pid" 2>/dev/null && ! grep -a -q '^state ' "$work/out"; do
  tries=$((tries + 1))
  [ $tries -le 4 ] || fail "Done never ended the session"
  click "$(spot done)"
  i=0
  while ! grep -a -q '^state ' "$work/out" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
done
await_end
grep -a -q '^chose Large$' "$work/out" || fail "the combo did not give Large"
grep -a -q '^state 0 1$' "$work/out" || fail "the notes page is not the one shown"
grep -a -q '^ apples (Medium) $' "$work/out" || fail "the list does not hold the order"
grep -a -q '^ Ready   - added apples $' "$work/out" || fail "the status field does not say what was added"
no_toolkit_complaints
check_golden "$here/order_app.png"
echo "gtk order app: ok"
