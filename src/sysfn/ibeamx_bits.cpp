// Experimental kernels that set or clear bits of a Boolean vector in place
// (9028, 9070 to 9073, 9080 to 9085) and count the set bits at positions
// (9076, 9077). Every holder of the changed array sees the change, but a
// constant the workspace shares (a literal of a line or function, the
// shared scalars and vectors) is never written: DOMAIN ERROR. Every
// position is checked before the first bit is written.
#include <vector>

#include "struct/index.h"
#include "sysfn/ibeamx_util.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv::ibx {

namespace {

bool is_bool(Ref p) { return simple_of(p) && pocket_etype(p) == ET_BOOLEAN; }

// A target that may be written in place (else DOMAIN ERROR, or the error of
// a read-only mapping).
void writable_check(Ref a) {
  if (is_switch(a) || a == shared_empty_num() || a == shared_empty_char()) fail(EN_DOMAIN, 400);
  if (Ref node = pocket_intern(INTERN_FIND, a); node && W(node, 5) == a) fail(EN_DOMAIN, 401);
  mapped_write_check(a);
}

// The positions of ⍵, each checked to lie within ⍺ of n items.
std::vector<uint32_t> positions(Ref w, uint32_t n) {
  uint32_t et = pocket_etype(w), c = pocket_count(w);
  std::vector<uint32_t> v(c);
  for (uint32_t i = 0; i < c; ++i) {
    int64_t x = int_at(w, et, i);
    if (x < 0 || x >= n) fail(EN_INDEX, 402);
    v[i] = static_cast<uint32_t>(x);
  }
  return v;
}

void write_bits(const std::vector<uint32_t>& pos, bool set) {
  Ref a = arg(SLOT_LEFT);
  uint8_t* d = pocket_data_as<uint8_t>(a);
  for (uint32_t p : pos) {
    uint8_t m = static_cast<uint8_t>(0x80u >> (p & 7));
    if (set)
      d[p >> 3] |= m;
    else
      d[p >> 3] &= static_cast<uint8_t>(~m);
  }
}

void result_shared(bool one) {
  Ref v = one ? shared_one() : shared_zero();
  pocket_ref(v);
  result_set(v);
}

// 9028: set the bits of ⍺ at the int8 or int16 positions ⍵.
void set_small(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_bool(a)) fail(EN_DOMAIN, 410);
  if (pocket_rank(a) != 1) fail(EN_RANK, 411);
  uint32_t et = is_array_value(w) ? pocket_etype(w) : 0;
  if (!simple_of(w) || (et != ET_BOOLEAN && et != ET_INT8 && et != ET_INT16)) fail(EN_DOMAIN, 412);
  std::vector<uint32_t> pos = positions(w, pocket_count(a));
  writable_check(a);
  write_bits(pos, true);
  result_shared(true);
}

// 9070 to 9073: clear (even) or set (odd) the bits at the positions ⍵;
// 9070 and 9071 also take a Boolean ⍵ (positions 0 and 1 as present).
void clear_or_set(bool dyadic, int32_t n) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  const bool set = n & 1;
  if (!is_bool(a)) fail(EN_DOMAIN, 420);
  if (pocket_rank(a) != 1) fail(EN_RANK, 421);
  if (!simple_of(w) || !(kElementTypes[pocket_etype(w)].flags & ETF_NUMERIC)) fail(EN_DOMAIN, 422);
  uint32_t et = pocket_etype(w);
  if (!is_small_int_type(et) && !(et == ET_BOOLEAN && n <= 9071)) fail(EN_NONCE, 423);
  if (quad_io() != 0) fail(EN_NONCE, 424);
  std::vector<uint32_t> pos;
  if (et == ET_BOOLEAN) {
    uint32_t c = pocket_count(w);
    if (c % 64) fail(EN_NONCE, 425);
    bool zero = false, one = false;
    for (uint32_t i = 0; i < c; ++i) (int_at(w, et, i) ? one : zero) = true;
    if (zero) pos.push_back(0);
    if (one) pos.push_back(1);
    for (uint32_t p : pos)
      if (p >= pocket_count(a)) fail(EN_INDEX, 426);
  } else {
    pos = positions(w, pocket_count(a));
  }
  writable_check(a);
  write_bits(pos, set);
  result_shared(set);
}

