// Decode and encode called directly: round trips over random numbers and
// bases, the base-2 fast paths against the general path for every row count,
// and the bit rows of I-beam 9003.
#include <cmath>
#include <random>
#include <vector>

#include "scalar_support.h"

namespace tv::test {
namespace {

// Checks decode, encode and the bit-row I-beam by calling their handlers directly. run() puts the
// arguments into the left and right system slots, calls the handler, copies the result out of its
// slot and then releases all three, also after a signalled error, so that one call leaves nothing
// for the next. matrix() builds the rank-2 arguments. Results are compared with worked values,
// with a modulus formula, or with the same call given a left argument of another type.
class DecodeTest : public ScalarTest {
 protected:
  // left f right with f one of the handlers; the result (or the error number).
  Val run(int (*f)(), Ref l, Ref r, int* en = nullptr) {
    // A null left argument leaves the slot unset, which is how the I-beam is called below.
    if (l) slot_set(sys_slot(SLOT_LEFT), l);
    slot_set(sys_slot(SLOT_RIGHT), r);
    Val v;
    try {
      f();
      v = read_val(slot_pocket(sys_slot(SLOT_RESULT)));
      if (en) *en = 0;
    } catch (const AplError& e) {
      // An error nobody asked for fails the test; a caller that passes en gets the number instead,
      // and an empty result.
      if (!en) ADD_FAILURE() << "signalled " << e.en << " at " << e.file << " " << e.line;
      else *en = e.en;
    }
    for (uint32_t s : {SLOT_LEFT, SLOT_RIGHT, SLOT_RESULT}) slot_release(sys_slot(s));
    return v;
  }
  Ref matrix(uint32_t type, uint32_t rows, uint32_t cols, const std::vector<double>& x) {
    Ref p = make_array(type, x);
    Ref m = pocket_alloc(type, 2, rows * cols);
    // Words 3 and 4 of the pocket hold the two axis lengths.
    W(m, 3) = rows;
    W(m, 4) = cols;
    // Booleans are packed eight to a byte, rounded up: 12 by 3 is 36 bits, so 5 bytes.
    const uint32_t bytes = type == ET_BOOLEAN ? (rows * cols + 7) / 8 : rows * cols * kElementTypes[type].bytes;
    std::memcpy(at<void>(pocket_data(m)), at<void>(pocket_data(p)), bytes);
    pocket_release(p);
    return m;
  }
};

TEST_F(DecodeTest, ResultTypes) {
  Val v = run(prim_decode, make_scalar(ET_INT8, 2), make_array(ET_BOOLEAN, {1, 0, 1}));
  EXPECT_EQ(ET_INT8, v.type);
  EXPECT_EQ(std::vector<double>{5}, v.num);
  v = run(prim_decode, make_scalar(ET_INT8, 10), make_array(ET_INT8, {1, 2, 3}));
  EXPECT_EQ(ET_INT32, v.type);
  v = run(prim_decode, make_scalar(ET_INT32, 32768), make_array(ET_INT8, {1, 2}));
  EXPECT_EQ(ET_FLOAT64, v.type) << "a radix beyond 16 bits";
  // 1 * 32768 + 2.
  EXPECT_EQ(std::vector<double>{32770}, v.num);
  v = run(prim_decode, make_array(ET_FLOAT64, {1e300, 1e300}), make_array(ET_INT8, {1, 1}));
  // The first radix scales nothing, so the sum is 1 * 1e300 + 1, which rounds to 1e300.
  // Multiplying by both radices would overflow to infinity.
  EXPECT_EQ(std::vector<double>{1e300}, v.num);
  v = run(prim_encode, make_array(ET_INT8, {1, 0}), make_scalar(ET_INT8, 5));
  // A radix of 0 takes all that is left, the whole 5, and leaves 0 for the radix 1 before it.
  EXPECT_EQ((std::vector<double>{0, 5}), v.num);
  int en = 0;
  run(prim_decode, make_array(ET_INT8, {3, 4}), make_array(ET_INT8, {5, 6, 7}), &en);
  EXPECT_EQ(EN_LENGTH, en);
}

TEST_F(DecodeTest, RoundTripsGiveTheNumberModuloTheRange) {
  std::mt19937 gen(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int base = 2 + static_cast<int>(gen() % 15);
    const int k = 1 + static_cast<int>(gen() % 6);
    const bool real = trial % 3 == 0;
    double x = static_cast<double>(static_cast<int32_t>(gen() % 2000001) - 1000000);
    // A half is exact in binary, so the round trip can be exact as well.
    if (real) x += 0.5;
    std::vector<double> bases(static_cast<size_t>(k), base);
    const uint32_t type = real ? ET_FLOAT64 : ET_INT32;
    Val code = run(prim_encode, make_array(ET_INT32, bases), make_scalar(type, x));
    ASSERT_EQ(static_cast<size_t>(k), code.num.size());
    Val back = run(prim_decode, make_array(ET_INT32, bases), make_array(real ? ET_FLOAT64 : ET_INT32, code.num));
    const double range = std::pow(base, k);
    // The modulus rounds down, so negative numbers come back positive: -7 with three base-2 digits
    // gives -7 - 8 * floor(-7 / 8) = 1.
    const double want = x - range * std::floor(x / range);
    ASSERT_EQ(1u, back.num.size());
    EXPECT_DOUBLE_EQ(want, back.num[0]) << base << " " << k << " " << x;
  }
}

TEST_F(DecodeTest, BaseTwoFastPathsEqualTheGeneralPath) {
  std::mt19937 gen(11);
  for (uint32_t k = 0; k < 32; ++k) {
    SCOPED_TRACE(k);
    const uint32_t cols = 13;
    std::vector<double> bits(k * cols);
    for (double& b : bits) b = gen() & 1;
    Val fast = run(prim_decode, make_scalar(ET_INT8, 2), matrix(ET_BOOLEAN, k, cols, bits));
    // The same numbers with only the radix's type changed, which serves as the general path to
    // compare with.
    Val slow = run(prim_decode, make_scalar(ET_INT16, 2), matrix(ET_BOOLEAN, k, cols, bits));
    // The type follows the largest value k bits can hold: 127 for 7 and 32767 for 15. With at most
    // 31 rows the result still fits a signed 32-bit integer.
    EXPECT_EQ(k <= 7 ? ET_INT8 : k <= 15 ? ET_INT16 : ET_INT32, fast.type);
    EXPECT_EQ(slow.num, fast.num);
    EXPECT_EQ(std::vector<uint32_t>{cols}, fast.shape);

    std::vector<double> x;
    // Shifting by 0 to 31 places mixes large and small magnitudes of both signs.
    for (int i = 0; i < 17; ++i) x.push_back(static_cast<int32_t>(gen()) >> (gen() % 32));
    x.push_back(-2147483648.0);
    x.push_back(2147483647.0);
    for (uint32_t t : {ET_INT8, ET_INT16, ET_INT32}) {
      std::vector<double> xt = x;
      const double lim = t == ET_INT8 ? 128 : t == ET_INT16 ? 32768 : 2147483648.0;
      // Brings the value into the type's range and keeps its sign: for ET_INT8, -300 becomes -44
      // and 2147483647 becomes 127.
      for (double& v : xt) v = std::fmod(v, lim);
      std::vector<double> twos(k, 2);
      Val fe = run(prim_encode, make_array(ET_INT8, twos), make_array(t, xt));
      Val se = run(prim_encode, make_array(ET_INT16, twos), make_array(t, xt));
      EXPECT_EQ(ET_BOOLEAN, fe.type);
      EXPECT_EQ(se.num, fe.num) << "type " << t;
      EXPECT_EQ(se.shape, fe.shape);
    }
  }
}

TEST_F(DecodeTest, BitRowsOfIbeam9003) {
  // Columns 1, 2048 and 4095 as 12-bit patterns, most significant row first.
  std::vector<double> bits(12 * 3);
  for (uint32_t j = 0; j < 12; ++j) {
    // Row 0 carries bit 11, so 2048 sets only the first row and 1 only the last.
    const uint32_t bit = 11 - j;
    const uint32_t v[3] = {1, 2048, 4095};
    for (uint32_t c = 0; c < 3; ++c) bits[j * 3 + c] = (v[c] >> bit) & 1;
  }
  Val z = run(ibeam_bit_rows, 0, matrix(ET_BOOLEAN, 12, 3, bits));
  EXPECT_EQ(ET_INT16, z.type);
  EXPECT_EQ((std::vector<double>{1, 2048, 4095}), z.num);
  // Eight rows of ones: 255, not a sign bit.
  z = run(ibeam_bit_rows, 0, matrix(ET_BOOLEAN, 8, 1, std::vector<double>(8, 1)));
  EXPECT_EQ(ET_INT16, z.type);
  EXPECT_EQ(std::vector<double>{255}, z.num);
  // No columns: an empty result of shape 0, with the type unchanged.
  z = run(ibeam_bit_rows, 0, matrix(ET_BOOLEAN, 9, 0, {}));
  EXPECT_EQ(ET_INT16, z.type);
  EXPECT_EQ(std::vector<uint32_t>{0}, z.shape);
  int en = 0;
  // Seven rows are too few and sixteen too many; 8, 9 and 12 are accepted above.
  run(ibeam_bit_rows, 0, matrix(ET_BOOLEAN, 7, 1, std::vector<double>(7, 1)), &en);
  EXPECT_EQ(EN_LENGTH, en);
  run(ibeam_bit_rows, 0, matrix(ET_BOOLEAN, 16, 1, std::vector<double>(16, 1)), &en);
  EXPECT_EQ(EN_LENGTH, en);
  run(ibeam_bit_rows, 0, make_scalar(ET_BOOLEAN, 1), &en);
  EXPECT_EQ(EN_RANK, en);
  // The shape is one accepted above, so only the element type can be refused here.
  run(ibeam_bit_rows, 0, matrix(ET_INT8, 8, 1, std::vector<double>(8, 1)), &en);
  EXPECT_EQ(EN_DOMAIN, en);
}

}  // namespace
}  // namespace tv::test
