// Base and the platform below it, linked with no layer above them: the
// program links only when they call nothing the language, the session or the
// composition root defines (the error signal is base's own; the engine
// installs what it does inside the interpreter). Without the session the
// default writers write the terminal stream to standard error and the result
// stream to standard output.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/output.h"
#include "base/utf.h"
#include "platform/console.h"

namespace tv::test {
namespace {

// What fd (1 or 2) shows while the action writes.
std::string written_to(int fd, const std::function<void()>& action) {
  int p[2];
  EXPECT_EQ(0, pipe(p));
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  const int saved = dup(fd);
  dup2(p[1], fd);
  platform::stream_reset(fd);
  action();
  platform::streams_flush();
  dup2(saved, fd);
  close(saved);
  close(p[1]);
  platform::stream_reset(fd);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(p[0]);
  return out;
}

TEST(DefaultWriters, WriteTheTerminalStreamToStandardErrorAndResultsToStandardOutput) {
  struct Case {
    const char* what;
    std::function<void()> action;
    const char* terminal;
    const char* result;
  };
  const Case cases[] = {
      {"a line started mid-line", [] { term_write(U"ab"); term_line_start(); term_write_utf8("c✓"); term_write_char(13); },
       "ab\nc✓\n", ""},
      {"a line started at a line's start", [] { term_line_start(); term_write(U"x\r"); term_line_start(); },
       "x\n", ""},
      {"system-command text", [] { print_text("a\tb\x01\bc\n"); }, "a       bc\n", ""},
      {"NUL", [] { term_write_char(0); term_write_char(13); }, "\x7f\n", ""},
      {"results", [] { result_write_char('5'); result_write_char(13); }, "", "5\n"},
      {"a status message, controls as blanks", [] { status_output(u"one\ttwo", 2); }, "one two\n", ""},
      {"a status message of no kept category", [] { status_output(u"dropped", 8); }, "", ""},
  };
  for (const Case& c : cases) {
    std::string result;
    const std::string terminal = written_to(2, [&] { result = written_to(1, c.action); });
    EXPECT_EQ(c.terminal, terminal) << c.what;
    EXPECT_EQ(c.result, result) << c.what;
  }
}

TEST(DefaultWriters, AHostProgramHearsEveryKeptStatusMessageWithItsCategory) {
  static std::u16string heard;
  g_status_forward = [](const std::u16string& text, int category) { heard += text + u":" + char16_t(u'0' + category); };
  written_to(2, [] {
    status_output(u"a");
    status_output(u"b", 4);
    status_output(u"c", 16);
  });
  g_status_forward = nullptr;
  EXPECT_EQ(u"a:1b:4", heard);
}

TEST(DefaultWriters, SessionExitUnwindsWithItsCode) {
  try {
    session_exit(3);
  } catch (const EngineExit& e) {
    EXPECT_EQ(3, e.code);
    return;
  }
}

// Base's error signal: without an engine it leaves by AplError with what it
// was given; an installed signal runs instead, and base code (the UTF coder
// refusing a pair) reaches it.
TEST(ErrorSignal, ThrowsAplErrorUntilOneIsInstalledThenRunsIt) {
  const char32_t astral[] = {U'\U0001F600'};
  uint16_t out[4];
  try {
    chars_to_utf16(out, 4, astral, 1, 9, false);
    FAIL() << "a pair where none is allowed was not refused";
  } catch (const AplError& e) {
    EXPECT_EQ(EN_DOMAIN, e.en);
    EXPECT_STREQ("utf", e.file);
    EXPECT_EQ(1, e.line);
  }
  struct Installed {
    int en, msgno, oserr, line;
  };
  set_error_signal([](int en, int msgno, int oserr, const char*, int line) {
    throw Installed{en, msgno, oserr, line};
  });
  try {
    signal_error_at(EN_LIMIT, 7, 13, "alone", 42);
    FAIL() << "the signal returned";
  } catch (const Installed& e) {
    EXPECT_EQ(EN_LIMIT, e.en);
    EXPECT_EQ(7, e.msgno);
    EXPECT_EQ(13, e.oserr);
    EXPECT_EQ(42, e.line);
  } catch (const AplError&) {
    ADD_FAILURE() << "the installed signal did not run";
  }
  set_error_signal(nullptr);
}

}  // namespace
}  // namespace tv::test
