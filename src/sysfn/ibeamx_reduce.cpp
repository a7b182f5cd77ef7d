// Experimental reduction, scan and comparison kernels: reverse of bytes
// (9016), counts of comparisons (9017, 9020, 9021), float sums and running
// sums in either direction (9024, 9025), doubling (9048), minimum and
// maximum (9057 to 9060, 9090), counts of equal words (9120 to 9125, 9130
// to 9135).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sysfn/ibeamx_util.h"
#include "ws/pockutil.h"

namespace tv::ibx {

namespace {

// The integers of a vector as int64.
std::vector<int64_t> ints_of(Ref p) {
  uint32_t et = pocket_etype(p), n = pocket_count(p);
  // The result is a copy, so callers can allocate afterwards without going back to p.
  std::vector<int64_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = int_at(p, et, i);
  return v;
}

void reverse_bytes(bool dyadic) {
  no_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  // The byte width decides, so one-byte characters and integers both pass. A wrong rank is also
  // DOMAIN ERROR in this kernel, not RANK ERROR.
  if (!simple_of(w) || kElementTypes[pocket_etype(w)].bytes != 1 || pocket_etype(w) == ET_BOOLEAN) fail(EN_DOMAIN, 300);
  if (pocket_rank(w) != 1) fail(EN_DOMAIN, 301);
  uint32_t n = pocket_count(w);
  if (n % 4) fail(EN_DOMAIN, 302);
  Ref r = array_alloc(pocket_etype(w), 1, &n);
  // The argument is fetched again and its data pointer taken only after array_alloc; keep this
  // order, so that no pointer from before the allocation is used.
  w = arg(SLOT_RIGHT);
  const uint8_t* s = pocket_data_as<uint8_t>(w);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  for (uint32_t i = 0; i < n; ++i) d[i] = s[n - 1 - i];
  result_set(r);
}

void count_not_less(bool dyadic) {
  need_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  // The switch is only checked; both of its values lead to the same count.
  if (!is_switch(arg(SLOT_LEFT))) fail(EN_DOMAIN, 310);
  if (!is_vector(w)) fail(EN_RANK, 311);
  // The count below compares with v[0], so an empty vector has to be refused first.
  if (pocket_count(w) == 0) fail(EN_LENGTH, 312);
  if (!int_array(w)) fail(EN_DOMAIN, 313);
  std::vector<int64_t> v = ints_of(w);
  // The first item counts itself, so the result is at least 1: 3 1 4 3 gives 3.
  result_set(scalar_int32(static_cast<int32_t>(std::count_if(v.begin(), v.end(), [&](int64_t x) { return x >= v[0]; }))));
}

void count_less(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_vector(a) || !is_vector(w)) fail(EN_RANK, 320);
  if (pocket_count(a) != pocket_count(w)) fail(EN_LENGTH, 321);
  if (!int_array(a) || !int_array(w)) fail(EN_DOMAIN, 322);
  std::vector<int64_t> x = ints_of(a), y = ints_of(w);
  int32_t c = 0;
  // Counts the positions where ⍵ is below ⍺: 5 2 7 against 3 2 9 gives 1, as equal items do not
  // count. Both sides are int64 by now, so their stored widths may differ. Empty vectors give 0.
  for (size_t i = 0; i < x.size(); ++i) c += y[i] < x[i];
  result_set(scalar_int32(c));
}

// 9024 and 9025: one accumulator adds the items in order, forwards or
// backwards; an overflow or an invalid operation is DOMAIN ERROR.
void float_sum(bool dyadic, bool scan) {
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (dyadic && !is_switch(a)) fail(EN_DOMAIN, 330);
  if (!is_vector(w)) fail(EN_RANK, 331);
  if (!simple_of(w) || pocket_etype(w) != ET_FLOAT64) fail(EN_DOMAIN, 332);
  // The direction is chosen by identity with the shared scalar 1, not by reading a value; without
  // a left argument the sum runs forwards.
  const bool back = dyadic && a == shared_one();
  uint32_t n = pocket_count(w);
  std::vector<double> v(pocket_data_as<double>(w), pocket_data_as<double>(w) + n), out(n);
  double acc = 0;
  for (uint32_t k = 0; k < n; ++k) {
    // k counts the steps and i is the position, so a backward running sum is stored beside the
    // item it has just added. For 1 2 4 the forward result is 1 3 7 and the backward one 7 6 4,
    // with the total in front.
    uint32_t i = back ? n - 1 - k : k;
    acc += v[i];
    out[i] = acc;
  }
  // Testing the final sum is enough for the running sums too, and doing it before array_alloc
  // leaves no result to release on failure.
  if (!std::isfinite(acc)) fail(EN_DOMAIN, 333);  // once infinite, a sum stays so
  if (!scan) {
    result_set(scalar_float(acc));
    return;
  }
  Ref r = array_alloc(ET_FLOAT64, 1, &n);
  // An empty vector skips the copy; as a plain sum it has already given 0.
  if (n) std::memcpy(pocket_data_as<double>(r), out.data(), 8ull * n);
  result_set(r);
}

void twice(bool dyadic) {
  need_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  if (!is_switch(arg(SLOT_LEFT))) fail(EN_DOMAIN, 340);
  if (!int_array(w)) fail(EN_DOMAIN, 341);
  if (pocket_rank(w) != 1) fail(EN_RANK, 342);
  std::vector<int64_t> v = ints_of(w);
  Ref r = int32_vector(static_cast<uint32_t>(v.size()));
  int32_t* d = pocket_data_as<int32_t>(r);
  // Doubling in uint32 wraps modulo 2³² where signed arithmetic would overflow: 1073741824 becomes
  // ¯2147483648, while ¯3 still gives ¯6. The result is int32 even for narrower input.
  for (size_t i = 0; i < v.size(); ++i) d[i] = static_cast<int32_t>(static_cast<uint32_t>(v[i]) * 2u);
  result_set(r);
}

// Minimum and maximum of an int8, int16, int32 or float64 array, in its type.
void min_max_of(Ref w) {
  // Callers must have checked that w is not empty and has one of these types. It must also be the
  // right argument itself, because it is read again from SLOT_RIGHT after the allocation.
  uint32_t et = pocket_etype(w), n = pocket_count(w), two = 2;
  Ref r = array_alloc(et, 1, &two);
  w = arg(SLOT_RIGHT);
  if (et == ET_FLOAT64) {
    const double* d = pocket_data_as<double>(w);
    auto mm = std::minmax_element(d, d + n);
    pocket_data_as<double>(r)[0] = *mm.first;
    pocket_data_as<double>(r)[1] = *mm.second;
  } else {
    // Item 0 seeds both bounds, which is why an empty array may not get here.
    int64_t lo = int_at(w, et, 0), hi = lo;
    for (uint32_t i = 1; i < n; ++i) {
      int64_t x = int_at(w, et, i);
      lo = std::min(lo, x);
      hi = std::max(hi, x);
    }
    // The minimum goes first: 4 ¯2 7 gives ¯2 7. Narrowing loses nothing, since both bounds are
    // items of the array.
    for (int k = 0; k < 2; ++k) {
      int64_t x = k ? hi : lo;
      if (et == ET_INT8) pocket_data_as<int8_t>(r)[k] = static_cast<int8_t>(x);
      else if (et == ET_INT16) pocket_data_as<int16_t>(r)[k] = static_cast<int16_t>(x);
      else pocket_data_as<int32_t>(r)[k] = static_cast<int32_t>(x);
    }
  }
  result_set(r);
}

bool minmax_type(uint32_t et) { return is_small_int_type(et) || et == ET_FLOAT64; }

void min_max_method(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!simple_of(a) || (pocket_etype(a) != ET_INT8 && pocket_etype(a) != ET_BOOLEAN)) fail(EN_DOMAIN, 350);
  if (pocket_rank(a) != 0) fail(EN_RANK, 351);
  if (!is_vector(w)) fail(EN_RANK, 352);
  // Emptiness is tested before the type, so an empty character vector is LENGTH ERROR, not DOMAIN
  // ERROR.
  if (pocket_count(w) == 0) fail(EN_LENGTH, 353);
  int64_t method = int_at(a, 0);
  // The method must be 0, 1 or 2, but it is not passed on: each gives the same pair.
  if (!simple_of(w) || !minmax_type(pocket_etype(w)) || method < 0 || method > 2) fail(EN_DOMAIN, 354);
  min_max_of(w);
}

