// Generic items: equality as ≡ decides it, element by element for cells,
// and a hash that equal items share.
//
// An element of a simple array counts as the simple scalar holding it, so a
// number in a simple vector equals the same number as an item of a nested
// one. Numbers hash by value (an integral value as the integer whatever its
// type), so items that match under exact comparison hash alike; a value that
// only tolerant comparison can place sets the caller's flag instead.
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "numeric/complex.h"
#include "search/context.h"
#include "struct/structural.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

inline uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * kMul + (h >> 29); }

bool is_char_type(uint32_t t) { return kElementTypes[t].flags & ETF_CHAR; }

// One scalar read out of simple data.
struct Scalar {
  uint32_t type;
  const uint8_t* p;  // the element's bytes (Boolean: the byte, bit in `bit`)
  uint32_t bit;
};

Scalar scalar_at(uint32_t type, Ref data, uint64_t i) {
  if (type == ET_BOOLEAN) return {type, at<uint8_t>(data) + (i >> 3), static_cast<uint32_t>(i & 7)};
  return {type, at<uint8_t>(data) + i * kElementTypes[type].bytes, 0};
}

uint32_t code_point(const Scalar& s) {
  switch (s.type) {
    case ET_WCHAR16: {
      uint16_t v;
      std::memcpy(&v, s.p, 2);
      return v;
    }
    case ET_WCHAR32: {
      uint32_t v;
      std::memcpy(&v, s.p, 4);
      return v;
    }
    default: return *s.p;
  }
}

// A real or complex value of a numeric scalar (decimal values converted).
struct NumValue {
  double re = 0, im = 0;
  int64_t i = 0;
  bool integral64 = false;  // the value is the exact int64 i (integer types)
};

NumValue num_value(const Scalar& s) {
  NumValue v;
  auto integer = [&](int64_t x) {
    v.i = x;
    v.integral64 = true;
    v.re = static_cast<double>(x);
  };
  switch (s.type) {
    case ET_BOOLEAN: integer(*s.p >> (7 - s.bit) & 1); break;
    case ET_INT8: integer(static_cast<int8_t>(*s.p)); break;
    case ET_INT16: {
      int16_t x;
      std::memcpy(&x, s.p, 2);
      integer(x);
      break;
    }
    case ET_INT32: {
      int32_t x;
      std::memcpy(&x, s.p, 4);
      integer(x);
      break;
    }
    case ET_INT64: {
      int64_t x;
      std::memcpy(&x, s.p, 8);
      integer(x);
      break;
    }
    case ET_FLOAT64: std::memcpy(&v.re, s.p, 8); break;
    case ET_CMPX:
      std::memcpy(&v.re, s.p, 8);
      std::memcpy(&v.im, s.p + 8, 8);
      break;
    case ET_DECF_DPD: {
      Dec128 d;
      std::memcpy(&d, s.p, 16);
      v.re = dec_to_double(d);
      break;
    }
    default: break;  // rationals do not occur in simple arrays here
  }
  return v;
}

Dec128 dec_value(const Scalar& s) {
  if (s.type == ET_DECF_DPD) {
    Dec128 d;
    std::memcpy(&d, s.p, 16);
    return d;
  }
  NumValue v = num_value(s);
  return v.integral64 ? dec_from_int64(v.i) : dec_from_double(v.re);
}

// Two scalars compared as ≡ compares two simple scalars.
bool scalars_equal(const SearchContext& c, const Scalar& a, const Scalar& b) {
  bool ca = is_char_type(a.type), cb = is_char_type(b.type);
  if (ca != cb) return false;
  if (ca) return code_point(a) == code_point(b);
  uint32_t pa = kElementTypes[a.type].promotion, pb = kElementTypes[b.type].promotion;
  uint32_t p = pa > pb ? pa : pb;
  if (p == kElementTypes[ET_CMPX].promotion) {
    NumValue x = num_value(a), y = num_value(b);
    return cplx_tolerant_eq(Cplx{x.re, x.im}, Cplx{y.re, y.im}, c.ct);
  }
  if (p == kElementTypes[ET_FLOAT64].promotion) {
    if (c.decimal || a.type == ET_DECF_DPD || b.type == ET_DECF_DPD)
      return dec_tolerant_eq(dec_value(a), dec_value(b), c.dct);
    NumValue x = num_value(a), y = num_value(b);
    return x.re == y.re || tolerant_eq(x.re, y.re, c.ct);
  }
  return num_value(a).i == num_value(b).i;
}

