#!/bin/sh
# The keyboard in a real window under a virtual X server: Escape presses
# the Cancel button, Enter the Default one, Alt and a mnemonic letter a
# Button, a Label's mnemonic focuses the control after it, Tab follows
# TabIndex, Alt+F opens the &File menu whose items the arrows and Return
# choose (an item made at Posn 1 comes first); a MsgBox shown by ⎕DQ is
# answered by Escape as its Cancel button,
# a FileBox by a typed path and Return. A Numeric field with Decimals 2
# refuses the third decimal (KeyError) though nobody asked for KeyPress, and
# judges a key where it goes in, at the caret and over the selection, as
# it judges a paste over the selection (the clipboard 56 while it has the
# focus); a
# Date field left with 31/02/2000 raises BadValue. The row chosen in a List
# is its SelItems, the text typed into a Combo its Text. A paste goes
# through a typed field's rules: a Numeric field refuses 4x2, a plain Edit
# takes it. Up in a Spinner is key 38 (as the objects number keys, not the
# window system's number for it), and steps it.
# Usage: gtk_keys_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/in" <<'EOF'
note←{1⊣⎕←(⍕1⊃⍵),' ',⍕2⊃⍵}
'G'⎕WC'Form' 'Keys' ('Coord' 'Pixel')('Posn' 100 100)('Size' 200 300)
'G.MB'⎕WC'MenuBar'
'G.MB.F'⎕WC'Menu' '&File'
'G.MB.F.O'⎕WC'MenuItem' '&Open' ('Event' 'Select' 'note')('Checked' 1)
'G.MB.F.S'⎕WC'MenuItem' '&Save' ('Event' 'Select' 'note')
'G.MB.F.N'⎕WC'MenuItem' '&New' ('Posn' 1)('Event' 'Select' 'note')
'G.L'⎕WC'Label' '&Name' ('Posn' 10 10)('Size' 20 60)
'G.E'⎕WC'Edit' '' ('Posn' 10 80)('Size' 28 150)
'G.A'⎕WC'Button' '&Apply' ('Posn' 50 10)('Size' 30 80)('Event' 'Select' 'note')
'G.OK'⎕WC'Button' 'OK' ('Posn' 100 10)('Size' 30 80)('Default' 1)('Event' 'Select' 'note')
'G.C'⎕WC'Button' 'Cancel' ('Posn' 100 100)('Size' 30 80)('Cancel' 1)('Event' 'Select' 'note')('TabIndex' 1)
'G.E'⎕WS'TabIndex' 0
'G.Q'⎕WC'Button' '&Quit' ('Posn' 150 200)('Size' 30 80)('Event' 'Select' 1)
'G.VL'⎕WC'Label' '&Value' ('Posn' 150 10)('Size' 20 50)
'G.V'⎕WC'Edit' ('Posn' 150 70)('Size' 28 100)('FieldType' 'Numeric')('Decimals' 2)('Event' 'KeyError' 'note')
'G.DL'⎕WC'Label' '&Date' ('Posn' 50 100)('Size' 20 40)
'G.D'⎕WC'Edit' ('Posn' 50 150)('Size' 28 100)('FieldType' 'Date')('Event' 'BadValue' 'note')
'G.LL'⎕WC'Label' '&List' ('Posn' 10 240)('Size' 20 40)
'G.LS'⎕WC'List' ('Posn' 30 240)('Size' 60 55)('Items' ('one' 'two' 'three'))
'G.KL'⎕WC'Label' '&Kind' ('Posn' 100 190)('Size' 20 40)
'G.CB'⎕WC'Combo' ('Posn' 120 190)('Size' 28 100)('Items' ('Red' 'Green'))
'G.PL'⎕WC'Label' '&Paste' ('Posn' 180 10)('Size' 18 50)
'G.P'⎕WC'Edit' ('Posn' 176 70)('Size' 24 100)('FieldType' 'Numeric')
'CB'⎕WC'Clipboard' ⋄ CB.Text←'4x2'
_←{('G.',⍵)⎕WS'Event' 'GotFocus' 'note'}¨'E' 'D' 'V' 'LS' 'CB' 'P'
nv←{CB.Text←'56' ⋄ note ⍵} ⋄ np←{CB.Text←'4x2' ⋄ note ⍵}
'G.V'⎕WS'Event' 'GotFocus' 'nv' ⋄ 'G.P'⎕WS'Event' 'GotFocus' 'np'
kp←{1⊣⎕←(⍕1⊃⍵),' KeyPress ',⍕5 6⊃¨⊂⍵}
'G.C'⎕WS'Event' 'KeyPress' 'kp'
'G.SL'⎕WC'Label' '&Spin' ('Posn' 182 150)('Size' 18 28)
'G.SP'⎕WC'Spinner' ('Posn' 182 180)('Size' 18 110)('Limits' 0 100)('Value' 5)('Event' ('GotFocus' 'note')('KeyPress' 'kp'))
r←⎕DQ'G'
'G.E'⎕WG'Text'
'G.V'⎕WG'Text'
'G.LS'⎕WG'SelItems'
'G.CB'⎕WG'Text'
⍴'G.P'⎕WG'Text'
'G.SP'⎕WG'Value'
'M'⎕WC'MsgBox' 'Sure' 'Save the changes?' 'Query' ('Btns' ('Yes' 'No' 'Cancel'))('Event' ('MsgBtn1' 1)('MsgBtn2' 1)('MsgBtn3' 1))
2⊃⎕DQ'M'
'FB'⎕WC'FileBox' 'Pick' ('Directory' '/') ('Event' ('FileBoxOK' 1)('FileBoxCancel' 1))
2⊃⎕DQ'FB'
'FB'⎕WG'Directory' 'File'
EOF

