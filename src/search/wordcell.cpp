// Word cells: major cells of exactly four bytes (the items of an int32 or
// wchar32 vector, the rows of a two-column two-byte matrix, of a four-column
// one-byte matrix, of a 32-column Boolean matrix) searched as 32-bit
// integers. An int32 vector table may also be searched for int8 or int16
// items, each read at its own width.
//
// When the table's values span a small range the lookup is direct: a table
// of first positions (index of) or a bitmap (the other operations), one
// extra entry past the range answering every value outside it, so no key is
// tested against the range by a branch. Otherwise an open-addressing hash
// of (value, position) slots, its slot the high bits of a multiplicative
// hash; keys are hashed a block at a time and their slots fetched ahead, so
// the memory latency of one lookup overlaps that of the next.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/error.h"
#include "engine/state.h"
#include "kernels/bitmember.h"
#include "kernels/maxmin.h"
#include "kernels/wordhash.h"
#include "ops/key.h"
#include "search/context.h"
#include "search/wordcell.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t AHEAD = 32;  // keys hashed and fetched ahead

struct Slot {
  int32_t v;
  int32_t i;  // position in the table, -1 for an empty slot
};

// The bytes of one cell of an array of the given element type and elements
// per cell, or 0 when a cell is not a whole number of bytes.
uint64_t cell_bytes_of(uint32_t type, uint64_t elements) {
  if (type == ET_BOOLEAN) return elements % 8 ? 0 : elements / 8;
  return elements * kElementTypes[type].bytes;
}

bool word_type(uint32_t t) {
  return t == ET_BOOLEAN || t == ET_INT8 || t == ET_INT16 || t == ET_INT32 || t == ET_CHAR8 || t == ET_WCHAR8 ||
         t == ET_WCHAR16 || t == ET_WCHAR32;
}

inline uint32_t word_slot(int32_t v, uint32_t shift) { return word_hash_slot(v, shift); }

// Reads the p keys: 4-byte cells, or int8/int16 elements sign-extended.
template <class K>
inline int32_t key_at(const uint8_t* d, uint64_t j) {
  K k;
  std::memcpy(&k, d + j * sizeof(K), sizeof(K));
  return static_cast<int32_t>(k);
}

// The element type of keys read as K.
template <class K>
constexpr uint32_t key_elem_type() {
  return sizeof(K) == 1 ? ET_INT8 : sizeof(K) == 2 ? ET_INT16 : ET_INT32;
}

// The lookup of one call.
struct WordLookup {
  bool direct = false;
  int32_t min = 0;
  uint64_t range = 0;  // max - min + 1 (direct)
  uint32_t shift = 0;  // 32 - log2(slots) (hash)
  uint64_t slots = 0;
  bool bytes = false;  // direct first-occurrence marks a byte each (nub)
  // Hash slots start on a cache line, 64 bytes of room allowed for it (a
  // walk's eight slots then lie in at most two lines, and no slot straddles
  // two); not so for the table a test I-beam returns.
  bool aligned = true;
};

// Nub marks a value a byte, not a bit, while the bytes stay within the
// second-level cache: no shifts and masks between reading a mark and
// setting it.
constexpr uint64_t NUB_BYTE_RANGE = 1u << 18;

// Hash insertion of the n table words, first occurrence kept. `found`
// receives, for every word, the position of its first equal word (the whole
// of a self search). The slot of the word AHEAD places on is fetched while
// this one is placed.
template <class F>
void hash_build(Slot* t, uint64_t mask, uint32_t shift, const uint8_t* x, uint64_t n, F&& found) {
  for (uint64_t i = 0; i < std::min<uint64_t>(AHEAD, n); ++i) __builtin_prefetch(t + word_slot(key_at<int32_t>(x, i), shift), 1);
  for (uint64_t i = 0; i < n; ++i) {
    if (i + AHEAD < n) __builtin_prefetch(t + word_slot(key_at<int32_t>(x, i + AHEAD), shift), 1);
    int32_t v = key_at<int32_t>(x, i);
    for (uint64_t h = word_slot(v, shift);; h = (h + 1) & mask) {
      if (t[h].i < 0) {
        t[h] = {v, static_cast<int32_t>(i)};
        found(i, static_cast<int32_t>(i), true);
        break;
      }
      if (t[h].v == v) {
        found(i, t[h].i, false);
        break;
      }
    }
  }
}

