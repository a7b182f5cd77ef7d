# Shared by the tests of real windows: skips (exit 77) without the X server
# tools or the toolkit module, runs the sourcing script again under its own
# virtual X server, and gives a scratch folder $work (removed on exit, with
# the interpreter $pid killed) and fail. The sourcing script sets tarvok
# first.
here=$(cd "$(dirname "$0")" && pwd)
dir=$(dirname "$tarvok")
for t in xvfb-run Xvfb xdotool import compare; do
  command -v $t >/dev/null 2>&1 || { echo "skipped: $t is not installed (scripts/bootstrap installs it)"; exit 77; }
done
[ -f "$dir/tarvok-gtk3.so" ] || { echo "skipped: $dir/tarvok-gtk3.so was not built (no gtk+-3.0)"; exit 77; }

if [ "${TARVOK_IN_XVFB:-}" != 1 ]; then
  TARVOK_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96 -nolisten tcp" sh "$0" "$@"
fi

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $1"
  echo "--- session output:"
  cat "$work/out" 2>/dev/null
  exit 1
}
