// Experimental counting kernels: bin counts (9032), the histogram of an
// int8 vector (9112) and its expansion (9113).
#include <array>
#include <vector>

#include "sysfn/ibeamx_util.h"
#include "ws/util.h"

namespace tv::ibx {

namespace {

// 9032: count k is the number of items of ⍵ equal to k + ⎕IO.
void bin_counts(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_array_value(a) || pocket_rank(a) != 0) fail(EN_RANK, 500);
  if (!int_array(a)) fail(EN_DOMAIN, 501);
  int64_t n = int_at(a, 0);
  if (!int_array(w)) fail(EN_DOMAIN, 502);
  if (n < 0) fail(EN_DOMAIN, 503);
  uint32_t c = pocket_count(w), et = pocket_etype(w);
  // With no bins, any item is out of range; an empty ⍵ goes on and gives an empty result.
  if (n == 0 && c) fail(EN_INDEX, 504);
  const int64_t io = quad_io();
  std::vector<int32_t> counts(static_cast<size_t>(n), 0);
  for (uint32_t i = 0; i < c; ++i) {
    // With ⎕IO 1 and three bins, item 1 lands in slot 0 and item 3 in slot 2, while item 4 gives k
    // = 3 and fails.
    int64_t k = int_at(w, et, i) - io;
    if (k < 0 || k >= n) fail(EN_INDEX, 505);
    ++counts[static_cast<size_t>(k)];
  }
  Ref r = int32_vector(static_cast<uint32_t>(n));
  std::copy(counts.begin(), counts.end(), pocket_data_as<int32_t>(r));
  result_set(r);
}

// ⍺ is optional and must be a scalar from 0 to 2; the counts depend on ⍵ alone.
void histogram(bool dyadic) {
  Ref w = arg(SLOT_RIGHT);
  if (!is_vector(w)) fail(EN_RANK, 510);
  if (!int_array(w)) fail(EN_DOMAIN, 511);
  if (dyadic) {
    Ref a = arg(SLOT_LEFT);
    if (!is_array_value(a) || pocket_rank(a) != 0) fail(EN_RANK, 512);
    if (!simple_of(a) || (pocket_etype(a) != ET_INT8 && pocket_etype(a) != ET_BOOLEAN)) fail(EN_DOMAIN, 513);
    int64_t m = int_at(a, 0);
    if (m < 0 || m > 2) fail(EN_DOMAIN, 514);
  }
  std::array<int32_t, 256> h{};
  uint32_t c = pocket_count(w), et = pocket_etype(w);
  for (uint32_t i = 0; i < c; ++i) {
    int64_t x = int_at(w, et, i);  // a wider type is taken when its values are those of int8
    if (x < -128 || x > 127) fail(EN_DOMAIN, 515);
    // The bias of 128 maps ¯128 to slot 0, 0 to slot 128 and 127 to slot 255.
    ++h[static_cast<size_t>(x + 128)];
  }
  Ref r = int32_vector(256);
  std::copy(h.begin(), h.end(), pocket_data_as<int32_t>(r));
  result_set(r);
}

// Inverse of histogram up to order: slot k holds how often k - 128 is repeated, so the items come
// out ascending.
void expand(bool dyadic) {
  no_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  if (!is_vector(w)) fail(EN_RANK, 520);
  if (!int_array(w)) fail(EN_DOMAIN, 521);
  if (pocket_count(w) != 256) fail(EN_LENGTH, 522);
  std::array<int64_t, 256> h{};
  int64_t total = 0;
  for (size_t k = 0; k < 256; ++k) {
    h[k] = int_at(w, k);
    // Checked per slot, since a negative count could otherwise be hidden in the total.
    if (h[k] < 0) fail(EN_DOMAIN, 523);
    total += h[k];
  }
  // The 64-bit total is tested before it is narrowed to the item count.
  if (total > 2147483647) fail(EN_LIMIT, 524);
  uint32_t n = static_cast<uint32_t>(total);
  // The counts are already copied to h, so w is not read after this allocation.
  Ref r = array_alloc(ET_INT8, 1, &n);
  int8_t* d = pocket_data_as<int8_t>(r);
  // Writes exactly n items, the sum of h: 2 in slot 0 and 1 in slot 129 give ¯128 ¯128 1.
  for (size_t k = 0; k < 256; ++k)
    for (int64_t j = 0; j < h[k]; ++j) *d++ = static_cast<int8_t>(static_cast<int>(k) - 128);
  result_set(r);
}

}  // namespace

bool count_kernels(int32_t n, bool dyadic) {
  switch (n) {
    case 9032: bin_counts(dyadic); return true;
    case 9112: histogram(dyadic); return true;
    case 9113: expand(dyadic); return true;
    default: return false;
  }
}

}  // namespace tv::ibx
