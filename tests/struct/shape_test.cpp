/*
 * Checks shape, tally, reshape, enclose and the fill prototype, and then a chain of structural
 * handlers working on nested arrays while blocks move. A test puts its arguments in the left and
 * right slots, runs the handler and reads the result slot; `call` then drops both arguments, so
 * each new call needs them set again. Besides values, the checks pin the element type chosen and,
 * for some results, that the shared constant itself came back. Slots take over the reference they
 * are given, so an array that is shared or looked at later gets an extra one first.
 */
#include "struct/struct_fixture.h"
#include "ws/walk.h"

namespace tv::test {
namespace {

using V = std::vector<int64_t>;
using S = std::vector<uint32_t>;

TEST_F(StructTest, ShapeAndTally) {
  set_right(ivec({1, 2, 3, 4, 5, 6}, {2, 3}));
  call(prim_shape);
  EXPECT_EQ(ET_INT32, pocket_etype(result()));
  EXPECT_EQ((V{2, 3}), elems(result()));
  set_right(ivec({1, 2}));
  call(prim_shape);
  EXPECT_EQ(ET_INT8, pocket_etype(result()));
  EXPECT_EQ((V{2}), elems(result()));
  set_right(iscalar(7));
  call(prim_shape);
  EXPECT_EQ(shared_empty_num(), result());
  // No rows but three columns: the tally counts the first axis alone, so it is 0.
  set_right(ivec({}, {0, 3}));
  call(prim_tally);
  EXPECT_EQ((V{0}), elems(result()));
  set_right(iscalar(7));
  call(prim_tally);
  EXPECT_EQ(shared_one(), result());
}

TEST_F(StructTest, ReshapeRepeatsSqueezesAndFills) {
  // 10⍴V with V an unsqueezed int32 1 2 3: V itself narrows, the result is int8.
  LocalRoots v(1);
  v.set(0, ivec({1, 2, 3}));
  pocket_ref(v.get(0));
  // The slot's reference goes when the call ends; the one in v keeps the array readable for the
  // type check below.
  set_right(v.get(0));
  set_left(iscalar(10));
  call(prim_reshape);
  EXPECT_EQ(ET_INT8, pocket_etype(result()));
  EXPECT_EQ(ET_INT8, pocket_etype(v.get(0)));
  EXPECT_EQ((V{1, 2, 3, 1, 2, 3, 1, 2, 3, 1}), elems(result()));
  // 7⍴1 with the shared 1: a Boolean byte fill.
  pocket_ref(shared_one());
  set_right(shared_one());
  set_left(iscalar(7));
  call(prim_reshape);
  EXPECT_EQ(ET_BOOLEAN, pocket_etype(result()));
  EXPECT_EQ((V{1, 1, 1, 1, 1, 1, 1}), elems(result()));
  // 3⍴⍬ is Boolean zeros; 5⍴'' is wchar8 blanks; 0⍴'abc' the shared empty.
  pocket_ref(shared_empty_num());
  set_right(shared_empty_num());
  set_left(iscalar(3));
  call(prim_reshape);
  EXPECT_EQ(ET_BOOLEAN, pocket_etype(result()));
  EXPECT_EQ((V{0, 0, 0}), elems(result()));
  set_right(cvec(""));
  set_left(iscalar(5));
  call(prim_reshape);
  EXPECT_EQ(ET_WCHAR8, pocket_etype(result()));
  EXPECT_EQ((V{32, 32, 32, 32, 32}), elems(result()));
  set_right(cvec("abc"));
  set_left(iscalar(0));
  call(prim_reshape);
  EXPECT_EQ(shared_empty_char(), result());
  // 2 2⍴1 2 3 4 5 takes the first four; ⍬⍴ gives the first element.
  set_right(ivec({1, 2, 3, 4, 5}));
  set_left(ivec({2, 2}));
  call(prim_reshape);
  EXPECT_EQ((S{2, 2}), shape(result()));
  EXPECT_EQ((V{1, 2, 3, 4}), elems(result()));
  // A repeated pattern longer than 8 bytes takes the doubling copy.
  set_right(ivec({1000, 2000, 3000}));
  set_left(iscalar(11));
  call(prim_reshape);
  EXPECT_EQ((V{1000, 2000, 3000, 1000, 2000, 3000, 1000, 2000, 3000, 1000, 2000}), elems(result()));
}

TEST_F(StructTest, ReshapeOfNestedGivesFillItems) {
  // 3⍴0⍴⊂'ab': three items, each two blanks.
  set_right(nvec({cvec("ab"), cvec("cd")}));
  set_left(iscalar(0));
  call(prim_reshape);
  Ref e = result();
  EXPECT_EQ(ET_NESTED, pocket_etype(e));
  EXPECT_EQ(0u, pocket_count(e));
  // The empty result becomes the next argument. It has no items left, yet must still carry the
  // form of 'ab' for the fill.
  slot_move(SLOT_RIGHT, SLOT_RESULT);
  set_left(iscalar(3));
  call(prim_reshape);
  ASSERT_EQ(ET_NESTED, pocket_etype(result()));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ((V{32, 32}), elems(W(pocket_data(result()), i)));
  // 2⍴(1)(2)(3 4) gives the simple vector 1 2.
  set_right(nvec({iscalar(1), iscalar(2), ivec({3, 4})}));
  // Only the first two items are taken. Both are simple scalars, and the 3 4 that made the
  // argument nested is left out, so the result is simple.
  set_left(iscalar(2));
  call(prim_reshape);
  EXPECT_EQ(KIND_SIMPLE, pocket_kind(result()));
  EXPECT_EQ((V{1, 2}), elems(result()));
}

TEST_F(StructTest, ReshapeErrors) {
  struct Case {
    // A maker rather than a ready array, so each argument is built in its own round. Sixteen ones
    // ask for a single element, so it is the number of axes that breaks the limit, not the size.
    Ref (*left)();
    int en;
  } cases[] = {
      {[] { return ivec({1, 2, 3, 4}, {2, 2}); }, EN_RANK},
      {[] { return ivec(std::vector<int32_t>(16, 1)); }, EN_LIMIT},
      {[] { return iscalar(-1); }, EN_DOMAIN},
  };
  for (const Case& c : cases) {
    set_right(ivec({1, 2}));
    set_left(c.left());
    EXPECT_EQ(c.en, error_of([] { prim_reshape(); }));
  }
}

TEST_F(StructTest, PrototypesAndEnclose) {
  set_right(nvec({nvec({cvec("ab"), iscalar(1)}), iscalar(2)}));
  // The prototype comes from the first item, 'ab' 1: characters turn to blanks and the number to
  // the shared zero. It is called directly, not through `call`, so the argument survives to be
  // inspected.
  prototype_of();
  Ref p = result();
  ASSERT_EQ(ET_NESTED, pocket_etype(p));
  EXPECT_EQ((V{32, 32}), elems(W(pocket_data(p), 0)));
  EXPECT_EQ(shared_zero(), W(pocket_data(p), 1));
  // The argument is unchanged: the walk copied before replacing items.
  Ref arg = slot_pocket(sys_slot(SLOT_RIGHT));
  EXPECT_EQ((V{'a', 'b'}), elems(W(pocket_data(W(pocket_data(arg), 0)), 0)));
  slot_release(sys_slot(SLOT_RIGHT));
  // ⊂5 is 5; ⊂⍬ the enclosed empty; ⊂1 2 a nested scalar.
  set_right(iscalar(5));
  call(prim_enclose);
  EXPECT_EQ((V{5}), elems(result()));
  EXPECT_EQ(KIND_SIMPLE, pocket_kind(result()));
  set_right(ivec({1, 2}));
  call(prim_enclose);
  EXPECT_EQ(KIND_NESTED, pocket_kind(result()));
  EXPECT_EQ(0u, pocket_rank(result()));
}

// A special value whose fetched value is a nested array held elsewhere: the
// prototype walk must not change that array.
Ref g_fetched;
TEST_F(StructTest, PrototypeWalkLeavesFetchedSpecialValueAlone) {
  LocalRoots keep(2);
  keep.set(0, nvec({ivec({7, 8}), cvec("xy")}));
  // The slot is kept, not the array's address, so the hook finds the array wherever it lies by
  // then. The hook captures nothing, hence the global.
  g_fetched = keep.slot(0);
  auto old_force = g_acc_special_force;
  g_acc_special_force = [](Ref slot) {
    Ref v = slot_pocket(g_fetched);
    // slot_set takes over a reference, and keep must retain its own.
    pocket_ref(v);
    slot_set(slot, v);
  };
  Ref sp = getspace(5);
  W(sp, 1) = 1;
  // The kind sits in the low four bits, with the 5 shifted above it.
  W(sp, 2) = 5u << 4 | KIND_SPECIAL;
  W(sp, 3) = 0;
  W(sp, 4) = 0;
  keep.set(1, sp);
  // One reference for keep, one for the nested vector, which takes over its items.
  pocket_ref(keep.get(1));
  set_right(nvec({keep.get(1)}));
  prototype_of();
  // Restored before the first ASSERT, which could leave the test early.
  g_acc_special_force = old_force;
  Ref fill = result();
  ASSERT_EQ(ET_NESTED, pocket_etype(fill));
  EXPECT_EQ((V{0, 0}), elems(W(pocket_data(fill), 0)));
  Ref held = keep.get(0);
  EXPECT_EQ((V{7, 8}), elems(W(pocket_data(held), 0)));
  EXPECT_EQ((V{'x', 'y'}), elems(W(pocket_data(held), 1)));
  slot_release(sys_slot(SLOT_RESULT));
  slot_release(sys_slot(SLOT_RIGHT));
  W(keep.get(1), 3) = 0;
}

TEST_F(StructTest, NestedResultsUnderMovingBlocks) {
  // Arguments are built before every allocation starts moving blocks.
  LocalRoots q(1);
  // Rooted here because it is not used until several allocations later.
  q.set(0, nvec({cvec("q")}));
  set_right(nvec({ivec({1, 2}), cvec("abc"), iscalar(3)}));
  set_left(iscalar(7));
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  call(prim_reshape);
  ASSERT_EQ(7u, pocket_count(result()));
  // Three items repeat over seven places, so item 4 is item 1 again. Addresses are fetched afresh
  // from the slot for each check.
  EXPECT_EQ((V{'a', 'b', 'c'}), elems(W(pocket_data(result()), 4)));
  slot_move(SLOT_RIGHT, SLOT_RESULT);
  set_left(iscalar(9));
  call([] { take_drop_prim(0); });
  EXPECT_EQ(9u, pocket_count(result()));
  // Taking nine of seven adds two fill items shaped after the first item, 1 2, hence 0 0.
  // Reversing then brings one to the front.
  EXPECT_EQ((V{0, 0}), elems(W(pocket_data(result()), 8)));
  slot_move(SLOT_RIGHT, SLOT_RESULT);
  call([] { prim_reverse(-1, 1); });
  EXPECT_EQ((V{0, 0}), elems(W(pocket_data(result()), 0)));
  slot_move(SLOT_RIGHT, SLOT_RESULT);
  set_left(q.take(0));
  call(prim_catenate);
  EXPECT_EQ(10u, pocket_count(result()));
  slot_move(SLOT_RIGHT, SLOT_RESULT);
  call(prim_transpose);
  slot_set(sys_slot(SLOT_RIGHT), ivec({2, 3}));
  call(prim_iota);
  // The index pairs run in row order from origin 1, so item 5 of the 2 by 3 result is the last
  // pair, 2 3.
  EXPECT_EQ((V{2, 3}), elems(W(pocket_data(result()), 5)));
  g_debug_flags = 0;
}

}  // namespace
}  // namespace tv::test
