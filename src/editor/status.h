// The texts of an edit window's status line: the state and type of what is
// edited, the caret's position, who last fixed a function and when, and the
// shape and depth of the value.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "editor/edit.h"
#include "ws/ws.h"

namespace tv::editor {

// The display name of an edit type ("Function", "Character Array" …).
const char32_t* edit_type_name(uint32_t type);
// "  Search wrapped" after a wrapped search; otherwise a blank, then "New "
// (no value), "Modified " or "Readonly ", then the type's name.
std::u32string edit_status_text(const EditRecord& r);
// " Pos: line/count,column" (0-origin).
std::u32string edit_position_text(const EditRecord& r);
// The author of a function's last fix and its time (local date, and time
// with flags bit 0), within `room` characters; flags bit 1 puts " Last
// saved by: " first (only when room > 16).
std::u32string edit_saved_by_text(Ref fn, size_t room, uint32_t flags);
// Shape (flags 1, labelled with 2) and depth (4, labelled with 8) of the
// window's value; empty when the window was modified or the value is no
// array.
std::u32string edit_value_text(const EditRecord& r, uint32_t flags);

}  // namespace tv::editor
