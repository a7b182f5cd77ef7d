// Scalar functions under the outer and inner products: a descriptor's array
// kernel runs over whole rows. The outer product fixes one left element per
// call against the whole right argument; the inner product forms, for each
// row of X and each k from the last to the first, the products of X[i;k]
// with row k of Y and folds them into the row's accumulator with f, so
// every item is x[i;0] g y[0;j] f (... f (x[i;K-1] g y[K-1;j])).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/syserror.h"
#include "kernels/fpu.h"
#include "scalar/scalar.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/bitcopy.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

namespace {

constexpr Ref SZ = sys_slot(SLOT_RESULT);

// Bytes of n elements of type t (Boolean packed), with room to spare for
// kernels that write whole words.
uint64_t data_bytes(uint32_t t, uint64_t n) { return t == ET_BOOLEAN ? (n + 7) / 8 : n * et_bytes(t); }

// The slot's data converted to type t (copied when it already has it).
std::vector<uint64_t> converted(uint32_t slot, uint32_t t) {
  Ref p = slotp(slot);
  const uint64_t n = pocket_count(p);
  std::vector<uint64_t> v((data_bytes(t, n) + 16) / 8 + 1, 0);
  if (t != ET_NESTED) scalar_convert(pocket_etype(p), at<void>(pocket_data(p)), t, v.data(), static_cast<uint32_t>(n));
  return v;
}

// Element i of data of type t as a one-element kernel operand.
void element(const void* data, uint32_t t, uint64_t i, void* out) {
  if (t == ET_BOOLEAN) {
    const uint8_t b = static_cast<const uint8_t*>(data)[i >> 3];
    *static_cast<uint8_t*>(out) = (b >> (7 - (i & 7))) & 1 ? 0xFF : 0x00;
    return;
  }
  if (t == ET_NESTED) return;
  const uint32_t w = et_bytes(t);
  std::memcpy(out, static_cast<const char*>(data) + i * w, w);
}

// count elements of type t from src to element `at` of dst.
void place(void* dst, uint64_t at_, const void* src, uint32_t t, uint64_t count) {
  if (t == ET_BOOLEAN) {
    bits_copy(static_cast<uint8_t*>(dst) + (at_ >> 3), static_cast<uint32_t>(at_ & 7), static_cast<const uint8_t*>(src), 0,
              count);
    return;
  }
  std::memcpy(static_cast<char*>(dst) + at_ * et_bytes(t), src, count * et_bytes(t));
}

Ref new_result(uint32_t t) {
  AccessorRec* z = acc_rec(ACC_RESULT);
  uint32_t shape[15];
  const uint32_t rank = static_cast<uint32_t>(z->rank);
  std::memcpy(shape, z->shape, 4 * rank);
  slot_set(SZ, array_alloc(t, rank, shape));
  return slotp(SLOT_RESULT);
}

}  // namespace

bool scalar_outer(const ScalarFnDescriptor* desc) {
  const ScalarFnDescriptor& d = *desc;
  const uint64_t count = static_cast<uint64_t>(acc_rec(ACC_RESULT)->count);
  if (count == 0) {
    new_result(ET_BOOLEAN);
    return true;
  }
  const uint32_t at_ = d.arg_type, rt = d.result_type;
  std::vector<uint64_t> lv = converted(SLOT_LEFT, at_), rv = converted(SLOT_RIGHT, at_);
  const uint64_t ln = pocket_count(slotp(SLOT_LEFT)), rn = pocket_count(slotp(SLOT_RIGHT));
  ScalarEnv env;
  scalar_env_load(d, env);
  Ref z = new_result(rt);
  uint8_t* zd = at<uint8_t>(pocket_data(z));
  // A Boolean row that does not start on a byte goes through a scratch row.
  const bool aligned = rt != ET_BOOLEAN || rn % 8 == 0;
  std::vector<uint64_t> row(aligned ? 0 : data_bytes(rt, rn) / 8 + 2);
  alignas(16) uint8_t one[16] = {};
  uint32_t fp = 0;
  for (uint64_t i = 0; i < ln; ++i) {
    element(lv.data(), at_, i, one);
    void* out = aligned ? zd + data_bytes(rt, i * rn) : static_cast<void*>(row.data());
    ScalarArgs a{one, rv.data(), out, static_cast<uint32_t>(rn), false, true, &env};
    const KernelStatus st = run_kernel(d.kernel, a, d.check != nullptr);
    if (st.fault != KernelFault::none) {
      slot_release(SZ);
      if (st.fault == KernelFault::error) kernel_raise(st);
      return false;
    }
    fp |= st.fp;
    if (!aligned) place(zd, i * rn, row.data(), rt, rn);
  }
  if (d.negate) result_bits_not(zd, static_cast<uint32_t>(count));
  if (d.check && d.check(fp)) {
    slot_release(SZ);
    return false;
  }
  return true;
}

