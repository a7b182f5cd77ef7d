#!/bin/sh
# Printing from the GTK session under a virtual X server, to the PDF file
# the settings name (Printing\PrinterField): File > Print Log writes the
# log's lines with the footer's page fields filled; File > Print Object
# prints the function named under the cursor with line numbers, and an
# edit window's File > Print the text it shows, changes not yet fixed too.
# Usage: gtk_session_print_test.sh TARVOK
#   (exit 77: no X server tools, no toolkit module or no pdftotext)
set -u
tarvok=$1
command -v pdftotext >/dev/null 2>&1 || { echo "skipped: pdftotext is not installed"; exit 77; }
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The printed file's text once it holds $1 (the file is written whole at
# the end of a print; a half-written one is read again).
await_pdf() {
  i=0
  while [ $i -lt 300 ]; do
    if [ -f "$work/p.pdf" ] && pdftotext -layout "$work/p.pdf" "$work/p.txt" 2>/dev/null && grep -q -F "$1" "$work/p.txt"; then
      return 0
    fi
    sleep 0.1; i=$((i + 1))
  done
  cat "$work/p.txt" 2>/dev/null
  fail "the printed file does not hold $1"
}

cat > "$work/make" <<EOS
⎕FX 'r←foo x' 'r←x+1' 'r←r×2'
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
printf 'Printing\\PrinterField=Log,file:%s/p.pdf\nPrinting\\DoFooter=1\nPrinting\\FooterText=Page {CP} of {TP}\nPrinting\\LineNumsFns=1\n' \
  "$work" > "$work/settings"
start_tarvok "$work/w"
gui_session_window "$work/w - Tarvok APL/V"
line "'pri','nted'"
line "1000+234"
# File > Print Log.
key F10 Down p
await_pdf "Page 1 of 1"
grep -q -F "'pri','nted'" "$work/p.txt" || { cat "$work/p.txt"; fail "the typed line is not printed"; }
grep -q -F "1234" "$work/p.txt" || { cat "$work/p.txt"; fail "the result is not printed"; }
# The log's lines print oldest first.
[ "$(grep -n -F 'printed' "$work/p.txt" | head -1 | cut -d: -f1)" -lt "$(grep -n -F '1234' "$work/p.txt" | head -1 | cut -d: -f1)" ] ||
  { cat "$work/p.txt"; fail "the log's lines are not oldest first"; }
rm -f "$work/p.pdf"

# File > Print Object with the cursor on foo.
xdotool type --delay 30 "foo"
key Left
key F10 Down b
await_pdf "r←r×2"
grep -q "\[0\] *r←foo x" "$work/p.txt" || { cat "$work/p.txt"; fail "the header is not printed as line [0]"; }
grep -q "\[2\] *r←r×2" "$work/p.txt" || { cat "$work/p.txt"; fail "line 2 is not numbered"; }
rm -f "$work/p.pdf"
key End BackSpace BackSpace BackSpace

# The edit window's File > Print: its text as it shows, a new line not fixed yet.
line ')ED foo'
find_window foo
edit=$id
focus "$edit"
key Down Down
key End Return
xdotool type --delay 30 "r-1"
key F10 Down p
await_pdf "r-1"
grep -q "\[3\] *r-1" "$work/p.txt" || { cat "$work/p.txt"; fail "the line not yet fixed is not printed"; }
echo "gtk session print: ok"
