// The matrix-algebra I-beams: 8410 reduced row echelon form, 8411 and 8412
// LU, 8413 and 8414 QR, 8415 and 8416 the singular value decomposition, 8417
// and 8418 eigenvalues and eigenvectors, 8419 the determinant. Each works in
// complex when its argument is complex, else in decimal under ⎕FR 1287, else
// in float64; the work is done outside the workspace and the results are
// made at the end.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "kernels/fpu.h"
#include "numeric/matalg.h"
#include "numeric/matarg.h"
#include "numeric/numeric.h"
#include "scalar/scalar.h"
#include "sysfn/ibeam.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

// The handlers turn the array in the right argument slot into one result or a nested vector of
// results in the result slot. Arguments go through dispatch, which picks the working type and
// calls the static run of a struct template; the eigenvalue entry bypasses it. The elements are
// then copied into plain vectors, start clears the fault state, a matalg routine overwrites the
// copies, and check_faults tests what it left behind. That order matters: start must follow the
// reading and come before the work, and the test must come before deliver, so that a fault signals
// with the result slot still unset.
constexpr Ref SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

// One item of a result: its shape and its elements in the working type,
// or (bytes) Booleans stored as 1-byte integers, or the shared truth value.
template <class T>
struct Item {
  std::vector<uint32_t> shape;
  std::vector<T> data;
  std::vector<uint8_t> bytes;
  // 0 or 1 selects the shared truth value and -1 means ordinary data. -2 marks a Boolean item, so
  // that it keeps its integer type even when it has no elements.
  int truth = -1;
};

// Called for its check alone: the callers drop the product and compute their sizes in size_t.
uint32_t checked_count(uint32_t a, uint32_t b) { return mul_checked(a, b); }

// The faults of the work: the complex layer's own error, the decimal
// status for a decimal working type (the processor's otherwise).
template <class T>
void check_faults(const KernelStatus& st) {
  if (st.fault == KernelFault::error) {
    // Both fault states are emptied before raising, so that nothing from the abandoned work is
    // left for a later test.
    fpu_clear();
    dec_status_clear();
    kernel_raise(st);
  }
  uint32_t f = fpu_test_clear();
  // Decimal faults are added to the processor's flags, so for a decimal working type either kind
  // signals.
  if constexpr (std::is_same_v<T, Dec>) f |= dec_status_take();
  fpu_clear();
  if (f) TV_SIGNAL(EN_DOMAIN, 0, "nans", 49);
}

// Runs after matrix_read, so a flag raised while converting the argument is not taken for a fault
// of the algebra.
template <class T>
void start() {
  fpu_clear();
  dec_status_clear();
}

// The items as a nested vector in the result slot (a single item alone).
template <class T>
void deliver(std::vector<Item<T>>& items, bool nested = true) {
  if (!nested) {
    Item<T>& it = items[0];
    slot_set(SZ, matrix_make(static_cast<uint32_t>(it.shape.size()), it.shape.data(), it.data.data()));
    return;
  }
  const uint32_t n = static_cast<uint32_t>(items.size());
  LocalRoots keep(1);
  keep.set(0, pocket_alloc(ET_NESTED, 1, n));
  // The items are zeroed before the loop allocates again, so the rooted vector never exposes
  // uninitialised references.
  std::memset(at<uint32_t>(pocket_data(keep.get(0))), 0, n * 4);
  for (uint32_t i = 0; i < n; ++i) {
    Item<T>& it = items[i];
    const uint32_t rank = static_cast<uint32_t>(it.shape.size());
    Ref v;
    if (it.truth >= 0) {
      v = it.truth ? shared_one() : shared_zero();
      // The shared value gains another holder here, unlike the fresh arrays of the other branches.
      pocket_ref(v);
    } else if (!it.bytes.empty() || (it.data.empty() && it.truth == -2)) {
      v = array_alloc(ET_INT8, rank, it.shape.data());
      if (!it.bytes.empty()) std::memcpy(at<void>(pocket_data(v)), it.bytes.data(), it.bytes.size());
    } else {
      v = matrix_make(rank, it.shape.data(), it.data.data());
    }
    // The vector's address is taken afresh from its root after the allocation above, not held
    // across it.
    W(pocket_data(keep.get(0)), i) = v;
  }
  slot_set(SZ, keep.take(0));
}

