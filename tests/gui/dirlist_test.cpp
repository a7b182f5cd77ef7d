// The configuration dialog's folder list: adding, removing and moving
// folders, and its text.
#include "gui/backend/dirlist.h"

#include <gtest/gtest.h>

namespace tv::test {
namespace {

using gui::DirList;
using Folders = std::vector<std::string>;

// Mixed CR LF and LF line ends go in; a bare LF comes out after each folder, the last included.
TEST(DirListTest, TextInAndOut) {
  DirList d = DirList::of_lines("/a\r\n\r\n/b\n");
  EXPECT_EQ((Folders{"/a", "/b"}), d.folders()) << "empty lines are no folders";
  EXPECT_EQ("/a\n/b\n", d.lines());
  EXPECT_EQ(-1, d.selected());
  EXPECT_EQ(Folders{}, DirList::of_lines("").folders());
}

TEST(DirListTest, Commands) {
  struct Case {
    const char* what;
    // Index from 0 given to select() before the command; -1 is no choice.
    int select;
    char command;  // a add, r remove, u up, d down
    const char* folder;
    // The command's return value, which tells of the folders and not of the choice: adding the
    // listed "/b" gives false, yet the choice goes from -1 to 1.
    bool changed;
    Folders after;
    int chosen;
  };
  const Case cases[] = {
      {"a new folder goes first", -1, 'a', "/c", true, {"/c", "/a", "/b"}, 0},
      {"a folder listed is chosen", -1, 'a', "/b", false, {"/a", "/b"}, 1},
      {"an empty entry adds nothing", -1, 'a', "", false, {"/a", "/b"}, -1},
      {"remove chooses the next", 0, 'r', "", true, {"/b"}, 0},
      {"remove the last chooses the one above", 1, 'r', "", true, {"/a"}, 0},
      {"remove without a choice", -1, 'r', "", false, {"/a", "/b"}, -1},
      {"up", 1, 'u', "", true, {"/b", "/a"}, 0},
      {"up at the top", 0, 'u', "", false, {"/a", "/b"}, 0},
      {"down", 0, 'd', "", true, {"/b", "/a"}, 1},
      {"down at the bottom", 1, 'd', "", false, {"/a", "/b"}, 1},
  };
  // The list is built anew for each case, so the order of the cases does not matter.
  for (const Case& c : cases) {
    DirList d = DirList::of_lines("/a\n/b");
    d.select(c.select);
    // Only 'a' reads the folder; a letter other than a, r or u moves down.
    bool changed = c.command == 'a' ? d.add(c.folder) : c.command == 'r' ? d.remove() : d.move(c.command == 'u' ? -1 : 1);
    EXPECT_EQ(c.changed, changed) << c.what;
    EXPECT_EQ(c.after, d.folders()) << c.what;
    EXPECT_EQ(c.chosen, d.selected()) << c.what;
  }
  // With two folders each index is an end, so just one direction is open.
  DirList d = DirList::of_lines("/a\n/b");
  d.select(0);
  EXPECT_FALSE(d.can_move_up());
  EXPECT_TRUE(d.can_move_down());
  d.select(1);
  EXPECT_TRUE(d.can_move_up());
  EXPECT_FALSE(d.can_move_down());
}

}  // namespace
}  // namespace tv::test
