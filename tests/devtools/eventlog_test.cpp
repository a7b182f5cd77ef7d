// The Event Viewer's filter and rows, with the headless GUI: what an object
// fires, what is queued and what ⎕NQ makes, by mode, event and object.
#include "devtools/eventlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine/ns.h"
#include "gui/backend/headless/headless.h"
#include "gui/events.h"
#include "gui/store.h"
#include "base/config.h"
#include "platform/eventloop.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::devtools;

// The tests make GUI objects with ⎕WC, cause events by headless clicks or ⎕NQ, and compare the
// viewer's rows, or ask event_viewer_wants directly whether an event would pass the filter. The
// viewer, its settings and the GUI queue are shared by the whole process. SetUp therefore loads a
// settings file with no entries and closes any viewer left open before opening one, as opening is
// when the viewer takes its settings. TearDown clears the GUI's state before the base class ends
// the engine.
class EventLogTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    loop::init();
    settings_ = "/tmp/tarvok-evlog-" + std::to_string(getpid());
    std::ofstream(settings_) << "# none\n";
    setenv("INIFILE", settings_.c_str(), 1);
    settings_reload();
    event_viewer_close();
    event_viewer_open();
  }
  void TearDown() override {
    event_viewer_close();
    unsetenv("INIFILE");
    settings_reload();
    std::remove(settings_.c_str());
    gui::timers_drop_all();
    gui::queue_clear();
    gui::natives_drop_all();
    EngineLinesTest::TearDown();
  }
  // Gives the GUI handle of an object in the root, or of its child. The objects must have been
  // made by ⎕WC before.
  uint32_t object(const char16_t* name, const char16_t* child = nullptr) {
    Ref ns = ns_of_ref(W(ns_symbol(ns_root(), name, false), 5));
    if (child) ns = ns_of_ref(W(ns_symbol(ns, child, false), 5));
    return gui::object_of_ns(ns);
  }
  // Each row's object, event name and parameters.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const EventRow& r : event_viewer_rows()) {
      // The fourth part marks what ⎕NQ made: "#.F.B|Select||0" is a click with no parameters,
      // "#.F|KeyPress|x|1" a key from ⎕NQ.
      std::u32string s = r.text[COL_OBJECT] + U"|" + r.text[COL_EVENT] + U"|" + r.text[COL_PARAMS] + U"|" +
                         r.text[COL_NQED];
      std::string u;
      for (char32_t c : s) utf8_append(u, c);
      out.push_back(u);
    }
    return out;
  }
  std::string settings_;
};
using Rows = std::vector<std::string>;

TEST_F(EventLogTest, DefaultsWithNoSettings) {
  const EventViewerSettings& s = event_viewer_settings();
  EXPECT_EQ(SPY_FIRED, s.mode);
  EXPECT_EQ(500, s.maxentries);
  run({U"'F'⎕WC'Form'"});
  uint32_t f = object(u"F");
  EXPECT_TRUE(event_viewer_wants(f, 0, SPY_FIRED));
  EXPECT_TRUE(event_viewer_wants(f, 999, SPY_FIRED));
  EXPECT_FALSE(event_viewer_wants(f, 1000, SPY_FIRED)) << "numbers of 1000 and above need their flag";
  EXPECT_FALSE(event_viewer_wants(f, 1, SPY_QUEUED)) << "mode 2 does not log queued records";
  event_viewer_close();
  EXPECT_FALSE(event_viewer_wants(f, 1, SPY_FIRED)) << "nothing while closed";
}

