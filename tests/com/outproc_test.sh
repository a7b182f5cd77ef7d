#!/bin/sh
# A second interpreter drives the first's exported OLEServers: the client
# starts the server process itself (the registry's LocalServer32 and
# -Embedding), calls it through the socket, and sees each run mode: MultiUse
# gives each client an instance of its own in one process, SingleUse one
# process per client, RunningObject one shared object. Then the server is
# killed: the client's next call is a DOMAIN ERROR naming
# RPC_E_DISCONNECTED, at once. The server's events reach the client's
# callbacks over the same stream, inside the call that raised them, and a
# callback may call the server back, through the same object or another; an object shared by two clients
# raises its event to both, the one whose call it is not included. Run once as it is and once with every block
# moved at each allocation. A server whose workspace does not load tells
# the client why. Usage: outproc_test.sh TARVOK
set -u
tarvok=$1
. "$(dirname "$0")/../own_kill.sh"
dir=$(mktemp -d)
client=
cleanup() {
  [ -n "$client" ] && own_kill -KILL "$client"
  rm -rf "$dir"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Waits (at most a minute) for a line matching $2 in file $1.
await_line() {
  n=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    n=$((n + 1))
    [ $n -gt 600 ] && return 1
    sleep 0.1
  done
}

cat > "$dir/make.apl" <<APL
'Calc'⎕WC'OLEServer'
Calc.n←0
Calc.⎕FX 'r←Add ab' 'r←+/ab'
Calc.⎕FX 'r←Bump x' 'n+←x' 'r←n'
Calc.⎕FX 'r←Pid' 'r←⍎⊃⎕SH''echo \$PPID'''
'One'⎕WC'OLEServer' ('RunMode' 'singleuse')
One.n←0
One.⎕FX 'r←Bump x' 'n+←x' 'r←n'
One.⎕FX 'r←Pid x' 'r←⍎⊃⎕SH''echo \$PPID'''
'Run'⎕WC'OLEServer' ('RunMode' 'RunningObject')
Run.n←0
Run.⎕FX 'r←Bump x' 'n+←x' 'r←n'
Run.⎕FX 'r←Pid x' 'r←⍎⊃⎕SH''echo \$PPID'''
Run.ExportedEvents←,⊂'Ping'
Run.⎕FX 'r←Fire x;z' 'z←4 ⎕NQ ⎕THIS ''Ping'' x' 'r←x'
'Ev'⎕WC'OLEServer'
Ev.ExportedEvents←,⊂'Ping'
2 ⎕NQ 'Ev' 'SetEventInfo' 'Ping' ('VT_VOID' ('n' 'VT_I4'))
Ev.⎕FX 'r←Fire x;z' 'z←4 ⎕NQ ⎕THIS ''Ping'' x' 'r←x'
Ev.⎕FX 'r←Twice x' 'r←2×x'
)SAVE $dir/servers
2 ⎕NQ 'Calc' 'OLERegister'
)OFF
APL
"$tarvok" < "$dir/make.apl" > "$dir/make.out" 2>&1
grep -q 'LocalServer32=' "$XDG_CONFIG_HOME/tarvok/com/registry" 2>/dev/null || {
  cat "$dir/make.out" "$XDG_CONFIG_HOME/tarvok/com/registry"
  echo "FAIL: servers not registered"
  exit 1
}

fail=0
for stress in 0 1; do
  rm -f "$dir/in" "$dir/client.out"
  mkfifo "$dir/in"
  TARVOK_STRESS=$stress "$tarvok" < "$dir/in" > "$dir/client.out" 2>&1 &
  client=$!
  exec 3> "$dir/in"
  cat >&3 <<'APL'
'c'⎕WC'OLEClient' ('ClassName' 'tarvok.Calc')
'd'⎕WC'OLEClient' ('ClassName' 'tarvok.Calc')
'add: ',⍕c.Add 2 3
⍝ An enclosed array is one argument: the server sees the array.
'one: ',⍕c.Add ⊂1 2 3 4
m←c.Bump 1
m,←c.Bump 1
m,←d.Bump 1
'multi: ',⍕m,c.Pid=d.Pid
'o1'⎕WC'OLEClient' ('ClassName' 'tarvok.One')
'o2'⎕WC'OLEClient' ('ClassName' 'tarvok.One')
s←o1.Bump 1
s,←o2.Bump 1
'single: ',⍕s,(o1.Pid 0)≠o2.Pid 0
'r1'⎕WC'OLEClient' ('ClassName' 'tarvok.Run')
'r2'⎕WC'OLEClient' ('ClassName' 'tarvok.Run')
q←r1.Bump 1
q,←r2.Bump 1
'running: ',⍕q,(r1.Pid 0)=r2.Pid 0
⎕FX 'H1 m' 'ran,←1'
⎕FX 'H2 m' 'ran,←2'
ran←⍬
r1.onPing←'H1'
r2.onPing←'H2'
z←r2.Fire 5
'ran: ',⍕ran
'e'⎕WC'OLEClient' ('ClassName' 'tarvok.Ev')
⎕FX 'Heard m' 'seen,←2↓m' 'seen,←e.Twice⊃⌽m' 'seen,←c.Add 1 2'
seen←⍬
e.onPing←'Heard'
'fired: ',⍕e.Fire 21
'seen: ',⍕seen
ran←⍬
'pid: ',⍕c.Pid
APL
  if ! await_line "$dir/client.out" '^pid: '; then
    echo "FAIL (moving blocks: $stress): no answer from the servers"
    cat "$dir/client.out"
    fail=1
    exec 3>&-
    own_kill -KILL "$client"
    client=
    continue
  fi
  # Another process raises the shared object's event while this client
  # waits at its prompt: the event waits in the queue, its callbacks run by
  # the next ⎕DQ.
  printf '%s\n' "'r'⎕WC'OLEClient' ('ClassName' 'tarvok.Run')" "'elsewhere: ',⍕r.Fire 7" ')OFF' |
    TARVOK_STRESS=$stress timeout 60 "$tarvok" > "$dir/other.out" 2>&1
  grep -q '^elsewhere: 7$' "$dir/other.out" || {
    echo "FAIL (moving blocks: $stress): the other client's call"
    cat "$dir/other.out"
    fail=1
  }
  cat >&3 <<'APL'
