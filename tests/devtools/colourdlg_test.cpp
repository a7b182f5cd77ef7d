// The colour-scheme dialog's rows: schemes chosen (short and damaged),
// single background, Save As, Delete and Apply, against a settings file of
// the test's own.
#include "devtools/colourdlg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "base/config.h"

namespace tv::test {
namespace {

using namespace tv::devtools;

// Each test gets its own settings file, with a scheme "two" of two records and a scheme "bad"
// whose data does not decode, and drives ColourDialog, the colour sets or the hot keys against it.
// The settings and the colour sets are shared by the whole process, so SetUp loads them from the
// file and TearDown loads them again without it. After a change to the file the order matters:
// settings_reload() first, then colour_display_reset(), which builds the sets from the settings
// just read.
class ColourDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side off each other's file.
    path_ = "/tmp/tarvok-colourdlg-" + std::to_string(getpid());
    // "two": Error's foreground red and the Syntax Background grey.
    std::vector<SchemeRecord> two = {{129, false, {255, 0, 0}}, {254, true, {200, 200, 200}}};
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is read. The data of "bad" gives a count of three records and then holds a single
    // byte.
    std::ofstream(path_) << "Colours\\Schemes\\two\\Data=" << scheme_encode(two) << "\n"
                         << "Colours\\Schemes\\bad\\Data=0300000081\n";
    setenv("INIFILE", path_.c_str(), 1);
    settings_reload();
    colour_display_reset();
  }
  void TearDown() override {
    // INIFILE goes before the reload, or the settings would be read from the test's file again.
    unsetenv("INIFILE");
    settings_reload();
    colour_display_reset();
    std::remove(path_.c_str());
  }
  // Finds a row by name, skipping rows without one. A background is taken to be the row right
  // after its foreground: Error is row 1, so its background is row 2. A row that is itself a
  // background is returned as it stands, and an unknown name gives the number of rows, which is no
  // valid index.
  static size_t row_of(const char* name, bool background) {
    const auto& e = colour_elements();
    for (size_t i = 0; i < e.size(); ++i)
      if (e[i].name && std::string(e[i].name) == name) return background && !e[i].background ? i + 1 : i;
    return e.size();
  }
  std::string path_;
};

const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGrey{200, 200, 200}, kBlue{0, 0, 255};

TEST_F(ColourDialogTest, ShortAndDamagedSchemes) {
  ColourDialog d;
  d.open();
  ASSERT_EQ(colour_elements().size(), d.colours().size());
  EXPECT_EQ(kBlack, d.colours()[row_of("Error", false)]) << "no scheme: black on white";
  // An empty text means success; otherwise the text is the message to show.
  EXPECT_EQ("", d.choose_scheme("two"));
  EXPECT_EQ("two", d.scheme());
  EXPECT_EQ(kRed, d.colours()[row_of("Error", false)]);
  EXPECT_EQ(kBlack, d.colours()[row_of("Primitive", false)]) << "a code the scheme lacks is left";
  EXPECT_EQ(kGrey, d.colours()[row_of("Comment", true)]) << "a Syntax background it lacks takes its Background";
  EXPECT_EQ(kWhite, d.colours()[row_of("Numeric Arrays", true)]) << "other tabs' backgrounds are left";
  EXPECT_EQ("There is an error with the selected scheme", d.choose_scheme("bad"));
  EXPECT_EQ("", d.scheme());
  EXPECT_EQ(kRed, d.colours()[row_of("Error", false)]) << "the rows stay";
  // A scheme that is not in the file gets the same message as a damaged one.
  EXPECT_EQ("There is an error with the selected scheme", d.choose_scheme("none"));
}

TEST_F(ColourDialogTest, SingleBackground) {
  ColourDialog d;
  d.open();
  EXPECT_TRUE(d.set_colour(row_of("Label", true), kBlue));
  EXPECT_EQ(kWhite, d.colours()[row_of("Comment", true)]) << "one row only";
  // Turning the switch on levels the rows at once, so the blue just given to Label is lost. From
  // then on a colour set on one Syntax background goes to them all, the Background row included.
  d.set_single_background(true);
  EXPECT_EQ(kWhite, d.colours()[row_of("Label", true)]) << "every Syntax background takes the Background's";
  d.set_colour(row_of("Label", true), kBlue);
  EXPECT_EQ(kBlue, d.colours()[row_of("Comment", true)]);
  EXPECT_EQ(kBlue, d.colours()[row_of("Background", false)]);
  EXPECT_EQ(kWhite, d.colours()[row_of("Character Vector", true)]) << "not another tab's";
  EXPECT_FALSE(d.set_colour(0, kBlue)) << "a separator takes no colour";
}

