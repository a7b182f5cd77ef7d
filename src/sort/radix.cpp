// Counting and radix grading, and the value sort.
//
// One-byte cells are graded by counting their 256 values; int32 vectors whose
// range is below twice their length by counting over the range. Cells of 2, 4
// and 8 bytes become unsigned keys whose order is the cells' order (elements
// concatenated first to last, signed ones with their sign bit flipped, float64
// with −0 read as 0 and negative values complemented, every bit complemented
// for grade down) and are sorted least significant digit first in digits of
// at most 11 bits: every digit is counted in one read of the keys, and a digit
// that is the same in every key costs no pass. Each pass is stable and the
// first one takes the cells in index order, so equal cells keep their index
// order. The grade and the value sort of many int32 values split them by
// their top byte first and sort each bucket while it stays in cache.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include <algorithm>
#include <bit>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "kernels/maxmin.h"
#include "kernels/vsort.h"
#include "platform/vmem.h"
#include "sort/grade_impl.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

// Radix digits are at most 11 bits wide: 2048 buckets, whose scattered
// writes still stay within the second-level cache and, on huge pages, the
// TLB's reach.
constexpr int MAX_DIGIT = 11;

// Work areas of the radix passes, kept between calls so that a grade does
// not pay for fresh pages every time; an area above kKeepBytes is given back
// when the call that needed it ends (AreaTrim). An area is mapped on its own,
// aligned to and advised for huge pages: the passes scatter into 2048
// buckets at once, and on small pages nearly every write would miss the TLB.
constexpr size_t kHugePage = 2u << 20;
struct Area {
  char* span = nullptr;  // the whole mapping
  size_t span_bytes = 0;
  char* p = nullptr;  // its first huge-page boundary
  size_t bytes = 0;
  void release() {
    if (span) platform::vm_release(span, span_bytes);
    span = p = nullptr;
    span_bytes = bytes = 0;
  }
  ~Area() { release(); }
};
thread_local Area t_areas[5];
constexpr size_t kKeepBytes = 64u << 20;

template <class T>
T* area(int k, size_t n) {
  Area& a = t_areas[k];
  const size_t need = n * sizeof(T);
  if (a.bytes < need) {
    a.release();
    const size_t bytes = (need + kHugePage - 1) & ~(kHugePage - 1);
    char* span = static_cast<char*>(platform::vm_reserve(bytes + kHugePage));
    if (!span) throw std::bad_alloc();
    a.span = span;
    a.span_bytes = bytes + kHugePage;
    char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(span) + kHugePage - 1) & ~(kHugePage - 1));
    if (!platform::vm_commit(p, bytes)) {
      a.release();
      throw std::bad_alloc();
    }
    platform::vm_advise_huge(p, bytes);
    a.p = p;
    a.bytes = bytes;
  }
  return reinterpret_cast<T*>(a.p);
}

// Only the outermost trim gives areas back: an inner sort (the first
// sort of eight-byte keys, a run of ties) ends while its caller still uses
// its own areas.
thread_local int t_trim_depth = 0;
struct AreaTrim {
  AreaTrim() { ++t_trim_depth; }
  ~AreaTrim() {
    if (--t_trim_depth) return;
    for (Area& a : t_areas)
      if (a.bytes > kKeepBytes) a.release();
  }
  AreaTrim(const AreaTrim&) = delete;
  AreaTrim& operator=(const AreaTrim&) = delete;
};

// Items carried through the passes: a key and what the sink needs of the
// cell (its number, or its bits when the key cannot give them back).
// Packed: a key of at most 32 bits above the cell number in one word.
struct PackedItems {
  using E = uint64_t;
  static E make(uint64_t k, uint64_t i) { return k << 32 | i; }
  static uint64_t key(E e) { return e >> 32; }
};
// Wide: a 64-bit key and a 64-bit payload.
struct WideItem {
  uint64_t k, v;
};
struct WideItems {
  using E = WideItem;
  static E make(uint64_t k, uint64_t v) { return {k, v}; }
  static uint64_t key(const E& e) { return e.k; }
};
// Bare: the key alone (the value sort of cells the key gives back).
template <class K>
struct BareItems {
  using E = K;
  static E make(uint64_t k, uint64_t) { return static_cast<K>(k); }
  static uint64_t key(E e) { return e; }
};

// The digits of a key of KeyBits bits: as few as digits of at most 11 bits
// allow (three passes for 32-bit keys), of nearly equal widths.
template <int KeyBits>
struct Digits {
  static constexpr int count = (KeyBits + MAX_DIGIT - 1) / MAX_DIGIT;
  static constexpr int width(int d) { return KeyBits / count + (d < KeyBits % count ? 1 : 0); }
  static constexpr int shift(int d) { return d == 0 ? 0 : shift(d - 1) + width(d - 1); }
  static constexpr uint32_t buckets(int d) { return 1u << width(d); }
  static uint32_t of(uint64_t k, int d) { return static_cast<uint32_t>(k >> shift(d)) & (buckets(d) - 1); }
  // Where digit d's counters start in one array of every digit's.
  static constexpr uint32_t base(int d) { return d == 0 ? 0 : base(d - 1) + buckets(d - 1); }
  static constexpr uint32_t counters = base(count);
};

