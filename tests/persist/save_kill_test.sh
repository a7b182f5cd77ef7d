#!/bin/sh
# A save killed (SIGKILL) while it writes leaves its temporary image beside
# the target; the next save to that name removes it, and only the
# temporaries of processes that are gone: one of a live process stays, and
# so do files whose names only look alike.
# Usage: save_kill_test.sh TARVOK
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
. "$(dirname "$0")/../own_kill.sh"
work=$(mktemp -d)
pid=""
live=""
cleanup() {
  exec 3>&- 2>/dev/null
  own_kill -9 "$pid"
  own_kill "$live"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $1"; ls -la "$work"; exit 1; }
cd "$work" || exit 1

# Three saves killed part-way: each leaves a temporary image (and each but
# the first removes those of the saves killed before it).
mkfifo in
for k in 1 2 3; do
  env XDG_CONFIG_HOME="$work" MAXWS=1G "$tarvok" < in > out 2>&1 &
  pid=$!
  exec 3> in
  printf '%s\n' "x←?2e7⍴0" ")SAVE big" >&3
  i=0
  until ls big.tws."$pid".*.tmp >/dev/null 2>&1; do
    [ $i -lt 3000 ] || fail "no temporary image appeared"
    sleep 0.01
    i=$((i + 1))
  done
  kill -9 "$pid"
  wait "$pid" 2>/dev/null
  pid=""
  exec 3>&-
done
[ -e big.tws ] && fail "a killed save made the image"

# A live process's temporary, and names that only look alike.
sleep 60 &
live=$!
: > "big.tws.$live.0.tmp"
for n in big.tws.123x.0.tmp big.tws.1.100.tmp big.tws.01.0.tmp big.tws.1.0.tmp.keep other.tws.1.0.tmp; do
  : > "$n"
done
printf '%s\n' "y←1" ")SAVE big" ")OFF" | env XDG_CONFIG_HOME="$work" "$tarvok" > out 2>&1 || fail "the save after the kills"
kept=$live
kill "$live"
live=""
grep -q "^big saved" out || { cat out; fail "not saved"; }
left=$(ls -a | grep '\.tmp' | sort | tr '\n' ' ')
want=$(printf '%s\n' "big.tws.$kept.0.tmp" big.tws.01.0.tmp big.tws.1.0.tmp.keep big.tws.1.100.tmp big.tws.123x.0.tmp \
  other.tws.1.0.tmp | sort | tr '\n' ' ')
[ "$left" = "$want" ] || fail "left behind: $left (want $want)"
echo "save kill test: passed"
