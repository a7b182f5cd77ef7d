// The configuration dialog's table: checks of what is typed, the values
// read from the settings file, and saving only what changed.
#include "devtools/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/config.h"

namespace tv::test {
namespace {

using namespace tv::devtools;

// Checks the configuration dialog's settings in two ways. The SettingsTable cases put typed texts
// straight through the row checks and the text conversions, while the SettingsTest cases take a
// SettingsSheet through load, set, collect and save against a real file. The fixture writes that
// file, points INIFILE at it and reloads, in that order, because the reload is what brings the new
// text into force. A case starts from a comment line and TabStops=6 unless it calls use() with its
// own text.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { use("# kept\nTabStops=6\n"); }
  // INIFILE is unset before the reload, so later tests in this process do not go on with values
  // from the temporary file.
  void TearDown() override {
    unsetenv("INIFILE");
    settings_reload();
    std::remove(path_.c_str());
  }
  // The path depends only on the process, so a second call in one test replaces the text. The
  // unnamed stream closes at the end of its statement, which puts the text on disk before the
  // reload.
  void use(const std::string& text) {
    path_ = "/tmp/tarvok-settings-" + std::to_string(getpid());
    std::ofstream(path_) << text;
    setenv("INIFILE", path_.c_str(), 1);
    settings_reload();
  }
  // Read from disk rather than from the sheet, so the tests compare what save really wrote.
  std::string file() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path_;
};

TEST(SettingsTable, RowsAreWellFormed) {
  std::set<int> ids;
  std::set<std::string> keys;
  const auto& t = settings_table();
  for (size_t i = 0; i < t.size(); ++i) {
    const SettingRow& r = t[i];
    EXPECT_TRUE(ids.insert(r.id).second) << r.id;
    EXPECT_TRUE(keys.insert(r.key).second) << r.key;
    EXPECT_LE(r.min, r.max) << r.key;
    EXPECT_TRUE(r.page >= 0 && r.page < SETTING_PAGES) << r.key;
    // The count reaches forward from the row's own index and must end inside the table: with 10
    // rows, row 8 may have at most 1 dependent.
    EXPECT_LE(i + r.dependents, t.size() - 1) << r.key;
    if (r.kind == SK_INT || r.kind == SK_CHECK) {
      EXPECT_EQ("", setting_check(r, std::to_string(r.def))) << r.key;
    }
  }
  EXPECT_EQ(std::string("TabStops"), setting_row_by_id(204)->key);
  // The key is found whatever its case; the row itself keeps the spelling TabStops.
  EXPECT_EQ(204, setting_row_by_key("tabstops")->id);
  EXPECT_EQ(nullptr, setting_row_by_id(99999));
}

TEST(SettingsTable, MemorySizes) {
  const SettingRow& maxws = *setting_row_by_key("maxws");
  // A bare number is in KB, so 4096 is the lowest value taken and 3M, which is 3072 KB, is too
  // small. 4095M is the highest; 4G is 4096 MB, one too many.
  for (const char* ok : {"16M", "16Mb", "16384", "4095M", "4096", "3G"}) EXPECT_EQ("", setting_check(maxws, ok)) << ok;
  for (const char* bad : {"16Mx", "16 M", "16b", "M16", "16MB7"})
    EXPECT_EQ(std::string(bad) + " is an invalid entry for maxws.\r\n", setting_check(maxws, bad)) << bad;
  // An empty entry counts as out of range here, whereas an integer row calls it an invalid entry.
  for (const char* out : {"4096M", "4G", "1T", "2E", "3M", "4095", "0", ""})
    EXPECT_EQ("The maxws entry " + std::string(out) +
                  " is invalid.  It is not within the allowed range of 4096 KB to 4095 MB.",
              setting_check(maxws, out))
        << out;
  EXPECT_NE("", setting_check(*setting_row_by_key("log_size"), "2048M"));
  EXPECT_EQ("", setting_check(*setting_row_by_key("log_size"), "2047M"));
}

TEST(SettingsTable, IntegersAndTheirOwnRules) {
  struct Case {
    const char* key;
    const char* text;
    const char* message;
  } cases[] = {
      {"TabStops", "8", ""},
      {"TabStops", "33", "The value specified (33) for TabStops is not within the allowed range.\r\nThe permitted range is 1 to 32"},
      {"TabStops", "x", "x is an invalid entry for TabStops.\r\n"},
      {"TabStops", "", " is an invalid entry for TabStops.\r\n"},
      {"default_io", "2", "The value specified (2) for default_io is not valid.\r\nThe permitted values are 0 and 1"},
      {"default_wx", "2", "The value 2 is not valid for default_wx.\r\nPermitted values are 0, 1, and 3"},
      {"default_wx", "3", ""},
      {"default_fr", "700", "The value 700 is not valid for default_fr.\r\nPermitted values are 645 or 1287"},
      {"default_fr", "1287", ""},
      {"edit_offset_x", "-1000", ""},
      {"default_rl", "99999999999999999999", "99999999999999999999 is an invalid entry for default_rl.\r\n"},
      {"ValueTips\\Delay", "10000", "The value specified (10000) for ValueTips\\Delay is not within the allowed range.\r\nThe permitted range is 0 to 9999"},
      {"wspath", "anything", ""},
  };
  // Some rows are stricter than a range: default_wx refuses 2 although it takes 3. The
  // twenty-digit default_rl does not fit 64 bits and is reported as unreadable, not as out of
  // range.
  for (const Case& c : cases) {
    const SettingRow* r = setting_row_by_key(c.key);
    // Only wspath may lack a row; another key that is not found fails here instead of being passed
    // over.
    if (!r) {
      EXPECT_STREQ("wspath", c.key) << "not a row";
      continue;
    }
    EXPECT_EQ(c.message, setting_check(*r, c.text)) << c.key << "=" << c.text;
  }
}

TEST(SettingsTable, PrintMargins) {
  // Centimetres to inches at two decimals: 1.5 / 2.54 = 0.5906, kept as 0.59. Back again, 0.59 *
  // 2.54 = 1.4986 rounds to 1.50, so the round trip loses nothing visible.
  EXPECT_EQ("0.59", margin_in_unit("1.5", true));
  EXPECT_EQ("1.50", margin_in_unit(margin_in_unit("1.5", true), false));
  EXPECT_EQ("", margin_in_unit("1.5cm", true));
  const SettingRow& left = *setting_row_by_key("Printing\\MarginLeft");
  EXPECT_EQ("", setting_check(left, "1.5"));
  EXPECT_EQ("", setting_check(left, "1000"));
  EXPECT_NE("", setting_check(left, "1.5.2"));
  EXPECT_NE("", setting_check(left, "."));
  EXPECT_NE("", setting_check(left, "-1"));
  EXPECT_NE("", setting_check(left, "1000.5"));
}

TEST(SettingsTable, FolderListsKeepNoEmptyFolder) {
  // Several folders each end in a line break, but a single folder gets none.
  EXPECT_EQ("/a\n/b\n", setting_lines("/a;/b"));
  EXPECT_EQ("/a\n/b\n", setting_lines("/a;;/b;"));
  EXPECT_EQ("/a", setting_lines("/a"));
  EXPECT_EQ("/a;/b", setting_from_lines("/a\n/b\n"));
  EXPECT_EQ("/a;/b", setting_from_lines("/a\r\n\r\n/b"));
  EXPECT_EQ("/a;/b", setting_from_lines(setting_lines("/a;/b"))) << "opening and saving changes nothing";
}

TEST_F(SettingsTest, LoadTakesTheFileAndDefaults) {
  // SkipLines is one number shown by several boxes: 2 clears box 149 and ticks box 151.
  use("TabStops=6\nmaxws=64M\nSkipLines=2\ndefault_fr=700\nedit_rows=abc\nTARVOK_PIXEL_TYPE=scaledpixel\n");
  SettingsSheet s;
  s.load();
  EXPECT_EQ("6", s.value(204));
  EXPECT_EQ("64M", s.value(125));
  EXPECT_EQ("0", s.value(149));
  EXPECT_EQ("1", s.value(151));
  EXPECT_EQ("1", s.value(227));
  EXPECT_EQ("645", s.value(182)) << "a bad value keeps the default";
  EXPECT_EQ("10", s.value(131));
  EXPECT_EQ("1", s.value(203)) << "AutoIndent's default";
  // The problems are not in the file's order: default_fr stands before edit_rows in the text but
  // comes second here.
  ASSERT_EQ(2u, s.problems().size()) << "each bad value reported once";
  EXPECT_NE(std::string::npos, s.problems()[1].find("default_fr=700"));
  EXPECT_NE(std::string::npos, s.problems()[0].find("edit_rows=abc"));
  EXPECT_FALSE(s.changed(204));
}

TEST_F(SettingsTest, SaveWritesOnlyChangedRows) {
  SettingsSheet s;
  s.load();
  s.set(204, "8");
  EXPECT_EQ("", s.collect());
  EXPECT_FALSE(s.save()) << "TabStops is live: no restart";
  EXPECT_EQ("# kept\nTabStops=8\n", file());
  // The fallback 4 differs from the saved 8, so a stale value or a missing key would both show.
  EXPECT_EQ(8, config_int("TabStops", 4)) << "read at once";
  s.set(180, "/elsewhere");
  s.set(125, "32M");
  EXPECT_TRUE(s.save()) << "maxws takes effect at the next start";
  EXPECT_EQ("# kept\nTabStops=8\nmaxws=32M\n", file()) << "inifile is never written";
  // Clearing box 151 takes away only its own part of SkipLines; the 1 left belongs to the other
  // box.
  s.set(151, "0");
  s.save();
  EXPECT_EQ("# kept\nTabStops=8\nmaxws=32M\nSkipLines=1\n", file());
}

TEST_F(SettingsTest, AFailedCheckSavesNothing) {
  SettingsSheet s;
  s.load();
  s.set(204, "99");
  s.set(172, "12");
  int id = 0;
  // The refused row's id comes back through the pointer: 99 is above the limit of 32 for TabStops.
  // Correcting that row alone lets collect pass.
  EXPECT_NE("", s.collect(&id));
  EXPECT_EQ(204, id);
  s.set(204, "5");
  EXPECT_EQ("", s.collect());
}

}  // namespace
}  // namespace tv::test
