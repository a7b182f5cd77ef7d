// Catenate, index generator, take and drop, ravel and table.
#include "ops/fnvalue.h"
#include "struct/struct_fixture.h"

namespace tv::test {
namespace {

using V = std::vector<int64_t>;
using S = std::vector<uint32_t>;

TEST_F(StructTest, CatenateAndLaminate) {
  set_left(iscalar(1));
  set_right(iscalar(2));
  call(prim_catenate);
  EXPECT_EQ((S{2}), shape(result()));
  EXPECT_EQ((V{1, 2}), elems(result()));
  // A scalar joined to a matrix is stretched to one new column, so a 5 ends both rows and the last
  // axis grows from 3 to 4.
  set_left(ivec({0, 0, 0, 0, 0, 0}, {2, 3}));
  set_right(iscalar(5));
  call(prim_catenate);
  EXPECT_EQ((S{2, 4}), shape(result()));
  EXPECT_EQ((V{0, 0, 0, 5, 0, 0, 0, 5}), elems(result()));
  // Along the first axis the vector counts as one row, so its length has to equal the 3 columns; 2
  // rows and 1 more give shape 3 3.
  set_left(ivec({0, 0, 0, 0, 0, 0}, {2, 3}));
  set_right(ivec({1, 2, 3}));
  call(prim_catenate_first);
  EXPECT_EQ((S{3, 3}), shape(result()));
  EXPECT_EQ((V{0, 0, 0, 0, 0, 0, 1, 2, 3}), elems(result()));
  // 1 2 3,[0.5]4 5 6 is 2 by 3; ,[1.5] 3 by 2 (⎕IO 1).
  set_left(ivec({1, 2, 3}));
  set_right(ivec({4, 5, 6}));
  // The fractional axis asks for a new axis, here after the existing one. The two vectors become
  // columns, which is why their elements alternate in row-major order.
  set_axis(scalar_float(1.5));
  call(prim_catenate);
  EXPECT_EQ((S{3, 2}), shape(result()));
  EXPECT_EQ((V{1, 4, 2, 5, 3, 6}), elems(result()));
  // Mixed classes give a nested result; mixed numbers the wider type.
  set_left(ivec({1, 2}));
  set_right(cvec("ab"));
  call(prim_catenate);
  EXPECT_EQ(ET_NESTED, pocket_etype(result()));
  set_left(ivec({1, 2}));
  set_right(scalar_float(2.5));
  call(prim_catenate);
  EXPECT_EQ(ET_FLOAT64, pocket_etype(result()));
  // An empty side: the other argument itself.
  LocalRoots k(1);
  k.set(0, ivec({1, 2, 3}));
  // The slot takes over one count, so one is added for it and k keeps its own. The array is then
  // still alive after the call and its reference can be compared with the result.
  pocket_ref(k.get(0));
  set_left(k.get(0));
  set_right(cvec(""));
  call(prim_catenate);
  EXPECT_EQ(k.get(0), result());
}

TEST_F(StructTest, CatenateErrors) {
  // A row holds builders for the left argument, the right argument and the axis (nullptr for
  // none), then the expected error. In turn: length 3 against 2 rows; ranks 3 and 1, which differ
  // by more than one; an axis given with two scalars; and axis 0, out of range when axes count
  // from 1.
  const DyadicErrorCase cases[] = {
      {[] { return ivec({0, 0, 0, 0, 0, 0}, {2, 3}); }, [] { return ivec({1, 2, 3}); }, nullptr, EN_LENGTH},
      {[] { return ivec({0, 0, 0, 0, 0, 0, 0, 0}, {2, 2, 2}); }, [] { return ivec({1}); }, nullptr, EN_RANK},
      {[] { return iscalar(1); }, [] { return iscalar(2); }, [] { return iscalar(1); }, EN_RANK},
      {[] { return ivec({1, 2}); }, [] { return ivec({1, 2}); }, [] { return iscalar(0); }, EN_RANK},
  };
  expect_errors(cases, [] { prim_catenate(); });
}

TEST_F(StructTest, IndexGenerator) {
  set_right(iscalar(5));
  call(prim_iota);
  EXPECT_EQ(ET_INT8, pocket_etype(result()));
  EXPECT_EQ((V{1, 2, 3, 4, 5}), elems(result()));
  // The largest int8 is 127, so 128 is the first length whose last value needs int16.
  set_right(iscalar(128));
  call(prim_iota);
  EXPECT_EQ(ET_INT16, pocket_etype(result()));
  set_right(iscalar(0));
  call(prim_iota);
  EXPECT_EQ(shared_empty_num(), result());
  set_right(ivec({2, 3}));
  call(prim_iota);
  EXPECT_EQ((S{2, 3}), shape(result()));
  EXPECT_EQ((V{1, 1}), elems(W(pocket_data(result()), 0)));
  // Items lie in row-major order, so item 5 of the six is the last index pair.
  EXPECT_EQ((V{2, 3}), elems(W(pocket_data(result()), 5)));
  set_right(ivec({0, 3}));
  call(prim_iota);
  EXPECT_EQ((S{0, 3}), shape(result()));
  // An array without elements still has an item 0 in its data, the prototype. It can be read
  // although the count is 0, and here holds one zero per axis.
  EXPECT_EQ((V{0, 0}), elems(W(pocket_data(result()), 0)));
  set_right(ivec({}));
  call(prim_iota);
  EXPECT_EQ(KIND_NESTED, pocket_kind(result()));
  EXPECT_EQ(0u, pocket_count(W(pocket_data(result()), 0)));
  // The sixteen ones would ask for a single item, so the limit met there is on the number of axes,
  // not on the size.
  struct Case {
    Ref (*r)();
    int en;
  } cases[] = {
      {[] { return ivec({1, 1, 1, 1}, {2, 2}); }, EN_RANK},
      {[] { return ivec(std::vector<int32_t>(16, 1)); }, EN_LIMIT},
      {[] { return iscalar(-1); }, EN_DOMAIN},
      {[] { return scalar_float(2.5); }, EN_DOMAIN},
      {[] { return nvec({ivec({1, 2})}); }, EN_DOMAIN},
  };
  for (const Case& c : cases) {
    set_right(c.r());
    EXPECT_EQ(c.en, error_of([] { prim_iota(); }));
  }
}

TEST_F(StructTest, TakeAndDrop) {
  // A drop of 0 takes and 1 drops. A negative count works from the end: 7 pads the five elements
  // with two zeros behind, ¯7 with two in front, and dropping 10 of 5 leaves nothing.
  struct Case {
    int drop;
    std::vector<int32_t> left;
    V want;
  } cases[] = {
      {0, {3}, {1, 2, 3}}, {0, {-3}, {3, 4, 5}}, {1, {2}, {3, 4, 5}},
      {1, {-2}, {1, 2, 3}}, {0, {7}, {1, 2, 3, 4, 5, 0, 0}}, {0, {-7}, {0, 0, 1, 2, 3, 4, 5}},
      {1, {10}, {}},
  };
  for (const Case& c : cases) {
    set_left(ivec(c.left));
    set_right(ivec({1, 2, 3, 4, 5}));
    call([&] { take_drop_prim(c.drop); });
    EXPECT_EQ(c.want, elems(result()));
  }
  // 2 3↑5 puts 5 first; 2↑[2] takes columns; 3↑(1 2)(3) fills with 0 0.
  set_left(ivec({2, 3}));
  set_right(iscalar(5));
  call([] { take_drop_prim(0); });
  EXPECT_EQ((S{2, 3}), shape(result()));
  EXPECT_EQ((V{5, 0, 0, 0, 0, 0}), elems(result()));
  set_left(iscalar(2));
  set_right(ivec({1, 2, 3, 4, 5, 6}, {2, 3}));
  set_axis(iscalar(2));
  call([] { take_drop_prim(0); });
  EXPECT_EQ((V{1, 2, 4, 5}), elems(result()));
  set_left(iscalar(3));
  set_right(nvec({ivec({1, 2}), iscalar(3)}));
  call([] { take_drop_prim(0); });
  // The fill has the shape of the first item with zeros for its numbers, so the missing third item
  // is 0 0 and not a plain 0.
  EXPECT_EQ((V{0, 0}), elems(W(pocket_data(result()), 2)));
  // 0↑⊂1 2: an empty nested vector with prototype 0 0.
  set_left(iscalar(0));
  set_right(nvec({ivec({1, 2})}));
  call([] { take_drop_prim(0); });
  EXPECT_EQ(0u, pocket_count(result()));
  EXPECT_EQ((V{0, 0}), elems(W(pocket_data(result()), 0)));
  // Unchanged cut: the argument itself.
  LocalRoots k(1);
  k.set(0, ivec({1, 2, 3}));
  pocket_ref(k.get(0));
  set_left(iscalar(3));
  set_right(k.get(0));
  call([] { take_drop_prim(0); });
  EXPECT_EQ(k.get(0), result());
}

TEST_F(StructTest, TakeDropErrors) {
  // In turn: three counts for a matrix; axis 2 named twice; two counts for one axis; sixteen
  // counts, too many axes; an axis for a scalar, which has none; and a count that is not whole.
  const DyadicErrorCase cases[] = {
      {[] { return ivec({1, 2, 3}); }, [] { return ivec({1, 2, 3, 4}, {2, 2}); }, nullptr, EN_RANK},
      {[] { return ivec({2, 1}); }, [] { return ivec({1, 2, 3, 4}, {2, 2}); }, [] { return ivec({2, 2}); }, EN_INDEX},
      {[] { return ivec({1, 2}); }, [] { return ivec({1, 2, 3, 4}, {2, 2}); }, [] { return iscalar(1); }, EN_LENGTH},
      {[] { return ivec(std::vector<int32_t>(16, 1)); }, [] { return ivec({1}); }, nullptr, EN_LIMIT},
      {[] { return iscalar(2); }, [] { return iscalar(5); }, [] { return iscalar(1); }, EN_RANK},
      {[] { return scalar_float(1.5); }, [] { return ivec({1, 2}); }, nullptr, EN_DOMAIN},
  };
  expect_errors(cases, [] { take_drop_prim(0); });
}

TEST_F(StructTest, RavelAndTable) {
  // An unshared matrix is ravelled in place.
  Ref m = ivec({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {3, 4});
  set_right(m);
  call(prim_ravel);
  // The result starts four further on in the same block, so m no longer names the array after the
  // call.
  EXPECT_EQ(m + 4, result());
  EXPECT_EQ((S{12}), shape(result()));
  EXPECT_EQ(12, elem(result(), 11));
  // A shared one is copied.
  LocalRoots k(1);
  k.set(0, ivec({1, 2, 3, 4, 5, 6}, {2, 3}));
  pocket_ref(k.get(0));
  set_right(k.get(0));
  call(prim_ravel);
  EXPECT_NE(k.get(0), result());
  EXPECT_EQ((S{2, 3}), shape(k.get(0)));
  // ,[0.5] 1 by 2 by 3; ,[⍬] 2 by 3 by 1; ,[1 2] of 2 3 4: 6 by 4.
  struct Case {
    Ref (*axis)();
    S want;
  } cases[] = {
      {[] { return scalar_float(0.5); }, {1, 2, 3}},
      {[] { return scalar_float(1.5); }, {2, 1, 3}},
      {[] { return ivec({}); }, {2, 3, 1}},
  };
  for (const Case& c : cases) {
    set_right(ivec({1, 2, 3, 4, 5, 6}, {2, 3}));
    set_axis(c.axis());
    call(prim_ravel);
    EXPECT_EQ(c.want, shape(result()));
  }
  set_right(ivec(std::vector<int32_t>(24, 1), {2, 3, 4}));
  set_axis(ivec({1, 2}));
  call(prim_ravel);
  EXPECT_EQ((S{6, 4}), shape(result()));
  set_right(ivec(std::vector<int32_t>(24, 1), {2, 3, 4}));
  // Only neighbouring axes can be merged. Axes 1 and 2 gave 2×3 = 6 rows, but 1 and 3 have axis 2
  // between them.
  set_axis(ivec({1, 3}));
  EXPECT_EQ(EN_INDEX, error_of([] { prim_ravel(); }));
  // The failed call may leave its axis behind, and the table calls below must run without one.
  slot_release(axis_slot());
  set_right(ivec({1, 2, 3}));
  call(prim_table);
  EXPECT_EQ((S{3, 1}), shape(result()));
  set_right(ivec(std::vector<int32_t>(24, 1), {2, 3, 4}));
  call(prim_table);
  EXPECT_EQ((S{2, 12}), shape(result()));
  // The shared constant is used by others too, so ravel has to build a new one-element vector; the
  // added count is the one the slot gives up.
  pocket_ref(shared_one());
  set_right(shared_one());
  call(prim_ravel);
  EXPECT_EQ((V{1}), elems(result()));
}

}  // namespace
}  // namespace tv::test
