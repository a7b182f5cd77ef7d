#!/bin/sh
# ⎕SE as the session object under a virtual X server: a menu bar made under
# ⎕SE adds its menus to the session window's bar after the session's own;
# an item chosen there runs its Select callback at the prompt, a callback
# that fails is reported in the session and the session goes on, and a
# menu item made or renamed later shows at the next prompt; an item bound to
# an action of the session ("[Status]") does that action. "[ClearTSM]"
# clears every stop and says so in a box; an edit window of a name in a
# namespace is titled with its path.
# Usage: gtk_session_se_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The workspace, made by a session without windows: its functions do each
# step's APL, so that only plain characters are typed into the session
# window (a character of another keyboard, or one typed after it, can come
# out wrong on a loaded machine).
cat > "$work/make" <<EOS
ok←{⎕←'chosen ',⍕⍵}
bad←{÷0}
mkbar←{_←'⎕SE.mb'⎕WC'MenuBar' ⋄ _←'⎕SE.mb.m'⎕WC'Menu' '&Tools' ⋄ _←'⎕SE.mb.m.i'⎕WC'MenuItem' 'Hello'('Event' 'Select' 'ok') ⋄ _←'⎕SE.mb.m.b'⎕WC'MenuItem' 'Boom'('Event' 'Select' 'bad') ⋄ _←⎕←'⎕SE'⎕WG'Type'}
mknew←{⎕SE.mb.m.i.Caption←'Again' ⋄ _←'⎕SE.mb.m.n'⎕WC'MenuItem' 'New'('Event' 'Select' 'ok')}
mkstatus←{_←'⎕SE.mb.m.s'⎕WC'MenuItem' 'Status'('Event' 'Select' '[Status]')}
mkclear←{_←⎕FX'r←f x' 'r←x' ⋄ _←1 ⎕STOP'f' ⋄ _←'⎕SE.mb.m.c'⎕WC'MenuItem' 'Clear'('Event' 'Select' '[ClearTSM]')}
check←{_←⎕←'stops',⍴⎕STOP'f' ⋄ _←'ns'⎕NS''}
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
# Boxes shown are logged too (so the clearing box's counts can be read).
echo 'TARVOK_EVENTLOGGINGLEVEL=1' > "$work/settings"
start_tarvok "$work/w"

gui_session_window "$work/w - Tarvok APL/V"
# The Tools item at a position chosen by keys until the window it opens
# (its name) shows, in $id: the bar is rebuilt at the prompt, and on a
# loaded machine the keys can come before the new item is there.
choose() {
  tries=0
  id=""
  while [ -z "$id" ] && [ $tries -lt 8 ]; do
    [ $tries -gt 0 ] && key Escape
    focus "$session"
    key F10 Right Right Right $(yes Down | head -n "$1") Return
    i=0
    while [ -z "$id" ] && [ $i -lt 100 ]; do
      id=$(xdotool search --onlyvisible --name "^$2\$" 2>/dev/null | head -1)
      [ -n "$id" ] || { sleep 0.1; i=$((i + 1)); }
    done
    tries=$((tries + 1))
  done
  [ -n "$id" ] || fail "no window named $2 appeared"
}
settle
line 'mkbar 0'
# F10 opens File; Tools is the fourth menu.
key F10 Right Right Right Down Return
settle
key F10 Right Right Right Down Down Return
settle
line '100+1'
line 'mknew 0'
key F10 Right Right Right Down Down Down Return
settle
# An item bound to an action of the session does it: [Status] opens the
# Status window.
line 'mkstatus 0'
choose 4 Status
focus "$session"
line 'mkclear 0'
choose 5 "Tarvok APL/V"
focus "$id"
key Return
focus "$session"
line 'check 0'
line ')ED ns.foo'
find_window ns.foo
focus "$id"
key Escape
focus "$session"
line ')OFF'

await_end
[ -f "$work/s.TLF" ] || fail "no log file was written"
tr -d '\000' < "$work/s.TLF" > "$work/log"
for want in 'Session' 'SE.mb.m.i  Select' 'DOMAIN ERROR: Divide by zero' '101' 'SE.mb.m.n  Select' \
  'The following items were deleted:' '1  Stop    bits' 'stops 0'; do
  grep -a -q -F -- "$want" "$work/log" || { cat "$work/log"; fail "the log file lacks '$want'"; }
done
echo "gtk session ⎕SE: ok"
