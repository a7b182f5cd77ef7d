// Non-array values inside nested values are shown as their text.
#include "format/fnvalue.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "fndef/scan.h"
#include "format/display.h"
#include "support/engine_lines.h"
#include "ws/symtab.h"

namespace tv::test {
namespace {

std::u32string text_of(Ref v) {
  std::u32string s;
  for (uint32_t i = 0; i < pocket_count(v); ++i) s += pocket_data_as<char32_t>(v)[i];
  return s;
}

class FnValueTest : public EngineLinesTest {
 protected:
  // ⍕ of the two-item vector (item) 5.
  std::u32string format_pair(Ref item) {
    LocalRoots r(1);
    r.set(0, pocket_alloc(ET_NESTED, 1, 2));
    const Ref five = pocket_alloc(ET_INT8, 0, 1);
    pocket_data_as<int8_t>(five)[0] = 5;
    W(pocket_data(r.get(0)), 1) = five;
    W(pocket_data(r.get(0)), 0) = item;
    slot_set(sys_slot(SLOT_RIGHT), r.take(0));
    format_value(DisplayOptions{});
    const std::u32string t = text_of(slot_pocket(sys_slot(SLOT_RESULT)));
    slot_release(sys_slot(SLOT_RESULT));
    slot_release(sys_slot(SLOT_RIGHT));
    return t;
  }
};

TEST_F(FnValueTest, FunctionsInNestedValuesShowTheirText) {
  // +/ : a derived function.
  Ref f = fn_pocket_new(char_class(U'/'));
  W(f, 3) = char_class(U'+');
  EXPECT_EQ(U" +/  5", format_pair(f));
  // ⎕FMT alone: a system function by its ⎕-name (code 117, token 239-117).
  f = fn_pocket_new(0);
  W(f, 3) = 239 - 117;
  EXPECT_EQ(U" ⎕FMT  5", format_pair(f));
  // ⎕FMT¨ : a system function as an operand.
  f = fn_pocket_new(char_class(U'¨'));
  W(f, 3) = 239 - 117;
  EXPECT_EQ(U" ⎕FMT¨  5", format_pair(f));
}

TEST_F(FnValueTest, DefinedFunctionsAndDfnsShowTheirNames) {
  run({U"⎕FX 'R←FOO X' 'R←X'", U"G←{⍵+1}"});
  const Ref g = symtab_find_text(u"G", 1);
  ASSERT_TRUE(is_pocket_ref(g));
  pocket_ref(W(g, 5));
  EXPECT_EQ(U" ∇G  5", format_pair(W(g, 5)));
  // A defined function shows ∇ and its name.
  const Ref sym = symtab_find_text(u"FOO", 3);
  ASSERT_TRUE(is_pocket_ref(sym));
  const Ref fn = W(sym, 5);
  ASSERT_TRUE(is_pocket_ref(fn));
  pocket_ref(fn);
  EXPECT_EQ(U" ∇FOO  5", format_pair(fn));
  // A value with no text is DOMAIN ERROR.
  pocket_ref(sym);
  EXPECT_EQ(EN_DOMAIN, error_of([&] { format_pair(sym); }));
  slot_release(sys_slot(SLOT_RIGHT));
}

}  // namespace
}  // namespace tv::test
