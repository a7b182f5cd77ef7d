#!/bin/sh
# System errors: 1300⌶42 and a fault of the interpreter (a SIGSEGV sent mid-
# wait) write an aplcore and end with exit code 3; )COPY reads a variable back
# from it, past the records that follow the image (not when one is damaged).
# The APL stack goes into the aplcore and, with the explanation, to standard
# error. APLCORENAME's numbering counts only prefix, digits and suffix and
# MAXAPLCORES deletes the oldest of those; MaxAplcores=0 writes none; the
# event-log file hears of it at level 1, not at 1000; PassExceptionsToOpSys
# leaves the fault to the system. DumpWS writes the same dump of a running
# session; CoreDump a core a debugger reads.
# Usage: aplcore_test.sh TARVOK
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
work=$(pwd -P)
export XDG_CONFIG_HOME="$work/config"
fail() { echo "FAIL: $1"; echo "--- output:"; cat out; exit 1; }
run() { timeout 20 "$tarvok" > out 2>&1; }

printf "keep←⍳5\n∇f\n g\n∇\n∇g\n 1300⌶42\n∇\n⎕WSID←'orders'\nf\n" | run
[ $? -eq 3 ] || fail "1300⌶42: exit code"
grep -q "^Syserror: 42 code: " out || fail "1300⌶42: the report"
grep -qx "An aplcore file \"$work/aplcore\" has been created." out || fail "1300⌶42: the aplcore line"
grep -aq '^!BuildID: *0x[0-9a-f]\{8\}$' aplcore || fail "the aplcore's build identifier"
grep -aq '^APLStack: END\.$' aplcore || fail "the aplcore's APL stack"
# The start-up settings, the revision and the build's date in the text.
for item in DFLAGS MAXWS MAXWP FXQLX SESSION INASCII QUIT PBANNER EXITCODE LOAD_EVENT DEFAULT_QFILE FAST_FCHK \
  SVN_REVISION sediment; do
  grep -aq "^!$item: " aplcore || fail "the aplcore's $item"
done
grep -aq '^Created: [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]\{4\} at [0-9:]\{8\}$' aplcore || fail "the aplcore's build date"
# The APL stack, newest first, in the aplcore and with the explanation on
# standard error; the workspace's name in both.
[ "$(grep -a '^APLStack: ' aplcore | tr '\n' '|')" = "APLStack: g[1]|APLStack: f[1]|APLStack: END.|" ] ||
  fail "the aplcore's APL stack lines"
grep -aq '^WSID: orders' aplcore || fail "the aplcore's WSID"
grep -qx "A fatal error has occurred. Tarvok APL cannot continue." out || fail "the explanation"
grep -q "^In workspace orders.* (process ID:[0-9]*)$" out || fail "the explanation's workspace"
[ "$(sed -n '/^APL Stack trace->$/,/^<-End of APL Stack trace$/p' out | tr '\n' '|')" = \
  "APL Stack trace->|g[1]|f[1]|<-End of APL Stack trace|" ] || fail "the APL stack on standard error"
# After the main arena's image: the further records, each its number and
# words, up to the text block; the machine stack (26) wrapped as one block.
python3 - aplcore > records <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
total = -struct.unpack('<i', d[12:16])[0]
at, seen = 12 + 4 * total, []
assert d[2] == 14
while not d[at:at + 12].startswith(b'\n====='):
    assert d[at] == 0xAA and d[at + 1] == 3, at
    num, words = d[at + 2], struct.unpack('<I', d[at + 4:at + 8])[0]
    if num == 26:
        assert struct.unpack('<i', d[at + 12:at + 16])[0] == -words
    seen.append(num)
    at += 12 + 4 * words
print(' '.join(map(str, seen)))
PY
grep -qw 26 records || fail "the aplcore's records: $(cat records)"
printf ")COPY aplcore keep\n+/keep\n" | run
grep -qx "15" out || fail ")COPY from the aplcore"
# A damaged record after the image: the file is no aplcore.
cp aplcore damaged
total=$(od -An -t d4 -j 12 -N 4 damaged | tr -d ' ')
printf 'Z' | dd of=damaged bs=1 seek=$((12 + 4 * -total)) conv=notrunc 2>/dev/null
printf ")COPY damaged keep\n+/keep\n" | run
! grep -qx "15" out || fail ")COPY from a damaged aplcore"

