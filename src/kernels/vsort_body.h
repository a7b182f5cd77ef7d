// The quicksort shared by the vector variants of vsort_int32. The including
// file defines, in its own namespace, before including this:
//   T, V, kLanes, kMax        the item, the register, items per register
//                             (a power of two), the largest item
//   Idx                       the integer type of a lane index for permute
//   load(p), store(p, v)      unaligned whole registers
//   load_part(p, k)           the first k (< kLanes) items; lanes from k on
//                             hold kMax
//   store_part(p, v, k)       the first k (< kLanes) lanes of v
//   splat(x), vmin(a, b), vmax(a, b)
//   permute(v, idx)           lane l of the result is lane idx[l] of v
//                             (idx: kLanes Idx indices in memory)
//   exchange<M>(v, p)         lane by lane the greater of v and p in the
//                             lanes whose bit is set in M, the lesser in
//                             the others
//   below(v, p), not_above(v, p)   the mask of lanes < p, <= p
//   transpose_columns(r)      16 registers holding item e in register e % 16,
//                             lane e / 16, rearranged to hold item e in
//                             register e / kLanes, lane e % kLanes
//   put(v, m, lw, rw)         the lanes of v that m selects stored from lw
//                             on (lw moves past them), the others stored
//                             ending at rw (rw moves back to the first of
//                             them). It may write whole registers from lw
//                             and ending at rw: callers keep a register's
//                             room free on each side, or two registers'
//                             room between lw and rw.
//   put_part(v, m, k, lw, rw) the same for the first k lanes of v alone,
//                             writing no item outside the k it places
// and includes <algorithm>, <array> and <cstring> before its namespace.

