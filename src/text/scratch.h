// Host buffers kept from one call to the next. A call that works on a large
// text would otherwise fault in fresh pages for its buffers every time,
// which costs more than the work itself; a buffer is kept only while it is
// at most kKeepBytes, so one very large call does not hold its memory.
#pragma once

#include <cstddef>

namespace tv {

inline constexpr size_t kKeepBytes = size_t{64} << 20;

// Takes the kept buffer (empty, with its capacity) into mine.
template <class T>
void take_buffer(T& mine, T& kept) {
  mine.swap(kept);
}

// Gives mine back to be kept, emptied, when it is larger than what is kept
// and not too large.
template <class T>
void give_buffer(T& mine, T& kept) {
  if (mine.capacity() * sizeof(typename T::value_type) > kKeepBytes || mine.capacity() <= kept.capacity()) return;
  mine.clear();
  mine.swap(kept);
}

}  // namespace tv
