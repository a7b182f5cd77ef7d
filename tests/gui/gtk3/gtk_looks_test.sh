#!/bin/sh
# Pictures in the looks of real windows: a Form's IconObj is its window's
# icon (the window manager's _NET_WM_ICON holds the Icon's 16 × 16
# pixels); CursorObj naming a Cursor object makes a cursor of its picture
# over the Form, a standard number one of the standard shapes (1 the wait
# cursor, 0 the arrow) (read back through the module's test entry); a Button's
# Picture is drawn on its face in its mode (centred, then at the top-left)
# with the caption over it, and BtnPix shows the picture of the state
# (the disabled one when the Button is inactive).
# Usage: gtk_looks_test.sh TARVOK   (exit 77: no X server tools or module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<EOF
⎕NA 'I4 $dir/tarvok-gtk3.so|tarvok_gtk3_cursor U4'
snap←{0=tarvok_gtk3_snapshot (⍵⎕WG'Handle') '$work/b.png':40 60⍴¯1 ⋄ 'S'⎕WC'Bitmap'('File' '$work/b.png') ⋄ S.CBits}
⍝ The button's picture once the pixel at row col (⍺: colour row col) shows the colour (drawn, laid out).
shot←{n←0 ⋄ ⍺{p←snap ⍵ ⋄ ((⊃⍺)=p[1⊃1↓⍺;2⊃1↓⍺])∨n>100:p ⋄ n+←1 ⋄ ⎕DL 0.1 ⋄ ⍺ ∇ ⍵}⍵}
red←255×65536 ⋄ blue←255
'ICO'⎕WC'Icon'('Bits'(16 16⍴1))('CMap'(2 3⍴0 0 0 0 255 0))
'CUR'⎕WC'Cursor'('Bits'(32 32⍴1 0))('CMap'(2 3⍴0 0 0 255 255 255))('Mask'(32 32⍴0))('HotSpot' 3 4)
'RED'⎕WC'Bitmap'('CBits'(20 20⍴red))
'BLUE'⎕WC'Bitmap'('CBits'(20 20⍴blue))
'F'⎕WC'Form' 'Looks' ('Coord' 'Pixel')('Posn' 100 100)('Size' 120 200)('IconObj' 'ICO')
'F.B'⎕WC'Button' '' ('Posn' 10 10)('Size' 40 60)('Picture' 'RED' 3)
'F.C'⎕WC'Button' 'Go' ('Posn' 60 10)('Size' 40 60)('BtnPix' ('RED' 'RED' 'BLUE'))
p←red 20 30 shot 'F.B'
'centred' (p[20;30]=red) (p[11;21]=red) (p[30;40]=red) (p[10;20]=red) (p[31;41]=red)
'F.B'⎕WS'Picture' ('RED' 0)
p←red 2 2 shot 'F.B'
'top-left' (p[2;2]=red) (p[21;21]=red) (p[22;22]=red)
p←red 20 30 shot 'F.C'
'normal' (p[20;30]=red) (+/,p=red)
'F.C'⎕WS'Active' 0
p←blue 20 30 shot 'F.C'
'disabled' (p[20;30]=blue)
tarvok_gtk3_cursor 'F'⎕WG'Handle'
'F'⎕WS'CursorObj' 'CUR'
tarvok_gtk3_cursor 'F'⎕WG'Handle'
'F'⎕WS'CursorObj' 1
tarvok_gtk3_cursor 'F'⎕WG'Handle'
'F'⎕WS'CursorObj' 0
tarvok_gtk3_cursor 'F'⎕WG'Handle'
'ready'
⎕DQ'F'
EOF

start_tarvok
find_window Looks
i=0
while ! grep -q "^ready" "$work/out" && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
grep -q "^ready" "$work/out" || fail "the session did not come to its wait (the line after its pictures; waited 120 s)"
icon=$(xprop -id "$id" _NET_WM_ICON 2>&1 | head -2 | tr '\n' ' ')
own_kill "$pid"
wait "$pid" 2>/dev/null
pid=""
case $icon in *"16 x 16"*) ;; *) fail "the window's icon is not the Icon's 16 × 16 picture: $icon" ;; esac

cat > "$work/want" <<'WANT'
centred  1 1 1 0 0
top-left  1 1 0
normal  1 VAR
disabled  1
0
32032
2
1
ready
WANT
grep -v '^      ' "$work/out" | grep -v 'Gtk-CRITICAL' | sed 's/^ *//; s/ *$//' | grep -v '^$' | sed 's/^\(normal  1\) [0-9]*$/\1 VAR/' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "session output differs"; }
echo "gtk looks: ok"
