#!/bin/sh
# AVI clips of the Animation object under a virtual X server, the clips
# made by the test: an uncompressed one (24 bits, rows from the bottom)
# shows its first frame's two halves the right way up and its second frame
# after AnimPlay 1 1 1; a Motion JPEG one shows its frames; a clip with an
# audio stream says so on the status output and is a DOMAIN ERROR; a file
# that is not there is the no-such-file error.
# Usage: gtk_avi_test.sh TARVOK
#   (exit 77: no X server tools or no toolkit module)
set -u
tarvok=$1
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
command -v python3 >/dev/null 2>&1 || { echo "skipped: no python3"; exit 77; }

mk="python3 $here/make_avi.py"
$mk "$work/raw.avi" raw FF0000/00FF00 0000FF/0000FF || fail "the raw clip was not made"
$mk "$work/sound.avi" raw+sound FF0000/00FF00 || fail "the clip with sound was not made"
convert -size 16x16 xc:'#FFFF00' -quality 100 "$work/y.jpg" && convert -size 16x16 xc:'#FF00FF' -quality 100 "$work/m.jpg" ||
  fail "the JPEG frames were not made"
$mk "$work/mjpeg.avi" mjpeg "$work/y.jpg" "$work/m.jpg" || fail "the Motion JPEG clip was not made"

snapshot_input
cat >> "$work/in" <<'EOF'
shot←{tarvok_gtk3_snapshot ('F.A'⎕WG'Handle') ('WORK/',⍵,'.png')}
'F'⎕WC'Form' 'Avi' ('Coord' 'Pixel')('Posn' 50 50)('Size' 60 60)
'F.A'⎕WC'Animation' ('Posn' 10 10)('Size' 16 16)('Event' 'AnimStopped' 1)
⍝ Each frame is shown once (a run of one frame); ⎕DQ ends as it stops.
play←{_←2 ⎕NQ'F.A' 'AnimPlay' 1 ⍵ ⍵ ⋄ ⊃⎕DQ'F'}
2 ⎕NQ'F.A' 'AnimOpen' 'WORK/raw.avi'
_←play 0 ⋄ shot'raw0'
_←play 1 ⋄ shot'raw1'
2 ⎕NQ'F.A' 'AnimOpen' 'WORK/mjpeg.avi'
_←play 0 ⋄ shot'mj0'
_←play 1 ⋄ shot'mj1'
2 ⎕NQ'F.A' 'AnimOpen' 'WORK/sound.avi'
⎕←'EN ',⍕⎕EN
2 ⎕NQ'F.A' 'AnimOpen' 'WORK/none.avi'
⎕←'EN ',⍕⎕EN
EOF
sed -i "s|WORK|$work|g" "$work/in"
start_tarvok
await_end

# The colour of picture $1's pixel at $2 $3 (RRGGBB).
colour() { convert "$work/$1.png" -crop "1x1+$2+$3" +repage txt:- 2>/dev/null | tail -1 | sed 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/'; }
# Whether colour $1 is within 8 of $2 in each part (a JPEG's are near).
near() {
  for i in 1 3 5; do
    a=$(echo "$1" | cut -c$i-$((i + 1))) b=$(echo "$2" | cut -c$i-$((i + 1)))
    d=$((0x$a - 0x$b))
    [ $d -le 8 ] && [ $d -ge -8 ] || return 1
  done
}
for want in "raw0 8 3 FF0000" "raw0 8 12 00FF00" "raw1 8 3 0000FF" "raw1 8 12 0000FF" "mj0 8 8 FFFF00" "mj1 8 8 FF00FF"; do
  set -- $want
  [ -f "$work/$1.png" ] || fail "no picture $1 was taken"
  got=$(colour "$1" "$2" "$3")
  near "$got" "$4" || fail "picture $1 at $2 $3 is $got (want $4)"
done
grep -q -F 'AVI file includes sound data or is in a format not supported by the Animation object.' "$work/out" ||
  fail "the clip with sound did not say so"
sed -n 's/^EN //p' "$work/out" > "$work/ens"
printf '11\n102\n' > "$work/want"
cmp -s "$work/ens" "$work/want" || { diff "$work/want" "$work/ens"; fail "the errors differ"; }
echo "gtk avi: ok"
