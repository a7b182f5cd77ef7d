#!/bin/sh
# The Workspace Explorer's .NET page under a virtual X server: the menu of
# its MetaData root loads an assembly chosen in the file box "Browse .NET
# Assembly" (a file that is no assembly says why in a box and loads
# nothing); the assembly's tree opened with the keyboard down to a class
# shows its member groups, and the right pane its members' signatures (the
# window compared with a stored picture).
# Usage: gtk_session_explorer_meta_test.sh TARVOK [--update-golden]
#   (exit 77: no X server tools, no toolkit module, no bridge or no mcs)
set -u
tarvok=$1
update=${2:-}
. "$(cd "$(dirname "$0")" && pwd)/x_lib.sh"
[ -f "$dir/bridge141_unicode.so" ] || { echo "skipped: no bridge module"; exit 77; }
command -v mcs >/dev/null 2>&1 || { echo "skipped: no mcs"; exit 77; }
# Mono is not built for the address sanitizer (as the .NET tests say).
if grep -q __asan_init "$tarvok" 2>/dev/null; then echo "skipped: sanitizer build"; exit 77; fi

mcs -nologo -target:library -out:"$work/MetaSample.dll" "$here/../../devtools/MetaSample.cs" || fail "mcs failed"
echo "no assembly" > "$work/plain.dll"

# The root's menu (the right button's, from the keyboard), Load Assembly.
load_assembly() {
  focus "$explorer"
  key End
  key shift+F10
  key Return
  file_box_answer "Browse .NET Assembly" "$1"
}

# The tree made wider: the page is deep.
open_explorer 440

# No assembly in the file: the reason in a box, nothing loaded.
load_assembly "$work/plain.dll"
find_window "Load .NET Assembly"
focus "$id"
key Return
await_gone "Load .NET Assembly"

load_assembly "$work/MetaSample.dll"
focus "$explorer"
key End
# MetaData, Loaded Metadata, the assembly, Modules, the module,
# Namespaces, Meta.First and its Classes opened in turn.
key_changes "$explorer" plus "MetaData"
for what in "Loaded Metadata" MetaSample Modules MetaSample.dll Namespaces Meta.First Classes; do
  key_changes "$explorer" Down "to $what"
  key_changes "$explorer" plus "$what"
done
# Same, then Shape: chosen (its members in the pane) and opened.
key_changes "$explorer" Down "to Same"
key_changes "$explorer" Down "to Shape"
key_changes "$explorer" plus "Shape"
await_picture "$explorer" "$here/session_explorer_meta.png"
focus "$session"
line ')OFF'
await_end
no_toolkit_complaints
check_golden "$here/session_explorer_meta.png"
echo "gtk session explorer .NET page: ok"