// Stable LSD radix sort of the n cells whose keys of KeyBits bits are key(i):
// sink(position, item) receives every cell's item (It::make(key, payload(i)))
// at its final position. Every digit is counted in one read of the cells,
// and a digit that is the same in every key costs no pass; the first pass
// reads the cells themselves.
// `counted`, when given, holds every digit's counts already (D::counters of
// them, as the first read here would make them); it is overwritten.
template <class It, int KeyBits, class KeyFn, class PayloadFn, class Sink>
void radix_sort(uint32_t n, KeyFn key, PayloadFn payload, Sink sink, uint32_t* counted = nullptr) {
  using E = typename It::E;
  using D = Digits<KeyBits>;
  constexpr int ND = D::count;
  std::unique_ptr<uint32_t[]> own(counted ? nullptr : new uint32_t[D::counters]());
  uint32_t* cnt = counted ? counted : own.get();
  if (!counted) {
#pragma GCC unroll 4
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t k = key(i);
#pragma GCC unroll 8
      for (int d = 0; d < ND; ++d) ++cnt[D::base(d) + D::of(k, d)];
    }
  }
  // The digits that differ between keys (a digit whose bucket for the
  // first key holds all n keys is the same everywhere); their counts
  // become bucket starts.
  int act[ND];
  int na = 0;
  const uint64_t k0 = key(0);
  for (int d = 0; d < ND; ++d) {
    uint32_t* c = &cnt[D::base(d)];
    if (c[D::of(k0, d)] == n) continue;
    act[na++] = d;
    uint32_t sum = 0;
    for (uint32_t b = 0; b < D::buckets(d); ++b) {
      const uint32_t v = c[b];
      c[b] = sum;
      sum += v;
    }
  }
  auto pass = [&](auto&& from, auto&& to, int t) {
    // The digit's number is a template argument so that its shift and mask are constants.
    [&]<int... Ds>(std::integer_sequence<int, Ds...>) {
      ((act[t] == Ds ? (void)[&] {
        uint32_t* c = &cnt[D::base(Ds)];
#pragma GCC unroll 4
        for (uint32_t j = 0; j < n; ++j) {
          const uint64_t k = from.key(j);
          to(c[D::of(k, Ds)]++, from.item(j, k));
        }
      }() : (void)0), ...);
    }(std::make_integer_sequence<int, ND>{});
  };
  struct Cells {
    KeyFn& key_;
    PayloadFn& payload_;
    uint64_t key(uint32_t i) const { return key_(i); }
    E item(uint32_t i, uint64_t k) const { return It::make(k, payload_(i)); }
  } cells{key, payload};
  if (na == 0) {
    for (uint32_t i = 0; i < n; ++i) sink(i, cells.item(i, key(i)));
    return;
  }
  if (na == 1) {
    pass(cells, sink, 0);
    return;
  }
  struct Items {
    const E* p;
    uint64_t key(uint32_t j) const { return It::key(p[j]); }
    E item(uint32_t j, uint64_t) const { return p[j]; }
  };
  AreaTrim trim;
  E* a = area<E>(0, n);
  E* b = na >= 3 ? area<E>(1, n) : nullptr;
  pass(cells, [a](uint32_t pos, const E& e) { a[pos] = e; }, 0);
  for (int t = 1; t < na; ++t) {
    if (t == na - 1) {
      pass(Items{a}, sink, t);
      return;
    }
    pass(Items{a}, [b](uint32_t pos, const E& e) { b[pos] = e; }, t);
    std::swap(a, b);
  }
}

// Grade of cells with 64-bit keys. The cells are sorted, as packed items,
// by the 32 highest bits in which keys differ (the bits above them are the
// same in every key); cells that tie on those bits then are put in the order
// of the bits below (the rest of the key) and of their numbers. A run of ties
// is short for most data; a long one is sorted by radix passes of its own,
// so no data makes the grade worse than twice the passes.
constexpr uint32_t kRunRadixMin = 4096;

