// The ⍕ and ⎕FMT entries as the engine calls them.
#include "format/entries.h"

#include <gtest/gtest.h>

#include "../support/ws_fixture.h"

namespace tv::test {
namespace {

class FormatEntryTest : public WsTest {};

// ⍕ of text hands back the argument's own array: no copy is made.
TEST_F(FormatEntryTest, TextIsItsOwnFormat) {
  for (uint32_t type : {ET_WCHAR8, ET_WCHAR16, ET_WCHAR32}) {
    const Ref v = pocket_alloc(type, 1, 3);
    slot_set(sys_slot(SLOT_RIGHT), v);
    ASSERT_EQ(0, format_monadic());
    EXPECT_EQ(v, slot_pocket(sys_slot(SLOT_RESULT))) << type;
    slot_release(sys_slot(SLOT_RESULT));
    slot_release(sys_slot(SLOT_RIGHT));
  }
  // A number is formatted into a new array.
  const Ref n = pocket_alloc(ET_INT8, 0, 1);
  pocket_data_as<int8_t>(n)[0] = -5;
  slot_set(sys_slot(SLOT_RIGHT), n);
  ASSERT_EQ(0, format_monadic());
  const Ref r = slot_pocket(sys_slot(SLOT_RESULT));
  ASSERT_NE(n, r);
  ASSERT_EQ(2u, pocket_count(r));
  EXPECT_EQ(U'\u00AF', pocket_data_as<char32_t>(r)[0]);
  EXPECT_EQ(U'5', pocket_data_as<char32_t>(r)[1]);
  slot_release(sys_slot(SLOT_RESULT));
  slot_release(sys_slot(SLOT_RIGHT));
}

}  // namespace
}  // namespace tv::test
