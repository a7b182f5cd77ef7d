// Lines of scalar constants and primitive functions (1+2×3-…) run call
// after call in the engine without going back to the token loop. Random
// such lines must show what the general scalar path shows: values, ⎕DR
// types, errors and where the report puts the caret, also when every allocation
// moves every block.
#include <random>
#include <string>
#include <vector>

#include "scalar/scalar.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

class ScalarRunTest : public EngineLinesTest {
 protected:
  // Errors are shown with the token offset the report puts its caret under.
  void SetUp() override {
    EngineLinesTest::SetUp();
    g_services.report_error = [](int en, bool) {
      const Ref loc = sysw(SW_ERROR_LOCATION);
      engine_lines_shown().push_back("ERROR " + std::to_string(en) + " at " +
                                     std::to_string(is_pocket_ref(loc) ? W(loc, 8) : 0));
    };
  }
  std::vector<std::string> shown(const std::vector<std::u32string>& lines, bool fast, bool moving) {
    return shown_with({&g_scalar_fast_path}, lines, fast, moving);
  }
};

// A chain of up to 40 calls on constants of every integer width (and some
// that are not integers), with the functions the pair path takes and some
// it leaves, then its type.
std::vector<std::u32string> random_chain(std::mt19937& rng) {
  static const char* const kConstants[] = {"2",     "3",     "¯1",     "7",          "100",    "127",
                                           "¯128",  "128",   "300",    "32767",      "¯32768", "32768",
                                           "40000", "46341", "1000000", "2147483647", "¯2147483647", "0.5",
                                           "'a'",   "0",     "1",      "¯2147483648"};
  static const char* const kFns[] = {"+", "+", "+", "-", "-", "×", "<", "≤", "=", "≥", ">", "≠", "⌈", "÷", "|"};
  auto pick = [&rng](const auto& table) { return std::string(table[rng() % std::size(table)]); };
  std::string e = pick(kConstants);
  for (uint32_t n = 1 + rng() % 40; n > 0; --n) e = pick(kConstants) + pick(kFns) + e;
  if (rng() % 3 == 0) e = "z←" + e;
  if (rng() % 4 == 0) e = "(" + e + ")+⍳2";
  return {U"z←⍬", utf8_decode(e.c_str()), U"⎕DR z"};
}

TEST_F(ScalarRunTest, RandomChainsShowWhatTheGeneralPathShows) {
  std::mt19937 rng(41);
  for (int k = 0; k < 600; ++k) {
    std::vector<std::u32string> lines = random_chain(rng);
    std::string text;
    for (char32_t c : lines[1]) utf8_append(text, c);
    SCOPED_TRACE(text);
    std::vector<std::string> slow = shown(lines, false, false);
    EXPECT_EQ(slow, shown(lines, true, false));
    if (k % 8 == 0) {
      EXPECT_EQ(slow, shown(lines, true, true));
    }
  }
}

// A long chain grows from cached int8 values through int16 to int32 and
// past it to float64, and a shared value is never changed in place.
TEST_F(ScalarRunTest, LongChainsWidenAndLeaveSharedValuesAlone) {
  std::u32string sum = U"z←1";
  for (int i = 0; i < 300; ++i) sum += U"+1";
  std::u32string wide = U"z←";
  for (int i = 0; i < 300; ++i) wide += U"3+";
  wide += U"2147483000";
  for (bool moving : {false, true}) {
    EXPECT_EQ((std::vector<std::string>{"ERROR 11 at 38"}), shown({U"2+'a'+3+4+5"}, true, moving));
    EXPECT_EQ((std::vector<std::string>{"301 163", "2147483900 645", "300 303 163"}),
              shown({sum, U"z,⎕DR z", wide, U"z,⎕DR z", U"y←300 ⋄ x←2+1+y ⋄ y,x,⎕DR y"}, true, moving));
  }
}

}  // namespace
}  // namespace tv::test
