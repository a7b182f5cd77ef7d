// Experimental matrix kernels: ⍺+.×⍵ of float matrices by dot products
// (9026), the transpose of a matrix by row cursors (9023), the table of
// columns of equal int32 vectors (9022, ⍉↑⍵) and the mix of items of one
// rank (9063, ↑⍵).
#include <cmath>
#include <cstring>
#include <vector>

#include "sysfn/ibeamx_util.h"
#include "ws/pockutil.h"

namespace tv::ibx {

namespace {

bool is_matrix(Ref p) { return is_array_value(p) && pocket_rank(p) == 2; }

// 9026: every sum starts at 0 and adds ⍺[i;k]×⍵[k;j] for k ascending (no
// fused multiply-add); an overflow is DOMAIN ERROR.
void float_product(bool dyadic) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_matrix(a) || !is_matrix(w)) fail(EN_RANK, 1000);
  if (!simple_of(a) || !simple_of(w) || pocket_etype(a) != ET_FLOAT64 || pocket_etype(w) != ET_FLOAT64)
    fail(EN_DOMAIN, 1001);
  const uint32_t m = pocket_shape(a)[0], n = pocket_shape(a)[1], c = pocket_shape(w)[1];
  if (pocket_shape(w)[0] != n) fail(EN_LENGTH, 1002);
  uint32_t shape[2] = {m, c};
  Ref r = array_alloc(ET_FLOAT64, 2, shape);
  a = arg(SLOT_LEFT);
  w = arg(SLOT_RIGHT);
  const double* x = pocket_data_as<double>(a);
  const double* y = pocket_data_as<double>(w);
  double* d = pocket_data_as<double>(r);
  bool finite = true;
  for (uint64_t i = 0; i < m; ++i)
    for (uint64_t j = 0; j < c; ++j) {
      volatile double sum = 0;  // each product rounded, then added: the order of the loop
      for (uint64_t k = 0; k < n; ++k) {
        volatile double p = x[i * n + k] * y[k * c + j];
        sum = sum + p;
      }
      d[i * c + j] = sum;
      finite &= std::isfinite(static_cast<double>(sum));
    }
  if (!finite) {
    pocket_release(r);
    fail(EN_DOMAIN, 1003);  // once infinite, a sum stays so
  }
  result_set(r);
}

// 9023: ⍉⍵ of a matrix of 1-, 2-, 4- or 8-byte items; switch 1 gathers
// along the rows of ⍵, 0 (or none) scatters into the rows of the result.
// The items of a nested ⍵ get their counts raised.
void transpose(bool dyadic) {
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (dyadic && !is_switch(a)) fail(EN_DOMAIN, 1010);
  if (!is_matrix(w)) fail(EN_RANK, 1011);
  const uint32_t et = pocket_etype(w), b = kElementTypes[et].bytes;
  if ((b != 1 && b != 2 && b != 4 && b != 8) || et == ET_RATS) fail(EN_DOMAIN, 1012);
  const bool gather = dyadic && a == shared_one();
  const uint32_t rows = pocket_shape(w)[0], cols = pocket_shape(w)[1];
  uint32_t shape[2] = {cols, rows};
  Ref r = array_alloc(et, 2, shape);
  w = arg(SLOT_RIGHT);
  const uint8_t* s = pocket_data_as<uint8_t>(w);
  uint8_t* d = pocket_data_as<uint8_t>(r);
  if (gather) {
    std::vector<uint64_t> cursor(rows);
    for (uint64_t i = 0; i < rows; ++i) cursor[i] = i * cols;
    uint64_t out = 0;
    for (uint64_t j = 0; j < cols; ++j)
      for (uint64_t i = 0; i < rows; ++i) std::memcpy(d + b * out++, s + b * cursor[i]++, b);
  } else {
    std::vector<uint64_t> cursor(cols);
    for (uint64_t j = 0; j < cols; ++j) cursor[j] = j * rows;
    uint64_t in = 0;
    for (uint64_t i = 0; i < rows; ++i)
      for (uint64_t j = 0; j < cols; ++j) std::memcpy(d + b * cursor[j]++, s + b * in++, b);
  }
  if (et == ET_NESTED)
    for (uint64_t k = 0; k < static_cast<uint64_t>(rows) * cols; ++k) pocket_ref(W(pocket_data(r), k));
  result_set(r);
}

// 9022: ⍉↑⍵ of a non-empty vector of int32 vectors of one length.
void columns(bool dyadic) {
  no_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  if (!is_vector(w)) fail(EN_RANK, 1020);
  if (pocket_kind(w) != KIND_NESTED) fail(EN_DOMAIN, 1021);
  const uint32_t n = pocket_count(w);
  if (n == 0) fail(EN_LENGTH, 1022);
  uint32_t len = 0;
  for (uint32_t j = 0; j < n; ++j) {
    Ref item = W(pocket_data(w), j);
    if (!is_array_value(item) || !int_array(item)) fail(EN_DOMAIN, 1023);
    if (pocket_rank(item) != 1) fail(EN_RANK, 1024);
    if (j == 0) len = pocket_count(item);
    if (pocket_count(item) != len) fail(EN_LENGTH, 1025);
  }
  uint32_t shape[2] = {len, n};
  Ref r = array_alloc(ET_INT32, 2, shape);
  w = arg(SLOT_RIGHT);
  int32_t* d = pocket_data_as<int32_t>(r);
  for (uint32_t j = 0; j < n; ++j) {
    Ref item = W(pocket_data(w), j);
    for (uint64_t i = 0; i < len; ++i) d[i * n + j] = static_cast<int32_t>(int_at(item, i));
  }
  result_set(r);
}

