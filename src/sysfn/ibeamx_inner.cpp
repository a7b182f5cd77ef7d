// Experimental inner-product kernels: ⍺∧.=⍵ by direct comparison (9001,
// 9002) and ⍺+.=⍵, ⍺+.≤⍵, ⍺∨.=⍵, ⍺∨.≤⍵ of integer matrices (9065 to 9068);
// 9050 and 9051 check their arguments and are not built.
#include <vector>

#include "sysfn/ibeamx_util.h"

namespace tv::ibx {

namespace {

// Items as 64-bit keys that are equal exactly when the items are: integers
// signed, characters as their code points, floats by their value.
struct Keys {
  // Only one of the two vectors is filled: is_float selects f, otherwise the keys are in i.
  // Readers must test is_float first, as the other vector stays empty.
  std::vector<int64_t> i;
  std::vector<double> f;
  bool is_float = false;
};

bool char_type(uint32_t et) { return kElementTypes[et].flags & ETF_CHAR; }

Keys keys_of(Ref p) {
  Keys k;
  uint32_t et = pocket_etype(p), n = pocket_count(p);
  Ref d = pocket_data(p);
  if (et == ET_FLOAT64) {
    k.is_float = true;
    k.f.assign(at<double>(d), at<double>(d) + n);
    return k;
  }
  k.i.resize(n);
  for (uint32_t j = 0; j < n; ++j) {
    // The switch value is the byte width for characters and 0 for everything else, so an int16
    // array gives 2 × 0 and goes to int_at, which keeps the sign. Characters are read unsigned: a
    // one-byte 0xE9 becomes 233, not a negative key, and so can equal the same character stored
    // wider.
    switch (kElementTypes[et].bytes * (char_type(et) ? 1 : 0)) {
      case 1: k.i[j] = at<uint8_t>(d)[j]; break;
      case 2: k.i[j] = at<uint16_t>(d)[j]; break;
      case 4: k.i[j] = at<uint32_t>(d)[j]; break;
      default: k.i[j] = int_at(p, et, j);
    }
  }
  return k;
}

// Boolean and float64 fail this test; match_rows admits them only through its separate size
// condition.
bool direct_type(uint32_t et) {
  uint32_t b = kElementTypes[et].bytes;
  return et != ET_BOOLEAN && (b == 1 || b == 2 || b == 4) && (char_type(et) || is_small_int_type(et));
}

// 9001 (and 9002): ⍺∧.=⍵. Types outside the kernel give no result; 9002
// also takes Boolean and float64 arguments when both sides have more than
// 40 rows and columns (compared exactly).
void match_rows(bool dyadic, bool large_ok) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!simple_of(a) || !simple_of(w)) return;
  uint32_t ra = pocket_rank(a), rw = pocket_rank(w);
  // The common axis is the last one of ⍺, or the first one of ⍵ when ⍺ is a scalar, or a single
  // step when both are scalars. With shapes 3 4 and 4 5, n is 4, rows is 3 and cols is 5. A scalar
  // side fits every length, so lengths are compared only when both sides have axes.
  uint32_t n = ra ? pocket_shape(a)[ra - 1] : rw ? pocket_shape(w)[0] : 1;
  if (ra && rw && pocket_shape(w)[0] != n) fail(EN_LENGTH, 600);
  uint32_t rr = (ra ? ra - 1 : 0) + (rw ? rw - 1 : 0);
  if (rr > 15) fail(EN_LIMIT, 601);
  uint64_t rows = 1, cols = 1;
  std::vector<uint32_t> shape;
  for (uint32_t k = 0; k + 1 < ra; ++k) rows *= pocket_shape(a)[k], shape.push_back(pocket_shape(a)[k]);
  for (uint32_t k = 1; k < rw; ++k) cols *= pocket_shape(w)[k], shape.push_back(pocket_shape(w)[k]);
  uint32_t ea = pocket_etype(a), ew = pocket_etype(w);
  bool chars = char_type(ea);
  // Characters against numbers end here without a result, as do unhandled types below;
  // inner_kernels still returns true for the number.
  if (chars != char_type(ew)) return;
  bool handled = direct_type(ea) && direct_type(ew);
  // rows and cols are products over the remaining axes, and both must pass 40: 41 by 41 is taken,
  // 40 by 500 is not.
  if (!handled && large_ok && rows > 40 && cols > 40) {
    auto wide = [](uint32_t et) { return direct_type(et) || et == ET_BOOLEAN || et == ET_FLOAT64; };
    handled = wide(ea) && wide(ew);
  }
  if (!handled) return;
  // The items are copied out before array_alloc, so nothing below reads the data of a or w after
  // the allocation.
  Keys ka = keys_of(a), kw = keys_of(w);
  // When one side is float64, the other side's integers have at most 32 bits here and convert to
  // double without rounding.
  auto num = [](const Keys& k, uint64_t i) { return k.is_float ? k.f[i] : static_cast<double>(k.i[i]); };
  const bool exact_int = !ka.is_float && !kw.is_float;
  Ref r = array_alloc(ET_BOOLEAN, rr, shape.data());
  uint8_t* d = pocket_data_as<uint8_t>(r);
  const uint64_t sa = ra ? 1 : 0, sw = rw ? cols : 0;  // steps along the common axis
  uint64_t bit = 0;
  for (uint64_t i = 0; i < rows; ++i)
    for (uint64_t j = 0; j < cols; ++j, ++bit) {
      // Starting from true makes every result bit 1 when the common axis is empty; otherwise the
      // loop stops at the first unequal pair.
      bool eq = true;
      for (uint64_t k = 0; k < n && eq; ++k) {
        // With n = 4 and cols = 5, row 2, column 3 and k = 1 compare item 2×4+1 = 9 of ⍺ with item
        // 1×5+3 = 8 of ⍵. A scalar side stays at item 0.
        uint64_t ia = ra ? i * n + k * sa : 0, iw = rw ? k * sw + j : 0;
        eq = exact_int ? ka.i[ia] == kw.i[iw] : num(ka, ia) == num(kw, iw);
      }
      // The first item takes the highest bit: bit 10 is mask 0x20 in byte 1. The bit is either set
      // or cleared, so its earlier content does not matter.
      uint8_t m = static_cast<uint8_t>(0x80u >> (bit & 7));
      if (eq) d[bit >> 3] |= m;
      else d[bit >> 3] &= static_cast<uint8_t>(~m);
    }
  result_set(r);
}

