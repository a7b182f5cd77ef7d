// Host buffers kept from one call to the next. A call that works on a large
// text would otherwise fault in fresh pages for its buffers every time,
// which costs more than the work itself; a buffer is kept only while it is
// at most kKeepBytes, so one very large call does not hold its memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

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

// An array of T for writers that fill every element they count: it grows
// without setting what it adds, and can be kept with the two above.
template <class T>
struct KeptArray {
  using value_type = T;
  std::unique_ptr<T[]> items;
  size_t size = 0, cap = 0;
  size_t capacity() const { return cap; }
  void clear() { size = 0; }
  void swap(KeptArray& o) noexcept {
    items.swap(o.items);
    std::swap(size, o.size);
    std::swap(cap, o.cap);
  }
  T* data() { return items.get(); }
  const T* data() const { return items.get(); }
  // Room for n elements, the first `size` kept.
  [[gnu::noinline]] void grow_to(size_t n) {
    std::unique_ptr<T[]> d(new T[n]);
    std::copy(items.get(), items.get() + size, d.get());
    items.swap(d);
    cap = n;
  }
  // Room for n more after `size`.
  T* room(size_t n) {
    if (cap - size < n) [[unlikely]]
      grow_to(std::max({cap * 2, size + n, size_t{1} << 16}));
    return items.get() + size;
  }
};

}  // namespace tv
