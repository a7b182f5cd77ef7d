// Match and not-match. One pair step (match_shallow) decides two values by
// their headers and, for simple arrays, their data; a pair of nested arrays
// (or of records and function values that hold references) answers "equal so
// far" and the walker compares their items. The walker keeps one level per
// nested pair entered on a heap stack, never on the machine stack, and holds
// no references: nothing it does allocates, so the caller's holders keep
// every pocket in place for the whole walk.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "ws/decimal.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

// Tolerances of the comparison in progress.
struct Tolerance {
  double ct;
  Dec128 dct;
};

Tolerance tolerance_for(uint32_t) {
  Tolerance t{};
  if (quad_fr() == 1287) {
    t.dct = quad_dct_dec();
    t.ct = dec_is_zero(t.dct) ? 0.0 : dec_to_double(t.dct);
  } else {
    t.ct = quad_ct();
  }
  return t;
}

// Views of simple data by element type, for typed loops over two arrays.
struct BitView {
  const uint8_t* d;
  int64_t operator[](uint64_t i) const { return d[i >> 3] >> (7 - (i & 7)) & 1; }
};
template <class T>
struct PlainView {
  const T* d;
  T operator[](uint64_t i) const { return d[i]; }
};

// Calls f with a view of the data of p; false when the type has no plain view.
template <class F>
bool with_int_view(uint32_t t, Ref d, F&& f) {
  switch (t) {
    case ET_BOOLEAN: f(BitView{at<uint8_t>(d)}); return true;
    case ET_INT8: f(PlainView<int8_t>{at<int8_t>(d)}); return true;
    case ET_INT16: f(PlainView<int16_t>{at<int16_t>(d)}); return true;
    case ET_INT32: f(PlainView<int32_t>{at<int32_t>(d)}); return true;
    case ET_INT64: f(PlainView<int64_t>{at<int64_t>(d)}); return true;
    case ET_FLOAT64: f(PlainView<double>{at<double>(d)}); return true;
    case ET_CHAR8:
    case ET_WCHAR8: f(PlainView<uint8_t>{at<uint8_t>(d)}); return true;
    case ET_WCHAR16: f(PlainView<uint16_t>{at<uint16_t>(d)}); return true;
    case ET_WCHAR32: f(PlainView<uint32_t>{at<uint32_t>(d)}); return true;
    default: return false;
  }
}

template <class A, class B>
bool views_equal_exact(A a, B b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i)
    if (static_cast<int64_t>(a[i]) != static_cast<int64_t>(b[i])) return false;
  return true;
}

template <class A, class B>
bool views_equal_tolerant(A a, B b, uint64_t n, double ct) {
  for (uint64_t i = 0; i < n; ++i) {
    double x = static_cast<double>(a[i]), y = static_cast<double>(b[i]);
    if (x != y && !tolerant_eq(x, y, ct)) return false;
  }
  return true;
}

// Same element type: the data compared as bytes; for Boolean data only the
// significant bits of the last byte.
bool data_equal_bytes(Ref a, Ref b, uint32_t t, uint64_t n) {
  const uint8_t* x = at<uint8_t>(pocket_data(a));
  const uint8_t* y = at<uint8_t>(pocket_data(b));
  if (t == ET_BOOLEAN) {
    uint64_t whole = n >> 3;
    if (std::memcmp(x, y, whole)) return false;
    uint32_t rest = n & 7;
    if (!rest) return true;
    uint8_t keep = static_cast<uint8_t>(0xFF00u >> rest);
    return ((x[whole] ^ y[whole]) & keep) == 0;
  }
  return std::memcmp(x, y, n * et_bytes(t)) == 0;
}

bool cplx_tolerant_eq(double ar, double ai, double br, double bi, double ct) {
  if (ar == br && ai == bi) return true;
  if (ct == 0) return false;
  double d = std::hypot(ar - br, ai - bi);
  double m = std::max(std::hypot(ar, ai), std::hypot(br, bi));
  return d <= ct * m;
}

