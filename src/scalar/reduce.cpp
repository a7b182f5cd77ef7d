// Scalar functions under reduction: the identity elements, the one-pass
// whole-array folds of + × ⌈ ⌊, and the reduction along an axis that runs a
// descriptor's array kernel over whole slices (all the elements with one
// index along the axis), from the last slice to the first, so that every
// result item is x[0] f (x[1] f (... f x[n-1])).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "kernels/fpu.h"
#include "ws/decimal.h"
#include "ops/reduce.h"
#include "scalar/scalar.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr Ref SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

// The argument's shape without axis k; returns the rank.
uint32_t reduced_shape_without(Ref p, uint32_t k, uint32_t* out) {
  uint32_t r = pocket_rank(p), m = 0;
  for (uint32_t i = 0; i < r; ++i)
    if (i != k) out[m++] = W(p, 3 + i);
  return m;
}

// A one-element result of rank r-1 (every length 1) of type t.
void* alloc_single(uint32_t t) {
  uint32_t r = pocket_rank(slotp(SLOT_RIGHT));
  uint32_t ones[15] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  Ref z = array_alloc(t, r ? r - 1 : 0, ones);
  slot_set(SZ, z);
  return at<void>(pocket_data(z));
}

// The first axis whose length is not 1 (the fold of a one-item result).
uint32_t first_long_axis(Ref p) {
  uint32_t r = pocket_rank(p);
  for (uint32_t i = 0; i < r; ++i)
    if (W(p, 3 + i) != 1) return i;
  return 0;
}

// n elements of type st at s converted to type dt at d (numeric types the
// kernels run on). Values that a Boolean cannot hold are DOMAIN ERROR.
template <class S>
void to_type(const S* s, uint32_t dt, void* d, uint32_t n) {
  switch (dt) {
    case ET_INT8: for (uint32_t i = 0; i < n; ++i) static_cast<int8_t*>(d)[i] = static_cast<int8_t>(s[i]); return;
    case ET_INT16: for (uint32_t i = 0; i < n; ++i) static_cast<int16_t*>(d)[i] = static_cast<int16_t>(s[i]); return;
    case ET_INT32: for (uint32_t i = 0; i < n; ++i) static_cast<int32_t*>(d)[i] = static_cast<int32_t>(s[i]); return;
    case ET_FLOAT64: for (uint32_t i = 0; i < n; ++i) static_cast<double*>(d)[i] = static_cast<double>(s[i]); return;
    case ET_BOOLEAN: {
      uint8_t* b = static_cast<uint8_t*>(d);
      std::memset(b, 0, (n + 7) >> 3);
      for (uint32_t i = 0; i < n; ++i) {
        if (!(s[i] == 0 || s[i] == 1)) TV_SIGNAL(EN_DOMAIN, 0, "template", 827);
        if (s[i] == 1) b[i >> 3] = static_cast<uint8_t>(b[i >> 3] | 0x80 >> (i & 7));
      }
      return;
    }
    case ET_CMPX:
      for (uint32_t i = 0; i < n; ++i) {
        const double z[2] = {static_cast<double>(s[i]), 0};
        std::memcpy(static_cast<char*>(d) + 16 * size_t(i), z, 16);
      }
      return;
    case ET_DECF_DPD:
      for (uint32_t i = 0; i < n; ++i) {
        const Dec128 v = std::is_floating_point_v<S> ? dec_from_double(static_cast<double>(s[i]))
                                                     : dec_from_int32(static_cast<int32_t>(s[i]));
        std::memcpy(static_cast<char*>(d) + 16 * size_t(i), &v, 16);
      }
      return;
    default: TV_SIGNAL(EN_NONCE, 0, "arith", 1418);
  }
}

