// Help on a word: its topic and page.
#include "devtools/help.h"

#include <gtest/gtest.h>

#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::devtools;

// The column counts from 0, and a caret just past a word still finds it. In the third case the
// line is 7 characters long and column 7 gives ⍴, but with ⍳ standing at column 7 the character
// under the caret wins. A blank with no word before it, or a column past the end, gives an empty
// word.
TEST(HelpTopics, WordAtTheCaret) {
  struct Case {
    std::u32string line;
    size_t col;
    std::u32string word;
  } cases[] = {
      {U"      ⍴⍳3", 6, U"⍴"},   {U"      ⍴⍳3", 7, U"⍳"},       {U"      ⍴", 7, U"⍴"},
      {U"x←⎕NC 'a'", 3, U"⎕NC"}, {U"x←⎕NC 'a'", 5, U"⎕NC"},      {U":If x", 1, U":If"},
      {U")load ws", 2, U")load"}, {U"#.f.Caption", 6, U"#.f.Caption"}, {U"a  b", 2, U""},
      {U"", 0, U""},             {U"ab", 9, U""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.word, help_word(c.line, c.col)) << c.col;
  EXPECT_EQ(U"No help for qq", help_open(U"qq"));
}

TEST(HelpTopics, WordsOfEveryKind) {
  // Blanks around the word are dropped and letter case is ignored. A dotted name is looked up by
  // its last part, so #.f.form gives the topic of Form, and an unknown word gives an empty topic.
  struct Case {
    std::u32string word, topic;
  } cases[] = {
      {U"⍴", U"Language/Symbols/Rho"},
      {U" ⍳ ", U"Language/Symbols/Iota"},
      {U"⌸", U"Language/Primitive Operators/Key"},
      {U"⎕nc", U"Language/System Functions/NC"},
      {U"⎕U2360", U"Language/Primitive Operators/Variant"},
      {U"⎕NOTHING", U""},
      {U":if", U"Language/Control Structures/If"},
      {U":EndFor", U"Language/Control Structures/EndFor"},
      {U")LOAD", U"Language/System Commands/load"},
      {U"Form", U"GUI/Objects/Form"},
      {U"#.f.form", U"GUI/Objects/Form"},
      {U"Caption", U"GUI/Properties/Caption"},
      {U"onSelect", U"GUI/MethodOrEvents/Select"},
      {U"a", U""},
      {U"", U""},
      {U"x", U""},
      {U"notaword", U""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.topic, help_topic(c.word)) << std::string(c.word.begin(), c.word.end());
}

class HelpPageTest : public EngineLinesTest {};

TEST_F(HelpPageTest, PagesAndTheIbeam) {
  // The directory must be set before both the direct call and the ⌶ lines, which read it too.
  setenv("TARVOKHELPDIR", "/opt/help", 1);
  EXPECT_EQ(U"/opt/help/Language/Symbols/Rho.html", help_page(U"Language/Symbols/Rho"));
  EXPECT_EQ(U"", help_page(U""));
  // An unknown word gives an empty result, hence the length 0, and a number as argument is an
  // error.
  run({U"911⌶'⍴'", U"⍴911⌶'zzz'", U"911⌶2"});
  unsetenv("TARVOKHELPDIR");
  EXPECT_EQ((std::vector<std::string>{"/opt/help/Language/Symbols/Rho.html", "0", "ERROR 11"}), engine_lines_shown());
}

}  // namespace
}  // namespace tv::test
