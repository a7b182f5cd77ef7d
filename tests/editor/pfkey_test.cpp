// ⎕PFKEY and the running of function keys.
#include <string>
#include <vector>

#include "editor/pfkey.h"
#include "base/keys.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::editor;
using S = std::vector<std::string>;

// Defines function keys by running ⎕PFKEY lines, then reads them back with pfkey_definition or
// plays them with pfkey_start and repeated pfkey_next. Key definitions outlive a single test, so
// they are reset on both sides of each one.
class PfKeyTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    pfkey_reset();
  }
  void TearDown() override {
    pfkey_reset();
    EngineLinesTest::TearDown();
  }
  S shown(std::vector<std::u32string> lines) {
    // Drops output left by earlier lines, so the result holds only what these lines show.
    engine_lines_shown().clear();
    run(std::move(lines));
    return engine_lines_shown();
  }
};

TEST_F(PfKeyTest, DefinitionsReadBackAsKeyNames) {
  EXPECT_EQ((S{" ER ", "1 2", "ER"}), shown({U"(⊂'ER')⎕PFKEY 1", U"(≢,≡)⎕PFKEY 1", U"⊃⎕PFKEY 1"}));
  std::vector<int32_t> codes;
  ASSERT_TRUE(pfkey_definition(1, &codes));
  EXPECT_EQ(std::vector<int32_t>{IC_ER}, codes);
  // 'ER' is two characters; '' no key; F12 and M3 by name.
  run({U"'ER'⎕PFKEY 2", U"('a' '' 'F12' 'M3')⎕PFKEY 3"});
  ASSERT_TRUE(pfkey_definition(2, &codes));
  EXPECT_EQ((std::vector<int32_t>{'E', 'R'}), codes);
  ASSERT_TRUE(pfkey_definition(3, &codes));
  // F keys are stored as -256 minus their number and M keys as -512 minus theirs: F12 is -268, M3
  // is -515.
  EXPECT_EQ((std::vector<int32_t>{'a', IC_NONE, -268, -515}), codes);
  EXPECT_EQ((S{"0", "1"}), shown({U"≢⎕PFKEY 9", U"(⍬⍴⍴⎕PFKEY 3)=4"}));
  run({U"''⎕PFKEY 3"});
  EXPECT_FALSE(pfkey_definition(3, nullptr)) << "an empty definition removes the key";
}

TEST_F(PfKeyTest, ArgumentErrorsChangeNothing) {
  run({U"(⊂'ER')⎕PFKEY 1"});
  EXPECT_EQ((S{"ERROR 11", "ERROR 5", "ERROR 11", "ERROR 61", "ERROR 62", "ERROR 63", "ERROR 4"}),
            shown({U"⎕PFKEY 256", U"⎕PFKEY 1 2", U"⎕PFKEY ¯1", U"(⊂'QQQ')⎕PFKEY 1", U"(⊂2 2⍴'ab')⎕PFKEY 1",
                   U"(⊂1 2)⎕PFKEY 1", U"(2 2⍴'ab')⎕PFKEY 1"}));
  std::vector<int32_t> codes;
  // The last four failing lines were aimed at key 1, which still holds its first definition.
  ASSERT_TRUE(pfkey_definition(1, &codes));
  EXPECT_EQ(std::vector<int32_t>{IC_ER}, codes);
}

TEST_F(PfKeyTest, AKeyPressingItselfStopsThereAndTheRestRuns) {
  run({U"('a' 'F1' 'F2' 'b')⎕PFKEY 1", U"('x' 'F1' 'y')⎕PFKEY 2"});
  ASSERT_TRUE(pfkey_start(1));
  std::vector<int32_t> typed;
  for (int32_t c = pfkey_next(); c; c = pfkey_next()) {
    if (c <= -256 && c > -512) {
      // F2 arrives as -258, and -256 + 258 gives key 2.
      pfkey_start(-256 - c);  // pressed by a definition: refused when running
      continue;
    }
    typed.push_back(c);
  }
  // Key 1 types a, its own F1 is refused, and F2 types x. The F1 inside key 2 is refused too, as
  // key 1 is still unfinished beneath it; then y, and b from key 1.
  EXPECT_EQ((std::vector<int32_t>{'a', 'x', 'y', 'b'}), typed);
  EXPECT_EQ(-1, pfkey_running());
}

TEST_F(PfKeyTest, RedefiningTheRunningKeyEndsIt) {
  run({U"'abc'⎕PFKEY 4"});
  ASSERT_TRUE(pfkey_start(4));
  EXPECT_EQ('a', pfkey_next());
  run({U"'z'⎕PFKEY 4"});
  // The remaining "bc" is dropped, and the new 'z' does not start by itself.
  EXPECT_EQ(0, pfkey_next());
}

}  // namespace
}  // namespace tv::test
