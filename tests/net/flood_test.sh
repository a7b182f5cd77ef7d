#!/bin/sh
# A TCPSocket server flooded beyond its workspace goes on: a peer sends a
# burst larger than MAXWS without reading the echoed replies, then a last
# word, and only then reads everything back. The server's ⎕DQ never fails;
# every byte comes back, in order.
# Usage: flood_test.sh TARVOK [MEGABYTES]
set -u
command -v python3 >/dev/null || exit 77
tarvok=$1
mb=${2:-16}
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export GUI=headless XDG_CONFIG_HOME="$work/config"
cat > "$work/server.apl" <<APL
∇ r←echo m
 {}2 ⎕NQ(⊃m)'TCPSend' (3⊃m) ⋄ r←1 ⋄ n+←≢3⊃m
∇
∇ r←gone m
 ⎕EX'S' ⋄ r←0
∇
n←0
'S'⎕WC'TCPSocket' ('LocalPort' 0) ('Style' 'Raw') ('Event' ('TCPRecv' 'echo') ('TCPClose' 'gone') ('TCPError' 'gone'))
t←'$work/port' ⎕NCREATE 0 ⋄ (⍕'S'⎕WG'LocalPort') ⎕NAPPEND t ⋄ ⎕NUNTIE t
⎕DQ'S'
'received' n
)OFF
APL
(cd "$work" && MAXWS=4M timeout 120 "$tarvok" -q < server.apl > server.out 2>&1; echo $? > server.rc) &
i=0
while [ ! -s "$work/port" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
[ -s "$work/port" ] || { cat "$work/server.out"; echo "FAIL: the server did not listen"; exit 1; }
python3 - "$(cat "$work/port")" "$mb" <<'PY' || { wait; cat "$work/server.out" | tail -20; exit 1; }
import socket, sys, time
port, mb = int(sys.argv[1]), int(sys.argv[2])
burst = bytes(range(256)) * (mb << 12)
want = burst + b"END"
s = socket.create_connection(("127.0.0.1", port), timeout=60)
s.sendall(want)  # nothing is read meanwhile
got = bytearray()
deadline = time.monotonic() + 60
while len(got) < len(want) and time.monotonic() < deadline:
    chunk = s.recv(1 << 20)
    if not chunk:
        break
    got += chunk
s.close()
if bytes(got) != want:
    print("FAIL: %d of %d bytes came back%s" % (len(got), len(want), "" if want.startswith(bytes(got)) else ", not in order"))
    sys.exit(1)
PY
wait
n=$((mb * 1048576 + 3))
grep -q "^ received  $n$" "$work/server.out" || { tail -20 "$work/server.out"; echo "FAIL: the server's loop did not go on"; exit 1; }
grep -q "WS FULL" "$work/server.out" && { tail -20 "$work/server.out"; echo "FAIL: WS FULL reached the session"; exit 1; }
[ "$(cat "$work/server.rc")" = 0 ] || { tail -20 "$work/server.out"; echo "FAIL: server exit $(cat "$work/server.rc")"; exit 1; }
echo ok
