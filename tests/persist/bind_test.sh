#!/bin/sh
# Bound programs: 2 ⎕NQ'.' 'Bind' writes a copy of the interpreter with the
# workspace appended. Copied to a fresh folder and run with an empty
# environment elsewhere it runs ⎕LX; it needs the interpreter's libraries
# only; its stored command line wins over the one it is given; the options
# are saved with the workspace; without ⎕LX nothing is written; a damaged
# or cut end stops start-up with exit code 1; a failed rebind keeps the old
# program; a NativeExe (the launcher) runs the interpreter TARVOK names.
# A saved workspace holds "BuildID=" and the build identifier.
# Usage: bind_test.sh TARVOK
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

# No ⎕LX: the report, nothing written.
printf "2 ⎕NQ'.' 'Bind' '%s/app' 'StandaloneNativeExe'\n" "$work" | run
grep -qx "A latent expression is required to build a .exe file" out || fail "no ⎕LX: the report"
[ ! -e app ] || fail "no ⎕LX: a file was written"

# ⎕LX greets and ends; the stored command line sets MYSET=stored.
cat > bind.in <<EOF2
⎕LX←'⎕←''hello'' ⋄ ⎕←2 ⎕NQ''.'' ''GetEnvironment'' ''MYSET'' ⋄ ⎕←2 ⎕NQ''.'' ''GetBuildID'' ⋄ ⎕OFF'
2 ⎕NQ'.' 'Bind' '$work/app' 'StandaloneNativeExe' 0 '' '' 'MYSET=stored'
⎕←'id ',⍕2 ⎕NQ'.' 'GetBuildID'
)SAVE $work/ws1
EOF2
run < bind.in
[ -x app ] || fail "Bind wrote no program"
grep -aq 'BuildID=[0-9a-f]\{8\}' ws1.tws || fail "the saved workspace's BuildID="
id=$(sed -n 's/^id //p' out)
hex=$(grep -ao 'BuildID=[0-9a-f]\{8\}' ws1.tws | head -1 | cut -d= -f2)
[ "$id" = "$hex" ] || fail "BuildID= $hex is not the build identifier $id"

