# Shared by the tests of real windows: skips (exit 77) without the X server
# tools or the toolkit module, runs the sourcing script again under its own
# virtual X server, and gives a scratch folder $work (removed on exit, with
# the interpreter $pid killed) and fail. The sourcing script sets tarvok
# first, and may set xdpi (the X server's dots per inch, default 96).
here=$(cd "$(dirname "$0")" && pwd)
dir=$(dirname "$tarvok")
for t in Xvfb xauth xkbcomp xdotool import compare; do
  command -v $t >/dev/null 2>&1 || { echo "skipped: $t is not installed (scripts/bootstrap installs it)"; exit 77; }
done
[ -f "$dir/tarvok-gtk3.so" ] || { echo "skipped: $dir/tarvok-gtk3.so was not built (no gtk+-3.0)"; exit 77; }

# The virtual X server picks its own free display and says which once it
# accepts clients (-displayfd): tests started together never race for one
# number. Clients need the cookie in $XAUTHORITY (the server takes every
# cookie of its -auth file, whatever display the entry names). It never
# resets: a reset when its last client leaves (a test's xdotool search, say)
# refuses the interpreter that connects just then.
if [ "${TARVOK_IN_XVFB:-}" != 1 ]; then
  xdir=$(mktemp -d)
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  xauth -q -f "$xdir/auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
  Xvfb -displayfd 3 -auth "$xdir/auth" -noreset -screen 0 1280x1024x24 -dpi "${xdpi:-96}" -nolisten tcp \
    3>"$xdir/display" >"$xdir/log" 2>&1 &
  xpid=$!
  i=0
  while ! grep -q '^[0-9]' "$xdir/display" 2>/dev/null && kill -0 $xpid 2>/dev/null && [ $i -lt 300 ]; do
    sleep 0.1; i=$((i + 1))
  done
  n=$(head -1 "$xdir/display" 2>/dev/null)
  if [ -z "$n" ]; then
    echo "FAIL: the virtual X server did not start"; cat "$xdir/log"
    kill $xpid 2>/dev/null; rm -rf "$xdir"; exit 1
  fi
  xauth -q -f "$xdir/auth" add ":$n" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
  # The APL characters each on a key of their own, before any client
  # connects: xdotool types a character missing from the keyboard map by
  # binding it to a spare key for that one keystroke, and a client that
  # reads the changed map late (a loaded machine) finds the binding gone
  # and takes no character. The keys are the unused ones and those of
  # media keys no test presses:
  # ←→↑↓⍳⍴⍵⍺∊⍷⍸⌈⌊∣×÷⋆⍟○∧∨⍲⍱≤≥≠≡≢⊂⊃⊆⊇∩∪⊥⊤⍋⍒⍉⌽⊖⍕⍎⌹⍝⍬⍞⎕⍠⌸⍤⍥⌺⌷¨⍣∘⍀⌿⍨¯⋄⊢⊣⍪⍫∇∆⍙⌶⍢⍶⍹⍮£€
  syms="U2190 U2192 U2191 U2193 U2373 U2374 U2375 U237A U220A U2377 U2378 U2308 U230A U2223 U00D7 U00F7 U22C6
    U235F U25CB U2227 U2228 U2372 U2371 U2264 U2265 U2260 U2261 U2262 U2282 U2283 U2286 U2287 U2229 U222A U22A5
    U22A4 U234B U2352 U2349 U233D U2296 U2355 U234E U2339 U235D U236C U235E U2395 U2360 U2338 U2364 U2365 U233A
    U2337 U00A8 U2363 U2218 U2340 U233F U2368 U00AF U22C4 U22A2 U22A3 U236A U236B U2207 U2206 U2359 U2336 U2362
    U2376 U2379 U236E U00A3 U20AC"
  XAUTHORITY="$xdir/auth" xkbcomp -w 0 -xkb ":$n" "$xdir/keys" >/dev/null 2>&1 &&
    awk -v syms="$syms" '
      FNR == NR {
        if ($0 ~ /^xkb_keycodes/) sec = "k"; else if ($0 ~ /^xkb_symbols/) sec = "s"; else if ($0 ~ /^};/) sec = ""
        if (sec == "k" && $0 ~ /^ *<[^>]+> *= *[0-9]+;/) names[++nn] = $1
        if (sec == "s" && $0 ~ /^ *key +</) {
          k = $0; sub(/^ *key +/, "", k); sub(/ .*/, "", k); used[k] = 1
          if ($0 ~ /^ *key +<[^>]+> *[{] *[[] *XF86[A-Za-z0-9_]+ *[]] *[}]; *$/) media[k] = 1
        }
        next
      }
      FNR == 1 {
        n = split(syms, want, " ")
        for (i = 1; i <= nn; i++) if (!(names[i] in used)) slot[++ns] = names[i]
        for (i = 1; i <= nn; i++) if (names[i] in media) slot[++ns] = names[i]
      }
      /^xkb_symbols/ { sec = "s" }
      sec == "s" && /^ *key +</ { k = $0; sub(/^ *key +/, "", k); sub(/ .*/, "", k); if (k in media) next }
      sec == "s" && /^};/ {
        for (i = 1; i <= n && i <= ns; i++) printf "    key %s { [ %s ] };\n", slot[i], want[i]
        sec = ""
      }
      { print }' "$xdir/keys" "$xdir/keys" > "$xdir/apl-keys" &&
    XAUTHORITY="$xdir/auth" xkbcomp -w 0 "$xdir/apl-keys" ":$n" >/dev/null 2>&1 || {
    echo "FAIL: the APL keys could not be put on the virtual X server's keyboard"
    kill $xpid 2>/dev/null; rm -rf "$xdir"; exit 1
  }
  TARVOK_IN_XVFB=1 TARVOK_XVFB_PID=$xpid DISPLAY=":$n" XAUTHORITY="$xdir/auth" sh "$0" "$@"
  rc=$?
  kill $xpid 2>/dev/null; wait $xpid 2>/dev/null
  rm -rf "$xdir"
  exit $rc