namespace {

constexpr uint64_t L = kLanes;
// Runs up to this length are sorted by the network.
constexpr uint64_t kNetworkMax = 16 * L;

template <class F>
constexpr std::array<Idx, kLanes> lanes_of(F f) {
  std::array<Idx, kLanes> a{};
  for (int l = 0; l < kLanes; ++l) a[static_cast<size_t>(l)] = static_cast<Idx>(f(l));
  return a;
}
template <class F>
constexpr unsigned mask_of(F f) {
  unsigned m = 0;
  for (int l = 0; l < kLanes; ++l)
    if (f(l)) m |= 1u << l;
  return m;
}

// Compare-exchange of lanes l and l^J (J < kLanes), the lesser to the lower.
template <int J>
inline V exchange_stride(V v) {
  alignas(64) static constexpr std::array<Idx, kLanes> kIdx = lanes_of([](int l) { return l ^ J; });
  return exchange<mask_of([](int l) { return (l & J) != 0; })>(v, permute(v, kIdx.data()));
}

// Compare-exchange of lanes l and l^(S-1) within blocks of S lanes: the
// first step of merging two sorted halves of S lanes.
template <int S>
inline V exchange_mirror(V v) {
  alignas(64) static constexpr std::array<Idx, kLanes> kIdx = lanes_of([](int l) { return l ^ (S - 1); });
  return exchange<mask_of([](int l) { return (l & (S / 2)) != 0; })>(v, permute(v, kIdx.data()));
}

inline V reverse_lanes(V v) {
  alignas(64) static constexpr std::array<Idx, kLanes> kIdx = lanes_of([](int l) { return kLanes - 1 - l; });
  return permute(v, kIdx.data());
}

// Sorts a bitonic register by strides J, J/2, ..., 1.
template <int J>
inline V merge_lanes(V v) {
  if constexpr (J >= 1) return merge_lanes<J / 2>(exchange_stride<J>(v));
  else return v;
}

// Sorts the lanes of one register: merges of sorted runs of S/2 lanes from
// S = 2 up.
template <int S>
inline V sort_lanes(V v) {
  if constexpr (S <= kLanes) return sort_lanes<S * 2>(merge_lanes<S / 4>(exchange_mirror<S>(v)));
  else return v;
}

// Merges sorted runs of B/2 registers into runs of B, up to K registers.
// The first step pairs register i with the reversed register B-1-i of the
// block; the greater half is kept reversed as a whole (a renaming of
// registers), which leaves it bitonic, so the strides that follow sort it.
template <int K, int B>
inline void merge_registers(V* r) {
  if constexpr (B <= K) {
#pragma GCC unroll 16
    for (int b = 0; b < K; b += B) {
      V lo[B / 2], hi[B / 2];
#pragma GCC unroll 16
      for (int i = 0; i < B / 2; ++i) {
        const V c = reverse_lanes(r[b + B - 1 - i]);
        lo[i] = vmin(r[b + i], c);
        hi[i] = vmax(r[b + i], c);
      }
#pragma GCC unroll 16
      for (int i = 0; i < B / 2; ++i) {
        r[b + i] = lo[i];
        r[b + B / 2 + i] = hi[i];
      }
    }
#pragma GCC unroll 16
    for (int j = B / 4; j >= 1; j /= 2) {
#pragma GCC unroll 16
      for (int i = 0; i < K; ++i) {
        if (i & j) continue;
        const V a = r[i], c = r[i + j];
        r[i] = vmin(a, c);
        r[i + j] = vmax(a, c);
      }
    }
#pragma GCC unroll 16
    for (int i = 0; i < K; ++i) r[i] = merge_lanes<kLanes / 2>(r[i]);
    merge_registers<K, B * 2>(r);
  }
}

template <int K>
inline void sort_registers(V* r) {
#pragma GCC unroll 16
  for (int i = 0; i < K; ++i) r[i] = sort_lanes<2>(r[i]);
  merge_registers<K, 2>(r);
}

// A run of 16 registers sorted with item e in register e % 16, lane e / 16:
// merges over sizes up to 16 pair whole registers (a minimum and a maximum
// each), and every merge's last four strides do too; only strides of 16
// items or more work within registers.
inline void exchange_registers(V& a, V& b) {
  const V x = a;
  a = vmin(x, b);
  b = vmax(x, b);
}

template <int S>
inline void merge_columns(V* r) {
  if constexpr (S <= 16) {
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
      if (!(i & (S / 2))) exchange_registers(r[i], r[i ^ (S - 1)]);
  } else {
    // Item (i, l) pairs with (15-i, l^(t-1)), t = S/16 lanes per block; the
    // lower of a pair is the one whose lane has bit t/2 clear.
    constexpr int t = S / 16;
    alignas(64) static constexpr std::array<Idx, kLanes> kIdx = lanes_of([](int l) { return l ^ (t - 1); });
    constexpr unsigned upper = mask_of([](int l) { return (l & (t / 2)) != 0; });
    constexpr unsigned lower = ((1u << kLanes) - 1) & ~upper;
#pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
      const V a = r[i], b = permute(r[15 - i], kIdx.data());
      r[i] = exchange<upper>(a, b);
      r[15 - i] = permute(exchange<lower>(b, a), kIdx.data());
    }
  }
  // Strides of S/4 items down to 16 within registers, then 8 to 1 across.
  if constexpr (S >= 64) {
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) r[i] = merge_lanes<S / 64>(r[i]);
  }
#pragma GCC unroll 16
  for (int j = (S / 4 < 8 ? S / 4 : 8); j >= 1; j /= 2) {
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i)
      if (!(i & j)) exchange_registers(r[i], r[i + j]);
  }
  if constexpr (S < 16 * kLanes) merge_columns<S * 2>(r);
}

inline void sort_columns(V* r) {
  merge_columns<2>(r);
  transpose_columns(r);
}