// Hash insertion of the n table words, first occurrence kept, nothing
// asked of the duplicates.
void hash_fill(Slot* t, uint64_t slots, uint32_t shift, const uint8_t* x, uint64_t n) {
  if (!wordhash_build(reinterpret_cast<int32_t*>(t), slots, shift, x, n, nullptr, 0))
    hash_build(t, slots - 1, shift, x, n, [](uint64_t, int32_t, bool) {});
}

// Looks every key up: f(j, value, position or -1). A walk that starts in
// the last slots of a line goes on into the next: both lines are fetched.
template <class K, class F>
void hash_probe(const Slot* t, uint64_t mask, uint32_t shift, const uint8_t* y, uint64_t p, F&& f) {
  for (uint64_t j = 0; j < std::min<uint64_t>(AHEAD, p); ++j) {
    const uint64_t h = word_slot(key_at<K>(y, j), shift);
    __builtin_prefetch(t + h);
    __builtin_prefetch(t + std::min(h + 3, mask));
  }
  for (uint64_t j = 0; j < p; ++j) {
    if (j + AHEAD < p) {
      const uint64_t h = word_slot(key_at<K>(y, j + AHEAD), shift);
      __builtin_prefetch(t + h);
      __builtin_prefetch(t + std::min(h + 3, mask));
    }
    int32_t v = key_at<K>(y, j);
    int32_t i = -1;
    for (uint64_t h = word_slot(v, shift); t[h].i >= 0; h = (h + 1) & mask)
      if (t[h].v == v) {
        i = t[h].i;
        break;
      }
    f(j, v, i);
  }
}

// Min and max of the table words.
void word_range(const uint8_t* x, uint64_t n, int32_t* lo, int32_t* hi) {
  if (n == 0) {
    *lo = 0;
    *hi = 0;
    return;
  }
  maxmin_vector(ET_INT32, static_cast<uint32_t>(n), x, lo, hi);
}

// Chooses the direct form or the hash for n table words.
WordLookup plan(const uint8_t* x, uint64_t n, bool index) {
  WordLookup w;
  int32_t lo, hi;
  word_range(x, n, &lo, &hi);
  uint64_t m = hash_table_size(n ? n : 1);
  uint64_t r = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
  w.min = lo;
  w.range = r;
  // Index of: a word per value against two per hash slot; the others: a bit
  // per value.
  w.direct = index ? r <= 2 * m : (r + 7) / 8 <= 4 * m;
  if (!w.direct) {
    uint32_t b = 0;
    while ((1ull << b) < m) ++b;
    if (b > 30) search_abort();
    w.slots = m;
    w.shift = 32 - b;
  }
  return w;
}

inline uint64_t direct_at(int32_t v, const WordLookup& w) {
  uint64_t u = static_cast<uint64_t>(static_cast<int64_t>(v) - w.min);
  return u < w.range ? u : w.range;
}

// The entry of one of the table's own words: always inside the range.
inline uint64_t own_at(int32_t v, int32_t min) {
  return static_cast<uint64_t>(static_cast<int64_t>(v) - min);
}

// Words of the lookup in the work slot of the caller.
Ref lookup_alloc(Ref slot, const WordLookup& w, bool index) {
  const uint64_t bitwords = (w.range + 1 + 31) / 32;
  uint64_t words = !w.direct ? 2 * w.slots + (w.aligned ? 16 : 0) : index ? w.range + 1 : w.bytes ? (w.range + 1 + 3) / 4 : bitwords;
  if (words > 0x7FFFFFFFull) search_abort();
  slot_set(slot, pocket_alloc_fixed(ET_INT32, 1, static_cast<uint32_t>(words)));
  return slot_pocket(slot);
}

