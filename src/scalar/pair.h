// Two simple integer scalars (Boolean to int32) under + - × or a
// comparison: the result straight from their values, of the type the
// general path gives it. Inline, so that the engine's run of such calls
// pays no call per call; the rare turns (a route not yet made, a value
// outside the small-integer cache, a new pocket) are out of line.
#pragma once
#include <cstdint>

#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/types.h"
#include "ws/ws.h"

namespace tv {

// Tests turn the fast paths off to compare them with the descriptor path.
extern bool g_scalar_fast_path;

namespace pair_detail {

// The result type of + - × (fn 2 to 4) of two integer types (Boolean to
// int32) by the narrowest integer type that holds the value: byte 0 for
// int8, 1 for int16, 2 for int32; 0 where the general path must decide.
// Bit 31 marks a route made. ⎕FR decides only what a value outside the
// int32 range becomes, and such a value always goes the general way.
extern uint32_t g_int_routes[3][ET_INT32 + 1][ET_INT32 + 1];
uint32_t make_int_route(uint32_t fn, uint32_t lt, uint32_t rt);
Ref scalar_int_cold(int32_t v);
// A scalar pocket of type zt holding word: the left argument where only
// its slot holds it and it is int16 or wider (a new reference taken), else
// a new one (which may move every block).
Ref int_pocket_cold(uint32_t zt, uint32_t word);
void release_cold(Ref p);

// An integer scalar's value from its data word.
inline int32_t int_value(uint32_t w, uint32_t et) {
  switch (et) {
    case ET_BOOLEAN: return static_cast<int32_t>((w >> 7) & 1);
    case ET_INT8: return static_cast<int8_t>(w);
    case ET_INT16: return static_cast<int16_t>(w);
    default: return static_cast<int32_t>(w);
  }
}

// A reference let go: a simple pocket others still hold loses a count
// here, anything else goes the general way.
inline void release_ref(Ref p) {
  if (!is_pocket_ref(p)) return;
  if (tw_kind(type_word(p)) == KIND_SIMPLE && W(p, 1) > 1) [[likely]]
    --W(p, 1);
  else
    release_cold(p);
}

// The outcome of a pair: a scalar to use (a new reference), or a value
// (word) of type zt to be written into a scalar pocket.
struct Outcome {
  Ref shared = 0;
  uint32_t zt = 0, word = 0;
};

// The type + - × (fn) of integer types lt and rt gives the value v by the
// integer routes; 0 where the general path must decide.
[[gnu::always_inline]] inline uint32_t int_result_type(uint32_t fn, uint32_t lt, uint32_t rt, int64_t v) {
  uint32_t route = g_int_routes[fn - 2][lt][rt];
  if (!route) [[unlikely]]
    route = make_int_route(fn, lt, rt);
  const uint32_t k = v == static_cast<int8_t>(v) ? 0 : v == static_cast<int16_t>(v) ? 1 : v == static_cast<int32_t>(v) ? 2 : 3;
  return k == 3 ? 0 : (route >> (8 * k)) & 0xFF;
}

// fn (+ - × or a comparison) between the integer values a of type lt and
// b of type rt (Boolean to int32): the result's type (Boolean for a
// comparison) and value, false where the general path must decide.
[[gnu::always_inline]] inline bool int_value_pair(uint32_t fn, uint32_t lt, int64_t a, uint32_t rt, int64_t b,
                                                  uint32_t& zt, int32_t& z) {
  if (fn >= 19) {
    z = fn == 19 ? a < b : fn == 20 ? a <= b : fn == 21 ? a == b : fn == 22 ? a >= b : fn == 23 ? a > b : a != b;
    zt = ET_BOOLEAN;
    return true;
  }
  const int64_t v = fn == 2 ? a + b : fn == 3 ? a - b : a * b;
  zt = int_result_type(fn, lt, rt, v);
  z = static_cast<int32_t>(v);
  return zt != 0;
}

// The cached scalar of an int8 value (a new reference), 0 when the cache
// has none.
[[gnu::always_inline]] inline Ref cached_int8(int32_t i) {
  const Ref cache = sysw(SW_INT_CACHE);
  if (is_pocket_ref(cache) && i >= g_cache_lo && i <= g_cache_hi) [[likely]] {
    const Ref item = W(cache, 4 + static_cast<uint32_t>(i - g_cache_lo));
    if (is_pocket_ref(item)) [[likely]] {
      ++W(item, 1);
      return item;
    }
  }
  return 0;
}

// With may_alloc false, an int8 value the cache does not hold gives false
// (nothing taken) instead of a new pocket: the caller then goes the general
// way with its registers written back.
template <bool may_alloc = true>
[[gnu::always_inline]] inline bool int_pair(uint32_t fn, Ref lp, Ref rp, Outcome& out) {
  if (!(fn - 2 <= 2 || fn - 19 <= 5) || !is_pocket_ref(lp) || !is_pocket_ref(rp) || !g_scalar_fast_path) return false;
  const uint32_t lw = type_word(lp), rw = type_word(rp);
  const uint32_t lt = tw_etype(lw), rt = tw_etype(rw);
  // Kind simple, rank 0, element type Boolean to int32.
  if ((lw & 0xFF) != KIND_SIMPLE || (rw & 0xFF) != KIND_SIMPLE || lt - ET_BOOLEAN > ET_INT32 - ET_BOOLEAN ||
      rt - ET_BOOLEAN > ET_INT32 - ET_BOOLEAN)
    return false;
  const int64_t a = int_value(W(lp, 3), lt), b = int_value(W(rp, 3), rt);
  if (fn >= 19) {
    const bool c = fn == 19 ? a < b : fn == 20 ? a <= b : fn == 21 ? a == b : fn == 22 ? a >= b : fn == 23 ? a > b : a != b;
    const Ref z = c ? shared_one() : shared_zero();
    if (!is_pocket_ref(z)) return false;
    ++W(z, 1);
    out.shared = z;
    return true;
  }
  const int64_t v = fn == 2 ? a + b : fn == 3 ? a - b : a * b;
  const uint32_t zt = int_result_type(fn, lt, rt, v);
  if (zt == 0) return false;
  const int32_t i = static_cast<int32_t>(v);
  if (zt == ET_INT8) {
    out.shared = cached_int8(i);
    if (!out.shared) {
      if constexpr (!may_alloc) return false;
      out.shared = scalar_int_cold(i);
    }
    return true;
  }
  out.zt = zt;
  out.word = zt == ET_INT16 ? static_cast<uint16_t>(static_cast<int16_t>(i)) : static_cast<uint32_t>(i);
  return true;
}

}  // namespace pair_detail

// The engine's dyadic call of scalar function fn where the left and right
// slots hold simple integer scalars (Boolean to int32) and fn is + - × or
// a comparison: the result, as the general call gives it, replaces the
// right slot's value and the left slot is emptied. False, with nothing
// changed, where the general call must run. An int16 or int32 argument
// that only its slot holds becomes the result where it stands.
[[gnu::always_inline]] inline bool scalar_pair_in_slots(uint32_t fn) {
  using namespace pair_detail;
  constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT);
  const Ref rp = slot_pocket(SR);
  Outcome r;
  if (!int_pair(fn, slot_pocket(SL), rp, r)) return false;
  if (!r.shared && W(rp, 1) == 1 && tw_etype(type_word(rp)) >= ET_INT16) {
    W(rp, 2) = array_type_word(r.zt, 0);
    W(rp, 3) = r.word;
    slot_accessor(SR) = slot_interior(SR) = 0;
  } else {
    const Ref z = r.shared ? r.shared : int_pocket_cold(r.zt, r.word);
    const Ref old = slot_pocket(SR);
    slot_pocket(SR) = z;
    slot_accessor(SR) = slot_interior(SR) = 0;
    release_ref(old);
  }
  const Ref left = slot_pocket(SL);
  slot_pocket(SL) = slot_accessor(SL) = slot_interior(SL) = 0;
  release_ref(left);
  return true;
}

}  // namespace tv
