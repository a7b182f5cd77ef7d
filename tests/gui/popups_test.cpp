// The interpreter's own message boxes: suppressed boxes answer by default,
// and "don't ask again" answers are kept in the settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gui/popups.h"
#include "base/config.h"

namespace tv::test {
namespace {

using namespace tv::gui;

int g_shown = 0;
int g_press = 0;        // the button position the user presses
bool g_tick = false;    // ticks the check box
bool g_had_box = false; // the box had a check box

int fake_box(const std::u32string&, const std::u32string&, int, bool* checked) {
  ++g_shown;
  g_had_box = checked != nullptr;
  if (checked) *checked = g_tick;
  return g_press;
}

class PopupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = "/tmp/tarvok_popups_" + std::to_string(getpid());
    std::string cmd = "mkdir -p " + dir_;
    ASSERT_EQ(0, std::system(cmd.c_str()));
    ini_ = dir_ + "/settings";
    std::ofstream(ini_) << "# settings\nConfirmations\\SaveSessionReminder=-1\n";
    setenv("INIFILE", ini_.c_str(), 1);
    unsetenv("TARVOK_NOPOPUPS");
    unsetenv("RunAsService");
    settings_reload();
    g_message_box_hook = fake_box;
    g_shown = 0;
    g_tick = false;
  }
  void TearDown() override {
    g_message_box_hook = nullptr;
    unsetenv("INIFILE");
    unsetenv("TARVOK_NOPOPUPS");
    settings_reload();
    std::string cmd = "rm -rf " + dir_;
    (void)std::system(cmd.c_str());
  }
  std::string settings() {
    std::ifstream in(ini_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_, ini_;
};

TEST_F(PopupsTest, SuppressedBoxesAnswerByDefault) {
  setenv("TARVOK_NOPOPUPS", "1", 1);
  EXPECT_TRUE(popups_suppressed());
  EXPECT_EQ(ID_NO, show_message_box(U"Save?", U"Tarvok", MB_YESNOCANCEL, ID_NO));
  EXPECT_EQ(ID_CANCEL, dont_ask_message_box(U"Go on?", U"", MB_OKCANCEL, ID_CANCEL, "IgnoreKeyboardWarning"));
  EXPECT_EQ(0, g_shown);
  // More than three characters count as 0; so does 0.
  for (const char* v : {"1000", "0"}) {
    setenv("TARVOK_NOPOPUPS", v, 1);
    EXPECT_FALSE(popups_suppressed()) << v;
  }
  g_press = 1;
  EXPECT_EQ(ID_YES, show_message_box(U"Save?", U"Tarvok", MB_YESNOCANCEL, ID_NO));
  EXPECT_EQ(1, g_shown);
}

TEST_F(PopupsTest, DontAskAgainIsRememberedOnlyWhenTicked) {
  // Not ticked: the answer is not kept.
  g_press = 2;
  EXPECT_EQ(ID_NO, dont_ask_message_box(U"Overwrite?", U"", MB_YESNO, ID_YES, "IgnoreConfigFileOverwrite"));
  EXPECT_TRUE(g_had_box);
  EXPECT_EQ(std::string::npos, settings().find("IgnoreConfigFileOverwrite"));
  // Ticked: kept, and the next call answers without a box.
  g_tick = true;
  EXPECT_EQ(ID_NO, dont_ask_message_box(U"Overwrite?", U"", MB_YESNO, ID_YES, "IgnoreConfigFileOverwrite"));
  EXPECT_NE(std::string::npos, settings().find("Confirmations\\IgnoreConfigFileOverwrite=7\n"));
  g_shown = 0;
  EXPECT_EQ(ID_NO, dont_ask_message_box(U"Overwrite?", U"", MB_YESNO, ID_YES, "IgnoreConfigFileOverwrite"));
  EXPECT_EQ(0, g_shown);
  // A stored -1 asks; ticking then replaces the line rather than adding one.
  g_press = 1;
  EXPECT_EQ(ID_OK, dont_ask_message_box(U"Save the session?", U"", MB_OKCANCEL, ID_CANCEL, "SaveSessionReminder"));
  EXPECT_EQ(1, g_shown);
  std::string s = settings();
  EXPECT_NE(std::string::npos, s.find("Confirmations\\SaveSessionReminder=1\n"));
  EXPECT_EQ(std::string::npos, s.find("=-1"));
  EXPECT_EQ(0u, s.find("# settings\n"));
  // Without a name: no check box, nothing stored.
  EXPECT_EQ(ID_OK, dont_ask_message_box(U"Plain", U"", MB_OKCANCEL, ID_CANCEL, ""));
  EXPECT_FALSE(g_had_box);
  EXPECT_EQ(s, settings());
}

}  // namespace
}  // namespace tv::test