mkdir fresh elsewhere
cp app fresh/app
(cd elsewhere && env -i timeout 20 "$work/fresh/app" MYSET=given > "$work/out" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "the bound program: exit code $rc"
[ "$(sed -n 1p out)" = "hello" ] || fail "the bound program's ⎕LX"
[ "$(sed -n 2p out)" = "stored" ] || fail "the stored command line did not win"
[ "$(sed -n 3p out)" = "$id" ] || fail "the bound program's build identifier"
libs() { ldd "$1" | sed 's/ (0x[0-9a-f]*)//' | sort; }
[ "$(libs fresh/app)" = "$(libs "$tarvok")" ] || fail "ldd differs from the interpreter's"

# The options are saved with the workspace: a second bind without a command
# line keeps the stored one. Its name has characters past ASCII and past
# the first 65,536.
printf ")XLOAD %s/ws1\n2 ⎕NQ'.' 'Bind' '%s/app2-é𝄞' 'StandaloneNativeExe'\n" "$work" "$work" | run
[ "$(ls | grep -c '^app2')" -eq 1 ] || fail "the bound program's name: $(ls | grep '^app2')"
MYSET=env timeout 20 ./app2-é𝄞 > out 2>&1
[ "$(sed -n 2p out)" = "stored" ] || fail "the options did not persist"

# A failed rebind (no such icon file) keeps the old program, and leaves
# nothing beside it.
printf ")XLOAD %s/ws1\n2 ⎕NQ'.' 'Bind' '%s/app' 'StandaloneNativeExe' 0 '' '%s/none.ico'\n" "$work" "$work" "$work" | run
grep -q "failed to insert application icon" out || fail "a failed rebind: the report"
cmp -s app fresh/app || fail "a failed rebind changed the program"
[ "$(ls | grep -c '^app\.')" -eq 0 ] || fail "a failed rebind left a file behind"

# A NativeExe: a copy of the launcher beside the interpreter, which runs the
# interpreter of the folder TARVOK names (or the one stored at bind time).
printf ")XLOAD %s/ws1\n2 ⎕NQ'.' 'Bind' '%s/native' 'NativeExe'\n" "$work" "$work" | run
[ -x native ] || fail "NativeExe: nothing written"
[ "$(wc -c < native)" -lt "$(wc -c < app)" ] || fail "NativeExe: not the launcher"
cp native fresh/native
(cd elsewhere && env -i TARVOK="$(dirname "$tarvok")" timeout 20 "$work/fresh/native" > "$work/out" 2>&1)
[ $? -eq 0 ] && [ "$(sed -n 1p out)" = "hello" ] || fail "NativeExe with TARVOK"
(cd elsewhere && env -i timeout 20 "$work/fresh/native" > "$work/out" 2>&1)
[ "$(sed -n 1p out)" = "hello" ] || fail "NativeExe with the stored folder"
env -i TARVOK="$work/none" timeout 20 ./native > out 2>&1
[ $? -eq 1 ] || fail "NativeExe without an interpreter: exit code"

# A run-time application has no prompt: ⎕LX ending without ⎕OFF ends the
# run (exit 0); an error that leaves a function suspended lists the stack on
# standard error and ends with exit code 4 when the program has no session
# (flag 8). A 3-image icon file becomes
# icons 101, 102 and 103, and the version table holds the type's keys.
python3 - "$work/three.ico" <<'PY'
import struct, sys
imgs = [b'\x01' * 4, b'\x02' * 2, b'\x03' * 3]
head = struct.pack('<HHH', 0, 1, 3)
at = 6 + 16 * 3
ents = b''
for i, d in enumerate(imgs):
    ents += struct.pack('<BBBBHHII', 16 << i, 16, 0, 0, 1, 32, len(d), at)
    at += len(d)
open(sys.argv[1], 'wb').write(head + ents + b''.join(imgs))
PY
cat > rt.in <<EOF2
∇f
 ⎕←'in f' ⋄ ÷0
∇
⎕LX←'⎕←''ran'''
2 ⎕NQ'.' 'Bind' '$work/rt1' 'StandaloneNativeExe' 0 '' '$work/three.ico'
⎕LX←'f'
2 ⎕NQ'.' 'Bind' '$work/rt2' 'StandaloneNativeExe' 8
EOF2
run < rt.in
[ -x rt1 ] && [ -x rt2 ] || fail "run-time programs not written"
timeout 20 ./rt1 > out 2>err < /dev/null
rc=$?
[ $rc -eq 0 ] && [ "$(cat out)" = "ran" ] || fail "a run-time program whose ⎕LX ends: exit $rc"
timeout 20 ./rt2 > out 2>err < /dev/null
rc=$?
cat err >> out
[ $rc -eq 4 ] || fail "a run-time program stopped by an error: exit $rc"
grep -q "DOMAIN ERROR" out || fail "the error was not shown"
grep -q "^f\[1\]\*" err || fail "the stack report"
python3 - rt1 > res <<'PY'
import struct, sys
d = open(sys.argv[1], 'rb').read()
prog, diroff, n, crc = struct.unpack('<QQII', d[-32:-8])
for i in range(n):
    at = diroff + 24 * i
    t, ident, off, size = struct.unpack('<IIQQ', d[at:at + 24])
    body = d[prog + off:prog + off + size]
    if t == 17:
        body = body[6:6 + 30].decode('utf-16-le') + ' %d' % struct.unpack('<H', body[:2])[0]
    print(t, ident, body[:40] if t in (16, 17) else size)
PY
[ "$(awk '$1 == 15 {printf "%s ", $2}' res)" = "101 102 103 " ] || fail "the icon's images: $(cat res)"
grep -q "^16 1 b'Comments=Your comments here" res || fail "the version table: $(cat res)"
# The same table as a version block whose length is its resource's size.
awk '$1 == 17 {print ($3 == "VS_VERSION_INFO" && $4 > 92)}' res | grep -q 1 || fail "the version block: $(cat res)"

# Damage: a cut end or a changed resource byte stops start-up.
size=$(wc -c < app)
head -c $((size - 5)) app > cut && chmod +x cut
timeout 20 ./cut > out 2>&1
[ $? -eq 1 ] || fail "a cut program: exit code"
grep -q "^Tarvok APL could not initialise" out || fail "a cut program: the report"
cp app flip
printf 'Z' | dd of=flip bs=1 seek=$((size - 300)) conv=notrunc 2>/dev/null
timeout 20 ./flip > out 2>&1
[ $? -eq 1 ] || fail "a changed resource: exit code"
exit 0