export LC_ALL=C
start_tarvok
# Each callback prints its line at once (a control's GotFocus too): after a
# key the test waits for the line it causes.
key() { xdotool key --delay 80 "$@"; }
typed() { xdotool type --delay 60 "$1"; }

find_window Keys
focus "$id"
key Escape; await_out '^#.G.C Select$'
key Return; await_out '^#.G.OK Select$'
key alt+a; await_out '^#.G.A Select$'
key alt+n; await_out '^#.G.E GotFocus$'
typed hi
key ctrl+v
key Tab Return; await_out '^#.G.C Select$' 2
key alt+f Down Return; await_out '^#.G.MB.F.O Select$'
key alt+d; await_out '^#.G.D GotFocus$'
typed 31/02/2000
key alt+v; await_out '^#.G.V GotFocus$'
typed 12.345; await_out '^#.G.V KeyError$'
key Home; typed 5
key End shift+Left shift+Left; typed 7
key shift+Left ctrl+v
# (The list's first row is chosen as it takes the focus.)
key alt+l; await_out '^#.G.LS GotFocus$'
key Down
key alt+k; await_out '^#.G.CB GotFocus$'
typed Blue
key alt+p; await_out '^#.G.P GotFocus$'
key ctrl+v
key alt+s; await_out '^#.G.SP GotFocus$'
key Up Up; await_out '^#.G.SP KeyPress 38 0$' 2
key alt+q
find_window Sure
focus "$id"
key Escape
mkdir "$work/t" && : > "$work/t/a.txt"
file_box_answer Pick "$work/t/a.txt"
await_end

# The callbacks in order: Cancel by Escape, OK by Enter, Apply by Alt+A,
# the Edit focused by its Label's Alt+N, Cancel by Tab (TabIndex 1 after
# the Edit's 0) and Enter, Open by the menu (the second item: New was made
# at Posn 1; the keys that went to the open menu are not the focused
# Cancel button's KeyPress, Alt+F and Alt+D are), the Date field focused and left for the Numeric one
# (BadValue), the Numeric field's KeyError, then each control its Label's
# mnemonic focuses.
cat > "$work/want" <<'EOF'
#.G.C Select
#.G.OK Select
#.G.A Select
#.G.E GotFocus
#.G.C KeyPress 13 0
#.G.C Select
#.G.C KeyPress 70 4
#.G.MB.F.O Select
#.G.C KeyPress 68 4
#.G.D GotFocus
#.G.V GotFocus
#.G.D BadValue
#.G.V KeyError
#.G.LS GotFocus
#.G.CB GotFocus
#.G.P GotFocus
#.G.SP GotFocus
#.G.SP KeyPress 38 0
#.G.SP KeyPress 38 0
#.G.SP KeyPress 81 4
hi4x2
512.56
0 1 0
Blue
0
7
MsgBtn3
FileBoxOK
WORK/t/  a.txt
EOF
grep -v '^      ' "$work/out" | sed "s|$work|WORK|g; s/^ *//; s/ *$//" | grep -v '^$' > "$work/got"
cmp -s "$work/got" "$work/want" || { diff "$work/want" "$work/got"; fail "session output differs"; }
echo "gtk keys: ok"
