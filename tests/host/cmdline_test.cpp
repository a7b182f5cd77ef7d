// Command-line splitting and redirection.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/cmdline.h"
#include "base/config.h"

namespace tv::test {
namespace {

using Args = std::vector<std::string>;

Args split(const std::string& line, CmdlineResult* r = nullptr) {
  Args a{"apl", "-C"};
  std::string failed;
  CmdlineResult res = cmdline_split(line, &a, &failed);
  if (r) *r = res;
  return a;
}

TEST(Cmdline, WordsSettingsAndQuotes) {
  EXPECT_EQ(Args({"apl", "-C", "ws1", "my ws"}), split("ws1 MAXWS=64M \"my ws\""));
  EXPECT_EQ(Args({"apl", "-C", "a", "b"}), split("  a\t\tb  "));
  // A setting with a quoted value is not passed on; its blanks stay inside it.
  EXPECT_EQ(Args({"apl", "-C", "x"}), split("WSPATH=\"a b c\" x"));
  EXPECT_EQ(Args({"apl", "-C", "", "y"}), split("\"\" y"));
  CmdlineResult r;
  split("\"unclosed", &r);
  EXPECT_EQ(CMDLINE_SYNTAX, r);
  split("a\"b", &r);  // a single quote inside a word
  EXPECT_EQ(CMDLINE_SYNTAX, r);
  split("a\"b\"c", &r);  // a pair inside a word without "=": dropped
  EXPECT_EQ(CMDLINE_OK, r);
  split("X\"=1\"", &r);  // the quote must come after the "="
  EXPECT_EQ(CMDLINE_SYNTAX, r);
}

TEST(Cmdline, ManyWordsAreAllKept) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += "w" + std::to_string(i) + " ";
  Args a = split(line);
  ASSERT_EQ(302u, a.size());
  EXPECT_EQ("w299", a.back());
}

TEST(Cmdline, ArgumentsJoinIntoTheStoredLine) {
  char a0[] = "tarvok", a1[] = "WSPATH=/a b", a2[] = "my ws", a3[] = "plain";
  char* argv[] = {a0, a1, a2, a3};
  std::string line = command_line_from_args(4, argv);
  EXPECT_EQ("WSPATH=\"/a b\" \"my ws\" plain", line);
  config_set_command_line(line);
  EXPECT_STREQ("/a b", getconfig("WSPATH"));
  EXPECT_EQ(Args({"apl", "-C", "my ws", "plain"}), split(line));
  config_set_command_line("");
}

TEST(Cmdline, RedirectionsOfStandardStreams) {
  std::string dir = ::testing::TempDir();
  std::string out = dir + "tarvok_redir_" + std::to_string(getpid());
  int saved = dup(7);
  (void)saved;
  // Descriptor 7 written, then appended, then duplicated and closed.
  CmdlineResult r;
  split("7>" + out, &r);
  ASSERT_EQ(CMDLINE_OK, r);
  ASSERT_EQ(3, write(7, "one", 3));
  split("7>>" + out + " 8>&7", &r);
  ASSERT_EQ(CMDLINE_OK, r);
  ASSERT_EQ(3, write(8, "two", 3));
  split("7>&- 8>&-", &r);
  EXPECT_EQ(-1, fcntl(7, F_GETFD));
  std::stringstream ss;
  ss << std::ifstream(out).rdbuf();
  EXPECT_EQ("onetwo", ss.str());
  split("7> " + out, &r);  // the file name as the next word
  EXPECT_EQ(CMDLINE_OK, r);
  close(7);
  split("7<" + dir + "no/such/file", &r);
  EXPECT_EQ(CMDLINE_REDIRECT, r);
  split("7>&x", &r);
  EXPECT_EQ(CMDLINE_SYNTAX, r);
  unlink(out.c_str());
}

}  // namespace
}  // namespace tv::test
