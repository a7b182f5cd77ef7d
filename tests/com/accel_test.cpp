// Accelerator keys: a key the window system reports anywhere in a window
// raises the Select of the object whose Accelerator it is.
#include "com/accel.h"

#include <gtest/gtest.h>

#include "engine/ns.h"
#include "gui/backend/headless/headless.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/store.h"
#include "platform/eventloop.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class AccelTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    loop::init();
  }
  void TearDown() override {
    run({U"⎕EX 'F' 'G'"});
    queue_clear();
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
  // The object a dotted path from # names.
  uint32_t object(const std::u16string& path) {
    Ref ns = ns_root();
    for (size_t at = 0; at <= path.size();) {
      size_t dot = path.find(u'.', at);
      std::u16string part = path.substr(at, dot == std::u16string::npos ? std::u16string::npos : dot - at);
      Ref sym = ns_symbol(ns, part, false);
      if (!sym) return 0;
      ns = ns_of_ref(W(sym, 5));
      if (dot == std::u16string::npos) break;
      at = dot + 1;
    }
    return object_of_ns(ns);
  }
  // Press a key at the object, then click the form (so that ⎕DQ ends): the
  // name of the object whose Select ended it.
  std::string press(const std::u16string& at, int key, int shift, const std::u16string& form = u"F") {
    headless_input(NativeEvent{headless_native_of_object(object(at)), E_KEYPRESS, {0, 0, key, key, shift},
                               std::u32string(1, static_cast<char32_t>(key)), 0});
    headless_click(headless_native_of_object(object(form)));
    engine_lines_shown().clear();
    run({U"⊃⎕DQ'" + std::u32string(form.begin(), form.end()) + U"'"});
    std::string shown = engine_lines_shown().empty() ? "" : engine_lines_shown()[0];
    queue_clear();
    return shown;
  }
};

TEST_F(AccelTest, TheKeySelectsItsObjectInItsWindowOrAnEnabledWindowAbove) {
  run({U"'F'⎕WC'Form' ('Event' 'Select' 1)", U"'F.E'⎕WC'Edit'",
       U"'F.B1'⎕WC'Button' ('Accelerator' 66 2) ('Event' 'Select' 1)",
       U"'F.B2'⎕WC'Button' ('Accelerator' 66 2) ('Event' 'Select' 1)",
       U"'F.B3'⎕WC'Button' ('Accelerator' 67 2) ('Event' 'Select' 1) ('Visible' 0)",
       U"'F.P'⎕WC'Group'", U"'F.P.B4'⎕WC'Button' ('Accelerator' 68 6) ('Event' 'Select' 1)",
       U"'F.I'⎕WC'Form'", U"'F.I.E'⎕WC'Edit'"});
  struct Case {
    const char32_t* before;  // a line run first, or null
    const char16_t* at;
    int key, shift;
    const char* selected;
  } cases[] = {
      {nullptr, u"F.E", 66, 2, "#.F.B1"},        // the earlier of two entries of one key
      {nullptr, u"F.E", 66, 0, "#.F"},           // the shift state must match too
      {nullptr, u"F.E", 67, 2, "#.F"},           // an invisible object is passed over
      {nullptr, u"F.E", 68, 6, "#.F.P.B4"},      // an object inside a Group
      {U"F.P.Visible←0", u"F.E", 68, 6, "#.F"},  // … whose Group is hidden
      {U"F.P.Visible←1", u"F.I.E", 68, 6, "#.F.P.B4"},  // from the inner Form's window up to F's
      {U"F.B1.Accelerator←⍬", u"F.E", 66, 2, "#.F.B2"},  // emptied: the entry goes
      {U"F.B1.Accelerator←66 2", u"F.E", 66, 2, "#.F.B2"},  // set again: after B2
      {U"⎕EX'F.B2'", u"F.E", 66, 2, "#.F.B1"},   // a closed object's entry goes
      {U"F.B3.Visible←1", u"F.I.E", 67, 2, "#.F.B3"},
  };
  for (const Case& c : cases) {
    if (c.before) run({c.before});
    EXPECT_EQ(c.selected, press(c.at, c.key, c.shift)) << (c.before ? "after a line" : "") << " key " << c.key;
  }
  // A key that selected something never reached the Edit; the others did.
  EXPECT_EQ(U"BCD", headless_widget(headless_native_of_object(object(u"F.E")))->typed);
}

TEST_F(AccelTest, TablesGrowByTenAndCloseUpWhenAnEntryGoes) {
  run({U"'G'⎕WC'Form' ('Event' 'Select' 1)",
       U"{('G.B',⍕⍵)⎕WC'Button' ('Accelerator' (111+⍵) 0) ('Event' 'Select' 1)}¨⍳11"});
  uint32_t g = object(u"G");
  std::vector<com::AccelEntry> s = com::accelerator_slots(g);
  ASSERT_EQ(20u, s.size());
  EXPECT_EQ(object(u"G.B11"), s[10].object);
  EXPECT_EQ(0u, s[11].object);
  EXPECT_EQ("#.G.B11", press(u"G", 122, 0, u"G"));
  // The first goes: the others move down, the last used slot is free.
  run({U"G.B1.Accelerator←⍬"});
  s = com::accelerator_slots(g);
  EXPECT_EQ(object(u"G.B2"), s[0].object);
  EXPECT_EQ(object(u"G.B11"), s[9].object);
  EXPECT_EQ(0u, s[10].object);
  EXPECT_EQ("#.G.B2", press(u"G", 113, 0, u"G"));
  EXPECT_EQ("#.G", press(u"G", 112, 0, u"G"));
  // An object outside any window has none.
  EXPECT_EQ(g, com::accel_top_level_of(object(u"G.B2")));
  run({U"'T'⎕WC'Bitmap' ('Accelerator' 65 0)"});
  ASSERT_NE(0u, object(u"T"));
  EXPECT_EQ(0u, com::accel_top_level_of(object(u"T")));
  run({U"⎕EX'T'"});
}

}  // namespace
}  // namespace tv::test