// Element i of a numeric array of any type as a decimal (the comparison
// type under ⎕FR 1287).
Dec128 decimal_at(Ref p, uint64_t i) {
  Ref d = pocket_data(p);
  switch (pocket_etype(p)) {
    case ET_DECF_DPD: {
      Dec128 v;
      std::memcpy(&v, at<char>(d) + 16 * i, 16);
      return v;
    }
    case ET_FLOAT64: return dec_from_double(at<double>(d)[i]);
    case ET_INT64: return dec_from_int64(at<int64_t>(d)[i]);
    case ET_BOOLEAN: return dec_from_int32(BitView{at<uint8_t>(d)}[i]);
    case ET_INT8: return dec_from_int32(at<int8_t>(d)[i]);
    case ET_INT16: return dec_from_int32(at<int16_t>(d)[i]);
    default: return dec_from_int32(at<int32_t>(d)[i]);
  }
}

// Two simple arrays of different types read through accessors in the
// comparison type t (character widths, complex numbers, decimals).
bool data_equal_accessed(Ref a, Ref b, uint32_t t, uint64_t n, const Tolerance& tol) {
  LocalRoots keep(2);
  pocket_ref(a);
  pocket_ref(b);
  keep.set(0, a);
  keep.set(1, b);
  LocalAccessor x, y;
  acc_open_want(x.ref(), keep.slot(0), static_cast<int32_t>(t));
  acc_open_want(y.ref(), keep.slot(1), static_cast<int32_t>(t));
  for (uint64_t i = 0; i < n; ++i) {
    if (n > 1) {
      acc_next(x.ref());
      acc_next(y.ref());
    }
    const uint32_t* u = x->value;
    const uint32_t* v = y->value;
    bool eq;
    if (t == ET_CMPX) {
      double p[2], q[2];
      std::memcpy(p, u, 16);
      std::memcpy(q, v, 16);
      eq = cplx_tolerant_eq(p[0], p[1], q[0], q[1], tol.ct);
    } else if (t == ET_DECF_DPD) {
      Dec128 p, q;
      std::memcpy(&p, u, 16);
      std::memcpy(&q, v, 16);
      eq = dec_tolerant_eq(p, q, tol.dct);
    } else if (t == ET_FLOAT64) {
      double p, q;
      std::memcpy(&p, u, 8);
      std::memcpy(&q, v, 8);
      eq = p == q || tolerant_eq(p, q, tol.ct);
    } else if (t == ET_INT64) {
      eq = u[0] == v[0] && u[1] == v[1];
    } else {
      eq = u[0] == v[0];
    }
    if (!eq) return false;
  }
  return true;
}

// The array rule. Returns 0, 1 or 2.
int match_array_pair(Ref a, Ref b) {
  uint32_t ta = type_word(a), tb = type_word(b);
  uint32_t r = tw_rank(ta);
  if (r != tw_rank(tb)) return 0;
  for (int i = static_cast<int>(r) - 1; i >= 0; --i)
    if (W(a, 3 + i) != W(b, 3 + i)) return 0;
  uint32_t ea = tw_etype(ta), eb = tw_etype(tb);
  if ((kElementTypes[ea].flags & ETF_CHAR) != (kElementTypes[eb].flags & ETF_CHAR)) return 0;
  bool na = ea == ET_NESTED, nb = eb == ET_NESTED;
  if (na || nb) return na && nb ? 2 : 0;
  uint64_t n = pocket_count(a);
  if (n == 0) return 1;
  uint32_t ct = kElementTypes[ea].promotion >= kElementTypes[eb].promotion ? ea : eb;
  if (kElementTypes[ct].promotion == 6) ct = quad_fr() == 1287 ? ET_DECF_DPD : ET_FLOAT64;
  bool tolerant = kElementTypes[ct].flags & ETF_FLOAT;
  if (!tolerant && ea == eb) return data_equal_bytes(a, b, ea, n);
  Tolerance tol = tolerance_for(ct);
  if (ct == ET_DECF_DPD) {
    for (uint64_t i = 0; i < n; ++i)
      if (!dec_tolerant_eq(decimal_at(a, i), decimal_at(b, i), tol.dct)) return 0;
    return 1;
  }
  if (ct == ET_FLOAT64 || !tolerant) {
    bool eq = false, typed = false;
    Ref da = pocket_data(a), db = pocket_data(b);
    with_int_view(ea, da, [&](auto va) {
      typed = with_int_view(eb, db, [&](auto vb) {
        eq = tolerant ? views_equal_tolerant(va, vb, n, tol.ct) : views_equal_exact(va, vb, n);
      });
    });
    if (typed) return eq;
  }
  if (!tolerant && (kElementTypes[ct].flags & ETF_CHAR)) ct = ET_WCHAR32;
  return data_equal_accessed(a, b, ct, n, tol);
}

