// The GUI objects: the generated vocabulary tables, the store's handles and
// what the headless backend is given.
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/ns.h"
#include "gui/backend/headless/headless.h"
#include "gui/gui.h"
#include "gui/popups.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/typedfield.h"
#include "session/session.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

// These tests drive the headless window system. Run by hand where a display
// is set, the binary would otherwise open the toolkit's windows, which no
// test answers.
[[maybe_unused]] const bool g_gui_tests_headless = [] { return setenv("GUI", "headless", 1) == 0; }();

int nonzero_count(int type) {
  int n = 0;
  for (int p = 0; p < PROP_COUNT; ++p) n += prop_access(p, type) != 0;
  return n;
}

TEST(GuiTables, PropertiesPerTypeMatchTheList) {
  const std::map<std::u32string, int> want = {
      {U"Root", 36}, {U"Form", 65}, {U"Button", 49}, {U"Static", 42}, {U"Edit", 55}, {U"Label", 42},
      {U"MenuBar", 16}, {U"Menu", 25}, {U"MenuItem", 28}, {U"Separator", 15}, {U"List", 44},
      {U"Group", 41}, {U"Scroll", 41}, {U"Combo", 45}, {U"SM", 32}, {U"MsgBox", 15}, {U"Font", 17},
      {U"FileBox", 17}, {U"Poly", 24}, {U"Ellipse", 28}, {U"Circle", 29}, {U"Text", 27}, {U"Rect", 28},
      {U"Marker", 19}, {U"Printer", 34}, {U"Bitmap", 23}, {U"Icon", 18}, {U"Cursor", 16}, {U"Image", 21},
      {U"Clipboard", 21}, {U"Locator", 18}, {U"Timer", 10}, {U"Metafile", 17}, {U"MDIClient", 35},
      {U"ToolBar", 46}, {U"StatusBar", 43}, {U"StatusField", 30}, {U"TipField", 13}, {U"TabBtn", 26},
      {U"TabBar", 43}, {U"Session", 33}, {U"Grid", 95}, {U"SubForm", 62}, {U"NameSpace", 4},
      {U"TrackBar", 48}, {U"RichEdit", 48}, {U"ProgressBar", 39}, {U"TreeView", 51}, {U"ListView", 65},
      {U"UpDown", 40}, {U"MMControl", 54}, {U"ImageList", 14}, {U"PropertySheet", 31},
      {U"PropertyPage", 25}, {U"Spinner", 53}, {U"OCXClass", 15}, {U"OCXControl", 23}, {U"OLEServer", 21},
      {U"OLEClient", 20}, {U"TCPSocket", 22}, {U"Splitter", 20}, {U"CoolBar", 25}, {U"ToolControl", 28},
      {U"ToolButton", 21}, {U"SysTrayItem", 13}, {U"TabControl", 29}, {U"TabButton", 17},
      {U"ColorButton", 36}, {U"ActiveXContainer", 12}, {U"ActiveXControl", 45}, {U"CoolBand", 23},
      {U"Calendar", 44}, {U"DateTimePicker", 48}, {U"ComboEx", 54}, {U"BrowseBox", 14},
      {U"HotKeyControl", 53}, {U"Animation", 32}, {U"NetClient", 12}, {U"NetType", 12},
      {U"SessionStatus", 10}, {U"SessionEditor", 9}, {U"SessionScriptCompiler", 9}, {U"NetControl", 14},
      {U"ButtonEdit", 54}};
  int empty = 0;
  for (int t = 0; t < TYPE_COUNT; ++t) {
    std::u32string name = to_u32(kTypeNames[t]);
    auto it = want.find(name);
    if (it == want.end()) {
      EXPECT_EQ(0, nonzero_count(t)) << std::string(name.begin(), name.end());
      ++empty;
      continue;
    }
    EXPECT_EQ(it->second, nonzero_count(t)) << std::string(name.begin(), name.end());
  }
  EXPECT_EQ(6, empty);
  // PropList leaves the unlisted ones out (Font, Cursor, 3D, Bitmap, Icon,
  // IconPosn on a Form).
  EXPECT_EQ(59, listed_prop_count(T_FORM));
  EXPECT_EQ(92, listed_prop_count(T_GRID));
  EXPECT_EQ(10, listed_prop_count(T_TIMER));
}

