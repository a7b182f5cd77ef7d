#!/bin/sh
# Shared variables between real interpreter processes over the rendezvous
# folder (here one of the test's own): coupling, values both ways, the access
# state, retraction, a partner killed, the EXECUTE channel, access control
# that holds an assignment back, a Python peer that takes only the
# worksheet and text formats, and a peer of another user.
# Usage: sv_peers_test.sh TARVOK
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export GUI=headless XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
fail=0
check() {  # name, expected file, got file
  if ! cmp -s "$2" "$3"; then
    echo "FAIL: $1"; diff -u "$2" "$3"; fail=1
  else
    echo "ok: $1"
  fi
}
# Waits on a shared variable's degree (D) or access state (S), 20 s at most.
waits='D←{⍺←400 ⋄ (⍺≤0)∨⍵=⎕SVO ⍺⍺:⎕SVO ⍺⍺ ⋄ (⍺-1)(⍺⍺ D)⍵⊣⎕DL 0.05}
S←{⍺←400 ⋄ (⍺≤0)∨⍵≡⎕SVS ⍺⍺:⎕SVS ⍺⍺ ⋄ (⍺-1)(⍺⍺ S)⍵⊣⎕DL 0.05}'
run() {  # name: runs $work/name.apl in the background, output to name.out
  (cd "$work" && timeout 20 "$tarvok" -q < "$1.apl" > "$1.out" 2>&1; echo $? > "$1.rc") &
}
await_line() {  # file text: waits until the file holds a line that is the text
  i=0; while ! grep -qx -- "$2" "$1" 2>/dev/null && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
}

# ---- A serves X; B couples, reads, is answered, sets, retracts; C couples
# (A takes a second partner only once B's retraction decoupled it) and is killed.
cat > "$work/a.apl" <<APL
$waits
⎕WSID←'SVDEMO'
X←⍳5
'DDE:' ⎕SVO 'X'
('X' D) 2
('X' S) 0 0 1 1
X←'abc'
('X' S) 0 1 0 1
X
('X' D) 2
('X' D) 1
X
⎕SVR 'X'
X
)OFF
APL
cat > "$work/b.apl" <<APL
$waits
'DDE:Tarvok|SVDEMO' ⎕SVO 'X'
⎕SVS 'X'
X
('X' S) 0 1 0 1
X
X←'from B'
('X' S) 0 0 1 1
'DDE:Tarvok|SVDEMO' ⎕SVO 'E ⍎'
E←'any command'
E
⎕SVR 'X'
X
⎕SVO 'X'
)OFF
APL
# C offers again while A has not yet heard B go (A serves one partner at a time).
printf "%s\n" "O←{⍺←100 ⋄ (⍺≤0)∨2=r←'DDE:Tarvok|SVDEMO' ⎕SVO 'X':r ⋄ (⍺-1)∇ ⍵⊣⎕DL 0.1}" "O 0" "⎕DL 15" > "$work/c.apl"
run a
await_line "$work/a.out" 1
run b
await_line "$work/b.out" "      ⎕SVO 'X'"
# C couples and is killed with SIGKILL: A decouples and keeps the value.
# (No timeout around C: the shell that notes its id becomes the interpreter,
# which ends by itself after its ⎕DL.)
sh -c 'echo $$ > "$1"; exec "$2" -q' _ "$work/c.pid" "$tarvok" < "$work/c.apl" > "$work/c.out" 2>&1 &
await_line "$work/c.out" 2
# A has seen C coupled before C goes.
i=0; while [ "$(grep -cx 2 "$work/a.out")" -lt 2 ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
kill -KILL "$(cat "$work/c.pid")"
wait
cat > "$work/a.want" <<'OUT'
      ⎕WSID←'SVDEMO'
      X←⍳5
      'DDE:' ⎕SVO 'X'
1
      ('X' D) 2
2
      ('X' S) 0 0 1 1
0 0 1 1
      X←'abc'
      ('X' S) 0 1 0 1
0 1 0 1
      X
from B
      ('X' D) 2
2
      ('X' D) 1
1
      X
from B
      ⎕SVR 'X'
1
      X
from B
      )OFF
OUT
cat > "$work/b.want" <<'OUT'
      'DDE:Tarvok|SVDEMO' ⎕SVO 'X'
2
      ⎕SVS 'X'
0 1 0 1
      X
1 2 3 4 5
      ('X' S) 0 1 0 1
0 1 0 1
      X
abc
      X←'from B'
      ('X' S) 0 0 1 1
0 0 1 1
      'DDE:Tarvok|SVDEMO' ⎕SVO 'E ⍎'
2
      E←'any command'
      E
0
      ⎕SVR 'X'
2
      X
from B
      ⎕SVO 'X'
0
      )OFF
OUT
tail -n +3 "$work/a.out" > "$work/a.got"; echo "rc $(cat "$work/a.rc")" >> "$work/a.got"; echo "rc 0" >> "$work/a.want"
tail -n +3 "$work/b.out" > "$work/b.got"; echo "rc $(cat "$work/b.rc")" >> "$work/b.got"; echo "rc 0" >> "$work/b.want"
check "the server: coupled, answered, decoupled by a retraction and by a killed partner" "$work/a.want" "$work/a.got"
check "the client: 0 1 0 1 before use, values both ways, ⍎ refused, retraction keeps the value" "$work/b.want" "$work/b.got"