uint32_t scalar_item(uint32_t p) {
  uint32_t tw = type_word(p);
  if (tw_kind(tw) != KIND_NESTED || tw_rank(tw) != 0) return p;
  uint32_t it = W(p, 3);
  return is_ref_item(it) ? it : p;
}

}  // namespace

int match_values(uint32_t a, uint32_t b);
int (*g_match_refs)(Ref a, Ref b) = nullptr;

// Word lists of the records whose references the walker compares.
namespace {
constexpr uint8_t kDfnWords[] = {4, 2, 13};   // words 7, 5, 16 (counted from word 3)
constexpr uint8_t kSlot3Words[] = {4, 2, 3};  // words 7, 5, 6

// A level of the walk: the words of l and r from index i to end (counted
// from word 3), or the listed words when list is set.
struct MatchLevel {
  Ref l, r;
  uint32_t i, end;
  const uint8_t* list;
};

// Where the walker compares the words of a pair answering 2.
MatchLevel level_for(Ref a, Ref b) {
  uint32_t tw = type_word(a);
  switch (tw_kind(tw)) {
    case KIND_NESTED: {
      uint32_t r = tw_rank(tw), n = pocket_count(a);
      return {a, b, r, r + n + (n == 0 ? 1u : 0u), nullptr};
    }
    case KIND_LIST: return {a, b, 0, tw_list_count(tw), nullptr};
    case KIND_FUNCTION: return {a, b, 0, 3, nullptr};
    case KIND_RECORD:
      if (tw_record_code(tw) == 20) return {a, b, 0, 3, kDfnWords};
      if (tw_record_code(tw) == 64) return {a, b, 0, 3, kSlot3Words};
      return {a, b, 2, 2 + 2 * (W(a, 4) >> 1), nullptr};  // member table: words 5 ..
    default: return {a, b, 0, 0, nullptr};
  }
}

// Pair results of several words: 0 when any differs, 2 when some still need
// the walker, else 1.
int words_pair(Ref a, Ref b, std::initializer_list<uint32_t> words, bool exact) {
  int res = 1;
  for (uint32_t w : words) {
    int m = match_values(W(a, w), W(b, w));
    if (m == 0 || (exact && m != 1)) return 0;
    if (m == 2) res = 2;
  }
  return res;
}

int match_record(Ref a, Ref b) {
  uint32_t ta = type_word(a), tb = type_word(b);
  if (tw_record_class(ta) != tw_record_class(tb)) return 0;
  if (tw_record_class(ta) != SI_RECORD) TV_SIGNAL(EN_NONCE, 0, "match", 115);
  if (tw_record_code(ta) != tw_record_code(tb)) return 0;
  switch (tw_record_code(ta)) {
    case 20:
      if (W(a, 19) != W(b, 19) || W(a, 24) != W(b, 24) || ((W(a, 25) ^ W(b, 25)) & 0xF0000)) return 0;
      return words_pair(a, b, {7, 5, 16}, false);
    case 59: {
      if ((W(a, 4) ^ W(b, 4)) & ~1u) return 0;
      uint32_t n = W(a, 4) >> 1;
      int res = 1;
      for (uint32_t i = 0; i < n; ++i) {
        int m = words_pair(a, b, {5 + 2 * i, 6 + 2 * i}, false);
        if (m == 0 || W(a, 5 + W(a, 4) + i) != W(b, 5 + W(a, 4) + i)) return 0;
        if (m == 2) res = 2;
      }
      return res;
    }
    case 64: return words_pair(a, b, {7, 5, 6}, false);
    case REC_NSREF:
    case REC_NAMESPACE:
      // Two .NET objects match when .NET calls them equal.
      if (g_match_refs) return g_match_refs(a, b) > 0 ? 1 : 0;
      return 0;
    default:
      return 0;  // distinct namespaces and instances never match (no foreign objects here)
  }
}

}  // namespace

