// The development tools as text.
#include "devtools/toolviews.h"

#include <vector>

#include "devtools/eventlog.h"
#include "devtools/wstree.h"

namespace tv::devtools {

namespace {

// Namespaces nest at most this deep in the outline.
constexpr int kDepth = 32;

// Writes the item, then its subtree, depth first. The count in lines carries through the recursion
// and from one root to the next, so max_lines bounds the whole text, not each tree.
void outline(WsTree& tree, TreeItem& item, int depth, std::u32string& out, size_t& lines, size_t max_lines) {
  if (lines >= max_lines) return;
  out += std::u32string(2 * static_cast<size_t>(depth), U' ') + item.text + U"\n";
  ++lines;
  // An item at depth 32 still gets its line but is not expanded, which ends the recursion there.
  if (depth >= kDepth) return;
  tree.expand(item);
  std::vector<TreeItem*> kids;
  for (auto& c : item.children) kids.push_back(c.get());
  for (TreeItem* c : kids) outline(tree, *c, depth + 1, out, lines, max_lines);
}

}  // namespace

std::u32string explorer_text(size_t max_lines) {
  WsTree tree;
  std::u32string out;
  size_t lines = 0;
  outline(tree, tree.root(), 0, out, lines, max_lines);
  outline(tree, tree.session(), 0, out, lines, max_lines);
  if (lines >= max_lines) out += U"…\n";
  return out;
}

std::u32string event_viewer_text() {
  // Widths in characters, the separating blank included; 0 leaves the last column uncut and
  // unpadded.
  static const size_t widths[SPY_COLUMNS] = {24, 12, 16, 12, 24, 16, 9, 5, 8, 0};
  auto row = [&](const std::array<std::u32string, SPY_COLUMNS>& t) {
    std::u32string line;
    for (int c = 0; c < SPY_COLUMNS; ++c) {
      std::u32string s = t[static_cast<size_t>(c)];
      size_t w = widths[c];
      // A text that would fill its column is cut so that a blank still parts it from the next: at
      // width 5, "12345" becomes "1234" and one blank.
      if (w && s.size() >= w) s = s.substr(0, w - 1);
      if (w) s.append(w - s.size(), U' ');
      line += s;
    }
    while (!line.empty() && line.back() == U' ') line.pop_back();
    return line + U"\n";
  };
  std::array<std::u32string, SPY_COLUMNS> titles;
  for (int c = 0; c < SPY_COLUMNS; ++c)
    for (const char* p = kSpyColumnTitles[c]; *p; ++p) titles[static_cast<size_t>(c)].push_back(static_cast<char32_t>(*p));
  std::u32string out = row(titles);
  for (const EventRow& r : event_viewer_rows()) out += row(r.text);
  return out;
}

}  // namespace tv::devtools
