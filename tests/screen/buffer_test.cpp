// The screen buffer, its refresh to a terminal (bytes counted), field
// drawing and the field types' display, all without a terminal.
#include "screen/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "screen/format.h"
#include "screen/smform.h"
#include "screen/translate.h"
#include "base/keydecode.h"
#include "base/keys.h"
#include "session/urls.h"

namespace tv {
namespace {

using screen::Buffer;
using screen::Cell;
using screen::TermOut;

void put_text(Buffer& b, int r, int c, const std::u32string& s, uint32_t attr = 0) {
  for (size_t i = 0; i < s.size(); ++i) b.at(r, c + static_cast<int>(i)) = {s[i], attr};
}

std::u32string row_text(const Buffer& b, int r) {
  std::u32string s;
  for (int c = 0; c < b.cols(); ++c) s += b.at(r, c).ch;
  return s;
}

TEST(ScreenAttributes, PackAndSgr) {
  // Mode 7, background 1, foreground 2: bytes 7 2 1 0.
  uint32_t a = screen::attr_pack(7 + 256 * 1 + 65536 * 2);
  EXPECT_EQ(a & 0xFF, 7u);
  EXPECT_EQ((a >> 8) & 0xFF, 2u);
  EXPECT_EQ((a >> 16) & 0xFF, 1u);
  EXPECT_EQ(a >> 24, 0u);
  TermOut t({true, 256, true});
  t.set_attr(a);
  // Bold, underline, reverse; foreground 2 (green), background 1 (navy).
  EXPECT_EQ(t.take(), "\x1b[0;1;4;7;38;2;0;128;0;48;2;0;0;128m");
  t.set_attr(a);
  EXPECT_EQ(t.take(), "");  // unchanged: nothing sent
  TermOut t256({false, 256, true});
  t256.set_attr(screen::attr_pack(65536 * 12));
  EXPECT_EQ(t256.take(), "\x1b[0;38;5;196m");
}

TEST(ScreenRefresh, WritesOnlyWhatDiffers) {
  Buffer a(24, 80), b(24, 80);
  put_text(a, 3, 10, U"hello");
  b.assign(a.view());
  TermOut t;
  screen::show_screen(t, a.view(), b.view());
  EXPECT_EQ(t.take(), "");  // the same image twice: no byte
  b.at(3, 11).ch = U'a';
  screen::show_screen(t, a.view(), b.view());
  EXPECT_EQ(t.take(), "\x1b[4;12H\x1b[0ma");  // one address, the attribute, the cell
  // Two changes a few cells apart on one row: the gap is written over
  // rather than addressed again.
  Buffer c(24, 80);
  c.assign(a.view());
  c.at(3, 10).ch = U'J';
  c.at(3, 13).ch = U'p';
  t.forget();
  screen::show_screen(t, a.view(), c.view());
  EXPECT_EQ(t.take(), "\x1b[4;11H\x1b[0mJelp");
  // A blank stays a blank whatever its foreground.
  Buffer d(24, 80);
  d.assign(a.view());
  d.at(0, 0).attr = screen::attr_pack(65536 * 3);
  screen::show_screen(t, a.view(), d.view());
  EXPECT_EQ(t.take(), "");
  // Control characters never reach the terminal.
  Buffer e(24, 80);
  e.assign(a.view());
  e.at(0, 0).ch = 27;
  t.forget();
  screen::show_screen(t, a.view(), e.view());
  std::string out = t.take();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\x1b'), 2) << out;  // the address and the attribute
}

TEST(ScreenRefresh, MovedRowsScroll) {
  Buffer a(24, 80), b(24, 80);
  for (int r = 0; r < 24; ++r) put_text(a, r, 0, U"row " + std::u32string(1, U'A' + static_cast<char32_t>(r)) + U" of the screen");
  // Rows 2..20 move down by two; two new rows at 2 and 3.
  for (int r = 0; r < 24; ++r) {
    int from = r >= 4 && r <= 22 ? r - 2 : r;
    for (int c = 0; c < 80; ++c) b.at(r, c) = a.at(from, c);
  }
  put_text(b, 2, 0, U"new one       ");
  put_text(b, 3, 0, U"new two       ");
  TermOut t;
  screen::show_screen(t, a.view(), b.view());
  std::string s = t.take();
  EXPECT_NE(s.find("\x1b[3;23r\x1b[2T"), std::string::npos) << s;
  // Only the two new rows are written then: far fewer bytes than 19 rows.
  EXPECT_LT(s.size(), 80u);
  // Replaying the bytes' effect: the scroll then the rows gives b.
}

// The refresh through a fixed terminal description (vt100: no colours, a
// scroll region and reverse index, padding in its strings).
TEST(ScreenRefresh, ThroughTheTerminalDescription) {
  platform::TermStrings vt;
  ASSERT_TRUE(platform::terminfo_load("vt100", &vt));
  EXPECT_FALSE(platform::terminfo_load("no-such-terminal-here", &vt));
  ASSERT_TRUE(platform::terminfo_load("vt100", &vt));
  screen::TermCaps caps;
  caps.colors = 8;
  caps.ti = &vt;
  Buffer a(24, 80), b(24, 80);
  for (int r = 0; r < 24; ++r) put_text(a, r, 0, U"row " + std::u32string(1, U'A' + static_cast<char32_t>(r)) + U" of the screen");
  b.assign(a.view());
  TermOut t(caps);
  screen::show_screen(t, a.view(), b.view());
  EXPECT_EQ(t.take(), "");
  b.at(3, 11).ch = U'a';
  screen::show_screen(t, a.view(), b.view());
  std::string s = t.take();
  // One cursor address (no padding left in it), the attribute, the cell.
  EXPECT_EQ(s.rfind("\x1b[4;12H", 0), 0u) << s;
  EXPECT_EQ(s.find('$'), std::string::npos) << s;
  EXPECT_EQ(s.back(), 'a');
  EXPECT_EQ(std::count(s.begin(), s.end(), 'H'), 1);
  // Rows moved down by two: the region, then two reverse indexes.
  Buffer c(24, 80);
  for (int r = 0; r < 24; ++r) {
    int from = r >= 4 && r <= 22 ? r - 2 : r;
    for (int k = 0; k < 80; ++k) c.at(r, k) = a.at(from, k);
  }
  put_text(c, 2, 0, U"new one       ");
  put_text(c, 3, 0, U"new two       ");
  t.forget();
  screen::show_screen(t, a.view(), c.view());
  s = t.take();
  EXPECT_NE(s.find("\x1b[3;23r\x1b[3;1H\x1bM\x1bM\x1b[1;24r"), std::string::npos) << s;
  EXPECT_LT(s.size(), 100u);
}

// Translate files: the later line wins, a modifying file wins over the file
// it modifies, byte lists per mode with "*", the errors with their line.
TEST(ScreenTranslate, CompileAndErrors) {
  sm::TransTable t;
  sm::TransError e;
  std::vector<sm::TransSource> src = {
      {"base.TOT", "+ the base\n65: 1\n66: 5\nC 12: 0 255 0\n"},
      {"mine.TOT", "MOD: base\n65: 9 + mine\n0x42: 6\n67: 1 2, 3\n68: 7*\n69: 1,2*\nCC: 0,0,0,0\nV 1: 27 91 49 109\nINIT: 0x1b 99\n"}};
  ASSERT_TRUE(sm::trans_compile(src, &t, &e)) << e.number;
  EXPECT_EQ(t.modes, 4);
  auto row = [&](char32_t ch) {
    for (size_t i = 0; i < t.chars.size(); ++i)
      if (t.chars[i] == ch) return t.row_bytes[i];
    return std::vector<std::string>{};
  };
  EXPECT_EQ(row(65)[0], "\x09");
  EXPECT_EQ(row(66)[0], "\x06");  // 0x42 is 66: the later line
  EXPECT_EQ(row(67), (std::vector<std::string>{"\x01\x02", "\x03", "", ""}));
  EXPECT_EQ(row(68), (std::vector<std::string>{"\x07", "\x07", "\x07", "\x07"}));
  EXPECT_EQ(row(69), (std::vector<std::string>{"\x01", "\x02", "\x01", "\x02"}));
  EXPECT_EQ(t.entries[sm::TC_INIT], "\x1b" "c");
  struct Bad {
    const char* text;
    int number, line;
  } bad[] = {{"65: 1\n65 1\n", 13, 2}, {"65: 256\n", 2, 1},  {"X: 1\n", 4, 1},
             {"UTF: 7\n", 16, 1},      {"UTF 8\n", 13, 1},   {"65: 1 a\n", 1, 1},
             {"INIT: 1, 2\n", 9, 1},  {"C 300: 1\n", 2, 1}};
  for (const Bad& b : bad) {
    std::vector<sm::TransSource> one = {{"t.TOT", b.text}};
    EXPECT_FALSE(sm::trans_compile(one, &t, &e)) << b.text;
    EXPECT_EQ(e.number, b.number) << b.text;
    EXPECT_EQ(e.line, b.line) << b.text;
  }
  std::vector<sm::TransSource> two = {{"base.TOT", "65 1\n"}, {"mine.TOT", "MOD: base\n"}};
  EXPECT_FALSE(sm::trans_compile(two, &t, &e));
  EXPECT_EQ(sm::trans_report(2, two, e), "Stream 2: mine.TOT MOD: base.TOT line : 1 colon expected. \"65 1\"");
  // 257 characters.
  std::string many;
  for (int c = 0; c < 257; ++c) many += std::to_string(1000 + c) + ": 1\n";
  std::vector<sm::TransSource> big = {{"t.TOT", many}};
  EXPECT_FALSE(sm::trans_compile(big, &t, &e));
  EXPECT_EQ(e.number, 23);
}

// A table in use: its colour rows, video modes and character bytes reach
// the terminal.
TEST(ScreenTranslate, TableInUse) {
  sm::TransTable t;
  sm::TransError e;
  std::vector<sm::TransSource> src = {{"t.TOT", "C 12: 0 255 0\nB 3: 1 2\nV 1: 0x1b 0x5b 0x31 0x6d\n0x2500: 0x71\n"}};
  ASSERT_TRUE(sm::trans_compile(src, &t, &e));
  sm::translate_set(&t);
  uint8_t rgb[3];
  ASSERT_TRUE(screen::colour_rgb(false, 12, rgb));
  EXPECT_EQ(rgb[1], 255);
  EXPECT_EQ(rgb[0], 0);
  ASSERT_TRUE(screen::colour_rgb(true, 3, rgb));  // not three bytes: the built-in row
  EXPECT_NE(rgb[1], 2);
  TermOut t256({false, 256, true});
  t256.set_attr(screen::attr_pack(1 + 65536 * 12));
  EXPECT_EQ(t256.take(), "\x1b[0;38;5;46m\x1b[1m");
  Buffer b(1, 4);
  b.at(0, 0).ch = U'a';
  b.at(0, 1).ch = U'\u2500';
  TermOut o({false, 256, true});
  screen::redraw_all(o, b.view());
  std::string out = o.take();
  EXPECT_NE(out.find("aq"), std::string::npos) << out;
  sm::translate_set(nullptr);
}

// URLs: only the four prefixes start one; a run of link cells is written as
// an OSC 8 link to the address it spells, also when only part of it changed.
TEST(ScreenRefresh, UrlsAndLinks) {
  using Spans = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(url_spans(U"see http://a.b/c?d=1, or www.x.org"), (Spans{{4, 17}, {25, 9}}));
  EXPECT_EQ(url_spans(U"mail me@here.org or xhttp://no"), Spans{});
  EXPECT_EQ(url_spans(U"mailto:me@here.org"), (Spans{{0, 18}}));
  EXPECT_EQ(url_target(U"www.x.org"), U"http://www.x.org");
  Buffer a(2, 20), b(2, 20);
  put_text(a, 0, 0, U"go www.x.org now");
  b.assign(a.view());
  for (int c = 3; c < 12; ++c) b.at(0, c).attr |= screen::ATTR_LINK;
  TermOut t;
  screen::show_screen(t, a.view(), b.view());
  std::string s = t.take();
  EXPECT_NE(s.find("\x1b]8;;http://www.x.org\x1b\\www.x.org\x1b]8;;\x1b\\"), std::string::npos) << s;
  Buffer c(2, 20);
  c.assign(b.view());
  c.at(0, 8).ch = U'y';  // www.xyorg: one cell of the link changed
  t.forget();
  screen::show_screen(t, b.view(), c.view());
  s = t.take();
  EXPECT_NE(s.find("\x1b]8;;http://www.xyorg\x1b\\y\x1b]8;;\x1b\\"), std::string::npos) << s;
}

TEST(ScreenRefresh, RedrawAllSkipsInvisibleBlanks) {
  Buffer a(3, 10);
  put_text(a, 1, 2, U"ab");
  a.at(2, 9) = {U' ', screen::attr_pack(4)};  // a reverse blank shows
  TermOut t;
  screen::redraw_all(t, a.view());
  EXPECT_EQ(t.take(), "\x1b[0m\x1b[H\x1b[2J\x1b[2;3Hab\x1b[3;10H\x1b[0;7m ");
}

TEST(ScreenRefresh, CellRuns) {
  Buffer a(2, 10);
  put_text(a, 0, 0, U"abc", screen::attr_pack(65536 * 1));
  put_text(a, 0, 3, U"de");
  screen::CellRun run;
  ASSERT_TRUE(screen::cell_run(a.view(), 0, 0, 100, &run));
  EXPECT_EQ(run.chars, U"abc");
  EXPECT_EQ(run.fg[2], 0x80);
  ASSERT_TRUE(screen::cell_run(a.view(), 0, 5, 4, &run));  // beyond the screen: blanks
  EXPECT_EQ(run.chars, U"    ");
  EXPECT_FALSE(screen::cell_run(a.view(), 0, 0, 4096, &run));
}

// ---- fields, built as validation builds them ---------------------------------------

sm::Field char_field(int top, int left, const std::u32string& text, int rows = 1) {
  sm::Field f;
  f.top = top;
  f.left = left;
  f.crows = rows;
  f.ccols = static_cast<int>(text.size()) / rows;
  f.text = text;
  f.depth = f.crows;
  f.width = f.ccols;
  f.family = sm::FAM_CHAR;
  return f;
}

TEST(ScreenFields, DrawOrderClippingSubforms) {
  sm::Form form;
  form.f.push_back(char_field(0, 0, U"aaaa"));
  form.f.push_back(char_field(0, 2, U"BB"));
  sm::Field edge = char_field(1, 8, U"clipped");
  form.f.push_back(edge);
  sm::Field sub;
  sub.family = sm::FAM_SUBFORM;
  sub.top = 2;
  sub.left = 3;
  sub.depth = 2;
  sub.width = 3;
  sub.first_row = 0;
  sub.first_child = 4;
  sub.nchild = 1;
  form.f.push_back(sub);
  sm::Field child = char_field(1, 1, U"x\ty z");  // clipped to the sub-form's window
  child.parent = 3;
  form.f.push_back(child);
  form.top_count = 4;
  form.top_sorted = true;
  Buffer b(5, 10);
  sm::draw_all(form, b);
  EXPECT_EQ(row_text(b, 0), U"aaBB      ");  // the later field on top
  EXPECT_EQ(row_text(b, 1), U"        cl");  // past the right edge: clipped
  EXPECT_EQ(row_text(b, 3), U"    x     ");  // origin (2,3) + (1,1); the tab beyond the window
  form.f[4].first_col = 0;
  form.f[4].text = U"\tyz";
  form.f[4].ccols = 3;
  form.f[4].width = 3;
  b.clear();
  sm::draw_all(form, b);
  EXPECT_EQ(row_text(b, 3), U"     y    ");  // a tab shows as a blank
}

TEST(ScreenFields, NumericDisplay) {
  struct Case {
    int type;
    double v;
    int width;
    const char32_t* shown;
    int total;  // the width the format asks for
  } cases[] = {
      {60, 1e6, 12, U"   1,000,000", 9},
      {72, 123.456, 8, U"  123,46", 6},
      {82, -1e6, 14, U" -1.000.000,00", 13},
      {5, 2.5, 3, U"  3", 1},
      {5, -2.5, 3, U" -3", 2},
      {5, 12345, 3, U"***", 5},
      {62, 12.5, 6, U" 12.50", 5},
  };
  for (const Case& c : cases) {
    sm::Field f;
    f.type = c.type;
    f.family = sm::FAM_NUMERIC;
    sm::Elem e;
    e.num = c.v;
    EXPECT_EQ(sm::numeric_text(f, e, c.width, 10), c.shown) << c.type << " " << c.v;
    f.elems = {e};
    EXPECT_EQ(sm::numeric_format(f, 0).total, c.total) << c.type;
  }
  double v;
  EXPECT_TRUE(sm::numeric_parse(U" 1,234.5 ", 62, 10, &v));
  EXPECT_DOUBLE_EQ(v, 1234.5);
  EXPECT_FALSE(sm::numeric_parse(U"1.2.3", 5, 10, &v));
  EXPECT_FALSE(sm::numeric_parse(U"   ", 5, 10, &v));
  EXPECT_TRUE(sm::numeric_parse(U"¯7", 5, 10, &v));
  EXPECT_EQ(v, -7);
}

TEST(ScreenFields, DatesThroughTheFormatFile) {
  std::string text =
      "+ a test format file\n"
      "D: Sunday Monday Tuesday Wednesday\n"
      "D: Thursday Friday Saturday\n"
      "M: January February March April May June July August September October November December\n"
      "F0=no date:DD/MM/YYYY\n"
      "F1:DAY DD MON YYYY\n"
      "F2:MON* D*, YYYY\n";
  sm::format_set_text(&text);
  EXPECT_EQ(sm::format_pending_error(), 0);
  EXPECT_EQ(sm::date_text(90, 1), U"01/01/1900");
  EXPECT_EQ(sm::date_text(90, 0), U"no date");
  EXPECT_EQ(sm::date_text(91, 0), U"DAY DD MON YYYY");  // no empty text: the picture
  EXPECT_EQ(sm::date_text(91, 1), U"Mon 01 Jan 1900");
  EXPECT_EQ(sm::date_text(92, 2958464), U"December 31, 9999");
  EXPECT_EQ(sm::date_width(92), 9 + 1 + 2 + 2 + 4);
  int64_t d;
  EXPECT_FALSE(sm::date_parse(U"29/02/1900", 90, &d));
  ASSERT_TRUE(sm::date_parse(U"29/02/2000", 90, &d));
  EXPECT_EQ(sm::date_text(90, d), U"29/02/2000");
  EXPECT_TRUE(sm::date_parse(U"mon 01 jan 1900", 91, &d));
  EXPECT_EQ(d, 1);
  EXPECT_FALSE(sm::date_parse(U"Tue 01 Jan 1900", 91, &d));  // a wrong day name
  EXPECT_TRUE(sm::date_parse(U"March 5, 1901", 92, &d));
  // Six day names: FORMAT FILE ERROR waits for the date fields.
  std::string bad = "D: a b c d e f\nM: a b c d e f g h i j k l\nF0:DD\n";
  sm::format_set_text(&bad);
  EXPECT_EQ(sm::format_pending_error(), 71);
  sm::format_set_text(nullptr);
}

TEST(ScreenKeys, FormKeysAndMouseReports) {
  FormKeyDecoder k;
  auto feed = [&](const std::string& s) {
    int32_t last = IC_NONE;
    for (unsigned char c : s) {
      int32_t code = k.decode_byte(c);
      if (code != IC_NONE) last = code;
    }
    return last;
  };
  EXPECT_EQ(feed("\r"), IC_ER);
  EXPECT_EQ(feed("\t"), IC_TB);
  EXPECT_EQ(feed("\x1b[Z"), -6);       // BT
  EXPECT_EQ(feed("\x1b[C"), IC_RC);
  EXPECT_EQ(feed("\x1b[3~"), IC_DI);
  EXPECT_EQ(feed("\x1b[2~"), -23);     // IN
  EXPECT_EQ(feed("\x1b[1;5B"), -17);   // DL
  EXPECT_EQ(feed("\x1b[24~"), -268);   // F12
  EXPECT_EQ(feed("\x1b[<0;12;5M"), -56);  // D1 at row 4, column 11
  EXPECT_EQ(k.mouse_row(), 4);
  EXPECT_EQ(k.mouse_col(), 11);
  EXPECT_EQ(feed("\x1b[<0;99999999999;5m"), -61);  // clamped
  EXPECT_EQ(k.mouse_col(), 9999);
  // Moves with the first button held (Alt: 8); with another button, none.
  EXPECT_EQ(feed("\x1b[<32;3;2M"), KEY_DRAG1);
  EXPECT_EQ(k.mouse_row(), 1);
  EXPECT_EQ(k.mouse_col(), 2);
  EXPECT_EQ(k.mouse_mods(), 0);
  EXPECT_EQ(feed("\x1b[<40;4;2M"), KEY_DRAG1);
  EXPECT_EQ(k.mouse_mods(), 2);
  EXPECT_EQ(feed("\x1b[<33;5;2M"), IC_NONE);
  EXPECT_EQ(feed("\x1b[<32;5;2m"), IC_NONE);
  EXPECT_EQ(k.mouse_col(), 3);
  EXPECT_EQ(feed("\x1b[<8;1;1M"), -56);
  EXPECT_EQ(k.mouse_mods(), 2);
  EXPECT_EQ(feed("\xe2\x8d\xb3"), 0x2373);  // ⍳
  EXPECT_EQ(feed("\xf7\xbf\xbf\xbf"), 0xFFFD);  // past U+10FFFF
  EXPECT_EQ(feed("\xed\xa0\x80"), 0xFFFD);      // a surrogate
  // Keys reported with their modifiers: Ctrl+K, a, Shift+Tab, Alt+a.
  EXPECT_EQ(feed("\x1b[27;5;107~"), IC_CT);
  EXPECT_EQ(feed("\x1b[97;1u"), 'a');
  EXPECT_EQ(feed("\x1b[9;2u"), -6);
  EXPECT_EQ(feed("\x1b[27;5;113~"), IC_NONE);  // Ctrl+Q: no key of the forms'
  EXPECT_EQ(k.take_control(), 17);
  // A sequence that never ends is dropped, not kept growing.
  std::string junk = "\x1b[";
  junk += std::string(100, '1');
  EXPECT_EQ(feed(junk + "x"), 'x');
  EXPECT_EQ(feed("\x1b"), IC_NONE);
  EXPECT_EQ(k.flush_sequence(), IC_QT);  // Escape alone
}

}  // namespace
}  // namespace tv
