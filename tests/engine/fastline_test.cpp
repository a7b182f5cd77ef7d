// Lines of defined functions that are one assignment or branch on integer
// scalars run without the token loop. Random functions of such lines (and
// of lines the quick path must leave alone: other functions, non-integer
// values, results past the int32 range, strands, errors) run both ways and
// must show the same values, types and errors, also when every allocation
// moves every block.
#include <random>
#include <string>
#include <vector>

#include "engine/fastline.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

class FastLineTest : public EngineLinesTest {
 protected:
  void TearDown() override {
    g_fast_lines = true;
    g_debug_flags = 0;
    EngineLinesTest::TearDown();
  }
  std::vector<std::string> shown(const std::vector<std::u32string>& lines, bool fast, bool moving) {
    g_fast_lines = fast;
    g_debug_flags = moving ? 0x20 : 0;
    g_debug_countdown = 0;
    engine_lines_shown().clear();
    run(lines);
    g_debug_flags = 0;
    g_fast_lines = true;
    return engine_lines_shown();
  }
};

// A random function of six lines on the locals a b c: ⎕IO and the values
// set on a line of several statements, then four lines of assignments and forward
// branches, then the values and their types as the result.
std::vector<std::u32string> random_function(std::mt19937& rng) {
  static const char* const kStart[] = {"0",     "1",          "¯5",   "100",     "200",   "40000", "2147483647",
                                       "¯2147483647", "0.5", "''x''", "1 2", "32767", "¯32768", "127"};
  static const char* const kOperands[] = {"a",   "b",     "c",      "0",     "1",          "2",           "¯1",
                                          "127", "¯128",  "128",    "300",   "32767",      "¯32768",      "32768",
                                          "2147483647", "¯2147483647", "1000000", "46341", "0.5", "(a)"};
  static const char* const kFns[] = {"+", "-", "×", "<", "≤", "=", "≥", ">", "≠", "+", "-", "×", "⌈", "÷"};
  auto pick = [&rng](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  auto chain = [&] {
    std::string e = pick(kOperands);
    for (uint32_t n = rng() % 4; n > 0; --n) e = pick(kOperands) + pick(kFns) + e;
    return e;
  };
  std::string fx = "⎕FX 'r←F;a;b;c;⎕IO' '⎕IO←" + std::to_string(rng() % 2) + " ⋄ a←" + pick(kStart) + " ⋄ b←" +
                   pick(kStart) + " ⋄ c←" + pick(kStart) + "'";
  for (uint32_t line = 2; line <= 5; ++line) {
    std::string l;
    const std::string ahead = std::to_string(line + 1 + rng() % 2);
    switch (rng() % 10) {
      case 0: l = "→" + ahead + "×⍳" + chain(); break;
      case 1: l = "→0×⍳" + chain(); break;
      case 2: l = "→" + ahead; break;
      case 3: l = "→(" + chain() + ")/" + ahead; break;
      case 4: l = "→" + pick(kOperands) + (rng() % 2 ? "/" : "⍴") + ahead; break;
      case 5: l = std::string(1, "abc"[rng() % 3]) + pick(kFns) + "←" + chain(); break;
      default: l = std::string(1, "abc"[rng() % 3]) + "←" + chain(); break;
    }
    if (rng() % 4 == 0) l = "l" + std::to_string(line) + ": " + l + " ⍝ c";
    fx += " '" + l + "'";
  }
  fx += " 'r←a b c,⎕DR¨a b c'";
  return {utf8_decode(fx.c_str()), U"F", U"→"};
}

TEST_F(FastLineTest, RandomLinesShowWhatTheTokenLoopShows) {
  std::mt19937 rng(29);
  uint64_t before = g_fast_lines_run;
  for (int k = 0; k < 400; ++k) {
    std::vector<std::u32string> lines = random_function(rng);
    std::string text;
    for (char32_t c : lines[0]) utf8_append(text, c);
    SCOPED_TRACE(text);
    std::vector<std::string> slow = shown(lines, false, false);
    EXPECT_EQ(slow, shown(lines, true, false));
    if (k % 8 == 0) {
      EXPECT_EQ(slow, shown(lines, true, true));
    }
  }
  EXPECT_GT(g_fast_lines_run - before, 400u);
}

// A loop of the quick path's own lines runs to its end with the types the
// token loop gives (int8, int16, then int32 as the count grows), and a
// value another name shares is not changed in place.
TEST_F(FastLineTest, LoopsCountAndKeepSharedValues) {
  const std::vector<std::u32string> lines = {
      U"⎕FX 'r←L n;i;j' 'i←0 ⋄ j←⍬' 'l:i←i+1' '→m×⍳i≠1000' 'j←i' 'm:→l×⍳i<n' 'r←i j,⎕DR¨i j'",
      U"L 5", U"L 200", U"L 40000"};
  for (bool moving : {false, true}) {
    uint64_t before = g_fast_lines_run;
    EXPECT_EQ((std::vector<std::string>{"L", "5    83 83", "200    163 83", "40000 1000 323 163"}),
              shown(lines, true, moving));
    EXPECT_GT(g_fast_lines_run - before, 3 * 40000u);
  }
}

}  // namespace
}  // namespace tv::test
