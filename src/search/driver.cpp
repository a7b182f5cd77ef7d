// The search driver and its strategies.
//
// The driver chooses, by the comparison class and the numbers of items, how
// every key is found among the table side's items: a nested loop for few
// items, a direct table indexed by value when the table side's values span a
// small range, an exact open-addressing hash table, a tolerant hash of real
// numbers, or item by item. A strategy that finds it cannot finish throws
// SearchAbandon and the next one answers.
//
// Simple data is read in blocks converted to one value type (int64 for
// integers and characters, double for real numbers), so each kernel is
// written once per way of answering (the sink), not per pair of types.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/error.h"
#include "engine/state.h"
#include "numeric/complex.h"
#include "search/context.h"
#include "search/wordcell.h"
#include "sort/grade.h"
#include "ws/util.h"

namespace tv {

namespace {

thread_local int g_last_strategy = STRATEGY_NONE;

// The kinds of kept table (their layouts differ).
enum KeptKind : uint32_t {
  KEPT_NONE = 0,
  KEPT_RANGE_INDEX,
  KEPT_RANGE_PRESENCE,
  KEPT_INT_HASH,
  KEPT_REAL_HASH,
  KEPT_GENERIC,
  KEPT_CPLX_HASH,
};

uint32_t kept_kind(Ref fn) { return (W(fn, 2) >> 8) & 0xFF; }

// A kept table of this kind, placed in work slot 0: true.
bool kept_take(SearchContext& c, uint32_t kind) {
  if (!c.prepared) return false;
  Ref fn = curfn();
  Ref t = W(fn, 5);
  if (!t || kept_kind(fn) != kind) return false;
  c.work.hold(0, t);
  return true;
}

// The table just built in work slot 0 becomes the kept one.
void kept_store(SearchContext& c, uint32_t kind) {
  if (!c.prepared) return;
  Ref fn = curfn();
  Ref t = c.work.get(0);
  if (W(fn, 5) == t) return;
  pocket_ref(t);
  Ref old = W(fn, 5);
  W(fn, 5) = t;
  W(fn, 2) = (W(fn, 2) & ~0xFF00u) | kind << 8;
  if (old) pocket_release(old);
}

constexpr uint32_t BLOCK = 512;

// ---- reading simple data in blocks ---------------------------------------

template <class V>
void load(uint32_t type, Ref data, uint64_t from, uint32_t n, V* out) {
  switch (type) {
    case ET_BOOLEAN: {
      const uint8_t* d = at<uint8_t>(data);
      for (uint32_t k = 0; k < n; ++k) {
        uint64_t i = from + k;
        out[k] = static_cast<V>(d[i >> 3] >> (7 - (i & 7)) & 1);
      }
      return;
    }
#define TV_LOAD(ET, T)                                                     \
  case ET: {                                                               \
    const T* d = at<T>(data) + from;                                       \
    for (uint32_t k = 0; k < n; ++k) out[k] = static_cast<V>(d[k]);        \
    return;                                                                \
  }
    TV_LOAD(ET_INT8, int8_t)
    TV_LOAD(ET_INT16, int16_t)
    TV_LOAD(ET_INT32, int32_t)
    TV_LOAD(ET_FLOAT64, double)
    TV_LOAD(ET_CHAR8, uint8_t)
    TV_LOAD(ET_WCHAR8, uint8_t)
    TV_LOAD(ET_WCHAR16, uint16_t)
    TV_LOAD(ET_WCHAR32, uint32_t)
#undef TV_LOAD
    default: TV_SIGNAL(EN_NONCE, 0, "search", 1);
  }
}

// Calls f(j, value) for every item of a side, in order: one loop per
// element type over the raw data.
template <class V, class F>
void each_value(const SearchSide& s, F&& f) {
  Ref data = s.data();
  uint64_t n = s.items;
  switch (s.type) {
    case ET_BOOLEAN: {
      const uint8_t* d = at<uint8_t>(data);
      for (uint64_t i = 0; i < n; ++i) f(i, static_cast<V>(d[i >> 3] >> (7 - (i & 7)) & 1));
      return;
    }
#define TV_EACH(ET, T)                                                   \
  case ET: {                                                             \
    const T* d = at<T>(data);                                            \
    for (uint64_t i = 0; i < n; ++i) f(i, static_cast<V>(d[i]));         \
    return;                                                              \
  }
    TV_EACH(ET_INT8, int8_t)
    TV_EACH(ET_INT16, int16_t)
    TV_EACH(ET_INT32, int32_t)
    TV_EACH(ET_CHAR8, uint8_t)
    TV_EACH(ET_WCHAR8, uint8_t)
    TV_EACH(ET_WCHAR16, uint16_t)
    TV_EACH(ET_WCHAR32, uint32_t)
#undef TV_EACH
    case ET_FLOAT64: {
      if constexpr (std::is_same_v<V, double>) {
        const double* d = at<double>(data);
        for (uint64_t i = 0; i < n; ++i) f(i, d[i]);
        return;
      }
      [[fallthrough]];
    }
    default: TV_SIGNAL(EN_NONCE, 0, "search", 3);
  }
}

// ---- sinks: what a found position (or -1) becomes ------------------------

struct MemberSink {
  uint8_t* z;
  uint32_t acc = 0;
  void operator()(uint64_t j, int64_t i) {
    acc = acc << 1 | (i >= 0);
    if ((j & 7) == 7) {
      z[j >> 3] = static_cast<uint8_t>(acc);
      acc = 0;
    }
  }
  void finish(uint64_t n) {
    if (n & 7) z[n >> 3] = static_cast<uint8_t>(acc << (8 - (n & 7)));
  }
};

template <class R>
struct IndexSink {
  R* z;
  int64_t io, miss;
  void operator()(uint64_t j, int64_t i) { z[j] = static_cast<R>(i < 0 ? miss : i + io); }
  void finish(uint64_t) {}
};

struct KeepSink {
  int32_t* z;
  bool want_found;
  uint32_t count = 0;
  void operator()(uint64_t j, int64_t i) {
    if ((i >= 0) == want_found) z[count++] = static_cast<int32_t>(j);
  }
  void finish(uint64_t) {}
};

// Runs f with the sink of the operation. Called once every allocation of the
// strategy is done: the sink holds raw pointers into the result.
template <class F>
void with_sink(SearchContext& c, F&& f) {
  switch (c.op) {
    case HOP_MEMBER: {
      MemberSink s{at<uint8_t>(pocket_data(slot_pocket(sys_slot(SLOT_RESULT))))};
      f(s);
      s.finish(c.keys.items);
      return;
    }
    case HOP_INDEX:
    case HOP_ROWS: {
      Ref z = slot_pocket(sys_slot(SLOT_RESULT));
      int64_t miss = static_cast<int64_t>(c.table.items) + c.io;
      switch (pocket_etype(z)) {
#define TV_INDEX(ET, T)                                       \
  case ET: {                                                  \
    IndexSink<T> s{pocket_data_as<T>(z), c.io, miss};         \
    f(s);                                                     \
    return;                                                   \
  }
        TV_INDEX(ET_INT8, int8_t)
        TV_INDEX(ET_INT16, int16_t)
        TV_INDEX(ET_INT32, int32_t)
        TV_INDEX(ET_FLOAT64, double)
#undef TV_INDEX
        default: TV_SIGNAL(EN_NONCE, 0, "search", 2);
      }
    }
    default: {
      KeepSink s{pocket_data_as<int32_t>(c.work.get(1)), c.op == HOP_INTERSECT};
      f(s);
      c.kept = s.count;
      return;
    }
  }
}

// ---- equality of two values of one class ----------------------------------

inline bool same_int(int64_t a, int64_t b) { return a == b; }
inline bool same_real(double a, double b, double ct) { return a == b || (ct != 0 && tolerant_eq(a, b, ct)); }

// ---- nested loop over few items -------------------------------------------

template <class V>
void small_search(SearchContext& c) {
  with_sink(c, [&](auto& sink) {
    V tab[BLOCK];
    bool one_block = c.table.items <= BLOCK;
    if (one_block) load(c.table.type, c.table.data(), 0, c.table.items, tab);
    each_value<V>(c.keys, [&](uint64_t j, V y) {
      int64_t found = -1;
      for (uint64_t from = 0; from < c.table.items && found < 0; from += BLOCK) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(BLOCK, c.table.items - from));
        if (!one_block) load(c.table.type, c.table.data(), from, n, tab);
        for (uint32_t k = 0; k < n; ++k) {
          bool eq;
          if constexpr (std::is_same_v<V, double>)
            eq = same_real(tab[k], y, c.ct);
          else
            eq = same_int(tab[k], y);
          if (eq) {
            found = static_cast<int64_t>(from + k);
            break;
          }
        }
      }
      sink(j, found);
    });
  });
}