void bits_clear(Ref t, const WordLookup& w) {
  std::memset(pocket_data_as<uint32_t>(t), 0, 4 * ((w.range + 1 + 31) / 32));
}
// The hash slots in the lookup's pocket, as they lie now: they are filled
// after the last allocation of a search, so a move of the pocket before then
// changes nothing.
Slot* slots_of(Ref t, const WordLookup& w) {
  uint8_t* d = pocket_data_as<uint8_t>(t);
  if (w.aligned) d += (64 - (reinterpret_cast<uintptr_t>(d) & 63)) & 63;
  return reinterpret_cast<Slot*>(d);
}
void slots_clear(Ref t, const WordLookup& w) { std::memset(slots_of(t, w), 0xFF, 8 * w.slots); }

inline void bit_set(uint32_t* b, uint64_t u) { b[u >> 5] |= 1u << (u & 31); }
inline uint32_t bit_get(const uint32_t* b, uint64_t u) { return b[u >> 5] >> (u & 31) & 1; }

// A bitmap of the table's values, the entry past the range clear.
void bits_fill(uint32_t* b, const uint8_t* x, uint64_t n, const WordLookup& w) {
  const int32_t min = w.min;
  for (uint64_t i = 0; i < n; ++i) bit_set(b, own_at(key_at<int32_t>(x, i), min));
  b[w.range >> 5] &= ~(1u << (w.range & 31));
}

// Calls f(j, value, found) for every key, the table in `t`.
template <class K, class F>
void presence(Ref t, const WordLookup& w, const uint8_t* x, uint64_t n, const uint8_t* y, uint64_t p, F&& f) {
  if (w.direct) {
    uint32_t* b = pocket_data_as<uint32_t>(t);
    bits_clear(t, w);
    bits_fill(b, x, n, w);
    for (uint64_t j = 0; j < p; ++j) {
      int32_t v = key_at<K>(y, j);
      f(j, v, bit_get(b, direct_at(v, w)) != 0);
    }
    return;
  }
  Slot* s = slots_of(t, w);
  slots_clear(t, w);
  hash_fill(s, w.slots, w.shift, x, n);
  hash_probe<K>(s, w.slots - 1, w.shift, y, p, [&](uint64_t j, int32_t v, int32_t i) { f(j, v, i >= 0); });
}

// Index of into an existing result of element type R.
template <class K, class R>
void index_run(Ref t, const WordLookup& w, const uint8_t* x, uint64_t n, const uint8_t* y, uint64_t p, bool self,
               int io, R* z) {
  const int32_t miss = static_cast<int32_t>(n) + io;
  if (w.direct) {
    // An entry holds the position less the miss: the table is cleared by
    // zeroing (a self search finds every key, and reads no cleared entry).
    int32_t* tab = pocket_data_as<int32_t>(t);
    if (!self) std::memset(tab, 0, 4 * w.range);
    tab[w.range] = 0;
    // The entries of the keys AHEAD on are fetched while this one is read.
    const int32_t min = w.min;
    for (uint64_t i = n; i-- > 0;) {
      if (i >= AHEAD) __builtin_prefetch(tab + own_at(key_at<int32_t>(x, i - AHEAD), min), 1);
      tab[own_at(key_at<int32_t>(x, i), min)] = static_cast<int32_t>(i) + io - miss;
    }
    // Keys a block at a time: a block whose keys all lie in the range (its
    // min/max scan tells) reads its entries without a test; the few
    // instructions a test adds per key keep fewer lookups in flight.
    constexpr uint64_t KEYS = 2048;
    const int64_t last = static_cast<int64_t>(w.min) + static_cast<int64_t>(w.range) - 1;
    for (uint64_t j0 = 0; j0 < p; j0 += KEYS) {
      const uint64_t j1 = std::min(p, j0 + KEYS);
      K lo, hi;
      maxmin_vector(key_elem_type<K>(), static_cast<uint32_t>(j1 - j0), y + j0 * sizeof(K), &lo, &hi);
      uint64_t j = j0;
      if (lo >= w.min && hi <= last) {
        const int32_t min = w.min;
        for (; j + AHEAD < j1; ++j) {
          __builtin_prefetch(tab + own_at(key_at<K>(y, j + AHEAD), min));
          z[j] = static_cast<R>(tab[own_at(key_at<K>(y, j), min)] + miss);
        }
      }
      for (; j < j1; ++j) {
        if (j + AHEAD < p) __builtin_prefetch(tab + direct_at(key_at<K>(y, j + AHEAD), w));
        z[j] = static_cast<R>(tab[direct_at(key_at<K>(y, j), w)] + miss);
      }
    }
    return;
  }
  Slot* s = slots_of(t, w);
  slots_clear(t, w);
  if (self) {
    if constexpr (std::is_same_v<R, int32_t>)
      if (wordhash_build(reinterpret_cast<int32_t*>(s), w.slots, w.shift, x, n, z, io)) return;
    hash_build(s, w.slots - 1, w.shift, x, n, [&](uint64_t j, int32_t i, bool) { z[j] = static_cast<R>(i + io); });
    return;
  }
  hash_fill(s, w.slots, w.shift, x, n);
  if constexpr (std::is_same_v<R, int32_t> && std::is_same_v<K, int32_t>)
    if (wordhash_index(reinterpret_cast<const int32_t*>(s), w.slots, w.shift, y, p, io, miss, z)) return;
  hash_probe<K>(s, w.slots - 1, w.shift, y, p,
                [&](uint64_t j, int32_t, int32_t i) { z[j] = static_cast<R>(i < 0 ? miss : i + io); });
}

