// ⌹: matrix inverse and matrix divide.
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "base/error.h"
#include "kernels/fpu.h"
#include "numeric/complex.h"
#include "numeric/matarg.h"
#include "numeric/matalg.h"
#include "numeric/numeric.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

// Turns the slots' arguments into dense host matrices, solves B X = A for them and puts X in the
// result slot. matrix_divide checks types, ranks and lengths, derives the result shape and picks
// one working type: complex, decimal or double. solve then copies the arguments out of the
// workspace, has matalg build and eliminate the augmented system, and turns faults into APL
// errors. The inverse takes the same path with no left argument, which stands for an identity
// right side.
constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

// Booleans are packed with the first element in the top bit: element 10 is byte 1 shifted right by
// 5. A complex element yields its real part alone, so callers that need both parts must read it
// themselves.
double real_at(uint32_t t, Ref d, uint32_t i) {
  switch (t) {
    case ET_BOOLEAN: return (at<uint8_t>(d)[i >> 3] >> (7 - (i & 7))) & 1;
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    case ET_INT32: return at<int32_t>(d)[i];
    case ET_INT64: return static_cast<double>(at<int64_t>(d)[i]);
    case ET_FLOAT64: return at<double>(d)[i];
    case ET_CMPX: return at<double>(d)[2 * i];
    case ET_DECF_DPD: return dec_to_double(at<Dec128>(d)[i]);
    default: TV_SIGNAL(EN_DOMAIN, 0, "darith", 41);
  }
}

// 64-bit integers go straight to decimal because a double holds them exactly only up to 2^53. The
// narrower integers left to the default fit an int32, so the detour through real_at loses nothing.
Dec dec_at(uint32_t t, Ref d, uint32_t i) {
  switch (t) {
    case ET_DECF_DPD: return {at<Dec128>(d)[i]};
    case ET_INT64: return {dec_from_int64(at<int64_t>(d)[i])};
    case ET_FLOAT64: return {dec_from_double(at<double>(d)[i])};
    case ET_CMPX: TV_SIGNAL(EN_DOMAIN, 0, "darith", 43);
    default: return {dec_from_int32(static_cast<int32_t>(real_at(t, d, i)))};
  }
}

}  // namespace

Ref matrix_arg(Ref slot) {
  const Ref p = slot_pocket(slot);
  if (!is_pocket_ref(p) || pocket_kind(p) != KIND_SIMPLE || !(kElementTypes[pocket_etype(p)].flags & ETF_NUMERIC))
    TV_SIGNAL(EN_DOMAIN, 0, "darith", 40);
  if (pocket_rank(p) > 2) TV_SIGNAL(EN_RANK, 0, "darith", 42);
  return p;
}

// A scalar counts as 1×1 and a 5-element vector as 5×1, or as 1×5 when row_vector is set.
void matrix_dims(Ref p, uint32_t& rows, uint32_t& cols, bool row_vector) {
  const uint32_t r = pocket_rank(p);
  rows = r == 0 ? 1 : pocket_shape(p)[0];
  cols = r == 2 ? pocket_shape(p)[1] : 1;
  if (r == 1 && row_vector) std::swap(rows, cols);
}

template <class T>
std::vector<T> matrix_read(Ref p) {
  const uint32_t n = pocket_count(p), t = pocket_etype(p);
  const Ref d = pocket_data(p);
  std::vector<T> v(n);
  for (uint32_t i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, Cplx>) {
      if (t == ET_CMPX) v[i] = at<Cplx>(d)[i];
      else v[i] = {real_at(t, d, i), 0};
    } else if constexpr (std::is_same_v<T, Dec>) {
      v[i] = dec_at(t, d, i);
    } else {
      v[i] = real_at(t, d, i);
    }
  }
  return v;
}

template <class T>
Ref matrix_make(uint32_t rank, const uint32_t* shape, const T* data) {
  const Ref z = array_alloc(matrix_etype<T>(), rank, shape);
  const uint32_t n = pocket_count(z);
  static_assert(sizeof(T) == sizeof(double) || sizeof(T) == 16);
  // An empty vector may hand over a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(at<void>(pocket_data(z)), data, size_t(n) * sizeof(T));
  return z;
}

