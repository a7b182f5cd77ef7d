#!/bin/sh
# Service mode without a service manager: APL_ServiceInstall writes the unit
# into SERVICE_UNIT_DIR and asks systemctl (a stub on PATH that records its
# calls) to reload and enable it; a name that cannot be a unit's fails;
# APL_ServiceUninstall disables and removes it. APL_ServiceRun tells the
# test's NOTIFY_SOCKET READY=1; SIGTERM reaches the ServiceNotification
# callback (which sets the state to stopped and ends: STOPPING=1, exit 0);
# with no callback the report comes and the run ends with 0. The prompt
# ends a run: 0, or 2 after an untrapped error.
# Usage: service_test.sh TARVOK
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
work=$(pwd -P)
export XDG_CONFIG_HOME="$work/config"
fail() { echo "FAIL: $1"; echo "--- output:"; cat out; exit 1; }

mkdir bin units
cat > bin/systemctl <<EOF2
#!/bin/sh
echo "\$*" >> "$work/calls"
EOF2
chmod +x bin/systemctl
export SERVICE_UNIT_DIR="$work/units"

PATH="$work/bin:$PATH" timeout 20 "$tarvok" APL_ServiceInstall=orders orders.tws 'LIMIT=50%' 'COST=$HOME' 'NOTE=a b' > out 2>&1
[ $? -eq 0 ] || fail "install: exit code"
grep -qx "Service orders successfully installed" out || fail "install: the report"
unit=units/orders.service
[ -f $unit ] || fail "install: no unit"
grep -qx "Type=notify" $unit || fail "install: the unit's type"
grep -qx "WorkingDirectory=$work" $unit || fail "install: the working folder"
grep -qxF "ExecStart=\"$tarvok\" \"APL_ServiceRun=orders\" \"orders.tws\" \"LIMIT=50%%\" \"COST=\$\$HOME\" \"NOTE=a b\" \"RunAsService=1\"" $unit ||
  { cat $unit; fail "install: ExecStart"; }
grep -q "daemon-reload$" calls && grep -q "enable orders.service$" calls || fail "install: systemctl calls"

PATH="$work/bin:$PATH" timeout 20 "$tarvok" 'APL_ServiceInstall=bad/name' > out 2>&1
[ $? -ne 0 ] || fail "a bad name: exit code"
grep -q "^Service bad/name installation failed" out || fail "a bad name: the report"
[ "$(ls units)" = "orders.service" ] || fail "a bad name wrote a unit"

PATH="$work/bin:$PATH" timeout 20 "$tarvok" APL_ServiceUninstall=orders > out 2>&1
[ $? -eq 0 ] || fail "uninstall: exit code"
[ ! -e $unit ] || fail "uninstall: the unit stays"
grep -q "disable orders.service$" calls || fail "uninstall: systemctl disable"

# The runs: a workspace whose ⎕LX binds (or not) the notification and waits.
cat > mk.in <<'EOF2'
∇ Stop msg;t
  t←'cb.txt' ⎕NCREATE 0 ⋄ (⍕3⊃msg) ⎕NAPPEND t ⋄ ⎕NUNTIE t
  2 ⎕NQ '.' 'SetServiceState' (48 1)
  ⎕OFF
∇
⎕LX←'''.'' ⎕WS ''Event'' ''ServiceNotification'' ''Stop'' ⋄ ⎕NUNTIE ''ready'' ⎕NCREATE 0 ⋄ ⎕DQ ''.'''
)SAVE bound
⎕LX←'⎕NUNTIE ''ready'' ⎕NCREATE 0 ⋄ ⎕DL 30'
)SAVE unbound
⎕LX←'x←1+1'
)SAVE quiet
⎕LX←'÷0'
)SAVE failing
)OFF
EOF2
timeout 20 "$tarvok" < mk.in > out 2>&1 || fail "making the workspaces"

run_and_stop() {
  rm -f ready cb.txt notes
  python3 "$here/notify_listener.py" "$work/notify" notes 20 & listener=$!
  n=0
  while [ ! -S notify ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
  [ -S notify ] || fail "waited 20 s for the notification listener's socket"
  NOTIFY_SOCKET="$work/notify" timeout 20 "$tarvok" APL_ServiceRun=orders "$1.tws" > out 2>&1 & t=$!
  n=0
  while [ ! -f ready ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
  [ -f ready ] || fail "waited 20 s for the service ($1) to start"
  kid=$(pgrep -P $t)
  [ -n "$kid" ] && kill -TERM "$kid"
  wait $t
  rc=$?
  # The listener may not have read the last datagram yet on a loaded machine.
  n=0
  while [ "$1" = bound ] && ! grep -qx "STOPPING=1" notes 2>/dev/null && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
  kill $listener 2>/dev/null
  wait $listener 2>/dev/null
  return $rc
}
run_and_stop bound
rc=$?
[ $rc -eq 0 ] || fail "a stop with a callback: exit code $rc"
[ "$(cat cb.txt)" = "1" ] || fail "the callback did not get control code 1"
grep -qx "READY=1" notes || fail "no READY=1"
grep -qx "STOPPING=1" notes || fail "no STOPPING=1"
run_and_stop unbound
rc=$?
[ $rc -eq 0 ] || fail "a stop without a callback: exit code $rc"
grep -q "failed to respond service notification: callback function not registered" out ||
  fail "a stop without a callback: the report"

NOTIFY_SOCKET="$work/none" timeout 20 "$tarvok" APL_ServiceRun=orders quiet.tws > out 2>&1
[ $? -eq 0 ] || fail "the prompt after ⎕LX: exit code"
NOTIFY_SOCKET="$work/none" timeout 20 "$tarvok" APL_ServiceRun=orders failing.tws > out 2>&1
[ $? -eq 2 ] || fail "the prompt after an error: exit code"
exit 0
