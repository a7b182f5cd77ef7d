/*
 * Edits a copy of a function's signature, read from the source once and given back only by apply.
 * Row 0 stands for the function itself and is kept through every command, so parameters start at
 * row 1. Each change first saves all the rows for undo, then alters them, and menu commands finish
 * by bringing the current row back into range.
 */
#include "devtools/paramgrid.h"

#include <algorithm>
#include <string>

namespace tv::devtools {

ParamGrid::ParamGrid(SignatureSource& source, int page_kind) : source_(source), kind_(page_kind) {
  rows_ = source_.signature();
  if (rows_.empty()) rows_.push_back(ParamRow{});
  rows_[0].optional = false;
  trail();
}

void ParamGrid::set_current(int row) { current_ = std::clamp(row, 0, static_cast<int>(rows_.size()) - 1); }

int ParamGrid::editor(int row, int column) const {
  if (column == 3 && (row == 0 || kind_ == 1)) return PARAM_READ_ONLY;
  if (row == 0 && (column == 0 || kind_ == 1)) return PARAM_READ_ONLY;
  // Columns 0 to 3 map to the editor kinds 1 to 4, so the enum's order must follow the columns.
  return column + 1;
}

bool ParamGrid::enabled(int command) const {
  int last = static_cast<int>(rows_.size()) - 1;
  switch (command) {
    case PARAM_ADD: return true;
    case PARAM_DELETE: case PARAM_DELETE_ALL: return current_ > 0;
    case PARAM_DOWN: return current_ > 0 && current_ < last;
    case PARAM_UP: return current_ > 1;
    case PARAM_ALL_OPTIONAL: case PARAM_NONE_OPTIONAL: return kind_ != 1 && last > 0;
    case PARAM_UNDO: return !undo_.empty();
    default: return false;
  }
}

void ParamGrid::remember() {
  undo_.push_back(rows_);
  // Whole copies are kept, the oldest going once there are more than 100.
  if (undo_.size() > 100) undo_.erase(undo_.begin());
}

void ParamGrid::trail() {
  size_t optional = 0;
  for (size_t i = 1; i < rows_.size(); ++i) optional += rows_[i].optional ? 1 : 0;
  // Keeps the count but moves the flags to the end: of 5 rows with 2 optional, rows 3 and 4 get
  // them.
  for (size_t i = 1; i < rows_.size(); ++i) rows_[i].optional = i + optional >= rows_.size();
}

void ParamGrid::command(int command) {
  if (!enabled(command)) return;
  if (command == PARAM_UNDO) {
    rows_ = std::move(undo_.back());
    undo_.pop_back();
    // The restored list may be shorter, so the current row is clamped again.
    set_current(current_);
    return;
  }
  remember();
  switch (command) {
    case PARAM_ADD: {
      // At the current row, never above the function's own; among the
      // optional ones it is optional too.
      int at = std::max(current_, 1);
      // The number is the row count before the insertion: the function and two parameters give
      // "Param3".
      ParamRow p;
      p.name = U"Param";
      std::string n = std::to_string(rows_.size());
      p.name.append(n.begin(), n.end());
      p.type = source_.dotnet() ? U"System.Array" : U"VT_VARIANT";
      p.optional = static_cast<size_t>(at) < rows_.size() && rows_[at].optional;
      rows_.insert(rows_.begin() + at, p);
      current_ = at;
      break;
    }
    case PARAM_DELETE: rows_.erase(rows_.begin() + current_); break;
    case PARAM_DELETE_ALL: rows_.resize(1); break;
    case PARAM_ALL_OPTIONAL: case PARAM_NONE_OPTIONAL:
      for (size_t i = 1; i < rows_.size(); ++i) rows_[i].optional = command == PARAM_ALL_OPTIONAL;
      break;
    case PARAM_DOWN: case PARAM_UP: {
      int other = command == PARAM_DOWN ? current_ + 1 : current_ - 1;
      std::swap(rows_[current_], rows_[other]);
      current_ = other;
      // The flags travelled with the swapped rows, so a required row may now follow an optional
      // one.
      trail();
      break;
    }
    default: break;
  }
  // Deleting the last row leaves the current one past the end until this.
  set_current(current_);
}

void ParamGrid::set_optional(bool on) {
  if (current_ == 0 || kind_ == 1) return;
  remember();
  // With row 2 of 4 current, ticking sets rows 2 and 3 and clearing resets 1 and 2, so the
  // optional rows stay last.
  for (size_t i = 1; i < rows_.size(); ++i)
    if (on ? i >= static_cast<size_t>(current_) : i <= static_cast<size_t>(current_)) rows_[i].optional = on;
}

void ParamGrid::set_text(int row, int column, const std::u32string& text) {
  if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 || column > 2 ||
      editor(row, column) == PARAM_READ_ONLY)
    return;
  remember();
  std::u32string& cell = column == 0 ? rows_[row].name : column == 1 ? rows_[row].type : rows_[row].modifier;
  cell = text;
}

void ParamGrid::apply() { source_.set_signature(rows_); }

}  // namespace tv::devtools