TEST_F(ColourDialogTest, SaveDeleteAndApply) {
  ColourDialog d;
  d.open();
  d.choose_scheme("two");
  d.set_colour(row_of("Primitive", false), kBlue);
  // A backslash separates the parts of a settings key, so within a name it would make a deeper
  // key.
  EXPECT_EQ("Invalid scheme name", d.save_as("a\\b"));
  EXPECT_EQ("", d.save_as("mine"));
  EXPECT_TRUE(ColourDialog::scheme_exists("mine"));
  std::vector<SchemeRecord> saved;
  ASSERT_TRUE(scheme_decode(settings_value("Colours\\Schemes\\mine\\Data"), &saved));
  EXPECT_EQ(colour_elements().size(), saved.size()) << "a record for every row";
  // A second dialog reads the scheme back from the settings, so these colours have been through
  // the stored form.
  ColourDialog e;
  e.open();
  EXPECT_EQ("", e.choose_scheme("mine"));
  EXPECT_EQ(kBlue, e.colours()[row_of("Primitive", false)]);
  EXPECT_EQ(kRed, e.colours()[row_of("Error", false)]);
  d.apply();
  EXPECT_STREQ("mine", settings_value("Colours\\SchemeName"));
  // The tables are indexed by code, not by row: 132 is the code of the Primitive row painted
  // above.
  EXPECT_EQ(kBlue, colour_display().fg[132]) << "the display set takes the rows";
  colour_display_reset();
  EXPECT_EQ(kBlue, colour_display().fg[132]) << "and is loaded so at the next start";
  // The dialog still has "mine" chosen, so deleting it must clear the choice too.
  d.delete_scheme("mine");
  EXPECT_FALSE(ColourDialog::scheme_exists("mine"));
  EXPECT_EQ("", d.scheme());
  EXPECT_TRUE(ColourDialog::scheme_exists("two")) << "others stay";
}

// The session set: the display set with Colours\SessionSchemeName over it
// (none: the display set); the print set: Printing\SchemeName over black
// on white; Colours\Settings' switches, all on unless set.
TEST_F(ColourDialogTest, SessionAndPrintSetsAndSwitches) {
  // One code only, 250, so that what comes from the session scheme can be told from what shows
  // through from the display set.
  std::vector<SchemeRecord> blue = {{250, false, {0, 0, 255}}};
  // Appending keeps the schemes SetUp wrote.
  std::ofstream(path_, std::ios::app) << "Colours\\Schemes\\blue\\Data=" << scheme_encode(blue) << "\n"
                                      << "Colours\\SchemeName=two\n";
  settings_reload();
  colour_display_reset();
  EXPECT_EQ(kRed, colour_session().fg[129]) << "the display scheme's";
  EXPECT_EQ(kBlack, colour_session().fg[250]);
  EXPECT_EQ(kBlack, colour_print().fg[129]) << "no print scheme";
  // -1 has every bit set, so each switch tests as on.
  EXPECT_EQ(-1, colour_switches());
  std::ofstream(path_, std::ios::app) << "Colours\\SessionSchemeName=blue\n"
                                      << "Printing\\SchemeName=two\n"
                                      << "Colours\\Settings=5\n";
  settings_reload();
  colour_display_reset();
  EXPECT_EQ(kBlue, colour_session().fg[250]) << "the session scheme's";
  EXPECT_EQ(kRed, colour_session().fg[129]) << "over the display set";
  EXPECT_EQ(kBlack, colour_display().fg[250]) << "the display set keeps its own";
  EXPECT_EQ(kRed, colour_print().fg[129]);
  EXPECT_EQ(kGrey, colour_print().bg[254]);
  // 5 is bits 1 and 4, the editor's and the tracer's switches together.
  EXPECT_EQ(COLOUR_EDITOR | COLOUR_TRACER, colour_switches());
}

