#!/bin/sh
# The GTK session's own colour scheme, under a virtual X server: with
# Colours\SchemeName Night and Colours\SessionSchemeName Day the session's
# log is painted in Day's session colours, its input line in Day's input
# colours; with Colours\Settings 0 (no input lines coloured) the input
# line takes the session's colours too.
# Usage: gtk_session_scheme_sets_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# Night: the session light on dark blue (102040), its input line on 203860.
# Day: the session white on brown (602000), its input line white on teal
# (006060).
night=10000000FC00F0F0F0FC01401818FA00FFF090FA01102040F90090FF90F901203860FE011E1E288800FF8040890080C0808B00FF80FF8400FFFFFF870080C0FF8600C0C0FF8300FFD040FF00000000FF01FFC000
day=04000000FA00FFFFFFFA01602000F900FFFFFFF901006060

# The colours of the session window at the log's empty part and at the
# input line (the third row: the line typed, its result, the new input
# line; rows 17 pixels apart from y 70 in the test's theme).
colour() {
  import -window "$session" "$work/px.png" 2>/dev/null
  convert "$work/px.png" -crop "1x1+$1+$2" +repage txt:- 2>/dev/null | tail -1 | sed 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/'
}
run() {
  gui_session_files
  printf 'Colours\\Schemes\\Night\\Data=%s\nColours\\Schemes\\Day\\Data=%s\nColours\\SchemeName=Night\nColours\\SessionSchemeName=Day\n%s' \
    "$night" "$day" "$1" > "$work/settings"
  printf 'WindowRects\\Session=0,0,720,540\n' >> "$work/settings"
  start_tarvok
  gui_session_window
  line '1+1'
  # Until the result shows (the log has repainted in the scheme).
  i=0
  while [ "$(colour 400 300)" != 602000 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  echo "$(colour 400 300) $(colour 400 112)"
  line ')OFF'
  await_end
}
got=$(run '')
[ "$got" = "602000 006060" ] || fail "with the session's own scheme the log and input line are $got (want 602000 006060)"
got=$(run 'Colours\Settings=0
')
[ "$got" = "602000 602000" ] || fail "with no input lines coloured the log and input line are $got (want 602000 602000)"
echo "gtk session scheme sets: ok"
