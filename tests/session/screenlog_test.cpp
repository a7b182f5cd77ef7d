// The screen session's log apart from the terminal: output into lines,
// modified lines and the order they run in, history, shedding, stream and
// block selections with drags and drops, and the log file's round trips and
// refusals.
#include "session/screensession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/termkeys.h"
#include "base/keys.h"

namespace tv {
namespace {

void out(ScreenLog& log, const std::u32string& s) {
  for (char32_t c : s) log.output(c);
}
void type(ScreenLog& log, const std::u32string& s) {
  for (char32_t c : s) log.key(static_cast<int32_t>(c));
}

TEST(ScreenLog, OutputColumns) {
  ScreenLog log;
  out(log, U"abc\nd\rxy\bZ\r");
  ASSERT_EQ(log.count(), 3u);
  EXPECT_EQ(log.at(0).text, U"abc");
  EXPECT_EQ(log.at(1).text, U"   d");  // a line feed keeps the column
  EXPECT_EQ(log.at(2).text, U"xZ");    // backspace, then overwritten
}

TEST(ScreenLog, InputHistoryAndModifiedLines) {
  ScreenLog log;
  // Five lines run from the input line.
  for (int k = 1; k <= 5; ++k) {
    out(log, U"      ");
    log.begin_input();
    type(log, U"L" + std::u32string(1, U'0' + static_cast<char32_t>(k)));
    ASSERT_EQ(log.key(IC_ER), 1);
    EXPECT_EQ(log.line(), U"      L" + std::u32string(1, U'0' + static_cast<char32_t>(k)));
  }
  out(log, U"      ");
  log.begin_input();
  EXPECT_EQ(log.count(), 6u);
  // Lines 1 and 4 (oldest first) changed, the cursor left on line 4: both
  // run, the older first; the log shows them as they were.
  for (int k = 0; k < 5; ++k) log.key(IC_UC);
  EXPECT_EQ(log.cursor_line(), 0u);
  log.key(IC_RL);
  type(log, U"a");
  for (int k = 0; k < 3; ++k) log.key(IC_DC);
  log.key(IC_RL);
  type(log, U"b");
  EXPECT_TRUE(log.at(3).modified);
  EXPECT_EQ(log.shown(3), U"      L4b");
  ASSERT_EQ(log.key(IC_ER), 1);
  EXPECT_EQ(log.line(), U"      L1a");
  EXPECT_EQ(log.at(0).text, U"      L1");
  EXPECT_FALSE(log.at(3).modified);
  std::u32string next;
  out(log, U"      ");
  ASSERT_TRUE(log.next_queued(&next));
  EXPECT_EQ(next, U"      L4b");
  EXPECT_FALSE(log.next_queued(&next));
  // History: back over the lines run, and past the oldest a message.
  out(log, U"      ");
  log.begin_input();
  log.key(IC_BK);
  EXPECT_EQ(log.shown(log.count() - 1), U"      L4b");
  for (int k = 0; k < 6; ++k) log.key(IC_BK);
  EXPECT_EQ(log.shown(log.count() - 1), U"      L1");
  log.key(IC_BK);
  EXPECT_EQ(log.message(), U"There is no previous line");
  // An error drops the modifications and what is queued.
  log.key(IC_UC);
  type(log, U"q");
  log.reset_after_error();
  EXPECT_FALSE(log.at(log.count() - 2).modified);
}

TEST(ScreenLog, FindGoesRoundTheLog) {
  ScreenLog log;
  out(log, U"alpha\rbeta x\rgamma x\r      ");
  log.begin_input();
  ASSERT_TRUE(log.find(U"x", false));  // back from the input line
  EXPECT_EQ(log.cursor_line(), 2u);
  EXPECT_EQ(log.cursor_col(), 6u);
  ASSERT_TRUE(log.find(U"x", false));
  EXPECT_EQ(log.cursor_line(), 1u);
  ASSERT_TRUE(log.find(U"x", true));
  EXPECT_EQ(log.cursor_line(), 2u);
  ASSERT_TRUE(log.find(U"x", true));  // round the end to the start
  EXPECT_EQ(log.cursor_line(), 1u);
  EXPECT_FALSE(log.find(U"zeta", true));
  EXPECT_EQ(log.cursor_line(), 1u);
}

TEST(ScreenLog, ShedsTheOldestAndCutsLongLines) {
  ScreenLog log(81920);
  for (int k = 0; k < 10000; ++k) out(log, U"line " + std::u32string(1, U'a' + static_cast<char32_t>(k % 26)) + U"\r");
  EXPECT_LT(log.count(), 2000u);
  EXPECT_EQ(log.at(log.count() - 1).text, U"line " + std::u32string(1, U'a' + static_cast<char32_t>(9999 % 26)));
  ScreenLog small(8192);
  out(small, std::u32string(5000, U'x'));
  EXPECT_EQ(small.at(0).text.size(), 1025u);  // half of the log's characters, and "…"
  EXPECT_EQ(small.at(0).text.back(), U'…');
}

TEST(ScreenLog, DeletingLogLines) {
  ScreenLog log;
  out(log, U"a\rb\rc\rd\r      ");
  log.begin_input();
  EXPECT_FALSE(log.delete_line()) << "the newest line stays";
  for (int k = 0; k < 3; ++k) log.key(IC_UC);
  ASSERT_EQ(log.cursor_line(), 1u);
  ASSERT_TRUE(log.delete_line());
  EXPECT_EQ(log.count(), 4u);
  EXPECT_EQ(log.shown(log.cursor_line()), U"c") << "the cursor is on the line below";
  type(log, U"x");
  EXPECT_FALSE(log.delete_line()) << "a modified line stays";
  EXPECT_EQ(log.count(), 4u);
  ScreenLog one;
  one.begin_input();
  EXPECT_FALSE(one.delete_line()) << "the only line stays";
}

TEST(ScreenLog, SidewaysScrollingKeepsTheCursorInView) {
  ScreenLog log;
  out(log, std::u32string(30, U'a') + U"\r" + U"b\r      ");
  log.begin_input();
  log.set_width(8);
  EXPECT_EQ(log.left(), 0u);
  log.key(-14);  // RS
  EXPECT_EQ(log.left(), 2u);
  EXPECT_EQ(log.cursor_col(), 6u) << "the cursor stays where it was, in view";
  for (int k = 0; k < 20; ++k) log.key(-14);
  EXPECT_EQ(log.left(), 30u) << "no further than the widest line";
  EXPECT_EQ(log.cursor_col(), 30u) << "the cursor goes along";
  log.key(-15);  // LS
  EXPECT_EQ(log.left(), 28u);
  for (int k = 0; k < 20; ++k) log.key(-15);
  EXPECT_EQ(log.left(), 0u);
  EXPECT_EQ(log.cursor_col(), 7u);
  log.key(IC_RL);
  type(log, std::u32string(10, U'z'));
  log.set_width(8);
  EXPECT_EQ(log.left(), 9u) << "typing past the edge scrolls";
}

TEST(ScreenLog, SelectCopyCutAndPaste) {
  ScreenLog log;
  out(log, U"alpha\rbeta\rgamma\r      ");
  log.begin_input();
  // From "ph" in alpha to "be" of beta: a stream selection over two lines.
  for (int k = 0; k < 3; ++k) log.key(IC_UC);
  log.key(IC_LL);
  log.key(IC_RC);
  log.key(IC_RC);
  log.key(-73);  // Dc
  EXPECT_EQ((std::vector<std::u32string>{U"pha", U"be"}), log.selected_texts());
  log.key(IC_CP);
  log.key(IC_RC);  // a plain move ends the selection
  EXPECT_TRUE(log.selected_texts().empty());
  // Pasted on the input line: each line its own modified line above it,
  // so Enter on one of them runs them all, oldest first.
  log.key(IC_DC);
  log.key(IC_DC);
  log.key(IC_RL);
  type(log, U"x");
  log.key(IC_PT);
  ASSERT_EQ(log.count(), 6u);
  EXPECT_EQ(log.shown(3), U"      xpha");
  EXPECT_EQ(log.shown(4), U"be");
  EXPECT_TRUE(log.at(4).modified);
  EXPECT_EQ(log.cursor_line(), 4u);
  EXPECT_EQ(log.shown(5), U"");
  ASSERT_EQ(log.key(IC_ER), 1);
  EXPECT_EQ(log.line(), U"      xpha");
  std::u32string next;
  ASSERT_TRUE(log.next_queued(&next));
  EXPECT_EQ(next, U"be");
  // Cut: Shift+End over "amma" of gamma; the line becomes a modified "g".
  log.key(IC_UC);
  while (log.cursor_line() > 2) log.key(IC_UC);
  log.key(IC_LL);
  log.key(IC_RC);
  log.key(-75);  // Rl
  log.key(IC_CT);
  EXPECT_EQ(log.shown(2), U"g");
  EXPECT_EQ(log.at(2).text, U"gamma") << "the log keeps the line as it was";
  log.key(IC_PT);
  EXPECT_EQ(log.shown(2), U"gamma");
  EXPECT_EQ(log.cursor_col(), 5u);
}

TEST(ScreenLog, BlockSelectionCutPasteAndDrops) {
  using V = std::vector<std::u32string>;
  ScreenLog log;
  out(log, U"abcdef\rghijkl\rmn\r      ");
  log.begin_input();
  // Shift+Alt: columns 1 to 2 of the three lines, the short one padded.
  for (int k = 0; k < 3; ++k) log.key(IC_UC);
  log.key(IC_LL);
  log.key(IC_RC);
  for (int32_t c : {editor::WC_BLOCK_DC, editor::WC_BLOCK_DC, editor::WC_BLOCK_RC, editor::WC_BLOCK_RC}) log.key(c);
  ASSERT_TRUE(log.selection_block());
  EXPECT_EQ(log.selected_texts(), (V{U"bc", U"hi", U"n "}));
  EXPECT_TRUE(log.selected_at(1, 2));
  EXPECT_FALSE(log.selected_at(1, 3));
  EXPECT_FALSE(log.selected_at(1, 0));
  // Cut: the columns go from each line, as modifications.
  log.key(IC_CT);
  EXPECT_EQ((V{log.shown(0), log.shown(1), log.shown(2)}), (V{U"adef", U"gjkl", U"m"}));
  EXPECT_EQ(log.at(1).text, U"ghijkl");
  EXPECT_EQ(log.cursor_line(), 0u);
  EXPECT_EQ(log.cursor_col(), 1u);
  // Pasted where it was, as a block.
  log.key(IC_PT);
  EXPECT_EQ((V{log.shown(0), log.shown(1), log.shown(2)}), (V{U"abcdef", U"ghijkl", U"mn "}));
  EXPECT_EQ(log.count(), 4u);

  // A drag selects; a drop inside the selection changes nothing.
  ScreenLog d;
  out(d, U"one two\rthree\r      ");
  d.begin_input();
  d.select_to(0, 4, 0, 7, false);
  EXPECT_EQ(d.selected_texts(), V{U"two"});
  EXPECT_FALSE(d.drop(0, 5));
  EXPECT_EQ(d.shown(0), U"one two");
  // A block dropped at column 5 of line 1: a copy on that line and on a new
  // modified line above the input line; the log keeps what it came from,
  // and the copy is the selection.
  d.select_to(0, 0, 1, 3, true);
  EXPECT_EQ(d.selected_texts(), (V{U"one", U"thr"}));
  ASSERT_TRUE(d.drop(1, 5));
  ASSERT_EQ(d.count(), 4u);
  EXPECT_EQ((V{d.shown(0), d.shown(1), d.shown(2), d.shown(3)}), (V{U"one two", U"threeone", U"     thr", U"      "}));
  EXPECT_FALSE(d.at(0).modified);
  EXPECT_TRUE(d.at(2).modified);
  EXPECT_EQ(d.selected_texts(), (V{U"one", U"thr"}));
  // A stream dropped at the end of the input line goes in there and runs.
  d.select_to(0, 4, 0, 7, false);
  ASSERT_TRUE(d.drop(3, 6));
  EXPECT_EQ(d.shown(3), U"      two");
  EXPECT_EQ(d.selected_texts(), V{U"two"});
  d.key(IC_DC);
  ASSERT_EQ(d.key(IC_ER), 1);
  EXPECT_EQ(d.line(), U"      two");
}

// Text dropped from another program: its lines as the drop splits them,
// and where they go in the log.
TEST(ScreenLog, DroppedTextGoesInAtTheCell) {
  using V = std::vector<std::u32string>;
  struct Case {
    std::u32string text;
    V lines;
  } cases[] = {
      {U"abc", V{U"abc"}},
      {U"a\r\nb\nc\rd", V{U"a", U"b", U"c", U"d"}},
      {U"a\tb\x7f", V{U"a b "}},
      {std::u32string(U"ab\0cd", 5), V{U"ab"}},
      {U"x\n", V{U"x", U""}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lines, dropped_lines(c.text)) << "case " << &c - cases;
  // Queued drops are taken by their numbers; those before whose events
  // were never served go.
  DropQueue q;
  int a = q.push(1, 2, U"a"), b = q.push(3, 4, U"b\nc"), d = q.push(5, 6, U"d");
  int row = 0, col = 0;
  EXPECT_EQ((V{U"b", U"c"}), q.take(b, &row, &col));
  EXPECT_EQ(3, row);
  EXPECT_EQ(4, col);
  EXPECT_TRUE(q.take(a, &row, &col).empty());
  EXPECT_EQ((V{U"d"}), q.take(d, &row, &col));
  EXPECT_EQ(5, row);

  ScreenLog log;
  out(log, U"alpha\r      ");
  log.begin_input();
  type(log, U"abcd");
  // One line into an earlier line at its cell: a modification there.
  ASSERT_TRUE(log.insert_at(0, 2, V{U"XY"}));
  EXPECT_EQ(log.shown(0), U"alXYpha");
  EXPECT_EQ(log.at(0).text, U"alpha");
  EXPECT_EQ(log.cursor_col(), 4u);
  // Past a line's end: blanks up to the cell.
  ASSERT_TRUE(log.insert_at(0, 9, V{U"Z"}));
  EXPECT_EQ(log.shown(0), U"alXYpha  Z");
  // Into the input line between b and c; two lines go above it.
  ASSERT_TRUE(log.insert_at(1, 8, V{U"Q"}));
  EXPECT_EQ(log.shown(1), U"      abQcd");
  ASSERT_TRUE(log.insert_at(1, 6, V{U"1", U"2"}));
  ASSERT_EQ(log.count(), 4u);
  EXPECT_EQ(log.shown(1), U"      1");
  EXPECT_EQ(log.shown(2), U"2abQcd");
  // Nothing, or a line the log does not have: refused, nothing changes.
  EXPECT_FALSE(log.insert_at(0, 0, V{}));
  EXPECT_FALSE(log.insert_at(9, 0, V{U"x"}));
  EXPECT_EQ(log.count(), 4u);
}

TEST(ScreenLog, ReplaceAllChangesLinesAsModifications) {
  ScreenLog log;
  out(log, U"a+a\rb\rxa\r      ");
  log.begin_input();
  type(log, U"a");
  EXPECT_EQ(log.replace_all(U"a", U"bb"), 4u);
  EXPECT_EQ(log.shown(0), U"bb+bb");
  EXPECT_EQ(log.at(0).text, U"a+a") << "the log keeps the line as it was";
  EXPECT_TRUE(log.at(0).modified);
  EXPECT_FALSE(log.at(1).modified) << "a line without a match is left alone";
  EXPECT_EQ(log.shown(3), U"      bb");
  EXPECT_EQ(log.replace_all(U"bb", U"bbb"), 4u) << "a replacement holding the text is not replaced again";
  EXPECT_EQ(log.replace_all(U"zz", U"y"), 0u);
  EXPECT_EQ(log.replace_all(U"", U"y"), 0u);
  log.place(1, 7);
  EXPECT_EQ(log.cursor_line(), 1u);
  EXPECT_EQ(log.cursor_col(), 7u);
  log.place(9, 0);
  EXPECT_EQ(log.cursor_line(), 1u) << "a click below the last line moves nothing";
}

// An opened log (or a new, empty one) takes the place of the lines, their
// modifications and the queued lines; the history stays.
TEST(ScreenLog, ReplacingTheLinesKeepsTheHistory) {
  ScreenLog log;
  for (const char32_t* t : {U"a1", U"a2", U"a3"}) {
    out(log, U"      ");
    log.begin_input();
    type(log, t);
    ASSERT_EQ(log.key(IC_ER), 1);
  }
  out(log, U"      ");
  log.begin_input();
  log.key(IC_UC);
  log.key(IC_UC);
  type(log, U"x");
  log.key(IC_UC);
  type(log, U"y");
  ASSERT_EQ(log.key(IC_ER), 1);  // one changed line runs, the other is queued
  const std::u32string ran = log.line();
  log.replace_lines({U"new2", U"new1"});
  std::u32string queued;
  EXPECT_FALSE(log.next_queued(&queued));
  ASSERT_EQ(log.count(), 2u);
  EXPECT_EQ(log.at(0).text, U"new1");
  EXPECT_FALSE(log.at(1).modified);
  EXPECT_EQ(log.session_start(), 2u);
  out(log, U"      ");
  log.begin_input();
  EXPECT_EQ(log.cursor_line(), 2u);
  EXPECT_EQ(log.cursor_col(), 6u);
  log.key(IC_BK);
  EXPECT_EQ(log.shown(2), ran);
  EXPECT_EQ(log.newest_first(), (std::vector<std::u32string>{ran, U"new2", U"new1"}));
  log.replace_lines({});
  EXPECT_EQ(log.count(), 0u);
  EXPECT_TRUE(log.newest_first().empty());
}

TEST(LogFile, RoundTripsAndRefusals) {
  std::vector<std::u32string> lines = {U"      1+1", U"2", U"", U"⍳3 ⍝ ü"};
  std::string bytes = log_file_bytes(lines);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\xAA\x07\x02\x00\x94\x00\x00\x00", 8));
  std::vector<std::u32string> back;
  ASSERT_TRUE(log_file_read_bytes(bytes, 819200, &back));
  EXPECT_EQ(back, lines);
  // Version 1: no type words, four bytes a character.
  std::string v1("\xAA\x07\x01\x00\x94\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00" "a\0\0\0b\0\0\0", 24);
  ASSERT_TRUE(log_file_read_bytes(v1, 819200, &back));
  EXPECT_EQ(back, std::vector<std::u32string>{U"ab"});
  // A second word other than 148, a negative count, a type code other than
  // 0, 7, 8 and 9, a length past the end: refused, the lines read so far kept.
  std::string bad = bytes;
  bad[4] = static_cast<char>(147);
  EXPECT_FALSE(log_file_read_bytes(bad, 819200, &back));
  bad = bytes;
  bad[11] = static_cast<char>(0x80);
  EXPECT_FALSE(log_file_read_bytes(bad, 819200, &back));
  bad = bytes;
  bad[12 + 8 + 4 * 9] = 5;  // the second line's type
  EXPECT_FALSE(log_file_read_bytes(bad, 819200, &back));
  EXPECT_EQ(back.size(), 1u);
  bad = bytes;
  bad[12 + 4 + 3] = 0x7F;  // the first line's length, huge
  EXPECT_FALSE(log_file_read_bytes(bad, 819200, &back));
  EXPECT_TRUE(back.empty());
  EXPECT_TRUE(log_file_read_bytes(bytes.substr(0, 8), 819200, &back));  // shorter than the header
  // 10,000 lines into 80 KB: the newest that fit.
  std::vector<std::u32string> many;
  for (int k = 0; k < 10000; ++k) many.push_back(U"line " + std::u32string(1, U'a' + static_cast<char32_t>(k % 26)));
  ASSERT_TRUE(log_file_read_bytes(log_file_bytes(many), 81920, &back));
  EXPECT_GT(back.size(), 500u);
  EXPECT_LT(back.size(), 2000u);
  EXPECT_EQ(back[0], many[0]);
}

}  // namespace
}  // namespace tv
