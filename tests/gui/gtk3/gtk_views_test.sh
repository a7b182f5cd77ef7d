#!/bin/sh
# ListView, TreeView and RichEdit are made in a real window under a virtual
# X server (no NONCE ERROR): the views show their Items, the RichEdit the
# plain text of its RTFText.
# Usage: gtk_views_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF2'
'F'⎕WC'Form' 'Views' ('Coord' 'Pixel')('Posn' 100 100)('Size' 200 300)
'F.L'⎕WC'ListView'('Items' 'one' 'two' 'six')('View' 'Report')('Posn' 0 0)('Size' 120 100)
'F.T'⎕WC'TreeView'('Items' 'a1' 'b2')('Depth' 0 1)('Posn' 120 0)('Size' 80 100)
'F.R'⎕WC'RichEdit'('Posn' 0 150)('Size' 120 140)('RTFText' '{\rtf1 {\b x} y}')
F.R.Text
'F'⎕WS'Caption' 'Done'
⎕DL 30
EOF2
start_tarvok
find_window Done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
printf 'x y\n' > "$work/want"
grep -v '^      ' "$work/out" > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the views were not made"; }
echo ok