template <class KeyFn>
void grade_wide_keys(uint32_t n, KeyFn key, int32_t* out, int32_t origin) {
  // Which bits differ is known only after a read of every key. The first
  // keys tell which they are most likely to be: the digits of those bits are
  // counted in the same read, and counted again only when the rest of the
  // keys differ higher up (an outlier late in the data).
  const uint64_t k0 = key(0);
  auto low_of = [](uint64_t diff) {
    const int top = 64 - std::countl_zero(diff);
    return top > 32 ? top - 32 : 0;  // bits below the ones sorted first
  };
  uint64_t diff = 0;
  const uint32_t head = n < 4096 ? n : 4096;
  for (uint32_t i = 1; i < head; ++i) diff |= key(i) ^ k0;
  const int guess = low_of(diff);
  using D = Digits<32>;
  std::unique_ptr<uint32_t[]> cnt(new uint32_t[D::counters]());
#pragma GCC unroll 4
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t k = key(i);
    diff |= k ^ k0;
    const uint32_t h = static_cast<uint32_t>(k >> guess);
#pragma GCC unroll 8
    for (int d = 0; d < D::count; ++d) ++cnt[D::base(d) + D::of(h, d)];
  }
  const int low = low_of(diff);
  uint32_t* counted = low == guess ? cnt.get() : nullptr;
  auto high = [&key, low](uint32_t i) { return static_cast<uint32_t>(key(i) >> low); };
  auto number = [](uint32_t i) { return static_cast<uint64_t>(i); };
  auto cell = [](uint64_t e) { return static_cast<uint32_t>(e); };
  if (low == 0) {
    radix_sort<PackedItems, 32>(
        n, high, number, [out, origin, cell](uint32_t pos, uint64_t e) { out[pos] = static_cast<int32_t>(cell(e)) + origin; },
        counted);
    return;
  }
  // The last pass writes the cell numbers to out and beside them the high
  // bits, whose runs of equal values are the ties still to order.
  AreaTrim trim;
  uint32_t* hs = area<uint32_t>(2, n);
  radix_sort<PackedItems, 32>(
      n, high, number,
      [out, hs, origin, cell](uint32_t pos, uint64_t e) {
        out[pos] = static_cast<int32_t>(cell(e)) + origin;
        hs[pos] = static_cast<uint32_t>(e >> 32);
      },
      counted);
  // The positions in a run of ties, in order: a run is a stretch of
  // consecutive positions with equal high bits.
  uint32_t* tied = area<uint32_t>(3, n);
  uint32_t nt = 0;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    if (hs[i] != hs[i + 1]) continue;
    const uint32_t h = hs[i];
    tied[nt++] = i;
    while (i + 1 < n && hs[i + 1] == h) tied[nt++] = ++i;
  }
  if (nt == 0) return;
  // Their cells as (low bits, number). The cells lie anywhere: their keys
  // are read a little ahead of need.
  constexpr uint32_t kAhead = 16;
  const uint64_t low_mask = (uint64_t{1} << low) - 1;
  uint64_t* lows = area<uint64_t>(4, nt);
  for (uint32_t t = 0; t < nt; ++t) {
    if (t + kAhead < nt) key.prefetch(static_cast<uint32_t>(out[tied[t + kAhead]] - origin));
    const uint32_t c = static_cast<uint32_t>(out[tied[t]] - origin);
    lows[t] = (key(c) & low_mask) << 32 | c;
  }
  for (uint32_t t = 0; t < nt;) {
    const uint32_t first = tied[t];
    uint32_t m = 1;
    while (t + m < nt && tied[t + m] == first + m && hs[first + m] == hs[first]) ++m;
    uint64_t* run = lows + t;
    int32_t* o = out + first;
    if (m < kRunRadixMin) {
      // (low bits, number) pairs are all distinct: any sort gives the one order.
      if (m == 2) {
        if (run[1] < run[0]) std::swap(run[0], run[1]);
      } else {
        std::sort(run, run + m);
      }
      for (uint32_t k = 0; k < m; ++k) o[k] = static_cast<int32_t>(cell(run[k])) + origin;
    } else {
      // The run is in cell order: radix passes over the low bits keep it.
      radix_sort<PackedItems, 32>(
          m, [run](uint32_t k) { return static_cast<uint32_t>(run[k] >> 32); },
          [run, cell](uint32_t k) { return static_cast<uint64_t>(cell(run[k])); },
          [o, origin, cell](uint32_t pos, uint64_t e) { o[pos] = static_cast<int32_t>(cell(e)) + origin; });
    }
    t += m;
  }
}

// Keys of cells of r elements read as the unsigned type U, each element's
// bits exclusive-or flip (the sign bit of signed types), the key exclusive-or
// dir (all key bits for grade down).
template <class K, class U>
struct ElemKeys {
  const U* d;
  uint32_t r;
  U flip;
  K dir;
  K operator()(uint32_t i) const {
    if constexpr (sizeof(U) == sizeof(K)) {
      return static_cast<K>(static_cast<U>(d[i] ^ flip)) ^ dir;
    } else {
      const U* c = d + static_cast<size_t>(i) * r;
      K k = 0;
      for (uint32_t e = 0; e < r; ++e) k = (k << (8 * sizeof(U))) | static_cast<U>(c[e] ^ flip);
      return k ^ dir;
    }
  }
  void prefetch(uint32_t i) const { __builtin_prefetch(d + static_cast<size_t>(i) * r); }
  // The cell back from its key.
  void put(U* out, K k) const {
    k ^= dir;
    if constexpr (sizeof(U) == sizeof(K)) {
      out[0] = static_cast<U>(static_cast<U>(k) ^ flip);
    } else {
      for (uint32_t e = r; e-- > 0;) {
        out[e] = static_cast<U>(static_cast<U>(k) ^ flip);
        k >>= 8 * sizeof(U);
      }
    }
  }
};

