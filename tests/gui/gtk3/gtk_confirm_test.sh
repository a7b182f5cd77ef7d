#!/bin/sh
# The CONFIRM box under a virtual X server: the unit test GuiConfirm shows
# it three times; Escape answers Cancel (2), Return Yes (6, the default),
# Alt+N No (7). GuiCancel opens two cancel windows: a bar alone is
# 400 × 30, a bar, a message and the Cancel button 400 × 100; a click on
# Cancel reaches the test.
# Usage: gtk_confirm_test.sh TARVOK TEST_SESSION_BINARY
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
bin=$2
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

env GUI=gtk GTK_THEME=Adwaita GDK_SCALE=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory FONTCONFIG_FILE="$here/fonts.conf" \
  XDG_CONFIG_HOME="$work" HOME="$work" TARVOK_MODULE_DIR="$dir" TARVOK_CONFIRM_X=1 \
  LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
  "$bin" --gtest_filter='GuiConfirm.*:GuiCancel.*' > "$work/out" 2>&1 &
pid=$!
n=1
for answer in Escape Return alt+n; do
  find_window "Confirm Replace - foo$n"
  focus "$id"
  xdotool key "$answer"
  await_gone "Confirm Replace - foo$n"
  n=$((n + 1))
done
find_window 'Busy 1'
await_rect "$id" "* * 400 30"
find_window 'Busy 2'
await_rect "$id" "* * 400 100"
xdotool mousemove --window "$id" 200 80 click 1
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 1200 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$pid" 2>/dev/null && fail "the test did not end"
wait "$pid" || fail "GuiConfirm failed"
pid=""
grep -q '\[  PASSED  \] 2 tests' "$work/out" || fail "GuiConfirm and GuiCancel did not run"
echo "gtk confirm and cancel: ok"
