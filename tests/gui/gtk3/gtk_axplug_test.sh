#!/bin/sh
# A GTK container program shows an APL ActiveXControl in a window of its
# own, under a virtual X server: the container's site gives its socket's
# window and takes no windowless controls, so the primary verb puts the
# control's window, a plug, in that socket (Create raised, in place); the
# control answers GetWindow with the plug's window, which X shows as the
# socket's child. The container then runs only its own main loop: the
# control's picture (its red Rect) appears in the socket (stored picture),
# the Timer that Create started ticks (its callback writes a file), and a
# click on the control (xdotool) runs its MouseDown callback, which writes
# where it was pressed into a file and turns the Rect blue. A key typed
# into the container's window, which gave the socket the focus, runs the
# control's KeyPress callback, and the pointer moving over it MouseMove.
# Usage: gtk_axplug_test.sh TARVOK AXPLUG [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
host=$2
update=${3:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

cat > "$work/make.apl" <<APL
'F'⎕WC'Form' ('Coord' 'Pixel') ('Visible' 0)
'F.X'⎕WC'ActiveXControl' ('ClassID' '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F2}') ('Size' 60 80)
'F.X.R'⎕WC'Rect' (10 10) (20 30) ('FCol' 255 0 0) ('FStyle' 0) ('FillCol' 255 0 0)
'F.X.T'⎕WC'Timer' ('Interval' 100) ('Active' 0)
F.X.Created←0
F.X.⎕FX 'OnCreate m' 'Created+←1' 'T.Active←1'
F.X.⎕FX 'OnTick m;t' 'T.Active←0' 't←''$work/ticked''⎕NCREATE 0' '(''TICK'',⎕UCS 10)⎕NAPPEND t' '⎕NUNTIE t'
F.X.('#.F.X.T'⎕WS 'Event' 'Timer' 'OnTick')
F.X.⎕FX 'OnDown m;t' 'R.(FCol FillCol)←⊂0 0 255' 't←''$work/pressed''⎕NCREATE 0' '(''DOWN '',(⍕2↓m),⎕UCS 10)⎕NAPPEND t' '⎕NUNTIE t'
F.X.('#.F.X'⎕WS 'Event' 'Create' 'OnCreate')
F.X.('#.F.X'⎕WS 'Event' 'MouseDown' 'OnDown')
F.X.⎕FX 'OnKey m;t' 't←''$work/keys''⎕NCREATE 0' '(''KEY '',(⊃3⊃m),'' '',(⍕3↓m),⎕UCS 10)⎕NAPPEND t' '⎕NUNTIE t'
F.X.('#.F.X'⎕WS 'Event' 'KeyPress' '#.F.X.OnKey')
F.X.Moved←0
F.X.⎕FX 'OnMove m;t' '→(Moved∨45 60≢2↑2↓m)/0' 'Moved←1' 't←''$work/moved''⎕NCREATE 0' '(''MOVE '',(⍕2↑2↓m),⎕UCS 10)⎕NAPPEND t' '⎕NUNTIE t'
F.X.('#.F.X'⎕WS 'Event' 'MouseMove' 'OnMove')
F.X.ExportedVars←,⊂'Created'
)SAVE $work/control
)OFF
APL
GUI=headless "$tarvok" < "$work/make.apl" > "$work/make.out" 2>&1
[ -f "$work/control.tws" ] || { cat "$work/make.out"; fail "workspace not saved"; }
mkfifo "$work/go"
env GUI=gtk GTK_THEME=Adwaita GDK_SCALE=1 GDK_DPI_SCALE=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
  FONTCONFIG_FILE="$here/fonts.conf" XDG_CONFIG_HOME="$work" HOME="$work" TARVOK_MODULE_DIR="$dir" \
  LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
  "$host" "$work/control.tws" < "$work/go" > "$work/out" 2>&1 &
pid=$!
exec 4>"$work/go"
find_window Container
await_out '^READY'
grep -q '^FAIL' "$work/out" && fail "the container's checks"

# The container's loop draws the control: its ground and the red Rect in
# the socket (20 20 in the window), as the stored picture shows.
shot() {
  await_picture "$id" "$here/$1"
  if [ "${update:-}" = "--update-golden" ]; then
    cp "$work/shot.png" "$here/$1"
    echo "golden written: $here/$1"
  else
    check_golden "$here/$1"
  fi
}
shot axplug.png
# The Timer that Create started ticks from the container's loop too.
await_in "$work/ticked" "TICK"
# A press on the control's ground, 15 down and 60 across in it: its
# callback runs from the container's loop.
xdotool mousemove --window "$id" 80 35 click 1
await_in "$work/pressed" "DOWN 15 60 1"
shot axplug_pressed.png
# The container gives its socket the focus: a key typed into its window
# goes to the plug and runs the control's KeyPress callback (bound by the
# control's full name, which names the container's own copy of it).
xdotool windowfocus --sync "$id" 2>/dev/null
xdotool key --delay 80 q
await_in "$work/keys" "KEY q 113 81 0"
# The pointer moving over the control's ground: MouseMove, where it is in
# the control (its callback writes when it comes to 45 60).
xdotool mousemove --window "$id" 80 65
await_in "$work/moved" "MOVE 45 60"
echo >&4
exec 4>&-
await_out '^DONE 0'
await_end
exit 0