// float64 keys: −0 reads as 0; negative numbers complemented, others with
// the top bit set, so unsigned order is numeric order.
struct FloatKeys {
  const uint64_t* d;
  uint64_t dir;
  uint64_t operator()(uint32_t i) const {
    uint64_t u = d[i];
    if ((u << 1) == 0) u = 0;
    u = (u >> 63) ? ~u : (u | 1ull << 63);
    return u ^ dir;
  }
  void prefetch(uint32_t i) const { __builtin_prefetch(d + i); }
};

// Runs f(U{}, flip) with the unsigned reading of an element type that has a
// radix key (not float64); returns false for the others.
template <class F>
bool with_unsigned(uint32_t t, F&& f) {
  switch (t) {
    case ET_CHAR8:
    case ET_WCHAR8:
    case ET_BOOLEAN: f(uint8_t{}, uint8_t{0}); return true;
    case ET_INT8: f(uint8_t{}, uint8_t{0x80}); return true;
    case ET_INT16: f(uint16_t{}, uint16_t{0x8000}); return true;
    case ET_WCHAR16: f(uint16_t{}, uint16_t{0}); return true;
    case ET_INT32: f(uint32_t{}, uint32_t{0x80000000u}); return true;
    case ET_WCHAR32: f(uint32_t{}, uint32_t{0}); return true;
    case ET_INT64: f(uint64_t{}, uint64_t{1} << 63); return true;
    default: return false;
  }
}

// Runs f.template operator()<K, KeyBits>() for a cell width of 2, 4 or 8 bytes.
template <class F>
void with_width(uint32_t w, F&& f) {
  if (w == 2) f.template operator()<uint32_t, 16>();
  else if (w == 4) f.template operator()<uint32_t, 32>();
  else f.template operator()<uint64_t, 64>();
}

template <class Out>
void bool_vector_grade(const uint8_t* bits, uint32_t n, int32_t dir, Out* out, int32_t origin) {
  const uint32_t ones = static_cast<uint32_t>(bits_count(bits, n));
  uint32_t zero_at = dir > 0 ? 0 : ones, one_at = dir > 0 ? n - ones : 0;
  for (uint32_t i = 0; i < n; ++i) {
    bool b = bits[i >> 3] >> (7 - (i & 7)) & 1;
    out[b ? one_at++ : zero_at++] = static_cast<Out>(static_cast<int32_t>(i) + origin);
  }
}

// First positions of the 256 byte values (read exclusive-or flip) in the
// order of the direction.
void byte_starts(const uint8_t* d, uint32_t n, uint8_t flip, int32_t dir, uint32_t* pos) {
  uint32_t cnt[256] = {};
  for (uint32_t i = 0; i < n; ++i) ++cnt[d[i] ^ flip];
  uint32_t sum = 0;
  for (int b = 0; b < 256; ++b) {
    int v = dir > 0 ? b : 255 - b;
    pos[v] = sum;
    sum += cnt[v];
  }
}

template <class Out>
void bytes_grade(const uint8_t* d, uint32_t n, uint8_t flip, int32_t dir, Out* out, int32_t origin) {
  uint32_t pos[256];
  byte_starts(d, n, flip, dir, pos);
  for (uint32_t i = 0; i < n; ++i) out[pos[d[i] ^ flip]++] = static_cast<Out>(static_cast<int32_t>(i) + origin);
}

template <class Out>
void narrow_grade(const GradeState& g, Out* out, int32_t origin) {
  const uint8_t* d = static_cast<const uint8_t*>(g.data);
  if (g.etype == ET_BOOLEAN && g.row_length == 1) bool_vector_grade(d, g.cells, g.direction, out, origin);
  else bytes_grade(d, g.cells, g.etype == ET_INT8 ? 0x80 : 0, g.direction, out, origin);
}

// Exclusive running sums of range counters in the order of the direction.
uint32_t* range_counts(const int32_t* d, uint32_t n, int32_t min, uint32_t range) {
  uint32_t* c = area<uint32_t>(0, range);
  std::memset(c, 0, 4ull * range);
  const uint32_t base = static_cast<uint32_t>(min);
  for (uint32_t i = 0; i < n; ++i) ++c[static_cast<uint32_t>(d[i]) - base];
  return c;
}

uint32_t* range_starts(const int32_t* d, uint32_t n, int32_t min, uint32_t range, int32_t dir) {
  uint32_t* c = range_counts(d, n, min, range);
  uint32_t sum = 0;
  for (uint32_t k = 0; k < range; ++k) {
    uint32_t v = dir > 0 ? k : range - 1 - k;
    uint32_t x = c[v];
    c[v] = sum;
    sum += x;
  }
  return c;
}

}  // namespace