// ---- direct table indexed by value ----------------------------------------

struct Range {
  int64_t base;
  uint64_t slots;
};

// The range of the table side's values, or false when it is too wide (more
// than twice its items, at least 256) or the side is not integral.
bool range_of(const SearchContext& c, const SearchSide& s, Range* r) {
  uint64_t limit = std::max<uint64_t>(2ull * s.items, 256);
  switch (s.type) {
    case ET_BOOLEAN: *r = {0, 2}; return true;
    case ET_INT8: *r = {-128, 256}; return true;
    case ET_CHAR8:
    case ET_WCHAR8: *r = {0, 256}; return true;
    case ET_INT16:
      if (limit >= 65536) {
        *r = {-32768, 65536};
        return true;
      }
      break;
    case ET_WCHAR16:
      if (limit >= 65536) {
        *r = {0, 65536};
        return true;
      }
      break;
    case ET_INT32:
    case ET_WCHAR32: break;
    default: return false;
  }
  (void)c;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  each_value<int64_t>(s, [&](uint64_t, int64_t v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  });
  if (s.items == 0 || static_cast<uint64_t>(hi - lo) >= limit) return false;
  *r = {lo, static_cast<uint64_t>(hi - lo) + 1};
  return true;
}

// Integer keys: the slot of the key's value. Real keys against an integral
// table: the nearest integers are tried (the value is rounded before its
// range is tested, so a key just below the smallest value still finds it).
// The two kinds of direct table: first positions, or presence bits.
struct PositionTable {
  const int32_t* t;
  int32_t operator[](uint64_t u) const { return t[u]; }
};
struct PresenceTable {
  const uint32_t* w;
  int32_t operator[](uint64_t u) const { return static_cast<int32_t>(w[u >> 5] >> (u & 31) & 1) - 1; }
};

