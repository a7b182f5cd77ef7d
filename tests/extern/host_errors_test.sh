#!/bin/sh
# Host errors that must be told plainly: a command that cannot be started
# because no process can be had is event 76 (PROCESSOR TABLE FULL), and the
# session's output on a full device is reported once on standard error while
# the session goes on.
# Usage: host_errors_test.sh TARVOK
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; exit 1; }
cd "$work" || exit 1
export XDG_CONFIG_HOME="$work"

# Standard output on a full device: every line still runs (the last one
# leaves a file), and the failure is told once.
printf '%s\n' "1+1" "2+2" "⍬⍴⎕SH 'touch ran; echo x'" "3+3" | "$tarvok" > /dev/full 2> err
[ -e ran ] || { cat err; fail "the lines after the first result did not run"; }
n=$(grep -c "could not be written: No space left on device" err)
[ "$n" = 1 ] || { cat err; fail "the write failure was told $n times"; }

# No process to be had: a user of its own whose process limit is reached.
# (Run only where the test may take another user and lower a limit.)
chmod 755 "$work"
if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null && command -v prlimit >/dev/null &&
   [ "$(pgrep -u 65534 | wc -l)" = 0 ]; then
  printf '%s\n' "⎕SH 'true'" "⎕DMX.(EN OSError)" "⎕CMD 'true'" "⎕EN" |
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$work" prlimit --nproc=1:1 "$tarvok" > out 2>&1
  [ "$(grep -c '^PROCESSOR TABLE FULL$' out)" = 2 ] || { cat out; fail "⎕SH and ⎕CMD without a process"; }
  grep -q "^76  2 11  Resource temporarily unavailable" out || { cat out; fail "⎕DMX of event 76"; }
else
  echo "the process limit part needs another user: not run"
fi
echo ok