// 9065 to 9068 on integer matrices whose ⍵ has a multiple of 8 columns.
void int_inner(bool dyadic, int32_t number) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_array_value(a) || !is_array_value(w) || pocket_rank(a) != 2 || pocket_rank(w) != 2) fail(EN_NONCE, 610);
  uint32_t m = pocket_shape(a)[0], n = pocket_shape(a)[1], c = pocket_shape(w)[1];
  if (pocket_shape(w)[0] != n) fail(EN_LENGTH, 611);
  if (!int_array(a) || !int_array(w)) fail(EN_NONCE, 612);
  // Whole bytes per result row let the packing loop below take eight accumulators at a time
  // without a partial byte.
  if (c % 8) fail(EN_NONCE, 613);
  // 9065 counts equal pairs and 9066 counts ≤ pairs; 9067 and 9068 make the same comparisons but
  // combine them with or.
  const bool plus = number <= 9066, le = number == 9066 || number == 9068;
  std::vector<int64_t> x(static_cast<size_t>(m) * n), y(static_cast<size_t>(n) * c);
  for (size_t i = 0; i < x.size(); ++i) x[i] = int_at(a, i);
  for (size_t i = 0; i < y.size(); ++i) y[i] = int_at(w, i);
  std::vector<int32_t> acc(static_cast<size_t>(m) * c, 0);
  // Each item of ⍺ is compared with a whole row of ⍵ and the hits go into row i of acc. An ⍺ row 1
  // 2 against a ⍵ column 1 3 gives 1 for = and 2 for ≤. With n = 0 the accumulators stay 0.
  for (uint32_t i = 0; i < m; ++i)
    for (uint32_t k = 0; k < n; ++k) {
      int64_t v = x[static_cast<size_t>(i) * n + k];
      const int64_t* row = y.data() + static_cast<size_t>(k) * c;
      int32_t* out = acc.data() + static_cast<size_t>(i) * c;
      for (uint32_t j = 0; j < c; ++j) {
        bool hit = le ? v <= row[j] : v == row[j];
        if (plus) out[j] += hit;
        else out[j] |= hit;
      }
    }
  uint32_t shape[2] = {m, c};
  Ref r = array_alloc(plus ? ET_INT32 : ET_BOOLEAN, 2, shape);
  if (plus) {
    std::copy(acc.begin(), acc.end(), pocket_data_as<int32_t>(r));
  } else {
    uint8_t* d = pocket_data_as<uint8_t>(r);
    for (size_t b = 0; b < acc.size(); b += 8) {
      uint8_t byte = 0;
      // Shifting left puts the first of the eight items in the highest bit: 1 0 0 0 0 0 0 1
      // becomes 0x81.
      for (size_t t = 0; t < 8; ++t) byte = static_cast<uint8_t>(byte << 1 | (acc[b + t] ? 1 : 0));
      d[b / 8] = byte;
    }
  }
  result_set(r);
}

