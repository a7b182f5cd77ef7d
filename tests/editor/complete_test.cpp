// Completion: reduction of the text before the caret, candidates, and
// I-beams 2020 and 2350.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editor/complete.h"
#include "editor/termkeys.h"
#include "base/config.h"
#include "base/keys.h"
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

// The box's keys: the evaluate key before the common key before an accept
// key before a close key; the modifiers must match exactly; a pair with
// neither key set takes Tab and Escape.
TEST(CompleteTest, KeysOfTheBox) {
  CompletionKeys k;
  k.accept[0] = 0x27;    // Right
  k.accept[1] = 0x109;   // Shift+Tab
  k.close[1] = 0x225;    // Control+Left
  k.common = 0x74;       // F5
  k.evaluate = 0x20074;  // F5 with a scan code: the same key, and it wins
  struct Case {
    uint32_t pressed;
    CompletionAction action;
  } cases[] = {{0x27, CA_ACCEPT}, {0x127, CA_NONE},   {0x109, CA_ACCEPT}, {0x09, CA_NONE}, {0x225, CA_CLOSE},
               {0x25, CA_NONE},   {0x74, CA_EVALUATE}, {0x1B, CA_NONE},   {0, CA_NONE}};
  for (const Case& c : cases) EXPECT_EQ(c.action, completion_key_action(k, c.pressed)) << std::hex << c.pressed;
  k.evaluate = 0;
  EXPECT_EQ(CA_COMMON, completion_key_action(k, 0x74));

  // From the settings file: only the second accept key set.
  std::string file = ::testing::TempDir() + "complete_keys_" + std::to_string(::getpid());
  std::ofstream(file) << "AutoComplete\\CompleteKey2=39\nAutoComplete\\EvalKey1=x\n";
  setenv("INIFILE", file.c_str(), 1);
  settings_reload();
  CompletionKeys read = completion_keys();
  unsetenv("INIFILE");
  settings_reload();
  std::filesystem::remove(file);
  EXPECT_EQ(0u, read.accept[0]);
  EXPECT_EQ(39u, read.accept[1]);
  EXPECT_EQ(27u, read.close[0]);
  EXPECT_EQ(0u, read.evaluate);
  EXPECT_EQ(CA_NONE, completion_key_action(read, 9));
  EXPECT_EQ(CA_CLOSE, completion_key_action(read, 27));

  // The terminal's codes as key words.
  EXPECT_EQ(0x09u, window_key_word(IC_HT));
  EXPECT_EQ(0x1Bu, window_key_word(IC_EP));
  EXPECT_EQ(0x74u, window_key_word(-256 - 5));
  EXPECT_EQ(0x127u, window_key_word(-67));
  EXPECT_EQ(0x141u, window_key_word(U'A'));
  EXPECT_EQ(0x41u, window_key_word(U'a'));
  EXPECT_EQ(0u, window_key_word(U'⍴'));

  EXPECT_EQ(U"⎕arb", completion_common(U"⎕arbin", U"⎕arbout"));
  EXPECT_EQ(U"", completion_common(U"abc", U"xbc"));
  EXPECT_EQ(U"ab", completion_common(U"ab", U"abc"));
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
  run({U"old←2350⌶old"});  // the commands are the interpreter's, not the workspace's
}

}  // namespace
}  // namespace tv::test
