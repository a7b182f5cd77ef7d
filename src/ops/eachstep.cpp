// Each over a compiled dfn that is one scalar step between ⍵ and a
// constant ({⍵+1}¨v, {2×⍵}¨v, {⍵<5}¨v): the whole argument in two typed
// passes in place of a call per item. Each item's value and type are those
// its call gives (the scalar functions' integer routes, the small-integer
// cache, the shared 0 and 1), gathered as the item loop gathers them: one
// type wide enough for every item, squeezed where every item was. What the
// passes cannot give exactly so (a value outside the int32 range, a float
// that is not a normal number, decimal floats, a comparison of floats) is
// left to the item loop, with nothing done.
#include <cmath>
#include <cstring>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "engine/execbc.h"
#include "fndef/token.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "scalar/pair.h"
#include "scalar/scalar.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {
// (a namespace of its own: the helpers meet other files' in a unity batch)
namespace eachstep {

// The scalar array_item makes of the integer v (scalar_int's), looked up
// without making it: the cache's or the shared 0 or 1; 0 when it would be
// a new one.
Ref held_int(int32_t v) {
  const Ref cache = sysw(SW_INT_CACHE);
  if (is_pocket_ref(cache) && v >= g_cache_lo && v <= g_cache_hi) {
    const Ref item = W(cache, 4 + static_cast<uint32_t>(v - g_cache_lo));
    if (is_pocket_ref(item)) return item;
  }
  if ((v == 0 || v == 1) && is_pocket_ref(sysw(SW_ZERO + v))) return sysw(SW_ZERO + v);
  return 0;
}

inline uint32_t narrowest(int32_t v) {
  return v == static_cast<int8_t>(v) ? ET_INT8 : v == static_cast<int16_t>(v) ? ET_INT16 : ET_INT32;
}

// How the item loop gathers a scalar pocket: as Boolean for the shared 0
// and 1, else by its type; and whether it is squeezed. Type 0: not an
// integer scalar.
struct Gathered {
  uint8_t type = 0;
  bool squeezed = false;
};
Gathered gathered(Ref p) {
  if (!is_pocket_ref(p)) return {};
  const uint32_t tw = type_word(p), et = tw_etype(tw);
  if ((tw & 0xFF) != KIND_SIMPLE || tw_rank(tw) != 0 || et < ET_BOOLEAN || et > ET_INT32) return {};
  const bool shared = p == sysw(SW_ZERO) || p == sysw(SW_ONE);
  return {static_cast<uint8_t>(shared ? ET_BOOLEAN : et), (tw & POCKET_SQUEEZED) != 0};
}

// The tables one application needs for values of the int8 range: the type
// of the item array_item makes of x, and how the scalar an int8 result v
// becomes (the cache's, or scalar_int's) is gathered. Items outside that
// range are new scalars of the narrowest type (the cache holds no more).
struct Small {
  uint8_t item_type[256];
  Gathered result[256];
  Small() {
    for (int32_t x = -128; x <= 127; ++x) {
      const Ref h = held_int(x);
      const uint32_t t = h ? tw_etype(type_word(h)) : ET_INT8;
      item_type[x + 128] = static_cast<uint8_t>(t >= ET_BOOLEAN && t <= ET_INT32 ? t : 0);
      result[x + 128] = gathered(h);
    }
  }
  [[gnu::always_inline]] uint32_t type_of_item(int32_t x) const {
    if (x == static_cast<int8_t>(x)) return item_type[x + 128];
    return x == static_cast<int16_t>(x) ? ET_INT16 : ET_INT32;
  }
};

template <uint32_t Et>
[[gnu::always_inline]] inline int32_t int_at(const void* d, uint32_t i) {
  if constexpr (Et == ET_BOOLEAN) return (static_cast<const uint8_t*>(d)[i >> 3] >> (7 - (i & 7))) & 1;
  if constexpr (Et == ET_INT8) return static_cast<const int8_t*>(d)[i];
  if constexpr (Et == ET_INT16) return static_cast<const int16_t*>(d)[i];
  if constexpr (Et == ET_INT32) return static_cast<const int32_t*>(d)[i];
}

inline int32_t int_at(const void* d, uint32_t et, uint32_t i) {
  switch (et) {
    case ET_BOOLEAN: return int_at<ET_BOOLEAN>(d, i);
    case ET_INT8: return int_at<ET_INT8>(d, i);
    case ET_INT16: return int_at<ET_INT16>(d, i);
    default: return int_at<ET_INT32>(d, i);
  }
}

// + - × on integers with ⍵'s item x and the constant c in the dfn's order.
enum IntOp { OP_ADD, OP_SUB, OP_SUB_FROM, OP_MUL };  // x+c, x-c, c-x, x×c
template <IntOp Op>
[[gnu::always_inline]] inline int64_t int_op(int64_t x, int64_t c) {
  if constexpr (Op == OP_ADD) return x + c;
  if constexpr (Op == OP_SUB) return x - c;
  if constexpr (Op == OP_SUB_FROM) return c - x;
  return x * c;
}

// An application on integers: the constant, and the integer route of each
// item type (Boolean to int32) with the constant's, in the dfn's order
// (pair.h: int_result_type).
struct IntStep {
  int32_t c;
  uint32_t route[ET_INT32 + 1];
};

// The first pass over the n items: the type the gathered result takes and
// whether it is squeezed; false where an item's call would leave the
// integer routes (a value outside the int32 range).
template <uint32_t Et, IntOp Op>
bool int_types(const void* d, uint32_t n, const IntStep& s, const Small& small, uint32_t& type, bool& squeezed) {
  uint32_t wide = 0;
  bool sq = true;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t x = int_at<Et>(d, i);
    const uint32_t xt = small.type_of_item(x);
    const int64_t v = int_op<Op>(x, s.c);
    const uint32_t k = v == static_cast<int8_t>(v) ? 0 : v == static_cast<int16_t>(v) ? 1 : v == static_cast<int32_t>(v) ? 2 : 3;
    if (k == 3 || !xt) return false;
    const uint32_t zt = (s.route[xt] >> (8 * k)) & 0xFF;
    if (zt == ET_INT8) {
      const Gathered g = small.result[v + 128];  // the cache's scalar, or the shared 0 or 1
      if (!g.type) return false;
      wide = g.type > wide ? g.type : wide;
      sq = sq && g.squeezed;
    } else {
      if (!zt) return false;
      wide = zt > wide ? zt : wide;  // a new int16 or int32 scalar
      sq = false;
    }
  }
  type = wide;
  squeezed = sq;
  return true;
}

