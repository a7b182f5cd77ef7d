// Configuration lookup order, size settings and the start-up report.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/config.h"
#include "host/startup.h"
#include "support/fresh_dir.h"

namespace tv::test {
namespace {

// Gives each test a settings directory of its own and an environment without the listed variables,
// so neither the machine's configuration nor an earlier test's values show through.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = ::testing::TempDir() + "tarvok_cfg_" + std::to_string(getpid());
    tv::test::fresh_dir(dir_);
    std::string cmd = "mkdir -p " + dir_ + "/tarvok";
    ASSERT_EQ(0, system(cmd.c_str()));
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    for (const char* n : {"MAXWS", "LOG_SIZE", "TMP", "WSPATH", "INIFILE", "APL_WS_BASEADDR", "ZZ_TEST"}) unsetenv(n);
    g_runtime_flags = 0;
    write_settings("");
    config_set_command_line("");
  }
  void TearDown() override { tv::test::drop_dir(dir_); }
  void write_settings(const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the reload reads it.
    std::ofstream(dir_ + "/tarvok/settings") << text;
    settings_reload();
  }
  std::string dir_;
};

TEST_F(ConfigTest, CommandLineThenEnvironmentThenSettingsThenDefaults) {
  EXPECT_STREQ("16Mb", getconfig("MAXWS"));
  write_settings("# comment\n  maxws = 32M\n");
  // The name is matched without regard to case or the blanks around it, but the blank after the
  // equals sign stays in the value.
  EXPECT_STREQ(" 32M", getconfig("MAXWS"));
  setenv("MAXWS", "64M", 1);
  EXPECT_STREQ("64M", getconfig("MAXWS"));
  // A dash before the name is allowed, and the value ends at the next blank.
  config_set_command_line("ws1 -maxws=1G other");
  EXPECT_STREQ("1G", getconfig("MAXWS"));
  // An empty value on the command line falls through to the environment.
  config_set_command_line("MAXWS= x");
  EXPECT_STREQ("64M", getconfig("MAXWS"));
  setenv("MAXWS", "", 1);  // an empty variable is passed over
  EXPECT_STREQ(" 32M", getconfig("MAXWS"));
}

// Inside a host program the settings give each host its own MAXWS
// (Embedded\HOST\MAXWS, HOST this program's name), before the
// environment and the common one; the command line still comes first.
TEST_F(ConfigTest, EmbeddedMaxwsPerHostProgram) {
  char buf[32];
  // test_host is the name of the program running these tests, so the first Embedded line is its
  // own and the second belongs to another host.
  write_settings("MAXWS=32M\nEmbedded\\test_host\\MAXWS=48M\nEmbedded\\other\\MAXWS=8M\n");
  EXPECT_STREQ("32M", getconfig("MAXWS")) << "not hosted";
  EXPECT_EQ(0u, embedded_maxws(buf, sizeof buf));
  g_hosted = true;
  EXPECT_STREQ("48M", getconfig("MAXWS"));
  setenv("MAXWS", "64M", 1);
  EXPECT_STREQ("48M", getconfig("MAXWS")) << "the host's own before the environment";
  config_set_command_line("MAXWS=1G");
  EXPECT_STREQ("1G", getconfig("MAXWS"));
  config_set_command_line("");
  write_settings("MAXWS=32M\nEmbedded\\other\\MAXWS=8M\n");
  EXPECT_STREQ("64M", getconfig("MAXWS")) << "another host's is not this one's";
  // SetUp does not reset g_hosted, so it is put back here for the tests that follow.
  g_hosted = false;
}