fi

. "$here/../../own_kill.sh"
work=$(mktemp -d)
pid="" wm=""
cleanup() {
  own_kill "$pid"
  own_kill "$wm"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $1"
  echo "--- session output:"
  cat "$work/out" 2>/dev/null
  exit 1
}
# The toolkit's caret stays lit: a blinking one is in a picture or not by
# chance (and stops blinking, lit, after a while).
mkdir -p "$work/gtk-3.0"
printf '[Settings]\ngtk-cursor-blink=false\n' > "$work/gtk-3.0/settings.ini"

# ---- waiting on conditions, each with a deadline; a wait that gives up
# fails naming what it waited for.

# The processor time (ns) process $1's threads have had, "busy" while one
# of them runs or waits for the processor, "gone" once it has ended.
cpu_time() {
  cat /proc/"$1"/task/*/status /proc/"$1"/task/*/schedstat 2>/dev/null | awk '
    /^State:/ { n++; if ($2 == "Z" || $2 == "X") gone = 1; else if ($2 != "S" && $2 != "I") busy = 1; next }
    /^[0-9]+ [0-9]+ [0-9]+$/ { t += $1 }
    END { if (gone || !n) print "gone"; else if (busy) print "busy"; else printf "%.0f\n", t }'
}
# Process $1's threads that run or wait for the processor, by name.
busy_threads() {
  for _t in /proc/"$1"/task/*; do
    _s=$(awk '/^State:/ { print $2 }' "$_t/status" 2>/dev/null)
    [ "$_s" = S ] || [ "$_s" = I ] || printf ' %s(%s)' "$(cat "$_t/comm" 2>/dev/null)" "$_s"
  done
}
# Until the interpreter ($pid) has handled what it was sent and drawn it:
# it and the X server asleep at two looks 0.1 s apart, and each given less
# than a tenth of the processor between them (an animation, a Timer's tick
# or a caret may wake it now and then), up to 60 s; an interpreter that
# has ended is quiet. Input given through xdotool has reached the
# interpreter once xdotool returns (the server answered it after queueing
# the events), so after settle the interpreter has taken it, run the APL
# it started and painted the result. An interpreter that waits (in ⎕DL,
# for another program's answer) is quiet too: a test that needs the end of
# such a wait waits for a sign of it (a file the APL writes).
settle() {
  [ -n "${pid:-}" ] || return 0
  _end=$(( $(date +%s) + 60 )) _was=""
  while :; do
    _now=$(cpu_time "$pid")
    [ "$_now" = gone ] && return 0
    _now="$(date +%s%N) $_now $(cpu_time "${TARVOK_XVFB_PID:-0}")"
    case "$_now/$_was" in */|*busy*) _quiet=0 ;;
      *) _quiet=$(echo "$_now $_was" | awk '{
           t = $1 - $4; q = t > 0 && ($2 - $5) < t / 10
           if ($3 != "gone") q = q && ($3 - $6) < t / 10
           print q ? 1 : 0 }') ;;
    esac
    [ "$_quiet" = 1 ] && return 0
    if [ "$(date +%s)" -ge "$_end" ]; then
      # Where the busy interpreter is, for the failure's report.
      command -v gdb >/dev/null 2>&1 &&
        timeout 30 gdb -p "$pid" -batch -ex "thread apply all bt 12" 2>/dev/null | grep '^#\|^Thread' >&2
      fail "waited 60 s for the interpreter to go quiet${1:+ after $1} (busy:$(busy_threads "$pid"); the X server:$(busy_threads "${TARVOK_XVFB_PID:-0}"))"
    fi
    _was=$_now
    sleep 0.1
  done
}
# Window $1 given the focus, waited for (xdotool --sync, up to 10 s),
# and the interpreter settled after it.
focus() {
  timeout 10 xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  settle "the focus went to window $1"
}
# The colour (RRGGBB) of window $1's pixel at $2 $3.
pixel_at() {
  import -window "$1" -depth 8 -crop "1x1+$2+$3" +repage txt:- 2>/dev/null | tail -1 | sed 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/'
}
# Window $1's place and size as X Y W H.
window_rect() {
  xdotool getwindowgeometry --shell "$1" 2>/dev/null | awk -F= '
    $1 == "X" { x = $2 } $1 == "Y" { y = $2 } $1 == "WIDTH" { w = $2 } $1 == "HEIGHT" { h = $2 }
    END { print x, y, w, h }'
}
# Until window $1's place and size (X Y W H) match the pattern $2 (case's,
# such as "0 0 1280 1024" or "* * 400 30"), up to 30 s: a window may be
# shown before it has its size.
await_rect() {
  _end=$(( $(date +%s) + 30 ))
  while :; do
    _rect=$(window_rect "$1")
    case $_rect in $2) return 0 ;; esac
    [ "$(date +%s)" -lt "$_end" ] || fail "waited for window $1 to be at $2 (X Y W H): it is at $_rect"
    sleep 0.1
  done
}
# The interpreter (or the program in $host_program, such as a .NET program that
# hosts it) under the toolkit with the test's fixed theme, scale ($scale,
# default 1) and fonts, reading $work/in, writing $work/out, with the
# arguments given; its process id in $pid.
start_tarvok() {
  env GUI=gtk GTK_THEME=Adwaita GDK_SCALE=${scale:-1} GDK_DPI_SCALE=1 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
    FONTCONFIG_FILE="$here/fonts.conf" XDG_CONFIG_HOME="$work" HOME="$work" \
    LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    "${host_program:-$tarvok}" "$@" < "$work/in" > "$work/out" 2>&1 &
  pid=$!
}
# The interpreter's end, waited for up to 60 seconds (fail when it goes on).
await_end() {
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
  kill -0 "$pid" 2>/dev/null && fail "the session did not end"
  pid=""
}
# The visible window of that title in $id, polled for up to 30 seconds (a
# loaded machine may take a while to show it).
find_window() {
  id=""
  i=0
  while [ -z "$id" ] && [ $i -lt 300 ]; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] || { sleep 0.1; i=$((i + 1)); }
  done
  [ -n "$id" ] || fail "no window named $1 appeared"
}

