#!/bin/sh
# TCPSocket objects against real peers on 127.0.0.1: two interpreter
# processes exchanging arrays, a Python peer writing one byte at a time (and
# one speaking the Classic encoding), and
# curl asking an HTTP server written in APL.
# Usage: peers_test.sh TARVOK
set -u
command -v python3 >/dev/null && command -v curl >/dev/null || exit 77
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
export GUI=headless XDG_CONFIG_HOME="$work/config"
fail=0
check() {  # name, expected file, got file
  if ! cmp -s "$2" "$3"; then
    echo "FAIL: $1"; diff -u "$2" "$3"; fail=1
  else
    echo "ok: $1"
  fi
}
# Waits for the server's port file, as long as the server may run.
port_file() {
  end=$(($(date +%s) + 20))
  until [ -s "$work/port" ]; do
    [ "$(date +%s)" -lt "$end" ] || { echo "FAIL: waited 20 s for the server's port file"; exit 1; }
    sleep 0.05
  done
}
# The server's first lines: a listener whose port goes to a file.
listener() {  # style encoding event
  cat <<APL
'S'⎕WC'TCPSocket' ('LocalPort' 0) ('Style' '$1') ('Encoding' '$2') ('Event' $3)
t←'$work/port' ⎕NCREATE 0 ⋄ (⍕'S'⎕WG'LocalPort') ⎕NAPPEND t ⋄ ⎕NUNTIE t
APL
}

# ---- two interpreters: the client sends an array, the server answers ⌽⍵.
rm -f "$work/port"
{ cat <<'APL'
∇ r←answer m
 {}2 ⎕NQ(⊃m)'TCPSend' (⌽3⊃m) ⋄ r←1
∇
APL
  listener Apl Unicode "'TCPRecv' 'answer'"
  printf '%s\n' "⎕DQ'S'" ")OFF"
} > "$work/server.apl"
(cd "$work" && timeout 20 "$tarvok" -q < server.apl > server.out 2>&1; echo $? > server.rc) &
port_file
port=$(cat "$work/port")
cat > "$work/client.apl" <<APL
∇ r←got m
 ⎕←3⊃m ⋄ 'C'⎕WS'TargetState' 'closed' ⋄ r←1
∇
'C'⎕WC'TCPSocket' ('RemoteAddr' '127.0.0.1') ('RemotePort' $port) ('Style' 'Apl') ('Encoding' 'Unicode') ('Event' 'TCPRecv' 'got')
{}2 ⎕NQ'C' 'TCPSend' ((⍳3)'abc'(2 2⍴⍳4))
⎕DQ'C'
)OFF
APL
(cd "$work" && timeout 20 "$tarvok" -q < client.apl > client.out 2>&1; echo $? > client.rc)
wait
awk '/⎕DQ.C.$/ { on = 1; next } /\)OFF/ { on = 0 } on' "$work/client.out" > "$work/got"
echo "client $(cat "$work/client.rc") server $(cat "$work/server.rc")" >> "$work/got"
printf ' 1 2  abc  1 2 3 \n 3 4             \nclient 0 server 0\n' > "$work/want"
check "two interpreters: an array there, its reverse back" "$work/want" "$work/got"

