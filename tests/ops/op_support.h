// Helpers of the operator tests: scalar function codes, arrays of a given
// shape, the scalar functions on doubles, and a fixture that applies a
// derived function as the engine does.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "scalar/scalar_support.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/pockutil.h"

namespace tv::test {

constexpr uint32_t PLUS = 2, MINUS = 3, TIMES = 4, DIVIDE = 5, MAX = 6, MIN = 7, LOG = 9, STILE = 10, CIRCLE = 12,
                   OR = 15, AND = 16, NOR = 17, NAND = 18, LT = 19, LE = 20, EQ = 21, GE = 22, GT = 23, NE = 24,
                   CATENATE = 33, RHO = 32, UNION = 52;

inline Ref shaped(uint32_t type, const std::vector<double>& x, std::vector<uint32_t> shape) {
  Ref p = make_array(type, x);
  LocalRoots k(1);
  k.set(0, p);
  Ref z = array_alloc(type, static_cast<uint32_t>(shape.size()), shape.data());
  uint64_t bytes = type == ET_BOOLEAN ? (x.size() + 7) / 8 : x.size() * kElementTypes[type].bytes;
  std::memcpy(at<char>(pocket_data(z)), at<char>(pocket_data(k.get(0))), bytes);
  return z;
}

// x f y of the scalar function, as doubles.
inline double apply(uint32_t f, double x, double y) {
  switch (f) {
    case PLUS: return x + y;
    case MINUS: return x - y;
    case TIMES: return x * y;
    case DIVIDE: return y == 0 ? (x == 0 ? 1 : NAN) : x / y;
    case MAX: return std::max(x, y);
    case MIN: return std::min(x, y);
    case STILE: return x == 0 ? y : y - x * std::floor(y / x);
    case OR: return x || y;
    case AND: return x && y;
    case NOR: return !(x || y);
    case NAND: return !(x && y);
    case LT: return x < y;
    case LE: return x <= y;
    case EQ: return x == y;
    case GE: return x >= y;
    case GT: return x > y;
    case NE: return x != y;
  }
  return NAN;
}

// Applies a derived function (dispatcher code, operand words 3 and 5) to
// the arguments given (taken over; left 0 for a monadic call), as the
// engine would; the result is read back and left in the result slot.
class OperatorTest : public ScalarTest {
 protected:
  void SetUp() override {
    ScalarTest::SetUp();
    struct_install();  // operands such as , and ⍴ come from the structural layer
  }
  void TearDown() override {
    release_word(SYSBLOCK + 4 * SW_CURFN);
    while (is_pocket_ref(si_top()) && frame_class(si_top()) == SI_RECORD && frame_code(si_top()) != 0) frame_pop();
    for (uint32_t k = 0; k < SLOT_COUNT; ++k) slot_release(sys_slot(k));
    g_debug_flags = 0;
    ScalarTest::TearDown();
  }
  Val derive(uint32_t code, uint32_t w3, uint32_t w5, Ref left, Ref right, int axis = -1) {
    release_word(SYSBLOCK + 4 * SW_CURFN);
    slot_release(sys_slot(SLOT_RESULT));
    slot_release(sys_slot(SLOT_LEFT));
    if (left) slot_set(sys_slot(SLOT_LEFT), left);
    slot_set(sys_slot(SLOT_RIGHT), right);
    if (axis >= 0) slot_set(axis_slot(), make_scalar(ET_INT32, axis + 1));
    // The arguments are rooted from here on: the stress mode may start.
    struct Stress {
      explicit Stress(uint32_t f) { g_debug_flags = f; }
      ~Stress() { g_debug_flags = 0; }
    } stress(stress_);
    Ref fn = fn_pocket_new(code);
    W(fn, 3) = w3;
    W(fn, 5) = w5;
    curfn() = fn;
    op_dispatch(0, code);
    return read_val(slot_pocket(sys_slot(SLOT_RESULT)));
  }
  // Debug flags in force while derive runs (0x20: every allocation moves
  // every block and checks the workspace).
  uint32_t stress_ = 0;
  int derive_error(uint32_t code, uint32_t w3, uint32_t w5, Ref left, Ref right, int axis = -1) {
    return error_of([&] { derive(code, w3, w5, left, right, axis); });
  }
};

}  // namespace tv::test
