// The index quicksort of the comparison grades: permutes p[0..n) in place by
// a strict total order less(a, b) on the entries (ties already broken by the
// entries themselves, so every correct sort gives the same permutation).
//
// Median-of-three partitioning with an explicit stack (the larger part is
// pushed, so it holds fewer than 64 parts); parts of at most five entries are
// left for one straight insertion pass at the end, whose sentinel is the least
// entry, found among the first five. A part partitioned deeper than twice the
// bit length of n is heapsorted instead, so no input makes the sort quadratic.
// Nothing is allocated.
#pragma once
#include <bit>
#include <cstdint>
#include <utility>

namespace tv {

namespace qsort_detail {

template <class T, class Less>
void sift_down(T* p, int64_t root, int64_t n, Less& less) {
  T v = p[root];
  for (;;) {
    int64_t c = 2 * root + 1;
    if (c >= n) break;
    if (c + 1 < n && less(p[c], p[c + 1])) ++c;
    if (!less(v, p[c])) break;
    p[root] = p[c];
    root = c;
  }
  p[root] = v;
}

template <class T, class Less>
void heap_sort(T* p, int64_t n, Less& less) {
  for (int64_t i = n / 2; i-- > 0;) sift_down(p, i, n, less);
  for (int64_t e = n - 1; e > 0; --e) {
    std::swap(p[0], p[e]);
    sift_down(p, 0, e, less);
  }
}

}  // namespace qsort_detail

template <class T, class Less>
void index_sort(T* p, uint64_t n, Less less) {
  if (n < 2) return;
  if (n > 4) {
    struct Part {
      int64_t lo, hi;
      int depth;
    };
    Part stack[64];
    int sp = 0;
    const int limit = 2 * static_cast<int>(std::bit_width(n));
    int64_t lo = 0, hi = static_cast<int64_t>(n) - 1;
    int depth = 0;
    for (;;) {
      bool done = false;
      if (depth > limit) {
        qsort_detail::heap_sort(p + lo, hi - lo + 1, less);
        done = true;
      } else {
        int64_t mid = lo + (hi - lo) / 2;
        if (less(p[mid], p[lo])) std::swap(p[mid], p[lo]);
        if (less(p[hi], p[mid])) {
          std::swap(p[mid], p[hi]);
          if (less(p[mid], p[lo])) std::swap(p[mid], p[lo]);
        }
        const T pivot = p[mid];
        int64_t i = lo + 1, j = hi - 1;
        do {
          while (less(p[i], pivot)) ++i;
          while (less(pivot, p[j])) --j;
          if (i > j) break;
          if (i < j) std::swap(p[i], p[j]);
          ++i;
          --j;
        } while (i <= j);
        ++depth;
        const bool left_small = j - lo <= 4, right_small = hi - i <= 4;
        if (left_small && right_small) {
          done = true;
        } else if (left_small) {
          lo = i;
        } else if (right_small) {
          hi = j;
        } else if (j - lo > hi - i) {
          stack[sp++] = {lo, j, depth};
          lo = i;
        } else {
          stack[sp++] = {i, hi, depth};
          hi = j;
        }
      }
      if (done) {
        if (!sp) break;
        --sp;
        lo = stack[sp].lo;
        hi = stack[sp].hi;
        depth = stack[sp].depth;
      }
    }
  }
  // The least entry becomes the sentinel of the insertion pass.
  uint64_t m = 0;
  for (uint64_t k = 1; k < 5 && k < n; ++k)
    if (less(p[k], p[m])) m = k;
  std::swap(p[0], p[m]);
  for (uint64_t k = 2; k < n; ++k) {
    T t = p[k];
    if (!less(t, p[k - 1])) continue;
    uint64_t j = k;
    do {
      p[j] = p[j - 1];
      --j;
    } while (less(t, p[j - 1]));
    p[j] = t;
  }
}

}  // namespace tv
