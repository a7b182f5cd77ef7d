# Sourced by the tests that stop an interpreter they started: own_kill
# [-SIGNAL] PID signals the process only while it is still this shell's own
# child. One that has ended may have had its number given to another
# process already (numbers wrap at 32768 on a busy machine), perhaps another
# test's interpreter, which must be left alone.
own_kill() {
  sig=-TERM
  if [ $# -gt 1 ]; then sig=$1; shift; fi
  [ -n "$1" ] || return 1
  # The parent's number is the second field after the command's ")".
  [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f2)" = "$$" ] || return 1
  kill "$sig" "$1" 2>/dev/null
}
