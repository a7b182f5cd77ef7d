// The session's window table: the session window and every edit and trace
// window shown on the terminal, which of them has the keyboard, and the
// order the keyboard moves between them.
//
// Positions and the chain are two different orders. The session window is
// always position 0 (window number 0). A new window takes position 1, so
// positions 1, 2, ... run from the newest window to the oldest. The chain
// starts at position 0 and follows each entry's link (a position) through
// the windows in the order they were opened; the newest links back to 0.
//
// Invariants: numbers are unique, 0..255; at most 256 entries; following
// the links from 0 visits every entry once and returns to 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv::editor {

enum WindowKind : int { WINDOW_SESSION = 0, WINDOW_EDIT = 1, WINDOW_TRACE = 2 };

// The keys that move the keyboard along the chain.
constexpr int32_t IC_TB_KEY = -5, IC_BT_KEY = -6;

struct WindowEntry {
  int kind = WINDOW_SESSION;
  int number = 0;
  int row = 0, col = 0;    // top-left corner on the screen
  int crow = 0, ccol = 0;  // the cursor inside the window
  int border = 0;
  int link = 0;            // position of the next window in the chain
};

class WindowTable {
 public:
  static constexpr int kMaxWindows = 256;
  WindowTable();

  // Adds a window of this number (or the lowest free one when number < 0);
  // its number, or -1 when the table is full or the number is taken.
  int add(int kind, int number = -1);
  // Removes the entry at position i; the keyboard goes to the chain
  // neighbour the direction code names (TB the window before, BT the one
  // after, any other code the session) when i had it.
  void remove(int i, int32_t direction);

  int count() const { return static_cast<int>(entries_.size()); }
  const WindowEntry& at(int i) const { return entries_[static_cast<size_t>(i)]; }
  WindowEntry& at(int i) { return entries_[static_cast<size_t>(i)]; }
  // The position of the window numbered n, or -1.
  int index_of(int number) const;
  int current() const { return current_; }
  int current_number() const { return current_ < 0 ? -1 : at(current_).number; }
  void set_current(int i) { current_ = i; }
  // BT: the position in i's link (the next window); TB: the position that
  // links to i (the one before); any other code: 0.
  int chain_neighbour(int32_t code, int i) const;
  // The window numbers in chain order, from the session.
  std::vector<int> chain() const;
  int count_kind(int kind) const;

 private:
  std::vector<WindowEntry> entries_;
  int current_ = 0;
};

}  // namespace tv::editor
