// The version dialog's rows, menus and layout.
#include "devtools/verdialog.h"

#include <gtest/gtest.h>

namespace tv::test {
namespace {

using devtools::VersionDialog;

// Flattens a menu to its enabled flags in item order, so one comparison covers the gray state of
// the whole menu.
std::vector<bool> enabled(const std::vector<VersionDialog::MenuItem>& items) {
  std::vector<bool> out;
  for (const auto& i : items) out.push_back(i.enabled);
  return out;
}

TEST(VersionDialogTest, IdentifiersOfferedAndTaken) {
  // "File" agrees with FileDescription and FileVersion over its length;
  // "comments" with Comments whatever the case.
  VersionDialog d(3, {{U"comments", U"x"}, {U"File", U"1.0"}});
  std::vector<VersionDialog::MenuItem> add = d.add_menu();
  ASSERT_EQ(12u, add.size());
  EXPECT_EQ(VersionDialog::VD_FIRST_IDENTIFIER, add[0].command);
  // Positions 0, 2 and 3 are gray: the row "comments" grays item 0, and the four letters of "File"
  // gray both 2 and 3.
  EXPECT_EQ((std::vector<bool>{false, true, false, false, true, true, true, true, true, true, true, true}), enabled(add));
  // A new row's empty identifier grays nothing; choosing one fills it.
  EXPECT_EQ(-1, d.command(VersionDialog::VD_ADD_ROW));
  // The new row goes after rows 0 and 1 and becomes the current one, so the identifier command
  // that follows fills row 2 and leaves the others alone.
  EXPECT_EQ(2, d.current_row());
  EXPECT_EQ(enabled(add), enabled(d.add_menu()));
  // An identifier's command is VD_FIRST_IDENTIFIER plus its place in the add menu, so offset 6 is
  // the item that must be gray afterwards.
  EXPECT_EQ(-1, d.command(VersionDialog::VD_FIRST_IDENTIFIER + 6));
  EXPECT_EQ(U"InternalName", d.rows()[2].first);
  EXPECT_FALSE(d.add_menu()[6].enabled);
  // A .NET assembly's own list.
  VersionDialog a(2, {});
  EXPECT_EQ(U"AssemblyCompanyAttribute", a.add_menu().front().text);
  EXPECT_EQ(U"Other", a.add_menu().back().text);
}

TEST(VersionDialogTest, RowsAddedDeletedKeptOrLeft) {
  VersionRows start = {{U"FileVersion", U"1.0"}, {U"Comments", U"a"}};
  struct Case {
    const char* what;
    std::vector<int> commands;  // after making row 1 current
    int result;
    VersionRows rows;
  } cases[] = {
      {"delete the current row, then OK", {VersionDialog::VD_DELETE_ROW, VersionDialog::VD_OK}, 1,
       {{U"FileVersion", U"1.0"}}},
      {"delete twice: the row that took its place goes too",
       {VersionDialog::VD_DELETE_ROW, VersionDialog::VD_DELETE_ROW, VersionDialog::VD_DELETE_ROW, VersionDialog::VD_OK},
       1, {}},
      {"an identifier into the current row", {VersionDialog::VD_FIRST_IDENTIFIER + 11, VersionDialog::VD_OK}, 1,
       {{U"FileVersion", U"1.0"}, {U"Other", U"a"}}},
      {"changes left by Cancel", {VersionDialog::VD_DELETE_ROW, VersionDialog::VD_ADD_ROW, VersionDialog::VD_CANCEL}, 0,
       start},
      {"an unknown identifier command does nothing", {VersionDialog::VD_FIRST_IDENTIFIER + 12, VersionDialog::VD_OK}, 1,
       start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VersionDialog d(3, start);
    // Row 1 is Comments. In the repeated delete, FileVersion must become current once Comments is
    // gone, and the third delete meets an empty list and must do nothing.
    d.set_current(1, 1);
    int result = -1;
    // Commands that leave the dialog open answer -1, so only the closing command, last in each
    // case, gives the 1 of OK or the 0 of Cancel.
    for (int cmd : c.commands) result = d.command(cmd);
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.rows, d.rows());
  }
  // With no rows nothing can be deleted; an identifier starts a row.
  VersionDialog empty(3, {});
  EXPECT_FALSE(empty.popup()[2].enabled);
  EXPECT_EQ(-1, empty.command(VersionDialog::VD_DELETE_ROW));
  empty.command(VersionDialog::VD_FIRST_IDENTIFIER + 3);
  EXPECT_EQ((VersionRows{{U"FileVersion", U""}}), empty.rows());
  EXPECT_TRUE(empty.popup()[2].enabled);
}

TEST(VersionDialogTest, Layout) {
  VersionDialog::Layout l = VersionDialog::layout(400, 300);
  EXPECT_EQ(400, l.grid.w);
  // The grid gives up 40 of the 300 units of height. The buttons start 7 below it, at 267, and end
  // at 292; Cancel ends at 380, 20 short of the right edge.
  EXPECT_EQ(260, l.grid.h);
  EXPECT_EQ((std::vector<int>{300, 267, 80, 25}), (std::vector<int>{l.cancel.x, l.cancel.y, l.cancel.w, l.cancel.h}));
  EXPECT_EQ(200, l.ok.x);
  EXPECT_EQ(230, l.value_width);
  EXPECT_EQ(0, VersionDialog::layout(100, 30).value_width);
}

}  // namespace
}  // namespace tv::test
