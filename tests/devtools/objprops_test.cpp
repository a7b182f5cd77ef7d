// Object Properties: the pages of a name's sheet and its texts.
#include "devtools/objprops.h"

#include <gtest/gtest.h>

#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using Pages = std::vector<std::string>;

class ObjectPropertiesTest : public EngineLinesTest {};

TEST_F(ObjectPropertiesTest, PagesByKind) {
  run({U"⎕FX 'r←a dy b' 'r←a+b'", U"v←⍳3", U"'ns'⎕NS''", U"'F'⎕WC'Form'('Event' 'Close' 'cb')", U"'G'⎕WC'Form'"});
  EXPECT_EQ((Pages{"PROPERTIES", "DISPVALUE", "MONITOR"}), object_property_pages(U"#.dy")) << "a dyadic function";
  EXPECT_EQ((Pages{"PROPERTIES", "DISPVALUE"}), object_property_pages(U"#.v"));
  EXPECT_EQ((Pages{"PROPERTIES"}), object_property_pages(U"#.ns"));
  EXPECT_EQ((Pages{"PROPERTIES", "EVENTS"}), object_property_pages(U"#.F")) << "a GUI object with bindings";
  EXPECT_EQ((Pages{"PROPERTIES"}), object_property_pages(U"#.G"));
  EXPECT_EQ(Pages{}, object_property_pages(U"#.none"));
}

TEST_F(ObjectPropertiesTest, PropertiesAndLockedValue) {
  run({U"⎕FX 'r←a dy b' 'r←a+b'", U"(0 (2022 3 4 5 6 7 0) 0 'cy')(1159⌶)'dy'"});
  ObjectProperties p;
  ASSERT_TRUE(object_properties(U"#.dy", &p));
  EXPECT_EQ(U"dy", p.name);
  EXPECT_EQ(U"#.dy", p.full_name);
  EXPECT_EQ(U"cy", p.author);
  EXPECT_NE(std::u32string::npos, p.modified.find(U"2022"));
  EXPECT_FALSE(p.locked);
  EXPECT_NE(std::u32string::npos, p.size.find(U" bytes")) << "the size in bytes";
  EXPECT_EQ(U"", object_value_mark(U"#.dy"));
  run({U"1 ⎕LOCK 'dy'"});
  EXPECT_EQ(U"--Locked--", object_value_mark(U"#.dy"));
  EXPECT_FALSE(object_properties(U"#.none", &p));
}

}  // namespace
}  // namespace tv::test
