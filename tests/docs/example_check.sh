#!/bin/sh
# The documentation's sessions are compared character by character: a page
# whose shown output differs by one character from what the interpreter
# prints fails, with the page's line; the same page unchanged passes.
# Usage: example_check.sh TARVOK
set -u
tarvok=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/page.md" <<'PAGE'
# A page

Text before.

```apl-session
      2+⍳3
3 4 5
      'ab',⍨'cd'
cdab
```

```apl-session
      ⍴⍬
0
      )OFF
```
PAGE
sh "$here/doc_examples.sh" "$tarvok" "$work/page.md" > "$work/good.log" 2>&1 ||
  { echo "an unchanged page failed:"; cat "$work/good.log"; exit 1; }
grep -qx "$work/page.md: 2 sessions, 0 differ" "$work/good.log" ||
  { echo "the unchanged page's sessions were not both run:"; cat "$work/good.log"; exit 1; }
# One character of the first session's output changed (4 to 6).
sed 's/^3 4 5$/3 6 5/' "$work/page.md" > "$work/bad.md"
if sh "$here/doc_examples.sh" "$tarvok" "$work/bad.md" > "$work/bad.log" 2>&1; then
  echo "a page with one character changed passed:"; cat "$work/bad.log"; exit 1
fi
grep -q "bad.md:5: the session shown differs" "$work/bad.log" ||
  { echo "the failure does not name the session's line:"; cat "$work/bad.log"; exit 1; }
grep -q "^+3 4 5" "$work/bad.log" ||
  { echo "the failure does not show what was printed:"; cat "$work/bad.log"; exit 1; }
echo "example check: ok"
