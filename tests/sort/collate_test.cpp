// Grade with a collating sequence through the engine: the compose-bound form
// is prepared once and gives the general method's results on every call.
#include <string>
#include <vector>

#include "sort/grade.h"
#include "support/engine_lines.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

class CollateTest : public EngineLinesTest {
 protected:
  // The function code and the table's first entry of the named function.
  std::pair<uint32_t, uint32_t> prepared(const char16_t* name) {
    Ref node = symtab_find_text(name, 1);
    Ref fn = W(node, 5);
    uint32_t code = W(fn, 4), first = 0;
    if (is_pocket_ref(W(fn, 5))) first = pocket_data_as<uint16_t>(W(fn, 5))[0];
    return {code, first};
  }
  void lines(std::vector<std::u32string> l, std::vector<std::string> want, bool moving) {
    g_debug_flags = moving ? 0x20 : 0;
    g_debug_countdown = 0;
    engine_lines_shown().clear();
    run(std::move(l));
    g_debug_flags = 0;
    EXPECT_EQ(want, engine_lines_shown());
  }
};

TEST_F(CollateTest, PreparedGradeMatchesTheGeneralMethod) {
  for (bool moving : {false, true}) {
    lines({U"A←'αβγabc' ⋄ F←A∘⍋ ⋄ G←A∘⍒"}, {}, moving);
    EXPECT_EQ(56u, prepared(u"F").first);
    lines({U"F 'cαbγ'", U"A⍋'cαbγ'"}, {"2 4 3 1", "2 4 3 1"}, moving);
    EXPECT_EQ(FC_GRADE_PREPARED_UP, prepared(u"F").first);
    // Later calls, a matrix, a wchar32 right argument, characters not in A.
    lines({U"F 'cαbγ'", U"F 3 2⍴'cαbγaa'", U"A⍋3 2⍴'cαbγaa'", U"F 'c𝔸αb'", U"A⍋'c𝔸αb'", U"F 'xαy'"},
          {"2 4 3 1", "3 2 1", "3 2 1", "3 4 1 2", "3 4 1 2", "2 1 3"}, moving);
    lines({U"G 'cαbγ'", U"G 'cαbγ'", U"A⍒'cαbγ'"}, {"1 3 4 2", "1 3 4 2", "1 3 4 2"}, moving);
    EXPECT_EQ(FC_GRADE_PREPARED_DOWN, prepared(u"G").first);
    lines({U"1 F 'abc'", U"F 5", U"F 1 2", U"F (1 2)(3 4)"}, {"ERROR 2", "ERROR 4", "ERROR 11", "ERROR 11"}, moving);
  }
}

TEST_F(CollateTest, ManyDistinctCharactersLeaveTheTableUnusable) {
  // 65535 distinct 16-bit characters: the function is prepared, its table is
  // unusable and the general method answers.
  lines({U"A←⎕UCS ⍳65535 ⋄ F←A∘⍋", U"F 'cba'", U"F 'cba'", U"F ⎕UCS 1 65535 3"},
        {"3 2 1", "3 2 1", "1 3 2"}, false);
  auto [code, first] = prepared(u"F");
  EXPECT_EQ(FC_GRADE_PREPARED_UP, code);
  EXPECT_EQ(0xFFFFu, first);
  // One fewer is usable.
  lines({U"A←⎕UCS ⍳65534 ⋄ F←A∘⍋", U"F 'cba'"}, {"3 2 1"}, false);
  EXPECT_NE(0xFFFFu, prepared(u"F").second);
}

TEST_F(CollateTest, CoordinatesOfEveryAxis) {
  for (bool moving : {false, true}) {
    lines({U"(2 3⍴'xyzzxy')⍋'zx'", U"(2 2 2⍴'abcdefgh')⍋'hgfedcba'", U"(2 2 2⍴'abcdefgh')⍒'hgfedcba'",
           U"(0 3⍴'a')⍋'cab'", U"(3 1⍴'cab')⍋2 2 1⍴'abcx'"},
          {"1 2", "8 4 6 2 7 3 5 1", "1 5 3 7 2 6 4 8", "1 2 3", "1 2"}, moving);
  }
}

}  // namespace
}  // namespace tv::test
