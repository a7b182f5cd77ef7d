// GUI events with the headless driver: what the window system reports goes
// through the queue to ⎕DQ and the callbacks, and what the window does
// itself waits for the callback's word.
#include <atomic>
#include <string>
#include <thread>

#include "engine/ns.h"
#include "gui/backend/headless/headless.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "platform/eventloop.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class GuiEventsTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    loop::init();
  }
  void TearDown() override {
    loop::set_clock(nullptr);
    timers_drop_all();
    queue_clear();
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
  // The native number of the object a name in # names.
  uint32_t native(const char16_t* name, const char16_t* child = nullptr) {
    Ref ns = ns_of_ref(W(ns_symbol(ns_root(), name, false), 5));
    if (child) ns = ns_of_ref(W(ns_symbol(ns, child, false), 5));
    return headless_native_of_object(object_of_ns(ns));
  }
  std::string shown() {
    std::string s;
    for (const std::string& l : engine_lines_shown()) s += l + "\n";
    engine_lines_shown().clear();
    return s;
  }
};

TEST(GuiEventNames, NumbersNamesAndTypeLists) {
  EXPECT_EQ(U"MouseDown", gui::event_name(1));
  EXPECT_EQ(U"9", gui::event_name(9));
  bool by_name = true;
  EXPECT_EQ(1, parse_event_spec(T_FORM, U"mousedown", true, &by_name));
  EXPECT_TRUE(by_name);
  EXPECT_EQ(-1, parse_event_spec(T_FORM, U"mousedown", false, nullptr));
  EXPECT_EQ(1, parse_event_spec(T_FORM, U"MouseDown", false, nullptr));
  EXPECT_EQ(31, parse_event_spec(T_FORM, U"31", true, &by_name));
  EXPECT_FALSE(by_name);
  EXPECT_EQ(-1, parse_event_spec(T_FORM, U"31x", true, nullptr));
  EXPECT_EQ(-1, parse_event_spec(T_FORM, U"", true, nullptr));
  // A text past 255 characters names nothing, even when it begins with a name.
  EXPECT_EQ(-1, parse_event_spec(T_FORM, U"Select" + std::u32string(300, U' '), true, nullptr));
  EXPECT_EQ(-1, find_event_number(U"DumpWS"));
  EXPECT_EQ(-1, find_event_number(U"select"));
  EXPECT_EQ(30, find_event_number(U"Select"));
  EXPECT_EQ((std::vector<std::u32string>{U"Close", U"Create", U"Timer"}), list_names(type_events(T_TIMER)));
  EXPECT_EQ((std::vector<std::u32string>{U"Detach", U"Wait"}), list_names(type_methods(T_TIMER)));
  EXPECT_TRUE(list_names(type_events(T_NAMESPACE)).empty());
}

TEST_F(GuiEventsTest, KeyPressWaitsForItsCallback) {
  // Returning 0 keeps the key from the window; 1 lets it in after the callback.
  run({U"k←{'y'=⊃3⊃⍵}", U"'F'⎕WC'Form' ('Event' ('KeyPress' 'k')('Select' 1))"});
  uint32_t f = native(u"F");
  headless_key(f, U'x');
  headless_key(f, U'y');
  headless_click(f);
  EXPECT_EQ(U"", headless_widget(f)->typed);  // held back until dispatched
  run({U"r←⎕DQ'F' ⋄ 2⊃r"});
  EXPECT_EQ(U"y", headless_widget(f)->typed);
  EXPECT_EQ("Select\n", shown());
}

// A key's first item names it as the session's keyboard does: the
// character typed, else its input code's name (a cursor or function key is
// no number), '' for a key of neither.
TEST_F(GuiEventsTest, KeyPressNamesControlKeysByTheirInputCodes) {
  run({U"'F'⎕WC'Form' ('Event' 'KeyPress' 1)"});
  uint32_t f = native(u"F");
  struct Case {
    int32_t ch, key, shift;
    const char32_t* item;
  } cases[] = {
      {0, 39, 0, U"RC"},      // Right
      {0, 38, 0, U"UC"},      // Up
      {0, 116, 0, U"F5"},     // F5
      {13, 13, 0, U"ER"},     // Enter
      {27, 27, 0, U"EP"},     // Escape alone
      {9, 9, 0, U"HT"},       // Tab alone
      {0, 46, 0, U"DI"},      // Delete
      {46, 46, 0, U"."},      // the period, whose key number is Delete's
      {97, 65, 0, U"a"},
      {0, 81, 2, U""},        // Ctrl+Q: no code, no character
  };
  for (const Case& c : cases) {
    headless_input(NativeEvent{f, E_KEYPRESS, {0, 0, c.ch, c.key, c.shift}, U"", 0});
    run({U"r←⎕DQ'F' ⋄ (3⊃r)≡,'" + std::u32string(c.item) + U"'"});
    EXPECT_EQ("1\n", shown()) << utf8_string(c.item);
  }
}

