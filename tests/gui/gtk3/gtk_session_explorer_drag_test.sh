#!/bin/sh
# Dragging names out of the Workspace Explorer under a virtual X server: v
# dragged from the list onto the tree's ns moves into ns; foo dragged onto
# the session window is typed into its input as #.foo; foo and v dragged
# onto a Form of the program are its DropObjects, with their full names,
# and stay where they were. Then a class's menu
# in the tree: Insert Method puts a method into an edit window on the
# class, fixed with Esc.
# Usage: gtk_session_explorer_drag_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The workspace, made by a session without windows (a character of
# another keyboard typed into a window can be lost on a loaded machine):
# check shows what the drags and the insertion did.
cat > "$work/make" <<EOS
v←1 ⋄ ⎕FX 'r←foo x' 'r←x+1' ⋄ 'ns'⎕NS'' ⋄ ns.x←⍳3 ⋄ (0 (2022 3 4 5 6 7 0) 0 'cy')(1159⌶)'foo'
⎕FIX ':Class C' '∇ r←Go' ':Access Public' 'r←1' '∇' ':EndClass'
check←{⎕←'moved=',⍕⎕NC'ns.v' 'v' ⋄ ⎕←'has=',⍕∨/∨/¨'∇ Two'∘⍷¨⎕SRC C ⋄ ⎕←'dropped=',ns.dropped}
ns.got←{#.ns.dropped←(∊' ',¨3⊃⍵),' kept=',⍕⎕NC'#.foo' ⋄ F.Caption←'Dropped' ⋄ 1} ⋄ ns.dropped←''
ns.⎕FX 'mk' '''F''⎕WC''Form'' ''Drop here''(''Coord'' ''Pixel'')(''Posn'' 100 700)(''Size'' 150 200)' 'F.onDropObjects←''got'''
)SAVE $work/w
)OFF
EOS
make_workspace

start_gui_session_at_corner "$work/w"

# Session > Workspace Explorer, moved below the session window. Its rows:
# C, check, foo, ns and v in the list at x 170, y 72, 95, 118, 141 and 164;
# C in the tree at 43, 70, ns at 47, 139.
key F10 Right Right Down Down Down Down Down Down Down Return
find_window "Workspace Explorer"
explorer=$id
xdotool windowmove --sync "$explorer" 0 600 2>/dev/null || xdotool windowmove "$explorer" 0 600
i=0
while :; do
  eval "$(xdotool getwindowgeometry --shell "$explorer")"
  [ "$Y" -ge 580 ] && break
  [ $i -lt 100 ] || fail "the Explorer did not move"
  sleep 0.1; i=$((i + 1))
done

# A press on a row, moves in steps (the drag starts past a threshold), and
# the release over the window $3 at $4 $5.
drag() {
  xdotool mousemove --window "$explorer" "$1" "$2" mousedown 1
  settle
  for d in 8 16 24; do
    xdotool mousemove --window "$explorer" $(($1 + d)) $(($2 + d))
    settle
  done
  xdotool mousemove --window "$3" $(($4 + 6)) $(($5 + 6))
  settle
  xdotool mousemove --window "$3" "$4" "$5"
  settle
  xdotool mouseup 1
}

# Until the Explorer's 80 by 20 pixels at $1 $2 are blank ($3 1) or show
# something ($3 0); else fail with $4.
await_blank() {
  i=0
  while :; do
    import -window "$explorer" "$work/now.png" 2>/dev/null
    convert "$work/now.png" -crop "80x20+$1+$2" +repage -format '%[fx:standard_deviation]' info: > "$work/sd" 2>/dev/null
    [ "$(awk '{ print ($1 < 0.01) ? 1 : 0 }' "$work/sd")" = "$3" ] && return 0
    [ $i -lt 100 ] || fail "$4"
    sleep 0.2; i=$((i + 1))
  done
}

# v onto ns: the list of # no longer holds v (its row is blank).
drag 170 164 "$explorer" 47 139
await_blank 165 154 1 "v stayed in the list of #"

# foo onto the session: typed into its input.
drag 170 118 "$session" 300 200
focus "$session"
xdotool type --delay 50 ' 4100'
key Return

# foo onto the program's Form: its DropObjects callback shows it.
focus "$session"
line 'ns.mk'
find_window "Drop here"
form=$id
# A drag the server dropped under load is made again, for up to 5 tries:
# the callback names the Form Dropped.
tries=0
while :; do
  drag 170 118 "$form" 60 60
  i=0
  while [ $i -lt 50 ]; do
    [ -n "$(xdotool search --onlyvisible --name '^Dropped$' 2>/dev/null | head -1)" ] && break 2
    sleep 0.1; i=$((i + 1))
  done
  tries=$((tries + 1))
  [ $tries -lt 5 ] || fail "the Form heard no DropObjects after 5 drags of foo onto it"
done

# C's menu in the tree: its first item, Insert Method, asks for the name;
# the method goes into an edit window on C.
xdotool mousemove --window "$explorer" 43 70 click 3
settle
key Down Return
find_window "Insert Item"
focus "$id"
key ctrl+a
xdotool type --delay 50 'Two'
key Return
find_window "C"
focus "$id"
key Escape
await_gone "C"
focus "$session"
line 'check 0'
line ')OFF'
await_end
no_toolkit_complaints
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F '#.foo 4100' "$work/log" || fail "foo was not typed: $(cat "$work/log")"
grep -a -q -F '4101' "$work/log" || fail "#.foo 4100 did not run: $(cat "$work/log")"
grep -a -q -F 'moved=2.1 0' "$work/log" || fail "v did not move into ns: $(cat "$work/log")"
grep -a -q -F 'has=1' "$work/log" || fail "the method was not inserted: $(cat "$work/log")"
grep -a -q -F 'dropped= #.foo kept=3' "$work/log" || fail "the Form's DropObjects did not name #.foo: $(cat "$work/log")"
echo "gtk session explorer drag: ok"
