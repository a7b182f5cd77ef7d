#!/bin/sh
# A colour scheme's hot key under a virtual X server: while Ctrl+Shift+F5
# (the hot key of "Night") is held the session shows that scheme; let go,
# its own colours come back. Keys typed meanwhile are not lost afterwards.
# Usage: gtk_session_scheme_key_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

gui_session_files
# Night: the session light on dark blue (no SchemeName: not in use).
printf 'Colours\\Schemes\\Night\\Data=%s\nColours\\Schemes\\Night\\HotKey=884\n' \
  0E000000FA00FFF090FA01102040F90090FF90F901203860FE011E1E288800FF8040890080C0808B00FF80FF8400FFFFFF870080C0FF8600C0C0FF8300FFD040FF00000000FF01FFC000 \
  > "$work/settings"
start_tarvok
gui_session_window
line '1+1'

# The pixels that differ from the picture $1, taken again until the test
# $2 of that count holds (awk, on a) or 20 seconds pass.
await_count() {
  i=0
  while :; do
    import -window "$session" "$work/now.png" 2>/dev/null || fail "import could not take the picture"
    ae=$(compare -metric AE -fuzz 2% "$work/now.png" "$1" null: 2>&1 | sed 's/ .*//')
    case $ae in ''|*[!0-9.e+]*) ae=999999 ;; esac
    [ "$(awk -v a="$ae" "BEGIN { print ($2) ? 1 : 0 }")" = 1 ] && return 0
    [ $i -lt 40 ] || fail "$3 ($ae pixels differ)"
    sleep 0.5; i=$((i + 1))
  done
}
import -window "$session" "$work/plain.png" 2>/dev/null || fail "import could not take the picture"
# Unchanged for a moment first: the picture is the settled session.
await_count "$work/plain.png" "a <= 200" "the session did not settle"

xdotool keydown ctrl+shift+F5
await_count "$work/plain.png" "a > 20000" "the hot key did not show the scheme"
xdotool keyup F5
xdotool keyup shift ctrl
await_count "$work/plain.png" "a <= 200" "the session's own colours did not come back"
grep -q 'Colours\\SchemeName' "$work/settings" && fail "the preview changed the settings"

line '2+2000'
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F '2002' "$work/log" || fail "2+2000 after the preview: $(cat "$work/log")"
echo "gtk session scheme hot key: ok"