namespace {

// The value sort of many int32 values: a pass by the top byte of the keys
// into 256 buckets, then two passes of 12-bit digits inside each bucket
// while it stays in cache. Equal values cannot be told apart, so the
// buckets need no cell numbers.
constexpr uint32_t kSplitValuesMin = 1u << 18;
// The int32 value sort takes the vectorised quicksort's AVX2 form below this
// many values.
constexpr uint32_t kVsortValuesMax = 3u << 17;

// Where the top-byte pass put the items: bucket b holds size[b] items from
// a + first[b], in index order.
struct TopBuckets {
  uint32_t first[256];
  uint32_t size[256];
  uint32_t largest;
};

// The keys' top bytes counted first, the buckets then laid end to end.
template <class E, class Make>
E* split_counted(const int32_t* d, uint32_t n, uint32_t flip, Make make, TopBuckets& s) {
  uint32_t c[256] = {};
#pragma GCC unroll 4
  for (uint32_t i = 0; i < n; ++i) ++c[(static_cast<uint32_t>(d[i]) ^ flip) >> 24];
  uint32_t sum = 0, at[256];
  s.largest = 0;
  for (int b = 0; b < 256; ++b) {
    s.first[b] = at[b] = sum;
    s.size[b] = c[b];
    s.largest = c[b] > s.largest ? c[b] : s.largest;
    sum += c[b];
  }
  E* a = area<E>(0, n);
#pragma GCC unroll 4
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t k = static_cast<uint32_t>(d[i]) ^ flip;
    a[at[k >> 24]++] = make(k, i);
  }
  return a;
}

// Keys spread evenly over their top byte (random full-range values) fill the
// buckets nearly alike: each is given room for a quarter more than its share
// and the items are put there without being counted first, which saves a
// read of the values. The first 8192 keys decide whether to try; a bucket
// that outgrows its room (checked after every block of kGuard items, which
// the gap behind each bucket absorbs) sends the split to the counted pass.
// So does an area too large to be kept between calls (its fresh pages would
// cost more than the read saves).
constexpr uint32_t kGuard = 1024;

template <class E, class Make>
E* split_top_byte(const int32_t* d, uint32_t n, uint32_t flip, Make make, TopBuckets& s) {
  const uint32_t share = n / 256, room = share + share / 4 + 64, stride = room + kGuard;
  if (256 * static_cast<size_t>(stride) * sizeof(E) > kKeepBytes) return split_counted<E>(d, n, flip, make, s);
  {
    uint32_t c[256] = {};
    for (uint32_t i = 0; i < 8192; ++i) ++c[(static_cast<uint32_t>(d[i]) ^ flip) >> 24];
    if (*std::max_element(c, c + 256) > 64) return split_counted<E>(d, n, flip, make, s);
  }
  E* a = area<E>(0, 256 * static_cast<size_t>(stride));
  uint32_t at[256];
  for (uint32_t b = 0; b < 256; ++b) at[b] = b * stride;
  for (uint32_t i = 0; i < n;) {
    const uint32_t end = n - i > kGuard ? i + kGuard : n;
#pragma GCC unroll 4
    for (; i < end; ++i) {
      const uint32_t k = static_cast<uint32_t>(d[i]) ^ flip;
      a[at[k >> 24]++] = make(k, i);
    }
    uint32_t over = 0;
    for (uint32_t b = 0; b < 256; ++b) over |= at[b] - b * stride > room;
    if (over) return split_counted<E>(d, n, flip, make, s);
  }
  s.largest = 0;
  for (uint32_t b = 0; b < 256; ++b) {
    s.first[b] = b * stride;
    s.size[b] = at[b] - b * stride;
    s.largest = s.size[b] > s.largest ? s.size[b] : s.largest;
  }
  return a;
}

// Exclusive running sums of two arrays of 4096 counters, in place, four or
// eight counters a step.
inline __m128i sums_in_lanes(__m128i x, uint32_t) {
  x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
  return _mm_add_epi32(x, _mm_slli_si128(x, 8));
}
inline __m128i sums_in_lanes(__m128i x, uint16_t) {
  x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
  x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
  return _mm_add_epi16(x, _mm_slli_si128(x, 8));
}
inline __m128i last_lane(__m128i x, uint32_t) { return _mm_shuffle_epi32(x, 0xFF); }
inline __m128i last_lane(__m128i x, uint16_t) { return _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF); }
inline __m128i add_lanes(__m128i x, __m128i y, uint32_t) { return _mm_add_epi32(x, y); }
inline __m128i add_lanes(__m128i x, __m128i y, uint16_t) { return _mm_add_epi16(x, y); }
inline __m128i sub_lanes(__m128i x, __m128i y, uint32_t) { return _mm_sub_epi32(x, y); }
inline __m128i sub_lanes(__m128i x, __m128i y, uint16_t) { return _mm_sub_epi16(x, y); }