// Slice i along the axis: `count` runs of `run` elements, the first at
// element i*run, each next one step*run further, packed into dst.
void gather_rows(void* dst, const void* src, uint32_t t, uint64_t i, uint64_t count, uint64_t step, uint64_t run) {
  if (t == ET_BOOLEAN) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t from = (i + k * step) * run, to = k * run;
      bits_copy(d + (to >> 3), static_cast<uint32_t>(to & 7), s + (from >> 3), static_cast<uint32_t>(from & 7), run);
    }
    return;
  }
  const uint32_t b = et_bytes(t);
  if (t == ET_NESTED || b == 0 || (kElementTypes[t].flags & ETF_CHAR)) TV_SIGNAL(EN_DOMAIN, 0, "arith", 1417);
  const char* s = static_cast<const char*>(src);
  char* d = static_cast<char*>(dst);
  if (run == 1) {
    // Column of a matrix: a strided copy typed by width.
    switch (b) {
      case 1: for (uint64_t k = 0; k < count; ++k) d[k] = s[i + k * step]; return;
      case 2: for (uint64_t k = 0; k < count; ++k) std::memcpy(d + 2 * k, s + 2 * (i + k * step), 2); return;
      case 4: for (uint64_t k = 0; k < count; ++k) std::memcpy(d + 4 * k, s + 4 * (i + k * step), 4); return;
      case 8: for (uint64_t k = 0; k < count; ++k) std::memcpy(d + 8 * k, s + 8 * (i + k * step), 8); return;
      default: break;
    }
  }
  for (uint64_t k = 0; k < count; ++k) std::memcpy(d + k * run * b, s + (i + k * step) * run * b, run * b);
}

// A 16-byte aligned scratch area of n elements of type t.
struct Area {
  std::vector<uint64_t> words;
  void* reserve(uint32_t t, uint64_t n) {
    uint64_t bytes = t == ET_BOOLEAN ? (n + 7) / 8 : n * et_bytes(t);
    words.assign((bytes + 15) / 8 + 2, 0);
    return words.data();
  }
};

}  // namespace

void scalar_convert(uint32_t st, const void* s, uint32_t dt, void* d, uint32_t n) {
  if (st == dt || (st == ET_CHAR8 && dt == ET_WCHAR8) || (st == ET_WCHAR8 && dt == ET_CHAR8)) {
    std::memcpy(d, s, st == ET_BOOLEAN ? (n + 7) >> 3 : static_cast<size_t>(n) * et_bytes(st));
    return;
  }
  if ((kElementTypes[st].flags & ETF_CHAR) && (kElementTypes[dt].flags & ETF_CHAR) && et_bytes(dt) > et_bytes(st)) {
    // Wider code units of the same characters.
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t c = 0;
      std::memcpy(&c, static_cast<const char*>(s) + static_cast<size_t>(i) * et_bytes(st), et_bytes(st));
      std::memcpy(static_cast<char*>(d) + static_cast<size_t>(i) * et_bytes(dt), &c, et_bytes(dt));
    }
    return;
  }
  switch (st) {
    case ET_BOOLEAN: {
      const uint8_t* b = static_cast<const uint8_t*>(s);
      std::vector<int8_t> v(n);
      for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<int8_t>(b[i >> 3] >> (7 - (i & 7)) & 1);
      return to_type(v.data(), dt, d, n);
    }
    case ET_INT8: return to_type(static_cast<const int8_t*>(s), dt, d, n);
    case ET_INT16: return to_type(static_cast<const int16_t*>(s), dt, d, n);
    case ET_INT32: return to_type(static_cast<const int32_t*>(s), dt, d, n);
    case ET_FLOAT64: return to_type(static_cast<const double*>(s), dt, d, n);
    case ET_DECF_DPD:
      if (dt == ET_CMPX) {
        for (uint32_t i = 0; i < n; ++i) {
          Dec128 v;
          std::memcpy(&v, static_cast<const char*>(s) + 16 * size_t(i), 16);
          const double z[2] = {dec_to_double(v), 0};
          std::memcpy(static_cast<char*>(d) + 16 * size_t(i), z, 16);
        }
        return;
      }
      TV_SIGNAL(EN_NONCE, 0, "arith", 1417);
    case ET_CMPX: {
      // Only complex numbers on the real axis have a real form.
      std::vector<double> v(n);
      for (uint32_t i = 0; i < n; ++i) {
        double z[2];
        std::memcpy(z, static_cast<const char*>(s) + 16 * size_t(i), 16);
        if (z[1] != 0) TV_SIGNAL(EN_DOMAIN, 0, "arith", 1419);
        v[i] = z[0];
      }
      return to_type(v.data(), dt, d, n);
    }
    default: TV_SIGNAL(EN_NONCE, 0, "arith", 1417);
  }
}