template <class V, class T, class Sink>
void range_probe(const SearchContext& c, const Range& r, T tab, Sink& sink) {
  each_value<V>(c.keys, [&](uint64_t j, V y) {
    if constexpr (std::is_same_v<V, double>) {
      int64_t found = -1;
      double f = std::floor(y);
      if (f >= static_cast<double>(r.base) - 1 && f <= static_cast<double>(r.base) + static_cast<double>(r.slots)) {
        for (double k : {f, f + 1}) {
          uint64_t u = static_cast<uint64_t>(static_cast<int64_t>(k) - r.base);
          if (u >= r.slots || tab[u] < 0 || !same_real(k, y, c.ct)) continue;
          int64_t i = tab[u];
          if (found < 0 || i < found) found = i;
        }
      }
      sink(j, found);
    } else {
      uint64_t u = static_cast<uint64_t>(y - r.base);
      sink(j, u < r.slots ? static_cast<int64_t>(tab[u]) : -1);
    }
  });
}

// ⍳ keeps the first position of each value; the others a presence flag.
template <class V>
bool range_search(SearchContext& c) {
  Range r;
  if (!range_of(c, c.table, &r)) return false;
  bool index = c.op == HOP_INDEX || c.op == HOP_ROWS;
  uint32_t bitwords = static_cast<uint32_t>((r.slots + 31) / 32);
  uint32_t words = static_cast<uint32_t>(index ? r.slots : 0) + bitwords;
  const uint32_t kind = index ? KEPT_RANGE_INDEX : KEPT_RANGE_PRESENCE;
  const bool build = !kept_take(c, kind);
  // The positions are read only where a presence bit is set: only the bits
  // need clearing.
  Ref t = build ? work_table(c, words, 0, bitwords) : c.work.get(0);
  c.strategy = STRATEGY_RANGE;
  kept_store(c, kind);
  with_sink(c, [&](auto& sink) {
    // Presence bits first: a key that misses reads no more than them.
    uint32_t* bits = pocket_data_as<uint32_t>(t);
    if (build)
      each_value<int64_t>(c.table, [&](uint64_t, int64_t v) {
        uint64_t u = static_cast<uint64_t>(v - r.base);
        bits[u >> 5] |= 1u << (u & 31);
      });
    if (!index) {
      range_probe<V>(c, r, PresenceTable{bits}, sink);
      return;
    }
    int32_t* tab = pocket_data_as<int32_t>(t) + bitwords;
    // Backwards, so that the first occurrence is the one left.
    int64_t buf[BLOCK];
    for (uint64_t end = build ? c.table.items : 0; end > 0;) {
      uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(BLOCK, end));
      uint64_t from = end - m;
      load(c.table.type, c.table.data(), from, m, buf);
      for (uint32_t k = m; k-- > 0;) tab[buf[k] - r.base] = static_cast<int32_t>(from + k);
      end = from;
    }
    struct Both {
      const uint32_t* w;
      const int32_t* t;
      int32_t operator[](uint64_t u) const { return w[u >> 5] >> (u & 31) & 1 ? t[u] : -1; }
    };
    range_probe<V>(c, r, Both{bits, tab}, sink);
  });
  return true;
}

// ---- exact hash tables ----------------------------------------------------

inline uint32_t table_bits(uint64_t n) {
  uint32_t b = 4;
  while ((1ull << b) < 2 * n + 2) ++b;
  if (b > 30) search_abort();
  return b;
}
inline uint64_t hash64(uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  return v;
}

// Integers and characters: slots of two words, value and position.
template <class Sink>
void int_hash_run(SearchContext& c, Sink& sink, uint32_t b, int32_t* t, bool build) {
  uint64_t mask = (1ull << b) - 1;
  if (build)
  each_value<int64_t>(c.table, [&](uint64_t i, int64_t v) {
    int32_t x = static_cast<int32_t>(v);
    for (uint64_t h = hash64(static_cast<uint32_t>(x)) & mask;; h = (h + 1) & mask) {
      if (t[2 * h + 1] < 0) {
        t[2 * h] = x;
        t[2 * h + 1] = static_cast<int32_t>(i);
        break;
      }
      if (t[2 * h] == x) break;
    }
  });
  each_value<int64_t>(c.keys, [&](uint64_t j, int64_t v) {
    int32_t x = static_cast<int32_t>(v);
    int64_t found = -1;
    for (uint64_t h = hash64(static_cast<uint32_t>(x)) & mask;; h = (h + 1) & mask) {
      if (t[2 * h + 1] < 0) break;
      if (t[2 * h] == x) {
        found = t[2 * h + 1];
        break;
      }
    }
    sink(j, found);
  });
}

void int_hash_search(SearchContext& c) {
  uint32_t b = table_bits(c.table.items);
  const bool build = !kept_take(c, KEPT_INT_HASH);
  Ref tp = build ? work_table(c, 2u << b, -1) : c.work.get(0);
  c.strategy = STRATEGY_HASH;
  kept_store(c, KEPT_INT_HASH);
  with_sink(c, [&](auto& sink) { int_hash_run(c, sink, b, pocket_data_as<int32_t>(tp), build); });
}

