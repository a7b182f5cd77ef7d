#!/bin/sh
# Under a virtual X server: a Button made without a Size shows the whole of
# its caption, whatever its Style: its caption's dark pixels are as many as
# those of the same caption on a Button given room to spare.
# Usage: gtk_button_fit_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

styles="Push Toggle Check Radio"
snapshot_input
cat >> "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Fit' ('Coord' 'Pixel')('Posn' 50 50)('Size' 240 400)
place←{⎕←⍺,' ',⍕(⍎⍺).(Posn,Size)}
EOF2
row=10
for s in $styles; do
  cat >> "$work/in" <<EOF2
'F.$s'⎕WC'Button' 'AB' ($row 10)('Style' '$s') ⋄ 'F.$s'place⍬
'F.W$s'⎕WC'Button' 'AB' ($row 200)(40 150)('Style' '$s') ⋄ 'F.W$s'place⍬
EOF2
  row=$((row + 50))
done
cat >> "$work/in" <<'EOF2'
tarvok_gtk3_snapshot ('F'⎕WG'Handle') 'WORK/fit.png'
EOF2
sed -i "s|WORK|$work|g" "$work/in"
start_tarvok
await_end
[ -f "$work/fit.png" ] || fail "no picture was taken"
# The dark pixels (lightness below 0.4) of the picture in the box w h x y.
dark() {
  convert "$work/fit.png" -crop "$1x$2+$3+$4" +repage -colorspace Gray -format '%c' histogram:info:- 2>/dev/null |
    sed -n 's/^ *\([0-9]*\): *(\([0-9.]*\).*/\1 \2/p' | awk '$2 < 102 { n += $1 } END { print n + 0 }'
}
box() { set -- $(sed -n "s/^F\.$1 //p" "$work/out"); [ $# -eq 4 ] || fail "the place of $1 was not given"; echo "$4 $3 $2 $1"; }
for s in $styles; do
  fit=$(dark $(box "$s")) wide=$(dark $(box "W$s"))
  [ "$wide" -gt 20 ] || fail "the $s Button with room shows no caption ($wide dark pixels)"
  [ "$fit" -ge $((wide * 9 / 10)) ] ||
    fail "the $s Button of the default size cuts its caption ($fit dark pixels, $wide with room; $(box "$s"))"
done
echo "gtk button fit: ok"