template std::vector<double> matrix_read<double>(Ref);
template std::vector<Cplx> matrix_read<Cplx>(Ref);
template std::vector<Dec> matrix_read<Dec>(Ref);
template Ref matrix_make<double>(uint32_t, const uint32_t*, const double*);
template Ref matrix_make<Cplx>(uint32_t, const uint32_t*, const Cplx*);
template Ref matrix_make<Dec>(uint32_t, const uint32_t*, const Dec*);

namespace {

template <class T>
std::vector<T> solve(Ref bp, Ref ap, uint32_t m, uint32_t n, uint32_t k) {
  const std::vector<T> b = matrix_read<T>(bp);
  std::vector<T> a;
  if (ap) a = matrix_read<T>(ap);
  std::vector<T> w(size_t(n) * (n + k));
  std::vector<real_t<T>> s(n);
  // Both status words are cleared first so that the test after elimination sees only faults raised
  // by this system.
  fpu_clear();
  dec_status_clear();
  matalg_setup_system(b.data(), ap ? a.data() : nullptr, m, n, k, w.data());
  KernelStatus st;
  const bool ok = matalg_eliminate(w.data(), n, n + k, s.data(), true, st);
  // Must come before the test of ok: elimination also returns true when it stops on a kernel
  // fault.
  if (st.fault == KernelFault::error) kernel_raise(st);
  if (!ok) TV_SIGNAL(EN_DOMAIN, 0, "darith", 60);
  const uint32_t faults = std::is_same_v<T, Dec> ? dec_status_take() : fpu_test_clear();
  fpu_clear();
  if (faults) TV_SIGNAL(EN_DOMAIN, 0, "nans", 49);
  // The solution lies packed as n×k at the front, so cutting the tail leaves just X.
  w.resize(size_t(n) * k);
  return w;
}

}  // namespace

namespace {

int matrix_divide(bool dyadic) {
  Ref bp = matrix_arg(SR);
  Ref ap = dyadic ? matrix_arg(SL) : 0;
  uint32_t m, n, ma = 0, k;
  matrix_dims(bp, m, n);
  if (dyadic) matrix_dims(ap, ma, k);
  else k = m;
  if ((dyadic && ma != m) || n > m) TV_SIGNAL(EN_LENGTH, 0, "darith", 50);
  const bool cx = pocket_etype(bp) == ET_CMPX || (dyadic && pocket_etype(ap) == ET_CMPX);
  std::vector<uint32_t> shape;
  // A 3-element vector divided by a 3×2 matrix has n=2 and k=1 and gives a 2-element vector.
  if (pocket_rank(bp) == 2) shape.push_back(n);
  if (dyadic ? pocket_rank(ap) == 2 : pocket_rank(bp) != 0) shape.push_back(k);
  if (uint64_t(n) * (n + k) > 0x0FFFFFFFull) TV_SIGNAL(EN_LIMIT, 0, "darith", 52);
  // The arguments are read before anything is allocated in the workspace.
  const uint32_t rank = static_cast<uint32_t>(shape.size());
  // Complex is tested ahead of the decimal setting because dec_at refuses complex elements;
  // decimals beside a complex argument are narrowed to doubles.
  if (cx) {
    const std::vector<Cplx> x = solve<Cplx>(bp, ap, m, n, k);
    slot_set(SZ, matrix_make(rank, shape.data(), x.data()));
  } else if (quad_fr() == 1287) {
    const std::vector<Dec> x = solve<Dec>(bp, ap, m, n, k);
    slot_set(SZ, matrix_make(rank, shape.data(), x.data()));
  } else {
    const std::vector<double> x = solve<double>(bp, ap, m, n, k);
    slot_set(SZ, matrix_make(rank, shape.data(), x.data()));
  }
  return 0;
}

int matrix_inverse() { return matrix_divide(false); }

}  // namespace

int prim_matrix_divide() { return matrix_divide(true); }

[[gnu::cold]] void numeric_install() {
  g_prim_monadic[49] = matrix_inverse;
  g_prim_dyadic[49] = prim_matrix_divide;
  matrix_ibeams_install();
}

}  // namespace tv