// Real numbers: a slot is the value (two words), its position and the high
// word of its key's hash (a walk compares only items of its own key). Exact tables hash the bits of the value (0 for ¯0);
// tolerant ones hash the bits with the low ones cleared, so that values
// within the tolerance of a key lie under that key's hash or the next one's,
// and a key is looked for under the hashes of both ends of its tolerance.
struct RealSlot {
  double v;
  int32_t i;
  uint32_t tag;
};

inline uint32_t hash_tag(uint64_t h) { return static_cast<uint32_t>(h >> 32); }

inline uint64_t real_bits(double x, uint64_t mask) { return std::bit_cast<uint64_t>(x == 0 ? 0.0 : x) & mask; }

uint64_t tolerant_mask(double ct) {
  if (ct == 0) return ~0ull;
  int e;
  std::frexp(ct, &e);  // ct < 2^e
  int k = e + 55;      // a masked run spans at least 4 ct relative
  if (k > 62) k = 62;
  if (k < 0) k = 0;
  return ~0ull << k;
}

template <class Sink>
void real_hash_run(SearchContext& c, Sink& sink, uint32_t b, RealSlot* t, bool build) {
  uint64_t mask = (1ull << b) - 1;
  uint64_t km = tolerant_mask(c.ct);
  if (build)
  each_value<double>(c.table, [&](uint64_t i, double x) {
    const uint64_t hx = hash64(real_bits(x, km));
    for (uint64_t h = hx & mask;; h = (h + 1) & mask) {
      if (t[h].i < 0) {
        t[h].v = x;
        t[h].i = static_cast<int32_t>(i);
        t[h].tag = hash_tag(hx);
        break;
      }
      if (t[h].v == x) break;
    }
  });
  bool first = c.op == HOP_INDEX || c.op == HOP_ROWS;
  double lo_f = 1 - 1.5 * c.ct, hi_f = 1 + 1.5 * c.ct;
  each_value<double>(c.keys, [&](uint64_t j, double y) {
    int64_t found = -1;
    uint64_t k1 = real_bits(y * lo_f, km), k2 = real_bits(y * hi_f, km);
    for (uint64_t key : {k1, k2}) {
      const uint64_t hk = hash64(key);
      const uint32_t tag = hash_tag(hk);
      for (uint64_t h = hk & mask; t[h].i >= 0; h = (h + 1) & mask) {
        if (t[h].tag != tag || !same_real(t[h].v, y, c.ct)) continue;
        if (found < 0 || t[h].i < found) found = t[h].i;
        if (!first) break;
      }
      if ((found >= 0 && !first) || k2 == k1) break;
    }
    sink(j, found);
  });
}

// Tables built under a tolerance end with it (two words after the slots): a
// kept one serves only while the tolerance is unchanged.
bool kept_take_tolerant(SearchContext& c, uint32_t kind, uint32_t slot_words) {
  if (!kept_take(c, kind)) return false;
  double ct;
  std::memcpy(&ct, pocket_data_as<uint32_t>(c.work.get(0)) + slot_words, 8);
  if (ct == c.ct) return true;
  slot_release(c.work.slot(0));
  return false;
}

Ref tolerant_table(SearchContext& c, uint32_t slot_words) {
  Ref t = work_table(c, slot_words + 2, -1);
  std::memcpy(pocket_data_as<uint32_t>(t) + slot_words, &c.ct, 8);
  return t;
}

// The table of a tolerant hash search of `words` a slot: the kept one when
// it was built under this ⎕CT, else a new one to build (*build).
Ref tolerant_hash_table(SearchContext& c, uint32_t kind, uint32_t words, bool* build) {
  *build = !kept_take_tolerant(c, kind, words);
  Ref tp = *build ? tolerant_table(c, words) : c.work.get(0);
  c.strategy = c.ct != 0 ? STRATEGY_TYPE_PAIR : STRATEGY_HASH;
  kept_store(c, kind);
  return tp;
}

void real_hash_search(SearchContext& c) {
  uint32_t b = table_bits(c.table.items);
  bool build = false;
  Ref tp = tolerant_hash_table(c, KEPT_REAL_HASH, 4u << b, &build);
  with_sink(c, [&](auto& sink) { real_hash_run(c, sink, b, pocket_data_as<RealSlot>(tp), build); });
}

// ---- complex numbers ----------------------------------------------------------

// Calls f(j, re, im) for every item of a real or complex side, a real item
// having imaginary part 0. Zero parts are read as +0.
template <class F>
void each_cplx(const SearchSide& s, F&& f) {
  if (s.type == ET_CMPX) {
    const double* d = at<double>(s.data());
    for (uint64_t i = 0; i < s.items; ++i) f(i, d[2 * i] + 0.0, d[2 * i + 1] + 0.0);
    return;
  }
  each_value<double>(s, [&](uint64_t i, double x) { f(i, x + 0.0, 0.0); });
}

