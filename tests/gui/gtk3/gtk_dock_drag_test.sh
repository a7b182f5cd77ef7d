#!/bin/sh
# Docking by dragging under a virtual X server with a window manager
# (openbox) drawing the windows' captions: a Dockable Form's caption
# dragged by xdotool and Esc pressed before it is let go leaves it where it
# was, a Form still; dragged and let go over another Form's CoolBar, it
# docks there as a CoolBand of its name (its Button with it); the band's
# gripper dragged out of the bar, Ctrl held, and let go over the host's
# Form (where it would dock without Ctrl) floats it as a Form again, where
# it was let go. Each drag fires the docking events in
# order: DockStart, DockMove, then DockCancel (Esc) or DockRequest,
# DockAccept (on a host; both naming the edge it docks at, None when it
# floats) and DockEnd; while the caption is dragged over the
# bar, the outline of where it would dock is drawn as thin pop-up windows,
# but not once DockStart's callback has refused the drag (the first one:
# then the drag is a plain move, and nothing else of it is heard).
# Usage: gtk_dock_drag_test.sh TARVOK
#   (exit 77: no X server tools, no toolkit module or no window manager)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
need_window_manager

start_window_manager

cat > "$work/in" <<'EOF2'
'F1'⎕WC'Form' 'Host'('Coord' 'Pixel')('Posn' 100 100)('Size' 200 400)
'F1.CB'⎕WC'CoolBar'('Posn' 0 0)('Size' 40 400)
'F2'⎕WC'Form' 'Tools'('Coord' 'Pixel')('Posn' 450 300)('Size' 80 200)('Dockable' 'Always')('UndocksToRoot' 1)
'F2.B'⎕WC'Button' 'Go'('Posn' 10 10)('Size' 24 60)
n←0 ⋄ ended←{⎕←'end ',F2.Type,' ',F2.B.Caption ⋄ n+←1 ⋄ n=2:1⊣⎕NQ'F1' 'Close' ⋄ 1}
F2.onDockEnd←'ended'
k←0 ⋄ st←{k+←1 ⋄ k=1:0⊣⎕←'refused' ⋄ 1⊣⎕←'start'} ⋄ mv←{1⊣⎕←'move ',3⊃⍵} ⋄ rq←{1⊣⎕←'request ',4⊃⍵} ⋄ ac←{1⊣⎕←'accept ',4⊃⍵} ⋄ cn←{1⊣⎕←'cancel'}
F2.(onDockStart onDockMove onDockRequest onDockCancel)←'st' 'mv' 'rq' 'cn' ⋄ F1.CB.onDockAccept←'ac'
⍝ The caption says Ready once ⎕DQ runs (an event it is the first to see).
'F2'⎕WS'Event' 1001 'ready' ⋄ ready←{1⊣'F2'⎕WS'Caption' 'Ready'} ⋄ ⎕NQ'F2' 1001
_←⎕DQ'F1'
F2.Type ⋄ F2.Posn
EOF2
start_tarvok
find_window Ready
tools=$id
find_window Host
host=$id
# A window's corner on the screen in X Y (where the pointer goes at its
# 0 0: the window manager's frame makes the window's own geometry
# unreliable); a caption is above it.
corner() {
  xdotool mousemove --sync --window "$1" 0 0
  eval "$(xdotool getmouselocation --shell)"
}
corner "$tools"
TX=$X TY=$Y
corner "$host"
HX=$X HY=$Y
# A drag by the left button from $1 $2 to $3 $4 in steps, Esc pressed
# before it is let go when $5 is esc, Ctrl held from the press on when it
# is ctrl. The windows of the screen at the last step are kept in
# $work/held.
drag() {
  xdotool mousemove "$1" "$2" mousedown 1
  [ "${5:-}" = ctrl ] && xdotool keydown ctrl
  settle
  s=1
  while [ $s -le 5 ]; do
    xdotool mousemove "$(( $1 + ($3 - $1) * s / 5 ))" "$(( $2 + ($4 - $2) * s / 5 ))"
    settle; s=$((s + 1))
  done
  settle
  xwininfo -root -children > "$work/held" 2>/dev/null
  [ "${5:-}" = esc ] && { xdotool key Escape; settle; }
  xdotool mouseup 1
  [ "${5:-}" = ctrl ] && xdotool keyup ctrl
  settle
}
# Refused at its start: no outline over the bar; Esc puts the window back.
drag $((TX + 100)) $((TY - 8)) $((HX + 150)) $((HY + 20)) esc
grep -q '^refused' "$work/out" || fail "DockStart was not heard"
grep -q '200x1+' "$work/held" && fail "an outline is drawn after DockStart refused the drag"
settle
# Esc: no dock, the window back where it was.
drag $((TX + 100)) $((TY - 8)) $((HX + 150)) $((HY + 20)) esc
settle
grep -q '^end ' "$work/out" && fail "Esc docked the window"
corner "$tools"
[ "$X" = "$TX" ] && [ "$Y" = "$TY" ] || fail "after Esc the window is at $X $Y, not $TX $TY"
# Over the CoolBar: a band of it, its outline drawn before it is let go
# (four windows one pixel thick: a line of 200 by 1 among them).
drag $((TX + 100)) $((TY - 8)) $((HX + 150)) $((HY + 12))
grep -q '200x1+' "$work/held" || fail "no outline while dragging over the bar: $(cat "$work/held")"
await_out '^end CoolBand Go'
await_gone Ready
# The band's gripper, at the bar's left, out over the host Form with Ctrl.
settle
drag $((HX + 4)) $((HY + 12)) $((HX + 150)) $((HY + 120)) ctrl
await_out '^end Form Go'
await_end
no_toolkit_complaints
grep -q '^Form$' "$work/out" || fail "the object is no Form at the end"
grep -q "^$((HY + 110)) $((HX + 140))\$" "$work/out" || fail "the floating Form is not where it was let go: $(tail -2 "$work/out")"
events=$(grep -E '^(refused|start|move|request|accept|cancel|end)' "$work/out" | sed 's/^move .*/move/' | uniq | tr '\n' ' ')
[ "$events" = "refused start move cancel start move request Top accept Top end CoolBand Go start move request None end Form Go " ] ||
  fail "the docking events were: $events"
echo "gtk dock drag: ok"
