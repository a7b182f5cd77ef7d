#!/bin/sh
# The layer check: the project passes it, and a copy of the project's map
# with one include planted upward (the memory layer including the session)
# fails, naming the file and line; an entry of the pending list that is no
# longer true fails too; so does a platform file that makes a system call
# directly where the table of system calls has an entry for it.
# Usage: layers_test.sh PROJECT_ROOT
set -u
root=$1
check="$root/scripts/check-layers"
out=$("$check" "$root") || { echo "the project does not pass the layer check:"; echo "$out"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs" "$work/scripts" "$work/src/ws" "$work/src/session" "$work/src/base"
cp "$root/docs/ARCHITECTURE.md" "$work/docs/"
printf '#include "base/config.h"\n' > "$work/src/session/ok.cpp"
printf '#include "base/config.h"\n\n#include "session/session.h"\n' > "$work/src/ws/planted.cpp"
if out=$("$check" "$work"); then echo "a planted upward include passed:"; echo "$out"; exit 1; fi
echo "$out" | grep -q "^src/ws/planted.cpp:3: includes session/" ||
  { echo "the failure does not name the file and line:"; echo "$out"; exit 1; }
rm "$work/src/ws/planted.cpp"
echo "src/ws/gone.cpp: session" > "$work/scripts/layers-pending.txt"
if out=$("$check" "$work"); then echo "a stale pending entry passed:"; echo "$out"; exit 1; fi
rm "$work/scripts/layers-pending.txt"
mkdir -p "$work/src/platform"
cp "$root/src/platform/sys.h" "$work/src/platform/"
cat > "$work/src/platform/planted.cpp" <<'EOF'
// close(fd) in a comment, "close(fd)" in a string
int through(int fd) { return sys().close(fd); }
void View::close() { data = nullptr; }
int direct(int fd) { return fsync(fd) + (void)0, ::close(fd); }
int beside(int fd) { return ::write(fd, "", 0); }  // direct: a signal handler
EOF
if out=$("$check" "$work"); then echo "a direct system call in platform/ passed:"; echo "$out"; exit 1; fi
[ "$(echo "$out" | grep -c '^src/platform/planted.cpp:')" = 2 ] &&
  echo "$out" | grep -q "^src/platform/planted.cpp:4: calls fsync directly" &&
  echo "$out" | grep -q "^src/platform/planted.cpp:4: calls close directly" ||
  { echo "the direct calls are not named by file and line:"; echo "$out"; exit 1; }
echo "layers: ok"
