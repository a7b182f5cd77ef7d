#!/bin/sh
# The development tools' windows in the GTK session under a virtual X
# server: Session > Workspace Explorer shows # and ⎕SE, a folder opened
# with the keyboard shows its names, and the function chosen shows its
# lines in the right pane; Session > Find Objects lists what it finds by
# name and days of fixing;
# Session > Language Bar shows its buttons, and a click on ⍴ types ⍴ into
# the session's input (⍴ 1 2 3 then shows 3). Each window is compared with a
# stored picture. Session > Configure writes Tab stops at once; F1 on ⍴ in
# the input opens its page with xdg-open.
# Usage: gtk_session_tools_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The workspace, made by a session without windows: a character of
# another keyboard typed into a window can be lost on a loaded machine.
# foo's fix time and author are set: the pictures show them.
cat > "$work/make" <<EOS
v←1 ⋄ ⎕FX 'r←foo x' 'r←x+1' ⋄ 'ns'⎕NS'' ⋄ ns.x←⍳3 ⋄ (0 (2022 3 4 5 6 7 0) 0 'cy')(1159⌶)'foo'
)SAVE $work/w
)OFF
EOS
make_workspace

gui_session_files
# A Language Bar of two buttons and a spacer, so that ⍴ is the first.
cat > "$work/settings" <<'EOF'
LanguageBar\Elements\002:Rho\av char=⍴
LanguageBar\Elements\002:Rho\description=Rho (⍴)
LanguageBar\Elements\002:Rho\help text=Shape\nReshape
LanguageBar\Elements\004:<blank>\display=
LanguageBar\Elements\006:Iota\av char=⍳
LanguageBar\Elements\006:Iota\description=Iota (⍳)
EOF
# xdg-open as help opens pages: a stub first in PATH notes its arguments.
mkdir "$work/bin"
printf '#!/bin/sh\necho "$@" > "%s/opened.tmp" && mv "%s/opened.tmp" "%s/opened"\n' "$work" "$work" "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
PATH="$work/bin:$PATH" start_tarvok "$work/w"

# The picture of window $1 in $2.
shot() { import -window "$1" "$2" 2>/dev/null || fail "import could not take the window"; }
# Waits (up to 30 s) until window $1 looks other than the picture $2.
await_change() {
  i=0
  while [ $i -lt 150 ]; do
    shot "$1" "$work/now.png"
    ae=$(compare -metric AE "$2" "$work/now.png" null: 2>&1 | sed 's/ .*//')
    [ "$ae" != 0 ] && return 0
    sleep 0.2
    i=$((i + 1))
  done
  fail "the window did not change: $3"
}
# Waits (up to 30 s) until window $1 looks like the stored picture $2
# (with --update-golden: takes it once the interpreter has settled).
await_golden() {
  if [ "${update:-}" = "--update-golden" ]; then
    settle
    shot "$1" "$2"
    echo "golden written: $2"
    return 0
  fi
  i=0
  while [ $i -lt 150 ]; do
    shot "$1" "$work/now.png"
    ae=$(compare -metric AE -fuzz 2% "$work/now.png" "$2" null: 2>&1 | sed 's/ .*//')
    case $ae in ''|*[!0-9.e+]*) ;; *) [ "$(awk -v a="$ae" 'BEGIN { print (a <= 200) ? 1 : 0 }')" = 1 ] && return 0 ;; esac
    sleep 0.2
    i=$((i + 1))
  done
  kept="${TMPDIR:-/tmp}/$(basename "$2" .png)_shot.png"
  cp "$work/now.png" "$kept"
  fail "the window differs from $2 in $ae pixels (kept in $kept)"
}

gui_session_window "$work/w - Tarvok APL/V"

# Session > Workspace Explorer: # chosen, its names listed.
key F10 Right Right Down Down Down Down Down Down Down Return
find_window "Workspace Explorer"
explorer=$id
# (With the keyboard, so that the chosen row shows its focus mark: a key
# pressed in the window (Home, to the row already chosen) makes the mark
# show whichever window took the last key of the menu.)
focus "$explorer"
key Home
await_golden "$explorer" "$here/tools_explorer_root.png"
# Down to [Fns/Ops], opened with +, then down to foo: its lines.
shot "$explorer" "$work/before.png"
key Down
await_change "$explorer" "$work/before.png" "[Fns/Ops] was not chosen"
shot "$explorer" "$work/before.png"
key plus
await_change "$explorer" "$work/before.png" "[Fns/Ops] did not open"
key Down
await_golden "$explorer" "$here/tools_explorer_fn.png"

# Session > Find Objects: names matching foo below #, fixed in the days given.
focus "$session"
key F10 Right Right Down f
find_window "Find Objects"
find=$id
focus "$find"
xdotool type --delay 60 "foo"
# Fixed between (foo on 2022-03-04, the last day included).
key alt+b
xdotool type --delay 60 "2022-03-01"
key Tab
xdotool type --delay 60 "2022-03-04"
key Return
await_golden "$find" "$here/tools_find.png"

# Session > Configure: Tab stops (the 15th field of the 9th page) set to 8
# is written at once, and asks for no restart.
focus "$session"
key F10 Right Right Down g
find_window "Configuration"
focus "$id"
key Right Right Right Right Right Right Right Right
key Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab
key ctrl+a
xdotool type "8"
key alt+o
i=0
while ! grep -q '^TabStops=8$' "$work/settings" && [ $i -lt 150 ]; do sleep 0.2; i=$((i + 1)); done
grep -q '^TabStops=8$' "$work/settings" || fail "the dialog did not write TabStops=8: $(cat "$work/settings")"
i=0
while xdotool search --onlyvisible --name "^Configuration\$" >/dev/null 2>&1 && [ $i -lt 150 ]; do sleep 0.2; i=$((i + 1)); done
settle
xdotool search --onlyvisible --name "^Configuration\$" >/dev/null 2>&1 && fail "a box stayed after OK (a restart message?)"

# Session > Language Bar: a click on ⍴, then 1 2 3 typed: the session runs
# ⍴ 1 2 3.
focus "$session"
key F10 Right Right Down l
find_window "Language Bar"
bar=$id
await_golden "$bar" "$here/tools_langbar.png"
xdotool mousemove --window "$bar" 12 12 click 1
settle
focus "$session"
line " 1 2 3"

# F1 after ⍴ at the input (typed by the bar again: a character of another
# keyboard typed by xdotool can be lost on a loaded machine): its page opens
# through xdg-open.
xdotool mousemove --window "$bar" 12 12 click 1
settle
focus "$session"
key F1
i=0
while [ ! -f "$work/opened" ] && [ $i -lt 150 ]; do sleep 0.2; i=$((i + 1)); done
grep -q -F -- '/Language/Symbols/Rho.html' "$work/opened" 2>/dev/null || fail "F1 on ⍴ opened no page: $(cat "$work/opened" 2>/dev/null)"
key BackSpace

line ')OFF'
await_end
no_toolkit_complaints

[ -f "$work/s.TLF" ] || fail "no log file was written"
# The log's records as lines: the characters (four bytes each) with the
# short records' lengths turned into line ends (a longer record's length
# reads as a character that ends the line before it).
iconv -c -f UTF-32LE -t UTF-8 "$work/s.TLF" | tr '\001-\037' '\n' > "$work/log"
grep -q -F -- '      ⍴ 1 2 3' "$work/log" || fail "the Language Bar typed no ⍴: $(cat "$work/log")"
grep -q -x -- '3' "$work/log" || fail "⍴ 1 2 3 did not show 3: $(cat "$work/log")"
echo "gtk session tools: ok"
