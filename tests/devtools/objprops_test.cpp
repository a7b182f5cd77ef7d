// Object Properties: the pages of a name's sheet and its texts.
#include "devtools/objprops.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/utf8.h"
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

// The Properties page's greyed boxes: locked, external (a library's
// function, a special value), shared, and the export state ⎕EXPORT keeps
// for a function (one fixed anew, or a new dfn, is exported).
TEST_F(ObjectPropertiesTest, BoxesSayWhatTheNameIs) {
  run({U"⎕FX 'r←dy b' 'r←b'", U"⎕FX 'r←lk b' 'r←b'", U"1 ⎕LOCK 'lk'", U"dfn←{⍵}", U"v←⍳3",
       U"'pid'⎕NA'I4 libc.so.6|getpid'", U"X←⍳3", U"'DDE:' ⎕SVO 'X'", U"0 ⎕EXPORT 'dy'"});
  struct Case {
    const char32_t* name;
    bool locked, external, shared;
    int exported;
  } cases[] = {
      {U"#.dy", false, false, false, 0},  {U"#.lk", true, false, false, 1}, {U"#.dfn", false, false, false, 1},
      {U"#.v", false, false, false, 0},   {U"#.pid", false, true, false, 0}, {U"#.X", false, true, true, 0},
  };
  auto check = [&] {
    for (const Case& c : cases) {
      ObjectProperties p;
      ASSERT_TRUE(object_properties(c.name, &p)) << utf8_string(c.name);
      EXPECT_EQ(c.locked, p.locked) << utf8_string(c.name);
      EXPECT_EQ(c.external, p.external) << utf8_string(c.name);
      EXPECT_EQ(c.shared, p.shared) << utf8_string(c.name);
      EXPECT_EQ(c.exported, p.exported) << utf8_string(c.name);
    }
  };
  check();
  EXPECT_EQ(U"--Shared--", object_value_mark(U"#.X")) << "its value is not taken from the partner";
  run({U"1 ⎕EXPORT 'dy'"});
  cases[0].exported = 1;
  check();
}

TEST_F(ObjectPropertiesTest, MonitorPageAndItsButtons) {
  run({U"'ns'⎕NS''", U"ns.⎕FX 'r←f x' 'r←x' 'r←r+1'", U"ns.⎕FX 'r←g x' 'r←x'"});
  EXPECT_EQ(PageRows{}, monitor_rows(U"#.ns.f")) << "nothing monitored";
  ASSERT_TRUE(monitor_command(U"#.ns.f", MONITOR_SET_ALL));
  run({U"{}ns.f¨⍳3"});
  PageRows rows = monitor_rows(U"#.ns.f");
  ASSERT_EQ(2u, rows.size()) << "every line of the function";
  EXPECT_EQ((std::vector<std::u32string>{U"1", U"3"}), (std::vector<std::u32string>{rows[0][0], rows[0][1]}))
      << "line 1 ran three times";
  ASSERT_EQ(4u, rows[0].size());
  EXPECT_EQ(PageRows{}, monitor_rows(U"#.ns.g")) << "the other function is left alone";
  ASSERT_TRUE(monitor_command(U"#.ns.f", MONITOR_RESET));
  rows = monitor_rows(U"#.ns.f");
  ASSERT_EQ(2u, rows.size()) << "the same lines";
  EXPECT_EQ(U"0", rows[0][1]) << "counters back to 0";
  ASSERT_TRUE(monitor_command(U"#.ns.f", MONITOR_CLEAR_ALL));
  EXPECT_EQ(PageRows{}, monitor_rows(U"#.ns.f"));
  EXPECT_FALSE(monitor_command(U"#.ns", MONITOR_SET_ALL)) << "no function";
  run({U"1 ns.⎕LOCK 'g'"});
  monitor_command(U"#.ns.g", MONITOR_SET_ALL);
  EXPECT_EQ(PageRows{}, monitor_rows(U"#.ns.g")) << "a locked function is left as it is";
}