# Until the session's output has $2 lines (default 1) matching the pattern
# $1 (grep's; anchor it with ^ so that the echoed input lines, which start
# with blanks, never match), polled for up to 30 seconds: a callback that
# prints what it saw tells the test its event came. Fails when the lines do
# not come or the interpreter ends first.
await_out() {
  i=0
  while :; do
    c=$(grep -c -- "$1" "$work/out" 2>/dev/null)
    [ "${c:-0}" -ge "${2:-1}" ] && return 0
    { [ $i -lt 300 ] && kill -0 "$pid" 2>/dev/null; } || break
    sleep 0.1; i=$((i + 1))
  done
  c=$(grep -c -- "$1" "$work/out" 2>/dev/null)
  [ "${c:-0}" -ge "${2:-1}" ] || fail "the output has ${c:-0} of ${2:-1} lines matching $1"
}

# Until the file $1 has a line holding the text $2 (as grep -F finds it),
# polled for up to 30 seconds.
await_in() {
  i=0
  while ! grep -q -F -- "$2" "$1" 2>/dev/null; do
    [ $i -lt 300 ] || fail "$1 has no line holding $2"
    sleep 0.1; i=$((i + 1))
  done
}

# Until no visible window is titled $1, polled for up to 30 seconds.
await_gone() {
  i=0
  while xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; do
    [ $i -lt 300 ] || fail "the window $1 stayed"
    sleep 0.1; i=$((i + 1))
  done
}