// Checks of 9076, 9077 and 9080 to 9085; the positions of ⍵.
std::vector<uint32_t> vector_positions(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_bool(a)) fail(EN_DOMAIN, 430);
  if (!is_vector(a) || !is_vector(w)) fail(EN_RANK, 431);
  if (!int_array(w)) fail(EN_DOMAIN, 432);
  if (quad_io() != 0) fail(EN_NONCE, 433);
  return positions(w, pocket_count(a));
}

void count_at(bool dyadic) {
  std::vector<uint32_t> pos = vector_positions(dyadic);
  Ref a = arg(SLOT_LEFT);
  uint32_t c = 0;
  for (uint32_t p : pos) c += static_cast<uint32_t>(int_at(a, ET_BOOLEAN, p));
  result_set(scalar_uint(c));
}

void write_at(bool dyadic, bool set) {
  std::vector<uint32_t> pos = vector_positions(dyadic);
  writable_check(arg(SLOT_LEFT));
  write_bits(pos, set);
  result_shared(set);
}

// 9004: copy c bits of S from bit s into T from bit d, in place; ⍵ is
// T S (d s c). Offsets and count are added in 64 bits.
void bit_copy(bool dyadic) {
  no_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  if (!is_array_value(w) || pocket_kind(w) != KIND_NESTED) fail(EN_DOMAIN, 440);
  if (pocket_rank(w) != 1) fail(EN_RANK, 441);
  if (pocket_count(w) != 3) fail(EN_LENGTH, 442);
  Ref t = W(pocket_data(w), 0), src = W(pocket_data(w), 1), o = W(pocket_data(w), 2);
  for (Ref v : {t, src}) {
    if (!is_bool(v)) fail(EN_DOMAIN, 443);
    if (pocket_rank(v) != 1) fail(EN_RANK, 444);
  }
  if (!is_vector(o)) fail(EN_RANK, 445);
  if (pocket_count(o) != 3) fail(EN_LENGTH, 446);
  uint64_t off[3];
  if (simple_of(o) && pocket_etype(o) == ET_FLOAT64) {
    for (int k = 0; k < 3; ++k) {
      double x = pocket_data_as<double>(o)[k];
      if (!(x >= 0 && x <= 4294967295.0) || x != static_cast<double>(static_cast<uint64_t>(x))) fail(EN_DOMAIN, 447);
      off[k] = static_cast<uint64_t>(x);
    }
  } else {
    if (!int_array(o)) fail(EN_DOMAIN, 448);
    for (int k = 0; k < 3; ++k) off[k] = static_cast<uint32_t>(static_cast<int32_t>(int_at(o, k)));
  }
  const uint64_t d = off[0], s = off[1], c = off[2];
  if (d + c > pocket_count(t) || s + c > pocket_count(src)) fail(EN_INDEX, 449);
  writable_check(t);
  std::vector<uint8_t> bits(c);
  for (uint64_t i = 0; i < c; ++i) bits[i] = static_cast<uint8_t>(int_at(src, ET_BOOLEAN, s + i));
  uint8_t* td = pocket_data_as<uint8_t>(t);
  for (uint64_t i = 0; i < c; ++i) {
    uint64_t p = d + i;
    uint8_t m = static_cast<uint8_t>(0x80u >> (p & 7));
    td[p >> 3] = bits[i] ? (td[p >> 3] | m) : (td[p >> 3] & static_cast<uint8_t>(~m));
  }
  pocket_ref(t);
  result_set(t);
}

}  // namespace

bool bits_kernels(int32_t n, bool dyadic) {
  if (n == 9004) bit_copy(dyadic);
  else if (n == 9028) set_small(dyadic);
  else if (n >= 9070 && n <= 9073) clear_or_set(dyadic, n);
  else if (n == 9076 || n == 9077) count_at(dyadic);
  else if (n >= 9080 && n <= 9085) write_at(dyadic, n & 1);
  else return false;
  return true;
}

}  // namespace tv::ibx
