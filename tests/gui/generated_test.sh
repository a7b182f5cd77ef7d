#!/bin/sh
# The files made from the GUI's tables (gui/tables.inc, events.inc, codes.h)
# are what their scripts make from tables.txt and events.txt today: a row
# added to a table without running its script fails here; so does a file
# that keeps GUI numbers of its own.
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
# The numbers come from there alone: no file gives a type, property or event
# number a name of its own (P_, T_, E_ and a number), nor looks a type up by
# its name (find_type(U"...")) where the type has a constant.
own=$(grep -rnE '(^|[^A-Za-z0-9_])[PTE]_[A-Z0-9_]+ *= *[0-9]+' "$root/src" --include=*.cpp --include=*.h |
  grep -v '/src/ws/guirecord.h:')
byname=$(grep -rn 'find_type(U"' "$root/src" --include=*.cpp --include=*.h)
[ -z "$own" ] || { echo "numbers of their own (use gui/codes.h):"; echo "$own" | sed "s|$root/||"; status=1; }
[ -z "$byname" ] || { echo "types looked up by name (use types::):"; echo "$byname" | sed "s|$root/||"; status=1; }
[ $status = 0 ] && echo "generated: ok"
exit $status
