#!/bin/sh
# Pixels drawn without a window system, against stored pictures: every kind
# of graphical object in a 200 × 200 Bitmap (its CBits equal those of the
# stored PNG, read back as a Bitmap), the size of text in a Font (under the
# fonts of tests/gui/gtk3/fonts.conf), and page 1 of a printed PDF file as
# pdftoppm shows it at 50 dots an inch.
# Usage: canvas_golden_test.sh TARVOK [--update-golden]
set -u
tarvok=$1
update=${2:-}
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
here=$(cd "$(dirname "$0")" && pwd)
command -v pdftoppm >/dev/null 2>&1 || { echo "skipped: pdftoppm is not installed (scripts/bootstrap installs it)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $1"
  cat "$work/out" 2>/dev/null
  exit 1
}

{
  cat "$here/shapes.apl"
  cat <<EOF
'B'⎕WC'Bitmap'('Size' 200 200)('Coord' 'Pixel')
shapes 'B'
png←2 ⎕NQ'B' 'MakePNG'
t←'$work/shapes.png' ⎕NCREATE 0 ⋄ png ⎕NAPPEND t 83 ⋄ ⎕NUNTIE t
'FNT'⎕WC'Font' 'DejaVu Sans' 16
'size:',2 ⎕NQ'#' 'GetTextSize' 'abc' 'FNT'
'P'⎕WC'Printer'('PName' 'r,file:$work/page.pdf')('Coord' 'Pixel')
shapes 'P'
2 ⎕NQ'P' 'Print'
EOF
} > "$work/in"
(cd "$work" && env GUI=headless FONTCONFIG_FILE="$here/../gtk3/fonts.conf" XDG_CONFIG_HOME="$work" HOME="$work" \
  "$tarvok" < "$work/in" > "$work/out" 2>&1)
grep -q "ERROR" "$work/out" && fail "the session failed"
size=$(grep '^size:' "$work/out" | sed 's/^size: *//')
[ -f "$work/page.pdf" ] || fail "no page was printed"
pdftoppm -r 50 -f 1 -l 1 -png "$work/page.pdf" "$work/page" || fail "pdftoppm failed"
page=$(ls "$work"/page*.png | head -1)

if [ "$update" = "--update-golden" ]; then
  cp "$work/shapes.png" "$here/shapes.png"
  cp "$page" "$here/page.png"
  echo "$size" > "$here/textsize.txt"
  echo "goldens written in $here"
  exit 0
fi
[ "$size" = "$(cat "$here/textsize.txt")" ] || fail "GetTextSize of 'abc' is $size, not $(cat "$here/textsize.txt")"
# The pictures compared as Bitmaps read from the files: the same CBits.
cat > "$work/cmp" <<EOF
'G'⎕WC'Bitmap'('File' '$here/shapes.png')
'H'⎕WC'Bitmap'('File' '$work/shapes.png')
'shapes:',G.CBits≡H.CBits
'G'⎕WC'Bitmap'('File' '$here/page.png')
'H'⎕WC'Bitmap'('File' '$page')
'page:',G.CBits≡H.CBits
EOF
env GUI=headless "$tarvok" < "$work/cmp" > "$work/out" 2>&1
grep -q '^shapes: *1' "$work/out" || fail "the shapes differ from $here/shapes.png"
grep -q '^page: *1' "$work/out" || fail "page 1 differs from $here/page.png"
echo "canvas goldens: ok"
