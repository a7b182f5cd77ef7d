// Decode (A⊥B) and encode (A⊤B), and the bit-row reader of I-beam 9003.
//
// Both choose one result type for the whole call: int32 when both arguments
// are integers, float64 when either is wider. Arguments are read once into
// host vectors of that type, then the result is allocated and filled; nothing
// allocates in between, so no pointer into the workspace goes stale.
//
// An int32 decode keeps every radix, digit and weight within 16 bits and the
// sum within 32; when a step would leave those bounds the whole call is redone
// in float64. The weight is not advanced past the leftmost element, where it
// is no longer needed, so an overflow there (1E300 1E300⊥1 1) does not fail a
// call whose sum is finite.
//
// Base 2 has fast paths: 2⊥B of Boolean rows gives the narrowest integer type
// that holds them, and (m⍴2)⊤I of integers gives Boolean rows of the two's
// complement bits. A complex argument makes the result complex; other wide
// results are decimal under ⎕FR 1287.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "kernels/fpu.h"
#include "ws/decimal.h"
#include "numeric/matnum.h"
#include "scalar/scalar.h"
#include "scalar/scalar_internal.h"
#include "ws/accessor.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);
constexpr uint32_t MAX_RANK = 15;

bool bit_at(const uint8_t* d, uint64_t i) { return (d[i >> 3] >> (7 - (i & 7))) & 1; }

enum class Kind { Int, Float, Cplx, Dec };

// The result type of a call with arguments of element types lt and rt.
Kind kind_of(uint32_t lt, uint32_t rt, int line) {
  bool wide = false, cx = false;
  for (uint32_t t : {lt, rt}) {
    switch (t) {
      case ET_BOOLEAN: case ET_INT8: case ET_INT16: case ET_INT32: break;
      case ET_FLOAT64: case ET_INT64: case ET_DECF_DPD: wide = true; break;
      case ET_CMPX: cx = true; break;
      case ET_RATS: TV_SIGNAL(EN_NONCE, 0, "arith_su", line);
      default: TV_SIGNAL(EN_DOMAIN, 0, "arith_su", line);
    }
  }
  if (cx) return Kind::Cplx;
  if (!wide) return Kind::Int;
  return quad_fr() == 1287 ? Kind::Dec : Kind::Float;
}

Ref simple_arg(Ref slot, int line) {
  Ref p = slot_pocket(slot);
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "arith_su", line);
  return p;
}

int64_t int_elem(uint32_t t, Ref d, uint32_t i) {
  switch (t) {
    case ET_BOOLEAN: return bit_at(at<uint8_t>(d), i);
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    case ET_INT32: return at<int32_t>(d)[i];
    default: return at<int64_t>(d)[i];
  }
}
double real_elem(uint32_t t, Ref d, uint32_t i) {
  if (t == ET_FLOAT64) return at<double>(d)[i];
  if (t == ET_DECF_DPD) return dec_to_double(at<Dec128>(d)[i]);
  if (t == ET_CMPX) return at<double>(d)[2 * size_t(i)];
  return static_cast<double>(int_elem(t, d, i));
}
Cplx cplx_elem(uint32_t t, Ref d, uint32_t i) {
  if (t == ET_CMPX) return at<Cplx>(d)[i];
  return {real_elem(t, d, i), 0};
}
Dec dec_elem(uint32_t t, Ref d, uint32_t i) {
  if (t == ET_DECF_DPD) return {at<Dec128>(d)[i]};
  if (t == ET_FLOAT64) return {dec_from_double(at<double>(d)[i])};
  return {dec_from_int64(int_elem(t, d, i))};
}

// Every element of a simple numeric array as T.
template <class T>
std::vector<T> read_all(Ref p) {
  const uint32_t n = pocket_count(p), t = pocket_etype(p);
  const Ref d = pocket_data(p);
  std::vector<T> v(n);
  for (uint32_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, double>) v[i] = real_elem(t, d, i);
    else if constexpr (std::is_same_v<T, Cplx>) v[i] = cplx_elem(t, d, i);
    else if constexpr (std::is_same_v<T, Dec>) v[i] = dec_elem(t, d, i);
    else v[i] = static_cast<T>(int_elem(t, d, i));
  }
  return v;
}

