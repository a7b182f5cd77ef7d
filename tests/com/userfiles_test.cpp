// The Language Bar's machine-wide defaults copied into the user's settings,
// and the user's files folder.
#include "com/userfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/config.h"
#include "support/fresh_dir.h"

namespace tv::test {
namespace {

class LangBarDefaultsTest : public ::testing::Test {
 protected:
  std::string dir_;
  void SetUp() override {
    dir_ = ::testing::TempDir() + "userfiles_" + std::to_string(::getpid()) + "/";
    tv::test::fresh_dir(dir_);
    std::filesystem::create_directories(dir_ + "etc/tarvok");
    setenv("INIFILE", (dir_ + "user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ + "none:relative:" + dir_ + "etc").c_str(), 1);
    settings_reload();
  }
  void TearDown() override {
    unsetenv("INIFILE");
    unsetenv("XDG_CONFIG_DIRS");
    settings_reload();
    std::filesystem::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + name) << text; }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(LangBarDefaultsTest, MachineLinesReplaceTheUsersOnlyWhenThereAreAny) {
  const std::string user =
      "# mine\nPFKey=3\nLanguageBar\\Elements\\002:x\\av char=x\nlanguagebar\\old=1\nDock\\LanguageBar=docked\n";
  write("user", user);
  // No machine file, and a machine file without Language Bar lines: the
  // user's file is not touched.
  EXPECT_EQ("", tv::com::machine_settings_path());
  EXPECT_FALSE(tv::com::refresh_language_bar_defaults());
  write("etc/tarvok/settings", "PFKey=9\n# LanguageBar\\Elements\\x=1\n");
  EXPECT_EQ(dir_ + "etc/tarvok/settings", tv::com::machine_settings_path());
  EXPECT_FALSE(tv::com::refresh_language_bar_defaults());
  EXPECT_EQ(user, read("user"));
  // With them: every user line under the prefix goes (any case), the
  // machine's come in their order, the first of two names wins, other
  // lines stay where they were.
  write("etc/tarvok/settings",
        "PFKey=9\n  LanguageBar\\Elements\\002:x\\av char=y\r\nLanguageBar\\Elements\\002:x\\help text=a\\nb\n"
        "LANGUAGEBAR\\Elements\\002:x\\av char=z\nLanguageBar\\=empty name\nLanguageBarX=not under it\n");
  EXPECT_TRUE(tv::com::refresh_language_bar_defaults());
  EXPECT_EQ("# mine\nPFKey=3\nDock\\LanguageBar=docked\n"
            "LanguageBar\\Elements\\002:x\\av char=y\nLanguageBar\\Elements\\002:x\\help text=a\\nb\n",
            read("user"));
  ASSERT_NE(nullptr, settings_value("LanguageBar\\Elements\\002:x\\av char"));
  EXPECT_STREQ("y", settings_value("LanguageBar\\Elements\\002:x\\av char"));
}

// At start the machine's bar comes in only while the user has none: a bar
// the user has reordered survives the next start.
TEST_F(LangBarDefaultsTest, AtStartTheUsersOwnBarIsKept) {
  write("etc/tarvok/settings", "LanguageBar\\Elements\\002:a\\av char=a\nLanguageBar\\Elements\\004:b\\av char=b\n");
  const std::string machine = dir_ + "etc/tarvok/settings";
  const std::string mine = "PFKey=3\nLanguageBar\\Elements\\002:b\\av char=b\nLanguageBar\\Elements\\004:a\\av char=a\n";
  write("user", mine);
  settings_reload();
  EXPECT_FALSE(tv::com::seed_language_bar_defaults_from(machine));
  EXPECT_EQ(mine, read("user"));
  // No element of the user's yet (a line beside the elements does not
  // count): the machine's come in.
  write("user", "PFKey=3\nLanguageBar\\Visible=1\n");
  settings_reload();
  EXPECT_TRUE(tv::com::seed_language_bar_defaults_from(machine));
  EXPECT_EQ("PFKey=3\nLanguageBar\\Elements\\002:a\\av char=a\nLanguageBar\\Elements\\004:b\\av char=b\n", read("user"));
}

TEST(UserFilesFolder, FromTheDocumentsFolderAndKept) {
  std::string dir = ::testing::TempDir() + "userdirs_" + std::to_string(::getpid());
  tv::test::fresh_dir(dir);
  struct Case {
    const char* docs_env;    // XDG_DOCUMENTS_DIR, or null
    const char* dirs_line;   // the line of user-dirs.dirs, or null
    std::string expected;
  } cases[] = {
      {"/data/Docs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"", "/data/Docs"},
      {"relative", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"", "/home/u/Papers"},
      {nullptr, "XDG_DOCUMENTS_DIR=\"/srv/docs\"", "/srv/docs"},
      {nullptr, "XDG_DOCUMENTS_DIR=\"$HOME/\"", "/home/u"},
      {nullptr, "XDG_DOCUMENTS_DIR=\"Papers\"", "/home/u/Documents"},
      {nullptr, nullptr, "/home/u/Documents"},
  };
  const char* home = getenv("HOME");
  const std::string saved_home = home ? home : "";
  setenv("HOME", "/home/u", 1);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  for (const Case& c : cases) {
    if (c.docs_env) setenv("XDG_DOCUMENTS_DIR", c.docs_env, 1);
    else unsetenv("XDG_DOCUMENTS_DIR");
    std::filesystem::remove(dir + "/user-dirs.dirs");
    if (c.dirs_line) std::ofstream(dir + "/user-dirs.dirs") << "# made by a test\n" << c.dirs_line << "\n";
    EXPECT_EQ(c.expected, tv::com::documents_folder()) << (c.dirs_line ? c.dirs_line : "none");
  }
  // The first answer is kept, whatever changes afterwards.
  setenv("XDG_DOCUMENTS_DIR", "/first", 1);
  const std::string first = tv::com::user_files_folder();
  setenv("XDG_DOCUMENTS_DIR", "/second", 1);
  EXPECT_EQ(first, tv::com::user_files_folder());
  EXPECT_EQ("Tarvok APL 14.1 Unicode Files", first.substr(first.rfind('/') + 1));
  unsetenv("XDG_DOCUMENTS_DIR");
  unsetenv("XDG_CONFIG_HOME");
  if (home) setenv("HOME", saved_home.c_str(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tv::test
