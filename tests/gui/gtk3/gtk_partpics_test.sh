#!/bin/sh
# Pictures of an ImageList on the parts of controls in a real window under
# a virtual X server: a ToolButton, a TabControl's tab, a CoolBand and a
# ButtonEdit's button each show the 16 by 16 picture their ImageIndex
# names (red, green, blue and magenta); a TabControl whose list is no
# ImageList shows none on its tab.
# Usage: gtk_partpics_test.sh TARVOK   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF'
'F'⎕WC'Form' 'Parts' ('Coord' 'Pixel')('Posn' 50 50)('Size' 300 400)
'F.IL'⎕WC'ImageList'
{('F.IL.B',⍕⍵)⎕WC'Bitmap'('CBits'(16 16⍴⍵))}¨256⊥¨(255 0 0)(0 255 0)(0 0 255)(255 0 255)
'F.T'⎕WC'ToolControl' ('Posn' 0 0)('Size' 50 400)('ImageListObj' 'F.IL')
'F.T.G'⎕WC'ToolButton' 'Go' ('ImageIndex' 0)
'F.TC'⎕WC'TabControl' ('Posn' 60 0)('Size' 60 200)('ImageListObj' 'F.IL')
'F.TC.A'⎕WC'TabButton' 'One' ('ImageIndex' 1)
'F.TD'⎕WC'TabControl' ('Posn' 60 210)('Size' 60 180)('ImageListObj' 'F')
'F.TD.A'⎕WC'TabButton' 'Two' ('ImageIndex' 1)
'F.C'⎕WC'CoolBar' ('Posn' 130 0)('Size' 40 400)('ImageListObj' 'F.IL')
'F.C.A'⎕WC'CoolBand' 'Band' ('ImageIndex' 2)
'F.E'⎕WC'ButtonEdit' ('Posn' 190 10)('Size' 30 200)('ImageListObj' 'F.IL')('ImageIndex' 3)
'F'⎕WS'Caption' 'Ready'
⎕DL 60
EOF

start_tarvok
find_window Ready
# The pixels of colour $1 in the window's picture, in the box $2 (WxH+X+Y).
count() {
  import -window "$id" "$work/shot.png" 2>/dev/null || fail "import could not take the picture"
  convert "$work/shot.png" -crop "$2" +repage -fill black +opaque "$1" -fill white -opaque "$1" \
    -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}
# Until the box $2 holds at least 200 pixels of colour $1 (of the 256 a
# picture has), polled for up to 20 seconds.
await_colour() {
  i=0
  while [ "$(count "$1" "$2")" -lt 200 ]; do
    [ $i -lt 40 ] || fail "$3 shows no picture of $1 ($(count "$1" "$2") pixels)"
    sleep 0.5; i=$((i + 1))
  done
}
await_colour '#FF0000' 400x50+0+0 "the ToolButton"
await_colour '#00FF00' 200x60+0+60 "the TabControl's tab"
await_colour '#0000FF' 400x40+0+130 "the CoolBand"
await_colour '#FF00FF' 220x40+0+185 "the ButtonEdit's button"
[ "$(count '#00FF00' 190x60+210+60)" -lt 10 ] || fail "a tab shows a picture of a list that is no ImageList"
echo "gtk part pictures: ok"
