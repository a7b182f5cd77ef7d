#!/bin/sh
# Every kind of standard control this backend shows, in one Form under a
# virtual X server, drawn by the toolkit into an image (the module's
# snapshot entry, called through ⎕NA with the objects' Handle) and compared
# with the stored picture: menus in their bar, Buttons (one of Size 12 40,
# 40 × 12 and clipped; check box and radio buttons), Label, Edit, List, Combo, Group and SubForm with
# children, Spinner, ButtonEdit, RichEdit, ListView, TreeView, ProgressBar,
# TrackBar, Static, Scroll, UpDown, ComboEx, ColorButton, DateTimePicker,
# Calendar, ToolBar, ToolControl with ToolButtons (a Check one down),
# MDIClient, a SubForm's BCol, the menu bar above the Form's Size, and a
# StatusBar with StatusFields. The tiny
# Button's own picture is 40 × 12. The row a List's SelItems chooses is
# shown chosen (and SelItems stays as the program set it).
# Usage: gtk_kinds_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
# --update-golden writes the stored picture anew from this run.
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF'
'F'⎕WC'Form' 'Kinds' ('Coord' 'Pixel')('Posn' 50 50)('Size' 600 460)
'F.MB'⎕WC'MenuBar'
'F.MB.F'⎕WC'Menu' '&File'
'F.MB.F.O'⎕WC'MenuItem' '&Open' ('Checked' 1)
'F.MB.F.S'⎕WC'Separator'
'F.MB.E'⎕WC'Menu' '&Edit'
'F.B'⎕WC'Button' '&OK' ('Posn' 10 10)('Size' 30 80)
'F.T'⎕WC'Button' 'Tiny' ('Posn' 10 100)('Size' 12 40)
'F.D'⎕WC'Button' 'Off' ('Posn' 10 150)('Size' 30 80)('Active' 0)
'F.L'⎕WC'Label' '&Name' ('Posn' 50 10)('Size' 20 60)
'F.E'⎕WC'Edit' 'text' ('Posn' 50 80)('Size' 28 150)
'F.LS'⎕WC'List' ('Posn' 90 10)('Size' 70 100)('Items' ('one' 'two' 'three'))('SelItems' 0 1 0)
'F.C'⎕WC'Combo' ('Posn' 90 120)('Size' 28 110)('Items' ('Red' 'Green'))('Text' 'Red')
'F.G'⎕WC'Group' 'Group' ('Posn' 170 10)('Size' 70 150)
'F.G.B'⎕WC'Button' 'In' ('Posn' 25 10)('Size' 28 60)
'F.S'⎕WC'SubForm' ('Posn' 170 170)('Size' 70 60)('BCol' 255 255 160)
'F.S.L'⎕WC'Label' 'Sub' ('Posn' 5 5)('Size' 20 40)
'F.SP'⎕WC'Spinner' ('Posn' 250 10)('Size' 28 110)
'F.BE'⎕WC'ButtonEdit' ('Posn' 250 130)('Size' 28 110)('Text' 'pick')
'F.R'⎕WC'RichEdit' ('Posn' 10 250)('Size' 80 200)('Text' 'Rich text')
'F.LV'⎕WC'ListView' ('Posn' 100 250)('Size' 80 200)('Items' ('alpha' 'beta'))
'F.TV'⎕WC'TreeView' ('Posn' 190 250)('Size' 80 200)('Items' ('root' 'leaf'))
'F.K'⎕WC'Button' 'Check' ('Style' 'Check')('Posn' 290 10)('Size' 24 100)('State' 1)
'F.RA'⎕WC'Button' 'Radio' ('Style' 'Radio')('Posn' 290 120)('Size' 24 100)('State' 1)
'F.RB'⎕WC'Button' 'Other' ('Style' 'Radio')('Posn' 290 230)('Size' 24 100)
'F.PB'⎕WC'ProgressBar' ('Posn' 322 10)('Size' 16 100)('Thumb' 40)
'F.TB'⎕WC'TrackBar' ('Posn' 316 120)('Size' 30 110)('Limits' 0 10)('Thumb' 5)
'F.ST'⎕WC'Static' ('Posn' 320 240)('Size' 20 40)('Style' 'GreyBox')
'F.SC'⎕WC'Scroll' ('Posn' 350 10)('Size' 100 16)('Range' 50)('Thumb' 10)
'F.UD'⎕WC'UpDown' ('Posn' 350 30)('Size' 30 16)('Thumb' 5)
'F.CX'⎕WC'ComboEx' ('Posn' 350 50)('Size' 28 120)('Items' ('Red' 'Green'))('Text' 'Green')
'F.CB'⎕WC'ColorButton' ('Posn' 350 180)('Size' 28 60)('CurrentColor' (255 0 0))
'F.DT'⎕WC'DateTimePicker' ('Posn' 350 250)('Size' 28 200)('DateTime' 36524)
'F.CA'⎕WC'Calendar' ('Posn' 390 30)('Size' 150 220)('SelDate' (36524 36524))('Today' 36520)
'F.TL'⎕WC'ToolBar' ('Posn' 390 260)('Size' 30 190)
'F.TL.B'⎕WC'Button' 'Tool' ('Posn' 3 3)('Size' 24 60)
'F.TC'⎕WC'ToolControl' ('Posn' 425 260)('Size' 30 190)
'F.TC.A'⎕WC'ToolButton' 'Open'
'F.TC.B'⎕WC'ToolButton' 'Save'
'F.TC.C'⎕WC'ToolButton' 'Bold' ('Style' 'Check')('State' 1)
'F.M'⎕WC'MDIClient' ('Posn' 460 260)('Size' 100 190)
'F.SB'⎕WC'StatusBar' ('Posn' 546 0)('Size' 26 460)
'F.SB.A'⎕WC'StatusField' 'Line: ' ('Text' '12')('Posn' 2 2)('Size' 22 100)
'F.SB.B'⎕WC'StatusField' ('Text' 'Ready')('Posn' 2 106)('Size' 22 150)
⎕DL 1
tarvok_gtk3_snapshot ('F'⎕WG'Handle') 'SHOT'
tarvok_gtk3_snapshot ('F.T'⎕WG'Handle') 'TINY'
'F.LS'⎕WG'SelItems'
EOF
sed -i "s|SHOT|$work/shot.png|; s|TINY|$work/tiny.png|" "$work/in"

# The pointer away from where the window will be, before it shows: nothing
# is drawn hovered, and the window is drawn as the active one (a pointer
# leaving it after it showed would make it look inactive, at a time that
# depends on the machine's load).
xdotool mousemove 1200 1000
start_tarvok
find_window Kinds
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$pid" 2>/dev/null && fail "the session did not end"
pid=""

cat > "$work/want" <<'EOF'
1
1
0 1 0
EOF
grep -v '^      ' "$work/out" | sed 's/^ *//; s/ *$//' | grep -v '^$' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "session output differs"; }
size=$(identify -format '%wx%h' "$work/tiny.png" 2>/dev/null)
[ "$size" = 40x12 ] || fail "the tiny Button's picture is $size, not 40x12"
check_golden "$here/kinds.png"
echo "gtk kinds: ok"
