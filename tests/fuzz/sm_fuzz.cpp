// Random field matrices through the ⎕SM assignment: validation, conversion
// and drawing. Errors are expected; crashes, sanitizer reports and an
// inconsistent workspace are not, and a refused assignment keeps ⎕SM.
//
// Input: a column count byte, then per field a few bytes choosing its
// contents (text, number, numbers, a sub-form of fields made so far, an
// empty or a deep array) and its numeric columns (small or extreme).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/error.h"
#include "fuzz_support.h"
#include "struct/structural.h"
#include "sysfn/sysvars.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace {

using namespace tv;

struct Bytes {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

Ref number(Bytes& b) {
  uint8_t k = b.next();
  switch (k % 6) {
    case 0: return scalar_int(static_cast<int8_t>(b.next()));
    case 1: return scalar_int(b.next() * 1000003);
    case 2: return scalar_float((static_cast<int8_t>(b.next())) / 3.0);
    case 3: return scalar_float(1e300);
    case 4: return scalar_int(-2147483647 - 1);
    default: return scalar_int(b.next() % 100);
  }
}

Ref contents(Bytes& b, std::vector<Ref>& made) {
  uint8_t k = b.next();
  switch (k % 7) {
    case 0: {
      uint32_t n = b.next() % 12;
      std::u32string s;
      for (uint32_t i = 0; i < n; ++i) s += static_cast<char32_t>(b.next() < 8 ? 9 : 32 + b.next() % 95);
      return chars_pocket(s);
    }
    case 1: return number(b);
    case 2: {
      uint32_t n = b.next() % 5;
      Ref p = pocket_alloc(ET_INT32, 1, n);
      for (uint32_t i = 0; i < n; ++i) pocket_data_as<int32_t>(p)[i] = static_cast<int8_t>(b.next()) * 977;
      return p;
    }
    case 3:
      if (!made.empty()) {
        Ref m = made[b.next() % made.size()];
        pocket_ref(m);
        return m;
      }
      return scalar_int(1);
    case 4: {
      uint32_t shape[3] = {2, 2, 2};
      return array_alloc(ET_INT8, 3, shape);
    }
    case 5: return matrix_alloc(ET_INT32, b.next() % 3, b.next() % 4);
    default: {
      uint32_t rows = b.next() % 4;
      Ref p = matrix_alloc(ET_WCHAR32, rows, 3);
      for (uint32_t i = 0; i < rows * 3; ++i) pocket_data_as<char32_t>(p)[i] = U'a' + i;
      return p;
    }
  }
}

// A field matrix of rows × cols from the bytes (new reference).
Ref form(Bytes& b, std::vector<Ref>& made, uint32_t cols) {
  uint32_t rows = b.next() % 5;
  LocalRoots r(1);
  r.set(0, matrix_alloc(ET_NESTED, rows, cols));
  if (rows == 0) W(pocket_data(r.get(0)), 0) = scalar_int(0);
  for (uint32_t i = 0; i < rows; ++i)
    for (uint32_t c = 0; c < cols; ++c) {
      Ref v = c == 0 ? contents(b, made) : number(b);
      W(pocket_data(r.get(0)), i * cols + c) = v;
    }
  return r.take(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::interpreter_once();
  ws_clear_init();
  Bytes b{data, size};
  uint32_t cols = 3 + b.next() % 11;
  {
    std::vector<Ref> made;
    LocalRoots keep(8);
    for (uint32_t k = 0; k < 8 && b.n; ++k) {
      keep.set(k, form(b, made, k % 2 ? cols : 3 + b.next() % 11));
      made.assign(1, keep.get(k));
      for (uint32_t j = 0; j < k; ++j) made.push_back(keep.get(j));
      Ref right = sys_slot(SLOT_RIGHT);
      pocket_ref(keep.get(k));
      slot_set(right, keep.get(k));
      Ref before = sysvar_get(SYSVAR_SM);
      try {
        sysvar_set(SYSVAR_SM);
      } catch (const AplError&) {
        Ref after = sysvar_get(SYSVAR_SM);
        if (after != before && match_arrays(after, before) != 1) std::abort();  // a refused form changed ⎕SM
        pocket_release(after);
      }
      pocket_release(before);
      slot_release(right);
    }
  }
  ws_check(1);
  return 0;
}
