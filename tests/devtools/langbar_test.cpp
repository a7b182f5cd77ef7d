// The Language Bar's elements: their order, their texts in the settings
// file, the installed set, the tips and the remote IDE's export.
#include "devtools/langbar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/config.h"
#include "gui/charkeys.h"

namespace tv::test {
namespace {

using namespace tv::devtools;

// Each settings line in these tests is this prefix, the element's key, a backslash, then a field
// and its value.
const std::string kE = "LanguageBar\\Elements\\";

std::vector<std::string> keys(const std::vector<LangBarElement>& e) {
  std::vector<std::string> out;
  for (const auto& x : e) out.push_back(x.key);
  return out;
}

TEST(LanguageBar, OrderAndSavedNames) {
  // The numbers compare by value: as text, 10 would come before 2.
  auto e = langbar_parse(kE + "10:x\\av char=x\n" + kE + "2:y\\av char=y\n" + kE + "name\\av char=n\n" + kE +
                         "Abc\\av char=a\n");
  EXPECT_EQ((std::vector<std::string>{"2:y", "10:x", "Abc", "name"}), keys(e)) << "numbers, then names without case";
  // Saving renumbers by position in steps of two with three digits, so the element at index 1
  // becomes 004, whatever its old number. A key without a number gets one.
  EXPECT_EQ((std::vector<std::string>{"002:y", "004:x", "006:Abc", "008:name"}), langbar_saved_keys(e));
  EXPECT_EQ((std::vector<std::string>{"002:y", "004:x", "006:Abc", "008:name"}), keys(langbar_parse(langbar_lines(e))));
}

// Dragging: in front of the element dropped on, unless that is none, the
// element itself or its right neighbour (the order stays).
TEST(LanguageBar, MovesAndSpacers) {
  struct Case {
    size_t from, to;
    const char* order;
  } cases[] = {
      {0, 2, "bac"}, {2, 0, "cab"}, {0, 3, "abc"}, {1, 1, "abc"}, {1, 2, "abc"}, {2, 1, "acb"}, {7, 0, "abc"},
  };
  for (const Case& c : cases) {
    // The list is built afresh for each case because the move changes it in place.
    auto e = langbar_parse(kE + "1:a\\av char=a\n" + kE + "2:b\\av char=b\n" + kE + "3:c\\av char=c\n");
    bool moved = langbar_move(e, c.from, c.to);
    std::string order;
    for (const auto& x : e) order += static_cast<char>(x.character);
    EXPECT_EQ(c.order, order) << c.from << " onto " << c.to;
    // The result tells whether the order changed, so a drop that leaves abc must return false.
    EXPECT_EQ(order != "abc", moved);
  }
  auto e = langbar_parse(kE + "1:a\\av char=a\n");
  langbar_insert_spacer(e, 0);
  // An index past the end appends, so the spacer lands behind the one element.
  langbar_insert_spacer(e, 9);
  ASSERT_EQ(3u, e.size());
  EXPECT_TRUE(e[0].spacer && e[2].spacer && !e[1].spacer);
  EXPECT_EQ((std::vector<std::string>{"002:<blank>", "004:a", "006:<blank>"}), keys(langbar_parse(langbar_lines(e))))
      << "spacers are saved and read back";
}

TEST(LanguageBar, ElementsGoodAndBad) {
  // Lines with the same key fill one element, as the two for rho do. Only rho, the blank and bs
  // survive: an entry is dropped when its character text is longer than one character, when it has
  // no character and is no spacer, or when its key or field is missing. Lines under another prefix
  // are ignored.
  auto e = langbar_parse("# comment\n" + kE + "2:rho\\av char=⍴\n" + kE + "2:rho\\help text=Shape\\nReshape\n" + kE +
                         "4:<blank>\\display=\n" + kE + "6:two\\av char=ab\n" + kE + "8:none\\display=z\n" + kE +
                         "oops\n" + kE + "\\av char=q\n" + "Other\\x\\av char=w\n" + kE + "10:bs\\av char=\\\n");
  ASSERT_EQ(3u, e.size());
  EXPECT_EQ(U'⍴', e[0].character);
  EXPECT_EQ(U"⍴", e[0].display) << "a missing display takes the character";
  EXPECT_EQ(U"rho (⍴)", e[0].description);
  // The file holds a backslash and an n, which become a line break, and the last line gets its own
  // break too.
  EXPECT_EQ(U"Shape\r\nReshape\r\n", e[0].help_text);
  EXPECT_TRUE(e[1].spacer);
  EXPECT_EQ(U"", e[1].display);
  // A single backslash is the character itself, not the start of an escape.
  EXPECT_EQ(U'\\', e[2].character);
  auto back = langbar_parse(langbar_lines(e));
  ASSERT_EQ(3u, back.size());
  EXPECT_EQ(U"Shape\r\nReshape\r\n", back[0].help_text) << "two lines read back as two lines";
  EXPECT_TRUE(back[1].spacer);
}

class LanguageBarFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "/tmp/tarvok-langbar-" + std::to_string(getpid());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // settings are reloaded.
    std::ofstream(path_) << "TabStops=6\n" << kE << "9:old\\av char=o\n";
    setenv("INIFILE", path_.c_str(), 1);
    settings_reload();
    char_keys_unload();
  }
  void TearDown() override {
    // The variable goes before the reload, so that later tests do not keep the settings of this
    // file, which is then removed.
    unsetenv("INIFILE");
    settings_reload();
    char_keys_unload();
    std::remove(path_.c_str());
  }
  std::string path_;
};

TEST_F(LanguageBarFile, SavedAndLoaded) {
  auto e = langbar_load();
  ASSERT_EQ(1u, e.size());
  auto d = langbar_defaults(TARVOK_SOURCE_DIR "/docs/languagebar.settings");
  ASSERT_GT(d.size(), 80u);
  EXPECT_EQ(U'←', d[0].character);
  langbar_save(d);
  auto again = langbar_load();
  // A save replaces the whole installed set instead of merging into it, so 9:old is gone.
  ASSERT_EQ(d.size(), again.size()) << "the old element went";
  EXPECT_EQ("002:LeftArrow", again[0].key);
  EXPECT_EQ(6, config_int("TabStops", 0)) << "other settings stay";
  size_t rho = 0;
  while (rho < d.size() && d[rho].character != U'⍴') ++rho;
  // Stops the test if the search ran off the end, since d[rho] is read next.
  ASSERT_LT(rho, d.size());
  EXPECT_EQ(U"Language/Symbols/Rho", d[rho].help_topic);
  EXPECT_EQ(U"\r\nKeyboard: Alt+r\r\n\r\nShape\r\nReshape\r\n", langbar_tip(d[rho])) << "the shipped character keys";
  // With no key for the character and no help text, only the keyboard line and its blank line
  // remain.
  LangBarElement odd;
  odd.character = U'☃';
  EXPECT_EQ(U"\r\nKeyboard: Not available on this layout\r\n\r\n", langbar_tip(odd));
  // The chr field is the character's code point in decimal: ⍴ is U+2374, which is 9076.
  EXPECT_EQ("<LanguageBarElement><desc>UmhvICjijbQp</desc><chr>9076</chr><text>U2hhcGUNClJlc2hhcGUNCg==</text>"
            "</LanguageBarElement>",
            langbar_xml({d[rho]}));
}

}  // namespace
}  // namespace tv::test
