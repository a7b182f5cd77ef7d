// X∘⍳ and A∘⍋ through the engine: the first call turns the derived function
// into a prepared value that keeps the table it built, later calls use that
// table, and the value still shows and answers as the compose it was.
#include <string>
#include <vector>

#include "search/context.h"
#include "sort/grade.h"
#include "support/engine_lines.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

using BoundLinesTest = EngineLinesTest;

Ref value_of(const char16_t* name) {
  const uint32_t n = static_cast<uint32_t>(std::char_traits<char16_t>::length(name));
  return W(symtab_find_text(name, n), 5);
}

TEST_F(BoundLinesTest, BoundIndexOfKeepsItsTable) {
  for (uint32_t flags : {0u, 0x20u}) {
    g_debug_flags = flags;
    g_debug_countdown = 0;
    engine_lines_shown().clear();
    run({U"X←7×⍳6", U"F←X∘⍳", U"F 14 3 42"});
    Ref f = value_of(u"F");
    ASSERT_TRUE(is_pocket_ref(f));
    EXPECT_EQ(PREPARED_INDEX, W(f, 4));
    EXPECT_EQ(value_of(u"X"), W(f, 3));
    const Ref table = W(f, 5);
    EXPECT_NE(0u, table);
    run({U"⎕IO←0", U"F 14 3 42", U"⎕IO←1", U"F 7.0 21 41.99", U"1 F 2", U"G←F", U"G 35"});
    g_debug_flags = 0;
    // Nothing was built again (under the moving-block mode the table moves
    // with every allocation: there only the answers are compared).
    if (!flags) {
      EXPECT_EQ(table, W(value_of(u"F"), 5));
    }
    EXPECT_EQ((std::vector<std::string>{"2 7 6", "1 6 5", "1 3 7", "ERROR 2", "5"}),
              engine_lines_shown())
        << flags;
  }
}

TEST_F(BoundLinesTest, PreparedGradeKeepsItsTable) {
  run({U"F←'zyxā'∘⍋", U"F 'xyz'", U"F 'āz'"});
  EXPECT_EQ(FC_GRADE_PREPARED_UP, W(value_of(u"F"), 4));
  EXPECT_EQ((std::vector<std::string>{"3 2 1", "2 1"}), engine_lines_shown());
}

}  // namespace
}  // namespace tv::test
