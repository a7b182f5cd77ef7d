#!/bin/sh
# The modal dialogs of methods under GTK: ChooseFont opens the font dialog
# at the object's font; Enter accepts it (the value is the description and
# the colour; with the apply flag a Font object takes the face and size, a
# Form the description as its FontObj; FontOK follows with the value),
# Escape cancels (0, FontCancel). A Printer's Setup opens the print dialog
# at its settings (a file PName: the dialog's file printer at that file):
# Escape keeps them, Enter accepts them. The session waits in the event
# loop for each answer.
# Usage: gtk_choosefont_test.sh TARVOK   (exit 77: no X server tools or module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<EOF
'FNT'⎕WC'Font' 'DejaVu Sans' 20
r←2 ⎕NQ 'FNT' 'ChooseFont' '' 1 ⋄ r
FNT.(PName Size)
'F'⎕WC'Form' 'Fonts' ('Coord' 'Pixel')('Size' 100 100)('FontObj' 'FNT')('Event' ('FontOK' 1)('FontCancel' 1))
r←2 ⎕NQ 'F' 'ChooseFont' ⋄ r
m←⎕DQ'F' ⋄ 1↓m
r←2 ⎕NQ 'F' 'ChooseFont' '' 1 ⋄ r
m←⎕DQ'F' ⋄ 1↓m
F.FontObj
'P'⎕WC'Printer'('PName' 'r,file:$work/r.pdf')('Copies' 2)('Orientation' 'Landscape')
2 ⎕NQ 'P' 'Setup'
P.(Copies Orientation)
'P'⎕WS('Copies' 3)('Orientation' 'Portrait')
2 ⎕NQ 'P' 'Setup'
P.(Copies Orientation PName)
'done'
EOF

start_tarvok
# Answer the dialog titled $1 with key $2, and wait until it has gone.
answer() {
  find_window "$1"
  focus "$id"
  xdotool key --delay 80 "$2"
  i=0
  while xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -qx "$id" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | grep -qx "$id" && fail "the dialog $1 stayed after $2"
}
answer Font Return
answer Font Escape
answer Font Return
grep -q "^done" "$work/out" && fail "the session went on while a dialog was up"
answer "Print Setup" Escape
answer "Print Setup" Return
await_end

cat > "$work/want" <<'WANT'
DejaVu Sans  20 0 0 0 400 0 0  0 0 0
DejaVu Sans  20
0
FontCancel  0
DejaVu Sans  20 0 0 0 400 0 0  0 0 0
FontOK    DejaVu Sans  20 0 0 0 400 0 0  0 0 0
DejaVu Sans  20 0 0 0 400 0 0
1
2  Landscape
1
3  Portrait  r,file:WORK/r.pdf
done
WANT
grep -v '^      ' "$work/out" | grep -v 'D-Bus' | sed "s|$work|WORK|; s/^ *//; s/ *\$//" | grep -v '^$' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "session output differs"; }
echo "gtk choosefont: ok"
