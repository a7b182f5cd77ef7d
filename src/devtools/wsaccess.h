// How the workspace tools (the Explorer, Find Objects, Object Properties)
// reach names: namespaces and symbols by their dotted paths, the refusal
// of commands while APL code runs, and the texts every object view shows
// (the short name, the size, the fix date, the tip).
//
// Everything here reads the workspace on the interpreter's thread and
// allocates nothing in it; a Ref answered is good until the next call that
// may allocate, so callers keep paths (texts) across such calls and look
// them up again.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "ws/ws.h"

namespace tv::devtools {

// The namespace a dotted path names: "#" the root, "⎕SE" (any case) the
// session namespace, otherwise a path whose last name is a namespace
// (reference); 0 when it names none.
Ref space_of_path(const std::u32string& path);
// The symbol a full name (a dotted path) names, 0 when there is none.
Ref symbol_of_path(const std::u32string& path);
// The text after the last "." that follows the first character ("#.a.b"
// gives "b", "abc" "abc", ".x" ".x"), and the text before it ("#.a"; empty
// when there is no such ".").
std::u32string short_name(const std::u32string& full);
std::u32string parent_path(const std::u32string& full);
// Path and name joined by "." ("#" and "f" give "#.f").
std::u32string join_path(const std::u32string& path, const std::u32string& name);
// The text as an APL character literal: in quotes, each quote doubled.
std::u32string apl_quoted(const std::u32string& s);

// Bytes of the named object's value (0 when the name has none).
int64_t name_byte_size(const std::u32string& full);
// "N/A" for a negative size, "N bytes" below 1 KB, else one decimal of
// the largest unit ("1.5Kb", "2.0Mb", "1.1Gb") followed, with
// with_bytes, by " (1536 bytes)".
std::u32string size_text(int64_t bytes, bool with_bytes);

// The fix time of a defined function, dfn or operator bound to the
// symbol (seconds since 1970), 0 when it has none; its author text, empty
// when none is recorded.
int64_t symbol_fix_time(Ref symbol);
std::u32string symbol_author(Ref symbol);
// A time as local date (options 0x1 long, else short), then with 0x4 a
// blank and the time (seconds with 0x8).
std::u32string fix_date_text(int64_t when, uint32_t options);
// "Function: (size 1.5Kb)", then "\r\nModified on DATE" with the fix time
// and " by AUTHOR" with an author; empty when the name does not exist.
std::u32string object_tip_text(const std::u32string& full);

// Commands that change the workspace or read values wait for the prompt:
// while APL code runs (busy: the session does not wait for input) this
// answers "Cannot ACTION when running code or printing." (the Navigate
// Error box's text), else empty.
std::u32string refuse_while_busy(const std::u32string& action, bool busy);
// The two texts of an error inside a tool's operation: WS FULL (1) and
// any other.
std::u32string navigate_error_text(int error_number);

}  // namespace tv::devtools