void min_max_all(bool dyadic) {
  no_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  // Any rank is accepted, and the result is a two-item vector whatever the shape of ⍵.
  if (!is_array_value(w)) fail(EN_DOMAIN, 360);
  if (pocket_count(w) == 0) fail(EN_LENGTH, 361);
  if (!simple_of(w) || !minmax_type(pocket_etype(w))) fail(EN_DOMAIN, 362);
  min_max_of(w);
}

void max_or(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  // Besides the two switch values, an int8 scalar 2 is accepted; it takes the same branch as 1.
  bool two = simple_of(a) && pocket_rank(a) == 0 && pocket_etype(a) == ET_INT8 && int_at(a, 0) == 2;
  if (!is_switch(a) && !two) fail(EN_DOMAIN, 370);
  if (!is_vector(w)) fail(EN_RANK, 371);
  if (!int_array(w)) fail(EN_DOMAIN, 372);
  // max_element would return the end iterator for an empty vector, and that may not be
  // dereferenced.
  if (pocket_count(w) == 0) fail(EN_LENGTH, 373);
  std::vector<int64_t> v = ints_of(w);
  int32_t r;
  if (a == shared_zero()) {
    r = static_cast<int32_t>(*std::max_element(v.begin(), v.end()));
  } else {
    uint32_t u = 0;
    // The or works on 32-bit two's complement patterns: 1 4 6 gives 7, where the maximum is 6, and
    // a single ¯1 makes the whole result ¯1.
    for (int64_t x : v) u |= static_cast<uint32_t>(x);
    r = static_cast<int32_t>(u);
  }
  result_set(scalar_int(r));
}