'idle: ',⍕ran
⎕FX 'Stop m' '⎕EX ''t'''
't'⎕WC'Timer' ('Interval' 10)('Event' 'Timer' 'Stop')
⎕DQ 't'
'queued: ',⍕ran[⍋ran]
APL
  await_line "$dir/client.out" '^queued: ' || echo "FAIL (moving blocks: $stress): no line queued:"
  server=$(sed -n 's/^pid: //p' "$dir/client.out")
  # Only the client's own child serving it is signalled.
  parent=$(sed 's/.*) //' "/proc/$server/stat" 2>/dev/null | cut -d' ' -f2)
  if [ "$parent" = "$client" ] && tr '\0' ' ' < "/proc/$server/cmdline" | grep -q -- '-Embedding'; then
    kill -KILL "$server"
  else
    echo "FAIL (moving blocks: $stress): the server $server is not the client's"
    fail=1
  fi
  cat >&3 <<'APL'
c.Add 1 1
'after: ',⊃'.'⎕WG'LastError'
'other: ',⍕o1.Bump 1
)OFF
APL
  exec 3>&-
  n=0
  while kill -0 "$client" 2>/dev/null; do
    n=$((n + 1))
    [ $n -gt 600 ] && break
    sleep 0.1
  done
  own_kill -KILL "$client"
  # A client that leaves with objects of a server still open lets them go
  # (the leak checker of a sanitizer build fails it otherwise).
  wait "$client"
  rc=$?
  client=
  if [ $rc -ne 0 ]; then
    echo "FAIL (moving blocks: $stress): the client ended with $rc"
    fail=1
  fi
  out="$dir/client.out"
  for want in '^idle: $' '^queued: 1 2$' '^add: 5$' '^one: 10$' '^multi: 1 2 1 1$' '^single: 1 1 1$' '^running: 1 2 1$' '^fired: 21$' '^seen: 21 42 3$' '^ran: 2 1$' '^DOMAIN ERROR' \
      'RPC_E_DISCONNECTED' '^after: RPC_E_DISCONNECTED$' '^other: 2$'; do
    if ! grep -q "$want" "$out"; then
      echo "FAIL (moving blocks: $stress): no line $want"
      fail=1
    fi
  done
  [ $fail -eq 0 ] || cat "$out"
done

# A client that leaves with objects of other processes still open, one with
# an event sink, loses no memory: under valgrind where there is one (a
# sanitizer build's own leak checker sees to it there).
if command -v valgrind >/dev/null 2>&1 && ! grep -qa __asan_init "$tarvok"; then
  printf '%s\n' "'o'⎕WC'OLEClient' ('ClassName' 'tarvok.One')" "'r'⎕WC'OLEClient' ('ClassName' 'tarvok.Run')" \
    "r.onPing←'H'" "'left: ',⍕r.Bump 1" ')OFF' |
    timeout 120 valgrind -q --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=99 "$tarvok" \
      > "$dir/leak.out" 2>&1
  rc=$?
  if [ $rc -ne 0 ] || ! grep -q '^left: 1$' "$dir/leak.out"; then
    echo "FAIL: the client that left with objects open ended with $rc"
    cat "$dir/leak.out"
    fail=1
  fi
fi

# A server whose workspace does not load serves nothing and tells its client
# why: the client's ⎕WC is DOMAIN ERROR, and the Root's LastError holds
# CO_E_SERVER_EXEC_FAILURE, the server's reason and the class asked for. A
# workspace that is not there, and a file that is no workspace.
reg="$XDG_CONFIG_HOME/tarvok/com/registry"
cp "$reg" "$dir/registry.good"
printf 'no workspace' > "$dir/junk.dws"
for case in "gone|could not be loaded: ws not found" "junk.dws|could not be loaded: $dir/junk.dws is not a ws."; do
  ws=${case%%|*}
  want=${case#*|}
  sed "s|\"$dir/servers\"|\"$dir/$ws\"|" "$dir/registry.good" > "$reg"
  printf '%s\n' "'c'⎕WC'OLEClient' ('ClassName' 'tarvok.Calc')" "⎕PW←1000" \
    "e←'.'⎕WG'LastError' ⋄ 'why: ',(⊃e),' | ',(2⊃e),' | ',7⊃e" ')OFF' |
    timeout 60 "$tarvok" > "$dir/failed.out" 2>&1
  for line in 'DOMAIN ERROR: There is no class factory for the server' \
      "^why: CO_E_SERVER_EXEC_FAILURE | Tarvok APL could not initialise because the workspace $dir/$ws $want | tarvok.Calc\$"; do
    grep -q -- "$line" "$dir/failed.out" || {
      echo "FAIL ($ws): no line $line"
      cat "$dir/failed.out"
      fail=1
    }
  done
done
cp "$dir/registry.good" "$reg"
[ $fail -eq 0 ] && echo "outproc: ok"
exit $fail