TEST_F(EventLogTest, FiredQueuedAndNqedRows) {
  run({U"'F'⎕WC'Form'", U"'F.B'⎕WC'Button'('Event' 'Select' 'cb')", U"'F.C'⎕WC'Button'"});
  // Drops what making the objects may have logged, so the rows compared come from the clicks
  // alone.
  event_viewer_clear();
  gui::headless_click(gui::native_of(object(u"F", u"B")));
  gui::headless_click(gui::native_of(object(u"F", u"C")));
  EXPECT_EQ((Rows{"#.F.B|Select||0", "#.F.C|Select||0"}), rows()) << "mode 2: fired, whatever the binding";
  const EventRow& first = event_viewer_rows().front();
  EXPECT_EQ(U"Button", first.text[COL_TYPE]);
  EXPECT_EQ(U"cb", first.text[COL_ACTION]);
  EXPECT_EQ(U"30", first.text[COL_NUMBER]);
  event_viewer_clear();
  // The settings are handed out by reference, so the new mode holds for the next event without
  // opening the viewer again.
  event_viewer_settings().mode = SPY_QUEUED;
  gui::headless_click(gui::native_of(object(u"F", u"B")));
  gui::headless_click(gui::native_of(object(u"F", u"C")));
  EXPECT_EQ((Rows{"#.F.B|Select||0"}), rows()) << "mode 4: only what is queued";
  event_viewer_clear();
  run({U"⎕NQ 'F' 'MouseDown' 10 ¯20 1 0", U"0 ⎕NQ 'F' 'KeyPress' 'x'"});
  EXPECT_EQ((Rows{"#.F|MouseDown|10 ¯20 1 0|1", "#.F|KeyPress|x|1"}), rows()) << "once each, from ⎕NQ";
}

TEST_F(EventLogTest, ObjectsAndEventsFiltered) {
  run({U"'F'⎕WC'Form'", U"'F.B'⎕WC'Button'", U"'G'⎕WC'Form'"});
  uint32_t f = object(u"F"), b = object(u"F", u"B"), g = object(u"G");
  EventViewerSettings& s = event_viewer_settings();
  // Clears the flag for all objects, so that only the target can pass, and none is set yet.
  s.flags = 0;
  EXPECT_FALSE(event_viewer_wants(f, 1, SPY_FIRED)) << "no target: nothing";
  event_viewer_set_target(f);
  EXPECT_TRUE(event_viewer_wants(f, 1, SPY_FIRED));
  EXPECT_FALSE(event_viewer_wants(b, 1, SPY_FIRED));
  // Adds the objects inside the target, so F's button passes but the other form does not.
  s.flags = SPY_OBJ_WITHIN;
  EXPECT_TRUE(event_viewer_wants(b, 1, SPY_FIRED));
  EXPECT_FALSE(event_viewer_wants(g, 1, SPY_FIRED));
  event_viewer_set_target(b);
  s.flags = SPY_OBJ_PARENT;
  EXPECT_TRUE(event_viewer_wants(f, 1, SPY_FIRED));
  s.flags = SPY_OBJ_BY_TYPE;
  // The table has an entry for each object type. With only the button's on, F is refused although
  // it is the target's parent.
  s.types.fill(0);
  s.types[static_cast<size_t>(gui::type_of(b))] = 1;
  EXPECT_TRUE(event_viewer_wants(b, 1, SPY_FIRED));
  EXPECT_FALSE(event_viewer_wants(f, 1, SPY_FIRED));
  s.flags = SPY_OBJ_ALL | SPY_HIGH_EVENTS;
  // The table of single events covers numbers below 1000; those above pass by the flag alone, so
  // event 1 is refused and 1000 is not.
  s.events[1] = false;
  EXPECT_FALSE(event_viewer_wants(f, 1, SPY_FIRED));
  EXPECT_TRUE(event_viewer_wants(f, 1000, SPY_FIRED));
  // Event 2 would pass every other test here, so the refusal is the pause's.
  s.paused = true;
  EXPECT_FALSE(event_viewer_wants(f, 2, SPY_FIRED));
}