# The picture of window $1 in $work/shot.png, taken again until it matches
# the stored picture $2 (as check_golden compares) or 20 seconds pass: the
# window may not have painted its latest change yet. The test's
# check_golden then judges the last one taken. With --update-golden the
# picture is taken once, after a second's rest.
await_picture() {
  if [ "${update:-}" = "--update-golden" ] || [ ! -f "$2" ]; then
    settle "the window's last change"
    sleep 1
    import -window "$1" "$work/shot.png" 2>/dev/null || fail "import could not take the picture"
    return 0
  fi
  i=0
  while :; do
    import -window "$1" "$work/shot.png" 2>/dev/null || fail "import could not take the picture"
    picture_matches "$work/shot.png" "$2" && return 0
    [ $i -lt 40 ] || return 0
    sleep 0.5; i=$((i + 1))
  done
}
# Whether the picture $1 matches the stored picture $2 as check_golden
# compares.
picture_matches() {
  ae=$(compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1 | sed 's/ .*//')
  case $ae in ''|*[!0-9.e+]*) return 1 ;; esac
  [ "$(awk -v a="$ae" 'BEGIN { print (a <= 200) ? 1 : 0 }')" = 1 ]
}
# The command that follows (an input the toolkit may not take as meant on
# a loaded machine, such as a double click whose clicks came too far
# apart) run, the interpreter settled, until the picture of window $1
# matches the stored picture $2, at most three times. await_picture and
# check_golden then judge.
act_until_picture() {
  _win=$1 _ref=$2 _tries=0
  shift 2
  while :; do
    "$@"
    settle "$*"
    { [ "${update:-}" = "--update-golden" ] || [ ! -f "$_ref" ]; } && return 0
    import -window "$_win" "$work/shot.png" 2>/dev/null || fail "import could not take the picture"
    picture_matches "$work/shot.png" "$_ref" && return 0
    _tries=$((_tries + 1))
    [ $_tries -lt 3 ] || return 0
  done
}

# A window manager (openbox) on the virtual X server, its process in $wm
# (the caller's trap kills it), waited for until it answers.
# A test that needs the window manager skips (exit 77) without it.
need_window_manager() {
  command -v openbox >/dev/null 2>&1 || { echo "skipped: openbox is not installed (scripts/bootstrap installs it)"; exit 77; }
}
start_window_manager() {
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  _i=0
  until xdotool get_desktop >/dev/null 2>&1; do
    [ $_i -lt 300 ] || fail "the window manager did not start"
    sleep 0.1; _i=$((_i + 1))
  done
}

