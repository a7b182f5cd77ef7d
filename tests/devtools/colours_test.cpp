// Colour schemes: their records in the settings file, loading only the
// codes a scheme holds, and refusing damaged values.
#include "devtools/colours.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/config.h"

namespace tv::test {
namespace {

using namespace tv::devtools;

// The tests write a settings file, load it, and call the scheme functions on a ColourTable of
// their own, so what a scheme changed can be read straight from the table. use() may be called
// again within a test: it replaces the file's whole text and reloads. The two ColourElements tests
// need no file, as they check only the table of rows and the encoding.
class ColoursTest : public ::testing::Test {
 protected:
  void SetUp() override { use(""); }
  void TearDown() override {
    unsetenv("INIFILE");
    settings_reload();
    std::remove(path_.c_str());
  }
  void use(const std::string& text) {
    path_ = "/tmp/tarvok-colours-" + std::to_string(getpid());
    std::ofstream(path_) << text;
    setenv("INIFILE", path_.c_str(), 1);
    settings_reload();
  }
  std::string path_;
};

// Pins the layout other code indexes by: tabs begin at rows 41, 56 and 67, and Error's background
// follows its name row.
TEST(ColourElements, SeventyThreeRowsInFourTabs) {
  const auto& rows = colour_elements();
  ASSERT_EQ(73u, rows.size());
  EXPECT_STREQ("Error", rows[1].name);
  EXPECT_EQ(129, rows[2].code);
  EXPECT_TRUE(rows[2].background);
  EXPECT_EQ(254, rows[40].code);
  EXPECT_EQ(1, rows[41].tab);
  EXPECT_EQ(2, rows[56].tab);
  EXPECT_EQ(3, rows[67].tab);
  EXPECT_STREQ("Background", rows[72].name);
  // The text has two digits a byte: 4 bytes of count and 73 records of 5 bytes make 369.
  EXPECT_EQ(369u, scheme_encode(scheme_records_of(ColourTable{})).size() / 2) << "the written size";
}

TEST(ColourElements, DataTextsGoodAndBad) {
  std::vector<SchemeRecord> r;
  // The count comes first, low byte first: 01000000 is one record. Then 81 is code 129, 00 the
  // background flag and 0A0B0C the colour.
  EXPECT_TRUE(scheme_decode("0100000081000A0B0C", &r));
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(129, r[0].code);
  EXPECT_EQ((Rgb{10, 11, 12}), r[0].colour);
  // In turn: nothing, a count cut short, a record cut short, a byte left over, a count of two with
  // one record, a digit that is not hexadecimal, and a huge count with no records.
  for (const char* bad : {"", "01", "0100000081000A0B", "0100000081000A0B0C00", "0200000081000A0B0C", "01000000810G0A0B0C",
                          "FFFFFFFF"})
    EXPECT_FALSE(scheme_decode(bad, &r)) << bad;
  std::vector<SchemeRecord> two{{1, false, {1, 2, 3}}, {254, true, {4, 5, 6}}};
  ASSERT_TRUE(scheme_decode(scheme_encode(two), &r));
  EXPECT_EQ(2u, r.size());
  EXPECT_EQ((Rgb{4, 5, 6}), r[1].colour);
}

TEST_F(ColoursTest, AShortSchemeChangesOnlyItsCodes) {
  std::vector<SchemeRecord> few{{132, false, {1, 2, 3}}, {132, true, {4, 5, 6}}, {254, true, {9, 9, 9}}};
  scheme_save("Mine", few, 0);
  ColourTable t;
  // Colours that are in no record, so a code left alone can be told from one set.
  t.fg[129] = {7, 7, 7};
  t.bg[129] = {8, 8, 8};
  // Saved as "Mine" and found as "mine": case does not matter.
  EXPECT_EQ(SCHEME_LOADED, scheme_load("mine", t, false));
  EXPECT_EQ((Rgb{1, 2, 3}), t.fg[132]);
  EXPECT_EQ((Rgb{4, 5, 6}), t.bg[132]);
  EXPECT_EQ((Rgb{7, 7, 7}), t.fg[129]) << "a code the scheme does not hold keeps its colour";
  EXPECT_EQ((Rgb{8, 8, 8}), t.bg[129]);
  EXPECT_EQ(SCHEME_LOADED, scheme_load("Mine", t, true));
  EXPECT_EQ((Rgb{9, 9, 9}), t.bg[129]) << "a single background: every Syntax background is code 254's";
  EXPECT_EQ((Rgb{7, 7, 7}), t.fg[129]);
}

TEST_F(ColoursTest, MissingAndDamagedSchemesChangeNothing) {
  // A count of zero is a valid scheme that holds nothing, so Good and _Hidden load and change no
  // colour.
  use("Colours\\Schemes\\Bad\\Data=0200000081000A0B0C\nColours\\Schemes\\_Hidden\\Data=00000000\n"
      "Colours\\Schemes\\Good\\Data=00000000\n");
  ColourTable t, before;
  EXPECT_EQ(SCHEME_DAMAGED, scheme_load("Bad", t, true));
  EXPECT_EQ(SCHEME_MISSING, scheme_load("None", t, true));
  EXPECT_EQ(SCHEME_MISSING, scheme_load("", t, true));
  EXPECT_TRUE(t.fg == before.fg && t.bg == before.bg);
  EXPECT_EQ(SCHEME_LOADED, scheme_load("_Hidden", t, true)) << "loaded by name";
  EXPECT_EQ((std::vector<std::string>{"Bad", "Good"}), scheme_names()) << "but never listed";
}

}  // namespace
}  // namespace tv::test
