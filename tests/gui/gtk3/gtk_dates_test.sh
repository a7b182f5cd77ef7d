#!/bin/sh
# A Calendar and a DateTimePicker in a real window under a virtual X server:
# the picker shows its value by its CustomFormat, and a day chosen in its
# drop-down calendar keeps the time of day (DateTimeChange, then DateTime);
# a day before the Calendar's MinDate chosen by the mouse is brought to
# MinDate (SelDateChange); the days GetDayStates gave are bold in every
# month shown, and GetVisibleRange follows the month the user moved to.
# Usage: gtk_dates_test.sh TARVOK [--update-golden]   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF2'
log←⍬
note←{log,←⊂⍕(2⊃⍵),2↓⍵ ⋄ 1}
'F'⎕WC'Form' 'Dates' ('Coord' 'Pixel')('Posn' 50 50)('Size' 330 300)
'F.D'⎕WC'DateTimePicker' ('Posn' 10 10)('Size' 30 200)('DateTime' 36524 13 5)('FieldType' 'Custom')('CustomFormat' 'yyyy-MM-dd HH:mm')('Event' 'DateTimeChange' 'note')
'F.K'⎕WC'Calendar' ('Posn' 60 10)('Size' 200 260)('SelDate' 36524)('MinDate' 36510)('Event' 'SelDateChange' 'note')
_←2 ⎕NQ'F.K' 'GetDayStates' (36500 36508 36530)
shot←{_←tarvok_gtk3_snapshot ('F'⎕WG'Handle') 'SHOT' ⋄ _←⎕NQ'F.Y' 'Select' ⋄ 1}
'F.X'⎕WC'Button' 'End' ('Posn' 290 210)('Size' 30 80)('Event' 'Select' 'shot')
'F.Y'⎕WC'Button' ('Visible' 0)('Event' 'Select' 1)
'F'⎕WS'Caption' 'Ready'
_←⎕DQ'F'
↑log
F.D.DateTime
F.K.SelDate
2 ⎕NQ'F.K' 'GetVisibleRange'
EOF2
sed -i "s|SHOT|$work/shot.png|" "$work/in"

start_tarvok
find_window Ready
xdotool windowfocus --sync "$id"
sleep 1
click() { xdotool mousemove --window "$id" "$1" "$2" click 1; sleep 0.7; }
click 192 25       # the picker's button: its calendar drops down
click 239 163      # there, Friday 24 December 1999
click 140 148      # the Calendar's 15 December 1999, before MinDate
click 104 72       # the Calendar's next month: January 2000
click 250 305      # End: the window's picture, then the end of ⎕DQ
await_end
cat > "$work/want" <<'EOF2'
DateTimeChange 36517 13 5 0
SelDateChange 36510 36510
36517 13 5 0
36510 36510
36494 36584
EOF2
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "the events of the date controls differ"; }
check_golden "$here/dates.png"
echo "gtk dates: ok"
