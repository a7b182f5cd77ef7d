// Margin columns: which each edit type shows, their widths and order, the
// column under a position, and the choice kept in the settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "editor/columns.h"
#include "editor/commands.h"
#include "editor/edit.h"
#include "base/config.h"

namespace tv::test {
namespace {

using namespace tv::editor;

class ColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = "/tmp/tarvok-columns-" + std::to_string(getpid());
    std::ofstream(path_) << "# kept\nTabStops=4\n";
    setenv("INIFILE", path_.c_str(), 1);
    settings_reload();
  }
  void TearDown() override {
    unsetenv("INIFILE");
    settings_reload();
    edit_columns_load();
    std::remove(path_.c_str());
  }
  static EditRecord window(uint32_t type, std::vector<std::u32string> lines) {
    EditRecord r;
    r.type = type;
    r.buf.set_lines(std::move(lines));
    return r;
  }
  std::string file() {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string path_;
};

TEST_F(ColumnsTest, DefaultsWidthsAndPositions) {
  std::vector<std::u32string> lines(120, U"x");
  EditRecord fn = window(EDT_FUNCTION, lines), cls = window(EDT_CLASS, lines), arr = window(EDT_NUMERIC, lines);
  // A class script shows member line numbers, a function neither kind.
  EXPECT_TRUE(edit_column_shown(EDT_CLASS, COL_MEMBER_LINES));
  EXPECT_FALSE(edit_column_shown(EDT_FUNCTION, COL_MEMBER_LINES));
  EXPECT_FALSE(edit_column_shown(EDT_FUNCTION, COL_LINES));
  EXPECT_EQ(0x10u, edit_column_mask(EDT_NUMERIC));
  EXPECT_EQ(edit_column_mask(EDT_FUNCTION), edit_column_mask(EDT_SESSION));
  // Widths at 8-pixel cells: "[119] " is 6 cells, marks 30 pixels are 4
  // cells, the outline 2, the markers 1 each, the text the rest of 80.
  EXPECT_EQ(6, edit_margin_digits(120));
  EXPECT_EQ(4, edit_margin_digits(2));
  EXPECT_EQ(4, edit_column_width(fn, COL_MARKS, 80, 8));
  EXPECT_EQ(2, edit_column_width(fn, COL_OUTLINE, 80, 8));
  EXPECT_EQ(80 - 4 - 2 - 1, edit_column_width(fn, COL_TEXT, 80, 8));
  EXPECT_EQ(6, edit_margin_width(fn, 80, 8));
  EXPECT_EQ(12, edit_margin_width(cls, 80, 8));
  EXPECT_EQ(0, edit_margin_width(arr, 80, 8));
  // The column under a cell; past them all, the last (the compiled-line marker).
  int left = -1;
  EXPECT_EQ(COL_MARKS, edit_column_at(fn, 0, 80, 8, &left));
  EXPECT_EQ(COL_OUTLINE, edit_column_at(fn, 5, 80, 8, &left));
  EXPECT_EQ(4, left);
  EXPECT_EQ(COL_TEXT, edit_column_at(fn, 6, 80, 8, &left));
  EXPECT_EQ(COL_COMPILED, edit_column_at(fn, 500, 80, 8, &left));
  EXPECT_EQ(79, left);
}

TEST_F(ColumnsTest, TogglingIsKeptAndHidingTheOutlineOpensFolds) {
  EditRecord fn = window(EDT_FUNCTION, {U"r←f", U":If 1", U"r←2", U":EndIf"});
  edit_column_toggle(fn, COL_LINES, 1);
  EXPECT_TRUE(edit_column_shown(EDT_FUNCTION, COL_LINES));
  EXPECT_NE(std::string::npos, file().find("Editor\\Columns\\Function=62"));
  EXPECT_EQ(0u, file().find("# kept\nTabStops=4\n")) << "comments and order kept";
  fn.buf.set_caret(1, 0);
  ASSERT_TRUE(fold_toggle_block(fn));
  EXPECT_EQ(1, fold_depth(fn.buf, 2));
  edit_column_toggle(fn, COL_OUTLINE, -1);
  EXPECT_FALSE(edit_column_shown(EDT_FUNCTION, COL_OUTLINE));
  EXPECT_EQ(0, fold_depth(fn.buf, 2));
  // A stored mask without the text column still shows the text once loaded.
  settings_write("Editor\\Columns\\Class", "2");
  settings_reload();
  edit_columns_load();
  EXPECT_EQ(0x12u, edit_column_mask(EDT_CLASS));
  EXPECT_FALSE(edit_column_shown(EDT_FUNCTION, COL_OUTLINE)) << "read back";
}

}  // namespace
}  // namespace tv::test