// Appends the shape of p without its first (drop_first) or last axis.
void shape_without(std::vector<uint32_t>& out, Ref p, bool drop_first) {
  const uint32_t r = pocket_rank(p);
  if (r == 0) return;
  const uint32_t* s = pocket_shape(p);
  for (uint32_t k = drop_first ? 1 : 0; k < (drop_first ? r : r - 1); ++k) out.push_back(s[k]);
}

Ref alloc_result(uint32_t type, const std::vector<uint32_t>& shape) {
  Ref z = array_alloc(type, static_cast<uint32_t>(shape.size()), shape.data());
  slot_set(SZ, z);
  z = slot_pocket(SZ);
  const uint32_t n = pocket_count(z);
  const size_t bytes = type == ET_BOOLEAN ? (static_cast<size_t>(n) + 7) / 8
                                          : static_cast<size_t>(n) * kElementTypes[type].bytes;
  std::memset(at<void>(pocket_data(z)), 0, bytes);
  return z;
}

// ---- decode ------------------------------------------------------------------

struct DecodeShape {
  uint32_t rows, cols, a, b, n;
};

// One decode of rows × cols results; false when an int32 step left its bounds.
template <class T>
bool decode_values(const DecodeShape& s, const std::vector<T>& l, const std::vector<T>& r, T* z) {
  if constexpr (!std::is_same_v<T, int32_t>) {
    for (uint32_t row = 0; row < s.rows; ++row) {
      T* sum = z + static_cast<size_t>(row) * s.cols;
      T w = one_of<T>();
      for (uint32_t i = s.n; i-- > 0;) {
        const T* y = r.data() + static_cast<size_t>(s.b == 1 ? 0 : i) * s.cols;
        for (uint32_t c = 0; c < s.cols; ++c) sum[c] = add(mul(y[c], w), sum[c]);
        if (i) w = mul(w, l[static_cast<size_t>(row) * s.a + (s.a == 1 ? 0 : i)]);
      }
    }
    return true;
  } else {
    std::vector<int64_t> sum(s.cols);
    bool bad = false;
    for (uint32_t row = 0; row < s.rows; ++row) {
      std::fill(sum.begin(), sum.end(), 0);
      int64_t w = 1;
      for (uint32_t i = s.n; i-- > 0;) {
        const int64_t x = l[static_cast<size_t>(row) * s.a + (s.a == 1 ? 0 : i)];
        if (x != static_cast<int16_t>(x) || w != static_cast<int16_t>(w)) return false;
        const int32_t* y = r.data() + static_cast<size_t>(s.b == 1 ? 0 : i) * s.cols;
        for (uint32_t c = 0; c < s.cols; ++c) {
          bad |= y[c] != static_cast<int16_t>(y[c]);
          sum[c] += y[c] * w;
          bad |= sum[c] != static_cast<int32_t>(sum[c]);
        }
        if (bad) return false;
        if (i) w *= x;
      }
      int32_t* out = z + static_cast<size_t>(row) * s.cols;
      for (uint32_t c = 0; c < s.cols; ++c) out[c] = static_cast<int32_t>(sum[c]);
    }
    return true;
  }
}

}  // namespace

void bit_rows_to_ints(const uint8_t* bits, uint32_t k, uint32_t cols, uint32_t type, void* out) {
  auto run = [&](auto* z) {
    using T = std::remove_pointer_t<decltype(z)>;
    std::memset(z, 0, sizeof(T) * cols);
    uint64_t at_bit = 0;
    for (uint32_t j = 0; j < k; ++j) {
      uint32_t c = 0;
      // Whole bytes where the row's bits are byte-aligned.
      if ((at_bit & 7) == 0) {
        const uint8_t* row = bits + (at_bit >> 3);
        for (; c + 8 <= cols; c += 8) {
          const uint32_t byte = row[c >> 3];
          for (uint32_t e = 0; e < 8; ++e) z[c + e] = static_cast<T>((z[c + e] << 1) | ((byte >> (7 - e)) & 1));
        }
      }
      for (; c < cols; ++c) z[c] = static_cast<T>((z[c] << 1) | bit_at(bits, at_bit + c));
      at_bit += cols;
    }
  };
  switch (type) {
    case ET_INT8: run(static_cast<int8_t*>(out)); break;
    case ET_INT16: run(static_cast<int16_t*>(out)); break;
    default: run(static_cast<int32_t*>(out)); break;
  }
}

