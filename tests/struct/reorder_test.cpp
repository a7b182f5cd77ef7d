// Reverse, rotate and transpose.
#include "struct/struct_fixture.h"

namespace tv::test {
namespace {

using V = std::vector<int64_t>;
using S = std::vector<uint32_t>;

TEST_F(StructTest, ReverseAndRotate) {
  // Elements are read back in row order. The second argument picks the axis: 1 reverses within
  // each row, 0 reverses the rows, so 1 2, 3 4, 5 6 comes back as 5 6, 3 4, 1 2.
  set_right(ivec({1, 2, 3}));
  call([] { prim_reverse(-1, 1); });
  EXPECT_EQ((V{3, 2, 1}), elems(result()));
  set_right(ivec({1, 2, 3, 4, 5, 6}, {3, 2}));
  call([] { prim_reverse(-1, 0); });
  EXPECT_EQ((V{5, 6, 3, 4, 1, 2}), elems(result()));
  // Boolean rows of every width class against a bit-by-bit reference.
  for (uint32_t cols : {13u, 2u, 4u, 8u, 16u, 3u}) {
    // Rows are packed with no padding between them, so with 13 columns the second row starts at
    // bit 13, in the middle of byte 1.
    std::vector<int> bits;
    for (uint32_t i = 0; i < 5 * cols; ++i) bits.push_back((i * 7 + i / 3) % 3 == 0);
    uint32_t sh[2] = {5, cols};
    set_right(array_alloc(ET_BOOLEAN, 2, sh));
    Ref b = bvec(bits);
    // The matrix's address is read from its slot only here, after bvec has allocated, because an
    // allocation may move blocks.
    std::memcpy(pocket_data_as<uint8_t>(slot_pocket(sys_slot(SLOT_RIGHT))), pocket_data_as<uint8_t>(b), (bits.size() + 7) / 8);
    pocket_release(b);
    call([] { prim_reverse(-1, 1); });
    for (uint32_t r = 0; r < 5; ++r)
      for (uint32_t c = 0; c < cols; ++c) EXPECT_EQ(bits[r * cols + cols - 1 - c], elem(result(), r * cols + c)) << cols;
  }
  struct Case {
    std::vector<int32_t> amt;
    S amt_shape;
    // With last 0 each column has its own amount: 1 0 1 turns columns 1 4, 2 5, 3 6 into 4 1, 2 5,
    // 6 3. A negative amount brings elements from the end to the front.
    int last;
    V want;
  } cases[] = {
      {{1}, {}, 1, {2, 3, 1, 5, 6, 4}},
      {{-1}, {}, 1, {3, 1, 2, 6, 4, 5}},
      {{1, 2}, {2}, 1, {2, 3, 1, 6, 4, 5}},
      {{1, 0, 1}, {3}, 0, {4, 2, 6, 1, 5, 3}},
  };
  for (const Case& c : cases) {
    // A scalar amount needs iscalar, since ivec reads an empty shape as a vector.
    set_left(c.amt_shape.empty() ? iscalar(c.amt[0]) : ivec(c.amt, c.amt_shape));
    set_right(ivec({1, 2, 3, 4, 5, 6}, {2, 3}));
    call([&] { prim_rotate(c.last); });
    EXPECT_EQ(c.want, elems(result()));
  }
  // Three amounts cannot pair with two rows. Below, a 2 by 1 amount has one axis too many for a
  // matrix argument.
  set_left(ivec({1, 2, 3}));
  set_right(ivec({1, 2, 3, 4, 5, 6}, {2, 3}));
  EXPECT_EQ(EN_LENGTH, error_of([] { prim_rotate(1); }));
  set_left(ivec({1, 2}, {2, 1}));
  set_right(ivec({1, 2, 3, 4, 5, 6}, {2, 3}));
  EXPECT_EQ(EN_RANK, error_of([] { prim_rotate(1); }));
  set_left(scalar_float(1.5));
  set_right(ivec({1, 2, 3}));
  EXPECT_EQ(EN_DOMAIN, error_of([] { prim_rotate(1); }));
  // ⌽[3] of a matrix: INDEX ERROR; ⌽[1 2]: LENGTH ERROR.
  set_right(ivec({1, 2, 3, 4}, {2, 2}));
  set_axis(iscalar(3));
  EXPECT_EQ(EN_INDEX, error_of([] { prim_reverse(-1, 1); }));
  set_axis(ivec({1, 2}));
  EXPECT_EQ(EN_LENGTH, error_of([] { prim_reverse(-1, 1); }));
}

TEST_F(StructTest, Transpose) {
  set_right(ivec({1, 2, 3, 4, 5, 6}, {2, 3}));
  call(prim_transpose);
  EXPECT_EQ((S{3, 2}), shape(result()));
  EXPECT_EQ((V{1, 4, 2, 5, 3, 6}), elems(result()));
  // 1 1⍉3 4⍴⍳12: the diagonal (⎕IO 1).
  std::vector<int32_t> v12;
  for (int i = 0; i < 12; ++i) v12.push_back(i);
  set_left(ivec({1, 1}));
  set_right(ivec(v12, {3, 4}));
  call(prim_transpose);
  // The values equal their positions: row i, column i of a 3 by 4 matrix is 4i+i, and the shorter
  // axis stops it after three.
  EXPECT_EQ((V{0, 5, 10}), elems(result()));
  // 2 2 1⍉ of shape 2 3 4: shape 4 2.
  std::vector<int32_t> v24;
  for (int i = 0; i < 24; ++i) v24.push_back(i);
  set_left(ivec({2, 2, 1}));
  set_right(ivec(v24, {2, 3, 4}));
  call(prim_transpose);
  EXPECT_EQ((S{4, 2}), shape(result()));
  // Both leading axes run along result axis 2, cut to the shorter length 2. Row r, column c is
  // therefore source item c c r, at 12c+4c+r, giving 0 16, then 1 17.
  EXPECT_EQ((V{0, 16, 1, 17, 2, 18, 3, 19}), elems(result()));
  // Runs: 2 1 3⍉ keeps the last axis in place.
  set_left(ivec({2, 1, 3}));
  set_right(ivec(v24, {2, 3, 4}));
  call(prim_transpose);
  EXPECT_EQ((S{3, 2, 4}), shape(result()));
  // Element 4 is result item 0 1 0, which comes from source item 1 0 0, at 12.
  EXPECT_EQ(12, elem(result(), 4));
  // Boolean matrices: bit blocks (16 by 24) and the bit kernel (13 by 5).
  for (S sh : {S{16, 24}, S{13, 5}}) {
    std::vector<int> bits;
    for (uint32_t i = 0; i < sh[0] * sh[1]; ++i) bits.push_back((i * 5 + i / 7) % 3 == 0);
    Ref m = array_alloc(ET_BOOLEAN, 2, sh.data());
    set_right(m);
    Ref b = bvec(bits);
    std::memcpy(pocket_data_as<uint8_t>(slot_pocket(sys_slot(SLOT_RIGHT))), pocket_data_as<uint8_t>(b), (bits.size() + 7) / 8);
    pocket_release(b);
    call(prim_transpose);
    for (uint32_t r = 0; r < sh[1]; ++r)
      for (uint32_t c = 0; c < sh[0]; ++c) ASSERT_EQ(bits[c * sh[1] + r], elem(result(), r * sh[0] + c)) << sh[0];
  }
  struct Case {
    std::vector<int32_t> l;
    // In turn: axis 2 is skipped, one number is given for three axes, 0 lies below the origin, and
    // 4 lies beyond the rank.
    int en;
  } cases[] = {{{1, 1, 3}, EN_RANK}, {{1}, EN_LENGTH}, {{0, 1, 2}, EN_DOMAIN}, {{1, 4, 2}, EN_RANK}};
  for (const Case& c : cases) {
    set_left(ivec(c.l));
    set_right(ivec(v24, {2, 3, 4}));
    EXPECT_EQ(c.en, error_of([] { prim_transpose(); }));
  }
}

}  // namespace
}  // namespace tv::test