TEST_F(ConfigTest, CommandLineValueForms) {
  char buf[64];
  config_set_command_line("/WSPATH=\"a b\" LOG_SIZE=100 X=1");
  EXPECT_EQ(3u, cmdline_value("wspath", buf, sizeof buf));
  EXPECT_STREQ("a b", buf);
  config_set_command_line("WSPATH=a b");
  cmdline_value("WSPATH", buf, sizeof buf);
  EXPECT_STREQ("a", buf);
  // A value longer than the buffer is cut and terminated.
  config_set_command_line("ZZ_TEST=" + std::string(100, 'v'));
  // The length returned is that of the cut text: 64 bytes hold 63 characters and the terminator.
  EXPECT_EQ(63u, cmdline_value("ZZ_TEST", buf, sizeof buf));
  EXPECT_EQ(63u, strlen(buf));
}

TEST_F(ConfigTest, ReadersTakeTheirDefaultsOnlyWhenNothingIsFound) {
  EXPECT_STREQ("", getconfig("TMP"));
  char buf[8];
  EXPECT_EQ(1u, config_str("TMP", "x", buf, sizeof buf));
  EXPECT_STREQ("x", buf);
  // LOG_SIZE has a built-in default of 800, which comes before the caller's 0.
  EXPECT_EQ(800, config_int("LOG_SIZE", 0));
  config_set_command_line("ZZ_TEST=12abc");
  EXPECT_EQ(12, config_int("ZZ_TEST", 5));
  config_set_command_line("ZZ_TEST=abc");
  // A value was found, so the default 5 is not used even though there are no digits to read.
  EXPECT_EQ(0, config_int("ZZ_TEST", 5));
  // A value that fills the buffer is cut so that it is still terminated.
  config_set_command_line("ZZ_TEST=abcdefghijkl");
  EXPECT_EQ(7u, config_str("ZZ_TEST", "", buf, sizeof buf));
  EXPECT_STREQ("abcdefg", buf);
}

TEST_F(ConfigTest, InifileNamesAnotherSettingsFile) {
  std::string other = dir_ + "/other";
  std::ofstream(other) << "ZZ_TEST=from other\n";
  config_set_command_line("INIFILE=" + other);
  // No reload is asked for: a new INIFILE on the command line is seen by the next lookup.
  EXPECT_STREQ("from other", getconfig("ZZ_TEST"));
  EXPECT_EQ(other, settings_path());
  // With no session at all there are no settings.
  g_runtime_flags = RT_NO_SESSION_UI;
  settings_reload();
  // The file named by INIFILE still exists, but with the flag set the reload takes nothing from
  // it.
  EXPECT_EQ(nullptr, getconfig("ZZ_TEST"));
}

TEST_F(ConfigTest, ASettingsFileThatIsNoRegularFileOrTooLargeIsAProblem) {
  std::string big = dir_ + "/big", fifo = dir_ + "/fifo";
  // The file is ten bytes over 1 MB with a valid setting first, so a reader that took just the
  // beginning would give ZZ_TEST a value.
  std::ofstream(big) << "ZZ_TEST=1\n" << std::string(1 << 20, '#');
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did not look
  // at the file type first could hang here.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct Case {
    std::string path, problem;
  };
  const Case cases[] = {
      {"/dev/zero", "the settings file /dev/zero is not a regular file"},
      {fifo, "the settings file " + fifo + " is not a regular file"},  // never waits for a writer
      {dir_, "the settings file " + dir_ + " is not a regular file"},
      {big, "the settings file " + big + " is larger than 1 MB"},
      {dir_ + "/missing", ""},  // no file: no settings, no problem
  };
  for (const Case& c : cases) {
    config_set_command_line("INIFILE=" + c.path);
    EXPECT_EQ(c.problem.empty() ? "" : "Tarvok APL could not initialise because " + c.problem + ".",
              settings_problem())
        << c.path;
    EXPECT_EQ(nullptr, getconfig("ZZ_TEST")) << c.path;
  }
  unlink(fifo.c_str());
}

TEST_F(ConfigTest, LogFileNulMeansNoFile) {
  EXPECT_STREQ("nul", getconfig("LOG_FILE"));
  EXPECT_TRUE(config_names_no_file(getconfig("LOG_FILE")));
  EXPECT_TRUE(config_names_no_file("NUL"));
  EXPECT_FALSE(config_names_no_file("session.tlf"));
}

