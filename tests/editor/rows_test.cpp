// Display rows: line numbers, classes past the text, backgrounds, the
// 1024-cell limit.
#include <string>
#include <vector>

#include "editor/commands.h"
#include "editor/edit.h"
#include "editor/outline.h"
#include "editor/rows.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::editor;

class RowsTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    edit_reset();
  }
  void TearDown() override {
    edit_reset();
    EngineLinesTest::TearDown();
  }
};

TEST_F(RowsTest, NumbersTextClassesAndBackgrounds) {
  std::u32string lines = U"'f'";
  for (int i = 1; i < 20; ++i) lines += U" 'x←" + std::u32string(1, U'0' + i % 10) + U"'";
  run({U"⎕FX " + lines, U"m←2 2⍴1"});
  int w = edit_open(U"f", 0);
  const EditRecord& r = *edit_record(w);
  EXPECT_EQ(5u, edit_margin_width(r, true)) << "20 lines: two digits";
  RowRecord row = edit_row_text(r, 10, 2, 12, 0, true);
  EXPECT_EQ(U"[12] x←2    ", row.cells);
  EXPECT_EQ(7, row.classes[5]) << "x, a global name";
  EXPECT_EQ(254, row.classes[9]) << "past the text";
  EXPECT_EQ(254, row.background) << "an editable function";
  RowRecord below = edit_row_text(r, 0, 25, 8, 0, true);
  EXPECT_EQ(std::u32string(8, U' '), below.cells);
  EXPECT_EQ(std::vector<uint8_t>(8, 254), below.classes);
  EXPECT_EQ(1024u, edit_row_text(r, 0, 1, 5000, 0, false).cells.size()) << "rows are cut at 1024 cells";
  int m = edit_open(U"m", 0);
  EXPECT_EQ(239, edit_background_index(*edit_record(m))) << "a read-only numeric array";
}

// The line-number columns' cells: a window's own numbers and, in a
// script, the numbers within its functions and named dfns (blank between
// members and on a collapsed member's first line).
TEST_F(RowsTest, NumberCellsOfLinesAndOfMembers) {
  EditRecord r;
  r.type = EDT_CLASS;
  r.buf.set_lines({U":Class C", U"∇ r←Foo x", U":Access Public Shared", U"r←x+1", U"∇", U"Bar←{", U"⍵+1",
                   U"}", U":EndClass"});
  std::vector<OutlineNode> o = outline_build(r.buf.texts(), r.type);
  struct Case {
    int32_t line;
    bool lines, members;
    const char32_t* want;
  };
  const Case cases[] = {
      {0, true, true, U"[0] " U"    "},  // outside every member
      {1, true, true, U"[1] [0] "},      // a function's header
      {3, false, true, U"[2] "},         // its line 2
      {4, true, false, U"[4] "},
      {6, false, true, U"[1] "},         // a named dfn's second line
      {8, true, true, U"[8] " U"    "},
      {9, false, true, U""},             // no such line
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::u32string(c.want), edit_number_cells(r, o, c.line, 4, c.lines, c.members)) << "line " << c.line;
  fold_add(r.buf, 2, 4, 1);
  EXPECT_EQ(U"    ", edit_number_cells(r, o, 1, 4, false, true)) << "a collapsed member's first line";
  EXPECT_EQ(U"", edit_number_cells(r, o, 8, 6, false, false)) << "no column asked for";
  EXPECT_EQ(U"[1", edit_number_cells(r, o, 1, 2, true, false)) << "cut to the cells";
}

}  // namespace
}  // namespace tv::test
