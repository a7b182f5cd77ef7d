// Triggers: queued calls run before the next token, newest first, each with
// its argument namespace; an error in one leaves the rest queued. Also when
// every allocation moves every block.
#include <string>
#include <vector>

#include "engine/ns.h"
#include "engine/trigger.h"
#include "support/engine_lines.h"
#include "sysfn/dispatch.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::test {
namespace {

// ⎕NA 'f' 'g' …: queues a call of each named function for an assignment of
// x, in order (so the last one runs first): the old value is x's, when it
// has one, and the new value the function's position in the list.
int queue_named() {
  LocalRoots keep(2);
  Ref names = slot_pocket(sys_slot(SLOT_RIGHT));
  keep.hold(0, names);
  keep.set(1, chars_pocket(U"x"));
  for (uint32_t k = 0; k < pocket_count(keep.get(0)); ++k) {
    std::u32string n = pocket_chars(W(pocket_data(keep.get(0)), k));
    Ref fn_sym = ns_symbol(ns_current(), std::u16string(n.begin(), n.end()), false);
    Ref x_sym = ns_symbol(ns_current(), u"x", false);
    uint32_t old = x_sym ? W(x_sym, 5) : 0;
    LocalRoots v(1);
    v.set(0, scalar_int(static_cast<int32_t>(k + 1)));
    trigger_queue(W(fn_sym, 5), keep.get(1), is_pocket_ref(old) ? old : 0, v.get(0), ns_current());
  }
  slot_set(sys_slot(SLOT_RESULT), scalar_int(0));
  return 0;
}

class TriggerTest : public EngineLinesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    ASSERT_TRUE(sysfn_install(u"NA", queue_named, sysfn_nonce));
    if (GetParam()) {
      g_debug_flags |= 0x20;
      g_debug_countdown = 0;
    }
  }
  void TearDown() override {
    g_debug_flags &= ~0x20u;
    sysfn_install(u"NA", sysfn_nonce, sysfn_nonce);
    EngineLinesTest::TearDown();
  }
};

TEST_P(TriggerTest, QueuedCallsRunNewestFirstWithTheirArgument) {
  run({U"log←⍬",
       U"t1←{log,←⊂'t1',⍵.Name,(⍕⍵.NewValue),⍕⍵.⎕NC'OldValue'}",
       U"t2←{log,←⊂'t2',⍵.Name,(⍕⍵.NewValue),⍕⍵.⎕NC'OldValue' ⋄ log,←⊂⍕⍵}",
       U"⎕FX 'n0' 'log,←⊂''n0'''",
       U"1+⎕NA 't1' 't2' 'n0'",
       U"log",
       U"x←7 ⋄ log←⍬",
       U"⎕NA ⊂'t1' ⋄ log"});
  EXPECT_EQ((std::vector<std::string>{"n0", "1", " n0  t2x20  [TriggerArguments]  t1x10 ", "0", " t1x12 "}),
            engine_lines_shown());
  EXPECT_FALSE(triggers_pending());
}

TEST_P(TriggerTest, AnErrorInATriggerLeavesTheRestQueued) {
  run({U"log←⍬",
       U"ok←{log,←⊂'ok'}",
       U"bad←{÷0}",
       U"⎕NA 'ok' 'bad' ⋄ ⍴log"});
  EXPECT_EQ((std::vector<std::string>{"0", "ERROR 11"}), engine_lines_shown());
  EXPECT_TRUE(triggers_pending());
  engine_lines_shown().clear();
  run({U"→", U"⍴log", U"log"});
  EXPECT_EQ((std::vector<std::string>{"1", " ok "}), engine_lines_shown());
  EXPECT_FALSE(triggers_pending());
}

INSTANTIATE_TEST_SUITE_P(Moving, TriggerTest, ::testing::Bool());

}  // namespace
}  // namespace tv::test