// First occurrences of the n words, in order: f(j, value, first).
template <class F>
void nub(Ref t, const WordLookup& w, const uint8_t* x, uint64_t n, F&& f) {
  if (w.direct && w.bytes) {
    uint8_t* seen = pocket_data_as<uint8_t>(t);
    std::memset(seen, 0, w.range);
    const int32_t min = w.min;
    for (uint64_t j = 0; j < n; ++j) {
      int32_t v = key_at<int32_t>(x, j);
      uint64_t u = own_at(v, min);
      uint8_t old = seen[u];
      seen[u] = 1;
      f(j, v, old == 0);
    }
    return;
  }
  if (w.direct) {
    uint32_t* b = pocket_data_as<uint32_t>(t);
    bits_clear(t, w);
    const int32_t min = w.min;
    for (uint64_t j = 0; j < n; ++j) {
      int32_t v = key_at<int32_t>(x, j);
      uint64_t u = own_at(v, min);
      uint32_t word = b[u >> 5], bit = 1u << (u & 31);
      b[u >> 5] = word | bit;
      f(j, v, (word & bit) == 0);
    }
    return;
  }
  Slot* s = slots_of(t, w);
  slots_clear(t, w);
  hash_build(s, w.slots - 1, w.shift, x, n,
             [&](uint64_t j, int32_t, bool fresh) { f(j, key_at<int32_t>(x, j), fresh); });
}

// The shape of a search's sides.
struct WordSides {
  Ref table_slot = 0, probe_slot = 0;
  uint32_t key_type = ET_INT32;  // how probe elements are read (int8, int16, int32)
  uint64_t n = 0, p = 0;         // table cells, probe cells
  uint32_t lead = 0;             // probe axes before the cell's axes
};

// Accepts the two sides (the same slot for the monadic operations).
bool accept(WordSides& s) {
  Ref a = slot_pocket(s.table_slot), b = slot_pocket(s.probe_slot);
  if (!is_array(a) || !is_array(b) || pocket_kind(a) != KIND_SIMPLE || pocket_kind(b) != KIND_SIMPLE) return false;
  uint32_t ta = pocket_etype(a), tb = pocket_etype(b);
  uint32_t ra = pocket_rank(a), rb = pocket_rank(b);
  if (ra == 0 || !word_type(ta)) return false;
  uint64_t per = 1;
  for (uint32_t k = 1; k < ra; ++k) per *= W(a, 3 + k);
  if (cell_bytes_of(ta, per) != 4) return false;
  s.n = W(a, 3);
  if (ta == tb) {
    if (rb + 1 < ra) return false;
    s.lead = rb - (ra - 1);
    for (uint32_t k = 1; k < ra; ++k)
      if (W(a, 3 + k) != W(b, 3 + s.lead + k - 1)) return false;
    s.p = 1;
    for (uint32_t k = 0; k < s.lead; ++k) s.p *= W(b, 3 + k);
    s.key_type = ET_INT32;
    return true;
  }
  if (ta != ET_INT32 || ra != 1 || (tb != ET_INT8 && tb != ET_INT16)) return false;
  s.lead = rb;
  s.p = pocket_count(b);
  s.key_type = tb;
  return true;
}