template <class C>
void running_sums(C* c0, C* c1) {
  constexpr uint32_t step = 16 / sizeof(C);
  __m128i k0 = _mm_setzero_si128(), k1 = _mm_setzero_si128();
  for (uint32_t v = 0; v < 4096; v += step) {
    auto* p0 = reinterpret_cast<__m128i*>(c0 + v);
    auto* p1 = reinterpret_cast<__m128i*>(c1 + v);
    const __m128i x0 = _mm_loadu_si128(p0), x1 = _mm_loadu_si128(p1);
    const __m128i s0 = sums_in_lanes(x0, C{}), s1 = sums_in_lanes(x1, C{});
    _mm_storeu_si128(p0, add_lanes(sub_lanes(s0, x0, C{}), k0, C{}));
    _mm_storeu_si128(p1, add_lanes(sub_lanes(s1, x1, C{}), k1, C{}));
    k0 = add_lanes(k0, last_lane(s0, C{}), C{});
    k1 = add_lanes(k1, last_lane(s1, C{}), C{});
  }
}

// One top-byte bucket of m items sorted in cache into o: by insertion on the
// whole item below 64 items, else by two stable passes of the key's low
// 12-bit digits through t (the top byte is the bucket's). key_of gives an
// item's key, emit an item's result; cnt holds 2 × 4096 counters, 16-bit
// ones while m is below 2^16 (they take half the first-level cache).
template <class C, class T, class Key, class Emit>
void sort_bucket(const T* from, uint32_t m, T* t, C* cnt, int32_t* o, Key key_of, Emit emit) {
  if (m < 64) {
    for (uint32_t j = 0; j < m; ++j) {
      const T e = from[j];
      uint32_t q = j;
      for (; q > 0 && t[q - 1] > e; --q) t[q] = t[q - 1];
      t[q] = e;
    }
    for (uint32_t j = 0; j < m; ++j) o[j] = emit(t[j]);
    return;
  }
  C* c0 = cnt;
  C* c1 = cnt + 4096;
  std::memset(cnt, 0, sizeof(C) * 2 * 4096);
#pragma GCC unroll 4
  for (uint32_t j = 0; j < m; ++j) {
    const uint32_t k = key_of(from[j]);
    ++c0[k & 4095];
    ++c1[(k >> 12) & 4095];
  }
  running_sums(c0, c1);
#pragma GCC unroll 4
  for (uint32_t j = 0; j < m; ++j) {
    const T e = from[j];
    t[c0[key_of(e) & 4095]++] = e;
  }
#pragma GCC unroll 4
  for (uint32_t j = 0; j < m; ++j) {
    const T e = t[j];
    o[c1[(key_of(e) >> 12) & 4095]++] = emit(e);
  }
}

// Every bucket sorted into out, one after the other.
template <class T, class Key, class Emit>
void sort_buckets(const T* a, const TopBuckets& s, T* t, int32_t* out, Key key_of, Emit emit) {
  std::unique_ptr<uint32_t[]> cnt(new uint32_t[2 * 4096]);
  uint32_t at = 0;
  for (int b = 0; b < 256; ++b) {
    if (s.largest < 65536)
      sort_bucket(a + s.first[b], s.size[b], t, reinterpret_cast<uint16_t*>(cnt.get()), out + at, key_of, emit);
    else
      sort_bucket(a + s.first[b], s.size[b], t, cnt.get(), out + at, key_of, emit);
    at += s.size[b];
  }
}

void split_int32_values(const int32_t* d, uint32_t n, int32_t direction, int32_t* out) {
  const uint32_t flip = direction > 0 ? 0x80000000u : 0x7FFFFFFFu;  // sign bit, then every bit for down
  AreaTrim trim;
  TopBuckets s;
  const uint32_t* a = split_top_byte<uint32_t>(d, n, flip, [](uint32_t k, uint32_t) { return k; }, s);
  sort_buckets(a, s, area<uint32_t>(1, s.largest), out, [](uint32_t k) { return k; },
               [flip](uint32_t k) { return static_cast<int32_t>(k ^ flip); });
}

// The grade of many int32 values the same way: items key<<32|cell number,
// split by the top byte of the key, each bucket sorted by two 12-bit digits
// in cache. Every pass is stable, and an item's word orders it by key, then
// cell number, so the order is the radix grade's.
void split_int32_grade(const int32_t* d, uint32_t n, int32_t direction, int32_t* out, int32_t origin) {
  const uint32_t flip = direction > 0 ? 0x80000000u : 0x7FFFFFFFu;
  AreaTrim trim;
  TopBuckets s;
  const uint64_t* a = split_top_byte<uint64_t>(
      d, n, flip, [](uint32_t k, uint32_t i) { return static_cast<uint64_t>(k) << 32 | i; }, s);
  sort_buckets(a, s, area<uint64_t>(1, s.largest), out, [](uint64_t e) { return static_cast<uint32_t>(e >> 32); },
               [origin](uint64_t e) { return static_cast<int32_t>(static_cast<uint32_t>(e)) + origin; });
}

}  // namespace

int64_t int32_counting_range(const int32_t* d, uint32_t n, int32_t& lo) {
  const int64_t limit = 2 * static_cast<int64_t>(n);
  int32_t hi;
  const uint32_t head = n < 256 ? n : 256;
  maxmin_vector(ET_INT32, head, d, &lo, &hi);
  if (static_cast<int64_t>(hi) - lo + 1 >= limit) return 0;
  if (head < n) maxmin_vector(ET_INT32, n, d, &lo, &hi);
  const int64_t range = static_cast<int64_t>(hi) - lo + 1;
  return range < limit ? range : 0;
}

