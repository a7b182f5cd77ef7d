#!/bin/sh
# A real window under a virtual X server: an APL error in a callback of a
# click is reported and the session goes on (→⎕LC lets the wait carry on);
# a checked menu item chosen by keys fires Select and keeps its mark until
# its callback changes Checked; a check box and a radio button change
# their State when clicked (the other radio button of the group loses its
# check, also when the program checks one); a message box is modal: the
# session waits in the event loop until it is answered by its keys. The Form's Size is its client area: the window is
# taller by its menu bar, and a window sized by the user reads back less it;
# its Posn is where the client area is: the window lies higher by the bar,
# and a window moved by the user reads back lower by it.
# Usage: gtk_modal_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF'
⍝ Callbacks say at once what they saw (lines starting 'seen').
log←⍬ ⋄ d←0
∇bad m
x←1÷d
log,←⊂'fixed' ⋄ ⎕←'seen fixed'
∇
flip←{c←'F.MB.M.C'⎕WG'Checked' ⋄ log,←⊂'Select ',⍕c ⋄ 'F.MB.M.C'⎕WS'Checked'(~c) ⋄ 1⊣⎕←'seen Select ',⍕c}
tick←{1⊣⎕←'seen ',1⊃⍵}
at←{1⊣⎕←'seen at ',⍕2↓⍵}
'F'⎕WC'Form' 'Modal' ('Coord' 'Pixel')('Posn' 100 100)('Size' 250 250)
'F.MB'⎕WC'MenuBar'
'F.MB.M'⎕WC'Menu' '&View'
'F.MB.M.C'⎕WC'MenuItem' '&Grid' ('Checked' 1)('Event' 'Select' 'flip')
'F.B'⎕WC'Button' 'Bad' ('Posn' 10 10)('Size' 30 80)('Event' 'Select' 'bad')
'F.Q'⎕WC'Button' '&Quit' ('Posn' 10 100)('Size' 30 80)('Event' 'Select' 1)
'F.K'⎕WC'Button' '&Keep' ('Style' 'Check')('Posn' 60 10)('Size' 30 100)('Event' 'Select' 'tick')
'F.R1'⎕WC'Button' 'One' ('Style' 'Radio')('Posn' 100 10)('Size' 30 100)('State' 1)
'F.R2'⎕WC'Button' 'Two' ('Style' 'Radio')('Posn' 140 10)('Size' 30 100)('Event' 'Select' 'tick')
'F'⎕WS'Event' 'Configure' 'at'
r←⎕DQ'F'
d←1
→⎕LC
'F'⎕WG'Size'
'F'⎕WG'Posn'
{⍵⎕WG'State'}¨'F.K' 'F.R1' 'F.R2'
'F.R1'⎕WS'State' 1 ⋄ ⎕DL 0.5
{⍵⎕WG'State'}¨'F.K' 'F.R1' 'F.R2'
↑log
'F.MB.M.C'⎕WG'Checked'
'M'⎕WC'MsgBox' 'Printer' 'x' ('Event' 'MsgBtn1' 1) ⋄ _←⎕DQ'M'
'after the box'
EOF

start_tarvok
key() { xdotool key --delay 80 "$@"; }

find_window Modal
# The menu bar above the client area (250 high); wait for the window to take it.
i=0
while :; do
  h0=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
  [ "${h0:-0}" -gt 260 ] || [ $i -ge 50 ] && break
  sleep 0.1; i=$((i + 1))
done
bar=$((h0 - 250))
[ "$bar" -gt 10 ] && [ "$bar" -lt 60 ] || fail "the window is not its Size and a menu bar high: $h0"
geom=$(xdotool getwindowgeometry "$id")
echo "$geom" | grep -q "Position: 100,$((100 - bar))" || fail "the client area is not at 100,100: $geom"
focus "$id"
# The Bad button: its callback fails, the session reads the fix and goes on.
xdotool mousemove --window "$id" 50 50 click 1
await_out '^seen fixed$'
key alt+v Return; await_out '^seen Select 1$'
key alt+v Return; await_out '^seen Select 0$'
# The check box and the second radio button (below the menu bar).
xdotool mousemove --window "$id" 40 100 click 1; await_out '^seen #.F.K$'
xdotool mousemove --window "$id" 40 180 click 1; await_out '^seen #.F.R2$'
# Sized by hand: the client area 300 high.
xdotool windowsize --sync "$id" 250 $((300 + bar))
await_out '^seen at .*300 250$'
# Moved by hand: the client area a bar lower than the window.
xdotool windowmove --sync "$id" 150 160
await_out "^seen at $((160 + bar)) 150 300 250\$"
key alt+q
find_window Printer
# (Nothing to wait for: the session must not go on while the box is up.)
settle
grep -q "after the box" "$work/out" && fail "the session went on while the box was up"
focus "$id"
key Return

await_end

# (The function's lines as the editor numbers them, then the callback's
# error, the fix and what the callbacks logged.)
cat > "$work/want" <<EOF
[1]  x←1÷d
[2]  log,←⊂'fixed' ⋄ ⎕←'seen fixed'
[3]  ∇
DOMAIN ERROR: Divide by zero
bad[1] x←1÷d
300 250
$((160 + bar)) 150
1 0 1
1 1 0
fixed
Select 1
Select 0
1
after the box
EOF
grep -v '^      ' "$work/out" | grep -v '^seen ' | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "session output differs"; }
echo "gtk modal: ok"
