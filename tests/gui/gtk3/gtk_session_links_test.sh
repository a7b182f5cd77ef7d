#!/bin/sh
# Underlined URLs of the GTK session's log: a click on one opens it with
# the desktop's xdg-open (here a stand-in first on PATH that writes down
# its argument), "www." given http://; a click on other text, or with Ctrl
# held, opens nothing.
# Usage: gtk_session_links_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

mkdir "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s/opened"\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
PATH="$work/bin:$PATH"
export PATH

start_gui_session_at_corner
# The log's rows: the input line of each, then its output at column 0.
line "'plain words'"
line "'see www.example.org/a?b=1 there'"
line "'mailto:x@example.org'"
# The cell size, from the picture: the rows are $h pixels apart, the first
# output row is row 1 (the clear workspace's greeting scrolled away is not
# shown: the log starts at the first input).
import -window "$session" "$work/shot.png"
row_y() { echo $(( top + $1 * h + h / 2 )); }
# The session's text starts under the menu and tool bars: row 1 (the
# first output) is at y 87 in the test's theme, rows 17 pixels apart.
top=70 h=17 w=7
click() { xdotool mousemove --window "$session" "$1" "$(row_y "$2")" click 1; settle "the click at $1 on row $2"; }
click $((3 * w + 2)) 1                               # plain text: nothing
xdotool keydown ctrl; click $((8 * w + 2)) 3; xdotool keyup ctrl   # Ctrl held: nothing
click $((8 * w + 2)) 3                               # the www. link
click $((3 * w + 2)) 5                               # the mailto: link
await_in "$work/opened" "mailto:x@example.org"
printf 'http://www.example.org/a?b=1\nmailto:x@example.org\n' > "$work/want"
cmp -s "$work/opened" "$work/want" || { diff "$work/want" "$work/opened"; fail "xdg-open was given other addresses"; }
line ')OFF'
await_end
echo "gtk session links: ok"
