// Clearing every stop, trace and monitor.
#include "editor/clearmarks.h"

#include "editor/edit.h"

namespace tv::editor {

// Clears the marks in the workspace, which yields the counts, and then in the windows that edit
// functions or scripts; the second function turns those counts into the user's message.
AttrCounts marks_clear_all() {
  AttrCounts n = attrs_clear_all();
  for (int w : edit_windows()) {
    EditRecord* r = edit_record(w);
    if (!r || !(r->type & (EDT_FUNCTION | EDT_SCRIPTS))) continue;
    // Drops bits 0 to 2 and keeps the fold state above them: 0x0105 becomes 0x0100.
    for (size_t i = 0; i < r->buf.line_count(); ++i) r->buf.flags(i) &= ~7u;
    r->marks_changed = false;
  }
  return n;
}

std::u32string marks_cleared_text(const AttrCounts& n, bool one_line) {
  if (!n.stops && !n.traces && !n.monitors) return U"There are no flags to clear.";
  // Decimal digits are ASCII, so each can be widened to char32_t by itself.
  auto num = [](uint32_t v) {
    std::string s = std::to_string(v);
    return std::u32string(s.begin(), s.end());
  };
  if (one_line)
    return U"The following items were deleted: " + num(n.traces) + U" Trace bits, " + num(n.stops) +
           U" Stop bits, " + num(n.monitors) + U" Monitor bits";
  return U"The following items were deleted:\n\n" + num(n.traces) + U"\tTrace\tbits\n" + num(n.stops) +
         U"\tStop\tbits\n" + num(n.monitors) + U"\tMonitor\tbits";
}

}  // namespace tv::editor