# The session input starts with the toolkit module's snapshot entry made
# known: I4 tarvok_gtk3_snapshot native file (1 when the PNG was written).
snapshot_input() {
  echo "⎕NA 'I4 $dir/tarvok-gtk3.so|tarvok_gtk3_snapshot U4 <0UTF8[]'" > "$work/in"
}

# The screenshot $work/shot.png against the stored picture $1: with
# --update-golden (in $update) it is stored instead and the test ends; more
# than 200 pixels differing by over 2% fail (a few are anti-aliasing), the
# shot kept under $TMPDIR for a look.
check_golden() {
  golden=$1
  if [ "${update:-}" = "--update-golden" ]; then
    cp "$work/shot.png" "$golden"
    echo "golden written: $golden"
    exit 0
  fi
  [ -f "$golden" ] || fail "no stored picture $golden (run with --update-golden)"
  ae=$(compare -metric AE -fuzz 2% "$work/shot.png" "$golden" null: 2>&1 | sed 's/ .*//')
  case $ae in ''|*[!0-9.e+]*) fail "compare failed: $ae" ;; esac
  ok=$(awk -v a="$ae" 'BEGIN { print (a <= 200) ? 1 : 0 }')
  if [ "$ok" != 1 ]; then
    kept="${TMPDIR:-/tmp}/$(basename "$golden" .png)_shot.png"
    cp "$work/shot.png" "$kept"
    fail "the picture differs from $golden in $ae pixels (kept in $kept)"
  fi
}