TEST_F(GuiEventsTest, RefusedCloseKeepsTheFormAndAPassedOneClosesIt) {
  run({U"no←{0}", U"'F'⎕WC'Form' ('Event' ('Close' 'no')('Select' 1))", U"'G'⎕WC'Form'"});
  uint32_t f = native(u"F"), g = native(u"G");
  headless_close(f);
  headless_close(g);  // no binding: the default processing closes it
  headless_click(f);
  run({U"⎕DQ'F'", U"(⎕NC'F'),⎕NC'G'"});
  EXPECT_EQ("9 0\n", shown());
}

TEST_F(GuiEventsTest, TwoIndexChangesBeforeDispatchLeaveOneRecord) {
  run({U"'F'⎕WC'Form' ('Event' 'Select' 1)", U"'F.L'⎕WC'List' ('Event' 'IndexChanged' 1)"});
  uint32_t l = native(u"F", u"L");
  ASSERT_NE(0u, l);
  headless_index(l, 1, 2);
  headless_index(l, 3, 4);
  EXPECT_EQ(1, queue_count());
  run({U"2↓⎕DQ'F'"});
  EXPECT_EQ("4 5\n", shown());  // the second report's arguments, with ⎕IO added
}

TEST_F(GuiEventsTest, AnEventPostedFromAnotherThreadEndsTheWait) {
  run({U"'F'⎕WC'Form' ('Event' 'Select' 1)"});
  uint32_t f = native(u"F");
  std::atomic<bool> posted{false};
  std::thread t([&] { posted = headless_post_from_thread(f, E_SELECT); });
  run({U"1⊃⎕DQ'F'"});
  t.join();
  EXPECT_TRUE(posted);
  EXPECT_EQ("#.F\n", shown());
}

// Native events for an object closed before they are served are dropped
// without a word: the queue goes on with the next, from this thread or
// another.
TEST_F(GuiEventsTest, EventsOfAnObjectClosedMeanwhileAreDroppedSilently) {
  run({U"'F'⎕WC'Form' ('Event' 'Select' 1)", U"'F.B'⎕WC'Button' ('Event' 'Select' 1)"});
  uint32_t f = native(u"F"), b = native(u"F", u"B");
  ASSERT_NE(0u, b);
  headless_click(b);
  std::thread t([&] { headless_post_from_thread(b, E_SELECT); });
  t.join();
  run({U"⎕EX'F.B'"});
  headless_click(f);
  run({U"1⊃⎕DQ'F'", U"⎕NC'F.B'"});
  EXPECT_EQ("#.F\n0\n", shown());
}

std::atomic<int64_t> g_fake{0};
int64_t fake_clock() { return g_fake.fetch_add(1000000) + 1000000; }  // 1 ms a reading

TEST_F(GuiEventsTest, TimerTicksTenTimesASecondUnderTheTestClock) {
  loop::init();
  loop::set_clock(fake_clock);
  run({U"n←0 ⋄ tick←{n⊢←n+1}",
       U"'F'⎕WC'Form'",
       U"'T'⎕WC'Timer' 100 ('Event' 'Timer' 'tick')",
       U"'E'⎕WC'Timer' 1000 ('Event' 'Timer' 1)",
       U"'Z'⎕WC'Timer' 0 ('Event' 'Timer' 1)",
       U"'A'⎕WC'Timer' 10 0 ('Event' 'Timer' 1)",
       U"r←⎕DQ'F' ⋄ n ⋄ 1⊃r"});
  EXPECT_EQ("10\n#.E\n", shown());
}

}  // namespace
}  // namespace tv::test