# ---- Access control 1 1 1 1 on both sides: A's second assignment waits
# until B has used the first. (The link is warm: B asks A for each value
# as it uses it, so A stays until B, having used the last, has gone.)
cat > "$work/a2.apl" <<APL
$waits
⎕WSID←'SVCTL'
X←0
'DDE:' ⎕SVO 'X'
('X' D) 2
1 1 1 1 ⎕SVC 'X'
('X' S) 0 0 1 1
X←1
t←⎕AI[3] ⋄ X←2 ⋄ 900<⎕AI[3]-t
('X' D) 1
)OFF
APL
cat > "$work/b2.apl" <<APL
$waits
'DDE:Tarvok|SVCTL' ⎕SVO 'X'
1 1 1 1 ⎕SVC 'X'
X
('X' S) 0 1 0 1
⎕DL 1.5
X
X
)OFF
APL
run a2
await_line "$work/a2.out" 1
run b2
wait
tail -n 5 "$work/a2.out" > "$work/a2.got"
printf "      t←⎕AI[3] ⋄ X←2 ⋄ 900<⎕AI[3]-t\n1\n      ('X' D) 1\n1\n      )OFF\n" > "$work/a2.want"
check "⎕SVC 1 1 1 1: the second assignment waits for the partner's use" "$work/a2.want" "$work/a2.got"
grep -A1 -x '      X' "$work/b2.out" | grep -vx -- '--' > "$work/b2.got"
printf '      X\n0\n      X\n1\n      X\n2\n' > "$work/b2.want"
check "⎕SVC 1 1 1 1: each use sees the next value" "$work/b2.want" "$work/b2.got"

# ---- A program that speaks the frames but not the native formats: values
# come as Wk3 (an advise link) and as text (a request), and go as Wk3; it
# accepts commands, so the ⍎ variable reads 1.
rm -f "$work"/run/tarvok/sv/*.sock  # C's, left by SIGKILL
timeout 25 python3 "$(dirname "$0")/sv_peer.py" "$work/run/tarvok/sv" "$work/py.ready" "$work/py.log" &
await_line "$work/py.ready" ready
cat > "$work/p.apl" <<APL
$waits
'DDE:PYPEER|DEMO' ⎕SVO 'X'
X
X←4 5 6
('X' S) 0 1 0 1
X
'DDE:PYPEER|DEMO' ⎕SVO 'T'
T
'DDE:PYPEER|DEMO' ⎕SVO 'E ⍎'
E←'do this'
E
)OFF
APL
(cd "$work" && timeout 20 "$tarvok" -q < p.apl > p.out 2>&1)
wait
tail -n +3 "$work/p.out" > "$work/p.got"
cat "$work/py.log" >> "$work/p.got"
cat > "$work/p.want" <<'OUT'
      'DDE:PYPEER|DEMO' ⎕SVO 'X'
2
      X
1 2 3
      X←4 5 6
      ('X' S) 0 1 0 1
0 1 0 1
      X
8 10 12
      'DDE:PYPEER|DEMO' ⎕SVO 'T'
2
      T
1 2
3 4
      'DDE:PYPEER|DEMO' ⎕SVO 'E ⍎'
2
      E←'do this'
      E
1
      )OFF
advise 0 warm
advise 1 hot
advise 2 hot
poke 4 5 6
execute do this
OUT
check "a peer without the native formats: a warm link asked first, Wk3 and text in, Wk3 out, a command accepted" "$work/p.want" "$work/p.got"

# ---- A client of another kind: a hot advise link in Wk3 gets each update
# (the next one waits for its acknowledgement), a warm one only notices, a
# request in 8-bit text is answered in text. The values change once both
# links are there (an update sent before W's link was acknowledged would
# be read as that acknowledgement).
rm -f "$work"/run/tarvok/sv/*.sock
cat > "$work/s.apl" <<APL
$waits
⎕WSID←'SVCLIENT'
X←1 2 3
W←'w'
'DDE:' ⎕SVO 'X'
'DDE:' ⎕SVO 'W'
('X' D) 2
('W' D) 2
X←4 6 8
W←'v'
X←10 12 14
X←16
('X' D) 1
)OFF
APL
run s
await_line "$work/s.out" 1
sock=$(ls "$work"/run/tarvok/sv/*.sock | head -1)
(cd "$(dirname "$0")" && timeout 20 python3 sv_client.py "$sock" SVCLIENT) > "$work/sc.got" 2>&1
wait
cat > "$work/sc.want" <<'OUT'
initiate ack
advise X ack
advise W ack
update X 2 4 6 8
update W 0 bytes
update X 2 10 12 14
update X 2 16
text b'16\x00'
OUT
check "a client of another kind: advise links in Wk3, hot and warm, a request in text" "$work/sc.want" "$work/sc.got"

# ---- A peer of another user is closed without an answer.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && [ -x /usr/bin/python3 ]; then
  printf "%s\n" "⎕WSID←'SVUID'" "X←1" "'DDE:' ⎕SVO 'X'" "⎕DL 3" ")OFF" > "$work/u.apl"
  rm -f "$work"/run/tarvok/sv/*.sock  # C's, left by SIGKILL
  run u
  await_line "$work/u.out" 1
  sock=$(ls "$work"/run/tarvok/sv/*.sock | head -1)
  chmod 755 "$work" "$work/run" "$work/run/tarvok" "$work/run/tarvok/sv"; chmod 777 "$sock"
  setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 - "$sock" > "$work/uid.got" 2>&1 <<'PY'
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(10)
s.connect(sys.argv[1])
item, data = b"Tarvok", b"SVUID"
try:
    s.sendall(struct.pack("<IHHII", 12 + len(item) + len(data), 992, 0, 0, len(item)) + item + data)
    print("closed" if s.recv(64) == b"" else "answered")
except (BrokenPipeError, ConnectionResetError):
    print("closed")
PY
  wait
  echo closed > "$work/uid.want"
  check "a peer of another user is closed" "$work/uid.want" "$work/uid.got"
fi
exit $fail