# A file box titled $1 (shown) answered with the path $2: typed into its
# location field (Ctrl+L, then all of it replaced) and Enter. On a loaded
# machine a character typed while the field opens can be lost and the box
# stays: then it is typed again, up to three times (fail after that).
file_box_answer() {
  find_window "$1"
  # A name in the work folder is typed from the home folder, which is the
  # work folder: the box's completion then lists that folder, not every
  # entry of the temporary folder above it (thousands on a busy machine,
  # a minute's work for the box under load).
  case $2 in
    "$work"/*) _typed="~/${2#"$work"/}" ;;
    *) _typed=$2 ;;
  esac
  await_gone_or_retry "$1" 'focus "$id"; key ctrl+l; key ctrl+a; xdotool type --delay 60 "$_typed"; key Return'
}
# Does the shell text $2 until the window titled $1 has gone, giving each
# try 15 s; three tries.
await_gone_or_retry() {
  _tries=0
  while :; do
    eval "$2"
    _i=0
    while xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && [ $_i -lt 150 ]; do sleep 0.1; _i=$((_i + 1)); done
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    _tries=$((_tries + 1))
    [ $_tries -lt 3 ] || fail "the window $1 stayed open"
  done
}
# Waits up to 120 s for the file a bound-file command writes ($1 the test,
# -x or -f; $2 the file; $3 what it is), then answers the box saying it was
# made, when it shows. (The interpreter is quiet while the disk works, so a
# settled interpreter does not yet mean a written file; under the sanitizers
# the copy of the interpreter a program holds is large.)
await_bound_file() {
  _i=0
  until [ "$1" "$2" ]; do
    [ $_i -lt 1200 ] || fail "no $3 was written (waited 120 s)"
    sleep 0.1
    _i=$((_i + 1))
  done
  settle "the $3 written"
  if xdotool search --onlyvisible --name "^Create bound file\$" >/dev/null 2>&1; then
    find_window "Create bound file"
    await_gone_or_retry "Create bound file" 'focus "$id"; key Return'
  fi
}
# A GTK session started, its Workspace Explorer opened (in $explorer) and
# its tree pane widened by dragging the pane's handle to x = $1.
open_explorer() {
  gui_session_files
  # Scroll bars that stay (an overlaid one shows while the tree scrolls
  # and then fades: in a picture or not by chance).
  export GTK_OVERLAY_SCROLLING=0
  start_tarvok
  gui_session_window
  key F10 Right Right Down Down Down Down Down Down Down Return
  find_window "Workspace Explorer"
  explorer=$id
  settle "the Explorer's first drawing"
  xdotool mousemove --window "$explorer" 160 200 mousedown 1 mousemove --window "$explorer" 300 200 \
    mousemove --window "$explorer" "$1" 200 mouseup 1
  xdotool mousemove --window "$explorer" 780 380
}

# A library registered in the test's own registry (an OLEServer's, by
# OLERegister, its file $work/calc.tlb), the Explorer opened ($explorer,
# open_explorer 400) and, on its type-library page (TypeLibs, the root
# before MetaData), Registered Libraries opened and the library's item
# chosen.
explorer_at_registered_library() {
  cat > "$work/make" <<APL
'S'⎕WC'OLEServer' ('ClassID' '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F9}')
S.⎕FX 'r←Add x' 'r←+/x'
'S'⎕WS'ExportedFns' 'Add'
⎕WSID←'$work/calc'
2 ⎕NQ'S' 'OLERegister'
)OFF
APL
  XDG_CONFIG_HOME="$work" HOME="$work" SESSION_MODE=line GUI=headless "$tarvok" < "$work/make" > "$work/save" 2>&1
  [ -f "$work/calc.tlb" ] || { cat "$work/save"; fail "no type library was registered"; }
  open_explorer 400
  focus "$explorer"
  key End
  key_changes "$explorer" Up "to TypeLibs"
  key_changes "$explorer" plus "TypeLibs"
  key_changes "$explorer" Down "to Loaded Libraries"
  key_changes "$explorer" Down "to Registered Libraries"
  key_changes "$explorer" plus "Registered Libraries"
  key_changes "$explorer" Down "to the registered library"
}

# The GTK session's tests: keys and typed lines through xdotool (each line's
# characters $type_delay ms apart, default 30), each followed by settle, the
# session's files made empty (its log in $work/s, its settings in
# $work/settings), and its window found, in $session, with the focus.
key() { xdotool key --delay 80 "$@"; settle "the keys $*"; }
# Window $1's picture in the file $2.
window_shot() { import -window "$1" "$2" 2>/dev/null || fail "import could not take the window"; }
# Key $2 in window $1 (the interpreter settled after it), and the window
# looks otherwise within 30 s ($3: what the key was for).
key_changes() {
  window_shot "$1" "$work/before.png"
  key "$2"
  local i=0 ae
  while :; do
    window_shot "$1" "$work/now.png"
    ae=$(compare -metric AE "$work/before.png" "$work/now.png" null: 2>&1 | sed 's/ .*//')
    [ "$ae" != 0 ] && return 0
    [ $i -lt 150 ] || fail "the window did not change after $2 ($3)"
    sleep 0.2
    i=$((i + 1))
  done
}
line() { xdotool type --delay "${type_delay:-30}" "$1"; key Return; }
# A line that starts APL running on (typed and entered, not settled: the
# test waits for what the run shows).
line_running() { xdotool type --delay "${type_delay:-30}" "$1"; xdotool key --delay 80 Return; }
gui_session_files() {
  : > "$work/in"
  : > "$work/settings"
  export SESSION_MODE=gui LOG_FILE="$work/s" INIFILE="$work/settings"
}
gui_session_window() {
  find_window "${1:-CLEAR WS - Tarvok APL/V}"
  session=$id
  focus "$session"
}
# The GUI session started on workspace $1 (else a clear one), its window at
# the screen's corner, 720 by 540, found and focused ($session).
start_gui_session_at_corner() {
  gui_session_files
  printf 'WindowRects\\Session=0,0,720,540\n' > "$work/settings"
  if [ $# -gt 0 ]; then
    start_tarvok "$1"
    gui_session_window "$1 - Tarvok APL/V"
  else
    start_tarvok
    gui_session_window
  fi
}
# The workspace $work/w made by the lines of $work/make, run without windows
# (their output in $work/save).
make_workspace() {
  SESSION_MODE=line GUI=headless "$tarvok" < "$work/make" > "$work/save" 2>&1
  [ -f "$work/w.tws" ] || { cat "$work/save"; fail "the workspace was not saved"; }
}
# A session bus of the test's own: dbus-daemon, its process id in $bus (the
# caller's EXIT trap ends it) and its address exported.
start_session_bus() {
  dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >/dev/null 2>&1 &
  bus=$!
  i=0
  while ! grep -q '^unix:' "$work/bus" 2>/dev/null; do
    [ $i -lt 300 ] || fail "the session bus did not start"
    sleep 0.1; i=$((i + 1))
  done
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS
}

# The picture of window $1 in the file $2, taken again until at most $4
# pixels differ from the picture $3 (compare -metric AE, with the options
# that follow, such as -fuzz 2%) or 20 seconds pass: the window may not
# have painted yet. The test then judges the last one taken.
await_match() {
  win=$1 out=$2 ref=$3 most=$4
  shift 4
  i=0
  while :; do
    import -window "$win" "$out" 2>/dev/null || fail "import could not take the picture"
    ae=$(compare -metric AE "$@" "$out" "$ref" null: 2>&1 | sed 's/ .*//')
    case $ae in ''|*[!0-9.e+]*) ae=999999 ;; esac
    [ "$(awk -v a="$ae" -v m="$most" 'BEGIN { print (a <= m) ? 1 : 0 }')" = 1 ] && return 0
    [ $i -lt 40 ] || return 0
    sleep 0.5; i=$((i + 1))
  done
}

