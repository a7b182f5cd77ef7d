// Edit windows on the terminal, without a terminal: keys go in through the
// window host's key entry and the screen is painted into a buffer.
#include <string>
#include <vector>

#include "editor/edit.h"
#include "editor/host.h"
#include "editor/termkeys.h"
#include "editor/termwin.h"
#include "screen/buffer.h"
#include "base/keys.h"
#include "session/session.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::editor;

class TermWinTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    edit_reset();
    saved_ = editor_host();
    termwin_install();
  }
  void TearDown() override {
    edit_reset();
    editor_host() = saved_;
    g_serve_windows = nullptr;
    EngineLinesTest::TearDown();
  }
  void key(int32_t code) { termwin_key(code, 24, 80); }
  void type(const std::u32string& s) {
    for (char32_t c : s) key(static_cast<int32_t>(c));
  }
  EditBuffer& buf() { return edit_record(termwin_current())->buf; }
  static std::u32string row(const screen::Buffer& b, int r) {
    std::u32string s;
    for (int c = 0; c < b.cols(); ++c) s += b.at(r, c).ch;
    return s.substr(0, s.find_last_not_of(U' ') + 1);
  }
  EditorHost saved_;
};

TEST_F(TermWinTest, FindGoesToMatchesAndReplaceAllIsOneUndoStep) {
  run({U"⎕FX 'r←f y' 'r←y' 'x←y+x ⍝ x'"});
  int n = edit_open(U"f", 0);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(termwin_open());
  EXPECT_EQ(termwin_current(), n);
  key(WC_SC);
  type(U"x");
  key(IC_ER);
  EXPECT_EQ(buf().caret_line(), 2);
  EXPECT_EQ(buf().caret_column(), 0);
  key(WC_NX);
  EXPECT_EQ(buf().caret_column(), 4);
  key(WC_PV);
  EXPECT_EQ(buf().caret_column(), 0);
  key(WC_SC);
  type(U"q");
  key(IC_ER);
  EXPECT_EQ(termwin_message(), U"Not found");
  key(WC_RP);
  type(U"x");
  key(IC_ER);
  type(U"zz");
  key(IC_ER);
  EXPECT_EQ(buf().line(2), U"zz←y+zz ⍝ zz");
  EXPECT_EQ(termwin_message(), U"3 replaced");
  key(IC_BK);
  EXPECT_EQ(buf().line(2), U"x←y+x ⍝ x");
  EXPECT_EQ(buf().line(1), U"r←y");
  // Esc fixes and closes: the last window gone, nothing is left open.
  key(IC_EP);
  EXPECT_FALSE(termwin_open());
}

TEST_F(TermWinTest, DroppedLinesGoInAtTheCellUnlessReadOnly) {
  run({U"⎕FX 'r←f y' 'r←y'"});
  int n = edit_open(U"f", 0);
  ASSERT_GT(n, 0);
  using L = std::vector<std::u32string>;
  // Into line 1 after "r←": the rest of the line follows the last line dropped.
  ASSERT_TRUE(termwin_drop(n, 1, 2, L{U"2+", U"z←"}, false));
  EXPECT_EQ(buf().line(1), U"r←2+");
  EXPECT_EQ(buf().line(2), U"z←y");
  key(IC_BK);
  EXPECT_EQ(buf().line(1), U"r←y") << "one undo step";
  // Below the last line: into the last; refusals change nothing.
  ASSERT_TRUE(termwin_drop(n, 99, 0, L{U"q"}, false));
  EXPECT_EQ(buf().line(1), U"qr←y");
  EXPECT_FALSE(termwin_drop(n, 1, 0, L{}, false));
  EXPECT_FALSE(termwin_drop(n, 1, 0, L{U"x"}, true));
  edit_record(n)->read_only = RO_ASKED;
  EXPECT_FALSE(termwin_drop(n, 1, 0, L{U"x"}, false));
  EXPECT_EQ(buf().line(1), U"qr←y");
}

TEST_F(TermWinTest, PaintScrollsToTheCaretAndColoursComments) {
  run({U"⎕FX 'f' '⍝ note' 'a←1' 'b←2' 'c←3' 'd←4'"});
  ASSERT_GT(edit_open(U"f", 0), 0);
  screen::Buffer b(4, 30);  // three rows of text and the status row
  int crow = -1, ccol = -1;
  termwin_paint(b, &crow, &ccol);
  EXPECT_EQ(row(b, 0), U"f");
  EXPECT_EQ(row(b, 1), U"⍝ note");
  EXPECT_NE(screen::attr_fg(b.at(1, 2).attr), 0u);  // the comment's colour
  EXPECT_EQ(screen::attr_fg(b.at(0, 0).attr), 0u);
  EXPECT_EQ(b.at(3, 0).attr & screen::MODE_REVERSE, screen::MODE_REVERSE);
  EXPECT_NE(row(b, 3).find(U" f "), std::u32string::npos);
  EXPECT_NE(row(b, 3).find(U"Ins"), std::u32string::npos);
  buf().set_caret(5, 2);
  termwin_paint(b, &crow, &ccol);
  EXPECT_EQ(row(b, 2), U"d←4");  // the caret's line is the last row shown
  EXPECT_EQ(crow, 2);
  EXPECT_EQ(ccol, 2);
  termwin_key(WC_US, 4, 30);  // a screen up
  termwin_paint(b, &crow, &ccol);
  EXPECT_EQ(buf().caret_line(), 2);
  EXPECT_EQ(crow, 0);
}