// Sorts n <= K·kLanes items at d in K registers, padded with kMax.
template <int K>
inline void sort_run(T* d, uint64_t n) {
  V r[K];
#pragma GCC unroll 16
  for (int i = 0; i < K; ++i) {
    const uint64_t at = static_cast<uint64_t>(i) * L;
    r[i] = at + L <= n ? load(d + at) : at < n ? load_part(d + at, static_cast<unsigned>(n - at)) : splat(kMax);
  }
  if constexpr (K == 16) sort_columns(r);
  else sort_registers<K>(r);
#pragma GCC unroll 16
  for (int i = 0; i < K; ++i) {
    const uint64_t at = static_cast<uint64_t>(i) * L;
    if (at + L <= n) store(d + at, r[i]);
    else if (at < n) store_part(d + at, r[i], static_cast<unsigned>(n - at));
  }
}

void sort_small(T* d, uint64_t n) {
  if (n < 2) return;
  if (n <= L) sort_run<1>(d, n);
  else if (n <= 2 * L) sort_run<2>(d, n);
  else if (n <= 4 * L) sort_run<4>(d, n);
  else if (n <= 8 * L) sort_run<8>(d, n);
  else sort_run<16>(d, n);
}

// A xorshift generator for the sample positions: fixed, so a sort is
// repeatable, and not a pattern an input can line up with by accident.
struct Positions {
  uint64_t s;
  uint64_t below(uint64_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint64_t>((static_cast<unsigned __int128>(s) * n) >> 64);
  }
};

// The median of a sample of one register's worth of items (four for long
// parts): one item from each of as many equal stretches of d[0,n), at an
// offset into the stretch drawn afresh for each part.
T pick_pivot(const T* d, uint64_t n, Positions& g) {
  alignas(64) T s[4 * L];
  if (n < 64 * L) {
    const uint64_t step = n / L;
    const T* at = d + g.below(step);
    for (uint64_t k = 0; k < L; ++k) s[k] = at[k * step];
    V r[1] = {load(s)};
    sort_registers<1>(r);
    store(s, r[0]);
    return s[L / 2];
  }
  const uint64_t step = n / (4 * L);
  const T* at = d + g.below(step);
  for (uint64_t k = 0; k < 4 * L; ++k) s[k] = at[k * step];
  V r[4] = {load(s), load(s + L), load(s + 2 * L), load(s + 3 * L)};
  sort_registers<4>(r);
  store(s, r[2]);
  return s[0];
}

template <bool Equal>
inline unsigned goes_left(V v, V p) {
  if constexpr (Equal) return not_above(v, p);
  else return below(v, p);
}

// Registers read per step of the in-place split.
constexpr uint64_t kBlock = 8;
constexpr uint64_t kBlockItems = kBlock * L;
// Parts longer than the network's runs hold a block aside at each end.
static_assert(2 * kBlockItems <= kNetworkMax);

// Splits d[0,n) (n >= 2·kBlockItems) in place: the items below the pivot
// (or not above it, with Equal) first; returns their count. A block at each
// end is copied aside, which leaves a block's room at each end. Blocks are
// read from one end while the other keeps a block's room, so every put has
// a register's room on each side.
template <bool Equal>
uint64_t split(T* d, uint64_t n, T pivot) {
  const V p = splat(pivot);
  constexpr uint64_t hold = kBlockItems;
  alignas(64) T held[2 * hold];
  for (uint64_t j = 0; j < hold; j += L) {
    store(held + j, load(d + j));
    store(held + hold + j, load(d + n - hold + j));
  }
  T* lw = d;
  T* rw = d + n;
  const T* lr = d + hold;
  const T* rr = d + n - hold;
  bool from_left = true;
  while (static_cast<uint64_t>(rr - lr) >= kBlockItems) {
    if (from_left ? static_cast<uint64_t>(rw - rr) < kBlockItems : static_cast<uint64_t>(lr - lw) < kBlockItems)
      from_left = !from_left;
    const T* at;
    if (from_left) {
      at = lr;
      lr += kBlockItems;
    } else {
      rr -= kBlockItems;
      at = rr;
    }
    V v[kBlock];
    for (uint64_t k = 0; k < kBlock; ++k) v[k] = load(at + k * L);
    for (uint64_t k = 0; k < kBlock; ++k) put(v[k], goes_left<Equal>(v[k], p), lw, rw);
  }
  // Fewer than a block's items remain between; all of [lw, rw) is free once
  // they are read, and stays a whole number of registers wide after them.
  V rest[kBlock];
  const uint64_t k = static_cast<uint64_t>(rr - lr), whole = k / L;
  for (uint64_t j = 0; j < kBlock; ++j)
    if (j < whole) rest[j] = load(lr + j * L);
  const unsigned tail = static_cast<unsigned>(k % L);
  const V last = tail ? load_part(lr + whole * L, tail) : p;
  for (uint64_t j = 0; j < kBlock; ++j)
    if (j < whole) put(rest[j], goes_left<Equal>(rest[j], p), lw, rw);
  if (tail) put_part(last, goes_left<Equal>(last, p), tail, lw, rw);
  for (uint64_t j = 0; j < 2 * hold; j += L) {
    const V v = load(held + j);
    put(v, goes_left<Equal>(v, p), lw, rw);
  }
  return static_cast<uint64_t>(lw - d);
}

