#!/bin/sh
# A control that is not windowless, under a virtual X server: the OCXControl
# gets a socket in its place and the control (the test component, which
# makes its X window on a display connection and a thread of its own, as a
# control in another process would) makes its window in it. The form is
# drawn as the stored picture (the control's red inside the form, the
# form's own Rect beside it); a click on the control's window (xdotool)
# reaches the control, at the place clicked; sized through Size, the window
# follows.
# Usage: gtk_xembed_test.sh TARVOK PLUGCTL [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
plug=$2
update=${3:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

mkdir -p "$work/tarvok/com"
{
  echo 'Tarvok.Test.Plug\CLSID={6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A31}'
  echo "CLSID\\{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A31}\\InProcServer32=$plug"
} > "$work/tarvok/com/registry"
cat > "$work/in" <<'APL'
'F'⎕WC'Form' 'Embed' ('Coord' 'Pixel')('Posn' 40 40)('Size' 120 200)
'F.R'⎕WC'Rect' (10 150) (30 30) ('FCol' 0 0 255) ('FStyle' 0) ('FillCol' 0 0 255)
'F.P'⎕WC'OCXControl' ('ClassName' 'Tarvok.Test.Plug') ('Posn' 10 10) ('Size' 60 100)
'WINDOW ',⍕0≠F.P.Window
∇wait_press n;i
i←0
:While (n>F.P.Presses)∧i<600 ⋄ ⎕DL 0.05 ⋄ i+←1 ⋄ :EndWhile
'PRESSES ',(⍕F.P.Presses),' AT ',⍕F.P.Where
∇
∇wait_width n;i
i←0
:While (n≠F.P.Width)∧i<600 ⋄ ⎕DL 0.05 ⋄ i+←1 ⋄ :EndWhile
'WIDTH ',⍕F.P.Width
∇
'READY'
wait_press 1
F.P.Size←60 140
wait_width 140
⎕EX'F.P'
'CLOSED'
⎕OFF
APL
start_tarvok
find_window Embed
await_out '^READY'
await_out '^WINDOW 1'
await_picture "$id" "$here/xembed.png"
check_golden "$here/xembed.png"
xdotool mousemove --window "$id" 40 30 click 1
await_out '^PRESSES 1 AT 20030'
await_out '^WIDTH 140'
await_out '^CLOSED'
await_end
exit 0