void scalar_identity(const ScalarFnDescriptor* d) {
  Ref s;
  switch (d->identity) {
    case 0: s = shared_zero(); pocket_ref(s); break;
    case 1: s = shared_one(); pocket_ref(s); break;
    case 2: s = scalar_float(DBL_MAX); break;
    case 3: s = scalar_float(-DBL_MAX); break;
    case 4: s = scalar_dec128(0xCFF3FCFF, 0xF3FCFF3F, 0xFCFF3FCF, 0x77FFCFF3); break;
    case 5: s = scalar_dec128(0xCFF3FCFF, 0xF3FCFF3F, 0xFCFF3FCF, 0xF7FFCFF3); break;
    default: TV_SIGNAL(EN_DOMAIN, 0, "arith", 1316);
  }
  slot_set(SR, s);
}

bool scalar_reduce_axis(const ScalarFnDescriptor* desc, uint32_t k) {
  Ref p = slotp(SLOT_RIGHT);
  uint32_t zshape[15];
  const uint32_t zr = reduced_shape_without(p, k, zshape);
  const uint64_t n = W(p, 3 + k);
  const uint64_t count = pocket_count(p);
  if (n == 0) {
    // The right slot takes the identity; the caller releases it as it would
    // the argument.
    scalar_identity(desc);
    reshape_to(zr, zshape);
    return true;
  }
  if (n == 1 || count == 0) {
    // (Another axis empty: the result is empty too.)
    reshape_to(zr, zshape);
    return true;
  }
  uint64_t inner = 1;
  for (uint32_t i = k + 1; i < pocket_rank(p); ++i) inner *= W(p, 3 + i);
  const uint64_t outer = count / (n * inner);
  const uint64_t m = outer * inner;  // result items
  const uint32_t et = pocket_etype(p);
  const ScalarFnRow& row = scalar_tables().dyadic_rows[desc->code_byte];
  if (m == 1 && row.reduce_kernel && row.reduce_kernel()) return true;
  // Partial results are fed back as right operands: a descriptor that
  // widens gives way to the first of its run that keeps its type.
  while (desc->arg_type != desc->result_type &&
         kElementTypes[desc->arg_type].promotion < kElementTypes[desc->result_type].promotion)
    ++desc;
  if (et == ET_BOOLEAN && row.bool_reduce_kernel) {
    row.bool_reduce_kernel(k, static_cast<uint32_t>(n), static_cast<uint32_t>(outer), static_cast<uint32_t>(inner));
    return true;
  }
  const ScalarFnDescriptor& d = *desc;
  ScalarEnv env;
  scalar_env_load(d, env);
  const uint32_t at_ = d.arg_type, rt = d.result_type;
  Area src, left, right, res;
  void* sl = src.reserve(et, m);
  void* la = left.reserve(at_, m);
  void* ra = right.reserve(at_, m);
  void* za = res.reserve(rt, m);
  slot_set(SZ, array_alloc(rt, zr, zshape));
  const void* a = at<void>(pocket_data(slotp(SLOT_RIGHT)));
  auto slice = [&](uint64_t i, void* into) {
    if (et == at_) {
      gather_rows(into, a, et, i, outer, n, inner);
    } else {
      gather_rows(sl, a, et, i, outer, n, inner);
      scalar_convert(et, sl, at_, into, static_cast<uint32_t>(m));
    }
  };
  slice(n - 1, ra);
  uint32_t fp = 0;
  for (uint64_t i = n - 1; i-- > 0;) {
    slice(i, la);
    ScalarArgs args{la, ra, za, static_cast<uint32_t>(m), true, true, &env};
    const KernelStatus st = run_kernel(d.kernel, args, d.check != nullptr);
    if (st.fault != KernelFault::none) {
      slot_release(SZ);
      if (st.fault == KernelFault::error) kernel_raise(st);
      return false;
    }
    fp |= st.fp;
    if (d.negate) result_bits_not(za, static_cast<uint32_t>(m));
    if (i) scalar_convert(rt, za, at_, ra, static_cast<uint32_t>(m));
  }
  Ref z = slotp(SLOT_RESULT);
  std::memcpy(at<void>(pocket_data(z)), za, rt == ET_BOOLEAN ? (m + 7) / 8 : m * et_bytes(rt));
  if (d.check && d.check(fp)) {
    slot_release(SZ);
    return false;
  }
  return true;
}

// ---- whole-array folds ------------------------------------------------------