namespace {

// 2⊥B, B Boolean with a first axis of k < 32 rows.
void decode_bits2(Ref r) {
  const uint32_t k = pocket_shape(r)[0];
  std::vector<uint32_t> shape;
  shape_without(shape, r, true);
  const uint32_t type = k <= 7 ? ET_INT8 : k <= 15 ? ET_INT16 : ET_INT32;
  Ref z = alloc_result(type, shape);
  r = slot_pocket(SR);
  bit_rows_to_ints(at<uint8_t>(pocket_data(r)), k, pocket_count(z), type, at<void>(pocket_data(z)));
}

// The status at the end of a call: the decimal one for decimal results.
template <class T>
void check_end_status(const KernelStatus& st) {
  uint32_t f = fpu_test_clear();
  if constexpr (std::is_same_v<T, Dec>) f = dec_status_take();
  if (st.fault == KernelFault::none && !f) return;
  fpu_clear();
  slot_release(SZ);
  if (st.fault == KernelFault::error) kernel_raise(st);
  TV_SIGNAL(EN_DOMAIN, 0, "nans", (std::is_same_v<T, Dec> ? 49 : 11));
}

template <class T>
int decode_wide(const DecodeShape& s, const std::vector<uint32_t>& shape, uint32_t type) {
  const std::vector<T> l = read_all<T>(slot_pocket(SL)), r = read_all<T>(slot_pocket(SR));
  Ref z = alloc_result(type, shape);
  dec_status_clear();
  if (s.rows && s.cols && s.n) decode_values(s, l, r, at<T>(pocket_data(z)));
  check_end_status<T>(KernelStatus{});
  return 0;
}

}  // namespace

int prim_decode() {
  Ref lp = simple_arg(SL, 5110), rp = simple_arg(SR, 5110);
  fpu_clear();
  const uint32_t lt = pocket_etype(lp), rt = pocket_etype(rp);
  if (pocket_rank(lp) == 0 && lt == ET_INT8 && *at<int8_t>(pocket_data(lp)) == 2 && rt == ET_BOOLEAN &&
      pocket_rank(rp) >= 1 && pocket_shape(rp)[0] < 32) {
    decode_bits2(rp);
    return 0;
  }
  const uint32_t lr = pocket_rank(lp), rr = pocket_rank(rp);
  if ((lr ? lr - 1 : 0) + (rr ? rr - 1 : 0) > MAX_RANK) TV_SIGNAL(EN_LIMIT, 46, "arith_su", 5119);
  DecodeShape s;
  s.a = lr ? pocket_shape(lp)[lr - 1] : 1;
  s.b = rr ? pocket_shape(rp)[0] : 1;
  if (s.a == 1) s.n = s.b;
  else if (s.b == 1 || s.b == s.a) s.n = s.a;
  else TV_SIGNAL(EN_LENGTH, 0, "arith_su", 5128);
  std::vector<uint32_t> shape;
  shape_without(shape, lp, false);
  shape_without(shape, rp, true);
  s.rows = s.a ? pocket_count(lp) / s.a : shape_count(lr ? lr - 1 : 0, pocket_shape(lp));
  s.cols = s.b ? pocket_count(rp) / s.b : shape_count(rr ? rr - 1 : 0, pocket_shape(rp) + 1);
  Kind kind = kind_of(lt, rt, 5130);
  if (kind == Kind::Int) {
    const std::vector<int32_t> l = read_all<int32_t>(lp), r = read_all<int32_t>(rp);
    Ref z = alloc_result(ET_INT32, shape);
    if (s.rows && s.cols && s.n) {
      if (decode_values(s, l, r, at<int32_t>(pocket_data(z)))) return 0;
    } else {
      return 0;
    }
    slot_release(SZ);
    kind = quad_fr() == 1287 ? Kind::Dec : Kind::Float;
  }
  if (kind == Kind::Cplx) return decode_wide<Cplx>(s, shape, ET_CMPX);
  if (kind == Kind::Dec) return decode_wide<Dec>(s, shape, ET_DECF_DPD);
  return decode_wide<double>(s, shape, ET_FLOAT64);
}

// ---- encode ------------------------------------------------------------------

