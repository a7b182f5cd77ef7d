#!/bin/sh
# A NetControl under a virtual X server: a Gtk# Button made in the Mono
# domain and shown inside a Form (the same toolkit in this process), drawn
# as the stored picture; its .NET properties read and set from APL; a click
# on it (xdotool) raises its Clicked event, bound to an APL function with
# 2455⌶. A class name ⎕USING does not resolve, or a type that is no widget,
# makes nothing.
# Usage: gtk_netcontrol_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools, no toolkit module, no bridge or no Gtk#)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
[ -f "$dir/bridge141_unicode.so" ] || { echo "skipped: no bridge module"; exit 77; }
[ -f /usr/lib/cli/gtk-sharp-3.0/gtk-sharp.dll ] || { echo "skipped: Gtk# is not installed (scripts/bootstrap installs it)"; exit 77; }
# Mono is not built for the address sanitizer (as the .NET tests say).
if grep -q __asan_init "$tarvok" 2>/dev/null; then echo "skipped: sanitizer build"; exit 77; fi

cat > "$work/in" <<'EOF'
⎕USING←'Gtk,gtk-sharp'
'F'⎕WC'Form' 'NetCtl' ('Coord' 'Pixel')('Posn' 50 50)('Size' 80 200)
'F.N'⎕WC'NetControl' ('ClassName' 'NoSuchWidget')
⎕NC'F.N'
⍝ A type with a Handle that is no widget (an operating system handle).
⎕USING,←⊂'System.Threading'
'F.M'⎕WC'NetControl' ('ClassName' 'Mutex')
⎕NC'F.M'
'F.B'⎕WC'NetControl' ('ClassName' 'Button')('Posn' 20 40)('Size' 40 120)
F.B.Label←'Press'
'LABEL ',F.B.Label
∇clicked a
'CLICKED ',F.B.Label
⎕NQ'F' 'Close'
∇
F.B(2455⌶)'Clicked' 'clicked'
'READY'
⎕DQ'F'
'DONE'
⎕OFF
EOF
start_tarvok
find_window NetCtl
await_out '^READY'
await_out '^LABEL Press'
[ "$(grep -c '^0$' "$work/out")" = 2 ] || fail "a NetControl of an unknown class or of no widget was made"
await_picture "$id" "$here/netcontrol.png"
check_golden "$here/netcontrol.png"
xdotool mousemove --window "$id" 100 40 click 1
await_out '^CLICKED Press'
await_out '^DONE'
await_end
exit 0