// Splits src[0,n) into dst[0,n) around the pivot, the items below it first;
// returns their count. Whole-register steps stop while two registers' room
// is left between the ends; the rest goes one by one.
uint64_t split_into(T* dst, const T* src, uint64_t n, T pivot) {
  const V p = splat(pivot);
  T* lw = dst;
  T* rw = dst + n;
  uint64_t i = 0;
  for (; i + 2 * L <= n; i += L) {
    const V v = load(src + i);
    put(v, below(v, p), lw, rw);
  }
  for (; i + L <= n; i += L) {
    // Less than two registers' room: lane by lane.
    const V v = load(src + i);
    put_part(v, below(v, p), kLanes, lw, rw);
  }
  if (i < n) {
    const V v = load_part(src + i, static_cast<unsigned>(n - i));
    put_part(v, below(v, p), static_cast<unsigned>(n - i), lw, rw);
  }
  return static_cast<uint64_t>(lw - dst);
}

void heap_sort(T* d, uint64_t n) {
  std::make_heap(d, d + n);
  std::sort_heap(d, d + n);
}

// Sorts d[0,n): splits until parts fit the network, the smaller part by a
// call, the larger in the loop, so the calls nest at most `depth` deep.
void quicksort(T* d, uint64_t n, int depth, Positions& g) {
  while (n > kNetworkMax) {
    if (depth-- == 0) {
      heap_sort(d, n);
      return;
    }
    const T pivot = pick_pivot(d, n, g);
    uint64_t m = split<false>(d, n, pivot);
    if (m == 0) {
      // The pivot is the least item: its copies go first and are in place.
      m = split<true>(d, n, pivot);
      d += m;
      n -= m;
      continue;
    }
    if (m < n - m) {
      quicksort(d, m, depth, g);
      d += m;
      n -= m;
    } else {
      quicksort(d + m, n - m, depth, g);
      n = m;
    }
  }
  sort_small(d, n);
}

int depth_limit(uint64_t n) {
  int lg = 0;
  while (n >>= 1) ++lg;
  return 2 * lg;
}

}  // namespace

// depth < 0 takes the usual limit; tests give a small one to reach the
// heap sort.
void sort(T* dst, const T* src, uint64_t n, int depth) {
  Positions g{0x9E3779B97F4A7C15ull ^ n};
  if (depth < 0) depth = depth_limit(n);
  if (src == dst || n <= kNetworkMax) {
    if (src != dst && n) std::memcpy(dst, src, n * sizeof(T));
    quicksort(dst, n, depth, g);
    return;
  }
  const T pivot = pick_pivot(src, n, g);
  const uint64_t m = split_into(dst, src, n, pivot);
  if (m == 0) {
    quicksort(dst, n, depth, g);
    return;
  }
  if (depth == 0) {
    heap_sort(dst, n);
    return;
  }
  quicksort(dst, m, depth - 1, g);
  quicksort(dst + m, n - m, depth - 1, g);
}