TEST(GuiTables, MatrixValuesOwnershipAndCodesNobodyHas) {
  std::map<int, int> values;
  for (int p = 0; p < PROP_COUNT; ++p)
    for (int t = 0; t < TYPE_COUNT; ++t) ++values[prop_access(p, t)];
  EXPECT_EQ((std::map<int, int>{{0, 37549}, {2, 441}, {11, 1927}, {27, 157}, {15, 59}, {14, 2}, {9, 1}, {25, 1}, {18, 3}}),
            values);
  int pairs = 0;
  for (int p = 0; p < TYPE_COUNT; ++p)
    for (int c = 0; c < TYPE_COUNT; ++c) pairs += can_own(p, c);
  EXPECT_EQ(990, pairs);  // 987, a HotKeyControl in a Form, an MMControl in a Form and in a SubForm
  int orphans = 0;
  for (int p = 0; p < PROP_COUNT; ++p) {
    bool any = false;
    for (int t = 0; t < TYPE_COUNT; ++t) any |= prop_access(p, t) != 0;
    orphans += !any;
  }
  // ExportedEvents belongs to the OLEServer, which sets and reads it.
  EXPECT_EQ(40 + 2, orphans);  // and the two numbers no property has
}

TEST(GuiTables, NamesIgnoreCaseExceptInNamespaceSyntax) {
  EXPECT_EQ(T_FORM, find_type(U"form"));
  EXPECT_EQ(T_FORM, find_type(U"FORM"));
  EXPECT_EQ(-1, find_type(U"Frm"));
  struct Case {
    const char32_t* name;
    int type, code;
  };
  const Case cases[] = {
      {U"posn", T_FORM, 16}, {U"Size", T_FORM, 19}, {U"size", T_BITMAP, 56}, {U"Size", T_IMAGE, 277},
      {U"cmap", T_BITMAP, 48}, {U"CMAP", T_CLIPBOARD, 183}, {U"Caption", T_TIMER, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, find_prop(c.name, c.type, 0xFF)) << c.type;
  EXPECT_EQ(P_CAPTION, find_prop_exact(u"Caption", 7, T_FORM));
  EXPECT_EQ(-1, find_prop_exact(u"caption", 7, T_FORM));
  // Positional order of a Timer: Type, Interval, Active, Event, Data, KeepOnClose.
  std::vector<int> order;
  for (int p = 1; p < PROP_COUNT; ++p)
    if (prop_access(p, T_TIMER) & (PA_SET | PA_CREATE)) order.push_back(p);
  EXPECT_EQ((std::vector<int>{12, 67, 75, 178, 321}), order);
}

class GuiStoreTest : public EngineLinesTest {
 protected:
  void TearDown() override {
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
};

TEST_F(GuiStoreTest, HandlesMoveOnBeforeFreedOnesComeBack) {
  run({U"'A'⎕WC'Form' ⋄ 'B'⎕WC'Form' ⋄ ⎕EX'A' ⋄ 'C'⎕WC'Form'"});
  Ref c = ns_of_ref(W(ns_symbol(ns_root(), u"C", false), 5));
  EXPECT_EQ(4u, object_of_ns(c));  // 2 was freed, the search goes on from 3
  EXPECT_EQ(0u, entry_of(2));
  run({U"'D'⎕WC'Form' ⋄ 'E'⎕WC'Form' ⋄ 'F'⎕WC'Form' ⋄ 'G'⎕WC'Form' ⋄ 'H'⎕WC'Form' ⋄ 'I'⎕WC'Form'"});
  EXPECT_EQ(10u, capacity());
  run({U"'J'⎕WC'Form'"});  // 2 is free again: the search wraps to it
  EXPECT_EQ(2u, next_handle_hint());
  run({U"'K'⎕WC'Form'"});  // full: the table grows
  EXPECT_EQ(11u, next_handle_hint());
  EXPECT_EQ(20u, capacity());
}

TEST_F(GuiStoreTest, HeadlessGetsPixelsAndLetsGoOnClose) {
  uint32_t before = headless_backend().live_count();
  run({U"'F'⎕WC'Form' 'Hi' (10 10)(50 50) ⋄ 'F.B'⎕WC'Button' 'OK' (0 0)(20 40)"});
  Ref f = ns_of_ref(W(ns_symbol(ns_root(), u"F", false), 5));
  uint32_t h = object_of_ns(f);
  const HeadlessWidget* w = headless_widget(native_of(h));
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(128, w->x);
  EXPECT_EQ(102, w->y);
  EXPECT_EQ(640, w->w);
  EXPECT_EQ(512, w->h);
  EXPECT_EQ(U"Hi", w->text);
  EXPECT_EQ(before + 2, headless_backend().live_count());
  run({U"⎕EX'F'"});
  EXPECT_EQ(before, headless_backend().live_count());
}

// Closing an object takes every object under it: also one docked into it
// (a parent that is not its namespace's), after a load made them again;
// closing one with nothing under it leaves the others.
TEST_F(GuiStoreTest, ClosingTakesWhatIsUnderItAlsoADockedObjectAfterALoad) {
  const uint32_t before = headless_backend().live_count();
  run({U"'A'⎕WC'Form' ⋄ 'A.B'⎕WC'Button' ⋄ 'A.B2'⎕WC'Button' ⋄ 'C'⎕WC'Form'",
       U"'F'⎕WC'Form'('Dockable' 'Always') ⋄ 'F.B'⎕WC'Button'",
       U"{}1 ⎕NQ'F' 'DockRequest' 'C' 1 5 5 (10 10 50 60)"});
  EXPECT_TRUE(store_rebuild().empty());
  EXPECT_EQ(before + 6, headless_backend().live_count());
  run({U"⎕EX'A.B2'"});
  EXPECT_EQ(before + 5, headless_backend().live_count());
  run({U"⎕EX'A'"});
  EXPECT_EQ(before + 3, headless_backend().live_count());
  run({U"⎕EX'C'"});
  EXPECT_EQ(before, headless_backend().live_count());
}

// A range far smaller than its extent puts a child's pixels past any
// window's: the window system is given its last pixel, not a wrapped value.
TEST_F(GuiStoreTest, PixelsPastTheWindowSystemsStandAtItsLast) {
  run({U"'F'⎕WC'Form' ('Coord' 'Pixel')('Size' 300 400)",
       U"'F.S'⎕WC'SubForm' ('Coord' 'Pixel')('Size' 100 100)('YRange' 0 1E¯300)('XRange' 0 1E¯300)",
       U"'F.S.B'⎕WC'Button' 'x' ('Coord' 'User')('Posn' 1 ¯1)('Size' 1 (0÷0))"});
  Ref f = ns_of_ref(W(ns_symbol(ns_root(), u"F", false), 5));
  Ref sub = ns_of_ref(W(ns_symbol(f, u"S", false), 5));
  const HeadlessWidget* w = headless_widget(native_of(object_of_ns(ns_of_ref(W(ns_symbol(sub, u"B", false), 5)))));
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(32767, w->y);
  EXPECT_EQ(-32767, w->x);
  EXPECT_EQ(32767, w->h);
  EXPECT_EQ(32767, w->w);
}

// Without its own measure of a button the window system gives a Button of
// any kind 10 pixels around its caption each way.
TEST_F(GuiStoreTest, DefaultButtonsAreTheirCaptionAndTenEachWay) {
  int tw = 0, th = 0;
  headless_backend().text_extent(U"AB", &tw, &th);
  run({U"'F'⎕WC'Form' ('Coord' 'Pixel')('Size' 300 400)"});
  const char* const styles[] = {"Push", "Toggle", "Check", "Radio"};
  for (const char* style : styles) {
    std::u32string line = U"'F.B'⎕WC'Button' 'AB' ('Style' '";
    for (const char* c = style; *c; ++c) line += static_cast<char32_t>(*c);
    run({line + U"')"});
    Ref f = ns_of_ref(W(ns_symbol(ns_root(), u"F", false), 5));
    const HeadlessWidget* w = headless_widget(native_of(object_of_ns(ns_of_ref(W(ns_symbol(f, u"B", false), 5)))));
    ASSERT_NE(nullptr, w) << style;
    EXPECT_EQ(tw + 10, w->w) << style;
    EXPECT_EQ(th + 10, w->h) << style;
  }
}

// Every pair of the systems that convert (Prop, User, ScaledPixel at 120 dpi,
// RealPixel) goes there and back on a 200-pixel axis whose range is 10..30,
// for positions and sizes; a conversion from or to Pixel or Cell is NONCE.
TEST_F(GuiStoreTest, CoordinatesConvertThereAndBack) {
  const int systems[] = {0, 3, 5, 6};
  for (int from : systems)
    for (int to : systems)
      for (bool size : {false, true})
        for (double v : {0.0, 7.25, -3.5, 123.0}) {
          double there = coord_convert(from, to, v, 200, 10, 30, 120, size);
          EXPECT_NEAR(v, coord_convert(to, from, there, 200, 10, 30, 120, size), 1e-9)
              << from << " to " << to << (size ? " size " : " position ") << v;
        }
  // A User position 5 on 0..10 over 200 pixels is pixel 100; a width of 1 is 20.
  EXPECT_DOUBLE_EQ(100, coord_convert(3, 6, 5, 200, 0, 10, 96, false));
  EXPECT_DOUBLE_EQ(20, coord_convert(3, 6, 1, 200, 0, 10, 96, true));
  // ScaledPixel at 120 dpi is 1.25 device pixels.
  EXPECT_DOUBLE_EQ(12.5, coord_convert(5, 6, 10, 200, 0, 10, 120, false));
  for (int other : {0, 3, 5, 6})
    for (int odd : {1, 4}) {
      EXPECT_THROW(coord_convert(other, odd, 1, 200, 0, 10, 96, false), AplError);
      EXPECT_THROW(coord_convert(odd, other, 1, 200, 0, 10, 96, false), AplError);
    }
}

// A loaded image's objects are checked one by one: a damaged entry goes into
// the report (its path cut to 45 characters and "...", its type in
// parentheses) and the rest are made.
TEST_F(GuiStoreTest, RebuildDropsDamagedEntriesIntoTheReport) {
  const std::u32string longname(58, U'N');
  run({U"'A'⎕WC'Form' ⋄ 'B'⎕WC'Form' ⋄ 'C'⎕WC'Form' ⋄ 'D'⎕WC'Form' ⋄ 'E'⎕WC'Form' ⋄ 'E.K'⎕WC'Button'",
       U"'F'⎕WC'Form' ⋄ 'F.K'⎕WC'Button'",
       U"'" + longname + U"'⎕WC'Form'"});
  auto handle = [](const char16_t* name) {
    return object_of_ns(ns_of_ref(W(ns_symbol(ns_root(), name, false), 5)));
  };
  const uint32_t a = handle(u"A"), b = handle(u"B"), c = handle(u"C"), d = handle(u"D"), e = handle(u"E");
  const uint32_t n = handle(std::u16string(longname.begin(), longname.end()).c_str());
  desc(entry_of(a))[D_TYPE] = 95;  // no such type
  desc(entry_of(b))[D_CLASS] = 7;  // a Form's class is 1
  desc(entry_of(n))[D_CLASS] = 7;
  const uint32_t fk = object_of_ns(ns_of_ref(W(ns_symbol(ns_of_ref(W(ns_symbol(ns_root(), u"F", false), 5)), u"K", false), 5)));
  desc(entry_of(c))[D_PARENT] = static_cast<int32_t>(fk);  // a Button owns no Form
  // D's record in E's cell as well: that cell names another handle, and E's
  // Button has no parent left.
  Ref t = table();
  Ref held = W(pocket_data(t), d - 1);
  pocket_ref(held);
  Ref old = W(pocket_data(t), e - 1);
  W(pocket_data(t), e - 1) = held;
  pocket_release(old);
  std::vector<std::u32string> report = store_rebuild();
  const std::u32string cut = U"#." + longname.substr(0, 43) + U"...";
  EXPECT_EQ((std::vector<std::u32string>{U"#.A (type 95). Unknown object type", U"#.B (Form). Its class is not its type's",
                                          U"[unnamed] (Form). Its record names another handle",
                                          cut + U" (Form). Its class is not its type's",
                                          U"#.E.K (Button). Its parent is missing", U"#.C (Form). Its parent cannot own it"}),
            report);
  EXPECT_EQ(0u, entry_of(a));
  EXPECT_NE(0u, entry_of(d));
  EXPECT_NE(0u, native_of(d));
  EXPECT_EQ(0u, native_of(c));
  EXPECT_NE(0u, native_of(fk));
}

// After a load the objects that could not be made again are listed in a
// report window that does not wait, or (pop-ups suppressed) in the log.
std::string g_logged;

TEST_F(GuiStoreTest, RebuildReportInAWindowOrTheLog) {
  // What the session writes, its line ends as line feeds.
  g_remote_session.output = [](uint32_t c) { g_logged += c == 13 ? '\n' : static_cast<char>(c); };
  auto said = [] { return std::exchange(g_logged, {}); };
  auto damaged_load = [this, &said] {
    run({U"'A'⎕WC'Form' ⋄ 'B'⎕WC'Form'"});
    desc(entry_of(object_of_ns(ns_of_ref(W(ns_symbol(ns_root(), u"A", false), 5)))))[D_TYPE] = 95;
    gui_after_load();
    return said();
  };
  setenv("TARVOK_NOPOPUPS", "1", 1);
  EXPECT_EQ(damaged_load(), "Load failed to rebuild objects\n#.A (type 95). Unknown object type\n");
  EXPECT_TRUE(headless_take_reports().empty());
  unsetenv("TARVOK_NOPOPUPS");
  // Pop-ups allowed (a box hook stands for a display).
  g_message_box_hook = [](const std::u32string&, const std::u32string&, int, bool*) { return 1; };
  EXPECT_EQ(damaged_load(), "Load failed to rebuild objects\n");
  g_message_box_hook = nullptr;
  EXPECT_EQ(headless_take_reports(), (std::vector<std::u32string>{U"Tarvok APL/V Load Error",
                                                                  U"The following objects could not be rebuilt:",
                                                                  U"#.A (type 95). Unknown object type\n"}));
  // Nothing to report: nothing said.
  gui_after_load();
  EXPECT_EQ(said(), "");
  g_remote_session.output = nullptr;
}

// A character matrix reaches the window as its rows joined by CR LF.
TEST_F(GuiStoreTest, MatrixTextReachesTheWindowAsLines) {
  run({U"'F'⎕WC'Form' ⋄ 'F.E'⎕WC'Edit' ('Style' 'Multi')('Text' (3 4⍴'abcdefghijkl'))"});
  Ref f = ns_of_ref(W(ns_symbol(ns_root(), u"F", false), 5));
  uint32_t e = object_of_ns(ns_of_ref(W(ns_symbol(f, u"E", false), 5)));
  const HeadlessWidget* w = headless_widget(native_of(e));
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(U"abcd\r\nefgh\r\nijkl", w->text);
}

// A picker shows its value by its FieldType's picture, again when the user
// chooses a day; a Calendar's window gets its limits and bold days.
TEST_F(GuiStoreTest, DateControlsShowTheirValuesAndLimits) {
  FieldLocale keep = field_locale();
  field_locale_set(field_locale_english());
  run({U"'F'⎕WC'Form' ⋄ 'F.D'⎕WC'DateTimePicker' ('DateTime' 36524 13 5 9)",
       U"'F.C'⎕WC'Calendar' ('MinDate' 36500)('SelDate' 36524) ⋄ _←2 ⎕NQ'F.C' 'GetDayStates' (36530 36520)"});
  Ref f = ns_of_ref(W(ns_symbol(ns_root(), u"F", false), 5));
  uint32_t d = object_of_ns(ns_of_ref(W(ns_symbol(f, u"D", false), 5)));
  uint32_t c = object_of_ns(ns_of_ref(W(ns_symbol(f, u"C", false), 5)));
  const HeadlessWidget* w = headless_widget(native_of(d));
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(U"31/12/1999", w->date.text);
  EXPECT_EQ(13 * 3600 + 5 * 60 + 9, w->date.seconds);
  struct Case {
    const char32_t* line;
    const char32_t* text;
  } cases[] = {
      {U"F.D.FieldType←'LongDate'", U"Friday 31 December 1999"},
      {U"F.D.FieldType←'Time'", U"1:05:09 PM"},
      {U"F.D.(FieldType CustomFormat)←'Custom' 'yyyy-MM-dd HH:mm'", U"1999-12-31 13:05"},
  };
  for (const Case& k : cases) {
    run({k.line});
    EXPECT_EQ(k.text, headless_widget(native_of(d))->date.text) << static_cast<char>(k.line[7]);
  }
  prop_from_native(NativeEvent{d, STATE_VALUE, {36525, 13, 5, 9}, U"", 0});
  EXPECT_EQ(U"2000-01-01 13:05", headless_widget(native_of(d))->date.text);
  const HeadlessWidget* cw = headless_widget(native_of(c));
  ASSERT_NE(nullptr, cw);
  EXPECT_EQ(36500, cw->date.min);
  EXPECT_EQ(INT32_MIN, cw->date.max);
  EXPECT_EQ((std::vector<int32_t>{36520, 36530}), cw->date.bold);
  field_locale_set(keep);
}

}  // namespace
}  // namespace tv::test
