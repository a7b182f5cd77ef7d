#!/bin/sh
# The memory-map monitor (2005⌶'host:port'): a listener on 127.0.0.1 gets
# messages 5, 1 and 2, then one 3 or 4 per block in address order, each
# block beginning where the one before ended; the result is 1 and the
# connection stays open until the next call (which gives 0 for a text
# without ":" or with port 0, connecting nowhere).
# Usage: memory_monitor_test.sh TARVOK
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $1"; echo "--- output:"; cat out; cat check 2>/dev/null; exit 1; }

cat > listen.py <<'PY'
import socket, struct, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
s.settimeout(20)
open("port.tmp", "w").write(str(s.getsockname()[1]))
import os
os.rename("port.tmp", "port")
c, _ = s.accept()
c.settimeout(20)
data = b""
while True:
    b = c.recv(65536)
    if not b:
        break
    data += b
msgs, i = [], 0
while i < len(data):
    t, n = data[i], data[i + 1]
    words = [struct.unpack(">q", data[i + 2 + 8 * k:i + 10 + 8 * k])[0] for k in range(n)]
    msgs.append((t, words))
    i += 2 + 8 * n
ok = len(msgs) > 3 and msgs[:3] == [(5, []), (1, [0]), (2, [0])]
nxt = 0
for t, w in msgs[3:]:
    ok = ok and t in (3, 4) and len(w) == 2 and w[0] == nxt and w[1] >= w[0]
    nxt = w[1] + 1 if len(w) == 2 else nxt
print("map ok" if ok else "bad map %r" % msgs[:8], file=open("check", "w"))
PY
timeout 30 python3 listen.py &
py=$!
n=0
while [ ! -f port ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
[ -f port ] || fail "no listener"
port=$(cat port)
printf "2005⌶'127.0.0.1:%s'\n2005⌶'127.0.0.1'\n2005⌶'127.0.0.1:0'\n2005⌶2\n2005⌶'a',⎕UCS 300\n" "$port" |
  timeout 20 "$tarvok" > out 2>&1
wait $py
grep -qx "map ok" check || fail "the map"
printf '%s\n' "      2005⌶'127.0.0.1:$port'" 1 "      2005⌶'127.0.0.1'" 0 "      2005⌶'127.0.0.1:0'" 0 \
  "      2005⌶2" "DOMAIN ERROR" "      2005⌶2" "          ∧" "      2005⌶'a',⎕UCS 300" "DOMAIN ERROR" \
  "      2005⌶'a',⎕UCS 300" "          ∧" "      EOF INTERRUPT" > want
cmp -s want out || fail "the results"
echo ok