// The working type of an argument.
enum class Work { real, cplx, dec };
Work work_of(Ref p) {
  if (pocket_etype(p) == ET_CMPX) return Work::cplx;
  return quad_fr() == 1287 ? Work::dec : Work::real;
}

// Runs f<T> in the working type of the right argument.
template <template <class> class F>
void dispatch() {
  const Ref p = matrix_arg(SR);
  switch (work_of(p)) {
    case Work::cplx: F<Cplx>::run(p); break;
    case Work::dec: F<Dec>::run(p); break;
    default: F<double>::run(p); break;
  }
}

std::vector<uint32_t> shape_of(Ref p) {
  return std::vector<uint32_t>(pocket_shape(p), pocket_shape(p) + pocket_rank(p));
}

template <class T>
struct RowEchelon {
  static void run(Ref p) {
    uint32_t r, c;
    // A vector counts as one row here, so 3 elements are reduced as 1×3; the result keeps the
    // argument's own shape.
    matrix_dims(p, r, c, true);
    checked_count(r, c);
    std::vector<Item<T>> out(1);
    out[0].shape = shape_of(p);
    out[0].data = matrix_read<T>(p);
    start<T>();
    std::vector<real_t<T>> s(r);
    KernelStatus st;
    // The return value is dropped because echelon mode never fails; s is only working space.
    matalg_eliminate(out[0].data.data(), r, c, s.data(), false, st);
    check_faults<T>(st);
    deliver(out, false);
  }
};

template <class T, bool WithP>
struct LU {
  static void run(Ref p) {
    uint32_t r, c;
    matrix_dims(p, r, c);
    // The square factors can far exceed the argument: a vector of 100000 elements is one column,
    // yet its l factor has 10000000000 elements.
    checked_count(r, r);
    std::vector<Item<T>> out(WithP ? 3 : 2);
    out[0].shape = {r, r};
    out[0].data.resize(size_t(r) * r);
    out[1].shape = shape_of(p);
    out[1].data = matrix_read<T>(p);
    start<T>();
    std::vector<uint8_t> perm;
    if (WithP) {
      out[2].shape = {r, r};
      out[2].bytes.resize(size_t(r) * r);
      out[2].truth = -2;
    }
    KernelStatus st;
    const bool ok = matalg_lu(out[0].data.data(), out[1].data.data(), WithP ? out[2].bytes.data() : nullptr, r, c, st);
    // Faults are tested first, so a faulty run signals as such and not as a zero pivot column.
    check_faults<T>(st);
    if (!ok) TV_SIGNAL(EN_DOMAIN, 0, "darith", 61);
    deliver(out);
  }
};
template <class T> using LUP = LU<T, true>;
template <class T> using LUL = LU<T, false>;

template <class T, bool Thin>
struct QR {
  static void run(Ref p) {
    uint32_t r, c;
    matrix_dims(p, r, c);
    // matalg_qr needs at least as many rows as columns.
    if (pocket_rank(p) != 0 && r < c) TV_SIGNAL(EN_DOMAIN, 0, "darith", 62);
    if (pocket_rank(p) == 1 && r == 0) TV_SIGNAL(EN_DOMAIN, 0, "darith", 62);
    checked_count(r, r);
    std::vector<Item<T>> out(2);
    out[0].data.resize(size_t(r) * r);
    out[1].shape = shape_of(p);
    out[1].data = matrix_read<T>(p);
    start<T>();
    KernelStatus st;
    matalg_qr(out[0].data.data(), out[1].data.data(), r, c, Thin, st);
    check_faults<T>(st);
    out[0].shape = {r, Thin ? c : r};
    // Thin factors are cut from the front of row-major storage. For a 5×2 matrix Q shrinks from 25
    // elements to 10, and R from 10 to 4, which drops whole rows below its top 2×2 block.
    out[0].data.resize(size_t(r) * out[0].shape[1]);
    if (Thin && pocket_rank(p) == 2) {
      out[1].shape = {c, c};
      out[1].data.resize(size_t(c) * c);
    } else if (Thin && pocket_rank(p) == 1) {
      out[1].shape = {1};
      out[1].data.resize(1);
    }
    deliver(out);
  }
};
template <class T> using QRFull = QR<T, false>;
template <class T> using QRThin = QR<T, true>;