# The picture of window $1 in the file $2 (less $6 pixels at its foot, such
# as a status line naming the time), taken again until it matches the part
# of the stored picture $3 that starts $4 pixels right and $5 down (the
# stored picture joins several windows) or 20 seconds pass. The test then
# joins the pictures and check_golden judges. With --update-golden (or no
# stored picture) it is taken once, after a second's rest. convert's
# options in $7, if given, cut the picture first (such as the window's
# lower part: -gravity South -crop 100%x30%+0+0 +repage).
await_part() {
  win=$1 out=$2 ref=$3 px=$4 py=$5 foot=${6:-0} cut=${7:-}
  i=0
  [ "${update:-}" = "--update-golden" ] || [ ! -f "$ref" ] && { settle "the window's last change"; sleep 1; }
  while :; do
    import -window "$win" "$out" 2>/dev/null || fail "import could not take the picture"
    [ "$foot" -gt 0 ] && convert "$out" -gravity South -chop "0x$foot" "$out"
    [ -n "$cut" ] && { convert "$out" $cut "$out" || fail "convert failed"; }
    { [ "${update:-}" = "--update-golden" ] || [ ! -f "$ref" ]; } && return 0
    size=$(identify -format '%wx%h' "$out" 2>/dev/null)
    convert "$ref" -crop "$size+$px+$py" +repage "$work/part.png" 2>/dev/null
    ae=$(compare -metric AE -fuzz 2% "$out" "$work/part.png" null: 2>&1 | sed 's/ .*//')
    case $ae in ''|*[!0-9.e+]*) ae=999999 ;; esac
    [ "$(awk -v a="$ae" 'BEGIN { print (a <= 200) ? 1 : 0 }')" = 1 ] && return 0
    [ $i -lt 40 ] || return 0
    sleep 0.5; i=$((i + 1))
  done
}

# Fails when the toolkit complained on the interpreter's standard error
# (in $work/out): a critical or a warning of GTK, GDK or GLib's object
# system names a fault of ours (a widget given too little room, a signal
# or a property that does not exist).
no_toolkit_complaints() {
  pat='(Gtk|Gdk|GLib-GObject)-(CRITICAL|WARNING)'
  grep -a -q -E "$pat" "$work/out" 2>/dev/null || return 0
  fail "the toolkit complained: $(grep -a -E "$pat" "$work/out" | head -3)"
}