int reduce_all_plus() {
  alignas(16) uint8_t v[16];
  uint32_t t = array_sum(slotp(SLOT_RIGHT), v);
  if (t == 0) {
    uint32_t et = pocket_etype(slotp(SLOT_RIGHT));
    if (et == ET_NESTED || (kElementTypes[et].flags & ETF_CHAR)) TV_SIGNAL(EN_DOMAIN, 0, "arith_su", 2678);
    return 0;  // complex and decimal sums run through the kernels
  }
  void* z = alloc_single(t);
  std::memcpy(z, v, t == ET_INT32 ? 4 : 8);
  if (t == ET_FLOAT64) {
    double s;
    std::memcpy(&s, v, 8);
    if (!std::isfinite(s)) TV_SIGNAL(EN_DOMAIN, 0, "arith_su", 2662);
  }
  return 1;
}

namespace {

template <class T>
long double product(const T* d, uint64_t n) {
  long double p = 1;
  for (uint64_t i = 0; i < n; ++i) p *= d[i];
  return p;
}

template <class T, bool Max>
T extreme(const T* d, uint64_t n) {
  T best = d[0];
  for (uint64_t i = 1; i < n; ++i) {
    T x = d[i];
    if (Max ? x > best : x < best) best = x;
  }
  return best;
}

template <bool Max>
int reduce_all_extreme() {
  Ref p = slotp(SLOT_RIGHT);
  const uint32_t t = pocket_etype(p);
  const uint64_t n = pocket_count(p);
  if (t == ET_BOOLEAN) {
    uint32_t k = first_long_axis(p);
    (Max ? bool_reduce_or : bool_reduce_and)(k, static_cast<uint32_t>(n), 1, 1);
    return 1;
  }
  if (t == ET_CMPX) return 0;
  void* z = alloc_single(t);
  const void* d = at<void>(pocket_data(slotp(SLOT_RIGHT)));
  switch (t) {
    case ET_INT8: *static_cast<int8_t*>(z) = extreme<int8_t, Max>(static_cast<const int8_t*>(d), n); return 1;
    case ET_INT16: *static_cast<int16_t*>(z) = extreme<int16_t, Max>(static_cast<const int16_t*>(d), n); return 1;
    case ET_INT32: *static_cast<int32_t*>(z) = extreme<int32_t, Max>(static_cast<const int32_t*>(d), n); return 1;
    case ET_FLOAT64: *static_cast<double*>(z) = extreme<double, Max>(static_cast<const double*>(d), n); return 1;
    case ET_DECF_DPD: {
      const Dec128* s = static_cast<const Dec128*>(d);
      Dec128 best = s[0];
      for (uint64_t i = 1; i < n; ++i)
        if (Max ? dec_lt(best, s[i]) : dec_gt(best, s[i])) best = s[i];
      std::memcpy(z, &best, 16);
      return 1;
    }
    default: TV_SIGNAL(EN_DOMAIN, 0, "template", 723);
  }
}

}  // namespace

int reduce_all_times() {
  Ref p = slotp(SLOT_RIGHT);
  const uint32_t t = pocket_etype(p);
  const uint64_t n = pocket_count(p);
  if (t == ET_BOOLEAN) {
    bool_reduce_and(first_long_axis(p), static_cast<uint32_t>(n), 1, 1);
    return 1;
  }
  const void* d = at<void>(pocket_data(p));
  long double r;
  // The running product keeps the extended exponent range, so partial
  // products beyond the double range do not overflow on the way.
  switch (t) {
    case ET_INT8: r = product(static_cast<const int8_t*>(d), n); break;
    case ET_INT16: r = product(static_cast<const int16_t*>(d), n); break;
    case ET_INT32: r = product(static_cast<const int32_t*>(d), n); break;
    case ET_FLOAT64: r = product(static_cast<const double*>(d), n); break;
    default: return 0;
  }
  double v = static_cast<double>(r);
  if (!std::isfinite(v)) TV_SIGNAL(EN_DOMAIN, 0, "arith_su", 4067);
  *static_cast<double*>(alloc_single(ET_FLOAT64)) = v;
  return 1;
}

// Decimal products wait for decimal multiplication: the reduction kernels
// of the decimal set then run.
int reduce_all_times_dec() {
  Ref p = slotp(SLOT_RIGHT);
  if (pocket_etype(p) == ET_BOOLEAN) return reduce_all_times();
  return 0;
}

int reduce_all_max() { return reduce_all_extreme<true>(); }
int reduce_all_min() { return reduce_all_extreme<false>(); }

}  // namespace tv