// The Properties page's stop and trace lines (fields 1105, 1106) and its
// Monitored box (120): a function's own, greyed for other names; a text of
// numbers sets them as ⎕STOP and ⎕TRACE do, anything else changes nothing.
TEST_F(ObjectPropertiesTest, StopTraceAndMonitorOfAFunction) {
  run({U"⎕FX 'r←f x' 'r←x' 'r←r+1' 'r←r+2'", U"1 3 ⎕STOP 'f'", U"2 ⎕TRACE 'f'", U"v←⍳3", U"d←{⍵}",
       U"⎕FX 'lk' '1'", U"1 ⎕LOCK 'lk'"});
  ObjectProperties p;
  ASSERT_TRUE(object_properties(U"#.f", &p));
  EXPECT_TRUE(p.function);
  EXPECT_EQ(U"1 3", p.stops);
  EXPECT_EQ(U"2", p.traces);
  EXPECT_FALSE(p.monitored);
  ASSERT_TRUE(object_properties(U"#.v", &p));
  EXPECT_FALSE(p.function) << "a variable's fields are greyed";
  ASSERT_TRUE(object_properties(U"#.d", &p));
  EXPECT_TRUE(p.function) << "a dfn is a function";
  EXPECT_EQ(U"", p.stops);

  EXPECT_TRUE(set_function_lines(U"#.f", LINES_STOP, U" 2  3 "));
  EXPECT_TRUE(set_function_lines(U"#.f", LINES_TRACE, U""));
  run({U"2 ⎕MONITOR 'f'"});
  ASSERT_TRUE(object_properties(U"#.f", &p));
  EXPECT_EQ(U"2 3", p.stops);
  EXPECT_EQ(U"", p.traces);
  EXPECT_TRUE(p.monitored);
  for (const char32_t* bad : {U"1,2", U"⎕OFF", U"1 ⋄ ⎕←'x'", U"¯1"})
    EXPECT_FALSE(set_function_lines(U"#.f", LINES_STOP, bad)) << utf8_string(bad);
  ASSERT_TRUE(object_properties(U"#.f", &p));
  EXPECT_EQ(U"2 3", p.stops) << "left as it was";
  EXPECT_FALSE(set_function_lines(U"#.v", LINES_STOP, U"1")) << "no function";
  EXPECT_FALSE(set_function_lines(U"#.lk", LINES_STOP, U"1")) << "locked";
}

TEST_F(ObjectPropertiesTest, EventRowsOneAndMany) {
  run({U"'F'⎕WC'Form'('Visible' 0)('Event' 'Close' 'cb')", U"'G'⎕WC'Form'('Visible' 0)",
       U"'G'⎕WS'Event'('Close' 'cb')('KeyPress' 'kp' 42)"});
  EXPECT_EQ((PageRows{{U"Close", U"cb"}}), event_rows(U"#.F")) << "a single binding";
  PageRows g = event_rows(U"#.G");
  ASSERT_EQ(2u, g.size());
  EXPECT_NE(g.end(), std::find(g.begin(), g.end(), std::vector<std::u32string>{U"KeyPress", U"kp", U"42"}))
      << "with its left argument";
  EXPECT_EQ(PageRows{}, event_rows(U"#.none"));
}

// A row's callback is looked up where the callback runs: the namespace its
// binding was made in, not the one current when the sheet asks.
TEST_F(ObjectPropertiesTest, EventCallbackWhereItRuns) {
  run({U"'ns'⎕NS''", U"ns.⎕FX 'cb' '0'", U"⎕FX 'top' '0'", U"⎕FX 'r←(f op)x' 'r←x'", U"v←1",
       U"ns.('F'⎕WC'Form'('Visible' 0))",
       U"ns.(F.Event←('Close' 'cb')('KeyPress' 'gone')('MouseDown' '#.top')('MouseUp' 'v')('Select' '⍎⍳3')('GotFocus' 'cb&'))",
       U"'G'⎕WC'Form'('Visible' 0)('Event' ('Close' 'cb')('Configure' 'op'))", U"⎕CS 'ns'"});
  struct Case {
    const char32_t* object;
    const char32_t* event;
    const char32_t* callback;
  } cases[] = {
      {U"#.ns.F", U"Close", U"#.ns.cb"},  // found in the binding's namespace, whatever is current
      {U"#.ns.F", U"KeyPress", U""},      // a name of nothing
      {U"#.ns.F", U"MouseDown", U"#.top"},  // a full name
      {U"#.ns.F", U"MouseUp", U""},       // a variable
      {U"#.ns.F", U"Select", U""},        // an expression
      {U"#.ns.F", U"GotFocus", U"#.ns.cb"},  // run in a thread of its own
      {U"#.ns.F", U"LostFocus", U""},     // no binding
      {U"#.G", U"Close", U""},            // made in #, which has no cb
      {U"#.G", U"Configure", U"#.op"},    // an operator
      {U"#.ns.cb", U"Close", U""},        // no GUI object
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::u32string(c.callback), event_callback(c.object, c.event))
        << utf8_string(c.object) << " " << utf8_string(c.event);
  run({U"⎕CS '#'"});
}

}  // namespace
}  // namespace tv::test
