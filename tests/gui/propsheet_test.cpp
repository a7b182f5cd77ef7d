// Property pages hear of the user's changes: the first one reports
// PageChanged and sets the page's mark; later ones say nothing until the
// mark is cleared. OK applies the marked pages and reports Close from the
// last page only.
#include <string>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/controls/controls.h"
#include "gui/events.h"
#include "gui/props.h"
#include "gui/store.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class PropertySheetTest : public EngineLinesTest {
 protected:
  void TearDown() override {
    queue_clear();
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
  uint32_t object(const char16_t* name, const char16_t* child = nullptr, const char16_t* grandchild = nullptr) {
    Ref ns = ns_of_ref(W(ns_symbol(ns_root(), name, false), 5));
    if (child) ns = ns_of_ref(W(ns_symbol(ns, child, false), 5));
    if (grandchild) ns = ns_of_ref(W(ns_symbol(ns, grandchild, false), 5));
    return object_of_ns(ns);
  }
  void typed(uint32_t h, const char32_t* text) { prop_from_native(NativeEvent{h, STATE_TEXT, {}, text, 0}); }
  std::string shown() {
    std::string s;
    for (const std::string& l : engine_lines_shown()) s += l + "\n";
    engine_lines_shown().clear();
    return s;
  }
};

TEST_F(PropertySheetTest, TheUsersChangeMarksItsPageOnceUntilCleared) {
  run({U"show←{⎕←2⊃⍵ ⋄ 1}", U"'F'⎕WC'Form' ⋄ 'F.B'⎕WC'Button'('Event' 'Select' 1)",
       U"'P'⎕WC'PropertySheet' ⋄ 'P.A'⎕WC'PropertyPage'('Event' 'PageChanged' 'show')", U"'P.A.E'⎕WC'Edit'"});
  uint32_t e = object(u"P", u"A", u"E");
  typed(e, U"a");
  typed(e, U"ab");
  run({U"⎕NQ'F.B' 'Select' ⋄ 0⊣⎕DQ'F'", U"P.A.Changed"});
  EXPECT_EQ("PageChanged\n0\n1\n", shown());
  run({U"P.A.Changed←0"});
  typed(e, U"abc");
  run({U"⎕NQ'F.B' 'Select' ⋄ 0⊣⎕DQ'F'", U"P.A.Changed"});
  EXPECT_EQ("PageChanged\n0\n1\n", shown());
}

TEST_F(PropertySheetTest, OkAppliesMarkedPagesAndClosesFromTheLastPage) {
  run({U"show←{⎕←(⍕⊃⍵),' ',2⊃⍵ ⋄ 1}", U"'F'⎕WC'Form' ⋄ 'F.B'⎕WC'Button'('Event' 'Select' 1)",
       U"'P'⎕WC'PropertySheet'('Event' 'Close' 'show')",
       U"x←{('P.',⍵)⎕WC'PropertyPage'('Event' 'PageApply' 'show')}¨'ABC'", U"P.B.Changed←1"});
  sheet_ok(object(u"P"));
  run({U"⎕NQ'F.B' 'Select' ⋄ 0⊣⎕DQ'F'", U"⎕NC'P'"});
  // The callback's 1 let the sheet close.
  EXPECT_EQ("#.P.B PageApply\n#.P Close\n0\n0\n", shown());
}

}  // namespace
}  // namespace tv::test
