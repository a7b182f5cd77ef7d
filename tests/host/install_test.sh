#!/bin/sh
# `make install` into a temporary DESTDIR: the installed program runs a
# script (a GUI script headless), finds its GTK module beside itself under a
# virtual X server where one can be started, and the manual page renders.
# Usage: install_test.sh BUILD_DIR
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install: $*"; exit 1; }
DESTDIR="$work/root" cmake --install "$build" --prefix /usr/local > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
prog="$work/root/usr/local/bin/tarvok"
[ -L "$prog" ] || fail "bin/tarvok is not the link to the installed program"
for f in lib/tarvok/tarvok lib/tarvok/languagebar.settings share/tarvok/apl-keys.settings \
         share/doc/tarvok/README.md share/doc/tarvok/gui.md share/man/man1/tarvok.1; do
  [ -f "$work/root/usr/local/$f" ] || fail "$f was not installed"
done
if [ -f "$build/tarvok-gtk3.so" ]; then
  [ -f "$work/root/usr/local/lib/tarvok/tarvok-gtk3.so" ] || fail "the GTK module was not installed"
fi
cd "$work" || exit 1
cat > script <<'APL'
'F'⎕WC'Form' 'Installed' ('Coord' 'Pixel') ('Size' 120 200)
F.(Caption Size)
+/⍳10
)OFF
APL
want=' Installed  120 200 
55'
got=$(env -u DISPLAY GUI=headless XDG_CONFIG_HOME="$work/cfg" "$prog" < script 2> err) ||
  { cat err; fail "the installed program failed (headless)"; }
[ "$got" = "$want" ] || fail "headless run printed: $got"
# The module beside the installed program, under a virtual X server.
if command -v xvfb-run > /dev/null 2>&1 && [ -f "$work/root/usr/local/lib/tarvok/tarvok-gtk3.so" ]; then
  got=$(env -u TARVOK_MODULE_DIR -u DBUS_SESSION_BUS_ADDRESS GUI=gtk NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory XDG_CONFIG_HOME="$work/cfg" \
        xvfb-run -a "$prog" < script 2> err) ||
    { cat err; fail "the installed program failed under X"; }
  grep -q "running headless" err && { cat err; fail "the installed program did not find its GTK module"; }
  [ "$got" = "$want" ] || fail "run under X printed: $got"
fi
if command -v man > /dev/null 2>&1; then
  man -l "$work/root/usr/local/share/man/man1/tarvok.1" 2> err | grep -q "EXIT STATUS" ||
    { cat err; fail "the manual page does not render"; }
fi
echo "install: ok"
