// The configuration dialog's .NET Framework page: the framework list, the
// program configuration file's text made for the version chosen, and the
// file beside the program written and removed as its check box says.
#include "devtools/netconfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "devtools/toolwins.h"
#include "gui/backend/tools_screen.h"
#include "base/config.h"
#include "platform/utf8.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using namespace tv::gui;

// A screen that keeps the form, the fields given new values and those
// greyed or made usable again.
struct NetConfigScreen : ToolsScreen {
  std::map<int, bool> open;
  std::vector<ToolFormPage> form;
  std::map<int, std::u32string> set_fields;
  std::map<int, bool> enabled;
  bool show(int w, const std::u32string&, int, int, int, int) override { return open[w] = true; }
  void close(int w) override { open[w] = false; }
  bool shown(int w) override { return open[w]; }
  void set_tree(int, const std::vector<ToolNode>&, int) override {}
  void set_list(int, const std::vector<std::u32string>&, const std::vector<std::vector<std::u32string>>&) override {}
  void set_text(int, const std::u32string&, bool) override {}
  void set_status(int, const std::u32string&) override {}
  void set_pages(int, const std::vector<ToolPage>&) override {}
  void set_glyphs(int, const std::vector<ToolGlyph>&) override {}
  void set_docked(int, bool) override {}
  void set_form(int, const std::vector<ToolFormPage>& p) override { form = p; }
  void show_form_page(int, int) override {}
  void set_field(int, int id, const std::u32string& v) override { set_fields[id] = v; }
  void set_field_enabled(int, int id, bool on) override { enabled[id] = on; }
  void ask_text(int, int, const std::u32string&, const std::u32string&, const std::u32string&) override {}
  bool snapshot(int, const char*) override { return false; }
  const ToolField* field(int id) const {
    for (const ToolFormPage& p : form)
      for (const ToolField& f : p.fields)
        if (f.id == id) return &f;
    return nullptr;
  }
};

std::string netcfg_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class NetConfigTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    ini_ = "/tmp/tarvok-netconfig-" + std::to_string(getpid());
    std::ofstream(ini_) << "";
    setenv("INIFILE", ini_.c_str(), 1);
    settings_reload();
    std::u16string p = net_config_path();
    for (char16_t c : p) utf8_append(file_, c);
    std::remove(file_.c_str());
    events_ = tools_use_screen(&scr_);
    ToolsHost h;
    h.at_prompt = [] { return true; };
    tools_attach(h);
  }
  void TearDown() override {
    tools_detach();
    tools_use_screen(nullptr);
    std::remove(file_.c_str());
    std::remove(ini_.c_str());
    unsetenv("INIFILE");
    settings_reload();
    EngineLinesTest::TearDown();
  }
  void act(int what, int arg, const std::u32string& text = U"") {
    events_->act(TW_CONFIG, what, arg, text);
    tools_serve();
  }
  NetConfigScreen scr_;
  const ToolsEvents* events_ = nullptr;
  std::string ini_, file_;
};

TEST_F(NetConfigTest, TheVersionChosenMakesTheFileThatTheCheckBoxKeeps) {
  ASSERT_FALSE(file_.empty());
  EXPECT_NE(std::string::npos, file_.rfind(".config")) << file_;
  ASSERT_TRUE(tools_command(16437, U"", nullptr));
  const ToolField* version = scr_.field(NETCFG_VERSION);
  ASSERT_NE(nullptr, version);
  EXPECT_EQ(std::vector<std::u32string>{U"v4.0.30319"}, version->choices) << "Mono's runtime is listed";
  EXPECT_EQ(U"0", scr_.field(NETCFG_USE)->value) << "no file: not used";
  EXPECT_EQ(U"", scr_.field(NETCFG_TEXT)->value) << "no version chosen: no text";
  EXPECT_TRUE(scr_.field(NETCFG_TEXT)->block);
  // The version and the text are greyed while the box is clear.
  EXPECT_TRUE(version->disabled);
  EXPECT_TRUE(scr_.field(NETCFG_TEXT)->disabled);
  EXPECT_FALSE(scr_.field(NETCFG_USE)->disabled);

  act(TA_FIELD, NETCFG_USE, U"1");
  EXPECT_EQ((std::map<int, bool>{{NETCFG_VERSION, true}, {NETCFG_TEXT, true}}), scr_.enabled) << "usable once checked";
  act(TA_FIELD, NETCFG_VERSION, U"v4.0.30319");
  const std::u32string text = scr_.set_fields[NETCFG_TEXT];
  EXPECT_NE(std::u32string::npos, text.find(U"<supportedRuntime version=\"v4.0.30319\"/>")) << "made again at once";
  act(TA_COMMAND, TC_OK);
  EXPECT_FALSE(scr_.shown(TW_CONFIG));
  EXPECT_EQ(std::string(text.begin(), text.end()), netcfg_read_file(file_)) << "the file holds the text shown";
  EXPECT_NE(std::string::npos, netcfg_read_file(ini_).find("DotNetVer=v4.0.30319\n")) << "the choice is a setting";

  // Opened again: the file is used, the stored version chosen, its text shown.
  ASSERT_TRUE(tools_command(16437, U"", nullptr));
  EXPECT_EQ(U"1", scr_.field(NETCFG_USE)->value);
  EXPECT_EQ(U"v4.0.30319", scr_.field(NETCFG_VERSION)->value);
  EXPECT_EQ(text, scr_.field(NETCFG_TEXT)->value);
  EXPECT_FALSE(scr_.field(NETCFG_VERSION)->disabled);
  EXPECT_FALSE(scr_.field(NETCFG_TEXT)->disabled);
  // Unchecked: greyed again, and the file goes (the question's default,
  // yes, with no display).
  act(TA_FIELD, NETCFG_USE, U"0");
  EXPECT_EQ((std::map<int, bool>{{NETCFG_VERSION, false}, {NETCFG_TEXT, false}}), scr_.enabled);
  act(TA_COMMAND, TC_OK);
  EXPECT_FALSE(net_config_exists());
}

// (No fixture: the file beside the test program belongs to the test above,
// which may run at the same time in another process.)
TEST(NetConfigVersions, AStoredVersionNoLongerInstalledStaysChoosable) {
  EXPECT_EQ((std::vector<std::u32string>{U"v2.0.50727", U"v4.0.30319"}), net_version_choices(U"v2.0.50727"));
  EXPECT_EQ(std::vector<std::u32string>{U"v4.0.30319"}, net_version_choices(U""));
  EXPECT_NE(std::u32string::npos, net_config_text(U"v4").find(U"version=\"v4.0\""));
}

}  // namespace
}  // namespace tv::test
