// Outlines, member templates, header shapes and name descriptions.
#include <string>
#include <vector>

#include "editor/describe.h"
#include "editor/edit.h"
#include "editor/outline.h"
#include "support/engine_lines.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

using namespace tv::editor;

// Passes small function and script texts to the outline builder, the member templates and the
// header classifier, and compares what they return. The DescribeTest cases first run APL lines in
// the engine, because descriptions are made from names that exist in the symbol table. The last
// case also opens edit windows, which are shared state and are reset around it.
TEST(OutlineTest, BlocksFromPairedKeywords) {
  std::vector<std::u32string> f = {U"r←f x", U"a←1", U"b←2", U":If x", U"a←3", U":Else", U"a←4", U":EndIf",
                                   U":If 1 ⋄ :EndIf"};
  std::vector<OutlineNode> o = outline_build(f, 1);
  ASSERT_EQ(2u, o.size());
  EXPECT_EQ(3, o[0].start_line);
  EXPECT_EQ(7, o[0].end_line);
  EXPECT_EQ(5, o[0].end_kind) << ":EndIf";
  EXPECT_EQ(8, o[1].start_line);
  EXPECT_EQ(8, o[1].end_line) << "on one line";
  // A script: classes, a nested class, a function; an unmatched :Class gives none.
  std::vector<std::u32string> s = {U":Class A", U":Class B", U"∇ r←Foo", U"r←{⍵{⍺}⍵}1", U"∇", U":EndClass",
                                   U":EndClass", U":Class Z"};
  o = outline_build(s, 512);
  // Outer blocks come before the ones they hold: A on 0 to 6, B inside it, then Foo on 2 to 4.
  ASSERT_EQ(3u, o.size());
  EXPECT_EQ(U"A", o[0].name);
  EXPECT_EQ(6, o[0].end_line);
  EXPECT_EQ(U"Foo", o[2].name);
  EXPECT_EQ(2, o[2].start_line);
  EXPECT_EQ(4, o[2].end_line);
  EXPECT_EQ(U"A.B", outline_container_path(o, 3));
  EXPECT_EQ(U"Foo", outline_innermost(o, 3)->name);
}

TEST(OutlineTest, MemberTemplates) {
  size_t at = 0, len = 0;
  EXPECT_EQ(U"r←Method3 args", outline_member_template(61, 3, &at, &len));
  // The span covers "Method" without its number: it starts after "r←" and is 6 long.
  EXPECT_EQ(2u, at);
  EXPECT_EQ(6u, len);
  EXPECT_EQ(U"Class1", outline_member_template(50, 1, &at, &len));
  EXPECT_EQ(U"Constructor2 args", outline_member_template(255, 2, nullptr, nullptr));
  EXPECT_EQ(U"r←Operator1 args", outline_member_template(254, 1, nullptr, nullptr));
  EXPECT_EQ(U"", outline_member_template(7, 1, nullptr, nullptr));
}

TEST(OutlineTest, HeaderShapes) {
  EXPECT_EQ(0x42Du, header_shape(U"R←A F B;L"));
  // Differs from the header above only in bit 0x002, while a header that is refused gives 0.
  EXPECT_EQ(0x42Fu, header_shape(U"R←A F B;L;L")) << "a repeated local";
  EXPECT_EQ(0x401u, header_shape(U"F"));
  EXPECT_EQ(0x5FDu, header_shape(U"{R}←{A}(LO OP RO)B"));
  EXPECT_EQ(0u, header_shape(U"R←A F A")) << "one name as both arguments";
  EXPECT_EQ(0x1C25u, header_shape(U"(a b)←F (c d)"));
}

class DescribeTest : public EngineLinesTest {
 protected:
  std::u32string description(const char16_t* name, size_t capacity = 256) {
    return value_description(symtab_lookup_utf16(name, symbol_find_only), capacity);
  }
};

TEST_F(DescribeTest, ValueSummaries) {
  run({U"m←2 3⍴⍳6", U"c←'a'", U"e←0⍴⊂''", U"⎕FX 'r←f y;a;b ⍝ doc' 'r←y'", U"⎕FIX ':Class K' ':EndClass'"});
  EXPECT_EQ(U"2x3 int", description(u"m"));
  EXPECT_EQ(U"Scalar char", description(u"c"));
  EXPECT_EQ(U"0 nested", description(u"e"));
  // The locals and the trailing comment of the header are left out.
  EXPECT_EQ(U"r←f y", description(u"f"));
  // A capacity of 3 yields two characters of "2x3 int".
  EXPECT_EQ(U"2x", description(u"m", 3));
  EXPECT_EQ(U"Class", name_kind_text(symtab_lookup_utf16(u"K", symbol_find_only)));
  EXPECT_EQ(U"Variable", name_kind_text(symtab_lookup_utf16(u"m", symbol_find_only)));
}

// A tip over a name: functions and spaces open in a window that goes
// when the tip does; variables are described; anything else is nothing.
TEST_F(DescribeTest, NameInformation) {
  edit_reset();
  run({U"m←2 3⍴⍳6", U"'ns'⎕NS''", U"ns.v←'abc'", U"⎕FX 'r←f y' 'r←y'"});
  NameInfo v = name_info(U"ns.v");
  EXPECT_FALSE(v.opened);
  EXPECT_EQ(1, v.name_class);
  EXPECT_EQ(U"ns.v", v.name);
  EXPECT_EQ(U"3 char", v.description);
  NameInfo f = name_info(U"f");
  ASSERT_TRUE(f.opened);
  ASSERT_NE(nullptr, edit_record(f.window));
  EXPECT_EQ(U"f", edit_record(f.window)->name);
  // The record is read before this call, since releasing the tip closes its window.
  name_info_release(f);
  EXPECT_TRUE(edit_windows().empty());
  EXPECT_TRUE(name_info(U"ns").opened);
  for (const char32_t* t : {U"", U"1+2", U"nothere", U"a b", U"ns..v"}) {
    NameInfo n = name_info(t);
    EXPECT_EQ(-1, n.name_class) << std::u32string(t).size();
    EXPECT_FALSE(n.opened);
  }
  // The window opened for ns was not released above.
  edit_reset();
}

}  // namespace
}  // namespace tv::test
