#!/bin/sh
# The display's resolution under AutoDPI, on a virtual X server of $2 dots
# per inch: a Form in ScaledPixel, the Root's DevCaps (millimetres) and the
# toolkit's text, with AutoDPI 0 and 1. At 96 dpi the two agree; at 192
# AutoDPI 1 makes the Form twice as large in device pixels, the screen half
# as many millimetres and the text twice as tall, while AutoDPI 0 keeps the
# 96-dpi sizes.
# Usage: gtk_dpi_test.sh TARVOK DPI
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
xdpi=$2
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Dpi' ('Coord' 'ScaledPixel')('Posn' 10 10)('Size' 100 200)
'F.B'⎕WC'Button' 'End' ('Posn' 0 0)('Size' 40 80)('Event' 'Select' 1)
'F'⎕WS'Coord' 'Pixel' ⋄ ⎕←'text ',⍕⊃'F'⎕WG⊂'TextSize' 'Abc' ⋄ ⎕←'mm ',⍕2⊃'.'⎕WG'DevCaps'
r←⎕DQ'F'
EOF2

# One session with AutoDPI $1: its Form's device size (W H), the screen's
# millimetres and the text's height, as "W H MMH MMW TEXT".
run() {
  : > "$work/out"
  start_tarvok "AutoDPI=$1"
  find_window Dpi
  await_out '^mm '
  settle "the Form shown"
  size=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
  xdotool mousemove --window "$id" 5 5 click 1
  await_end
  echo "$size $(sed -n 's/^mm //p' "$work/out") $(sed -n 's/^text //p' "$work/out")"
}
off=$(run 0)
on=$(run 1)
echo "AutoDPI 0: $off; AutoDPI 1: $on"
set -- $off $on
[ "$1 $2 $3 $4" = "200 100 271 339" ] || fail "with AutoDPI 0 the Form and screen are $1 $2, $3 $4 mm (want 200 100, 271 339 mm)"
case $xdpi in
  96) [ "$6 $7 $8 $9 ${10}" = "200 100 271 339 $5" ] || fail "at 96 dpi AutoDPI 1 changed the sizes: $on" ;;
  192) [ "$6 $7 $8 $9" = "400 200 135 169" ] || fail "at 192 dpi with AutoDPI 1 the Form and screen are $6 $7, $8 $9 mm (want 400 200, 135 169 mm)"
    [ "$(awk -v a="$5" -v b="${10}" 'BEGIN { print (b >= 1.7 * a && b <= 2.3 * a) ? 1 : 0 }')" = 1 ] ||
      fail "at 192 dpi with AutoDPI 1 the text is $10 pixels tall against $5 (want twice)" ;;
esac
echo "gtk dpi $xdpi: ok"
