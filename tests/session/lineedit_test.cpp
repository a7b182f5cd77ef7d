// The terminal line editor: keys, escape sequences and history.
#include <gtest/gtest.h>

#include "base/keys.h"
#include "session/lineedit.h"

namespace tv::test {
namespace {

// Feed terminal bytes; the result of the last complete key.
int feed(LineEditor& e, const std::string& bytes) {
  int r = EDIT_MORE;
  for (unsigned char b : bytes) {
    int32_t code = e.decode_byte(b);
    if (code != IC_NONE) r = e.key(code);
  }
  return r;
}

TEST(LineEditor, EditsWithCursorKeys) {
  LineEditor e;
  e.begin(U"      ", 6);
  EXPECT_EQ(EDIT_MORE, feed(e, "1+3"));
  feed(e, "\x1b[D\x7f" "2");  // left, backspace over "+", insert "2"
  EXPECT_EQ(U"      123", e.line());
  feed(e, "\x01" "\x1b[C" "x");  // home (the first character typed), right, insert
  EXPECT_EQ(U"      1x23", e.line());
  feed(e, "\x1b[3~\x05");  // delete under the cursor, end
  EXPECT_EQ(U"      1x3", e.line());
  EXPECT_EQ(EDIT_ENTER, feed(e, "\r"));
  EXPECT_EQ(U"      1x3", e.line());
}

// The editor's line keys: Insert (overstrike), Ctrl+arrows by words,
// Shift+Delete and Shift+Insert through the cut buffer, II.
TEST(LineEditor, EditorLineKeys) {
  LineEditor e;
  e.begin(U"      ", 6);
  feed(e, "abc def");
  feed(e, "\x1b[1;5D\x1b[1;5D");  // Ctrl+← twice: the start of "abc"
  EXPECT_EQ(6u, e.cursor());
  feed(e, "\x1b[1;5C");  // Ctrl+→: past "abc"
  EXPECT_EQ(9u, e.cursor());
  feed(e, "\x1b[2~XY\x1b[2~");  // Insert: overstrike the blank and the d
  EXPECT_EQ(U"      abcXYef", e.line());
  feed(e, "\x7f");  // backspace in insert mode again
  EXPECT_EQ(U"      abcXef", e.line());
  feed(e, "\x1b[2~\x7f\x1b[2~");  // in overstrike mode it blanks, keeping the length
  EXPECT_EQ(U"      abc ef", e.line());
  feed(e, "\x1b[D\x1b[3;2~");  // Shift+Delete: the rest of the line is cut
  EXPECT_EQ(U"      ab", e.line());
  feed(e, "\x05\x1b[2;2~\x1b[2;2~");  // Shift+Insert twice at the end
  EXPECT_EQ(U"      abc efc ef", e.line());
  e.key(-24);  // II: a blank at the cursor, which stays
  EXPECT_EQ(U"      abc efc ef ", e.line());
  EXPECT_EQ(16u, e.cursor());
  // A long tail is cut whole.
  e.begin(U"      ", 6);
  feed(e, std::string(300, 'q') + "\x01\x0b\x1b[2;2~");
  EXPECT_EQ(306u, e.line().size());
}

TEST(LineEditor, Utf8KeysBecomeCharacters) {
  LineEditor e;
  e.begin(U"", 0);
  feed(e, "\xe2\x8d\xb3" "5");  // ⍳5
  EXPECT_EQ(U"⍳5", e.line());
  std::string out = e.take_out();
  EXPECT_NE(std::string::npos, out.find("\xe2\x8d\xb3"));
}

TEST(LineEditor, HistoryRecallsEarlierLinesAndKeepsTheTypedOne) {
  LineEditor e;
  for (const char* l : {")FNS", ")VARS"}) {
    e.begin(U"      ", 6);
    feed(e, std::string(l) + "\r");
  }
  e.begin(U"      ", 6);
  feed(e, "abc");
  feed(e, "\x1b[A");
  EXPECT_EQ(U"      )VARS", e.line());
  feed(e, "\x1bOA");  // the application-mode form of the up arrow
  EXPECT_EQ(U"      )FNS", e.line());
  feed(e, "\x1b[A");  // nothing older
  EXPECT_EQ(U"      )FNS", e.line());
  feed(e, "\x1b[B\x1b[B");
  EXPECT_EQ(U"      abc", e.line());
  feed(e, "\x1b[A\r");
  // A recalled line entered again is not stored twice in a row.
  EXPECT_EQ(2u, e.history().size());
  // Blank lines are not kept.
  e.begin(U"      ", 6);
  feed(e, "\r");
  EXPECT_EQ(2u, e.history().size());
}

TEST(LineEditor, InterruptAndEndOfInput) {
  LineEditor e;
  e.begin(U"      ", 6);
  EXPECT_EQ(EDIT_INTERRUPT, feed(e, "12\x03"));
  e.begin(U"      ", 6);
  EXPECT_EQ(EDIT_EOF, feed(e, "\x04"));
  e.begin(U"      ", 6);
  feed(e, "ab\x01");  // home: the first character typed
  EXPECT_EQ(EDIT_MORE, feed(e, "\x04"));  // Ctrl-D on a line with text deletes
  EXPECT_EQ(U"      b", e.line());
}

TEST(LineEditor, LongLinesAreKeptWhole) {
  LineEditor e;
  e.begin(U"      ", 6);
  feed(e, std::string(1000, 'a') + "\r");
  EXPECT_EQ(1006u, e.line().size());
}

TEST(KeyCodes, NamesAndParsing) {
  struct Case {
    int32_t code;
    std::u32string text;
  };
  const Case names[] = {{-1, U"WI"}, {-257, U"F1"}, {-256, U"F0"}, {-512, U"M0"}, {65, U"A"},
                        {32767, U""}, {-90, U""},   {-98, U""},    {0, U""},      {-66, U"Lc"}};
  for (const Case& c : names) EXPECT_EQ(c.text, keycode_text(c.code)) << c.code;
  struct Parse {
    const char* text;
    int32_t code;
    int reason;
  };
  const Parse parses[] = {{"F12", -268, 0}, {"M3", -515, 0}, {"- M3", -515, 0}, {"MV", -33, 0},
                          {"Lc", -66, 0},   {"LC", -11, 0},  {"F256", 0, 2},    {"QQ", 0, 4},
                          {"0x1F", 31, 0},  {"ERX", -4, 0},  {"-X", 0, 3}};
  for (const Parse& p : parses) {
    int used = 0, reason = 0;
    EXPECT_EQ(p.code, keyname_parse(p.text, &used, &reason)) << p.text;
    EXPECT_EQ(p.reason, reason) << p.text;
  }
}

}  // namespace
}  // namespace tv::test