template <class F>
void with_key_type(uint32_t t, F&& f) {
  if (t == ET_INT8)
    f(int8_t{});
  else if (t == ET_INT16)
    f(int16_t{});
  else
    f(int32_t{});
}

const uint8_t* bytes_of(Ref slot) { return pocket_data_as<uint8_t>(slot_pocket(slot)); }

// Writes the index of every probe cell into the result (int8, int16 or
// int32 elements) in the result slot.
void index_into(const WordSides& s, Ref work, int io) {
  bool self = slot_pocket(s.table_slot) == slot_pocket(s.probe_slot) && s.key_type == ET_INT32;
  const uint8_t* x = bytes_of(s.table_slot);
  WordLookup w = plan(x, s.n, true);
  Ref t = lookup_alloc(work, w, true);
  x = bytes_of(s.table_slot);
  const uint8_t* y = bytes_of(s.probe_slot);
  Ref z = slot_pocket(sys_slot(SLOT_RESULT));
  with_key_type(s.key_type, [&](auto k) {
    using K = decltype(k);
    switch (pocket_etype(z)) {
      case ET_INT8: index_run<K>(t, w, x, s.n, y, s.p, self, io, pocket_data_as<int8_t>(z)); break;
      case ET_INT16: index_run<K>(t, w, x, s.n, y, s.p, self, io, pocket_data_as<int16_t>(z)); break;
      default: index_run<K>(t, w, x, s.n, y, s.p, self, io, pocket_data_as<int32_t>(z)); break;
    }
  });
}

// Membership bits of every probe cell into the Boolean result in the result
// slot.
void member_into(const WordSides& s, Ref work) {
  WordLookup w = plan(bytes_of(s.table_slot), s.n, false);
  Ref t = lookup_alloc(work, w, false);
  Ref z = slot_pocket(sys_slot(SLOT_RESULT));
  uint8_t* out = pocket_data_as<uint8_t>(z);
  if (w.direct) {
    // Eight keys a byte, no test between them.
    uint32_t* b = pocket_data_as<uint32_t>(t);
    bits_clear(t, w);
    bits_fill(b, bytes_of(s.table_slot), s.n, w);
    const uint8_t* y = bytes_of(s.probe_slot);
    with_key_type(s.key_type, [&](auto k) {
      using K = decltype(k);
      uint64_t j = 0;
      if constexpr (sizeof(K) == 4)
        j = bitmap_member_i32(reinterpret_cast<const int32_t*>(y), s.p, b, w.min, w.range, out);
      for (; j + 8 <= s.p; j += 8) {
        uint32_t acc = 0;
        for (uint32_t q = 0; q < 8; ++q) acc = acc << 1 | bit_get(b, direct_at(key_at<K>(y, j + q), w));
        out[j >> 3] = static_cast<uint8_t>(acc);
      }
      if (j < s.p) {
        uint32_t acc = 0;
        for (uint64_t q = j; q < s.p; ++q) acc = acc << 1 | bit_get(b, direct_at(key_at<K>(y, q), w));
        out[j >> 3] = static_cast<uint8_t>(acc << (8 - (s.p - j)));
      }
    });
    return;
  }
  uint32_t acc = 0;
  auto put = [&](uint64_t j, int32_t, bool found) {
    acc = acc << 1 | found;
    if ((j & 7) == 7) {
      out[j >> 3] = static_cast<uint8_t>(acc);
      acc = 0;
    }
  };
  with_key_type(s.key_type, [&](auto k) {
    presence<decltype(k)>(t, w, bytes_of(s.table_slot), s.n, bytes_of(s.probe_slot), s.p, put);
  });
  if (s.p & 7) out[s.p >> 3] = static_cast<uint8_t>(acc << (8 - (s.p & 7)));
}

// A result with room for `cells` major cells of the table side's shape (a
// probe of int8 or int16 items widens to int32).
Ref cells_result(const WordSides& s, uint64_t cells) {
  Ref a = slot_pocket(s.table_slot);
  uint32_t rank = pocket_rank(a), shape[15];
  if (cells > 0x7FFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "wordcell", 1);
  std::memcpy(shape, pocket_shape(a), 4ull * rank);
  shape[0] = static_cast<uint32_t>(cells);
  slot_set(sys_slot(SLOT_RESULT), array_alloc(pocket_etype(a), rank, shape));
  return slot_pocket(sys_slot(SLOT_RESULT));
}

