// The Workspace Explorer's operations on objects: copy, move, rename,
// delete, and making a namespace, each by full names (dotted paths).
//
// Each runs at the prompt on the interpreter's thread, as APL lines of a
// nested run, so that an error inside (WS FULL) ends only the operation
// and leaves the workspace as it was. An answer is empty on success, else
// the message the tool shows; nothing changes when a message is answered,
// except where it says so.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tv::devtools {

// Empty when the text is one valid APL name, else "TEXT is not a valid
// symbol name" ("<empty>" for an empty text).
std::u32string check_new_name(const std::u32string& text);

// Why a copy from src to dst cannot be tried: "Cannot copy object to
// itself", "Cannot copy object. Destination is within source" (dst is a
// name inside src: "#.a" into "#.a.b", not "#.ab"); empty when it can.
std::u32string copy_refusal(const std::u32string& src, const std::u32string& dst);

// Asked before an object is replaced: the destination's full name, and
// whether an edit window on it holds changes not yet fixed (they would be
// lost). True lets the copy replace it.
using ConfirmReplace = std::function<bool(const std::u32string& dst, bool unsaved_edit)>;

// Copies (move: and then erases) the object src as dst. A variable shares
// the array; a defined function is fixed again under the new name (its
// header names it); a namespace is copied with all it holds. When dst
// names an object already, confirm is asked first (no confirm: replaced);
// an edit window on the replaced name closes after the copy. Classes and
// instances are not copied ("Cannot rename object. OO objects cannot be
// renamed.").
std::u32string object_copy(const std::u32string& src, const std::u32string& dst, bool move,
                           const ConfirmReplace& confirm = nullptr);
// Gives the object at `full` the short name `name` in the same namespace.
std::u32string object_rename(const std::u32string& full, const std::u32string& name,
                             const ConfirmReplace& confirm = nullptr);
// Erases every name given (names that are gone already are passed over).
std::u32string objects_delete(const std::vector<std::u32string>& names);
// Makes an empty namespace at `full` (its parent must exist); a name there
// already is refused ("NAME already exists").
std::u32string namespace_create(const std::u32string& full);

// The text the Explorer's right pane shows for a name: a function's lines,
// a variable's display, a namespace's names; empty when it does not exist.
std::u32string object_view_text(const std::u32string& full);

}  // namespace tv::devtools
