#!/bin/sh
# Lists the writable data (nm sections B and D, local or global) that the
# engine's objects define and compares it with the allow-list: state of one
# running APL thread belongs in the register struct, not in a global of its
# own. Usage: globals_check.sh ALLOW-LIST OBJECT...
allow=$1
shift
found=$(mktemp)
trap 'rm -f "$found"' EXIT
for o in "$@"; do
  case $o in
    */src/engine/*|*/unity_groups/engine_*) nm -C --defined-only "$o" ;;
  esac
done | awk '$2 ~ /^[BbDd]$/ { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' |
  grep -v -e '^\.' -e '^typeinfo' -e '^vtable' -e '__asan' -e '^__odr_asan' -e '__ubsan' -e '__sancov' -e '^__unnamed_[0-9]*$' | sort -u > "$found"
if [ ! -s "$found" ]; then
  echo "no engine objects given (or nm missing)" >&2
  exit 1
fi
extra=$(grep -v -e '^#' -e '^$' "$allow" | sort -u | comm -23 "$found" -)
if [ -n "$extra" ]; then
  echo "writable globals in src/engine/ not on the allow-list:"
  echo "$extra"
  echo "(per-thread engine state goes into EngineRegs, engine/state.h)"
  exit 1
fi
echo "every writable global of the engine is on the allow-list"