template <class T, bool Kept>
struct SVD {
  static void run(Ref p) {
    uint32_t m, n;
    matrix_dims(p, m, n);
    checked_count(m, m);
    checked_count(n, n);
    std::vector<Item<T>> out(4);
    out[0].shape = {m, m};
    out[0].data.resize(size_t(m) * m);
    out[1].shape = shape_of(p);
    out[1].data = matrix_read<T>(p);
    out[2].shape = {n, n};
    out[2].data.resize(size_t(n) * n);
    start<T>();
    KernelStatus st;
    const bool conv = matalg_svd(out[0].data.data(), out[1].data.data(), out[2].data.data(), m, n, st);
    check_faults<T>(st);
    // Failure to converge is no error; it is reported as a 0 in the last item.
    out[3].truth = conv;
    if (Kept) {
      const uint32_t mn = std::min(m, n);
      std::vector<uint32_t> keep;
      std::vector<T>& S = out[1].data;
      // A singular value is kept only if adding it to S[0] changes the sum. In float64 with S[0]
      // at 1, 1E¯10 is kept and 1E¯17 vanishes. With no diagonal the loop does not run, so S[0] is
      // not read.
      for (uint32_t i = 0; i < mn; ++i)
        if (!is_zero(sub(add(S[size_t(i) * n + i], S[0]), S[0]))) keep.push_back(i);
      const uint32_t k = static_cast<uint32_t>(keep.size());
      // Packs the kept columns of a square factor, rows×rows, into rows×k.
      auto columns = [&](Item<T>& f, uint32_t rows) {
        std::vector<T> d(size_t(rows) * k);
        for (uint32_t i = 0; i < rows; ++i)
          for (uint32_t j = 0; j < k; ++j) d[size_t(i) * k + j] = f.data[size_t(i) * rows + keep[j]];
        f.data = std::move(d);
        f.shape = {rows, k};
      };
      columns(out[0], m);
      columns(out[2], n);
      // Built apart from S, which refers to the very vector replaced below.
      std::vector<T> d;
      const uint32_t rank = pocket_rank(p);
      if (rank == 2) {
        d.assign(size_t(k) * k, zero_of<T>());
        for (uint32_t j = 0; j < k; ++j) d[size_t(j) * k + j] = S[size_t(keep[j]) * n + keep[j]];
        out[1].shape = {k, k};
      } else if (rank == 1) {
        for (uint32_t j = 0; j < k; ++j) d.push_back(S[size_t(keep[j]) * n + keep[j]]);
        out[1].shape = {k};
      } else {
        // A scalar's empty shape needs exactly one element, so it stays even when k is 0.
        d = S;
      }
      out[1].data = std::move(d);
    }
    deliver(out);
  }
};
template <class T> using SVDFull = SVD<T, false>;
template <class T> using SVDKept = SVD<T, true>;

// The side of a square argument (a scalar and a one-element vector are
// 1×1); DOMAIN ERROR otherwise.
uint32_t square_side(Ref p) {
  uint32_t r, c;
  matrix_dims(p, r, c);
  if (pocket_rank(p) == 1 && r != 1) TV_SIGNAL(EN_DOMAIN, 0, "darith", 63);
  if (r != c) TV_SIGNAL(EN_DOMAIN, 0, "darith", 63);
  checked_count(r, r);
  return r;
}

