// Completion: reduction of the text before the caret, candidates, and
// I-beams 2020 and 2350.
#include <string>
#include <vector>

#include "editor/complete.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::editor;

TEST(CompleteTest, Reduction) {
  struct Case {
    const char32_t* text;
    const char32_t* reduced;
  } cases[] = {
      {U"x←a.b.c", U"a.b.c"},   {U"a.b.##.c", U"a.c"},       {U"a.##.c", U"c"},
      {U"f(x)[1].y", U".y"},     {U"a.(b c).d", U"a.b.d"},    {U"foo 'ab", U"ab"},
      {U"(a b", U"b"},           {U"(a ", U"(a "},            {U"a[1)", U"a[1)"},
      {U"⎕SE.x", U"⎕SE.x"},      {U"  r←⎕tr", U"⎕tr"},
  };
  for (const Case& c : cases) {
    std::u32string t = c.text;
    EXPECT_EQ(std::u32string(c.reduced), completion_reduce(t, t.size())) << std::string(t.begin(), t.begin() + 2);
  }
  std::u32string longer(2049, U'a');
  longer[0] = U'x';
  longer[1] = U'←';
  EXPECT_EQ(longer, completion_reduce(longer, longer.size()));
}

class CompleteIbeamTest : public EngineLinesTest {
 protected:
  std::vector<std::string> shown(std::vector<std::u32string> lines) {
    engine_lines_shown().clear();
    run(std::move(lines));
    return engine_lines_shown();
  }
};

// A command that takes a file name: the name typed after it, as a folder
// or a workspace is wanted; other commands and lines keep their contexts.
TEST(CompleteTest, FileCommandContexts) {
  struct Case {
    std::u32string text;
    uint32_t context;
    std::u32string word;
  };
  const Case cases[] = {
      {U")load ws", CS_WORKSPACE, U"ws"},      {U"  )XLOAD \"my ws", CS_WORKSPACE, U"my ws"},
      {U")lib ", CS_FOLDER, U""},              {U")Wsid a/b", CS_WORKSPACE, U"a/b"},
      {U")load", CS_NAMES | CS_COMMANDS, U")load"},  // no blank yet: the command itself
      {U")loads x", CS_NAMES | CS_COMMANDS, U")loads x"},
      {U"x←load ws", CS_NAMES | CS_COMMANDS, U"ws"},
  };
  for (const Case& c : cases) {
    uint32_t flags = 0;
    std::u32string word = completion_context(c.text, c.text.size(), CS_SESSION, &flags);
    EXPECT_EQ(c.context | CS_SESSION, flags) << c.text.size();
    EXPECT_EQ(c.word, word);
  }
}

TEST_F(CompleteIbeamTest, QuadNamesKeywordsCommandsAndNames) {
  EXPECT_EQ((std::vector<std::string>{"3", " ⎕trap  ⎕trace  ⎕treq "}), shown({U"⊃2020⌶'⎕tr'", U"2⊃2020⌶'⎕tr'"}));
  EXPECT_EQ((std::vector<std::string>{"0"}), shown({U"+/(⊂'⎕QNULL')≡¨2⊃2020⌶'⎕'"}));
  EXPECT_EQ((std::vector<std::string>{"1"}), shown({U"∧/'⎕'=⊃¨2⊃2020⌶'⎕'"}));
  EXPECT_EQ((std::vector<std::string>{" )load "}), shown({U"2⊃2020⌶')lo'"}));
  EXPECT_EQ((std::vector<std::string>{" :EndIf  :EndInterface "}), shown({U"2⊃2020⌶(0 1152 ':EndI')"}));
  run({U"'ns'⎕NS''", U"ns.alpha←1", U"ns.alps←2", U"apple←3"});
  EXPECT_EQ((std::vector<std::string>{"2", " alpha  alps "}), shown({U"⊃2020⌶'x←ns.al'", U"2⊃2020⌶'x←ns.al'"}));
  EXPECT_EQ((std::vector<std::string>{" apple "}), shown({U"2⊃2020⌶'ap'"}));
  EXPECT_EQ((std::vector<std::string>{"ns.al"}), shown({U"1(2020⌶)'x←ns.al'"}));
  EXPECT_EQ((std::vector<std::string>{"0"}), shown({U"≢2⊃2020⌶'apple'"})) << "a candidate must be longer";
}

TEST_F(CompleteIbeamTest, ArgumentErrorsAndUserCommands) {
  EXPECT_EQ((std::vector<std::string>{"ERROR 5", "ERROR 11", "ERROR 4", "ERROR 11", "ERROR 4"}),
            shown({U"2020⌶'aa' 'bb'", U"4(2020⌶)'a'", U"(1 1)(2020⌶)'a'", U"2020⌶1 2", U"2020⌶2 2⍴'ab'"}));
  run({U"old←2350⌶']box.run' ']box.go' ']tools'"});
  EXPECT_EQ((std::vector<std::string>{"0", " ]box "}), shown({U"≢old", U"2⊃2020⌶']b'"}));
}

}  // namespace
}  // namespace tv::test