// Tolerant complex keys. A number z lies on the level L of its larger part
// (the exponent of max(|re|,|im|)) and in the cell of a square grid of step
// 2^(L-K) there. Two numbers within tolerance t of each other differ in each
// part by at most 1.5 t max(|re|,|im|) of either, so a probe looks in the
// cells of the levels and parts within that radius: with 2^-K at least 12 t
// that is at most two levels and two cells a part. Every step is monotone in
// the value (rounding, scaling by a power of two, floor), so the cell of a
// matching item is always among those looked in. Zero is a level of its own.
struct CplxKeys {
  double ct;
  int k;
  explicit CplxKeys(double t) : ct(t) {
    int e = 0;
    if (t != 0) std::frexp(12 * t, &e);  // 12 t < 2^e
    k = std::clamp(-e, 0, 60);
  }
  // floor(x × 2^s), clamped to the int64 range. The scale is built from
  // its bits where 2^s is a normal double.
  static int64_t cell(double x, int s) {
    double v = s >= -1022 && s <= 1023 ? x * std::bit_cast<double>(static_cast<uint64_t>(s + 1023) << 52) : std::ldexp(x, s);
    return static_cast<int64_t>(std::clamp(std::floor(v), -4e18, 4e18));
  }
  static uint64_t key(int level, int64_t x, int64_t y) {
    return hash64(hash64(static_cast<uint64_t>(x) + static_cast<uint64_t>(level) * kKeyMul) ^ static_cast<uint64_t>(y));
  }
  static constexpr uint64_t kKeyMul = 0x9E3779B97F4A7C15ull;
  static constexpr int kZeroLevel = -4000;
  // The key an item is entered under.
  uint64_t build(double re, double im) const {
    if (ct == 0) return hash64(std::bit_cast<uint64_t>(re) * kKeyMul ^ std::bit_cast<uint64_t>(im));
    double m = std::max(std::fabs(re), std::fabs(im));
    if (m == 0) return key(kZeroLevel, 0, 0);
    int level = std::ilogb(m);
    return key(level, cell(re, k - level), cell(im, k - level));
  }
  // Calls f(key) for every key under which an item matching (re, im) may
  // lie, until f returns true.
  template <class F>
  void probe(double re, double im, F&& f) const {
    double m = std::max(std::fabs(re), std::fabs(im));
    if (ct == 0 || m == 0) {
      f(build(re, im));
      return;
    }
    double d = 1.5 * ct * m, hi = m + d;
    int l0 = std::ilogb(m - d), l1 = std::isinf(hi) ? std::ilogb(DBL_MAX) : std::ilogb(hi);
    for (int level = l0; level <= l1; ++level) {
      int s = k - level;
      int64_t x0 = cell(re - d, s), x1 = cell(re + d, s), y0 = cell(im - d, s), y1 = cell(im + d, s);
      for (int64_t x = x0; x <= x1; ++x)
        for (int64_t y = y0; y <= y1; ++y)
          if (f(key(level, x, y))) return;
    }
  }
};

struct CplxSlot {
  double re, im;
  int32_t i;
  uint32_t tag;  // the high word of the key's hash
};
static_assert(sizeof(CplxSlot) == 24);

inline bool cplx_match(const CplxSlot& t, double re, double im, double ct) {
  if (t.re == re && t.im == im) return true;
  return ct != 0 && cplx_tolerant_eq(Cplx{t.re, t.im}, Cplx{re, im}, ct);
}

// Enters an item under its key unless an exactly equal one is there: true
// when it was entered.
inline bool cplx_insert(CplxSlot* t, uint64_t mask, uint64_t key, double re, double im, int32_t i) {
  for (uint64_t h = key & mask;; h = (h + 1) & mask) {
    if (t[h].i < 0) {
      t[h].re = re;
      t[h].im = im;
      t[h].i = i;
      t[h].tag = hash_tag(key);
      return true;
    }
    if (t[h].re == re && t[h].im == im) return false;
  }
}

// The smallest position of an item matching (re, im) (any one unless
// `first`), or -1.
inline int64_t cplx_lookup(const CplxKeys& keys, const CplxSlot* t, uint64_t mask, double re, double im, bool first) {
  int64_t found = -1;
  keys.probe(re, im, [&](uint64_t key) {
    const uint32_t tag = hash_tag(key);
    for (uint64_t h = key & mask; t[h].i >= 0; h = (h + 1) & mask) {
      if (t[h].tag != tag || !cplx_match(t[h], re, im, keys.ct)) continue;
      if (found < 0 || t[h].i < found) found = t[h].i;
      if (!first) return true;
    }
    return false;
  });
  return found;
}

void cplx_hash_search(SearchContext& c) {
  uint32_t b = table_bits(c.table.items);
  bool build = false;
  Ref tp = tolerant_hash_table(c, KEPT_CPLX_HASH, 6u << b, &build);
  const CplxKeys keys(c.ct);
  const uint64_t mask = (1ull << b) - 1;
  const bool first = c.op == HOP_INDEX || c.op == HOP_ROWS;
  with_sink(c, [&](auto& sink) {
    CplxSlot* t = pocket_data_as<CplxSlot>(tp);
    if (build)
      each_cplx(c.table, [&](uint64_t i, double re, double im) {
        cplx_insert(t, mask, keys.build(re, im), re, im, static_cast<int32_t>(i));
      });
    each_cplx(c.keys, [&](uint64_t j, double re, double im) { sink(j, cplx_lookup(keys, t, mask, re, im, first)); });
  });
}