template <class T>
struct Determinant {
  static void run(Ref p) {
    const uint32_t n = square_side(p);
    std::vector<Item<T>> out(1);
    std::vector<T> a = matrix_read<T>(p);
    start<T>();
    KernelStatus st;
    T det;
    if (n <= 5) {
      det = matalg_det(a.data(), n, st);
    } else {
      // The decomposition overwrites its input, so it works on a copy and a stays intact for the
      // fallback.
      std::vector<T> u(size_t(n) * n), v(size_t(n) * n), s = a;
      if (!matalg_svd(u.data(), s.data(), v.data(), n, n, st)) {
        // Without convergence the diagonal is not the singular values.
        det = matalg_det(a.data(), n, st);
      } else {
        // As A is U times S times the conjugate transpose of V, its determinant is det U times the
        // conjugate of det V times the product of S's diagonal. The first two have modulus 1 up to
        // rounding, so their product is normalised: a real ¯0.9999999 becomes ¯1.
        T z = mul(conj(matalg_det(v.data(), n, st)), matalg_det(u.data(), n, st));
        if constexpr (std::is_same_v<T, Cplx>) {
          const double mz = cplx_magnitude(z, st);
          z = mz != 0 ? Cplx{z.re / mz, z.im / mz} : Cplx{1, 0};
        } else {
          z = is_neg(z) || is_zero(z) ? neg(one_of<T>()) : one_of<T>();
        }
        for (uint32_t i = 0; i < n; ++i) z = mul(z, s[size_t(i) * n + i]);
        det = z;
      }
    }
    check_faults<T>(st);
    out[0].data = {det};
    deliver(out, false);
  }
};

// Works in complex whatever the argument's type or ⎕FR, since a real matrix can have complex
// eigenvalues: the rows 0 ¯1 and 1 0 give 0J1 and 0J¯1.
template <bool Vectors>
void eigen() {
  const Ref p = matrix_arg(SR);
  std::vector<Item<Cplx>> out(Vectors ? 3 : 2);
  // Must precede square_side, which would refuse an empty vector as 0×1.
  if (pocket_rank(p) == 1 && pocket_shape(p)[0] == 0) {
    // An empty vector is taken as the 0×0 matrix.
    out[0].shape = {0};
    if (Vectors) out[1].shape = {0, 0};
    out.back().truth = 1;
    deliver(out);
    return;
  }
  const uint32_t n = square_side(p);
  std::vector<Cplx> a = matrix_read<Cplx>(p);
  start<Cplx>();
  KernelStatus st;
  if (Vectors) out[1].data.resize(size_t(n) * n);
  const bool conv = matalg_eigen(Vectors ? out[1].data.data() : nullptr, a.data(), n, st);
  check_faults<Cplx>(st);
  out[0].shape = {n};
  // The eigenvalues are read off the diagonal: for n = 3, elements 0, 4 and 8.
  for (uint32_t i = 0; i < n; ++i) out[0].data.push_back(a[size_t(i) * n + i]);
  if (Vectors) out[1].shape = {n, n};
  out.back().truth = conv;
  deliver(out);
}

}  // namespace

// Each handler ignores its bool parameter and reads the right argument slot itself.
[[gnu::cold]] void matrix_ibeams_install() {
  ibeam_register(8410, [](bool) { dispatch<RowEchelon>(); }, IBEAM_MONADIC);
  ibeam_register(8411, [](bool) { dispatch<LUP>(); }, IBEAM_MONADIC);
  ibeam_register(8412, [](bool) { dispatch<LUL>(); }, IBEAM_MONADIC);
  ibeam_register(8413, [](bool) { dispatch<QRFull>(); }, IBEAM_MONADIC);
  ibeam_register(8414, [](bool) { dispatch<QRThin>(); }, IBEAM_MONADIC);
  ibeam_register(8415, [](bool) { dispatch<SVDFull>(); }, IBEAM_MONADIC);
  ibeam_register(8416, [](bool) { dispatch<SVDKept>(); }, IBEAM_MONADIC);
  ibeam_register(8417, [](bool) { eigen<true>(); }, IBEAM_MONADIC);
  ibeam_register(8418, [](bool) { eigen<false>(); }, IBEAM_MONADIC);
  ibeam_register(8419, [](bool) { dispatch<Determinant>(); }, IBEAM_MONADIC);
}

}  // namespace tv
