#!/bin/sh
# Pictures through the X CLIPBOARD selection, with xclip as the other
# program: the CBits the interpreter places xclip pastes as a PNG of those
# colours; a PNG xclip places the interpreter reads as CBits after one
# ClipChange, and Formats lists Bits and CBits once each.
# Usage: gtk_clipboard_bits_test.sh TARVOK
#   (exit 77: no X server tools, no xclip or no toolkit module)
set -u
tarvok=$1
command -v xclip >/dev/null 2>&1 || { echo "skipped: xclip is not installed (scripts/bootstrap installs it)"; exit 77; }
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF2'
'C'⎕WC'Clipboard'('CBits' (1 2⍴255 65280))('Event' 'ClipChange' 1)
'F'⎕WC'Form' 'Placed'
m←⎕DQ'C'
C.CBits
C.Formats
EOF2
start_tarvok
find_window Placed
timeout 20 xclip -selection clipboard -t image/png -o > "$work/got.png" || fail "xclip could not read the picture"
[ "$(identify -format '%w %h' "$work/got.png")" = "2 1" ] || fail "xclip pasted a picture of another size"
convert "$work/got.png" txt:- > "$work/pixels" || fail "the pasted picture is no PNG"
grep -q '^0,0: .*#0000FF' "$work/pixels" && grep -q '^1,0: .*#00FF00' "$work/pixels" ||
  { cat "$work/pixels"; fail "the pasted picture has other colours"; }
convert -size 2x1 xc:'#FF0000' "$work/red.png"
xclip -selection clipboard -t image/png -i "$work/red.png"
await_end
printf '16711680 16711680\n Bits  CBits \n' > "$work/want"
grep -v '^      ' "$work/out" > "$work/got"
cmp -s "$work/want" "$work/got" || { diff "$work/want" "$work/got"; fail "the session read another picture"; }
echo ok
