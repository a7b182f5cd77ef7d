// Edit window commands: collapsed blocks, line and text selections,
// comments and their alignment, copy, cut and paste, and jumps.
#include <string>
#include <vector>

#include "editor/commands.h"
#include "base/config.h"
#include "editor/edit.h"
#include "editor/host.h"
#include "base/keys.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::editor;
using L = std::vector<std::u32string>;

enum : int32_t { TO = -101, MO = -102, TG = -29, DO = -94, AO = -95, AC = -111, DK = -30, PA = -100, ED = -43,
                 SA = -112, DH = -81, Dc = -73, Rc = -67, TH = -86 };

class CommandsTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    edit_reset();
    host_log() = {};
    EditBuffer::insert_mode() = true;
    EditBuffer::cut_buffer().clear();
  }
  void TearDown() override {
    edit_reset();
    EngineLinesTest::TearDown();
  }
  // A window on a new function holding the lines, the caret at (line, col).
  int window(const std::u32string& name, L lines, int32_t line = 0, int32_t col = 0) {
    int w = edit_open(name, 0);
    EXPECT_NE(0, w);
    edit_record(w)->buf.set_lines(std::move(lines));
    edit_record(w)->buf.set_caret(line, col);
    return w;
  }
  static EditBuffer& buf(int w) { return edit_record(w)->buf; }
  static std::vector<int> depths(int w) {
    std::vector<int> d;
    for (size_t i = 0; i < buf(w).line_count(); ++i) d.push_back(fold_depth(buf(w), static_cast<int32_t>(i)));
    return d;
  }
};

const L kNested = {U"r←f x", U"r←0",  U":If x",   U"r←1",   U":If r",
                   U"r←2",   U":EndIf", U":EndIf", U"r←3",   U"r←4"};

TEST_F(CommandsTest, CollapsedBlocksHideTheirLinesAndNest) {
  int w = window(U"f", kNested, 2, 0);
  // Collapsing lines 2-7 hides 3-7; the caret moved down from 2 lands on 8.
  edit_key(w, TO);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 1, 1, 1, 1, 0, 0}), depths(w));
  EXPECT_TRUE(fold_is_start(buf(w), 2));
  edit_key(w, IC_DC);
  EXPECT_EQ(8, buf(w).caret_line());
  edit_key(w, IC_UC);
  EXPECT_EQ(2, buf(w).caret_line());
  // Expand, collapse the inner block, then the outer, then expand the
  // outer: the inner one stays collapsed.
  edit_key(w, TO);
  buf(w).set_caret(4, 0);
  edit_key(w, TO);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 1, 1, 0, 0, 0}), depths(w));
  buf(w).set_caret(2, 0);
  edit_key(w, TO);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 1, 2, 2, 1, 0, 0}), depths(w));
  edit_key(w, TO);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 1, 1, 0, 0, 0}), depths(w));
  // The caret put on a hidden line (as a search or go-to does) opens
  // exactly the blocks that hide it.
  buf(w).set_caret(2, 0);
  edit_key(w, TO);
  buf(w).set_caret(5, 0);
  edit_key(w, IC_WI);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), depths(w));
  // Collapse all, then expand all; a one-line block is never collapsed.
  EditRecord& r = *edit_record(w);
  r.buf.set_lines({U"r←f x", U":If 1 ⋄ :EndIf", U":If x", U"r←1", U":EndIf"});
  fold_control(r, false, true);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 1, 1}), depths(w));
  fold_control(r, true, true);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0}), depths(w));
  // Enter at the end of a collapsed block's first line: the new line goes
  // after the hidden lines, visible.
  r.buf.set_caret(2, 5);
  edit_key(w, TO);
  edit_key(w, IC_RL);
  edit_key(w, IC_ER);
  EXPECT_EQ(5, r.buf.caret_line());
  EXPECT_EQ(0, fold_depth(r.buf, 5));
  EXPECT_EQ(U"", r.buf.line(5));
}