// MAXWS and the other sizes.
struct SizeCase {
  const char* value;  // null: unset
  bool ok;
  uint64_t bytes;
};

TEST_F(ConfigTest, SizeSettings) {
  // A bare number is in K, so 5000 is 5000 KB; 1000 KB is below the 4 MB minimum and is raised to
  // it. 4294967312 is 2^32 + 16, which cut to 32 bits would be 16 and pass as a small size.
  const SizeCase cases[] = {
      {nullptr, true, 16u << 20},      {"5000", true, 5000u << 10},   {"1000", true, 4u << 20},
      {"2", true, 4u << 20},           {"0G", true, 4u << 20},        {"4gb", false, 0},
      {"1T", false, 0},                {"16B", false, 0},             {"16 M # comment", true, 16u << 20},
      {"64mb", true, 64u << 20},       {"3G", true, 3ull << 30},      {"16Q", false, 0},
      {"99999999999999999K", false, 0},
      // Only digits, a unit and a B: other characters never make another size.
      {"1e9", false, 0},               {"-1", false, 0},              {"+64M", false, 0},
      {"1x6M", false, 0},              {"1.5G", false, 0},            {"abc", false, 0},
      {"M", false, 0},                 {"16MBB", false, 0},
      // Digits beyond 32 bits are refused, never wrapped into a small size.
      {"4294967312K", false, 0},       {"123456789012345678901", false, 0},
  };
  for (const SizeCase& c : cases) {
    if (c.value)
      setenv("MAXWS", c.value, 1);
    else
      unsetenv("MAXWS");
    uint64_t bytes = 0;
    bool ok = config_size(4194304, 4194304, 'K', "MAXWS", &bytes);
    EXPECT_EQ(c.ok, ok) << (c.value ? c.value : "(unset)");
    if (ok && c.ok) {
      EXPECT_EQ(c.bytes, bytes) << c.value;
    }
  }
  setenv("APL_WS_BASEADDR", "1", 1);
  uint64_t base = 0;
  // The unit for a bare number is the caller's choice: with G, 1 means 2^30 bytes.
  EXPECT_TRUE(config_size(0, 0, 'G', "APL_WS_BASEADDR", &base));
  EXPECT_EQ(1073741824u, base);
}

TEST_F(ConfigTest, StartupParamsNameTheBadValue) {
  StartupSizes s;
  setenv("MAXWS", "4gb", 1);
  // startup_params returns the name of the setting at fault, or null when the sizes are usable,
  // and bad_value_message turns that name into the report. MAXWS gets a second line on its form
  // and limit; the name TARVOK gets none.
  ASSERT_NE(nullptr, startup_params(&s));
  EXPECT_EQ("Tarvok APL could not initialise because of a bad startup value for MAXWS.\n"
            "MAXWS is digits with an optional unit K, M or G, at most 4032M.",
            bad_value_message(startup_params(&s)));
  EXPECT_EQ("Tarvok APL could not initialise because of a bad startup value for TARVOK.",
            bad_value_message("TARVOK"));
  // Fits in 32 bits but not in the reservation; the limit the message names
  // is taken.
  for (const char* v : {"4033M", "4095M"}) {
    setenv("MAXWS", v, 1);
    EXPECT_STREQ("MAXWS", startup_params(&s)) << v;
  }
  setenv("MAXWS", "4032M", 1);
  EXPECT_EQ(nullptr, startup_params(&s));
  setenv("MAXWS", "64M", 1);
  EXPECT_EQ(nullptr, startup_params(&s));
  EXPECT_EQ(64u << 20, s.maxws);
  // Exactly 1 MB is still shown in KB, while 2 MB is shown in MB.
  EXPECT_EQ("1024 KB", format_size(1048576));
  EXPECT_EQ("2 MB", format_size(2u << 20));
}