namespace {

// (m⍴2)⊤I for int8, int16 or int32 I: row j holds bit m−1−j of every element,
// the sign bit for positions at or above the element's width.
void encode_bits2(uint32_t m, Ref rp) {
  const uint32_t t = pocket_etype(rp), width = 8u * kElementTypes[t].bytes;
  std::vector<uint32_t> shape{m};
  for (uint32_t k = 0; k < pocket_rank(rp); ++k) shape.push_back(pocket_shape(rp)[k]);
  Ref z = alloc_result(ET_BOOLEAN, shape);
  rp = slot_pocket(SR);
  const uint32_t n = pocket_count(rp);
  const Ref d = pocket_data(rp);
  uint8_t* out = at<uint8_t>(pocket_data(z));
  uint64_t pos = 0;
  for (uint32_t j = 0; j < m; ++j) {
    const uint32_t bit = std::min(m - 1 - j, width - 1);
    auto row = [&](auto* x) {
      uint32_t i = 0;
      if ((pos & 7) == 0) {
        uint8_t* o = out + (pos >> 3);
        for (; i + 8 <= n; i += 8) {
          uint32_t byte = 0;
          for (uint32_t e = 0; e < 8; ++e)
            byte |= ((static_cast<uint32_t>(x[i + e]) >> bit) & 1) << (7 - e);
          o[i >> 3] = static_cast<uint8_t>(byte);
        }
      }
      for (; i < n; ++i)
        if ((static_cast<uint32_t>(x[i]) >> bit) & 1) out[(pos + i) >> 3] |= static_cast<uint8_t>(0x80 >> ((pos + i) & 7));
    };
    if (t == ET_INT8) row(at<int8_t>(d));
    else if (t == ET_INT16) row(at<int16_t>(d));
    else row(at<int32_t>(d));
    pos += n;
  }
}

int32_t int_encode_step(int32_t radix, int32_t& value) {
  if (radix == 0) {
    const int32_t d = value;
    value = 0;
    return d;
  }
  if (radix == 1 || radix == -1) {
    if (radix == -1 && value == INT32_MIN) value = 0;
    else value /= radix;
    return 0;
  }
  int32_t d = value % radix;
  if (d != 0 && ((d < 0) != (radix < 0))) d += radix;
  value = static_cast<int32_t>((static_cast<int64_t>(value) - d) / radix);
  return d;
}

double float_encode_step(double radix, double& value, KernelStatus& st) {
  if (radix == 0) {
    const double d = value;
    value = 0;
    return d;
  }
  const double d = float_residue(radix, value, 0, st);
  value = (value - d) / radix;
  return d;
}

template <class T, class Step>
void encode_values(uint32_t m, uint32_t c, const std::vector<T>& l, const std::vector<T>& r, T* z, Step step) {
  const size_t n = r.size();
  std::vector<T> value(n);
  for (uint32_t j = 0; j < c; ++j) {
    std::copy(r.begin(), r.end(), value.begin());
    for (uint32_t row = m; row-- > 0;) {
      const T radix = l[static_cast<size_t>(row) * c + j];
      T* out = z + (static_cast<size_t>(row) * c + j) * n;
      for (size_t x = 0; x < n; ++x) out[x] = step(radix, value[x]);
    }
  }
}

// One digit of a wide encode: value's residue by the radix (tolerance 0),
// the value going on as (value − digit) ÷ radix; a radix of 0 takes the
// whole value, leaving 0.
template <class T>
T wide_encode_step(T radix, T& value, KernelStatus& st) {
  if constexpr (std::is_same_v<T, double>) {
    return float_encode_step(radix, value, st);
  } else {
    if (is_zero(radix)) {
      const T d = value;
      value = zero_of<T>();
      return d;
    }
    T d;
    if constexpr (std::is_same_v<T, Cplx>) d = cplx_residue(radix, value, 0, st);
    else d = {dec_residue(radix.v, value.v, dec_zero(), st)};
    value = div(sub(value, d), radix, st);
    return d;
  }
}

template <class T>
int encode_wide(uint32_t m, uint32_t c, const std::vector<uint32_t>& shape, uint32_t type) {
  const std::vector<T> l = read_all<T>(slot_pocket(SL)), r = read_all<T>(slot_pocket(SR));
  Ref z = alloc_result(type, shape);
  KernelStatus st;
  dec_status_clear();
  if (pocket_count(z))
    encode_values(m, c, l, r, at<T>(pocket_data(z)), [&st](T radix, T& v) { return wide_encode_step(radix, v, st); });
  check_end_status<T>(st);
  return 0;
}

}  // namespace