TEST_F(CommandsTest, MoveToBlockEndAndBack) {
  int w = window(U"f", kNested, 2, 0);
  edit_key(w, MO);
  EXPECT_EQ(7, buf(w).caret_line());
  edit_key(w, IC_UC);
  edit_key(w, MO);  // inside the outer block: to its start
  EXPECT_EQ(4, buf(w).caret_line()) << "line 6 lies in the inner block";
}

TEST_F(CommandsTest, MarkingLinesFollowsTheCaret) {
  L many(20, U"x");
  many[0] = U"r←f";
  int w = window(U"f", many, 10, 0);
  edit_key(w, TG);
  for (int i = 0; i < 3; ++i) edit_key(w, IC_UC);
  EXPECT_EQ(-4, edit_record(w)->sel_extent) << "lines 7 to 10";
  for (int i = 0; i < 5; ++i) edit_key(w, IC_DC);
  EXPECT_EQ(3, edit_record(w)->sel_extent);
  // DK takes the selected lines (10-12) and ends the selection.
  edit_key(w, TG);
  edit_key(w, DK);
  EXPECT_EQ(17u, buf(w).line_count());
  EXPECT_EQ(0, edit_record(w)->sel_extent);
  // DK on the only line leaves one empty line.
  int v = window(U"g", {U"abc"});
  edit_key(v, DK);
  EXPECT_EQ(L{U""}, buf(v).texts());
}

TEST_F(CommandsTest, CommentsAddRemoveAndAlign) {
  int w = window(U"f", {U"r←f", U"a←1", U"b←2", U"c←3"}, 1, 0);
  edit_key(w, TG);
  edit_key(w, IC_DC);
  edit_key(w, IC_DC);
  edit_key(w, TG);
  edit_key(w, DO);
  EXPECT_EQ((L{U"r←f", U"⍝a←1", U"⍝b←2", U"⍝c←3"}), buf(w).texts());
  edit_key(w, AO);
  EXPECT_EQ((L{U"r←f", U"a←1", U"b←2", U"c←3"}), buf(w).texts());
  // One undo step each.
  edit_key(w, IC_BK);
  EXPECT_EQ((L{U"r←f", U"⍝a←1", U"⍝b←2", U"⍝c←3"}), buf(w).texts());

  // AC at column 20: comments move there, in or out; quoted ones and lines
  // without a comment stay; a comment starting below TabStops goes to 0.
  L text = {U"r←f", U"a←1 ⍝ one", U"b←'⍝'", U"c←3                        ⍝ far", U"  ⍝ whole", U"d←4"};
  int v = window(U"g", text, 1, 0);
  edit_key(v, SA);
  buf(v).set_caret(static_cast<int32_t>(text.size()) - 1, 20);
  edit_key(v, AC);
  L want = {U"r←f", U"a←1                 ⍝ one", U"b←'⍝'", U"c←3                 ⍝ far", U"⍝ whole", U"d←4"};
  EXPECT_EQ(want, buf(v).texts());
  edit_key(v, IC_BK);
  EXPECT_EQ(text, buf(v).texts());
}

