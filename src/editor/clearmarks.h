// Clearing every stop, trace and monitor of the session at once: the
// functions' line bits, their monitor counters and the marks every edit and
// tracer window shows.
#pragma once
#include <string>

#include "sysfn/lineattrs.h"

namespace tv::editor {

// Clears them all; the counts are the workspace's (lines that had each bit,
// monitor tables dropped). Marks set in an edit window and not yet fixed go
// too, uncounted.
AttrCounts marks_clear_all();
// What the user is told: "There are no flags to clear." when every count is
// 0, else the counts of trace, stop and monitor bits deleted, one line each
// after a heading (one_line: joined on one line, for a status row).
std::u32string marks_cleared_text(const AttrCounts& n, bool one_line);

}  // namespace tv::editor
