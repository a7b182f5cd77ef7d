// The session's window table.
#include "editor/wintable.h"

namespace tv::editor {

// Keeps the windows in a vector whose order differs from the keyboard chain. Links and current_
// are positions, so add and remove renumber both whenever an entry goes in or out. The session
// entry made here links to itself, a chain of one.
WindowTable::WindowTable() { entries_.push_back(WindowEntry{}); }

int WindowTable::index_of(int number) const {
  for (int i = 0; i < count(); ++i)
    if (at(i).number == number) return i;
  return -1;
}

int WindowTable::add(int kind, int number) {
  if (count() >= kMaxWindows) return -1;
  if (number < 0) {
    for (number = 1; number < kMaxWindows && index_of(number) >= 0; ++number) {
    }
  }
  if (number <= 0 || number >= kMaxWindows || index_of(number) >= 0) return -1;
  // Every position from 1 on moves down one; the end of the chain (the
  // entry linking to 0) now links to the new window at position 1.
  for (auto& e : entries_)
    if (e.link > 0) ++e.link;
  // Must follow the shift, or the new link 1 would become 2. Links 2, 0, 1 shift to 3, 0, 2 and
  // end, after the insert, as 3, 0, 1, 2.
  for (auto& e : entries_)
    if (e.link == 0) {
      e.link = 1;
      break;
    }
  WindowEntry e;
  e.kind = kind;
  e.number = number;
  e.link = 0;
  entries_.insert(entries_.begin() + 1, e);
  if (current_ >= 1) ++current_;
  return number;
}

int WindowTable::chain_neighbour(int32_t code, int i) const {
  if (i < 0 || i >= count()) return 0;
  if (code == IC_BT_KEY) return at(i).link;
  if (code == IC_TB_KEY) {
    for (int k = 0; k < count(); ++k)
      if (at(k).link == i) return k;
  }
  return 0;
}

void WindowTable::remove(int i, int32_t direction) {
  if (i <= 0 || i >= count()) return;  // the session window stays
  // Taken before unlinking, while i still has its neighbours; it is an old position, hence the
  // later decrement when above i.
  int fallback = chain_neighbour(direction, current_);
  if (fallback == i) fallback = 0;
  int next = at(i).link;
  for (auto& e : entries_)
    if (e.link == i) e.link = next;
  entries_.erase(entries_.begin() + i);
  for (auto& e : entries_)
    if (e.link > i) --e.link;
  if (current_ == i) current_ = fallback > i ? fallback - 1 : fallback;
  else if (current_ > i) --current_;
}

std::vector<int> WindowTable::chain() const {
  std::vector<int> out;
  int i = 0;
  // The size test ends the walk should the links loop without reaching 0.
  do {
    out.push_back(at(i).number);
    i = at(i).link;
  } while (i != 0 && out.size() <= entries_.size());
  return out;
}

int WindowTable::count_kind(int kind) const {
  int n = 0;
  for (auto& e : entries_)
    if (e.kind == kind) ++n;
  return n;
}

}  // namespace tv::editor