int prim_encode() {
  Ref lp = simple_arg(SL, 5240), rp = simple_arg(SR, 5240);
  fpu_clear();
  const uint32_t lt = pocket_etype(lp), rt = pocket_etype(rp);
  const uint32_t lr = pocket_rank(lp), rr = pocket_rank(rp);
  if (lr == 1 && lt == ET_INT8 && (rt == ET_INT8 || rt == ET_INT16 || rt == ET_INT32)) {
    const uint32_t m = pocket_shape(lp)[0];
    const int8_t* x = at<int8_t>(pocket_data(lp));
    bool all2 = true;
    for (uint32_t i = 0; i < m && all2; ++i) all2 = x[i] == 2;
    if (all2) {
      encode_bits2(m, rp);
      return 0;
    }
  }
  if (lr + rr > MAX_RANK) TV_SIGNAL(EN_LIMIT, 46, "arith_su", 5252);
  std::vector<uint32_t> shape(pocket_shape(lp), pocket_shape(lp) + lr);
  shape.insert(shape.end(), pocket_shape(rp), pocket_shape(rp) + rr);
  const Kind kind = kind_of(lt, rt, 5254);
  const uint32_t m = lr ? pocket_shape(lp)[0] : 1;
  const uint32_t c = m ? pocket_count(lp) / m : 0;
  if (kind == Kind::Int) {
    const std::vector<int32_t> l = read_all<int32_t>(lp), r = read_all<int32_t>(rp);
    Ref z = alloc_result(ET_INT32, shape);
    if (pocket_count(z)) encode_values(m, c, l, r, at<int32_t>(pocket_data(z)), int_encode_step);
    return 0;
  }
  if (kind == Kind::Cplx) return encode_wide<Cplx>(m, c, shape, ET_CMPX);
  if (kind == Kind::Dec) return encode_wide<Dec>(m, c, shape, ET_DECF_DPD);
  return encode_wide<double>(m, c, shape, ET_FLOAT64);
}

int ibeam_bit_rows() {
  Ref p = slot_pocket(SR);
  if (!is_pocket_ref(p) || pocket_rank(p) == 0) TV_SIGNAL(EN_RANK, 0, "arith_su", 5397);
  if (pocket_kind(p) != KIND_SIMPLE || pocket_etype(p) != ET_BOOLEAN) TV_SIGNAL(EN_DOMAIN, 0, "arith_su", 5398);
  const uint32_t k = pocket_shape(p)[0];
  if (k < 8 || k > 15) TV_SIGNAL(EN_LENGTH, 0, "arith_su", 5400);
  std::vector<uint32_t> shape;
  shape_without(shape, p, true);
  Ref z = alloc_result(ET_INT16, shape);
  p = slot_pocket(SR);
  bit_rows_to_ints(at<uint8_t>(pocket_data(p)), k, pocket_count(z), ET_INT16, at<void>(pocket_data(z)));
  return 0;
}

}  // namespace tv

namespace tv {

int ibeam_rational_pair() {
  Ref p = slot_pocket(SR);
  if (!is_pocket_ref(p) || pocket_rank(p) != 0) TV_SIGNAL(EN_RANK, 0, "arith_su", 1003);
  if (pocket_kind(p) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "arith_su", 1009);
  double num, den = 1;
  switch (const uint32_t t = pocket_etype(p)) {
    case ET_BOOLEAN: case ET_INT8: case ET_INT16: case ET_INT32:
      num = static_cast<double>(int_elem(t, pocket_data(p), 0));
      break;
    case ET_FLOAT64: {
      KernelStatus st;
      fpu_clear();
      const Rational r = rational_approx(*pocket_data_as<double>(p), quad_ct(), st);
      if (st.fault == KernelFault::error) kernel_raise(st);
      num = r.p;
      den = r.q;
      break;
    }
    default: TV_SIGNAL(EN_DOMAIN, 0, "arith_su", 1009);
  }
  Ref z = pocket_alloc(ET_FLOAT64, 1, 2);
  W(z, 3) = 2;
  pocket_data_as<double>(z)[0] = num;
  pocket_data_as<double>(z)[1] = den;
  slot_set(SZ, z);
  return 0;
}

}  // namespace tv
