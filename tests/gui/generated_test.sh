#!/bin/sh
# The files made from the GUI's tables (gui/tables.inc, events.inc, codes.h)
# are what their scripts make from tables.txt and events.txt today: a row
# added to a table without running its script fails here.
# Usage: generated_test.sh PROJECT_ROOT
set -u
root=$1
gui="$root/src/gui"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/scripts/gen_gui_tables.py" "$gui/tables.txt" "$work/tables.inc" &&
  python3 "$root/scripts/gen_gui_events.py" "$gui/events.txt" "$gui/tables.txt" "$work/events.inc" &&
  python3 "$root/scripts/gen_gui_codes.py" "$gui/tables.txt" "$gui/events.txt" "$work/codes.h" ||
  { echo "a generator failed"; exit 1; }
status=0
for f in tables.inc events.inc codes.h; do
  cmp -s "$work/$f" "$gui/$f" || { echo "src/gui/$f differs from what its script makes:"; diff "$gui/$f" "$work/$f" | head -20; status=1; }
done
[ $status = 0 ] && echo "generated: ok"
exit $status