// 9059 and 9060: the least item of an int8 (or, for 9059, int16) vector as
// a scalar of its type.
void least(bool dyadic, bool narrow_only) {
  Ref w = arg(SLOT_RIGHT);
  // The two numbers differ in their errors as well: an empty vector is DOMAIN ERROR for 9060 but
  // LENGTH ERROR for 9059, which also allows a switch on the left.
  if (narrow_only) {
    no_left(dyadic);
    if (!simple_of(w) || pocket_etype(w) != ET_INT8) fail(EN_DOMAIN, 380);
    if (pocket_rank(w) != 1) fail(EN_RANK, 381);
    if (pocket_count(w) == 0) fail(EN_DOMAIN, 382);
  } else {
    if (dyadic && !is_switch(arg(SLOT_LEFT))) fail(EN_DOMAIN, 383);
    if (!is_vector(w)) fail(EN_RANK, 384);
    if (!simple_of(w) || (pocket_etype(w) != ET_INT8 && pocket_etype(w) != ET_INT16)) fail(EN_DOMAIN, 385);
    if (pocket_count(w) == 0) fail(EN_LENGTH, 386);
  }
  std::vector<int64_t> v = ints_of(w);
  int64_t m = *std::min_element(v.begin(), v.end());
  if (narrow_only) {
    result_set(scalar_int(static_cast<int32_t>(m)));
    return;
  }
  // The type is read before array_alloc, and w is not used after it.
  uint32_t et = pocket_etype(w);
  Ref r = array_alloc(et, 0, nullptr);
  if (et == ET_INT8) pocket_data_as<int8_t>(r)[0] = static_cast<int8_t>(m);
  else pocket_data_as<int16_t>(r)[0] = static_cast<int16_t>(m);
  result_set(r);
}

// 9120 to 9125 and 9130 to 9135: the number of positions at which the
// 32-bit words of the two data areas are equal (the items themselves for
// int32, wchar32 and nested vectors, references by identity). Only words
// wholly inside the items of both vectors are compared.
void equal_words(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_vector(a) || !is_vector(w)) fail(EN_RANK, 390);
  const uint32_t n = pocket_count(a);
  if (pocket_count(w) != n) fail(EN_LENGTH, 391);
  auto words = [n](Ref p) {
    const uint32_t et = pocket_etype(p);
    const uint64_t bits = et == ET_BOOLEAN ? 1 : 8ull * kElementTypes[et].bytes;
    // Counts whole 32-bit words, capped at n. Ten int16 items hold 160 bits, so 5 words; ten
    // float64 items hold 20 words, of which the first 10 are taken, that is five items. For 100
    // Booleans it is 3 words, and the last 4 bits are not compared.
    return std::min<uint64_t>(n, n * bits / 32);
  };
  // The shorter area sets the limit: ten int8 items against ten int32 items compare only 2 words,
  // so neither side is read past its items.
  const uint64_t m = std::min(words(a), words(w));
  const uint8_t* x = pocket_data_as<uint8_t>(a);
  const uint8_t* y = pocket_data_as<uint8_t>(w);
  int32_t c = 0;
  // Raw bytes are compared without converting types, so equal numbers stored in different widths
  // need not match.
  for (uint64_t i = 0; i < m; ++i) c += std::memcmp(x + 4 * i, y + 4 * i, 4) == 0;
  result_set(scalar_int32(c));
}

}  // namespace

bool reduce_kernels(int32_t n, bool dyadic) {
  switch (n) {
    case 9016: reverse_bytes(dyadic); return true;
    case 9017: count_not_less(dyadic); return true;
    case 9020: case 9021: count_less(dyadic); return true;
    case 9024: float_sum(dyadic, false); return true;
    case 9025: float_sum(dyadic, true); return true;
    case 9048: twice(dyadic); return true;
    case 9057: min_max_method(dyadic); return true;
    case 9058: max_or(dyadic); return true;
    case 9059: least(dyadic, false); return true;
    case 9060: least(dyadic, true); return true;
    case 9090: min_max_all(dyadic); return true;
    default: break;
  }
  // The numbers 9126 to 9129 between the two ranges are not taken and return false.
  if ((n >= 9120 && n <= 9125) || (n >= 9130 && n <= 9135)) {
    equal_words(dyadic);
    return true;
  }
  return false;
}

}  // namespace tv::ibx
