#!/bin/sh
# Tab through a hosted control under a virtual X server: in a form holding
# two Buttons (TabIndex 1 and 2), a windowless control from a shared library
# the tests build and an Edit, Tab from the second Button goes into the
# control (the x typed then reaches it), Tab leaves it for the Edit (an x
# typed there does not reach the control) and Shift+Tab comes back into it.
# (Which control has the keys is read back from the control: what it was
# typed, printed by a timer's callback as it changes.)
# Usage: gtk_hosted_tab_test.sh TARVOK DIALREG CONTROL-LIBRARY
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
dialreg=$2
control=$3
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The control registered where the interpreter's registry is (its
# configuration folder is the test's).
"$dialreg" "$work/tarvok/com/registry" "$control" "$work/dial.tlb" || fail "the control could not be registered"
cat > "$work/in" <<'EOF'
'F'⎕WC'Form' 'HostedTab' ('Coord' 'Pixel') ('Size' 100 200)
'F.A'⎕WC'Button' ('Caption' 'A') ('Posn' 60 10) ('Size' 25 60) ('TabIndex' 1)
'F.B'⎕WC'Button' ('Caption' 'B') ('Posn' 60 100) ('Size' 25 60) ('TabIndex' 2)
'F.D'⎕WC'OCXControl' ('ClassName' 'Tarvok.Test.Dial') ('Posn' 10 20) ('Size' 30 40)
'F.E'⎕WC'Edit' ('Posn' 10 100) ('Size' 25 80)
seen←''
⎕FX 'tick m;t' 't←F.D.Typed' '→(t≡seen)/0' 'seen←t' '⎕←''typed '',t' '→(t≢''xy'')/0' '⎕EX''F'''
'F.T'⎕WC'Timer' ('Interval' 100) ('Event' 'Timer' 'tick')
⎕←'ready'
⎕DQ'F'
)OFF
EOF
start_tarvok
await_out ready
find_window HostedTab
form=$id
focus "$form"
# The second Button chosen by a click (the window system's focus there).
xdotool mousemove --window "$form" 130 72 click 1
settle "the click on B"
key Tab
xdotool type --delay 60 x
await_out "typed x$"
key Tab
xdotool type --delay 60 x
key shift+Tab
xdotool type --delay 60 y
# Had the x typed in the Edit reached the control, it would have heard xxy.
await_out "typed xy$"
grep -q "typed xx" "$work/out" && fail "the x typed after Tab out of the control reached it"
# (The form goes once the control has heard xy, and the session ends.)
await_end
echo "gtk hosted tab: ok"