uint32_t cell_width(uint32_t t, uint32_t r) {
  if (t == ET_NESTED) return 0;
  if (t == ET_BOOLEAN) return r % 8 ? 0 : r / 8;
  uint64_t w = static_cast<uint64_t>(r) * kElementTypes[t].bytes;
  return w > 16 ? 0 : static_cast<uint32_t>(w);
}

uint32_t index_type(uint32_t n, int32_t origin) {
  int64_t top = static_cast<int64_t>(n) - 1 + origin;
  return top <= 127 ? ET_INT8 : top <= 32767 ? ET_INT16 : ET_INT32;
}

bool grade_is_narrow(const GradeState& g) {
  return (g.etype == ET_BOOLEAN && g.row_length == 1) || cell_width(g.etype, g.row_length) == 1;
}

void grade_narrow(const GradeState& g, int8_t* out, int32_t origin) { narrow_grade(g, out, origin); }
void grade_narrow(const GradeState& g, int16_t* out, int32_t origin) { narrow_grade(g, out, origin); }
void grade_narrow(const GradeState& g, int32_t* out, int32_t origin) { narrow_grade(g, out, origin); }

void grade_range(const GradeState& g, int32_t min, uint32_t range, int32_t* out, int32_t origin) {
  const int32_t* d = static_cast<const int32_t*>(g.data);
  const uint32_t n = g.cells, base = static_cast<uint32_t>(min);
  AreaTrim trim;
  uint32_t* pos = range_starts(d, n, min, range, g.direction);
  for (uint32_t i = 0; i < n; ++i) out[pos[static_cast<uint32_t>(d[i]) - base]++] = static_cast<int32_t>(i) + origin;
}

void grade_range_radix(const GradeState& g, int32_t min, uint32_t range, int32_t* out, int32_t origin) {
  const int32_t* d = static_cast<const int32_t*>(g.data);
  const uint32_t base = static_cast<uint32_t>(min);
  auto number = [](uint32_t i) { return static_cast<uint64_t>(i); };
  auto sink = [out, origin](uint32_t pos, uint64_t e) { out[pos] = static_cast<int32_t>(static_cast<uint32_t>(e)) + origin; };
  auto run = [&]<int Bits>() {
    const uint32_t dir = g.direction > 0 ? 0 : static_cast<uint32_t>(~0ull >> (64 - Bits));
    auto key = [d, base, dir](uint32_t i) { return (static_cast<uint32_t>(d[i]) - base) ^ dir; };
    radix_sort<PackedItems, Bits>(g.cells, key, number, sink);
  };
  if (range <= 1u << 20) run.template operator()<20>();
  else if (range <= 1u << 22) run.template operator()<22>();
  else run.template operator()<32>();
}

void grade_radix(const GradeState& g, uint32_t w, int32_t* out, int32_t origin) {
  const uint32_t n = g.cells;
  if (g.etype == ET_INT32 && g.row_length == 1 && n >= kSplitValuesMin) {
    split_int32_grade(static_cast<const int32_t*>(g.data), n, g.direction, out, origin);
    return;
  }
  auto number = [](uint32_t i) { return static_cast<uint64_t>(i); };
  auto sink = [out, origin](uint32_t pos, uint64_t e) { out[pos] = static_cast<int32_t>(static_cast<uint32_t>(e)) + origin; };
  if (g.etype == ET_FLOAT64) {
    grade_wide_keys(n, FloatKeys{static_cast<const uint64_t*>(g.data), g.direction > 0 ? 0 : ~0ull}, out, origin);
    return;
  }
  with_unsigned(g.etype, [&](auto u, auto flip) {
    using U = decltype(u);
    with_width(w, [&]<class K, int Bits>() {
      if constexpr (sizeof(U) <= sizeof(K)) {
        const K dir = g.direction > 0 ? 0 : static_cast<K>(~0ull >> (64 - Bits));
        ElemKeys<K, U> keys{static_cast<const U*>(g.data), w / static_cast<uint32_t>(sizeof(U)), flip, dir};
        if constexpr (sizeof(K) == 4) radix_sort<PackedItems, Bits>(n, keys, number, sink);
        else grade_wide_keys(n, keys, out, origin);
      }
    });
  });
}