int match_values(uint32_t a, uint32_t b) {
  if (a == b) return 1;
  if (!a || !b || !is_pocket_ref(a) || !is_pocket_ref(b)) return 0;
  uint32_t ka = pocket_kind(a), kb = pocket_kind(b);
  if (ka != kb) {
    // A nested scalar holding a namespace reference or ⎕NULL is that item.
    a = scalar_item(a);
    b = scalar_item(b);
    if (a == b) return 1;
    ka = pocket_kind(a);
    kb = pocket_kind(b);
  }
  // The null item matches only a null item.
  if (is_null_value(a) || is_null_value(b)) return is_null_value(a) && is_null_value(b);
  if (ka == KIND_SPECIAL || kb == KIND_SPECIAL) TV_SIGNAL(EN_NONCE, 0, "match", 110);
  if (ka != kb) return 0;
  switch (ka) {
    case KIND_SIMPLE:
    case KIND_NESTED: return match_array_pair(a, b);
    case KIND_LIST: {
      uint32_t n = tw_list_count(type_word(a));
      if (n != tw_list_count(type_word(b))) return 0;
      int res = 1;
      for (uint32_t i = n; i-- > 0;) {
        int m = match_values(W(a, 3 + i), W(b, 3 + i));
        if (m == 0) return 0;
        if (m == 2) res = 2;
      }
      return res;
    }
    case KIND_DEFFN: {
      uint32_t ta = type_word(a), tb = type_word(b);
      if ((ta ^ tb) & 0x03FFFFF0u) return 0;
      if (!words_pair(a, b, {3, 4, 5}, true)) return 0;
      if (ta >> 21 & 1) return match_values(W(a, 6), W(b, 6)) == 1 && W(a, 7) == W(b, 7);
      return 1;
    }
    case KIND_RECORD: return match_record(a, b);
    case KIND_EXTFN: {
      uint32_t ta = type_word(a), tb = type_word(b);
      if ((ta ^ tb) & 0x00FFFFF0u) return 0;
      if (!words_pair(a, b, {3, 4}, true)) return 0;
      switch (ta >> 20 & 0xF) {
        case 0: return W(a, 5) == W(b, 5);
        case 1: return words_pair(a, b, {5, 6}, true) && W(a, 7) == W(b, 7);
        default: return 1;
      }
    }
    case KIND_HANDLE: return 0;
    case KIND_FUNCTION: {
      bool refs = false;
      for (uint32_t w = 3; w <= 5; ++w) {
        uint32_t x = W(a, w), y = W(b, w);
        if (x == y) continue;
        if (x < IMMEDIATE_LIMIT || y < IMMEDIATE_LIMIT) return 0;
        refs = true;
      }
      return refs ? 2 : 1;
    }
    case KIND_TOKENS: {
      int32_t n = size_word(a);
      if (n != size_word(b)) return 0;
      uint32_t words = static_cast<uint32_t>(n < 0 ? -n : n);
      return std::memcmp(wp(a) + 2, wp(b) + 2, 4ull * (words - 2)) == 0;
    }
    case KIND_SYMBOL: return 0;
    default: TV_SIGNAL(EN_NONCE, 0, "match", 106);
  }
}

int match_shallow(Ref wa, Ref wb) { return match_values(W(wa, 0), W(wb, 0)); }

int match_arrays(Ref left, Ref right) {
  int m = match_values(left, right);
  if (m != 2) return m;
  std::vector<MatchLevel> stack;
  stack.push_back(level_for(left, right));
  while (!stack.empty()) {
    MatchLevel& top = stack.back();
    if (top.i >= top.end) {
      stack.pop_back();
      continue;
    }
    uint32_t k = top.list ? top.list[top.i] : top.i;
    ++top.i;
    Ref wa = top.l + 4 * (3 + k), wb = top.r + 4 * (3 + k);
    uint32_t a = W(wa, 0), b = W(wb, 0);
    if (a == b) continue;
    int r = match_values(a, b);
    if (r == 0) return 0;
    if (r == 2) stack.push_back(level_for(a, b));
  }
  return 1;
}

int prim_match() {
  int m = match_arrays(slotp(SLOT_LEFT), slotp(SLOT_RIGHT));
  result_set_ref(m ? shared_one() : shared_zero());
  return 0;
}

int prim_not_match() {
  int m = match_arrays(slotp(SLOT_LEFT), slotp(SLOT_RIGHT));
  result_set_ref(m ? shared_zero() : shared_one());
  return 0;
}

}  // namespace tv