// ---- generic items ----------------------------------------------------------

// Every key against every item in turn.
void linear_search(SearchContext& c) {
  c.strategy = STRATEGY_LINEAR;
  with_sink(c, [&](auto& sink) {
    for (uint64_t j = 0; j < c.keys.items; ++j) {
      int64_t found = -1;
      for (uint64_t i = 0; i < c.table.items; ++i)
        if (items_equal(c, c.table, i, c.keys, j)) {
          found = static_cast<int64_t>(i);
          break;
        }
      sink(j, found);
    }
  });
}

// An exact hash of generic items; a table item that needs tolerance
// abandons the strategy, a key that needs it is looked for item by item.
void generic_hash_search(SearchContext& c) {
  uint32_t b = table_bits(c.table.items);
  const bool build = !kept_take(c, KEPT_GENERIC);
  Ref tp = build ? work_table(c, 1u << b, -1) : c.work.get(0);
  uint64_t mask = (1ull << b) - 1;
  if (build) {
    int32_t* t = pocket_data_as<int32_t>(tp);
    for (uint64_t i = 0; i < c.table.items; ++i) {
      bool tol = false;
      uint64_t h = hash_item(c, c.table, i, &tol) & mask;
      if (tol) search_abort();
      for (;; h = (h + 1) & mask) {
        if (t[h] < 0) {
          t[h] = static_cast<int32_t>(i);
          break;
        }
        if (items_equal(c, c.table, static_cast<uint64_t>(t[h]), c.table, i)) break;
      }
    }
  }
  c.strategy = STRATEGY_HASH;
  kept_store(c, KEPT_GENERIC);
  with_sink(c, [&](auto& sink) {
    int32_t* t = pocket_data_as<int32_t>(tp);
    for (uint64_t j = 0; j < c.keys.items; ++j) {
      bool tol = false;
      uint64_t h = hash_item(c, c.keys, j, &tol) & mask;
      int64_t found = -1;
      if (tol) {
        for (uint64_t i = 0; i < c.table.items; ++i)
          if (items_equal(c, c.table, i, c.keys, j)) {
            found = static_cast<int64_t>(i);
            break;
          }
      } else {
        for (; t[h] >= 0; h = (h + 1) & mask)
          if (items_equal(c, c.table, static_cast<uint64_t>(t[h]), c.keys, j)) {
            found = t[h];
            break;
          }
      }
      sink(j, found);
    }
  });
}

// ---- unique -----------------------------------------------------------------