// The second pass: the values into the result's data, of type zt (which
// holds every one of them).
template <uint32_t Et, IntOp Op>
void int_values(const void* d, uint32_t n, int32_t c, void* out, uint32_t zt) {
  switch (zt) {
    case ET_BOOLEAN: {
      uint8_t* o = static_cast<uint8_t*>(out);
      std::memset(o, 0, (n + 7) / 8);
      for (uint32_t i = 0; i < n; ++i)
        o[i >> 3] |= static_cast<uint8_t>((int_op<Op>(int_at<Et>(d, i), c) & 1) << (7 - (i & 7)));
      break;
    }
    case ET_INT8:
      for (uint32_t i = 0; i < n; ++i) static_cast<int8_t*>(out)[i] = static_cast<int8_t>(int_op<Op>(int_at<Et>(d, i), c));
      break;
    case ET_INT16:
      for (uint32_t i = 0; i < n; ++i)
        static_cast<int16_t*>(out)[i] = static_cast<int16_t>(int_op<Op>(int_at<Et>(d, i), c));
      break;
    default:
      for (uint32_t i = 0; i < n; ++i)
        static_cast<int32_t*>(out)[i] = static_cast<int32_t>(int_op<Op>(int_at<Et>(d, i), c));
      break;
  }
}

struct IntKernel {
  bool (*types)(const void*, uint32_t, const IntStep&, const Small&, uint32_t&, bool&);
  void (*values)(const void*, uint32_t, int32_t, void*, uint32_t);
};
template <uint32_t Et, IntOp Op>
constexpr IntKernel int_kernel() {
  return {int_types<Et, Op>, int_values<Et, Op>};
}
template <IntOp Op>
constexpr IntKernel int_kernel_of(uint32_t et) {
  return et == ET_BOOLEAN ? int_kernel<ET_BOOLEAN, Op>()
         : et == ET_INT8  ? int_kernel<ET_INT8, Op>()
         : et == ET_INT16 ? int_kernel<ET_INT16, Op>()
                          : int_kernel<ET_INT32, Op>();
}
IntKernel int_kernel_for(IntOp op, uint32_t et) {
  switch (op) {
    case OP_ADD: return int_kernel_of<OP_ADD>(et);
    case OP_SUB: return int_kernel_of<OP_SUB>(et);
    case OP_SUB_FROM: return int_kernel_of<OP_SUB_FROM>(et);
    default: return int_kernel_of<OP_MUL>(et);
  }
}

// A comparison (fn 19 to 24, < ≤ = ≥ > ≠) of integers: every item's value
// is the shared 0 or 1; into out (when given), and which of them occur.
void compare_values(const void* d, uint32_t et, uint32_t n, uint32_t fn, int32_t c, bool omega_left, uint8_t* out,
                    bool seen[2]) {
  if (out) std::memset(out, 0, (n + 7) / 8);
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t x = int_at(d, et, i);
    const int32_t a = omega_left ? x : c, b = omega_left ? c : x;
    const bool z = fn == 19 ? a < b : fn == 20 ? a <= b : fn == 21 ? a == b : fn == 22 ? a >= b : fn == 23 ? a > b : a != b;
    seen[z] = true;
    if (out && z) out[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
  }
}

