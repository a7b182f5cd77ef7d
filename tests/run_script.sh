#!/bin/sh
# Runs one APL session script and compares the session's output byte for byte.
#
# A script file (*.apltest) has three parts:
#   directives, each on a line of its own at the top:
#     #! args: WORDS    command-line words (shell quoting applies)
#     #! env: NAME=VALUE  an environment setting (may repeat)
#     #! exit: N        the expected exit code (default 2: the end of input)
#     #! no final line end  the last input line is given without its line end
#     #! stress-every: N  under the moving-block mode (TARVOK_STRESS set), move
#                       the blocks at every Nth allocation only: the script
#                       would take over a minute at every allocation
#     #! filter: SED-SCRIPT  applied to the output before it is compared
#                       (times, process ids: what differs from run to run)
#     #! compiled: no   the script reads the compile options: it runs with
#                       them clear under TARVOK_COMPILE too
#     #! settings: LINE  a line of the settings file (may repeat); the file is
#                       config/tarvok/settings in the temporary folder the script runs in
#   the input lines, given to the interpreter as its standard input;
#   a line "----", then the exact expected output: standard output and
#   standard error joined, as a terminal would show them.
# Usage: run_script.sh TARVOK SCRIPT
set -u
tarvok=$1
case $tarvok in /*) ;; *) tarvok=$(pwd)/$tarvok ;; esac
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

args=""
want_exit=2
envs=""
stress_every=""
filter=""
awk -v dir="$work" '
  BEGIN { part = "dir" }
  part == "dir" && /^#! / { print > (dir "/directives"); next }
  part != "out" && $0 == "----" { part = "out"; next }
  part == "dir" { part = "in" }
  part == "in" { print > (dir "/input"); next }
  part == "out" { print > (dir "/expected") }
' "$script"
# Keep the expected output exact: awk ends every line with a newline, so a
# file whose last line has none is copied with tail instead.
n=$(grep -n -x -- '----' "$script" | head -1 | cut -d: -f1)
tail -n +"$((n + 1))" "$script" > "$work/expected"
touch "$work/input" "$work/directives"
while IFS= read -r line; do
  case "$line" in
    "#! args: "*) args=${line#"#! args: "} ;;
    "#! exit: "*) want_exit=${line#"#! exit: "} ;;
    "#! env: "*) envs="$envs ${line#"#! env: "}" ;;
    "#! settings: "*) mkdir -p "$work/config/tarvok"
                      printf '%s\n' "${line#"#! settings: "}" >> "$work/config/tarvok/settings" ;;
    "#! no final line end") printf '%s' "$(cat "$work/input")" > "$work/input.cut"
                            mv "$work/input.cut" "$work/input" ;;
    "#! stress-every: "*) stress_every=${line#"#! stress-every: "} ;;
    "#! filter: "*) filter=${line#"#! filter: "} ;;
    "#! compiled: no") unset TARVOK_COMPILE ;;
  esac
done < "$work/directives"
if [ -n "${TARVOK_STRESS:-}" ] && [ -n "$stress_every" ]; then
  TARVOK_STRESS=$stress_every
  export TARVOK_STRESS
fi

(
  cd "$work" || exit 99
  export XDG_CONFIG_HOME="$work/config"
  for e in $envs; do export "$e"; done
  eval "exec \"\$tarvok\" $args" < input > output 2>&1
)
got_exit=$?
if [ -n "$filter" ]; then
  sed -e "$filter" "$work/output" > "$work/output.filtered" && mv "$work/output.filtered" "$work/output"
fi
status=0
if ! cmp -s "$work/expected" "$work/output"; then
  echo "output differs from $script:"
  diff -u "$work/expected" "$work/output" | sed 's/ $/ ␣/'
  status=1
fi
if [ "$got_exit" != "$want_exit" ]; then
  echo "exit code $got_exit, expected $want_exit"
  status=1
fi
exit $status
