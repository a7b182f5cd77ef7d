// Property pages hear of the user's changes: the first one reports
// PageChanged and sets the page's mark; later ones say nothing until the
// mark is cleared. OK applies the marked pages and reports Close from the
// last page only.
#include <string>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/backend/headless/headless.h"
#include "gui/controls/controls.h"
#include "gui/events.h"
#include "gui/evnames.h"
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
  // A button or tab of the sheet's window, as the window reports it (a tab
  // shows its page at once).
  void user(uint32_t sheet, int event, std::vector<int32_t> args = {}) {
    headless_input(NativeEvent{headless_native_of_object(sheet), event, std::move(args), U"", 0});
  }
  void press(uint32_t sheet, int event, std::vector<int32_t> args = {}) {
    user(sheet, event, std::move(args));
    // Twice: the sheet's event, then the page's event it raises.
    run({U"⎕NQ'F.B' 'Select' ⋄ _←⎕DQ'F' ⋄ ⎕NQ'F.B' 'Select' ⋄ _←⎕DQ'F'"});
  }
  int shown_flag(uint32_t h, int code) {
    const HeadlessWidget* w = headless_widget(headless_native_of_object(h));
    auto it = w ? w->flags.find(code) : decltype(w->flags.end()){};
    return w && it != w->flags.end() ? it->second : -1;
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

// The wizard's buttons: Next and Back are the current page's events (a
// callback may refuse them), the window is told the page it shows and the
// buttons it offers (Back 1, Next 2, Finish 4).
TEST_F(PropertySheetTest, WizardButtonsMoveAmongPagesAndTheWindowFollows) {
  run({U"show←{⎕←(⍕⊃⍵),' ',2⊃⍵ ⋄ 1} ⋄ no←{⎕←'refused' ⋄ 0}", U"'F'⎕WC'Form' ⋄ 'F.B'⎕WC'Button'('Event' 'Select' 1)",
       U"'P'⎕WC'PropertySheet'('Style' 'Wizard')",
       U"x←{('P.',⍵)⎕WC'PropertyPage'('Event' 'PageNext' 'show')}¨'ABC'"});
  uint32_t p = object(u"P");
  EXPECT_EQ(shown_flag(p, 52), 1);
  EXPECT_EQ(shown_flag(p, 105), 0);
  EXPECT_EQ(shown_flag(p, 365), 2);
  press(p, 354);
  run({U"P.PageActive"});
  EXPECT_EQ("#.P.A PageNext\n2\n", shown());
  EXPECT_EQ(shown_flag(p, 105), 1);
  EXPECT_EQ(shown_flag(p, 365), 3);
  press(p, 354);
  EXPECT_EQ(shown_flag(p, 105), 2);
  EXPECT_EQ(shown_flag(p, 365), 5);
  press(p, 353);
  run({U"P.PageActive"});
  EXPECT_EQ("#.P.B PageNext\n2\n", shown());
  run({U"P.B.onPageNext←'no'"});
  press(p, 354);
  run({U"P.PageActive"});
  EXPECT_EQ("refused\n2\n", shown());
  EXPECT_EQ(shown_flag(p, 105), 1);
}

// A standard sheet: a tab chosen makes its page current; Apply applies the
// marked pages and leaves the sheet open, Apply's state following the
// marks; OK closes it; Cancel (Close) closes it.
TEST_F(PropertySheetTest, StandardSheetTabsApplyAndOk) {
  run({U"show←{⎕←(⍕⊃⍵),' ',2⊃⍵ ⋄ 1}", U"'F'⎕WC'Form' ⋄ 'F.B'⎕WC'Button'('Event' 'Select' 1)",
       U"'P'⎕WC'PropertySheet'", U"x←{('P.',⍵)⎕WC'PropertyPage'('Event' 'PageApply' 'show')}¨'AB'"});
  uint32_t p = object(u"P");
  EXPECT_EQ(shown_flag(p, 52), 0);
  press(p, 360, {1});
  run({U"P.PageActive"});
  EXPECT_EQ("2\n", shown());
  EXPECT_EQ(shown_flag(p, 105), 1);
  run({U"'P.B.E'⎕WC'Edit'"});
  typed(object(u"P", u"B", u"E"), U"x");
  run({U"⎕NQ'F.B' 'Select' ⋄ _←⎕DQ'F'"});
  EXPECT_EQ(shown_flag(p, 224), 1);
  press(p, 350, {0});
  run({U"P.B.Changed ⋄ ⎕NC'P'"});
  EXPECT_EQ("#.P.B PageApply\n0\n9\n", shown());
  EXPECT_EQ(shown_flag(p, 224), 0);
  press(p, 350, {1});
  run({U"⎕NC'P'"});
  EXPECT_EQ("0\n", shown());
  run({U"'Q'⎕WC'PropertySheet' ⋄ 'Q.A'⎕WC'PropertyPage'"});
  press(object(u"Q"), E_CLOSE);
  run({U"⎕NC'Q'"});
  EXPECT_EQ("0\n", shown());
}

// The user picks a tab and, before the busy interpreter answers, another:
// the answer to the first makes its page current for the moment but leaves
// the window on the second (keys typed there go to the second page's
// fields). A PageActivate the program sends to a page, and PageActive set,
// do move the window; the page hears PageActivate once.
TEST_F(PropertySheetTest, ALateAnswerToATabLeavesTheWindowWhereTheUserMovedOn) {
  run({U"show←{⎕←(⍕⊃⍵),' ',2⊃⍵ ⋄ 1}", U"'F'⎕WC'Form' ⋄ 'F.B'⎕WC'Button'('Event' 'Select' 1)", U"'P'⎕WC'PropertySheet'",
       U"x←{('P.',⍵)⎕WC'PropertyPage'('Event'('PageActivate' 'show')('PageDeactivate' 'show'))}¨'ABC'",
       U"⎕NQ'F.B' 'Select' ⋄ _←⎕DQ'F'"});
  shown();
  uint32_t p = object(u"P");
  user(p, 360, {1});
  run({U"⎕NQ'F.B' 'Select'"});
  user(p, 360, {2});
  EXPECT_EQ(shown_flag(p, 105), 2);
  // The first tab's answer only.
  run({U"_←⎕DQ'F' ⋄ P.PageActive"});
  EXPECT_EQ("2\n", shown());
  EXPECT_EQ(shown_flag(p, 105), 2);
  run({U"⎕NQ'F.B' 'Select' ⋄ _←⎕DQ'F' ⋄ ⎕NQ'F.B' 'Select' ⋄ _←⎕DQ'F' ⋄ P.PageActive"});
  EXPECT_EQ("#.P.A PageDeactivate\n#.P.B PageActivate\n#.P.B PageDeactivate\n#.P.C PageActivate\n3\n", shown());
  EXPECT_EQ(shown_flag(p, 105), 2);
  run({U"⎕NQ'P.A' 'PageActivate' ⋄ ⎕NQ'F.B' 'Select' ⋄ _←⎕DQ'F' ⋄ ⎕NQ'F.B' 'Select' ⋄ _←⎕DQ'F' ⋄ P.PageActive"});
  EXPECT_EQ("#.P.A PageActivate\n#.P.C PageDeactivate\n1\n", shown());
  EXPECT_EQ(shown_flag(p, 105), 0);
  run({U"P.PageActive←2 ⋄ ⎕NQ'F.B' 'Select' ⋄ _←⎕DQ'F'"});
  EXPECT_EQ("#.P.A PageDeactivate\n#.P.B PageActivate\n", shown());
  EXPECT_EQ(shown_flag(p, 105), 1);
}

}  // namespace
}  // namespace tv::test
