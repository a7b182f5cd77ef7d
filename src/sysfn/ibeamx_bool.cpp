// Experimental Boolean kernels: first position of a bit (9006, 9007), bit
// count (9008), not (9013) and plus scan (9014) of Boolean vectors, whether
// a bit occurs (9027), bytes of 0 and 1 to bits (9033), bits gathered by
// position (9035 to 9038) and items masked by bits (9056).
#include <bit>
#include <cstring>
#include <vector>

#include "sysfn/ibeamx_util.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv::ibx {

namespace {

uint64_t ones_in(Ref p, uint64_t n) {
  const uint8_t* d = pocket_data_as<uint8_t>(p);
  uint64_t whole = n / 8, c = 0;
  for (uint64_t i = 0; i < whole; ++i) c += static_cast<unsigned>(std::popcount(d[i]));
  if (n % 8) c += static_cast<unsigned>(std::popcount(static_cast<uint8_t>(d[whole] & (0xFF00u >> (n % 8)))));
  return c;
}

// 9006 by 64-bit words, 9007 by bytes: ⎕IO + the first position of the bit
// ⍵ in ⍺ (≢⍺ + ⎕IO when there is none).
void first_bit(bool dyadic, bool words) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_vector(a)) fail(EN_RANK, 200);
  if (!simple_of(a) || pocket_etype(a) != ET_BOOLEAN) fail(EN_DOMAIN, 201);
  if (!is_switch(w)) fail(EN_DOMAIN, 202);
  const uint8_t flip = w == shared_one() ? 0 : 0xFF;
  const uint64_t n = pocket_count(a), nbytes = (n + 7) / 8;
  const uint8_t* d = pocket_data_as<uint8_t>(a);
  uint64_t i = 0;
  if (words)
    for (uint64_t word; i + 8 <= nbytes; i += 8) {
      std::memcpy(&word, d + i, 8);
      if (word != (flip ? ~uint64_t{0} : 0)) break;
    }
  uint64_t p = n;
  for (; i < nbytes; ++i)
    if (uint8_t b = d[i] ^ flip) {
      p = 8 * i + static_cast<unsigned>(std::countl_zero(b));
      break;
    }
  if (p > n) p = n;
  result_set(scalar_uint(static_cast<uint32_t>(p + quad_io())));
}

void bit_count(bool dyadic) {
  no_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  if (!is_vector(w)) fail(EN_RANK, 210);
  if (!simple_of(w) || pocket_etype(w) != ET_BOOLEAN) fail(EN_DOMAIN, 211);
  result_set(scalar_int32(static_cast<int32_t>(ones_in(w, pocket_count(w)))));
}

// ~⍵ with ⍵'s shape; the bits after the last item stay 0.
void bit_not(bool dyadic) {
  no_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  if (!simple_of(w) || pocket_etype(w) != ET_BOOLEAN) fail(EN_DOMAIN, 220);
  const uint32_t rank = pocket_rank(w);
  std::vector<uint32_t> shape(pocket_shape(w), pocket_shape(w) + rank);
  Ref r = array_alloc(ET_BOOLEAN, rank, shape.data());
  w = arg(SLOT_RIGHT);
  const uint64_t n = pocket_count(w), nbytes = (n + 7) / 8;
  const uint8_t* s = pocket_data_as<uint8_t>(w);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  for (uint64_t i = 0; i < nbytes; ++i) d[i] = static_cast<uint8_t>(~s[i]);
  if (n % 8) d[nbytes - 1] &= static_cast<uint8_t>(0xFF00u >> (n % 8));
  result_set(r);
}

template <typename T>
void scan_into(Ref r, Ref w, uint64_t n) {
  const uint8_t* s = pocket_data_as<uint8_t>(w);
  T* d = pocket_data_as<T>(r);
  uint64_t sum = 0;
  for (uint64_t i = 0; i < n; ++i) {
    sum += (s[i >> 3] >> (7 - (i & 7))) & 1;
    d[i] = static_cast<T>(sum);
  }
}

// +\⍵ of a Boolean vector, in the narrowest type that holds ≢⍵.
void plus_scan(bool dyadic) {
  no_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  if (!simple_of(w) || pocket_etype(w) != ET_BOOLEAN) fail(EN_DOMAIN, 230);
  if (pocket_rank(w) != 1) fail(EN_RANK, 231);
  uint32_t n = pocket_count(w);
  uint32_t et = n < 128 ? ET_INT8 : n < 32768 ? ET_INT16 : ET_INT32;
  Ref r = array_alloc(et, 1, &n);
  w = arg(SLOT_RIGHT);
  if (et == ET_INT8)
    scan_into<int8_t>(r, w, n);
  else if (et == ET_INT16)
    scan_into<int16_t>(r, w, n);
  else
    scan_into<int32_t>(r, w, n);
  result_set(r);
}

// 9027: whether the int8 scalar 0 or 1 ⍺ occurs in the Boolean vector ⍵.
void has_bit(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_vector(w)) fail(EN_RANK, 240);
  // An empty numeric vector is as Boolean as any (⍬ is int8).
  const bool empty_num = simple_of(w) && pocket_count(w) == 0 && (kElementTypes[pocket_etype(w)].flags & ETF_NUMERIC);
  if (!empty_num && (!simple_of(w) || pocket_etype(w) != ET_BOOLEAN)) fail(EN_DOMAIN, 241);
  if (!is_array_value(a) || pocket_rank(a) != 0) fail(EN_RANK, 242);
  if (!simple_of(a) || pocket_etype(a) != ET_INT8) fail(EN_DOMAIN, 243);
  const int64_t x = int_at(a, 0);
  if (x != 0 && x != 1) fail(EN_DOMAIN, 244);
  const uint64_t n = pocket_count(w), ones = ones_in(w, n);
  const bool found = x ? ones > 0 : ones < n;
  Ref v = found ? shared_one() : shared_zero();
  pocket_ref(v);
  result_set(v);
}

