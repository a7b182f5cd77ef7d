/*
 * Works on one copy of the version rows and keeps the rows as they came in beside it, so edits
 * apply at once and Cancel only copies back. The current row, or -1 for none, is what delete and
 * the identifier commands act on. add_menu numbers the identifiers by their place in the bind
 * type's list and command turns that number back into an index, so both must walk the same list in
 * the same order.
 */
#include "devtools/verdialog.h"

#include <algorithm>

namespace tv::devtools {

namespace verdialog {

char32_t fold(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }

// Two identifiers agree over the shorter one's length, case ignored.
bool agree(const std::u32string& a, const std::u32string& b) {
  // An empty text agrees with everything, which is why add_menu passes over rows whose identifier
  // is empty.
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace verdialog

VersionDialog::VersionDialog(int bind_type, VersionRows rows)
    : type_(bind_type), rows_(std::move(rows)), original_(rows_), row_(rows_.empty() ? -1 : 0) {}

void VersionDialog::set_current(int row, int column) {
  row_ = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
  column_ = column == 1 ? 1 : 0;
}

void VersionDialog::set_cell(int row, int column, const std::u32string& text) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  (column == 1 ? rows_[static_cast<size_t>(row)].second : rows_[static_cast<size_t>(row)].first) = text;
}

std::vector<VersionDialog::MenuItem> VersionDialog::popup() const {
  return {{0, U"&Add", true}, {VD_ADD_ROW, U"Add Row", true}, {VD_DELETE_ROW, U"Delete Row", row_ >= 0}};
}

std::vector<VersionDialog::MenuItem> VersionDialog::add_menu() const {
  std::vector<MenuItem> out;
  int cmd = VD_FIRST_IDENTIFIER;
  for (const std::u32string& id : version_identifiers(type_)) {
    bool taken = false;
    for (const auto& r : rows_) taken |= !r.first.empty() && verdialog::agree(id, r.first);
    // The number advances for grayed identifiers too, so the third one is 8210 whatever the grid
    // holds.
    out.push_back({cmd++, id, !taken});
  }
  return out;
}

int VersionDialog::command(int cmd) {
  switch (cmd) {
    case VD_OK: return 1;
    case VD_CANCEL:
      rows_ = original_;
      return 0;
    case VD_ADD_ROW:
      rows_.emplace_back();
      row_ = static_cast<int>(rows_.size()) - 1;
      column_ = 0;
      return -1;
    case VD_DELETE_ROW:
      if (row_ < 0) return -1;
      rows_.erase(rows_.begin() + row_);
      // Deleting row 1 of three leaves the row that followed current; deleting the last steps
      // back, and an emptied grid gives -1.
      if (row_ >= static_cast<int>(rows_.size())) row_ = static_cast<int>(rows_.size()) - 1;
      return -1;
    default: break;
  }
  std::vector<std::u32string> ids = version_identifiers(type_);
  int k = cmd - VD_FIRST_IDENTIFIER;
  if (k < 0 || k >= static_cast<int>(ids.size())) return -1;
  // Without a current row the identifier starts a new one.
  if (row_ < 0) command(VD_ADD_ROW);
  rows_[static_cast<size_t>(row_)].first = ids[static_cast<size_t>(k)];
  column_ = 0;
  return -1;
}

VersionDialog::Layout VersionDialog::layout(int width, int height, int identifier_width) {
  Layout l;
  l.grid = {0, 0, std::max(0, width), std::max(0, height - 40)};
  // A 400 by 300 client area gives a grid 260 high, buttons at y 267, Cancel at x 300 and OK at x
  // 200.
  int y = l.grid.h + 7;
  l.cancel = {width - 20 - 80, y, 80, 25};
  l.ok = {l.cancel.x - 20 - 80, y, 80, 25};
  l.value_width = std::max(0, l.grid.w - identifier_width);
  return l;
}

}  // namespace tv::devtools