// Sets the first axis of the result to the cells written, giving back the
// rest.
void cells_finish(Ref z, uint64_t written) {
  if (W(z, 3) == written) return;
  uint32_t rank = pocket_rank(z);
  uint64_t per = 1;
  for (uint32_t k = 1; k < rank; ++k) per *= W(z, 3 + k);
  block_shrink(z, pocket_words(pocket_etype(z), rank, static_cast<uint32_t>(written * per)));
  W(z, 3) = static_cast<uint32_t>(written);
}

// The result of an operation that keeps probe cells (~ ∩), appended after
// the table's own cells for ∪.
void keep_cells(const WordSides& s, Ref work, WordOp op) {
  const bool uni = op == WC_UNION;
  uint64_t room = s.p + (uni ? s.n : 0);
  WordLookup w = plan(bytes_of(s.table_slot), s.n, false);
  lookup_alloc(work, w, false);
  Ref z = cells_result(s, room);
  uint8_t* out = pocket_data_as<uint8_t>(z);
  uint64_t m = 0;
  if (uni) {
    std::memcpy(out, bytes_of(s.table_slot), 4 * s.n);
    m = s.n;
  }
  const bool want = op == WC_INTERSECT;
  with_key_type(s.key_type, [&](auto k) {
    presence<decltype(k)>(slot_pocket(work), w, bytes_of(s.table_slot), s.n, bytes_of(s.probe_slot), s.p,
                          [&](uint64_t, int32_t v, bool found) {
                            std::memcpy(out + 4 * m, &v, 4);
                            m += found == want;
                          });
  });
  cells_finish(z, m);
}

// The monadic operations on the table side alone.
void nub_op(const WordSides& s, Ref work, WordOp op) {
  WordLookup w = plan(bytes_of(s.table_slot), s.n, false);
  w.bytes = w.direct && w.range <= NUB_BYTE_RANGE;
  lookup_alloc(work, w, false);
  Ref res = sys_slot(SLOT_RESULT);
  if (op == WC_COUNT) {
    uint64_t count = 0;
    nub(slot_pocket(work), w, bytes_of(s.table_slot), s.n, [&](uint64_t, int32_t, bool f) { count += f; });
    slot_set(res, scalar_int(static_cast<int32_t>(count)));
    return;
  }
  if (op == WC_SIEVE) {
    slot_set(res, pocket_alloc(ET_BOOLEAN, 1, static_cast<uint32_t>(s.n)));
    uint8_t* out = pocket_data_as<uint8_t>(slot_pocket(res));
    uint32_t acc = 0;
    nub(slot_pocket(work), w, bytes_of(s.table_slot), s.n, [&](uint64_t j, int32_t, bool f) {
      acc = acc << 1 | f;
      if ((j & 7) == 7) {
        out[j >> 3] = static_cast<uint8_t>(acc);
        acc = 0;
      }
    });
    if (s.n & 7) out[s.n >> 3] = static_cast<uint8_t>(acc << (8 - (s.n & 7)));
    return;
  }
  Ref z = cells_result(s, s.n);
  int32_t* out = pocket_data_as<int32_t>(z);
  uint64_t m = 0;
  nub(slot_pocket(work), w, bytes_of(s.table_slot), s.n, [out, &m](uint64_t, int32_t v, bool f) {
    out[m] = v;
    m += f;
  });
  cells_finish(z, m);
}

// The lookup structure itself: the bitmap or the slots, filled with the
// table's words when both sides are the same array.
void table_test(const WordSides& s, Ref work) {
  WordLookup w = plan(bytes_of(s.table_slot), s.n, false);
  w.aligned = false;
  Ref t = lookup_alloc(work, w, false);
  bool self = slot_pocket(s.table_slot) == slot_pocket(s.probe_slot);
  if (w.direct) {
    bits_clear(t, w);
    if (self) bits_fill(pocket_data_as<uint32_t>(t), bytes_of(s.table_slot), s.n, w);
  } else {
    slots_clear(t, w);
    if (self) hash_fill(slots_of(t, w), w.slots, w.shift, bytes_of(s.table_slot), s.n);
  }
  pocket_ref(t);
  slot_set(sys_slot(SLOT_RESULT), t);
}

}  // namespace