// The positions of the first occurrences of the keys, in order, into work
// slot 1. The table is the result so far.
void unique_search(SearchContext& c) {
  const SearchSide& s = c.keys;
  uint64_t n = s.items;
  auto keep = [&](uint64_t j) { pocket_data_as<int32_t>(c.work.get(1))[c.kept++] = static_cast<int32_t>(j); };
  if (c.compare == Compare::INTEGER) {
    Range r;
    if (range_of(c, s, &r)) {
      Ref t = work_table(c, static_cast<uint32_t>((r.slots + 31) / 32), 0);
      c.strategy = STRATEGY_RANGE;
      uint32_t* seen = pocket_data_as<uint32_t>(t);
      int32_t* out = pocket_data_as<int32_t>(c.work.get(1));
      uint32_t m = 0;
      each_value<int64_t>(s, [&](uint64_t j, int64_t v) {
        uint64_t u = static_cast<uint64_t>(v - r.base);
        uint32_t bit = 1u << (u & 31);
        if (!(seen[u >> 5] & bit)) {
          seen[u >> 5] |= bit;
          out[m++] = static_cast<int32_t>(j);
        }
      });
      c.kept = m;
      return;
    }
    uint32_t b = table_bits(n);
    Ref tp = work_table(c, 2u << b, -1);
    c.strategy = STRATEGY_HASH;
    int32_t* t = pocket_data_as<int32_t>(tp);
    int32_t* out = pocket_data_as<int32_t>(c.work.get(1));
    uint64_t mask = (1ull << b) - 1;
    uint32_t m = 0;
    each_value<int64_t>(s, [&](uint64_t j, int64_t v) {
      int32_t x = static_cast<int32_t>(v);
      for (uint64_t h = hash64(static_cast<uint32_t>(x)) & mask;; h = (h + 1) & mask) {
        if (t[2 * h + 1] < 0) {
          t[2 * h] = x;
          t[2 * h + 1] = static_cast<int32_t>(j);
          out[m++] = static_cast<int32_t>(j);
          break;
        }
        if (t[2 * h] == x) break;
      }
    });
    c.kept = m;
    return;
  }
  // Tolerant numbers: an item is dropped when it matches any earlier item,
  // kept or not, so every distinct value is entered in the table.
  if (c.compare == Compare::FLOAT) {
    uint32_t b = table_bits(n);
    Ref tp = work_table(c, 4u << b, -1);
    c.strategy = c.ct != 0 ? STRATEGY_TYPE_PAIR : STRATEGY_HASH;
    RealSlot* t = pocket_data_as<RealSlot>(tp);
    int32_t* out = pocket_data_as<int32_t>(c.work.get(1));
    uint64_t mask = (1ull << b) - 1;
    uint64_t km = tolerant_mask(c.ct);
    double lo_f = 1 - 1.5 * c.ct, hi_f = 1 + 1.5 * c.ct;
    uint32_t m = 0;
    each_value<double>(s, [&](uint64_t j, double y) {
      bool seen = false;
      if (c.ct != 0) {
        uint64_t k1 = real_bits(y * lo_f, km), k2 = real_bits(y * hi_f, km);
        for (uint64_t key : {k1, k2}) {
          const uint64_t hk = hash64(key);
          for (uint64_t h = hk & mask; t[h].i >= 0 && !seen; h = (h + 1) & mask)
            seen = t[h].tag == hash_tag(hk) && same_real(t[h].v, y, c.ct);
          if (seen || k2 == k1) break;
        }
      }
      const uint64_t hy = hash64(real_bits(y, km));
      for (uint64_t h = hy & mask;; h = (h + 1) & mask) {
        if (t[h].i < 0) {
          t[h].v = y;
          t[h].i = static_cast<int32_t>(j);
          t[h].tag = hash_tag(hy);
          break;
        }
        if (t[h].v == y) {
          seen = true;
          break;
        }
      }
      if (!seen) out[m++] = static_cast<int32_t>(j);
    });
    c.kept = m;
    return;
  }
  if (c.compare == Compare::COMPLEX) {
    uint32_t b = table_bits(n);
    Ref tp = work_table(c, 6u << b, -1);
    c.strategy = c.ct != 0 ? STRATEGY_TYPE_PAIR : STRATEGY_HASH;
    CplxSlot* t = pocket_data_as<CplxSlot>(tp);
    int32_t* out = pocket_data_as<int32_t>(c.work.get(1));
    const CplxKeys keys(c.ct);
    const uint64_t mask = (1ull << b) - 1;
    uint32_t m = 0;
    each_cplx(s, [&](uint64_t j, double re, double im) {
      bool seen = c.ct != 0 && cplx_lookup(keys, t, mask, re, im, false) >= 0;
      if (cplx_insert(t, mask, keys.build(re, im), re, im, static_cast<int32_t>(j)) && !seen)
        out[m++] = static_cast<int32_t>(j);
    });
    c.kept = m;
    return;
  }
  // Generic items: an exact hash, or item by item against the earlier ones.
  try {
    uint32_t b = table_bits(n);
    Ref tp = work_table(c, 1u << b, -1);
    c.strategy = STRATEGY_HASH;
    uint64_t mask = (1ull << b) - 1;
    int32_t* t = pocket_data_as<int32_t>(tp);
    for (uint64_t j = 0; j < n; ++j) {
      bool tol = false;
      uint64_t h = hash_item(c, s, j, &tol) & mask;
      if (tol) search_abort();
      bool dup = false;
      for (; t[h] >= 0; h = (h + 1) & mask)
        if (items_equal(c, s, static_cast<uint64_t>(t[h]), s, j)) {
          dup = true;
          break;
        }
      if (dup) continue;
      t[h] = static_cast<int32_t>(j);
      keep(j);
    }
    return;
  } catch (const SearchAbandon&) {
    slot_release(c.work.slot(0));
    c.kept = 0;
  }
  c.strategy = STRATEGY_LINEAR;
  for (uint64_t j = 0; j < n; ++j) {
    bool dup = false;
    for (uint64_t i = 0; i < j && !dup; ++i) dup = items_equal(c, s, i, s, j);
    if (!dup) keep(j);
  }
}

// Items tolerantly equal to a key lie in one run of the ascending order (the
// tolerance is relative and zero equals only zero), so the first item that
// is not below the key and not equal to it ends the run.
bool sorted_search_run(SearchContext& c) {
  auto real = [](uint32_t t) {
    return t == ET_BOOLEAN || t == ET_INT8 || t == ET_INT16 || t == ET_INT32 || t == ET_FLOAT64 || t == ET_DECF_DPD;
  };
  if (c.cell_length != 1 || !real(c.table.type) || !real(c.keys.type)) return false;
  if (!c.decimal && c.table.type != ET_DECF_DPD && c.keys.type != ET_DECF_DPD) return false;
  uint32_t n = c.table.items;
  Ref t = work_table(c, n, 0);
  GradeState g;
  g.etype = c.table.type;
  g.cells = n;
  g.data = at<void>(c.table.data());
  grade_into(g, pocket_data_as<int32_t>(t), 0);
  c.strategy = STRATEGY_SORTED;
  bool first = c.op == HOP_INDEX || c.op == HOP_ROWS;
  with_sink(c, [&](auto& sink) {
    const int32_t* order = pocket_data_as<int32_t>(t);
    for (uint64_t j = 0; j < c.keys.items; ++j) {
      Dec128 y = decimal_item(c.keys, j);
      auto below = [&](uint32_t p) {
        Dec128 x = decimal_item(c.table, static_cast<uint64_t>(order[p]));
        return dec_lt(x, y) && !dec_tolerant_eq(x, y, c.dct);
      };
      uint32_t lo = 0, hi = n;
      while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (below(mid))
          lo = mid + 1;
        else
          hi = mid;
      }
      int64_t found = -1;
      for (uint32_t p = lo; p < n; ++p) {
        if (!dec_tolerant_eq(decimal_item(c.table, static_cast<uint64_t>(order[p])), y, c.dct)) break;
        if (found < 0 || order[p] < found) found = order[p];
        if (!first) break;
      }
      sink(j, found);
    }
  });
  return true;
}

