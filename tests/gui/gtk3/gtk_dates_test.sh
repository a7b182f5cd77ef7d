#!/bin/sh
# A Calendar and a DateTimePicker in a real window under a virtual X server.
# The picker shows its value by its CustomFormat; in its field Right and
# Left choose a part and Up steps it (minutes, then hours: DateTimeChange);
# its drop-down calendar takes Up and Return (a week earlier, the time of
# day kept). The Calendar (two months across in its Size, Monday first by
# FirstDay, CalendarCols, Today circled) reports a press as CalendarDown
# (day, button, shift, area); a day before MinDate chosen by the mouse is
# brought to MinDate (SelDateChange); its next button shows the next two
# months and raises GetDayStates with the bold days of the days now shown
# and their first and last, which GetVisibleRange gives too. The window is
# compared with the stored picture.
# Usage: gtk_dates_test.sh TARVOK [--update-golden]   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF2'
log←⍬
note←{t←⍕(2⊃⍵),∊2↓⍵ ⋄ log,←⊂t ⋄ ⎕←'seen ',t ⋄ 1}
'F'⎕WC'Form' 'Dates' ('Coord' 'Pixel')('Posn' 50 50)('Size' 330 420)
'F.D'⎕WC'DateTimePicker' ('Posn' 10 10)('Size' 30 200)('DateTime' 36524 13 5)('FieldType' 'Custom')('CustomFormat' 'yyyy-MM-dd HH:mm')('Event' 'DateTimeChange' 'note')
'F.D'⎕WS'Event' 'DropDown' 'drop' ⋄ drop←{1⊣⎕←'dropped'}
cols←(255 255 224)(255 255 255)(0 0 96)(0 96 0)(255 255 255)(160 160 160)
'F.K'⎕WC'Calendar' ('Posn' 60 10)('Size' 200 400)('SelDate' 36524)('MinDate' 36510)('Today' 36570)('FirstDay' 0)('CalendarCols' cols)
'F.K'⎕WS'Event' ('SelDateChange' 'note')('GetDayStates' 'note')('CalendarDown' 'note')
_←2 ⎕NQ'F.K' 'GetDayStates' (36500 36508 36530 36560)
shot←{_←tarvok_gtk3_snapshot ('F'⎕WG'Handle') 'SHOT' ⋄ _←⎕NQ'F.Y' 'Select' ⋄ 1}
'F.X'⎕WC'Button' 'End' ('Posn' 290 330)('Size' 30 80)('Event' 'Select' 'shot')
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
focus "$id"
# Waits until the callbacks have noted $1 events.
seen() {
  i=0
  while [ "$(grep -c '^seen ' "$work/out")" -lt "$1" ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
  [ "$(grep -c '^seen ' "$work/out")" -ge "$1" ] || fail "$1 events were not noted"
}
click() { xdotool mousemove --window "$id" "$1" "$2" click 1; }
key() { xdotool key --delay 100 "$@"; }
click 20 25        # the picker's field: its first part, the year
key Right Right Right Right Up   # the minutes
seen 1
key Left Up                      # the hours
seen 2
click 192 25       # the picker's button: its calendar drops down
await_out '^dropped$'
key Up Return      # a week earlier: 24 December 1999
seen 3
click 87 161       # the Calendar's 15 December 1999, before MinDate
seen 5
click 388 83       # the next button: February and March 2000
seen 7
click 370 305      # End: the window's picture, then the end of ⎕DQ
await_end
cat > "$work/want" <<'EOF2'
DateTimeChange 36524 13 6 0
DateTimeChange 36524 14 6 0
DateTimeChange 36517 14 6 0
CalendarDown 36508 1 0 2
SelDateChange 36510 36510
CalendarDown 0 1 0 8
GetDayStates 36530 36560 36525 36645
36517 14 6 0
36510 36510
36525 36645
EOF2
grep -v '^      \|^seen \|^dropped$' "$work/out" | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "the events of the date controls differ"; }
# The End button, being clicked as the picture is taken, is in the middle
# of the toolkit's press transition: only the controls above it count.
convert "$work/shot.png" -crop 420x280+0+0 +repage "$work/shot.png" || fail "convert failed"
check_golden "$here/dates.png"
echo "gtk dates: ok"