// 9033: an int8 array of 0 and 1 as Boolean; any other item gives an int8
// copy of ⍵. Methods 0 and 1 convert; another method converts only fewer
// than eight items.
void bytes_to_bits(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_array_value(a) || pocket_rank(a) != 0) fail(EN_RANK, 250);
  if (!simple_of(a) || (pocket_etype(a) != ET_INT8 && pocket_etype(a) != ET_BOOLEAN)) fail(EN_DOMAIN, 251);
  if (!int_array(w) || pocket_etype(w) == ET_INT16 || pocket_etype(w) == ET_INT32) fail(EN_DOMAIN, 252);
  const int64_t method = int_at(a, 0);
  const uint32_t rank = pocket_rank(w), n = pocket_count(w);
  std::vector<uint32_t> shape(pocket_shape(w), pocket_shape(w) + rank);
  bool bits = true;
  for (uint32_t i = 0; i < n && bits; ++i) bits = int_at(w, i) == 0 || int_at(w, i) == 1;
  if (method != 0 && method != 1 && n >= 8) bits = false;
  Ref r = array_alloc(bits ? ET_BOOLEAN : ET_INT8, rank, shape.data());
  w = arg(SLOT_RIGHT);
  if (bits) {
    uint8_t* d = pocket_data_as<uint8_t>(r);
    std::memset(d, 0, (n + 7) / 8);
    for (uint32_t i = 0; i < n; ++i)
      if (int_at(w, i)) d[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
  } else {
    int8_t* d = pocket_data_as<int8_t>(r);
    for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<int8_t>(int_at(w, i));
  }
  result_set(r);
}

// 9035 to 9038: ⍺[⍵] of a Boolean vector ⍺ and 0-origin positions ⍵ whose
// count is a multiple of 8; every position is checked first.
void gather_bits(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!simple_of(a) || pocket_etype(a) != ET_BOOLEAN) fail(EN_DOMAIN, 260);
  if (pocket_rank(a) != 1) fail(EN_RANK, 261);
  if (!simple_of(w) || !(kElementTypes[pocket_etype(w)].flags & ETF_NUMERIC)) fail(EN_DOMAIN, 262);
  if (!int_array(w)) fail(EN_NONCE, 263);
  const uint32_t n = pocket_count(w), len = pocket_count(a), rank = pocket_rank(w);
  if (n % 8) fail(EN_NONCE, 264);
  std::vector<uint32_t> pos(n);
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t x = int_at(w, i);
    if (x < 0 || x >= len) fail(EN_INDEX, 265);
    pos[i] = static_cast<uint32_t>(x);
  }
  std::vector<uint32_t> shape(pocket_shape(w), pocket_shape(w) + rank);
  Ref r = array_alloc(ET_BOOLEAN, rank, shape.data());
  a = arg(SLOT_LEFT);
  const uint8_t* s = pocket_data_as<uint8_t>(a);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  for (uint32_t b = 0; b < n / 8; ++b) {
    uint8_t byte = 0;
    for (uint32_t t = 0; t < 8; ++t) {
      const uint32_t p = pos[8 * b + t];
      byte = static_cast<uint8_t>(byte << 1 | ((s[p >> 3] >> (7 - (p & 7))) & 1));
    }
    d[b] = byte;
  }
  result_set(r);
}

// 9056: ⍵ with its items zeroed where the Boolean ⍺ is 0 (⍺×⍵), both
// vectors of a length that is a multiple of 8.
void mask_items(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!simple_of(a) || pocket_etype(a) != ET_BOOLEAN) fail(EN_DOMAIN, 270);
  if (!is_vector(a) || !is_vector(w)) fail(EN_RANK, 271);
  const uint32_t n = pocket_count(a);
  if (pocket_count(w) != n) fail(EN_LENGTH, 272);
  if (n % 8) fail(EN_NONCE, 273);
  const uint32_t et = simple_of(w) ? pocket_etype(w) : ET_NESTED;
  if (et != ET_INT8 && et != ET_INT16 && et != ET_INT32 && et != ET_FLOAT64) fail(EN_NONCE, 274);
  Ref r = array_alloc(et, 1, &n);
  a = arg(SLOT_LEFT);
  w = arg(SLOT_RIGHT);
  const uint32_t b = kElementTypes[et].bytes;
  const uint8_t* m = pocket_data_as<uint8_t>(a);
  const uint8_t* s = pocket_data_as<uint8_t>(w);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  std::memcpy(d, s, static_cast<uint64_t>(b) * n);
  for (uint32_t i = 0; i < n; ++i)
    if (!((m[i >> 3] >> (7 - (i & 7))) & 1)) std::memset(d + static_cast<uint64_t>(b) * i, 0, b);
  result_set(r);
}

}  // namespace

bool bool_kernels(int32_t n, bool dyadic) {
  switch (n) {
    case 9006: first_bit(dyadic, true); return true;
    case 9007: first_bit(dyadic, false); return true;
    case 9008: bit_count(dyadic); return true;
    case 9013: bit_not(dyadic); return true;
    case 9014: plus_scan(dyadic); return true;
    case 9027: has_bit(dyadic); return true;
    case 9033: bytes_to_bits(dyadic); return true;
    case 9035: case 9036: case 9037: case 9038: gather_bits(dyadic); return true;
    case 9056: mask_items(dyadic); return true;
    default: return false;
  }
}

}  // namespace tv::ibx