bool is_integral_type(uint32_t t) { return t == ET_BOOLEAN || t == ET_INT8 || t == ET_INT16 || t == ET_INT32; }

}  // namespace

int search_last_strategy() { return g_last_strategy; }
void set_last_strategy(int strategy) { g_last_strategy = strategy; }

void prepared_check(SearchContext& c, uint32_t code) {
  Ref fn = curfn();
  c.prepared = is_pocket_ref(fn) && pocket_kind(fn) == KIND_FUNCTION && W(fn, 4) == code &&
               W(fn, 3) == slot_pocket(c.table.slot) && c.cell_length == 1;
}

bool sorted_search(SearchContext& c) { return sorted_search_run(c); }

Ref work_table(SearchContext& c, uint32_t n, int32_t fill, uint32_t set) {
  // Float64 words keep the table 8-byte aligned for the slots holding reals.
  c.work.set(0, pocket_alloc_fixed(ET_FLOAT64, 1, (n + 1) / 2));
  Ref t = c.work.get(0);
  std::memset(pocket_data_as<int32_t>(t), fill == -1 ? 0xFF : 0, 4ull * std::min(set, n + (n & 1)));
  return t;
}

void hashed_search(SearchContext& c) {
  c.strategy = STRATEGY_NONE;
  if (c.op == HOP_UNIQUE) {
    unique_search(c);
    g_last_strategy = c.strategy;
    return;
  }
  // A prepared search builds its table whatever the sizes: later calls use it.
  if (c.prepared && c.table.items == 0) c.prepared = false;
  // Word cells: enough keys to pay for the range scan.
  if (c.op == HOP_INDEX && (c.cell_length != 1 || c.keys.items > 10) && (wordcell_index_of(c) || cellbytes_index_of(c) || nested_rows_index_of(c))) {
    g_last_strategy = c.strategy;
    return;
  }
  if (c.op == HOP_MEMBER && c.keys.items > 10 && wordcell_member_of(c)) {
    g_last_strategy = c.strategy;
    return;
  }
  uint64_t few = c.prepared ? UINT64_MAX : std::min(c.table.items, c.keys.items);
  switch (c.compare) {
    case Compare::INTEGER:
      if (few <= 5) {
        c.strategy = STRATEGY_SMALL;
        small_search<int64_t>(c);
      } else if (!range_search<int64_t>(c)) {
        if (few <= 10) {
          c.strategy = STRATEGY_SMALL;
          small_search<int64_t>(c);
        } else {
          int_hash_search(c);
        }
      }
      break;
    case Compare::FLOAT:
      if (few <= 10) {
        c.strategy = STRATEGY_SMALL;
        small_search<double>(c);
      } else if (!(is_integral_type(c.table.type) && range_search<double>(c))) {
        real_hash_search(c);
      }
      break;
    case Compare::COMPLEX:
      if (few <= 10)
        linear_search(c);
      else
        cplx_hash_search(c);
      break;
    case Compare::GENERIC:
      if (few <= 3) {
        linear_search(c);
        break;
      }
      try {
        generic_hash_search(c);
      } catch (const SearchAbandon&) {
        slot_release(c.work.slot(0));
        if (few <= 10 || !sorted_search(c)) linear_search(c);
      }
      break;
  }
  g_last_strategy = c.strategy;
}

void search_setup(SearchContext& c) {
  c.decimal = quad_fr() == 1287;
  if (c.decimal) {
    c.dct = quad_dct_dec();
    c.ct = dec_is_zero(c.dct) ? 0.0 : dec_to_double(c.dct);
  } else {
    c.ct = quad_ct();
    c.dct = dec_from_double(c.ct);
  }
  uint32_t a = c.op == HOP_UNIQUE ? c.keys.type : c.table.type, b = c.keys.type;
  auto in = [](uint32_t t, std::initializer_list<uint32_t> set) {
    return std::find(set.begin(), set.end(), t) != set.end();
  };
  bool ints = in(a, {ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32}) && in(b, {ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32});
  bool wide = in(a, {ET_WCHAR8, ET_WCHAR16, ET_WCHAR32}) && in(b, {ET_WCHAR8, ET_WCHAR16, ET_WCHAR32});
  bool char8 = a == ET_CHAR8 && b == ET_CHAR8;
  bool reals = in(a, {ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64}) &&
               in(b, {ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64});
  if (c.cell_length != 1)
    c.compare = Compare::GENERIC;
  else if (ints || wide || char8)
    c.compare = Compare::INTEGER;
  else if (reals && !c.decimal)
    c.compare = Compare::FLOAT;
  else if (!c.decimal && (a == ET_CMPX || b == ET_CMPX) && in(a, {ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64, ET_CMPX}) &&
           in(b, {ET_BOOLEAN, ET_INT8, ET_INT16, ET_INT32, ET_FLOAT64, ET_CMPX}))
    c.compare = Compare::COMPLEX;
  else
    c.compare = Compare::GENERIC;
}

}  // namespace tv
