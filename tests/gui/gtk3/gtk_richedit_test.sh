#!/bin/sh
# A RichEdit in a real window under a virtual X server shows its rich text
# with its styles, sizes and colours, wrapped at its PageWidth (two inches:
# 192 pixels of the 96-dot screen) in a wider window. Compared with the
# stored picture.
# Usage: gtk_richedit_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

snapshot_input
cat >> "$work/in" <<'EOF'
'F'⎕WC'Form' 'Rich' ('Coord' 'Pixel')('Posn' 50 50)('Size' 160 320)
t←'{\rtf1{\fonttbl{\f0 DejaVu Sans;}{\f1 DejaVu Serif;}}{\colortbl;\red200\green0\blue0;}'
t,←'{\b bold} {\i italic} {\ul under} {\strike struck} {\cf1 red} {\f1 serif} {\fs36 big}\par '
t,←'A second paragraph long enough to wrap at two inches of the page.}'
'F.R'⎕WC'RichEdit'('Posn' 5 5)('Size' 150 310)('RTFText' t)('PageWidth' 2880)
F.R.Text
'F'⎕WS'Caption' 'Ready'
⎕DL 1
tarvok_gtk3_snapshot ('F'⎕WG'Handle') 'SHOT'
EOF
sed -i "s|SHOT|$work/shot.png|" "$work/in"
start_tarvok
find_window Ready
await_end
grep -q 'bold italic under struck red serif big' "$work/out" || fail "the plain text is not the runs' text"
check_golden "$here/richedit.png"
echo "gtk richedit: ok"