# ---- a Python peer writing one byte at a time (style Apl, then Char UTF-8).
serve_peer() {  # name mode apl-file want
  rm -f "$work/port"
  (cd "$work" && timeout 20 "$tarvok" -q < "$3" > "$1.out" 2>&1) &
  timeout 25 python3 "$here/peer.py" "$work/port" "$2" || { echo "FAIL: $1: the peer failed"; fail=1; }
  wait
  awk '/^      ⎕DQ/ { on = 1; next } /\)OFF/ { on = 0 } on' "$work/$1.out" > "$work/$1.got"
  printf "$4" > "$work/$1.want"
  check "$1" "$work/$1.want" "$work/$1.got"
}
{ cat <<'APL'
x←(⍳3)'abc'(2 2⍴⍳4)
∇ acc m
 {}2 ⎕NQ(⊃m)'TCPSend' x
∇
∇ r←rcv m
 ⎕←'same: ',⍕x≡3⊃m ⋄ r←1
∇
∇ err m
 ⎕←'error: ',⍕2↓m
∇
APL
  listener Apl Unicode "('TCPAccept' 'acc')('TCPRecv' 'rcv')('TCPError' 'err')"
  printf '%s\n' "⎕DQ'S'" ")OFF"
} > "$work/frame.apl"
serve_peer "an Apl frame split anywhere; a 3 GB header refused" frame "$work/frame.apl" 'same: 1\nerror: 12  malloc \n'
# Encoding Classic: characters travel as their ⎕AV positions, both ways;
# one with no position cannot be sent.
{ cat <<'APL'
∇ acc m
 {}2 ⎕NQ(⊃m)'TCPSend' ⎕AV[98 201 251]
 ⎕←'no position: ',⍕{92::⎕EN ⋄ 2 ⎕NQ(⊃m)'TCPSend' ⍵}⎕UCS 12354
∇
∇ r←rcv m
 ⎕←'same: ',⍕⎕AV[98 201 251 34]≡3⊃m ⋄ r←1 ⋄ (⊃m)⎕WS'TargetState' 'closed' ⋄ ⎕EX'S'
∇
APL
  listener Apl Classic "('TCPAccept' 'acc')('TCPRecv' 'rcv')"
  printf '%s\n' "⎕DQ'S'" ")OFF"
} > "$work/classic.apl"
serve_peer "Classic: ⎕AV positions out and in" classic "$work/classic.apl" 'no position: 92\nsame: 1\n'
{ cat <<'APL'
txt←'' ⋄ n←0
∇ acc m
 ('L',⍕n+1)⎕WC'TCPSocket' ('SocketNumber' (3⊃m)) ('Event' ('TCPAccept' 'acc')('TCPRecv' 'rcv')('TCPClose' 'cls'))
∇
∇ rcv m
 txt,←{92::'<TE>' ⋄ ,3⊃⍵}m
∇
∇ cls m
 txt,←'|' ⋄ n+←1 ⋄ ⎕NUNTIE ('closed',⍕n) ⎕NCREATE 0 ⋄ →(n<3)/0 ⋄ ⎕EX'T'
∇
'T'⎕WC'Timer' ('Interval' 1000000)
APL
  listener Char UTF-8 "('TCPAccept' 'acc')('TCPRecv' 'rcv')('TCPClose' 'cls')"
  printf '%s\n' "⎕DQ'T'" "txt" ")OFF"
} > "$work/utf8.apl"
serve_peer "UTF-8 split across writes, urgent data, a stray continuation, a close inside a character" utf8 "$work/utf8.apl" \
  'OOB data not supported.\n      txt\naéb€|<TE>|z<TE>|\n'

# ---- HTTP: curl asks a Char/UTF-8 server written in APL.
rm -f "$work/port"
{ cat <<'APL'
req←''
∇ r←http m;body;crlf
 req,←3⊃m ⋄ r←1 ⋄ crlf←⎕UCS 13 10
 →(~∨/(crlf,crlf)⍷req)/0
 body←'Hello from APL ⍺⍵' ⋄ →('GET /hello '≡11↑req)/ok ⋄ body←'not found'
ok:{}2 ⎕NQ(⊃m)'TCPSend' ('HTTP/1.0 200 OK',crlf,'Content-Length: ',(⍕≢'UTF-8'⎕UCS body),crlf,crlf,body)
 (⊃m)⎕WS'TargetState' 'closed'
∇
APL
  listener Char UTF-8 "'TCPRecv' 'http'"
  printf '%s\n' "⎕DQ'S'" "'served'" ")OFF"
} > "$work/http.apl"
(cd "$work" && timeout 20 "$tarvok" -q < http.apl > http.out 2>&1; echo $? > http.rc) &
port_file
curl -s --max-time 5 "http://127.0.0.1:$(cat "$work/port")/hello" > "$work/curl.got"
echo >> "$work/curl.got"
wait
grep -c '^served$' "$work/http.out" >> "$work/curl.got"
cat "$work/http.rc" >> "$work/curl.got"
printf 'Hello from APL ⍺⍵\n1\n0\n' > "$work/curl.want"
check "HTTP: curl gets the page, the server ends" "$work/curl.want" "$work/curl.got"

exit $fail
