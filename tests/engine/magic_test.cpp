// Functions written in APL: fixed once per workspace, kept by identity and
// text, run in place of the function that asked; also when every allocation
// moves every block.
#include <string>
#include <vector>

#include "engine/magic.h"
#include "support/engine_lines.h"
#include "sysfn/dispatch.h"
#include "ws/compact.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::test {
namespace {

// Test texts: one that fixes, one that does not.
const MagicSource kTwice{900, "twice←{\n  ⍺←1\n  ⍺×⍵+⍵\n}"};
// The opening brace is never closed and ⍵+ lacks its right argument, so fixing this text fails.
const MagicSource kBroken{901, "broken←{\n  ⍵+"};
// Read at each ⎕NA call, so a test can switch texts between two runs in the same workspace.
const MagicSource* g_source = &kTwice;

// ⎕NA runs the current test text on its arguments.
int run_source() { return magic_fn_run(*g_source); }

class MagicTest : public EngineLinesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    ASSERT_TRUE(sysfn_install(u"NA", run_source, run_source));
    // The moving-block mode starts only after the base set-up and the install, so neither of them
    // runs under it.
    if (GetParam()) {
      g_debug_flags |= 0x20;
      g_debug_countdown = 0;
    }
  }
  void TearDown() override {
    g_debug_flags &= ~0x20u;
    sysfn_install(u"NA", sysfn_nonce, sysfn_nonce);
    // A test may have pointed this at a MagicSource of its own that is gone once its body ends.
    g_source = &kTwice;
    EngineLinesTest::TearDown();
  }
};

TEST_P(MagicTest, OneTextFixedOnceAndRunAsTheCaller) {
  uint64_t before = magic_fix_count();
  // With ⍺ given, 10×4+4 evaluates from the right as 10×8, hence 80; without it ⍺←1 leaves the
  // plain double.
  run({U"⎕NA 1 2 3", U"10 ⎕NA 4", U"+/⎕NA¨⍳3"});
  EXPECT_EQ((std::vector<std::string>{"2 4 6", "80", "12"}), engine_lines_shown());
  // Five calls, three of them through each, add a single fix; the count is compared as a
  // difference from its value at the start.
  EXPECT_EQ(before + 1, magic_fix_count());
}

TEST_P(MagicTest, FailedFixIsTriedAgain) {
  g_source = &kBroken;
  uint64_t before = magic_fix_count();
  run({U"⎕NA 1", U"⎕NA 2"});
  ASSERT_EQ(2u, engine_lines_shown().size());
  for (const std::string& s : engine_lines_shown()) EXPECT_EQ(0u, s.find("ERROR"));
  // A failed attempt counts too and leaves nothing kept, so two calls give two.
  EXPECT_EQ(before + 2, magic_fix_count());
}

TEST_P(MagicTest, ChangedTextUnderOneIdentityIsFixedAgain) {
  uint64_t before = magic_fix_count();
  run({U"⎕NA 5"});
  // Same identity 900 but a body that triples: 5 gives 15, where a stale function would give 10.
  const MagicSource other{900, "twice←{\n  ⍵+⍵+⍵\n}"};
  g_source = &other;
  run({U"⎕NA 5"});
  EXPECT_EQ((std::vector<std::string>{"10", "15"}), engine_lines_shown());
  EXPECT_EQ(before + 2, magic_fix_count());
}

TEST_P(MagicTest, ProgramTextFactors) {
  const MagicSource& f = magic_source(MAGIC_FACTORS);
  g_source = &f;
  // 1 has no prime factors, so its result is an empty vector of shape 0.
  run({U"⎕NA 360", U"⎕NA 97", U"⍴⎕NA 1"});
  EXPECT_EQ((std::vector<std::string>{"2 2 2 3 3 5", "97", "0"}), engine_lines_shown());
}

TEST_P(MagicTest, LinesAndDisplayClasses) {
  LocalRoots r(1);
  r.set(0, text_lines("ab\n⍺⍵\n"));
  // The newline at the end opens a third, empty line.
  ASSERT_EQ(3u, pocket_count(r.get(0)));
  EXPECT_EQ(U"⍺⍵", pocket_chars(W(pocket_data(r.get(0)), 1)));
  EXPECT_EQ(U"", pocket_chars(W(pocket_data(r.get(0)), 2)));
  EXPECT_EQ(0, display_class(r.get(0)));
  EXPECT_EQ(4, display_class(W(pocket_data(r.get(0)), 2)));
  r.set(0, scalar_int(3));
  EXPECT_EQ(5, display_class(r.get(0)));
  EXPECT_EQ(19, display_class(magic_fn(kTwice)));
  r.release();
  EXPECT_EQ(0, ws_check_trapped(0));
}

INSTANTIATE_TEST_SUITE_P(Moving, MagicTest, ::testing::Bool());

}  // namespace
}  // namespace tv::test
