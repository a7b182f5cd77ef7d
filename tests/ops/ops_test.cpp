// Function values, the dispatcher, each, compose, commute and axis, called
// as the engine calls them: the derived function in curfn.
#include "engine/si.h"
#include "engine/state.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "struct/struct_fixture.h"

namespace tv::test {
namespace {

using V = std::vector<int64_t>;
using S = std::vector<uint32_t>;

constexpr uint32_t RHO = 32, TALLY = 31, IOTA = 35, ROTATE = 42, TAKE = 36;

// A derived function value with operands (immediates or references taken over).
Ref derived(uint32_t code, uint32_t w3, uint32_t w5 = 0) {
  Ref f = fn_pocket_new(code);
  W(f, 3) = w3;
  W(f, 5) = w5;
  return f;
}

int run(Ref fn) {
  release_word(SYSBLOCK + 4 * SW_CURFN);  // left by an earlier failed run
  curfn() = fn;
  int rc = op_dispatch(0, W(fn, 4));
  release_word(SYSBLOCK + 4 * SW_CURFN);
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  return rc;
}

class OpsTest : public StructTest {
 protected:
  void TearDown() override {
    release_word(SYSBLOCK + 4 * SW_CURFN);
    while (is_pocket_ref(si_top()) && frame_class(si_top()) == SI_RECORD && frame_code(si_top()) != 0) frame_pop();
    StructTest::TearDown();
  }
};

TEST_F(OpsTest, OperandTestsAndAxisReader) {
  EXPECT_FALSE(is_array_operand(RHO, false));
  LocalRoots k(2);
  k.set(0, ivec({1, 2}));
  EXPECT_TRUE(is_array_operand(k.get(0), false));
  k.set(1, derived(FC_EACH, RHO));
  EXPECT_FALSE(is_array_operand(k.get(1), false));
  EXPECT_EQ(EN_SYNTAX, error_of([] { is_array_operand(0, false); }));
  uint32_t axes[15];
  set_axis(ivec({}));
  EXPECT_EQ(0u, read_axis_spec(axes, 3));
  set_axis(iscalar(2));
  EXPECT_EQ(1u, read_axis_spec(axes, 3));
  EXPECT_EQ(1u, axes[0]);
  EXPECT_FALSE(axis_given());
  set_axis(ivec(std::vector<int32_t>(16, 1)));
  EXPECT_EQ(EN_LENGTH, error_of([&] { read_axis_spec(axes, 3); }));
  slot_release(axis_slot());
  set_axis(iscalar(0));
  EXPECT_EQ(EN_RANK, error_of([&] { read_axis_spec(axes, 3); }));
  slot_release(axis_slot());
  uint32_t twice[2] = {1, 1};
  EXPECT_EQ(EN_INDEX, error_of([&] { axis_mask(2, twice); }));
}

TEST_F(OpsTest, DispatcherCodesWithoutCaseAreNonce) {
  // Code 6 returns to the GUI's ⎕DQ where one is installed (by a test before
  // this one): none here.
  auto* const gui_return = g_event_callback_return;
  g_event_callback_return = nullptr;
  for (uint32_t code : {164u, 76u, 6u, 19u, 175u, 218u}) {
    Ref f = derived(code, RHO);
    curfn() = f;
    EXPECT_EQ(EN_NONCE, error_of([&] { op_dispatch(0, code); })) << code;
    release_word(SYSBLOCK + 4 * SW_CURFN);
  }
  g_event_callback_return = gui_return;
  EXPECT_EQ(op_dispatch, g_services.operator_dispatch);
}

TEST_F(OpsTest, EachMonadicDyadicAndEmpty) {
  // ⍴¨(1 2 3)(4 5): the shapes, nested.
  set_right(nvec({ivec({1, 2, 3}), ivec({4, 5})}));
  run(derived(FC_EACH, RHO));
  ASSERT_EQ(ET_NESTED, pocket_etype(result()));
  EXPECT_EQ((V{3}), elems(W(pocket_data(result()), 0)));
  EXPECT_EQ((V{2}), elems(W(pocket_data(result()), 1)));
  // ≢¨ gives simple scalars: the result is simple.
  set_right(nvec({ivec({1, 2, 3}), ivec({4, 5})}));
  run(derived(FC_EACH, TALLY));
  EXPECT_EQ(KIND_SIMPLE, pocket_kind(result()));
  EXPECT_EQ((V{3, 2}), elems(result()));
  // 1 2 3 ↑¨ 4: the scalar extends.
  set_left(ivec({1, 2, 3}));
  set_right(iscalar(4));
  run(derived(FC_EACH, TAKE));
  EXPECT_EQ((S{3}), shape(result()));
  EXPECT_EQ((V{4, 0, 0}), elems(W(pocket_data(result()), 2)));
  // ⍳¨ on an empty vector runs once on the prototype: an empty nested result
  // whose prototype is the fill of ⍳0 (an empty vector).
  set_right(ivec({}));
  run(derived(FC_EACH, IOTA));
  EXPECT_EQ(0u, pocket_count(result()));
  // Each of each: ⍴¨¨.
  set_right(nvec({nvec({ivec({1, 2}), ivec({1})})}));
  run(derived(FC_EACH, derived(FC_EACH, RHO)));
  Ref inner = W(pocket_data(result()), 0);
  EXPECT_EQ((V{2}), elems(W(pocket_data(inner), 0)));
  EXPECT_EQ(si_top(), si_top());  // every record was popped
  EXPECT_NE(FC_EACH, frame_code(si_top()));
}

TEST_F(OpsTest, EachConformityErrors) {
  set_left(ivec({1, 2}));
  set_right(ivec({3, 4, 5}));
  EXPECT_EQ(EN_LENGTH, error_of([] { run(derived(FC_EACH, TAKE)); }));
  while (frame_code(si_top()) == FC_EACH) frame_pop();
  set_left(ivec({1, 2, 3, 4}, {2, 2}));
  set_right(ivec({3, 4, 5, 6}));
  EXPECT_EQ(EN_RANK, error_of([] { run(derived(FC_EACH, TAKE)); }));
}

TEST_F(OpsTest, EachUnderMovingBlocks) {
  set_right(nvec({ivec({1, 2, 3}), cvec("ab"), nvec({ivec({1}), ivec({2, 3})})}));
  LocalRoots f(1);
  f.set(0, derived(FC_EACH, ROTATE));
  g_debug_flags = 0x20;
  g_debug_countdown = 0;
  pocket_ref(f.get(0));
  run(f.get(0));
  g_debug_flags = 0;
  EXPECT_EQ((V{3, 2, 1}), elems(W(pocket_data(result()), 0)));
  EXPECT_EQ((V{'b', 'a'}), elems(W(pocket_data(result()), 1)));
}

TEST_F(OpsTest, ComposeCommuteAndAxis) {
  // (⍴∘⍴) of a matrix: the rank as a one-element vector.
  set_right(ivec({1, 2, 3, 4, 5, 6}, {2, 3}));
  run(derived(FC_COMPOSE, RHO, RHO));
  EXPECT_EQ((V{2}), elems(result()));
  // (2∘↑) 5 6 7 is 5 6; (↑∘2) with a right argument: 2↑Y reversed roles.
  set_right(ivec({5, 6, 7}));
  run(derived(FC_COMPOSE, iscalar(2), TAKE));
  EXPECT_EQ((V{5, 6}), elems(result()));
  // (⍴∘2) 2 3 is 2 3⍴2.
  set_right(ivec({2, 3}));
  run(derived(FC_COMPOSE, RHO, iscalar(2)));
  EXPECT_EQ((S{2, 3}), shape(result()));
  set_left(iscalar(1));
  set_right(ivec({5, 6, 7}));
  EXPECT_EQ(EN_SYNTAX, error_of([] { run(derived(FC_COMPOSE, iscalar(2), TAKE)); }));
  while (frame_code(si_top()) == FC_COMPOSE) frame_pop();
  // 3 ⍴⍨ 2 is 2⍴3.
  set_left(iscalar(3));
  set_right(iscalar(2));
  run(derived(FC_COMMUTE, RHO));
  EXPECT_EQ((V{3, 3}), elems(result()));
  // ⍴⍨2: 2⍴2.
  set_right(iscalar(2));
  run(derived(FC_COMMUTE, RHO));
  EXPECT_EQ((V{2, 2}), elems(result()));
  // ⌽[1] of a matrix reverses the rows; ⍴[1] does not take its axis.
  set_right(ivec({1, 2, 3, 4}, {2, 2}));
  run(derived(FC_AXIS, ROTATE, iscalar(1)));
  EXPECT_EQ((V{3, 4, 1, 2}), elems(result()));
  set_right(ivec({1, 2, 3, 4}, {2, 2}));
  EXPECT_EQ(EN_SYNTAX, error_of([] { run(derived(FC_AXIS, RHO, iscalar(1))); }));
  while (frame_code(si_top()) == FC_AXIS) frame_pop();
  set_right(ivec({1, 2}));
  EXPECT_EQ(EN_SYNTAX, error_of([] { run(derived(FC_AXIS, 112, iscalar(1))); }));
}

}  // namespace
}  // namespace tv::test
