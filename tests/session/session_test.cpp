// The console session on a clear workspace: system commands, redirected
// input of any length, the error report and the column writer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "engine/engine.h"
#include "engine/state.h"
#include "platform/console.h"
#include "session/session.h"
#include "session/syscmd.h"
#include "support/ws_fixture.h"

namespace tv::test {
namespace {

// Session over pipes: input written by the test, terminal output read back.
class SessionTest : public WsTest {
 protected:
  // Puts a pipe in place of descriptor 0 and sends all session output to a second pipe. The
  // globals are saved before they are overwritten, so that TearDown can put them back; anything
  // added here that changes another global needs the same pair of steps.
  void SetUp() override {
    WsTest::SetUp();
    ASSERT_EQ(0, pipe(in_));
    ASSERT_EQ(0, pipe(term_));
    saved_stdin_ = dup(0);
    dup2(in_[0], 0);
    close(in_[0]);
    // The stream layer works by descriptor number, so whatever it holds for the former descriptor
    // 0 has to go before the pipe is read.
    platform::stream_reset(0);
    // The test holds the write end open itself, so a blocking read of an empty pipe would wait for
    // ever instead of reporting that nothing was written.
    fcntl(term_[0], F_SETFL, O_NONBLOCK);
    // The session alone: no services or commands of other layers (put back
    // for the tests after this one).
    saved_session_ = g_session;
    saved_services_ = g_services;
    saved_writers_ = g_writers;
    session_writers_install();
    std::copy(std::begin(g_syscmd_handlers), std::end(g_syscmd_handlers), saved_handlers_);
    g_session = SessionState{};
    g_session.echo = true;
    // Echo and results share one pipe, which gives the tests a single transcript in the order it
    // was written.
    g_session.term_fd = term_[1];
    g_session.out_fd = term_[1];
    g_services = {};
    g_services.session_input = session_input;
    g_services.report_error = session_error_report;
    g_services.show_value = session_show_value;
    // With a null handler a recognised command reports NONCE ERROR; a test that needs one installs
    // its own.
    for (auto& h : g_syscmd_handlers) h = nullptr;
  }
  // The services stay empty while the base fixture takes the workspace down; only then do the
  // saved globals return.
  void TearDown() override {
    dup2(saved_stdin_, 0);
    close(saved_stdin_);
    platform::stream_reset(0);
    close(term_[0]);
    close(term_[1]);
    g_services = {};
    WsTest::TearDown();
    g_session = saved_session_;
    g_services = saved_services_;
    g_writers = saved_writers_;
    std::copy(std::begin(saved_handlers_), std::end(saved_handlers_), g_syscmd_handlers);
  }
  SessionState saved_session_{};
  EngineServices saved_services_{};
  OutputWriters saved_writers_{};
  SysCmdHandler saved_handlers_[SYSCMD_COUNT]{};
  // Run the top level on the given input; the exit code and the transcript.
  int run(const std::string& input, std::string* out) {
    // All the input is written before the engine starts reading, so it has to fit in the pipe's
    // buffer or this write would block.
    EXPECT_EQ(static_cast<ssize_t>(input.size()), write(in_[1], input.data(), input.size()));
    // Closing the only write end is what lets the session meet the end of its input after the last
    // line.
    close(in_[1]);
    int code = engine_run(ACT_TOP);
    char buf[65536];
    ssize_t n = read(term_[0], buf, sizeof buf);
    out->assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return code;
  }
  int in_[2], term_[2], saved_stdin_;
};

TEST_F(SessionTest, SystemCommandsAndTheEndOfInput) {
  std::string out;
  // Command names match in any case, as )Ed shows. The line of three blanks is echoed after the
  // six-blank prompt, hence nine blanks, and gives no error.
  EXPECT_EQ(2, run(")xyz\n)CLE\n)\n)read\n)Ed\n   \n", &out));
  EXPECT_EQ(
      "      )xyz\nIncorrect command\n      )CLE\nIncorrect command\n      )\nIncorrect command\n"
      "      )read\nIncorrect command\n      )Ed\n)ED needs a session\n         \n      EOF INTERRUPT\n",
      out);
}

TEST_F(SessionTest, ALastLineWithoutALineEndIsRun) {
  std::string out;
  EXPECT_EQ(2, run(")xyz\n)abc", &out));
  EXPECT_EQ("      )xyz\nIncorrect command\n      )abc\nIncorrect command\n      EOF INTERRUPT\n", out);
}

TEST_F(SessionTest, OffEndsWithCodeZero) {
  std::string out;
  // The second command is neither echoed nor run, and there is no EOF INTERRUPT.
  EXPECT_EQ(0, run(")off\n)xyz\n", &out));
  EXPECT_EQ("      )off\n", out);
}

TEST_F(SessionTest, CommandsWithoutTheirLayerAreNonce) {
  std::string out;
  EXPECT_EQ(2, run(")clear\n)cs\n", &out));
  EXPECT_EQ("      )clear\nNONCE ERROR\n      )cs\nNONCE ERROR\n      EOF INTERRUPT\n", out);
}

TEST_F(SessionTest, InstalledHandlersRunWithTheArgumentPosition) {
  // Static, because a lambda used as a plain function pointer cannot capture locals.
  static size_t seen_pos;
  static int seen_row;
  g_syscmd_handlers[SC_WSID] = [](size_t pos, int row) {
    seen_pos = pos;
    seen_row = row;
    print_text("is CLEAR WS\n");
  };
  std::string out;
  run(")wsid  x\n", &out);
  EXPECT_EQ(SC_WSID, seen_row);
  // Six prompt blanks and the five characters of ")wsid" make 11, the index of the first blank
  // after the name; the handler skips blanks itself.
  EXPECT_EQ(11u, seen_pos);
  // The command name is put in capitals in the stored line, while the transcript shows it as
  // typed.
  EXPECT_EQ(U"      )WSID  x", g_input_line);
  EXPECT_EQ("      )wsid  x\nis CLEAR WS\n      EOF INTERRUPT\n", out);
}

TEST_F(SessionTest, LongLinesReachTheTokeniserWhole) {
  static std::u32string seen;
  g_services.scan_line = [] {
    // The hook gets the line, prompt blanks included, as a character array in the right slot.
    Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
    seen.assign(pocket_data_as<char32_t>(v), pocket_count(v));
    return -3;  // refused: given back for correction
  };
  std::string line(300, 'a');
  std::string out;
  EXPECT_EQ(2, run(line + "\n", &out));
  EXPECT_EQ(U"      " + std::u32string(300, U'a'), seen);
  EXPECT_NE(std::string::npos, out.find("open quote error\n"));
}

TEST_F(SessionTest, QuitWithRedirectedInputEndsAtTheFirstError) {
  // Without this the session would go on to )xyz and finish with EOF INTERRUPT, as in the tests
  // above.
  g_session.quit = 1;
  std::string out;
  EXPECT_EQ(2, run(")cs\n)xyz\n", &out));
  EXPECT_EQ("      )cs\nNONCE ERROR\n", out);
}

TEST_F(SessionTest, ResultsThroughTheDisplay) {
  g_services.scan_line = [] { return 0; };
  static int shown = 0;
  g_display_value = [](Ref, int mode) { shown = mode; };
  // The show hook displays whatever is in the right slot.
  slot_set(sys_slot(SLOT_RIGHT), scalar_int(5));
  session_show_value();
  EXPECT_EQ(2, shown);
  // SetUp does not save this hook, so the test puts it back itself.
  g_display_value = display_value_standin;
  slot_release(sys_slot(SLOT_RIGHT));
}

TEST_F(SessionTest, QuoteQuadPromptStartsTheLineItReads) {
  ASSERT_EQ(4, write(in_[1], "Bob\n", 4));
  close(in_[1]);
  Ref p = pocket_alloc(ET_WCHAR32, 1, 5);
  std::u32string prompt = U"Name:";
  std::copy(prompt.begin(), prompt.end(), pocket_data_as<char32_t>(p));
  slot_set(sys_slot(SLOT_RIGHT), p);
  quote_quad_output();
  slot_release(sys_slot(SLOT_RIGHT));
  quote_quad_input();
  Ref r = slot_pocket(sys_slot(SLOT_RESULT));
  // The result holds the prompt as well as the answer: 5 + 3 = 8 characters.
  EXPECT_EQ(U"Name:Bob", std::u32string(pocket_data_as<char32_t>(r), pocket_count(r)));
  slot_release(sys_slot(SLOT_RESULT));
  session_out_char(0);
  platform::streams_flush();  // a line not ended waits until input is read or the process ends
  char buf[64];
  ssize_t n = read(term_[0], buf, sizeof buf);
  EXPECT_EQ(std::string("Name:Bob\n\x7f"), std::string(buf, n > 0 ? n : 0));
}

TEST(ColumnWriter, WrapsHoldsTrailingBlanksAndNeverCuts) {
  static std::u32string out;
  out.clear();
  // The writer ends a line with character 13, turned into a newline here to keep the expected
  // strings readable.
  ColumnWriter w([](uint32_t c) { out += static_cast<char32_t>(c == 13 ? U'\n' : c); });
  w.reset(20);
  std::u32string tok(25, U'x');
  w.write(tok.data(), 25, false);
  // The whole token: 20 columns are not enough, so it goes on over a second
  // continuation line (each indented six places).
  EXPECT_EQ(U"\n      " + std::u32string(14, U'x') + U"\n      " + std::u32string(11, U'x'), out);
  out.clear();
  w.reset(20);
  // The two trailing blanks are held back until more text follows; the line end arrives first, so
  // they are dropped.
  const char32_t ab[] = U"ab  ";
  w.write(ab, 4, false);
  const char32_t cr[] = U"\r";
  w.write(cr, 1, false);
  EXPECT_EQ(U"ab\n", out);
}

TEST(Streams, EncodingsAndLineEnds) {
  struct Case {
    std::string bytes;
    std::u32string chars;
  };
  // A carriage return and a line feed side by side, in either order, count as one line end, while
  // two of the same kind count as two. Strings with NUL bytes are given explicit lengths, since a
  // plain literal would stop at the first NUL.
  const Case cases[] = {
      {"\xEF\xBB\xBF" "ab\r\n", U"ab\r"},
      {std::string("\xFF\xFE" "a\0b\0\n\0", 8), U"ab\r"},
      {"ab", U"ab"},
      {"a\r\nb\n\rc\rd\ne", U"a\rb\rc\rd\re"},
      {"a\r\rb\n\nc", U"a\r\rb\r\rc"},
      {"\xE2\x8D\xB3", U"⍳"},
      // A NUL byte is a character like any other, not the end.
      {std::string("a\0b\n", 4), std::u32string(U"a\0b\r", 4)},
      {std::string("\xFF\xFE" "a\0\0\0b\0", 8), std::u32string(U"a\0b", 3)},
  };
  for (const Case& c : cases) {
    char path[] = "/tmp/tarvok_streamXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()), write(fd, c.bytes.data(), c.bytes.size()));
    // Writing left the file offset at the end.
    lseek(fd, 0, SEEK_SET);
    platform::stream_reset(fd);
    std::u32string got;
    for (int32_t ch; (ch = platform::stream_read_char(fd)) >= 0;) got += static_cast<char32_t>(ch);
    EXPECT_EQ(c.chars, got);
    // The next case may well get the same descriptor number, so no decoding state may stay behind.
    platform::stream_reset(fd);
    close(fd);
    unlink(path);
  }
}

TEST(Keylog, CreatedPrivate) {
  char dir[] = "/tmp/tarvok_keylogXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  // The key log is opened under a fixed name in the current directory, so the test moves to a
  // fresh one.
  ASSERT_EQ(0, chdir(dir));
  keylog_open();
  keylog_write(-4);
  struct stat st;
  ASSERT_EQ(0, stat("apllog", &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(16, st.st_size);
  unsigned char rec[16];
  int fd = open("apllog", O_RDONLY);
  ASSERT_EQ(16, read(fd, rec, 16));
  close(fd);
  // The key code fills the record's last four bytes, high byte first: -4 is FF FF FF FC.
  EXPECT_EQ(0xFF, rec[12]);
  EXPECT_EQ(0xFC, rec[15]);
  unlink("apllog");
  ASSERT_EQ(0, chdir(cwd));
  rmdir(dir);
}

}  // namespace
}  // namespace tv::test