// + - × with a float64 among the two (the float kernels' value): the n
// values into out (when given); false where one is not a normal number
// (its zero's sign, its error or its subnormal are the general path's).
bool float_values(const void* d, uint32_t et, uint32_t n, uint32_t fn, double c, bool omega_left, double* out) {
  for (uint32_t i = 0; i < n; ++i) {
    const double x = et == ET_FLOAT64 ? static_cast<const double*>(d)[i] : int_at(d, et, i);
    const double a = omega_left ? x : c, b = omega_left ? c : x;
    const double z = fn == TK_PLUS ? a + b : fn == TK_MINUS ? a - b : a * b;
    if (!std::isnormal(z)) return false;
    if (out) out[i] = z;
  }
  return true;
}

}  // namespace eachstep

bool each_scalar_step(uint32_t rank, const uint32_t* shape) {
  using eachstep::compare_values, eachstep::float_values, eachstep::gathered, eachstep::Gathered,
      eachstep::int_kernel_for, eachstep::IntKernel, eachstep::IntOp, eachstep::IntStep, eachstep::Small;
  const Ref rs = sys_slot(SLOT_RIGHT);
  const Ref r = slot_pocket(rs);
  if (slot_pocket(sys_slot(SLOT_LEFT)) || rank == 0 || !is_pocket_ref(r) || pocket_kind(r) != KIND_SIMPLE ||
      !g_scalar_fast_path)
    return false;
  const uint32_t et = pocket_etype(r), n = pocket_count(r);
  if (et < ET_BOOLEAN || et > ET_FLOAT64 || n == 0) return false;
  const Ref dfn = plain_dfn(W(curfn(), 3));
  BcScalarStep step;
  if (!dfn || !bc_scalar_step(dfn, &step)) return false;
  const uint32_t fn = step.fn;
  if (!(fn - TK_PLUS <= 2 || fn - TK_LESS <= 5) || g_prim_dyadic[fn] != scalar_dyadic) return false;
  const Ref cv = step.constant;
  const uint32_t ctw = type_word(cv), ct = tw_etype(ctw);
  if ((ctw & 0xFF) != KIND_SIMPLE || tw_rank(ctw) != 0 || ct < ET_BOOLEAN || ct > ET_FLOAT64) return false;

  uint32_t zt = ET_FLOAT64;
  bool squeezed = false;
  double cf = 0;
  int32_t ci = 0;
  IntKernel kernel{};
  const bool floats = et == ET_FLOAT64 || ct == ET_FLOAT64, compare = fn >= TK_LESS;
  const void* data = at<void>(pocket_data(r));
  if (floats) {
    // Decimal floats and tolerant comparisons are the scalar functions'.
    if (compare || quad_fr() == 1287) return false;
    if (ct == ET_FLOAT64)
      std::memcpy(&cf, at<void>(pocket_data(cv)), 8);
    else
      cf = pair_detail::int_value(W(cv, 3), ct);
    if (!float_values(data, et, n, fn, cf, step.omega_left, nullptr)) return false;
  } else if (compare) {
    ci = pair_detail::int_value(W(cv, 3), ct);
    const Gathered shared[2] = {gathered(shared_zero()), gathered(shared_one())};
    bool seen[2] = {false, false};
    compare_values(data, et, n, fn, ci, step.omega_left, nullptr, seen);
    if ((seen[0] && !shared[0].type) || (seen[1] && !shared[1].type)) return false;
    zt = ET_BOOLEAN;
    squeezed = (!seen[0] || shared[0].squeezed) && (!seen[1] || shared[1].squeezed);
  } else {
    // An item outside the int8 range from the cache: the item loop's.
    if (g_cache_lo < -128 || g_cache_hi > 127) return false;
    IntStep is;
    is.c = ci = pair_detail::int_value(W(cv, 3), ct);
    is.route[0] = 0;
    for (uint32_t t = ET_BOOLEAN; t <= ET_INT32; ++t) {
      const uint32_t lt = step.omega_left ? t : ct, rt = step.omega_left ? ct : t;
      uint32_t route = pair_detail::g_int_routes[fn - TK_PLUS][lt][rt];
      if (!route) route = pair_detail::make_int_route(fn, lt, rt);
      is.route[t] = route;
    }
    const IntOp op = fn == TK_PLUS    ? eachstep::OP_ADD
                     : fn == TK_TIMES ? eachstep::OP_MUL
                     : step.omega_left ? eachstep::OP_SUB
                                       : eachstep::OP_SUB_FROM;
    kernel = int_kernel_for(op, et);
    const Small small;
    if (!kernel.types(data, n, is, small, zt, squeezed)) return false;
  }
  // The gathered result, squeezed as the item loop marks it.
  const Ref z = array_alloc(zt, rank, shape);
  data = at<void>(pocket_data(slot_pocket(rs)));  // where the allocation left it
  if (floats) {
    float_values(data, et, n, fn, cf, step.omega_left, at<double>(pocket_data(z)));
  } else if (compare) {
    bool seen[2];
    compare_values(data, et, n, fn, ci, step.omega_left, at<uint8_t>(pocket_data(z)), seen);
  } else {
    kernel.values(data, n, ci, at<void>(pocket_data(z)), zt);
  }
  if (squeezed) W(z, 2) |= POCKET_SQUEEZED;
  slot_set(sys_slot(SLOT_RESULT), z);
  op_finish(1);
  g_bc_calls += n;
  return true;
}

}  // namespace tv
