// The development tools as the session's text tool windows show them: the
// Workspace Explorer's tree as an indented outline, the Event Viewer's rows
// in aligned columns. Each text is made afresh when the session renews its
// windows at the prompt.
#pragma once
#include <cstddef>
#include <string>

namespace tv::devtools {

// "#" and "⎕SE", each namespace below them with its folders "[Fns/Ops]"
// and "[Vars]" and their names, indented by two blanks a level; at most
// max_lines lines (a last line "…" says there were more).
std::u32string explorer_text(size_t max_lines = 5000);
// The column titles, then a row a line.
std::u32string event_viewer_text();

}  // namespace tv::devtools