bool scalar_inner(const ScalarFnDescriptor* f, const ScalarFnDescriptor* g) {
  const AccessorRec* zr = acc_rec(ACC_RESULT);
  const uint64_t count = static_cast<uint64_t>(zr->count);
  Ref l = slotp(SLOT_LEFT), r = slotp(SLOT_RIGHT);
  const uint32_t rl = pocket_rank(l), rr = pocket_rank(r);
  const uint64_t ln = pocket_count(l), rn = pocket_count(r);
  const uint64_t KL = rl ? W(l, 3 + rl - 1) : 1, KR = rr ? W(r, 3) : 1;
  const uint64_t K = KL == KR ? KL : ln == 1 ? KR : KL;
  if (K == 0) {
    // Every item is f's identity.
    uint32_t shape[15];
    const uint32_t rank = static_cast<uint32_t>(zr->rank);
    std::memcpy(shape, zr->shape, 4 * rank);
    scalar_identity(f);
    reshape_to(rank, shape);
    return true;
  }
  const uint64_t R = rr ? (KR ? rn / KR : 0) : 1;
  const uint64_t L = R ? count / R : 0;
  // f's partial results are fed back as its right operand: its argument
  // and result types must agree, and must hold g's results (≠ of floats,
  // as in ≠.∧ with non-Boolean arguments, has no such row: the general
  // loop runs instead).
  auto has_next = [](const ScalarFnDescriptor* d) {
    return d < &scalar_tables().dyadic[scalar_tables().dyadic_rows[d->code_byte].last_desc];
  };
  auto fit_f = [&] {
    while (has_next(f) && (kElementTypes[f->arg_type].promotion < kElementTypes[g->result_type].promotion ||
                           f->arg_type != f->result_type))
      ++f;
    return f->arg_type == f->result_type;
  };
  if (!fit_f()) return false;
  // One attempt: 0 when the result is in place, else the function that
  // gave up (1 g, 2 f); the result slot is then empty.
  auto attempt = [&]() -> int {
    // With one item along the inner axis f is never applied: the result
    // is g's, in g's result type.
    const uint32_t gt = g->arg_type, pt = g->result_type, ft = K == 1 ? pt : f->arg_type;
    std::vector<uint64_t> xv = converted(SLOT_LEFT, gt), yv = converted(SLOT_RIGHT, gt);
    ScalarEnv genv, fenv;
    scalar_env_load(*g, genv);
    scalar_env_load(*f, fenv);
    Ref z = new_result(ft);
    uint8_t* zd = at<uint8_t>(pocket_data(z));
    const uint64_t rowb = data_bytes(ft, R) + 16;
    std::vector<uint64_t> prod(data_bytes(pt, R) / 8 + 2), prodf(rowb / 8), acc(rowb / 8), next(rowb / 8);
    std::vector<uint64_t> ybroad;
    const bool yone = rn == 1 && K != 1;
    if (yone) {
      // A one-element right argument: its row of R copies.
      ybroad.assign(data_bytes(gt, R) / 8 + 2, 0);
      alignas(16) uint8_t one[16] = {};
      element(yv.data(), gt, 0, one);
      for (uint64_t j = 0; j < R; ++j) {
        if (gt == ET_BOOLEAN) {
          if (one[0]) reinterpret_cast<uint8_t*>(ybroad.data())[j >> 3] |= static_cast<uint8_t>(0x80 >> (j & 7));
        } else if (gt != ET_NESTED) {
          std::memcpy(reinterpret_cast<char*>(ybroad.data()) + j * et_bytes(gt), one, et_bytes(gt));
        }
      }
    }
    // A kernel that gave up: the error is signalled, or the attempt ends.
    auto gave_up = [&](const KernelStatus& st) {
      if (st.fault == KernelFault::none) return false;
      slot_release(SZ);
      if (st.fault == KernelFault::error) kernel_raise(st);
      return true;
    };
    uint32_t gfp = 0, ffp = 0;
    alignas(16) uint8_t x[16] = {};
    for (uint64_t i = 0; i < L; ++i) {
      for (uint64_t k = K; k-- > 0;) {
        element(xv.data(), gt, ln == 1 ? 0 : i * K + k, x);
        const void* yrow = yone ? static_cast<const void*>(ybroad.data())
                                : static_cast<const void*>(reinterpret_cast<const char*>(yv.data()) +
                                                           (gt == ET_BOOLEAN ? 0 : k * R * et_bytes(gt)));
        std::vector<uint64_t> ybits;
        if (gt == ET_BOOLEAN && !yone && k * R % 8) {
          ybits.assign(data_bytes(gt, R) / 8 + 2, 0);
          bits_copy(reinterpret_cast<uint8_t*>(ybits.data()), 0, reinterpret_cast<const uint8_t*>(yv.data()) + (k * R >> 3),
                    static_cast<uint32_t>(k * R & 7), R);
          yrow = ybits.data();
        } else if (gt == ET_BOOLEAN && !yone) {
          yrow = reinterpret_cast<const uint8_t*>(yv.data()) + (k * R >> 3);
        }
        ScalarArgs ga{x, yrow, prod.data(), static_cast<uint32_t>(R), false, true, &genv};
        const KernelStatus gs = run_kernel(g->kernel, ga, g->check != nullptr);
        if (gave_up(gs)) return 1;
        gfp |= gs.fp;
        if (g->negate) result_bits_not(prod.data(), static_cast<uint32_t>(R));
        void* p = prod.data();
        if (pt != ft) {
          scalar_convert(pt, prod.data(), ft, prodf.data(), static_cast<uint32_t>(R));
          p = prodf.data();
        }
        if (k == K - 1) {
          std::memcpy(acc.data(), p, data_bytes(ft, R));
          continue;
        }
        ScalarArgs fa{p, acc.data(), next.data(), static_cast<uint32_t>(R), true, true, &fenv};
        const KernelStatus fs = run_kernel(f->kernel, fa, f->check != nullptr);
        if (gave_up(fs)) return 2;
        ffp |= fs.fp;
        if (f->negate) result_bits_not(next.data(), static_cast<uint32_t>(R));
        acc.swap(next);
      }
      place(zd, i * R, acc.data(), ft, R);
    }
    const int which = g->check && g->check(gfp) ? 1 : f->check && f->check(ffp) ? 2 : 0;
    if (which) slot_release(SZ);
    return which;
  };
  for (int which; (which = attempt()) != 0;) {
    // The function that gave up moves one type wider.
    const ScalarFnDescriptor*& d = which == 1 ? g : f;
    if (!d->overflow_retry || !has_next(d)) syserror(4111);
    ++d;
    if (!fit_f()) return false;
  }
  return true;
}

}  // namespace tv