// Rows and lines of a scrolled window: each row names the line it shows,
// and a window scrolled down to line 84 shows it on row 0.
TEST_F(TermWinTest, RowsNameTheLinesTheyShow) {
  int w = edit_open(U"v", 0);
  ASSERT_GT(w, 0);
  std::vector<std::u32string> text;
  for (int k = 0; k < 100; ++k) text.push_back(U"line " + std::u32string(1, U'a' + static_cast<char32_t>(k % 26)));
  buf().set_lines(text);
  screen::Buffer b(6, 30);  // five rows of text and the status row
  int crow = -1, ccol = -1;
  std::vector<int32_t> lines;
  buf().set_caret(88, 0);
  termwin_paint_window(w, b, &crow, &ccol, &lines);
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ((std::vector<int32_t>{84, 85, 86, 87, 88}), lines);
  EXPECT_EQ(row(b, 0), text[84]);
  EXPECT_EQ(4, crow);
  buf().set_caret(84, 0);
  termwin_paint_window(w, b, &crow, &ccol, &lines);
  EXPECT_EQ(84, lines[0]) << "a caret inside the window does not scroll it";
  EXPECT_EQ(0, crow);
  buf().set_caret(98, 0);
  termwin_paint_window(w, b, &crow, &ccol, &lines);
  buf().set_caret(99, 0);
  termwin_paint_window(w, b, &crow, &ccol, &lines);
  EXPECT_EQ((std::vector<int32_t>{95, 96, 97, 98, 99}), lines) << "no row past the last line";
}

TEST_F(TermWinTest, CtrlNAndCtrlPMoveBetweenWindowsAndSkipTheSession) {
  run({U"a←'x'", U"b←'y'"});
  int x = edit_open(U"a", 0), y = edit_open(U"b", 0);
  EXPECT_EQ(termwin_current(), y);
  key(WC_TB);
  EXPECT_EQ(termwin_current(), x);
  key(WC_TB);  // past the session to the newest again
  EXPECT_EQ(termwin_current(), y);
  key(WC_BT);
  EXPECT_EQ(termwin_current(), x);
  key(IC_QT);  // closed without fixing: the other window has the keyboard
  EXPECT_EQ(termwin_current(), y);
}

TEST(WindowKeys, TerminalBytesBecomeWindowCodes) {
  struct Case {
    std::string bytes;
    int32_t code;
  } cases[] = {
      {"\x11", IC_QT}, {"\x17", IC_FX},  {"\x1a", IC_BK},     {"\x19", IC_FD},   {"\x14", WC_TC},
      {"\x0e", WC_TB}, {"\x10", WC_BT},  {"\x06", WC_SC},     {"\x0c", WC_REDRAW}, {"\r", IC_ER},
      {"\x7f", IC_DB}, {"\t", IC_HT},    {"\x1b[A", IC_UC},   {"\x1b[H", IC_LL}, {"\x1b[F", IC_RL},
      {"\x1b[5~", WC_US}, {"a", 'a'},    {"\xe2\x8d\x9d", U'⍝'}, {"\x03", IC_WI},
      {"\x1b[1;2A", -72}, {"\x1b[1;4A", WC_BLOCK_UC}, {"\x1b[1;4B", WC_BLOCK_DC},
      {"\x1b[1;4C", WC_BLOCK_RC}, {"\x1b[1;4D", WC_BLOCK_LC},
  };
  for (const Case& c : cases) {
    WindowKeyDecoder d;
    int32_t got = IC_NONE;
    for (unsigned char ch : c.bytes) got = d.decode_byte(ch);
    EXPECT_EQ(got, c.code) << c.bytes;
  }
  WindowKeyDecoder d;  // Escape alone, once no byte follows, fixes and closes
  EXPECT_EQ(d.decode_byte(27), IC_NONE);
  EXPECT_EQ(d.flush_sequence(), IC_EP);
  // Mouse reports read together keep their own places until taken.
  std::vector<int32_t> codes;
  for (unsigned char ch : std::string("\x1b[<0;1;2M\x1b[<40;3;4M\x1b[<0;5;6m"))
    if (int32_t c = d.decode_byte(ch); c != IC_NONE) codes.push_back(c);
  EXPECT_EQ(codes, (std::vector<int32_t>{-56, KEY_DRAG1, -61}));
  WindowKeyDecoder::MouseAt m;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(d.take_mouse(&m));
    EXPECT_EQ(m.row, 1 + 2 * k);
    EXPECT_EQ(m.col, 2 * k);
    EXPECT_EQ(m.mods, k == 1 ? 2 : 0);
  }
  EXPECT_FALSE(d.take_mouse(&m));
}

}  // namespace
}  // namespace tv::test