int sort_values(int32_t direction) {
  Ref rs = sys_slot(SLOT_RIGHT);
  {
    LocalAccessor a;
    acc_open(a.ref(), rs, 0);
    slot_accessor(rs) = 0;
  }
  Ref p = slot_pocket(rs);
  const uint32_t rank = pocket_rank(p);
  if (rank == 0) TV_SIGNAL(EN_RANK, 0, "grade", 1032);
  const uint32_t count = pocket_count(p);
  if (count == 0) {
    result_set_ref(p);
    return 1;
  }
  const uint32_t t = pocket_etype(p);
  if (t == ET_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "grade", 1035);
  const uint32_t n = pocket_shape(p)[0], r = count / n;
  const bool bool_vector = t == ET_BOOLEAN && r == 1;
  const uint32_t w = cell_width(t, r);
  if (!bool_vector && (t == ET_RATS || !(w == 1 || w == 2 || w == 4 || w == 8))) return 0;
  uint32_t shape[15];
  std::memcpy(shape, pocket_shape(p), 4 * rank);
  slot_set(sys_slot(SLOT_RESULT), array_alloc(t, rank, shape));
  p = slot_pocket(rs);
  Ref z = slotp(SLOT_RESULT);
  const void* src = at<void>(pocket_data(p));
  void* dst = at<void>(pocket_data(z));
  if (bool_vector) {
    const uint32_t ones = static_cast<uint32_t>(bits_count(static_cast<const uint8_t*>(src), n));
    uint8_t* o = static_cast<uint8_t*>(dst);
    const uint32_t bytes = (n + 7) / 8;
    std::memset(o, 0, bytes);
    const uint32_t from = direction > 0 ? n - ones : 0, to = direction > 0 ? n : ones;
    for (uint32_t i = from; i < to && i % 8; ++i) o[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
    uint32_t a = (from + 7) / 8 * 8, b = to / 8 * 8;
    if (a < b) std::memset(o + a / 8, 0xFF, (b - a) / 8);
    for (uint32_t i = b > a ? b : a; i < to; ++i) o[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
    return 1;
  }
  if (w == 1) {
    const uint8_t* d = static_cast<const uint8_t*>(src);
    const uint8_t flip = t == ET_INT8 ? 0x80 : 0;
    uint32_t cnt[256] = {};
    for (uint32_t i = 0; i < n; ++i) ++cnt[d[i] ^ flip];
    uint8_t* o = static_cast<uint8_t*>(dst);
    for (int b = 0; b < 256; ++b) {
      const int v = direction > 0 ? b : 255 - b;
      std::memset(o, v ^ flip, cnt[v]);
      o += cnt[v];
    }
    return 1;
  }
  if (w == 4 && r == 1 && t == ET_INT32) {
    const int32_t* d = static_cast<const int32_t*>(src);
    int32_t lo;
    const int64_t range = int32_counting_range(d, n, lo);
    if (range) {
      AreaTrim trim;
      const uint32_t* c = range_counts(d, n, lo, static_cast<uint32_t>(range));
      int32_t* o = static_cast<int32_t*>(dst);
      for (int64_t k = 0; k < range; ++k) {
        int64_t v = direction > 0 ? k : range - 1 - k;
        const int32_t value = static_cast<int32_t>(lo + v);
        for (uint32_t m = c[v]; m; --m) *o++ = value;
      }
      return 1;
    }
    // The vectorised quicksort where it is faster than the radix passes: on
    // AVX-512 at every size (1e6 values 3.30 against 3.64 ms, 2^22 18 against
    // 38 ms), on AVX2 below about 400000 (2^18 0.93 against 1.24 ms, 2^19
    // 2.8 against 2.0 ms). Descending is its ascending order reversed (equal
    // values cannot be told apart).
    const int vs = processor_kernels_enabled() ? vsort_variant() : 0;
    if (vs == 2 || (vs == 1 && n < kVsortValuesMax)) {
      int32_t* o = static_cast<int32_t*>(dst);
      vsort_int32(o, d, n);
      if (direction < 0) std::reverse(o, o + n);
      return 1;
    }
    if (n >= kSplitValuesMin) {
      split_int32_values(d, n, direction, static_cast<int32_t*>(dst));
      return 1;
    }
  }
  if (t == ET_FLOAT64) {
    // Equal keys may differ in sign (−0 and 0): the values move with their
    // indices.
    const uint64_t* s = static_cast<const uint64_t*>(src);
    uint64_t* o = static_cast<uint64_t*>(dst);
    FloatKeys keys{s, direction > 0 ? 0 : ~0ull};
    radix_sort<WideItems, 64>(
        n, keys, [s](uint32_t i) { return s[i]; }, [o](uint32_t pos, const WideItem& e) { o[pos] = e.v; });
    return 1;
  }
  with_unsigned(t, [&](auto u, auto flip) {
    using U = decltype(u);
    with_width(w, [&]<class K, int Bits>() {
      if constexpr (sizeof(U) <= sizeof(K)) {
        const K dir = direction > 0 ? 0 : static_cast<K>(~0ull >> (64 - Bits));
        const uint32_t units = w / static_cast<uint32_t>(sizeof(U));
        ElemKeys<K, U> keys{static_cast<const U*>(src), units, flip, dir};
        U* o = static_cast<U*>(dst);
        radix_sort<BareItems<K>, Bits>(
            n, keys, [](uint32_t) { return uint64_t{0}; },
            [keys, o, units](uint32_t pos, K k) { keys.put(o + static_cast<size_t>(pos) * units, k); });
      }
    });
  });
  return 1;
}

}  // namespace tv
