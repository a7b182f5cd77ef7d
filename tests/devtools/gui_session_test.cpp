// The GTK session's pieces that need no window: the input codes of keys
// and the command table with its menu state.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "editor/edit.h"
#include "engine/si.h"
#include "editor/refactor.h"
#include "editor/search.h"
#include "editor/termkeys.h"
#include "gui/backend/session_screen.h"
#include "base/config.h"
#include "platform/keymap.h"
#include "gui/charkeys.h"
#include "devtools/gui_commands.h"
#include "devtools/gui_edittools.h"
#include "devtools/gui_print.h"
#include "devtools/gui_recent.h"
#include "devtools/gui_rects.h"
#include "devtools/gui_session.h"
#include "devtools/gui_tooltexts.h"
#include "base/keys.h"
#include "support/engine_lines.h"
#include "platform/eventloop.h"
#include "support/fresh_dir.h"

namespace tv::test {
namespace {

namespace pk = platform;

TEST(GuiKeys, KeysBecomeTheCodesTheWindowsTake) {
  std::string dir = ::testing::TempDir() + "tarvok_guikeys_" + std::to_string(getpid());
  tv::test::fresh_dir(dir);
  std::string cmd = "mkdir -p " + dir + "/tarvok";
  ASSERT_EQ(0, system(cmd.c_str()));
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  unsetenv("INIFILE");
  std::ofstream(dir + "/tarvok/settings") << "KeyboardShortcuts\\chars\\0x2373=Alt+i\n"
                                             "KeyboardShortcuts\\chars\\0x2190=Alt+[\n"
                                             "KeyboardShortcuts\\chars\\0x2374=Alt+Shift+r\n";
  settings_reload();
  char_keys_load();
  struct Case {
    int vk;
    char32_t ch;
    int mods;
    int32_t code;
  } cases[] = {
      {0, U'a', 0, U'a'},                                  // a character
      {0, U'⍴', 0, U'⍴'},                                  // a layout's APL character
      {0, U'i', pk::KEY_ALT, U'⍳'},                        // a character key of the settings
      {0, U'[', pk::KEY_ALT, U'←'},                        // ... by its US key
      {0, U'R', pk::KEY_ALT | pk::KEY_SHIFT, U'⍴'},        // ... with Shift
      {0, U'q', pk::KEY_ALT, IC_NONE},                     // Alt with a key of no character
      {0, U't', pk::KEY_CTRL, IC_TC},                      // Ctrl+T traces
      {0, U'c', pk::KEY_CTRL, IC_WI},                      // Ctrl+C interrupts
      {0, U'k', pk::KEY_CTRL, editor::WC_CT},              // Ctrl+K cuts the rest
      {pk::VK_RETURN, 0, 0, IC_ER},
      {pk::VK_RETURN, 0, pk::KEY_SHIFT, IC_ER},
      {pk::VK_ESCAPE, 0, 0, IC_EP},
      {pk::VK_UP, 0, 0, IC_UC},
      {pk::VK_HOME, 0, 0, IC_LL},
      {pk::VK_NEXT, 0, 0, editor::WC_DS},
      {pk::VK_BACK, 0, 0, IC_DB},
      {gui::SK_F1 + 4, 0, 0, -256 - 5},                    // F5
      {0x91, 0, 0, IC_NONE},                               // a key of no use
      {0, 0x110000, 0, IC_NONE},                           // no character
      {0, 7, 0, IC_NONE},                                  // a control character
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.code, gui_key_code(c.vk, c.ch, c.mods)) << "vk " << c.vk << " char " << static_cast<uint32_t>(c.ch)
                                                        << " mods " << c.mods;
  cmd = "rm -rf " + dir;
  ASSERT_EQ(0, system(cmd.c_str()));
  unsetenv("XDG_CONFIG_HOME");
  settings_reload();
}

TEST(SessionCommands, NamesAndNumbers) {
  EXPECT_EQ(16392, action_to_command(U"[off]"));  // the first row, not 16394
  EXPECT_EQ(U"[Off]", command_name(16394));
  EXPECT_EQ(16448, action_to_command(U"[ChooseColors]"));
  EXPECT_EQ(16448, action_to_command(U"[ChooseColours]"));
  EXPECT_EQ(U"[ChooseColors]", command_name(16448));
  EXPECT_EQ(16386, action_to_command(U"[WSLOAD]"));
  EXPECT_EQ(0, action_to_command(U"[Of"));      // a name's beginning names nothing
  EXPECT_EQ(0, action_to_command(U"[Offer]"));
  EXPECT_EQ(0, action_to_command(U""));
  EXPECT_EQ(U"", command_name(12345));
  EXPECT_EQ(104u, command_count());
  EXPECT_EQ(IC_BK, command_key(16404));
  EXPECT_EQ(IC_EP, command_key(16394));
  EXPECT_EQ(0, command_key(16386));
}

TEST(SessionCommands, MenuState) {
  MenuContext session;
  EXPECT_EQ(U"&Back", command_caption(16404, session));
  EXPECT_EQ(U"&Fwd", command_caption(16405, session));
  MenuContext editor;
  editor.kind = 2;
  EXPECT_EQ(U"&Undo", command_caption(16404, editor));
  // While output is held only the interrupt is enabled.
  MenuContext held;
  held.held = true;
  for (int c : {16385, 16386, 16392, 16404, 16445}) EXPECT_FALSE(command_enabled(c, held)) << c;
  EXPECT_TRUE(command_enabled(16427, held));
  // Busy: only the commands that run any time.
  MenuContext busy;
  busy.busy = true;
  EXPECT_TRUE(command_enabled(16392, busy));
  EXPECT_FALSE(command_enabled(16386, busy));
  // A tracer cannot be fixed or aborted; a read-only editor neither.
  MenuContext tracer;
  tracer.kind = 1;
  EXPECT_FALSE(command_enabled(16387, tracer));
  EXPECT_FALSE(command_enabled(16395, tracer));
  editor.read_only = true;
  EXPECT_FALSE(command_enabled(16387, editor));
  EXPECT_FALSE(command_enabled(16406, editor));
  // Close All needs a window besides the session.
  EXPECT_FALSE(command_enabled(16445, session));
  session.windows = 2;
  EXPECT_TRUE(command_enabled(16445, session));
}

TEST(GuiBusy, CountsNeverBelowZeroAndResets) {
  struct Step {
    int mode, count;
  } steps[] = {{-1, 0}, {0, 0}, {1, 1}, {1, 2}, {1, 3}, {7, 3}, {0, 2}, {-1, 0}, {0, 0}};
  for (const Step& s : steps) EXPECT_EQ(s.count, gui_busy(s.mode)) << s.mode;
}

TEST(RecentWorkspaces, NewestFirstExactNamesAndBoundedPlaces) {
  RecentWorkspaces r;
  struct Case {
    int asked;
    size_t places;
  } sizes[] = {{150, 10}, {100, 10}, {-1, 10}, {99, 99}, {3, 3}, {0, 0}};
  for (const Case& c : sizes) {
    r.set_capacity(c.asked);
    EXPECT_EQ(c.places, r.capacity()) << c.asked;
  }
  r.set_capacity(3);
  for (const char32_t* n : {U"a", U"b", U"WS", U"ws"}) r.add(n);
  // WS and ws are two files; the oldest went.
  EXPECT_EQ((std::vector<std::u32string>{U"ws", U"WS", U"b"}), r.names());
  r.add(U"b");  // moved to the front, not doubled
  EXPECT_EQ((std::vector<std::u32string>{U"b", U"ws", U"WS"}), r.names());
  r.add(U"");
  EXPECT_EQ(3u, r.names().size());
  EXPECT_EQ(U"&1 /w/a&&b", recent_item_caption(U"/w/a&b", 0));
  EXPECT_EQ(U"&10 x", recent_item_caption(U"x", 9));
  EXPECT_EQ(U"x", recent_item_caption(U"x", 10));
}

// A choice of the recent workspaces loads the name; with Shift held it
// runs )XLOAD, which leaves the latent expression unrun.
TEST(RecentWorkspaces, ChoiceLoadsAndShiftChoiceXloads) {
  RecentWorkspaces r;
  r.set_capacity(5);
  for (const char32_t* n : {U"a", U"my ws", U"b"}) r.add(n);
  struct Case {
    int command, mods;
    std::u32string line;
  } cases[] = {
      {RECENT_FIRST_COMMAND, 0, U")LOAD b"},
      {RECENT_FIRST_COMMAND, pk::KEY_SHIFT, U")XLOAD b"},
      {RECENT_FIRST_COMMAND + 1, pk::KEY_SHIFT | pk::KEY_CTRL, U")XLOAD \"my ws\""},
      {RECENT_FIRST_COMMAND + 2, pk::KEY_CTRL, U")LOAD a"},
      {RECENT_FIRST_COMMAND + 3, pk::KEY_SHIFT, U""},  // past the list
      {RECENT_FIRST_COMMAND - 1, 0, U""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, recent_choice_line(r, c.command, c.mods)) << c.command << " " << c.mods;
}

// A stored window rectangle with no rows or no columns places nothing:
// the window opens at its own size, as with none stored.
TEST(WindowRects, EmptyOrBadRectanglesPlaceNothing) {
  std::string dir = ::testing::TempDir() + "tarvok_rects_" + std::to_string(getpid());
  tv::test::fresh_dir(dir);
  ASSERT_EQ(0, system(("mkdir -p " + dir + "/tarvok").c_str()));
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  unsetenv("INIFILE");
  struct Case {
    const char* value;
    bool placed;
    int x = 0, y = 0, w = 0, h = 0;
  } cases[] = {
      {"10,20,510,420", true, 10, 20, 500, 400}, {"-5,0,95,50", true, -5, 0, 100, 50},
      {"10,20,510,20", false}, {"10,20,10,420", false}, {"10,20,5,420", false},
      {"10,20,510", false},    {"10,20,510,420x", false}, {"", false},
  };
  for (const Case& c : cases) {
    std::ofstream(dir + "/tarvok/settings") << "WindowRects\\EditWindow=" << c.value << "\n";
    settings_reload();
    int x = -1, y = -1, w = -1, h = -1;
    EXPECT_EQ(c.placed, window_rect_setting("EditWindow", &x, &y, &w, &h)) << c.value;
    if (c.placed) {
      EXPECT_EQ((std::vector<int>{c.x, c.y, c.w, c.h}), (std::vector<int>{x, y, w, h})) << c.value;
    } else {
      EXPECT_EQ((std::vector<int>{-1, -1, -1, -1}), (std::vector<int>{x, y, w, h})) << c.value;
    }
  }
  window_rect_store("TraceWindow", 1, 2, 300, 200);
  EXPECT_STREQ("1,2,301,202", settings_value("WindowRects\\TraceWindow"));
  unsetenv("XDG_CONFIG_HOME");
  settings_reload();
  ASSERT_EQ(0, system(("rm -rf " + dir).c_str()));
}

// Print Setup's answer becomes the printer text the print commands read,
// and that text starts the dialog where it points.
TEST(SessionPrinting, PrinterChosenInTheDialog) {
  using Opts = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string dest;
    Opts options;
    std::u32string field;
  } cases[] = {
      {"Print to File", {{"virtual", "true"}, {"output-uri", "file:///tmp/a%20b.pdf"}}, U"Session,file:/tmp/a b.pdf"},
      {"Print to File", {{"virtual", "true"}, {"output-uri", "file:///tmp/out.PS"}}, U"Session,file:/tmp/out.PS"},
      {"Print to File", {{"virtual", "true"}, {"output-uri", "file:///tmp/out.svg"}}, U""},
      {"Print to File", {{"virtual", "true"}, {"output-uri", "http://x/y.pdf"}}, U""},
      {"office", {}, U"office,cups"},
      {"a,b", {}, U""},
      {"", {}, U""},
  };
  for (const Case& c : cases) {
    gui::PrintSetup ps;
    ps.destination = c.dest;
    ps.options = c.options;
    EXPECT_EQ(c.field, print_field_of_setup(ps)) << c.dest;
  }
  gui::PrintSetup f = print_setup_of_field(U"Log,file:/tmp/p.pdf");
  EXPECT_EQ("Print to File", f.destination);
  ASSERT_EQ(1u, f.options.size());
  EXPECT_EQ("file:///tmp/p.pdf", f.options[0].second);
  EXPECT_EQ("office", print_setup_of_field(U"office,cups").destination);
  EXPECT_EQ("", print_setup_of_field(U"nocomma").destination);
}

TEST(SessionPrinting, MarginsInInches) {
  struct Case {
    const char* text;
    bool cm;
    double inches;
  } cases[] = {{"1.5", false, 1.5}, {"2.54", true, 1.0}, {"", false, 0}, {"1.2.3", false, 0},
               {"-1", false, 0},    {"1in", false, 0},   {".", false, 0}, {"0.5", true, 0.5 / 2.54}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.inches, print_margin_inches(c.text, c.cm)) << c.text;
}

// The commands of a tool bar, in order (the search box as 312, a
// separator as 0).
std::vector<int> toolbar_commands(int kind, uint32_t type) {
  std::vector<int> out;
  for (const gui::ToolButtonSpec& b : edit_toolbar_buttons(kind, type, {U"abc"})) out.push_back(b.command);
  return out;
}

TEST(EditToolbar, ButtonsOfEachKindOfWindow) {
  using V = std::vector<int>;
  const V search = {0, 312, 313, 314, 319, 323};
  auto join = [](V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    int kind;
    uint32_t type;
    V want;
  } cases[] = {
      // A tracer: its eleven buttons, no editing ones, no trailing separator.
      {1, editor::EDT_FUNCTION, join({300, 301, 302, 303, 306, 307, 311, 305, 304, 308, 309, 317}, search)},
      // A function's editor: comment, uncomment, save and return.
      {2, editor::EDT_FUNCTION, join({317, 315, 316, 304}, search)},
      // A variable's: no commenting.
      {2, editor::EDT_CHAR_MATRIX, join({317, 304}, search)},
      // A class's: commenting and the refactoring after a separator.
      {2, editor::EDT_CLASS, join(join({317, 315, 316, 304}, search), {0, 320, 322, 321})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, toolbar_commands(c.kind, c.type)) << c.kind << " " << c.type;
  // Quit's tip is the kind's own; the search box lists the texts given;
  // line numbers, hidden text and match case are check buttons.
  for (const gui::ToolButtonSpec& b : edit_toolbar_buttons(2, editor::EDT_FUNCTION, {U"abc"})) {
    if (b.command == ETC_QUIT) {
      EXPECT_EQ(U"Save changes and return", b.tip);
    }
    if (b.command == ETC_SEARCH_BOX) {
      EXPECT_EQ(std::vector<std::u32string>{U"abc"}, b.choices);
    }
    bool check = b.command == ETC_LINE_NUMBERS || b.command == ETC_HIDDEN || b.command == ETC_MATCH_CASE;
    EXPECT_EQ(check, b.style == gui::TOOL_CHECK) << b.command;
    if (b.style == gui::TOOL_BUTTON) {
      EXPECT_FALSE(b.icon.empty()) << b.command;
    }
  }
  for (const gui::ToolButtonSpec& b : edit_toolbar_buttons(1, editor::EDT_FUNCTION, {}))
    if (b.command == ETC_QUIT) {
      EXPECT_EQ(U"Quit this function", b.tip);
    }
}

TEST(EditToolbar, WhatEachButtonAsks) {
  struct Case {
    int command;
    int32_t code;
    int as_command;
    uint32_t option;
    bool interrupt;
  } cases[] = {
      {ETC_EXECUTE, IC_ER, 0, 0, false},        {ETC_TRACE_INTO, IC_TC, 0, 0, false},
      {ETC_BACK, IC_BK, 0, 0, false},           {ETC_SKIP, IC_FD, 0, 0, false},
      {ETC_QUIT, IC_EP, 0, 0, false},           {ETC_EDIT, -43, 0, 0, false},
      {ETC_CLEAR_MARKS, -88, 0, 0, false},      {ETC_COMMENT, -94, 0, 0, false},
      {ETC_UNCOMMENT, -95, 0, 0, false},        {ETC_INTERRUPT, 0, 0, 0, true},
      {ETC_LINE_NUMBERS, 0, 16436, 0, false},   {ETC_HIDDEN, 0, 0, editor::SO_HIDDEN, false},
      {ETC_MATCH_CASE, 0, 0, editor::SO_MATCH_CASE, false},
      {ETC_AS_METHOD, 0, editor::RC_ADD_METHOD, 0, false},
      {ETC_AS_PROPERTY, 0, editor::RC_ADD_PROPERTY, 0, false},
      {ETC_AS_FIELD, 0, editor::RC_ADD_FIELD, 0, false},
      // The search buttons come with their text; other numbers are none of the bar's.
      {gui::TOOL_FIND_NEXT, 0, 0, 0, false},    {16436, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    EditToolAction a = edit_toolbar_action(c.command);
    EXPECT_EQ(c.code, a.code) << c.command;
    EXPECT_EQ(c.as_command, a.command) << c.command;
    EXPECT_EQ(c.option, a.option) << c.command;
    EXPECT_EQ(c.interrupt, a.interrupt) << c.command;
  }
}

// The frames' Refactor menu runs the tool bar's refactoring buttons'
// commands, each enabled as the script around the caret allows it.
TEST(EditToolbar, RefactorMenuRunsTheButtonsCommands) {
  using B = std::vector<bool>;
  auto enabled = [](const editor::EditRecord* r) {
    gui::MenuSpec m = edit_refactor_menu(r);
    EXPECT_EQ(U"&Refactor", m.caption);
    EXPECT_EQ((std::vector<int>{editor::RC_ADD_FIELD, editor::RC_ADD_PROPERTY, editor::RC_ADD_METHOD}),
              (std::vector<int>{m.items[0].command, m.items[1].command, m.items[2].command}));
    B out;
    for (const gui::MenuItemSpec& it : m.items) out.push_back(it.enabled);
    return out;
  };
  struct Case {
    uint32_t type;
    std::vector<std::u32string> lines;
    int32_t caret;
    bool read_only;
    B want;  // field, property, method
  } cases[] = {
      {editor::EDT_CLASS, {U":Class A", U"x", U":EndClass"}, 1, false, {true, true, true}},
      {editor::EDT_NAMESPACE, {U":Namespace N", U"x", U":EndNamespace"}, 1, false, {false, false, true}},
      {editor::EDT_FUNCTION, {U"r←f x", U"r←x"}, 1, false, {false, false, false}},
      {editor::EDT_CLASS, {U":Class A", U"x", U":EndClass"}, 1, true, {false, false, false}},
  };
  for (const Case& c : cases) {
    editor::EditRecord r;
    r.type = c.type;
    r.buf.set_lines(c.lines);
    r.buf.set_caret(c.caret, 0);
    r.read_only = c.read_only;
    EXPECT_EQ(c.want, enabled(&r)) << (&c - cases);
  }
  EXPECT_EQ((B{false, false, false}), enabled(nullptr)) << "no window";
  // Each runs what its button runs; other commands have no button.
  EXPECT_EQ(ETC_AS_FIELD, edit_menu_button(editor::RC_ADD_FIELD));
  EXPECT_EQ(ETC_AS_PROPERTY, edit_menu_button(editor::RC_ADD_PROPERTY));
  EXPECT_EQ(ETC_AS_METHOD, edit_menu_button(editor::RC_ADD_METHOD));
  for (int command : {16444, 16414, static_cast<int>(editor::RC_MOVE_TO_CLASS)}) EXPECT_EQ(command, edit_menu_button(command));
  for (int command : {int{editor::RC_ADD_FIELD}, int{editor::RC_ADD_PROPERTY}, int{editor::RC_ADD_METHOD}})
    EXPECT_EQ(command, edit_toolbar_action(edit_menu_button(command)).command);
}

// The thread box lists the APL threads there are, with real threads: one
// started shows until it ends; the thread a frame shows is the one chosen.
struct ThreadBoxLines : EngineLinesTest {
  void SetUp() override {
    EngineLinesTest::SetUp();
    loop::init();
  }
};

TEST_F(ThreadBoxLines, FollowsThreadsStartingAndEnding) {
  using T = std::vector<int32_t>;
  using C = std::vector<std::u32string>;
  T tids;
  gui::ToolButtonSpec b = edit_thread_box(0, &tids);
  EXPECT_EQ(ETC_THREAD_BOX, b.command);
  EXPECT_EQ(gui::TOOL_LIST_BOX, b.style);
  EXPECT_EQ(C{U"0: Tid"}, b.choices) << "thread 0 before any other";
  EXPECT_EQ(0, b.chosen);
  // Thread numbers go on from the threads earlier tests of the binary made.
  engine_lines_shown().clear();
  run({U"a←{⎕TGET 9}&0", U"b←{⎕TGET 8}&0", U"a b"});
  ASSERT_FALSE(engine_lines_shown().empty());
  int32_t ta = 0, tb = 0;
  ASSERT_EQ(2, std::sscanf(engine_lines_shown().back().c_str(), "%d %d", &ta, &tb)) << engine_lines_shown().back();
  auto name = [&](int32_t t) {
    std::string n = std::to_string(t) + ": Tid";
    return std::u32string(n.begin(), n.end());
  };
  b = edit_thread_box(tb, &tids);
  EXPECT_EQ((C{U"0: Tid", name(ta), name(tb)}), b.choices);
  EXPECT_EQ((T{0, ta, tb}), tids);
  EXPECT_EQ(2, b.chosen) << "the frame's thread";
  run({U"⎕TPUT 9 ⋄ r←⎕TSYNC a"});
  b = edit_thread_box(tb, &tids);
  EXPECT_EQ((C{U"0: Tid", name(tb)}), b.choices) << "thread a took its token and ended";
  EXPECT_EQ(1, b.chosen);
  run({U"⎕TPUT 8 ⋄ r←⎕TSYNC b"});
  b = edit_thread_box(tb, &tids);
  EXPECT_EQ(C{U"0: Tid"}, b.choices);
  EXPECT_EQ(-1, b.chosen) << "the frame's thread has ended";
}

// The SI Stack window lists the levels, newest last; 300 are too many.
TEST_F(ThreadBoxLines, StackWindowTooLargeToList) {
  run({U"⎕FX 'r←d n' '→(n>0)/3' 'r←÷0' 'r←d n-1'", U"d 299"});
  EXPECT_EQ(U"Stack too large to list", session_stack_text());
  while (is_pocket_ref(si_top()) && !si_is_floor(si_top())) si_pop_any();
  run({U"d 2"});
  EXPECT_EQ(U"d[3]\nd[3]\nd[2]*\n", session_stack_text()) << "newest last";
  while (is_pocket_ref(si_top()) && !si_is_floor(si_top())) si_pop_any();
}

}  // namespace
}  // namespace tv::test