bool bool_vector(Ref p) { return is_vector(p) && simple_of(p) && pocket_etype(p) == ET_BOOLEAN; }

// 9050 and 9051: the checks, then NONCE ERROR (the kernels are not built).
void bit_counts(bool dyadic, bool matrix) {
  need_left(dyadic);
  Ref a = arg(SLOT_LEFT), w = arg(SLOT_RIGHT);
  if (!is_vector(a) || !is_vector(w)) fail(EN_RANK, 620);
  if (!matrix) {
    if (pocket_count(a) != pocket_count(w)) fail(EN_LENGTH, 621);
    if (!bool_vector(a) || !bool_vector(w)) fail(EN_DOMAIN, 622);
    fail(EN_NONCE, 623);
  }
  if (pocket_kind(a) != KIND_NESTED || pocket_kind(w) != KIND_NESTED) fail(EN_DOMAIN, 624);
  if (!pocket_count(a) || !pocket_count(w)) fail(EN_NONCE, 625);
  // The first item of ⍺ sets the length for the items of both sides. If it is no vector, len is 0
  // and the loop below reports the RANK ERROR.
  Ref first = W(pocket_data(a), 0);
  uint32_t len = is_vector(first) ? pocket_count(first) : 0;
  if (len % 32) fail(EN_NONCE, 626);
  for (Ref side : {a, w})
    for (uint32_t i = 0; i < pocket_count(side); ++i) {
      Ref item = W(pocket_data(side), i);
      if (!is_vector(item)) fail(EN_RANK, 627);
      if (!bool_vector(item)) fail(EN_DOMAIN, 628);
      if (pocket_count(item) != len) fail(EN_LENGTH, 629);
    }
  fail(EN_NONCE, 630);
}

}  // namespace

bool inner_kernels(int32_t n, bool dyadic) {
  switch (n) {
    case 9001: match_rows(dyadic, false); return true;
    case 9002: match_rows(dyadic, true); return true;
    case 9050: bit_counts(dyadic, false); return true;
    case 9051: bit_counts(dyadic, true); return true;
    case 9065: case 9066: case 9067: case 9068: int_inner(dyadic, n); return true;
    default: return false;
  }
}

}  // namespace tv::ibx