// 9063: ↑⍵ of simple items of one rank that differ at most in their first
// axis, widened to the widest numeric (Boolean to float64) or character
// (wchar8 to wchar32) type among them, each extended by fill items.
void mix(bool dyadic) {
  no_left(dyadic);
  Ref w = arg(SLOT_RIGHT);
  if (!is_array_value(w) || pocket_kind(w) != KIND_NESTED) fail(EN_DOMAIN, 1030);
  const uint32_t n = pocket_count(w);
  if (n == 0) fail(EN_NONCE, 1031);
  Ref first = W(pocket_data(w), 0);
  if (!is_array_value(first) || pocket_rank(first) == 0) fail(EN_NONCE, 1032);
  const uint32_t ir = pocket_rank(first);
  uint32_t longest = 0;
  bool numbers = false, chars = false;
  uint32_t widest = ET_BOOLEAN;
  auto order = [](uint32_t et) {
    switch (et) {
      case ET_BOOLEAN: return 0;
      case ET_INT8: case ET_WCHAR8: return 1;
      case ET_INT16: case ET_WCHAR16: return 2;
      case ET_INT32: case ET_WCHAR32: return 3;
      default: return 4;  // float64
    }
  };
  for (uint32_t i = 0; i < n; ++i) {
    Ref item = W(pocket_data(w), i);
    if (!is_array_value(item) || pocket_rank(item) != ir) fail(EN_NONCE, 1033);
    for (uint32_t k = 1; k < ir; ++k)
      if (pocket_shape(item)[k] != pocket_shape(first)[k]) fail(EN_NONCE, 1034);
    longest = std::max(longest, pocket_shape(item)[0]);
    const uint32_t et = pocket_etype(item);
    if (pocket_kind(item) != KIND_SIMPLE || et == ET_CHAR8 || et == ET_CMPX || et == ET_RATS || et == ET_DECF_DPD ||
        et == ET_INT64)
      fail(EN_NONCE, 1035);
    (is_char_etype(et) ? chars : numbers) = true;
    if (i == 0 || order(et) > order(widest)) widest = et;
  }
  if (numbers && chars) fail(EN_NONCE, 1036);
  const uint32_t wr = pocket_rank(w);
  if (wr + ir > 15) fail(EN_LIMIT, 1037);
  if (chars && widest == ET_BOOLEAN) widest = ET_WCHAR8;
  uint32_t shape[15];
  std::memcpy(shape, pocket_shape(w), 4 * wr);
  shape[wr] = longest;
  uint32_t cell = 1;
  for (uint32_t k = 1; k < ir; ++k) shape[wr + k] = pocket_shape(first)[k], cell = mul_checked(cell, pocket_shape(first)[k]);
  const uint32_t slot = mul_checked(longest, cell);
  mul_checked(slot, n);
  Ref r = array_alloc(widest, wr + ir, shape);
  w = arg(SLOT_RIGHT);
  Ref d = pocket_data(r);
  const uint8_t fill = chars ? 32 : 0;
  if (widest == ET_BOOLEAN) std::memset(at<uint8_t>(d), 0, (static_cast<uint64_t>(slot) * n + 7) / 8);
  for (uint32_t i = 0; i < n; ++i) {
    Ref item = W(pocket_data(w), i);
    const uint32_t et = pocket_etype(item), c = pocket_count(item);
    const uint64_t base = static_cast<uint64_t>(i) * slot;
    for (uint64_t e = 0; e < slot; ++e) {
      const uint64_t p = base + e;
      if (widest == ET_BOOLEAN) {
        if (e < c && int_at(item, et, e)) at<uint8_t>(d)[p >> 3] |= static_cast<uint8_t>(0x80u >> (p & 7));
        continue;
      }
      if (chars) {
        const uint32_t ch = e < c ? char_at(item, static_cast<uint32_t>(e)) : fill;
        switch (widest) {
          case ET_WCHAR8: at<uint8_t>(d)[p] = static_cast<uint8_t>(ch); break;
          case ET_WCHAR16: at<uint16_t>(d)[p] = static_cast<uint16_t>(ch); break;
          default: at<uint32_t>(d)[p] = ch; break;
        }
        continue;
      }
      double x = 0;
      if (e < c) number_at(item, static_cast<uint32_t>(e), x);
      switch (widest) {
        case ET_INT8: at<int8_t>(d)[p] = static_cast<int8_t>(x); break;
        case ET_INT16: at<int16_t>(d)[p] = static_cast<int16_t>(x); break;
        case ET_INT32: at<int32_t>(d)[p] = static_cast<int32_t>(x); break;
        default: at<double>(d)[p] = x; break;
      }
    }
  }
  result_set(r);
}

}  // namespace

bool matrix_kernels(int32_t n, bool dyadic) {
  switch (n) {
    case 9022: columns(dyadic); return true;
    case 9023: transpose(dyadic); return true;
    case 9026: float_product(dyadic); return true;
    case 9063: mix(dyadic); return true;
    default: return false;
  }
}

}  // namespace tv::ibx
