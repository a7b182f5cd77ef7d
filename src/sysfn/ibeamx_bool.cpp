// Experimental Boolean kernels: first position of a bit (9006, 9007), bit
// count (9008), not (9013) and plus scan (9014) of Boolean vectors.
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

}  // namespace

bool bool_kernels(int32_t n, bool dyadic) {
  switch (n) {
    case 9006: first_bit(dyadic, true); return true;
    case 9007: first_bit(dyadic, false); return true;
    case 9008: bit_count(dyadic); return true;
    case 9013: bit_not(dyadic); return true;
    case 9014: plus_scan(dyadic); return true;
    default: return false;
  }
}

}  // namespace tv::ibx
