#!/bin/sh
# Runs every session shown in a page of the documentation and compares what
# the interpreter prints with what the page shows, as a session script does.
#
# A session in a page is a fenced block whose info string starts with
# "apl-session":
#
#     ```apl-session
#           ⍳3
#     1 2 3
#     ```
#
# Lines that start with six blanks and then a character are the lines typed
# (the prompt is six blanks), but for an error's report of the failed line and its caret; the
# whole block is what the session shows. A line of a function being defined
# with ∇ is typed after its line number's prompt ("[1]  "). A session that does not
# end with )OFF ends at the end of its input, whose report ("EOF INTERRUPT")
# the page leaves out. Words after "apl-session" are settings for the run:
# env:NAME=VALUE (an environment setting, may repeat), args:WORD (the word of
# the command line), exit:N, and mono (the session uses .NET: left out, as
# the other .NET tests are, where the interpreter is a sanitizer build).
# Usage: doc_examples.sh TARVOK PAGE
set -u
tarvok=$1
page=$2
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One session script a block: NNN.apltest, and NNN.line (its line in the page).
awk -v dir="$work" '
  # The caret line under a failed line (blanks and ∧ only) and the failed
  # line above it are the error report, not lines typed.
  function caret(l) { return l ~ /^ *(∧ *)+$/ }
  function finish(   i, typed) {
    for (i = 1; i <= m; i++) {
      print lines[i] > (file ".out")
      typed = lines[i] ~ /^      [^ ]/ && !caret(lines[i]) && !(i < m && caret(lines[i + 1]))
      if (typed) { last = substr(lines[i], 7); print last > (file ".in") }
      else if (match(lines[i], /^\[[0-9]+\]  /)) { last = substr(lines[i], RLENGTH + 1); print last > (file ".in") }
    }
    if (last != ")OFF") print "      EOF INTERRUPT" > (file ".out")
    else if (!exitset) print "#! exit: 0" > (file ".dir")
    close(file ".dir"); close(file ".in"); close(file ".out")
  }
  inblock && /^```[ \t]*$/ { finish(); inblock = 0; next }
  inblock { lines[++m] = $0; next }
  /^```apl-session/ {
    n++; inblock = 1; last = ""; exitset = 0; m = 0
    file = sprintf("%s/%03d", dir, n)
    print NR > (file ".line")
    printf "" > (file ".dir"); printf "" > (file ".in"); printf "" > (file ".out")
    for (i = 2; i <= NF; i++) {
      if ($i ~ /^env:/) print "#! env: " substr($i, 5) > (file ".dir")
      if ($i ~ /^args:/) print "#! args: " substr($i, 6) > (file ".dir")
      if ($i == "mono") print "" > (file ".mono")
      if ($i ~ /^exit:/) { print "#! exit: " substr($i, 6) > (file ".dir"); exitset = 1 }
    }
    close(file ".line")
  }
  END { if (inblock) { print "unclosed session block" > "/dev/stderr"; exit 1 } }
' "$page" || exit 1

# The times a session shows (")SAVE" and ")LOAD" say when) are compared as
# times, whatever they are.
dates='s/[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [0-9][0-9][0-9][0-9]/(a time)/g'
sanitized=""
grep -q __asan_init "$tarvok" 2>/dev/null && sanitized=1
count=0
failed=0
skipped=0
for line in "$work"/*.line; do
  [ -e "$line" ] || break
  base=${line%.line}
  if [ -e "$base.mono" ] && [ -n "$sanitized" ]; then skipped=$((skipped + 1)); continue; fi
  { cat "$base.dir"; echo "#! filter: $dates"; cat "$base.in"; echo "----"; sed -e "$dates" "$base.out"; } > "$base.apltest"
  count=$((count + 1))
  if ! out=$(sh "$here/run_script.sh" "$tarvok" "$base.apltest" 2>&1); then
    echo "$page:$(cat "$line"): the session shown differs from what the interpreter prints"
    echo "$out" | sed 1d
    failed=$((failed + 1))
  fi
done
if [ "$count" -eq 0 ] && [ "$skipped" -eq 0 ]; then
  echo "$page: no session shown"
  exit 1
fi
left=""
[ "$skipped" -gt 0 ] && left=", $skipped left out (sanitizer build)"
echo "$page: $count sessions, $failed differ$left"
[ "$failed" -eq 0 ]
