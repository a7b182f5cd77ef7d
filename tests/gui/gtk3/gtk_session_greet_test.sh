#!/bin/sh
# The greeting window under a virtual X server: GREET_BITMAP's picture
# shows in a borderless window of its size in the middle of the screen
# while the workspace's latent expression runs, and goes at the first
# prompt; a name without a folder is looked for in the folder TARVOK
# names, and a file that is no picture shows none.
# Usage: gtk_session_greet_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"

# The visible windows' geometries.
geometries() {
  for w in $(xdotool search --onlyvisible --name '.*' 2>/dev/null); do xdotool getwindowgeometry "$w" 2>/dev/null; done
}
# Whether a 64 × 40 window stands in the middle of the 1280 × 1024 screen.
greeting_shown() { geometries | tr '\n' ' ' | grep -q 'Position: 608,492 (screen: 0)   Geometry: 64x40'; }

convert -size 64x40 xc:'#3060C0' "BMP3:$work/g.bmp" || fail "convert could not make the picture"
printf 'BM not a picture' > "$work/bad.bmp"
printf "⎕LX←'⎕DL 4'\n)SAVE %s/w\n)OFF\n" "$work" | SESSION_MODE=line GUI=headless "$tarvok" > "$work/save" 2>&1
[ -f "$work/w.tws" ] || { cat "$work/save"; fail "the workspace was not saved"; }

gui_session_files
export GREET_BITMAP="$work/g.bmp"
start_tarvok "$work/w"
i=0
until greeting_shown || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
greeting_shown || { geometries; fail "no greeting window showed"; }
gui_session_window
i=0
while greeting_shown && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
greeting_shown && fail "the greeting stayed after the first prompt"
line ')OFF'
await_end

# A file that is no picture, named in the TARVOK folder: no greeting.
export GREET_BITMAP=bad.bmp TARVOK="$work"
start_tarvok "$work/w"
gui_session_window
greeting_shown && fail "a greeting showed for a file that is no picture"
line "'twice',1+1"
line ')OFF'
await_end
tr -d '\000' < "$work/s.TLF" > "$work/log"
grep -a -q -F 'twice 2' "$work/log" || { cat "$work/log"; fail "the session did not go on"; }
echo "gtk session greeting: ok"