TEST_F(ConfigTest, StartupScannerLimit) {
  std::string kept;
  // The blank is left out of the kept text, so ta rvok becomes tarvok.
  EXPECT_TRUE(startup_scan("/usr/ta rvok", 260, &kept));
  EXPECT_EQ("/usr/tarvok", kept);
  EXPECT_FALSE(startup_scan(std::string(261, 'a').c_str(), 260, &kept));
  EXPECT_FALSE(startup_scan((std::string(20, '1') + "#x").c_str(), 20, &kept));
}

TEST(StartupReport, ListsProblemsInBitOrder) {
  EXPECT_EQ("Tarvok APL could not initialise.", startup_report(0));
  EXPECT_EQ(
      "Tarvok APL could not initialise because the environment variable APL_FCREATE_PROPS_C contains an "
      "illegal value and the values in the environment variable APL_FLOCK_YIELD and/or APL_FLOCK_PAUSE "
      "contain an illegal value.",
      startup_report(SP_FCREATE_C | SP_FLOCK));
  // With three problems a comma follows the first one; the two in the report above are joined by
  // the word and.
  EXPECT_NE(std::string::npos, startup_report(0x1 | 0x2 | 0x100).find("value, the environment"));
  EXPECT_NE(std::string::npos, startup_report(0x100).find("there is an unspecified error"));
}

TEST(StartupOptions, LettersAndWords) {
  StartupFlags f;
  // Letters can share one word, as in -bx. The bare word myws becomes the workspace name, and the
  // later word other does not replace it.
  scan_options({"apl", "-C", "+q", "-bx", "myws", "-DKW", "-c", "-q", "other"}, &f);
  EXPECT_EQ(0, f.session);
  EXPECT_EQ(1, f.quit);  // "-q" after "-c" is not read
  EXPECT_FALSE(f.show_banner);
  EXPECT_TRUE(f.no_latent);
  EXPECT_EQ("myws", f.ws_name);
  EXPECT_EQ(0x48u, f.debug_flags);
  StartupFlags g;
  scan_options({"apl", "-DKZ4"}, &g);  // an unknown letter clears the word's bits
  EXPECT_EQ(0u, g.debug_flags);
}

TEST(StartupThreads, Limits) {
  setenv("APL_MAX_THREADS", "0", 1);
  setenv("APL_MIN_PARALLEL", "", 1);
  read_thread_settings(4);
  // The thread count is brought into the range 1 to 64, so 0 becomes 1 and, further down, 100000
  // becomes 64.
  EXPECT_EQ(1, g_max_threads);
  EXPECT_EQ(32768, g_min_parallel);
  setenv("APL_MAX_THREADS", "100000", 1);
  read_thread_settings(4);
  EXPECT_EQ(64, g_max_threads);
  // The environment belongs to the whole process, so the variables are removed for later tests in
  // it.
  unsetenv("APL_MAX_THREADS");
  unsetenv("APL_MIN_PARALLEL");
}

// Exit codes of a failed start-up: the report and exit code 1.
TEST(StartupExit, BadValuesEndWithCodeOne) {
  char a0[] = "tarvok";
  char* argv[] = {a0, nullptr};
  // gtest runs the statement in a child process and matches the pattern against its standard
  // error, so neither the exit nor the changed environment reaches the process running the tests.
  EXPECT_EXIT(
      {
        setenv("MAXWS", "4gb", 1);
        interpreter_main(1, argv);
      },
      ::testing::ExitedWithCode(1), "bad startup value for MAXWS\\.");
  EXPECT_EXIT(
      {
        unsetenv("MAXWS");
        setenv("APL_FCREATE_PROPS_C", "2", 1);
        interpreter_main(1, argv);
      },
      ::testing::ExitedWithCode(1), "could not initialise because the environment variable APL_FCREATE_PROPS_C");
  // An unclosed quote is a syntax error when the command line is split, and that too ends the
  // start-up with code 1.
  char bad[] = "\"unclosed";
  char* argv2[] = {a0, bad, nullptr};
  EXPECT_EXIT(interpreter_main(2, argv2), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace tv::test