# A fault of the interpreter: a SIGSEGV sent while it waits.
segv() {
  rm -f ready
  printf "x←42\n⎕NUNTIE 'ready' ⎕NCREATE 0\n⎕DL 30\n" > in
  timeout 20 "$tarvok" < in > out 2>&1 &
  t=$!
  n=0
  while [ ! -f ready ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
  [ -f ready ] || fail "waited 20 s for the interpreter to wait in ⎕DL"
  kid=$(pgrep -P $t)
  [ -n "$kid" ] && kill -SEGV "$kid"
  wait $t
}
segv
rc=$?
[ $rc -eq 3 ] || fail "SIGSEGV: exit code $rc"
# The report's code is the C library's error number, as the aplcore's errno.
err=$(grep -a '^!errno:' aplcore | awk '{print $2}')
[ -n "$err" ] && grep -qx "Syserror: 999 code: $err" out || fail "SIGSEGV: the report (errno $err)"
grep -aq '^!ExceptionCode: *0x0000000b$' aplcore || fail "SIGSEGV: the exception in the aplcore"
printf ")COPY aplcore x\nx\n" | run
grep -qx "42" out || fail ")COPY after a fault"
rm -f aplcore
PassExceptionsToOpSys=1 segv
rc=$?
# Under the sanitizers the handler before ours is the address sanitizer's,
# which reports the fault and aborts.
want=139
[ -n "${TARVOK_SANITIZED:-}" ] && want=134
[ $rc -eq $want ] || fail "PassExceptionsToOpSys: ended by $rc, not by the handler before ours"
[ ! -f aplcore ] || fail "PassExceptionsToOpSys: an aplcore"

# Numbering: only core<digits>.dmp count; the oldest goes at MAXAPLCORES.
mkdir cores
touch -d '2 days ago' cores/core1.dmp cores/score.dmp cores/core.dmp cores/core5x.dmp
touch cores/core3.dmp
printf "1300⌶7\n" | APLCORENAME="$work/cores/core*.dmp" MAXAPLCORES=2 run
[ -f cores/core4.dmp ] || fail "the numbered aplcore core4.dmp"
[ ! -f cores/core1.dmp ] || fail "the oldest numbered aplcore stays"
for f in score.dmp core.dmp core5x.dmp core3.dmp; do [ -f cores/$f ] || fail "$f was deleted"; done
for bad in "$work/co*re/x*" "$work/a*b*"; do
  printf "1300⌶7\n" | APLCORENAME="$bad" run
  grep -qx "An aplcore file \"$work/aplcore\" has been created." out || fail "APLCORENAME $bad"
done

# DumpWS: the running session's dump, a new file the owner alone reads,
# never in place of a file that is there (nor through a link); )COPY reads it.
mkdir dumps && cd dumps || exit 1
echo keep > taken
ln -s "$work/dumps/victim" link
printf "x←⍳4\n2 ⎕NQ'.' 'DumpWS' 'dump'\n2 ⎕NQ'.' 'DumpWS' 'taken'\n2 ⎕NQ'.' 'DumpWS' 'link'\n2 ⎕NQ'.' 'DumpWS' 'd*.dmp' 0\n2 ⎕NQ'.' 'DumpWS' 'd*.dmp'\n" | run
[ "$(grep -x '[01]' out | tr -d '\n')" = 10011 ] || fail "DumpWS: the results"
[ "$(stat -c %a dump)" = 600 ] || fail "DumpWS: the dump's mode"
[ "$(cat taken)" = keep ] || fail "DumpWS replaced a file"
[ ! -e victim ] || fail "DumpWS wrote through a link"
[ -f d1.dmp ] && [ -f d2.dmp ] || fail "DumpWS: the numbered dumps"
[ "$(ls | wc -l)" = 6 ] || fail "DumpWS left a file behind: $(ls)"
grep -aq '^!syserror: *993$' dump || fail "DumpWS: the number 993 in the text"
printf ")COPY dump x\n+/x\n" | run
grep -qx "10" out || fail ")COPY from a dump"

# CoreDump: an ELF core of a copy of the process, the owner's alone, never in
# place of a file; with no name the setting tarvok_core_file names it.
printf "2 ⎕NQ'.' 'CoreDump' 'core.t'\n2 ⎕NQ'.' 'CoreDump' 'core.t'\n2 ⎕NQ'.' 'CoreDump'\n" | run
[ "$(grep -x '[01]' out | tr -d '\n')" = 100 ] || fail "CoreDump: the results"
printf "2 ⎕NQ'.' 'CoreDump'\n" | tarvok_core_file="$work/dumps/named.core" run
[ "$(grep -x '[01]' out)" = 1 ] && [ -f named.core ] || fail "CoreDump: the name of the setting"
[ "$(stat -c %a core.t)" = 600 ] || fail "CoreDump: the core's mode"
readelf -h core.t | grep -q 'CORE (Core file)' || fail "CoreDump: not an ELF core"
if command -v gdb > /dev/null; then
  timeout 60 gdb -batch -nx -ex bt "$tarvok" core.t > out 2>&1
  grep -q 'core_dump_start' out || fail "CoreDump: the debugger's stack"
fi

# ErrorOnExternalException: the system error of an external library (995)
# is APL error 91, which :Trap 91 catches; nothing is written.
printf "∇f\n:Trap 91\n1300⌶995\n:Else\n⎕←'caught' ⎕DMX.EN\n:EndTrap\n∇\nf\n" | ErrorOnExternalException=1 run
[ $? -eq 2 ] && grep -q "caught  91" out || fail "ErrorOnExternalException: 1300⌶995 trapped"
[ ! -f aplcore ] || fail "ErrorOnExternalException: an aplcore"
cd "$work" || exit 1

# A setting's name in any case: MAXAPLCORES=0 is MaxAplcores=0.
for setting in MaxAplcores=0 MAXAPLCORES=0; do
  rm -f aplcore
  printf "1300⌶7\n" | env "$setting" timeout 20 "$tarvok" > out 2>&1
  [ $? -eq 3 ] || fail "$setting: exit code"
  grep -qx "  Aplcore was not created." out || fail "$setting: the report"
  [ ! -f aplcore ] || fail "$setting: an aplcore"
done

printf "1300⌶8\n" | EVENTLOG_FILE="$work/log" TARVOK_EVENTLOGGINGLEVEL=1 run
grep -q "^error .*: Syserror: 8 code: " log || fail "the event-log file at level 1"
rm -f log
printf "1300⌶8\n" | EVENTLOG_FILE="$work/log" TARVOK_EVENTLOGGINGLEVEL=1000 run
[ ! -f log ] || fail "the event-log file at level 1000"
echo ok