TEST(RgbTextTest, RoundTrip) {
  Rgb c;
  ASSERT_TRUE(rgb_of_text("#0a10FF", &c));
  // Digits of either case are read: 0a is 10, 10 is 16 and FF is 255. Writing always gives
  // capitals.
  EXPECT_EQ((Rgb{10, 16, 255}), c);
  EXPECT_EQ("#0A10FF", rgb_text(c));
  // Each text breaks one rule: empty, no #, a digit short, a digit that is not hexadecimal, a
  // digit too many.
  for (const char* bad : {"", "0A10FF", "#0A10F", "#0A10FG", "#0A10FF0"}) EXPECT_FALSE(rgb_of_text(bad, &c)) << bad;
}

// Hot keys: a scheme's own is shown when it is chosen; storing one that
// another scheme has either takes it from that scheme or keeps both as
// they were; Save As and Apply leave a scheme's hot key alone.
TEST_F(ColourDialogTest, HotKeysOfSchemes) {
  ColourDialog d;
  d.open();
  EXPECT_EQ(0u, d.hot_key());
  ASSERT_EQ("", d.save_as("one"));
  d.set_hot_key(0x374);  // Control+Shift+F5
  // No other scheme has the key yet, so true, which takes it from its holder, has nothing to take
  // here.
  d.store_hot_key(true);
  EXPECT_EQ(0x374u, scheme_hot_key("one"));
  // 0x20374 differs from 0x374 only above the low 16 bits. The modifier bits 0x300 do count, so
  // plain 0x74 finds no scheme.
  EXPECT_EQ("one", scheme_of_hot_key(0x20374)) << "the scan code is not compared";
  EXPECT_EQ("", scheme_of_hot_key(0x74));
  // The second argument names a scheme to pass over, whatever its case; with "one" left out nobody
  // holds the key.
  EXPECT_EQ("", scheme_of_hot_key(0x374, "ONE"));
  d.apply();
  EXPECT_EQ(0x374u, scheme_hot_key("one")) << "Apply keeps it";

  EXPECT_EQ("", d.choose_scheme("two"));
  EXPECT_EQ(0u, d.hot_key());
  d.set_hot_key(0x374);
  EXPECT_EQ("one", d.hot_key_taken());
  // With false the clash is settled for the holder: "one" keeps the key and the dialog drops the
  // one entered.
  d.store_hot_key(false);
  EXPECT_EQ(0u, d.hot_key()) << "two's own again";
  EXPECT_EQ(0u, scheme_hot_key("two"));
  EXPECT_EQ(0x374u, scheme_hot_key("one"));
  d.set_hot_key(0x374);
  d.store_hot_key(true);
  EXPECT_EQ(0x374u, scheme_hot_key("two"));
  EXPECT_EQ(0u, scheme_hot_key("one"));
  EXPECT_EQ("two", scheme_of_hot_key(0x374));

  // No scheme chosen, or one not in the file: nothing is written.
  EXPECT_NE("", d.choose_scheme("bad"));
  // The failed choice left no scheme chosen, so there is none to store the key under.
  d.set_hot_key(0x41);
  d.store_hot_key(true);
  EXPECT_EQ("", scheme_of_hot_key(0x41));
  EXPECT_EQ(nullptr, settings_value("Colours\\Schemes\\bad\\HotKey"));
}

// A scheme's hot key held shows that scheme; let go, the configured one
// comes back. Another key, or a second press, changes nothing.
TEST_F(ColourDialogTest, HotKeyPreview) {
  scheme_set_hot_key("two", 0x374);
  EXPECT_FALSE(scheme_preview_start(0x74));
  // Ending a preview that never started reports false, so a caller can tell whether the release
  // was of a preview.
  EXPECT_FALSE(scheme_preview_end());
  EXPECT_EQ(kBlack, colour_display().fg[129]);
  EXPECT_TRUE(scheme_preview_start(0x374));
  EXPECT_TRUE(scheme_preview_active());
  EXPECT_EQ(kRed, colour_display().fg[129]);
  EXPECT_FALSE(scheme_preview_start(0x374));
  EXPECT_TRUE(scheme_preview_end());
  EXPECT_FALSE(scheme_preview_active());
  EXPECT_EQ(kBlack, colour_display().fg[129]);
  // The hot key can be stored though the scheme's data is damaged, so the data is only found bad
  // when the preview tries to load it.
  scheme_set_hot_key("bad", 0x375);
  EXPECT_FALSE(scheme_preview_start(0x375)) << "a damaged scheme";
  EXPECT_FALSE(scheme_preview_active());
}

}  // namespace
}  // namespace tv::test