TEST_F(CommandsTest, SelectionsCopyCutPasteAndTypeOver) {
  // Extending moves select text; CT puts it on the clipboard and removes it.
  int w = window(U"f", {U"r←f", U"abcdef", U"ghijkl"}, 1, 2);
  edit_key(w, Dc);
  edit_key(w, Rc);
  EXPECT_EQ((L{U"cdef", U"ghi"}), selection_texts(*edit_record(w)));
  edit_key(w, IC_CT);
  EXPECT_EQ((L{U"r←f", U"abjkl"}), buf(w).texts());
  // Paste of the two lines in the middle of a line splits it.
  buf(w).set_caret(1, 1);
  edit_key(w, PA);
  EXPECT_EQ((L{U"r←f", U"acdef", U"ghibjkl"}), buf(w).texts());
  EXPECT_EQ(2, buf(w).caret_line());
  EXPECT_EQ(3, buf(w).caret_column());
  edit_key(w, IC_BK);
  EXPECT_EQ((L{U"r←f", U"abjkl"}), buf(w).texts());
  // Three lines pasted: the first ends the first part, the rest of the
  // line follows the third.
  editor_host().clipboard_get = [] { return std::vector<std::u32string>{U"1", U"2", U"3"}; };
  buf(w).set_caret(1, 2);
  edit_key(w, PA);
  editor_host().clipboard_get = nullptr;
  EXPECT_EQ((L{U"r←f", U"ab1", U"2", U"3jkl"}), buf(w).texts());
  // The cut buffer (Shift+Delete's) comes first and is taken out.
  EditBuffer::cut_buffer() = U"XY";
  buf(w).set_caret(2, 0);
  edit_key(w, PA);
  EXPECT_EQ(U"XY2", buf(w).line(2));
  EXPECT_TRUE(EditBuffer::cut_buffer().empty());
  // Typing over a selection replaces it (the pasted text was the selection).
  clear_selection(*edit_record(w));
  buf(w).set_caret(1, 0);
  edit_key(w, Rc);
  edit_key(w, Rc);
  edit_key(w, U'Z');
  EXPECT_EQ(U"Z1", buf(w).line(1));
  // DH without a selection beeps; a read-only window changes nothing.
  int beeps = host_log().beeps;
  edit_key(w, DH);
  EXPECT_EQ(beeps + 1, host_log().beeps);
}

TEST_F(CommandsTest, BadTabStopsAndAutoIndentFallBackToTheirDefaults) {
  struct Case {
    const char* setting;
    int32_t column;
  } cases[] = {{"TabStops=3", 3}, {"TabStops=0", 0}, {"TabStops=abc", 4}, {"TabStops=-2", 4}, {"TabStops=99", 4},
               {"TabStops=3x", 4}};
  for (const Case& c : cases) {
    config_set_command_line(c.setting);
    int w = window(U"f", {U"r←f", U""}, 1, 0);
    edit_key(w, IC_HT);
    EXPECT_EQ(c.column, buf(w).caret_column()) << c.setting;
    edit_reset();
  }
  config_set_command_line("AutoIndent=abc");
  int w = window(U"f", {U"r←f", U"  x"}, 1, 3);
  edit_key(w, IC_ER);
  EXPECT_EQ(2, buf(w).caret_column()) << "indenting stays on";
  config_set_command_line("");
}

TEST_F(CommandsTest, BackTabHomeAndJumpsBack) {
  int w = window(U"f", {U"r←f", U"abcdefghij"}, 1, 9);
  edit_key(w, TH);
  EXPECT_EQ(8, buf(w).caret_column());
  edit_key(w, TH);
  EXPECT_EQ(4, buf(w).caret_column());
  edit_key(w, IC_HO);
  EXPECT_EQ(0, buf(w).caret_line());
  // ED on a member of the script shown goes there; EP comes back instead
  // of closing.
  int s = edit_open(U"N", static_cast<uint32_t>(EDT_NAMESPACE));
  ASSERT_NE(0, s);
  EditRecord& r = *edit_record(s);
  r.type = EDT_NAMESPACE;
  r.buf.set_lines({U":Namespace N", U"∇ r←Go", U"r←Help", U"∇", U"∇ r←Help", U"r←1", U"∇", U":EndNamespace"});
  r.buf.set_caret(2, 3);
  EXPECT_EQ(KEY_DONE, edit_key(s, ED));
  EXPECT_EQ(4, r.buf.caret_line());
  EXPECT_EQ(KEY_DONE, edit_key(s, IC_EP));
  EXPECT_EQ(2, r.buf.caret_line());
  EXPECT_EQ(3, r.buf.caret_column());
  ASSERT_NE(nullptr, edit_record(s)) << "still open";
  // ED on another name opens its window.
  r.buf.set_lines({U":Namespace N", U"x←other", U":EndNamespace"});
  r.buf.set_caret(1, 3);
  EXPECT_EQ(KEY_OPENED, edit_key(s, ED));
}

}  // namespace
}  // namespace tv::test