// The hash of a simple scalar (its value alone).
uint64_t scalar_hash(const SearchContext& c, const Scalar& s, bool* tolerant) {
  if (is_char_type(s.type)) return mix(0x51ull, code_point(s));
  NumValue v = num_value(s);
  if (v.integral64) return mix(0x17ull, static_cast<uint64_t>(v.i));
  bool tol = c.decimal || s.type == ET_DECF_DPD ? !dec_is_zero(c.dct) : c.ct != 0;
  if (v.im != 0) {
    if (tol) *tolerant = true;
    return mix(mix(0x23ull, std::bit_cast<uint64_t>(v.re)), std::bit_cast<uint64_t>(v.im));
  }
  double x = v.re;
  // An integral value is hashed as that integer only where tolerance cannot
  // make it equal to another integer (1E15 and 1E15+1 are equal under the
  // default ⎕CT), and a decimal only when it is itself integral, not just
  // its nearest double (1+1E¯29 is the double 1).
  bool integral = x == std::trunc(x) && std::fabs(x) < 9.2e18;
  if (integral && tol) {
    int32_t k;
    Dec128 d;
    if (s.type == ET_DECF_DPD) std::memcpy(&d, s.p, 16);
    integral = std::fabs(x) * c.ct < 0.25 && (s.type != ET_DECF_DPD || dec_to_int32_exact(&k, d) != 0);
  }
  if (integral) return mix(0x17ull, static_cast<uint64_t>(static_cast<int64_t>(x)));
  if (tol) *tolerant = true;
  return mix(0x29ull, std::bit_cast<uint64_t>(x));
}

// Headers: a simple array's rank and character flag, a nested array's rank.
uint64_t header_hash(uint32_t rank, uint32_t kind, uint32_t type) {
  uint64_t tag = kind == KIND_NESTED ? 3 : is_char_type(type) ? 1 : 2;
  return mix(0x3Bull, rank * 4 + tag);
}

// The hash of a whole array (depth first, without machine-stack depth).
uint64_t array_hash(const SearchContext& c, Ref p, bool* tolerant) {
  struct Level {
    Ref p;
    uint32_t next, n;
  };
  std::vector<Level> stack;
  uint64_t h = 0;
  auto enter = [&](Ref q) {
    if (!is_pocket_ref(q)) {
      h = mix(h, q);
      return;
    }
    uint32_t tw = type_word(q);
    uint32_t kind = tw_kind(tw);
    if (!kind_is_array(kind)) {
      h = mix(h, 0x77ull + kind);
      return;
    }
    uint32_t rank = tw_rank(tw), type = tw_etype(tw);
    h = mix(h, header_hash(rank, kind, type));
    for (uint32_t a = 0; a < rank; ++a) h = mix(h, W(q, 3 + a));
    uint32_t n = pocket_count(q);
    if (kind == KIND_NESTED) {
      if (n) stack.push_back({q, 0, n});
      return;
    }
    Ref d = pocket_data(q);
    for (uint32_t i = 0; i < n; ++i) h = mix(h, scalar_hash(c, scalar_at(type, d, i), tolerant));
  };
  enter(p);
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= top.n) {
      stack.pop_back();
      continue;
    }
    Ref q = W(pocket_data(top.p), top.next++);
    enter(q);
  }
  return h;
}

bool simple_scalar_pocket(Ref p) {
  return is_pocket_ref(p) && pocket_kind(p) == KIND_SIMPLE && pocket_rank(p) == 0;
}

bool elements_equal(const SearchContext& c, const SearchSide& a, uint64_t i, const SearchSide& b,
                    uint64_t j) {
  Ref da = a.data(), db = b.data();
  Ref pa = a.type == ET_NESTED ? W(da, static_cast<uint32_t>(i)) : 0;
  Ref pb = b.type == ET_NESTED ? W(db, static_cast<uint32_t>(j)) : 0;
  if (pa && pb) return match_arrays(pa, pb) != 0;
  if (pa) {
    if (!simple_scalar_pocket(pa)) return false;
    return scalars_equal(c, scalar_at(pocket_etype(pa), pocket_data(pa), 0), scalar_at(b.type, db, j));
  }
  if (pb) {
    if (!simple_scalar_pocket(pb)) return false;
    return scalars_equal(c, scalar_at(a.type, da, i), scalar_at(pocket_etype(pb), pocket_data(pb), 0));
  }
  return scalars_equal(c, scalar_at(a.type, da, i), scalar_at(b.type, db, j));
}

}  // namespace

Dec128 decimal_item(const SearchSide& s, uint64_t i) { return dec_value(scalar_at(s.type, s.data(), i)); }

bool items_equal(const SearchContext& c, const SearchSide& a, uint64_t i, const SearchSide& b,
                 uint64_t j) {
  uint64_t L = c.cell_length;
  for (uint64_t k = 0; k < L; ++k)
    if (!elements_equal(c, a, i * L + k, b, j * L + k)) return false;
  return true;
}

uint64_t hash_item(const SearchContext& c, const SearchSide& s, uint64_t i, bool* tolerant) {
  uint64_t L = c.cell_length;
  uint64_t h = 0x2545F4914F6CDD1Dull + L;
  Ref d = s.data();
  for (uint64_t k = i * L; k < (i + 1) * L; ++k) {
    uint64_t e;
    if (s.type == ET_NESTED)
      e = array_hash(c, W(d, static_cast<uint32_t>(k)), tolerant);
    else  // the element as the simple scalar holding it
      e = mix(mix(0, header_hash(0, KIND_SIMPLE, s.type)), scalar_hash(c, scalar_at(s.type, d, k), tolerant));
    h = mix(h, e);
  }
  return h ^ (h >> 31);
}

}  // namespace tv