TEST_F(EventLogTest, RowsKeptAndContinued) {
  EventRow r;
  r.text[COL_OBJECT] = U"#.F";
  r.text[COL_PARAMS] = U"one";
  // The row's own parameters make the first row and the two lines of the text one each. \r\n
  // counts as one line end, and the added rows leave the object empty.
  event_viewer_add(r, U"two\r\nthree");
  ASSERT_EQ(3u, event_viewer_rows().size()) << "each further line a row";
  EXPECT_EQ(U"three", event_viewer_rows().back().text[COL_PARAMS]);
  EXPECT_EQ(U"", event_viewer_rows().back().text[COL_OBJECT]);
  // The limit is applied as rows are added and drops the oldest: of one, two, three the last two
  // stay, so "two" is in front.
  event_viewer_settings().maxentries = 2;
  event_viewer_add(r, U"two\nthree");
  ASSERT_EQ(2u, event_viewer_rows().size());
  EXPECT_EQ(U"two", event_viewer_rows().front().text[COL_PARAMS]);
  event_viewer_settings().maxentries = 0;
  event_viewer_add(r, U"");
  EXPECT_TRUE(event_viewer_rows().empty()) << "maxentries 0 keeps the list empty";
}

TEST_F(EventLogTest, SettingsFromTheFile) {
  event_viewer_close();
  // 256 digits are 128 bytes, a bit for each event, lowest bit first. FD is 11111101, with bit 1
  // clear.
  std::string events(256, 'F');
  events[1] = 'D';  // byte 0 is FD: event 1 off
  std::ofstream(settings_) << "Event Viewer\\mode=3\nEvent Viewer\\maxentries=7\nEvent Viewer\\flags=x\n"
                           << "Event Viewer\\events=" << events << "\nEvent Viewer\\types=12\n";
  settings_reload();
  event_viewer_open();
  const EventViewerSettings& s = event_viewer_settings();
  EXPECT_EQ(SPY_FIRED, s.mode) << "3 is no mode: the default";
  EXPECT_EQ(7, s.maxentries);
  // Unlike the mode, which falls back to its default, flags that cannot be read become 0.
  EXPECT_EQ(0, s.flags) << "a value that is no number reads 0";
  EXPECT_FALSE(s.events[1]);
  EXPECT_TRUE(s.events[0]);
  EXPECT_EQ(0xFF, s.types[5]) << "a short block keeps the default";
  // A copy, so the live settings stay as they are and the checks below can only pass through the
  // file.
  EventViewerSettings t = s;
  t.events[999] = false;
  event_viewer_settings_save(t);
  settings_reload();
  EXPECT_FALSE(event_viewer_settings_load().events[999]);
  EXPECT_FALSE(event_viewer_settings_load().events[1]);
}

TEST_F(EventLogTest, LogFileHoldsTheRows) {
  std::string path = settings_ + ".log";
  event_viewer_close();
  setenv("EVENT_LOG", path.c_str(), 1);
  devtools_install();
  // The variable is read while installing, so it can go at once.
  unsetenv("EVENT_LOG");
  run({U"'F'⎕WC'Form'", U"⎕NQ 'F' 'MouseDown' 1 2 3 4", U"⎕NQ 'F' 'KeyPress' 'a'"});
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(2u, event_viewer_rows().size());
  // The viewer is still open, so the rows must reach the file as they are added, not when it
  // closes.
  EXPECT_EQ(event_rows_text(event_viewer_rows(), "\n"), text.str());
  std::remove(path.c_str());
  event_viewer_close();
  setenv("EVENT_LOG", "/nonexistent/folder/log", 1);
  devtools_install();
  unsetenv("EVENT_LOG");
  run({U"⎕NQ 'F' 'MouseDown' 1 2 3 4"});
  EXPECT_EQ(1u, event_viewer_rows().size()) << "a file that cannot be written loses only the file";
  event_viewer_close();
  // Installs once more with no log file named, so the tests that follow do not inherit the path
  // that failed.
  devtools_install();
}

}  // namespace
}  // namespace tv::test
