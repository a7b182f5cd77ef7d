// Syntax colouring: classes of lines, keyword pairing and I-beam 200.
#include <string>
#include <vector>

#include "editor/colour.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::editor;
using Classes = std::vector<uint8_t>;

// Leaves the third argument of colour_text_lines at its default, so GUI names are not looked for.
Classes of(const std::u32string& line, uint32_t type = 0) { return colour_text_lines({line}, type)[0]; }

TEST(ColourTest, ClassesOfLines) {
  EXPECT_EQ(Classes(5, 1), of(U"⍝ c x"));
  EXPECT_EQ((Classes{146, 10, 19, 10, 149}), of(U"{⍺+⍵}"));
  EXPECT_EQ((Classes{7, 19, 146, 50, 149}), of(U"x←{y}"));
  Classes access = of(U":Access Public Foo");
  // Index 0 is the keyword, 8 the start of Public and 15 the start of Foo, which is no access word
  // and gets 255.
  EXPECT_EQ(119 + 43, access[0]);
  EXPECT_EQ(56, access[8]);
  EXPECT_EQ(255, access[15]);
  EXPECT_EQ(187, of(U":If x")[0]) << "an :If without its end";
  Classes cls = of(U":Class Circle: Shape,IDraw");
  // Index 7 is the class's own name, 13 the colon, 15 the base class and 20 the comma before the
  // interface.
  EXPECT_EQ(57, cls[7]);
  EXPECT_EQ(56, cls[13]);
  EXPECT_EQ(7, cls[15]);
  EXPECT_EQ(56, cls[20]);
}

TEST(ColourTest, GuiNamesAfterAGlobalFirstPartWhenAsked) {
  struct Case {
    std::u32string line;
    size_t at;
    uint8_t asked, not_asked;
  };
  const Case cases[] = {
      {U"f.Caption←1", 2, 51, 7},     // a property
      {U"f.onSelect←1", 2, 52, 7},    // "on" and an event
      {U"f.Select", 2, 53, 7},        // an event
      {U"f.caption←1", 2, 7, 7},      // spelled otherwise: no property
      {U"f.g.Caption", 4, 51, 7},     // any later part
      {U"f.Caption", 0, 7, 7},        // the first part stays a name
      {U"Caption", 0, 7, 7},
      {U"{⍵.Caption}", 3, 50, 50},    // in braces: a dfn's name
  };
  // Each line is coloured twice, with GUI names asked for and without, so a class that differs can
  // come only from that switch.
  for (const Case& c : cases) {
    EXPECT_EQ(c.asked, colour_text_lines({c.line}, 0, true)[0][c.at]) << "at " << c.at;
    EXPECT_EQ(c.not_asked, of(c.line)[c.at]) << "at " << c.at << ", not asked";
  }
  // Below a header that localises f, f.Caption is a local name's part.
  EXPECT_EQ(32, colour_text_lines({U"r←g;f", U"f.Caption"}, 1, true)[1][2]);
}

TEST(ColourTest, HeaderNamesAreLocalBelowItAndTheFunctionNameGlobal) {
  auto c = colour_text_lines({U"r←foo x;t", U"r←t+x+y", U":If 1", U":EndIf"}, 1);
  // With type 1 the first line is a header: r, x and t become local (32) and foo gets 21. On the
  // next line y is not in the header and stays global (7).
  EXPECT_EQ((Classes{32, 19, 21, 21, 21, 3, 32, 19, 32}), c[0]);
  EXPECT_EQ((Classes{32, 19, 32, 19, 32, 19, 7}), c[1]);
  EXPECT_EQ(119, c[2][0]) << "paired";
  EXPECT_EQ(119 + 5, c[3][0]);
  // A script: names local from ∇ to ∇.
  auto s = colour_text_lines({U"∇ r←f a", U"r←a", U"∇", U"a"}, 512);
  // Inside the function, a is its argument and local; after the closing ∇ the same name is global
  // again.
  EXPECT_EQ(32, s[1][2]);
  EXPECT_EQ(7, s[3][0]);
  // A name given a dfn on the first line gets 22, not the 21 of a header's function name.
  EXPECT_EQ(22, colour_text_lines({U"foo←{⍵}"}, 1)[0][0]);
}

TEST(ColourTest, ALineRecolouredAloneGivesWhatTheWholeTextGave) {
  std::vector<std::u32string> lines = {U"r←f x;a", U"a←{", U"⍵+x}", U"r←a x"};
  auto all = colour_text_lines(lines, 0);
  ColourCarry carry;
  std::vector<ColourCarry> at;  // the state before each line
  for (size_t i = 0; i < lines.size(); ++i) {
    // Saved before the call because colour_line moves the carry on to the state after the line.
    at.push_back(carry);
    colour_line(lines[i], carry, false);
  }
  // A copy, so that colouring changes c and leaves the saved state as it was.
  ColourCarry c = at[2];
  EXPECT_EQ(all[2], colour_line(lines[2], c, false));
  EXPECT_TRUE(c == at[3]) << "its end state is unchanged: no other line needs colouring";
}

class ColourIbeamTest : public EngineLinesTest {};

TEST_F(ColourIbeamTest, IbeamTwoHundred) {
  run({U"c←200⌶'r←foo x' '⍝ c'"});
  engine_lines_shown().clear();
  run({U"⊃c", U"2⊃c"});
  EXPECT_EQ((std::vector<std::string>{"32 19 21 21 21 3 32", "1 1 1"}), engine_lines_shown());
  engine_lines_shown().clear();
  // A simple array is refused with 11 and a matrix as a line with 4, while an empty list gives an
  // empty result. The type 0 in the last case means no header: r gets 7 there, not the 32 that it
  // got above without a type.
  run({U"200⌶'abc'", U"200⌶1 2", U"200⌶⊂2 2⍴'ab'", U"≢200⌶0⍴⊂''", U"⊃200⌶('r←f x' 'x←1')(,0)"});
  EXPECT_EQ((std::vector<std::string>{"ERROR 11", "ERROR 11", "ERROR 4", "0", "7 19 7 3 7"}), engine_lines_shown());
}

}  // namespace
}  // namespace tv::test
