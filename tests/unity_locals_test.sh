#!/bin/sh
# The unity-batch check: the build's batches pass it (when the tree batches
# its sources), and each kind of meeting planted in two files is found, while
# names that may meet (an alias declared again as the same, different names)
# are not.
# Usage: unity_locals_test.sh PROJECT_ROOT BUILD
set -u
root=$1
build=$2
check="$root/scripts/check-unity-locals"
if [ -d "$build/CMakeFiles/tarvok_core.dir/Unity" ]; then
  out=$("$check" "$build") || { echo "the build's batches do not pass the check:"; echo "$out"; exit 1; }
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each case: what the first file declares, what the second declares, and the
# line the check must print (empty: it must print nothing), all read in one
# run of the check.
status=0
n=0
args=""
while IFS='|' read -r first second want; do
  n=$((n + 1))
  printf 'namespace tv {\nnamespace {\n%s\n}  // namespace\n}  // namespace tv\n' "$first" > "$work/a$n.cpp"
  printf 'namespace tv {\nnamespace {\n%s\n}  // namespace\n}  // namespace tv\n' "$second" > "$work/b$n.cpp"
  printf '%s|%s|%s\n' "$first" "$second" "$want" > "$work/case$n"
  args="$args $work/a$n.cpp $work/b$n.cpp"
done <<'CASES'
int pick(long v) { return int(v); }|int pick(int v) { return v; }|tv::pick (function, function)
constexpr int kA = 1, kLimit = 2;|const int kLimit = 3;|tv::kLimit (variable, variable)
int (*g_hook)(int) = nullptr;|static int (*g_hook)(int);|tv::g_hook (variable, variable)
enum : int { RED = 1, GREEN };|double GREEN = 2;|tv::GREEN (enumerator, variable)
struct Row { int x; };|using Row = double;|tv::Row (type, alias of double)
template <int (*F)(int)> int apply(int v) { return F(v); }|int F(int v) { return v; }|
using Texts = int;|using Texts = int;|
int one() { return 1; }|int two() { return 2; }|
#define PLANTED_MACRO 1|int planted() { return PLANTED_MACRO; }|macro PLANTED_MACRO is a word of
using namespace ibx;|[[noreturn]] void fail(int en, int line) { throw en + line; }|fail (function) meets
CASES
# shellcheck disable=SC2086
out=$("$check" --pairs $args)
i=0
while [ $i -lt $n ]; do
  i=$((i + 1))
  IFS='|' read -r first second want < "$work/case$i"
  mine=$(echo "$out" | grep -E "/[ab]$i\.cpp[:' ]" || true)
  if [ -z "$want" ]; then
    [ -z "$mine" ] || { echo "FAIL: '$first' and '$second' were found to meet: $mine"; status=1; }
  else
    echo "$mine" | grep -qF "$want" || { echo "FAIL: '$first' and '$second': no '$want' in: $mine"; status=1; }
  fi
done
exit $status
