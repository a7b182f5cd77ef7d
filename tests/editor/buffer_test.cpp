// The edit buffer's line operations, undo and redo.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "editor/buffer.h"

namespace tv::editor {
namespace {

using L = std::vector<std::u32string>;

struct BufferTest : ::testing::Test {
  // Insert mode is shared by all buffers, so it is reset both before and after a test; otherwise
  // the overstrike test would change how later ones type.
  void SetUp() override { EditBuffer::insert_mode() = true; }
  void TearDown() override { EditBuffer::insert_mode() = true; }
  void type(const std::u32string& s) {
    for (char32_t c : s) b.type_char(static_cast<int32_t>(c));
  }
  EditBuffer b;
};

// The argument of undo chooses the direction: true undoes, false redoes, and the result is false
// when no step is left. Three characters typed in a row make one step, while typing on another
// line starts a new one.
TEST_F(BufferTest, TypingOnALineIsOneUndoStepBackToTheCaretItFound) {
  b.set_lines({U"ab", U"cd"});
  b.set_caret(0, 1);
  type(U"xyz");
  EXPECT_EQ(U"axyzb", b.line(0));
  b.set_caret(1, 2);
  type(U"!");
  EXPECT_TRUE(b.undo(true));
  EXPECT_EQ((L{U"axyzb", U"cd"}), b.texts()) << "only the second line";
  EXPECT_TRUE(b.undo(true));
  EXPECT_EQ((L{U"ab", U"cd"}), b.texts());
  EXPECT_EQ(0, b.caret_line());
  // Column 1 is where the caret stood before "xyz" was typed.
  EXPECT_EQ(1, b.caret_column());
  EXPECT_FALSE(b.undo(true));
  EXPECT_TRUE(b.undo(false));
  EXPECT_TRUE(b.undo(false));
  EXPECT_EQ((L{U"axyzb", U"cd!"}), b.texts());
  EXPECT_FALSE(b.undo(false));
}

// After the undo, "a" could be redone; typing "b" instead discards it.
TEST_F(BufferTest, ANewChangeDropsTheRedoChain) {
  type(U"a");
  b.undo(true);
  type(U"b");
  EXPECT_FALSE(b.can_redo());
}

TEST_F(BufferTest, SplitAndJoinReverseEachOther) {
  b.set_lines({U"abcd"});
  b.set_caret(0, 2);
  b.enter(false);
  EXPECT_EQ((L{U"ab", U"cd"}), b.texts());
  EXPECT_EQ(1, b.caret_line());
  b.undo(true);
  EXPECT_EQ(L{U"abcd"}, b.texts());
  // The first half "ab" has 2 characters, so the caret returns to where Enter split the line.
  EXPECT_EQ(2, b.caret_column()) << "at the join";
  b.undo(false);
  EXPECT_EQ((L{U"ab", U"cd"}), b.texts());
  // Backspace at column 0 joins, one step to undo.
  b.set_caret(1, 0);
  EXPECT_TRUE(b.backspace());
  EXPECT_EQ(L{U"abcd"}, b.texts());
  b.undo(true);
  EXPECT_EQ((L{U"ab", U"cd"}), b.texts());
  b.set_caret(0, 0);
  EXPECT_FALSE(b.backspace()) << "column 0 of line 0";
}

TEST_F(BufferTest, EnterIndentsAndIsOneStep) {
  b.set_lines({U"    x←1"});
  // Column 7 is the line's end: four spaces and three characters. Enter copies the four spaces to
  // the new line and puts the caret after them, and one undo takes back both the split and the
  // indent.
  b.set_caret(0, 7);
  b.enter(true);
  EXPECT_EQ((L{U"    x←1", U"    "}), b.texts());
  EXPECT_EQ(4, b.caret_column());
  b.undo(true);
  EXPECT_EQ(L{U"    x←1"}, b.texts());
}

TEST_F(BufferTest, InsertedAndDeletedLinesComeBackWhereTheyWere) {
  b.set_lines({U"a", U"b"});
  b.insert_empty_line(true);
  EXPECT_EQ((L{U"a", U"", U"b"}), b.texts());
  b.undo(true);
  EXPECT_EQ((L{U"a", U"b"}), b.texts());
  b.undo(false);
  EXPECT_EQ((L{U"a", U"", U"b"}), b.texts());
  // The only line deleted leaves one empty line; undo gives it back.
  EditBuffer one;
  one.set_lines({U"only"});
  // A buffer keeps at least one line, so deleting the only one empties it.
  one.delete_lines(0, 1);
  EXPECT_EQ(L{U""}, one.texts());
  one.undo(true);
  EXPECT_EQ(L{U"only"}, one.texts());
}

// The first undo succeeds although it changes no text, and the second finds nothing: closing a
// group records a step even when it is empty.
TEST_F(BufferTest, AnEmptyGroupIsStillOneStep) {
  b.group_open();
  b.group_close();
  EXPECT_TRUE(b.undo(true));
  EXPECT_FALSE(b.undo(true));
}

TEST_F(BufferTest, OverstrikePadsAndComposes) {
  EditBuffer::insert_mode() = false;
  b.set_lines({U"ab"});
  // The caret may stand past the end of the line. Typing at column 5 of a 2-character line first
  // fills columns 2 to 4 with spaces.
  b.set_caret(0, 5);
  type(U"x");
  EXPECT_EQ(U"ab   x", b.line(0));
  EXPECT_EQ(6, b.caret_column());
  b.set_caret(0, 0);
  type(U"z");
  EXPECT_EQ(U"zb   x", b.line(0)) << "no composite: replaced";
  b.set_lines({U"○"});
  type(U"|");
  EXPECT_EQ(U"⌽", b.line(0)) << "a pair with a composite";
}

TEST_F(BufferTest, CuttingATailKeepsAllOfIt) {
  std::u32string long_line(300, U'q');
  b.set_lines({long_line});
  b.cut_tail();
  EXPECT_EQ(U"", b.line(0));
  EXPECT_EQ(long_line, EditBuffer::cut_buffer());
}

TEST_F(BufferTest, AnyTextAndRandomEditsUndoToTheStart) {
  std::u32string odd = U"a\tb";
  // The zero character is appended by itself because it would end a string literal. With the tab
  // and the very long run, it checks that undo restores text of any content and length.
  odd += char32_t(0);
  odd += std::u32string(100000, U'x');
  L start = {odd, U"", U"⍝ c"};
  b.set_lines(start);
  // The fixed seed gives the same edits on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    int op = rng() % 8;
    // The remainder is defined because the buffer is never without a line.
    int32_t line = static_cast<int32_t>(rng() % b.line_count());
    // Columns up to 7 can lie past the end of a short line, so edits there are covered too.
    b.set_caret(line, static_cast<int32_t>(rng() % 8));
    switch (op) {
      case 0: b.type_char(U'a' + rng() % 3); break;
      case 1: b.delete_char(); break;
      case 2: b.backspace(); break;
      case 3: b.enter(rng() % 2); break;
      case 4: b.insert_empty_line(rng() % 2); break;
      // On the last line the count may be 2, reaching past the end of the buffer.
      case 5: b.delete_lines(line, 1 + rng() % 2); break;
      case 6: b.cut_tail(); break;
      case 7: EditBuffer::insert_mode() = !EditBuffer::insert_mode(); break;
    }
  }
  // Taken before the undo loop, as the state that the redo loop must arrive at again.
  L end = b.texts();
  while (b.undo(true)) {
  }
  EXPECT_TRUE(start == b.texts()) << "undo back to the start";
  while (b.undo(false)) {
  }
  EXPECT_TRUE(end == b.texts()) << "redo to the end";
}

}  // namespace
}  // namespace tv::editor