bool wordcell_index_of(SearchContext& c) {
  if (c.prepared) return false;
  WordSides s{c.table.slot, c.keys.slot};
  if (!accept(s) || s.n + c.io > 0x7FFFFFFFull) return false;
  Ref z = slot_pocket(sys_slot(SLOT_RESULT));
  if (pocket_etype(z) != ET_INT8 && pocket_etype(z) != ET_INT16 && pocket_etype(z) != ET_INT32) return false;
  return search_run_strategy(c, STRATEGY_WORD, [&] { index_into(s, c.work.slot(0), c.io); });
}

bool wordcell_member_of(SearchContext& c) {
  if (c.prepared || c.cell_length != 1 || c.table.type != ET_INT32) return false;
  WordSides s{c.table.slot, c.keys.slot};
  if (!accept(s)) return false;
  return search_run_strategy(c, STRATEGY_WORD, [&] { member_into(s, c.work.slot(0)); });
}

bool wordcell_unique(SearchContext& c) {
  WordSides s{c.keys.slot, c.keys.slot};
  if (c.keys.type != ET_INT32 || !accept(s)) return false;
  return search_run_strategy(c, STRATEGY_WORD, [&] { nub_op(s, c.work.slot(0), WC_UNIQUE); }, true);
}

bool wordcell_set(SearchContext& c) {
  if (c.prepared || c.table.type != ET_INT32 || pocket_rank(c.table.pocket()) != 1) return false;
  WordSides s{c.table.slot, c.keys.slot};
  if (!accept(s) || (c.op == HOP_UNION && s.key_type != ET_INT32)) return false;
  const WordOp op = c.op == HOP_UNION ? WC_UNION : c.op == HOP_INTERSECT ? WC_INTERSECT : WC_WITHOUT;
  return search_run_strategy(c, STRATEGY_WORD, [&] { keep_cells(s, c.work.slot(0), op); }, true);
}

bool wordcell_run(WordOp op) {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  bool dyadic = slot_pocket(ls) != 0;
  WordSides s;
  switch (op) {
    case WC_INDEX:
    case WC_UNION:
    case WC_TABLE:
      s.table_slot = ls;
      s.probe_slot = rs;
      break;
    case WC_MEMBER:
    case WC_WITHOUT:
    case WC_INTERSECT:
      s.table_slot = rs;
      s.probe_slot = ls;
      break;
    default: s.table_slot = s.probe_slot = rs; break;
  }
  if (op <= WC_INTERSECT || op == WC_TABLE) {
    if (!dyadic) TV_SIGNAL(EN_SYNTAX, 0, "wordcell", 109);
  }
  if (!accept(s)) return false;
  if (op == WC_UNION && s.key_type != ET_INT32) return false;
  LocalRoots work(1);
  try {
    switch (op) {
      case WC_INDEX: {
        Ref b = slot_pocket(s.probe_slot);
        uint32_t shape[15];
        std::memcpy(shape, pocket_shape(b), 4ull * s.lead);
        if (s.n + quad_io() > 0x7FFFFFFFull) return false;
        slot_set(sys_slot(SLOT_RESULT), array_alloc(ET_INT32, s.lead, shape));
        index_into(s, work.slot(0), quad_io());
        break;
      }
      case WC_MEMBER: {
        Ref b = slot_pocket(s.probe_slot);
        uint32_t shape[15];
        std::memcpy(shape, pocket_shape(b), 4ull * s.lead);
        slot_set(sys_slot(SLOT_RESULT), array_alloc(ET_BOOLEAN, s.lead, shape));
        member_into(s, work.slot(0));
        break;
      }
      case WC_WITHOUT:
      case WC_UNION:
      case WC_INTERSECT: keep_cells(s, work.slot(0), op); break;
      case WC_TABLE: table_test(s, work.slot(0)); break;
      default: nub_op(s, work.slot(0), op); break;
    }
  } catch (const SearchAbandon&) {
    slot_release(sys_slot(SLOT_RESULT));
    return false;
  }
  return true;
}

}  // namespace tv
