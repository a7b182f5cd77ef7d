// The tool windows' side in the interpreter, against a screen that records
// what it is given: the Explorer's tree and list, the chosen function's
// text, operations served at the prompt and refused while APL runs, Find
// Objects' results, Object Properties' pages and the Language Bar's typing.
#include "devtools/toolwins.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "com/registry.h"
#include "com/server.h"
#include "com/tlbrec.h"
#include "com/tlb.h"
#include "devtools/colourdlg.h"
#include "devtools/exports.h"
#include "devtools/langbar.h"
#include "devtools/settings.h"
#include "devtools/signatures.h"
#include "devtools/wsaccess.h"
#include "engine/ns.h"
#include "gui/preview.h"
#include "gui/store.h"
#include "platform/eventloop.h"
#include "editor/edit.h"
#include "gui/backend/tools_screen.h"
#include "base/config.h"
#include "gui/charkeys.h"
#include "gui/popups.h"
#include "support/engine_lines.h"
#include "support/fresh_dir.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using namespace tv::gui;
using Texts = std::vector<std::u32string>;

struct FakeScreen : ToolsScreen {
  std::map<int, bool> open;
  std::vector<ToolNode> nodes;
  int selected = 0;
  std::map<int, std::vector<std::vector<std::u32string>>> rows;
  int list_sets = 0;
  std::u32string text, status;
  bool text_shown = false;
  std::vector<ToolPage> pages;
  std::vector<ToolGlyph> glyphs;
  std::vector<ToolFormPage> form;
  int form_page = -1;
  bool docked = false;
  int asked = 0;
  bool show(int w, const std::u32string&, int, int, int, int) override { return open[w] = true; }
  void close(int w) override { open[w] = false; }
  bool shown(int w) override { return open[w]; }
  void set_tree(int, const std::vector<ToolNode>& n, int s) override { nodes = n, selected = s; }
  void set_list(int w, const std::vector<std::u32string>&, const std::vector<std::vector<std::u32string>>& r) override {
    rows[w] = r;
    ++list_sets;
  }
  // The widths set, and those the user's dragging left (read back).
  std::vector<int> widths, dragged;
  void set_column_widths(int, const std::vector<int>& w) override { widths = dragged = w; }
  std::vector<int> column_widths(int) override { return dragged; }
  void set_text(int, const std::u32string& t, bool show_text) override {
    if (show_text) text = t;
    text_shown = show_text;
  }
  void set_status(int, const std::u32string& t) override { status = t; }
  void set_picture(int, int pw, int ph, const std::vector<uint32_t>& rgb) override {
    picture_w = pw, picture_h = ph, picture = rgb;
    ++picture_sets;
  }
  int picture_w = -1, picture_h = -1, picture_sets = 0;
  std::vector<uint32_t> picture;
  void select_lines(int, int first, int last) override { chosen_lines = {first, last}; }
  std::pair<int, int> chosen_lines{-1, -1};
  void set_pages(int, const std::vector<ToolPage>& p) override { pages = p; }
  void set_params(int, const ToolParams& p) override { params = p; }
  ToolParams params;
  // The parameter grid's column c, top to bottom.
  Texts column(int c) const {
    Texts out;
    for (const auto& r : params.rows) out.push_back(r[static_cast<size_t>(c)]);
    return out;
  }
  void set_glyphs(int, const std::vector<ToolGlyph>& g) override { glyphs = g; }
  void set_keys_tip(int, const std::u32string& t) override { keys_tip = t; }
  std::u32string keys_tip;
  void set_form(int, const std::vector<ToolFormPage>& p) override { form = p; }
  void show_form_page(int, int page) override { form_page = page; }
  void set_docked(int, bool d) override { docked = d; }
  void ask_text(int, int token, const std::u32string&, const std::u32string&, const std::u32string&) override {
    asked = token;
  }
  bool snapshot(int, const char*) override { return false; }

  // The type-library list's view mode last given (-1: none yet).
  int view_mode = -1;
  void set_view_mode(int, int mode) override { view_mode = mode; }

  int node(const std::u32string& text) const {
    for (const ToolNode& n : nodes)
      if (n.text == text) return n.id;
    return 0;
  }
  Texts names(int w) {
    Texts out;
    for (const auto& r : rows[w]) out.push_back(r[0]);
    return out;
  }
};

bool g_prompt = true;
std::u32string g_typed;
int g_wakes = 0;

class ToolWindowsTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    run({U"v←1", U"⎕FX 'r←foo x' 'r←x+1'", U"'ns'⎕NS''", U"ns.x←⍳3"});
    events_ = tools_use_screen(&scr_);
    ToolsHost h;
    h.at_prompt = [] { return g_prompt; };
    h.type = [](char32_t c) { g_typed += c; };
    h.wake = [] { ++g_wakes; };
    tools_attach(h);
    g_prompt = true;
    g_typed.clear();
  }
  void TearDown() override {
    tools_detach();
    tools_use_screen(nullptr);
    EngineLinesTest::TearDown();
  }
  void act(int w, int what, int arg = 0, const std::u32string& text = U"") {
    events_->act(w, what, arg, text);
    tools_serve();
  }
  FakeScreen scr_;
  const ToolsEvents* events_ = nullptr;
};

TEST_F(ToolWindowsTest, ExplorerTreeListAndText) {
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  ASSERT_NE(0, scr_.node(U"#"));
  ASSERT_NE(0, scr_.node(U"⎕SE"));
  EXPECT_EQ(scr_.node(U"#"), scr_.selected);
  EXPECT_EQ((Texts{U"foo", U"ns", U"v"}), scr_.names(TW_EXPLORER)) << "# chosen: its names";
  int fns = scr_.node(U"[Fns/Ops]");
  ASSERT_NE(0, fns);
  act(TW_EXPLORER, TA_EXPAND, fns);
  ASSERT_NE(0, scr_.node(U"foo")) << "the folder opened";
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"foo"));
  EXPECT_TRUE(scr_.text_shown);
  EXPECT_EQ(U"r←foo x\nr←x+1\n", scr_.text) << "the function chosen shows its lines";
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"#"));
  EXPECT_FALSE(scr_.text_shown);
  int sets = scr_.list_sets;
  tools_refresh();
  EXPECT_EQ(sets, scr_.list_sets) << "an unchanged list is not given again";
  run({U"⎕EX 'v'"});
  tools_refresh();
  EXPECT_EQ((Texts{U"foo", U"ns"}), scr_.names(TW_EXPLORER));
  act(TW_EXPLORER, TA_ACTIVATE_ROW, 1, U"ns");
  EXPECT_EQ(scr_.node(U"ns"), scr_.selected) << "a namespace opened from the list is chosen in the tree";
  EXPECT_EQ(Texts{U"x"}, scr_.names(TW_EXPLORER));
}

TEST_F(ToolWindowsTest, ExplorerShowsThePictureOfAGuiObjectChosen) {
  run({U"'B'⎕WC'Bitmap'('CBits'(2 3⍴255 65280 16711680 1 2 3))", U"'F'⎕WC'Form'", U"'T'⎕WC'Timer'('Active' 0)"});
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  act(TW_EXPLORER, TA_ACTIVATE_ROW, 1, U"B");
  ASSERT_EQ(scr_.node(U"B"), scr_.selected);
  const size_t w = static_cast<size_t>(scr_.picture_w);
  ASSERT_GT(w, 3u);
  ASSERT_GT(scr_.picture_h, 2);
  ASSERT_EQ(w * scr_.picture_h, scr_.picture.size());
  EXPECT_EQ((std::vector<uint32_t>{255, 0xFF00, 0xFF0000}), std::vector<uint32_t>(scr_.picture.begin(), scr_.picture.begin() + 3));
  EXPECT_EQ(3u, scr_.picture[w + 2]);
  EXPECT_EQ(scr_.picture[3], scr_.picture[2 * w]) << "the face round the picture";
  // A plain namespace, and a Timer, have none; a window is drawn.
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"#"));
  EXPECT_EQ(0, scr_.picture_w);
  act(TW_EXPLORER, TA_ACTIVATE_ROW, 1, U"B");
  ASSERT_GT(scr_.picture_w, 0);
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"#"));
  act(TW_EXPLORER, TA_ACTIVATE_ROW, 1, U"F");
  ASSERT_EQ(scr_.node(U"F"), scr_.selected);
  EXPECT_GT(scr_.picture_w, 0);
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"#"));
  act(TW_EXPLORER, TA_ACTIVATE_ROW, 1, U"T");
  ASSERT_EQ(scr_.node(U"T"), scr_.selected);
  EXPECT_EQ(0, scr_.picture_w);
  EXPECT_TRUE(scr_.picture.empty());
  run({U"⎕EX'B' 'F' 'T'"});
}

// The picture of a window is made when the window is chosen, and again
// only when the window changes (a property set on it or within it, or a
// paint of it), once however many changes come before the loop's round:
// the Explorer's refreshes keep it. Other objects are drawn at each.
TEST_F(ToolWindowsTest, WindowPreviewIsMadeAgainOnlyWhenInvalidated) {
  ASSERT_TRUE(loop::init());
  run({U"'F'⎕WC'Form'('Visible' 0)('Coord' 'Pixel')('Size' 60 80)", U"'F.B'⎕WC'Button' 'OK'('Posn' 5 5)('Size' 20 30)",
       U"'B'⎕WC'Bitmap'('CBits'(2 2⍴1))"});
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  const uint32_t f = object_of_ns(space_of_path(U"#.F")), b = object_of_ns(space_of_path(U"#.F.B"));
  act(TW_EXPLORER, TA_ACTIVATE_ROW, 1, U"F");
  ASSERT_EQ(scr_.node(U"F"), scr_.selected);
  ASSERT_GT(scr_.picture_w, 0) << "a Form never shown has its picture";
  EXPECT_EQ(TW_EXPLORER, preview_window(f));
  EXPECT_EQ(0, preview_window(b));
  auto rounds = [] {
    for (int i = 0; i < 3; ++i) loop::wait(loop::deadline_after_ms(0));
  };
  int sets = scr_.picture_sets;
  tools_refresh();
  tools_refresh();
  rounds();
  EXPECT_EQ(sets, scr_.picture_sets) << "refreshes keep the picture";
  run({U"F.B.Caption←'Go'", U"F.B.Posn←10 10"});
  EXPECT_EQ(sets, scr_.picture_sets) << "made again in the loop's round, not at once";
  rounds();
  EXPECT_EQ(sets + 1, scr_.picture_sets) << "two changes, one picture";
  invalidate_preview(b);  // as a paint of the Button's window tells
  rounds();
  EXPECT_EQ(sets + 2, scr_.picture_sets);
  // Registering is for window objects only; a non-window object is drawn
  // at each refresh, and the Form's registration goes with its choice.
  EXPECT_FALSE(set_preview_window(object_of_ns(space_of_path(U"#.B")), TW_EXPLORER));
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"#"));
  act(TW_EXPLORER, TA_ACTIVATE_ROW, 1, U"B");
  EXPECT_EQ(0, preview_window(f));
  sets = scr_.picture_sets;
  tools_refresh();
  EXPECT_EQ(sets + 1, scr_.picture_sets);
  // A closed window's registration goes with it; removing one not made is
  // harmless.
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"#"));
  act(TW_EXPLORER, TA_ACTIVATE_ROW, 1, U"F");
  EXPECT_EQ(TW_EXPLORER, preview_window(f));
  run({U"⎕EX'F'"});
  EXPECT_EQ(0, preview_window(f));
  run({U"'G'⎕WC'Form'('Visible' 0)"});
  const uint32_t g = object_of_ns(space_of_path(U"#.G"));
  EXPECT_TRUE(set_preview_window(g, 0));
  EXPECT_EQ(0, preview_window(g));
  run({U"⎕EX'B' 'G'"});
}

TEST_F(ToolWindowsTest, OperationsAtThePromptOnly) {
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  act(TW_EXPLORER, TA_RENAME, 0, U"foo\nbar");
  EXPECT_EQ((Texts{U"bar", U"ns", U"v"}), scr_.names(TW_EXPLORER)) << "renamed, and the list follows";
  act(TW_EXPLORER, TA_RENAME, 0, U"bar\n1x");
  EXPECT_EQ(U"1x is not a valid symbol name", scr_.status);
  g_prompt = false;
  int wakes = g_wakes;
  act(TW_EXPLORER, TA_RENAME, 0, U"bar\nbaz");
  EXPECT_EQ(U"Cannot rename when running code or printing.", scr_.status);
  act(TW_EXPLORER, TA_SELECT_ROWS, 0, U"v");
  act(TW_EXPLORER, TA_COMMAND, TC_DELETE);
  EXPECT_EQ(U"Cannot delete when running code or printing.", scr_.status);
  EXPECT_EQ(wakes + 1, g_wakes) << "only the selection was queued";
  g_prompt = true;
  EXPECT_EQ((Texts{U"bar", U"ns", U"v"}), scr_.names(TW_EXPLORER)) << "nothing changed";
  act(TW_EXPLORER, TA_COMMAND, TC_COPY);
  EXPECT_NE(0, scr_.asked) << "copy asks for the namespace";
  act(TW_EXPLORER, TA_ANSWER, scr_.asked, U"#.ns");
  engine_lines_shown().clear();
  run({U"ns.v"});
  EXPECT_EQ((std::vector<std::string>{"1"}), engine_lines_shown());
}

// Go To asks for a namespace (from the list's, or a full name) and shows
// it; one that is none says so. Print hands the names chosen to the
// session, and not while APL runs.
TEST_F(ToolWindowsTest, GoToAndPrintChosen) {
  static std::vector<std::u32string> printed;
  printed.clear();
  tools_detach();
  ToolsHost h;
  h.at_prompt = [] { return g_prompt; };
  h.wake = [] { ++g_wakes; };
  h.print_names = [](const std::vector<std::u32string>& names) { printed = names; };
  tools_attach(h);
  run({U"'ns.in'⎕NS''"});
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  act(TW_EXPLORER, TA_COMMAND, TC_GOTO);
  ASSERT_NE(0, scr_.asked);
  act(TW_EXPLORER, TA_ANSWER, scr_.asked, U"ns");
  EXPECT_EQ((Texts{U"in", U"x"}), scr_.names(TW_EXPLORER)) << "#.ns shown";
  act(TW_EXPLORER, TA_COMMAND, TC_GOTO);
  act(TW_EXPLORER, TA_ANSWER, scr_.asked, U"in");
  EXPECT_EQ(Texts{}, scr_.names(TW_EXPLORER)) << "#.ns.in, from the list's namespace";
  act(TW_EXPLORER, TA_COMMAND, TC_GOTO);
  act(TW_EXPLORER, TA_ANSWER, scr_.asked, U"#.v");
  EXPECT_EQ(U"The object #.v either does not exist or is not a namespace", scr_.status);
  act(TW_EXPLORER, TA_COMMAND, TC_GOTO);
  act(TW_EXPLORER, TA_ANSWER, scr_.asked, U"#");
  EXPECT_EQ((Texts{U"foo", U"ns", U"v"}), scr_.names(TW_EXPLORER));
  act(TW_EXPLORER, TA_SELECT_ROWS, 0, U"foo\nv");
  act(TW_EXPLORER, TA_COMMAND, TC_PRINT);
  EXPECT_EQ((Texts{U"#.foo", U"#.v"}), printed);
  printed.clear();
  g_prompt = false;
  act(TW_EXPLORER, TA_COMMAND, TC_PRINT);
  EXPECT_EQ(Texts{}, printed);
  EXPECT_EQ(U"Cannot print when running code or printing.", scr_.status);
  g_prompt = true;
}

// The type-library page: a root while a library is registered, its list
// of the item chosen (rows that are no names: the name commands find
// none), its menu's Load and Unload after a yes.
TEST_F(ToolWindowsTest, TypeLibraryPage) {
  std::string dir = ::testing::TempDir() + "toolwins_tlib_" + std::to_string(::getpid()) + "/";
  tv::test::fresh_dir(dir);
  com::reg_use_file(dir + "registry");
  static Texts questions;
  static int press;
  questions.clear();
  gui::g_message_box_hook = [](const std::u32string& text, const std::u32string&, int, bool*) {
    questions.push_back(text);
    return press;
  };
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  EXPECT_EQ(0, scr_.node(U"TypeLibs")) << "nothing registered";
  com::TypeLib lib;
  com::guid_parse(U"{0A1B2C3D-1111-4222-8333-444455556611}", lib.guid);
  lib.name = u"PageLib";
  lib.doc = u"Page Library";
  lib.major = 1;
  std::string file = dir + "page.tlb";
  std::vector<uint8_t> image = com::tlb_write(lib);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  ASSERT_TRUE(com::tlib_register_file(lib, file));
  act(TW_EXPLORER, TA_COMMAND, TC_REFRESH);
  ASSERT_NE(0, scr_.node(U"TypeLibs"));
  act(TW_EXPLORER, TA_EXPAND, scr_.node(U"TypeLibs"));
  act(TW_EXPLORER, TA_EXPAND, scr_.node(U"Registered Libraries"));
  const std::u32string item = U"Page Library. (Version:1.0,Locale:0)";
  ASSERT_NE(0, scr_.node(item));
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"Registered Libraries"));
  EXPECT_EQ((Texts{U"Page Library"}), scr_.names(TW_EXPLORER));
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(item));
  EXPECT_EQ((Texts{U"CLSID", U"Version", U"FileName", U"HelpDir", U"HelpFile", U"HelpID"}), scr_.names(TW_EXPLORER));
  act(TW_EXPLORER, TA_SELECT_ROWS, 0, U"CLSID");
  act(TW_EXPLORER, TA_COMMAND, TC_RENAME);
  EXPECT_EQ(U"Choose one name to rename", scr_.status);
  com::Guid g = lib.guid;
  struct Case {
    int command, press;
    bool loaded;
    std::u32string question;
  } cases[] = {
      {TC_TLIB_LOAD, 2, false, U"Do you want to load the Page Library Type Library?"},
      {TC_TLIB_LOAD, 1, true, U"Do you want to load the Page Library Type Library?"},
      {TC_TLIB_UNLOAD, 2, true, U"Do you want to unload the Page Library Type Library?"},
      {TC_TLIB_UNLOAD, 1, false, U"Do you want to unload the Page Library Type Library?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + (c.press == 1 ? " yes" : " no"));
    questions.clear();
    press = c.press;
    act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(item));
    act(TW_EXPLORER, TA_COMMAND, c.command);
    EXPECT_EQ(Texts{c.question}, questions);
    EXPECT_EQ(c.loaded, com::tlib_find_library(g, 1, 0) != 0);
  }
  gui::g_message_box_hook = nullptr;
  com::reg_use_file("");
  std::filesystem::remove_all(dir);
}

// The type-library page's list of libraries: sorted by name, a title
// clicked sorts by its column and clicked again turns the order round; the
// columns' widths dragged are kept for the kind and given again next time,
// here and after the Explorer was closed; a description keeps its order.
// A library's help file is shown and Help opens it.
// A library of the title with the GUID written as the file dir/N.tlb and
// registered (in the registry file the test uses).
void register_library(const std::string& dir, int n, const std::string& guid, const char16_t* title,
                      const std::u16string& helpfile = u"", uint32_t helpcontext = 0) {
  com::TypeLib lib;
  com::guid_parse(std::u32string(guid.begin(), guid.end()), lib.guid);
  lib.name = u"L" + std::u16string(1, static_cast<char16_t>(u'0' + n));
  lib.doc = title;
  lib.major = 1;
  lib.helpfile = helpfile, lib.helpcontext = helpcontext;
  std::string file = dir + std::to_string(n) + ".tlb";
  std::vector<uint8_t> image = com::tlb_write(lib);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  ASSERT_TRUE(com::tlib_register_file(lib, file));
}

TEST_F(ToolWindowsTest, TypeLibraryListSortedAndItsWidthsKept) {
  std::string dir = ::testing::TempDir() + "toolwins_tlibcols_" + std::to_string(::getpid()) + "/";
  tv::test::fresh_dir(dir);
  com::reg_use_file(dir + "registry");
  std::ofstream(dir + "settings") << "";
  setenv("INIFILE", (dir + "settings").c_str(), 1);
  settings_reload();
  const char* guids[] = {"{0A1B2C3D-1111-4222-8333-444455556621}", "{0A1B2C3D-1111-4222-8333-444455556603}",
                         "{0A1B2C3D-1111-4222-8333-444455556612}"};
  const char16_t* titles[] = {u"Middle Lib", u"Zebra Lib", u"Alpha Lib"};
  for (int i = 0; i < 3; ++i) register_library(dir, i, guids[i], titles[i], i == 2 ? u"alpha.hlp" : u"", i == 2 ? 0x42 : 0);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  act(TW_EXPLORER, TA_EXPAND, scr_.node(U"TypeLibs"));
  act(TW_EXPLORER, TA_EXPAND, scr_.node(U"Registered Libraries"));
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"Registered Libraries"));
  EXPECT_EQ((Texts{U"Alpha Lib", U"Middle Lib", U"Zebra Lib"}), scr_.names(TW_EXPLORER));
  EXPECT_EQ((std::vector<int>{200, 50, 260, 50, 50}), scr_.widths) << "the list's own widths";
  // By the CLSID column, then that column again: the other way round.
  act(TW_EXPLORER, TA_SORT, 2);
  EXPECT_EQ((Texts{U"Zebra Lib", U"Alpha Lib", U"Middle Lib"}), scr_.names(TW_EXPLORER));
  act(TW_EXPLORER, TA_SORT, 2);
  EXPECT_EQ((Texts{U"Middle Lib", U"Alpha Lib", U"Zebra Lib"}), scr_.names(TW_EXPLORER));
  act(TW_EXPLORER, TA_SORT, 0);
  EXPECT_EQ((Texts{U"Alpha Lib", U"Middle Lib", U"Zebra Lib"}), scr_.names(TW_EXPLORER));
  // Widths dragged, then another item: kept under the kind.
  scr_.dragged = {230, 60, 300, 40, 45};
  const std::u32string lib_item = U"Alpha Lib. (Version:1.0,Locale:0)";
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(lib_item));
  EXPECT_EQ(std::string("230,60,300,40,45"), settings_value("Explorer\\TLIBView307"));
  EXPECT_EQ((std::vector<int>{100, 450}), scr_.widths);
  EXPECT_EQ((Texts{U"CLSID", U"Version", U"FileName", U"HelpDir", U"HelpFile", U"HelpID"}), scr_.names(TW_EXPLORER))
      << "a description keeps its order";
  // Its help file and context; Help opens the file beside the library's
  // (here not there: a box says so); a library without one has no help.
  EXPECT_EQ(U"alpha.hlp", scr_.rows[TW_EXPLORER][4][1]);
  EXPECT_EQ(U"0x00000042", scr_.rows[TW_EXPLORER][5][1]);
  static Texts boxes;
  boxes.clear();
  gui::g_message_box_hook = [](const std::u32string& text, const std::u32string&, int, bool*) {
    boxes.push_back(text);
    return 1;
  };
  act(TW_EXPLORER, TA_COMMAND, TC_HELP);
  std::u32string where(dir.begin(), dir.end());
  EXPECT_EQ(Texts{U"The file " + where + U"alpha.hlp could not be found."}, boxes);
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"Zebra Lib. (Version:1.0,Locale:0)"));
  boxes.clear();
  act(TW_EXPLORER, TA_COMMAND, TC_HELP);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(U"No help for Zebra Lib. (Version:1.0,Locale:0)", scr_.status);
  gui::g_message_box_hook = nullptr;
  scr_.dragged = {120, 400};
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"Registered Libraries"));
  EXPECT_EQ((std::vector<int>{230, 60, 300, 40, 45}), scr_.widths) << "the widths kept";
  EXPECT_EQ(std::string("120,400"), settings_value("Explorer\\TLIBView308"));
  // Closing the Explorer keeps the widths the list has then.
  scr_.dragged = {210, 60, 300, 40, 45};
  act(TW_EXPLORER, TA_CLOSED);
  EXPECT_EQ(std::string("210,60,300,40,45"), settings_value("Explorer\\TLIBView307"));
  // A saved layout of another column count is not used.
  settings_write("Explorer\\TLIBView308", "10,20,30");
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(lib_item));
  EXPECT_EQ((std::vector<int>{100, 450}), scr_.widths);
  unsetenv("INIFILE");
  settings_reload();
  com::reg_use_file("");
  std::filesystem::remove_all(dir);
}

// The type-library list's menu of view modes: details at first; a mode
// chosen stays for every item of the page while the Explorer is open (a
// namespace's list has its own views, and the page's menu does nothing
// there); a number of the menu's range that names no mode changes none;
// opened anew, the list shows details again.
TEST_F(ToolWindowsTest, TypeLibraryListViewModes) {
  std::string dir = ::testing::TempDir() + "toolwins_tlibmodes_" + std::to_string(::getpid()) + "/";
  tv::test::fresh_dir(dir);
  com::reg_use_file(dir + "registry");
  register_library(dir, 0, "{0A1B2C3D-1111-4222-8333-444455556631}", u"Modes Lib");
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  EXPECT_EQ(0, scr_.view_mode) << "a namespace's list: its own views";
  act(TW_EXPLORER, TA_EXPAND, scr_.node(U"TypeLibs"));
  act(TW_EXPLORER, TA_EXPAND, scr_.node(U"Registered Libraries"));
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"Registered Libraries"));
  EXPECT_EQ(TC_VIEW_DETAILS, scr_.view_mode);
  act(TW_EXPLORER, TA_COMMAND, TC_VIEW_SMALL_ICONS);
  EXPECT_EQ(TC_VIEW_SMALL_ICONS, scr_.view_mode);
  const std::u32string lib_item = U"Modes Lib. (Version:1.0,Locale:0)";
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(lib_item));
  EXPECT_EQ(TC_VIEW_SMALL_ICONS, scr_.view_mode) << "kept for another kind";
  EXPECT_EQ(U"CLSID", scr_.names(TW_EXPLORER).at(0));
  scr_.view_mode = -1;
  act(TW_EXPLORER, TA_COMMAND, 805);
  EXPECT_EQ(-1, scr_.view_mode) << "no mode of that number";
  act(TW_EXPLORER, TA_COMMAND, TC_VIEW_LARGE_ICONS);
  EXPECT_EQ(TC_VIEW_LARGE_ICONS, scr_.view_mode);
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"TypeLibs"));
  EXPECT_EQ(0, scr_.view_mode) << "the root has no list";
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"#"));
  EXPECT_EQ(0, scr_.view_mode);
  act(TW_EXPLORER, TA_COMMAND, TC_VIEW_LIST);
  EXPECT_EQ(0, scr_.view_mode) << "not the page's list";
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"Registered Libraries"));
  EXPECT_EQ(TC_VIEW_LARGE_ICONS, scr_.view_mode);
  act(TW_EXPLORER, TA_CLOSED);
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"Registered Libraries"));
  EXPECT_EQ(TC_VIEW_DETAILS, scr_.view_mode) << "opened anew";
  com::reg_use_file("");
  std::filesystem::remove_all(dir);
}

TEST_F(ToolWindowsTest, FindPropertiesAndLanguageBar) {
  ASSERT_TRUE(tools_command(16443, U"", nullptr));
  act(TW_FIND, TA_FIND, 0, U"x\n#\n");
  EXPECT_EQ(Texts{U"x"}, scr_.names(TW_FIND));
  EXPECT_EQ(U"#.ns", scr_.rows[TW_FIND][0][1]);
  EXPECT_EQ(U"1 object found", scr_.status);
  act(TW_FIND, TA_FIND, 0, U"a(\n#\n");
  EXPECT_NE(U"", scr_.status) << "a pattern that does not compile says why";
  ASSERT_TRUE(tools_command(16442, U"foo", nullptr));
  ASSERT_EQ(3u, scr_.pages.size());
  EXPECT_EQ(U"Properties", scr_.pages[0].title);
  EXPECT_EQ(U"#.foo", scr_.pages[0].rows[1].second);
  // Under its fields, greyed boxes: locked, external, shared, exported,
  // monitored; and the fields of the function's stop and trace lines.
  auto marks = [&] {
    std::u32string t;
    for (const ToolField& f : scr_.pages[0].marks) {
      if (!f.check) {
        EXPECT_TRUE(f.id == 1105 || f.id == 1106) << f.id;
        EXPECT_FALSE(f.disabled) << "a function's lines";
        t += U"|" + f.value;
        continue;
      }
      EXPECT_TRUE(f.disabled) << f.id;
      t += f.value;
    }
    return t;
  };
  EXPECT_EQ(U"00010||", marks()) << "a function fixed anew is exported";
  run({U"0 ⎕EXPORT 'foo'", U"1 ⎕STOP 'foo'"});
  ASSERT_TRUE(tools_command(16442, U"foo", nullptr));
  EXPECT_EQ(U"00000|1|", marks());
  // A stop line typed into field 1105 is set as ⎕STOP sets it.
  act(TW_PROPS, TA_FIELD, 1105, U"0 1");
  ASSERT_TRUE(tools_command(16442, U"foo", nullptr));
  EXPECT_EQ(U"00000|0 1|", marks());
  run({U"⍬ ⎕STOP 'foo'", U"1 ⎕EXPORT 'foo'", U"1 ⎕LOCK 'foo'"});
  ASSERT_TRUE(tools_command(16442, U"foo", nullptr));
  EXPECT_EQ(U"10010||", marks());
  EXPECT_EQ(U"--Locked--", scr_.pages[1].rows[0].second);
  std::u32string why;
  EXPECT_FALSE(tools_command(16442, U"", &why));
  EXPECT_EQ(U"Cursor does not select an object", why);
  std::string path = "/tmp/tarvok-toolwins-" + std::to_string(getpid());
  std::ofstream(path) << "LanguageBar\\Elements\\2:Iota\\av char=⍳\n"
                      << "LanguageBar\\Elements\\4:<blank>\\display=\n"
                      << "LanguageBar\\Elements\\6:Rho\\av char=⍴\n"
                      << "LanguageBar\\Elements\\6:Rho\\description=Rho\n";
  setenv("INIFILE", path.c_str(), 1);
  settings_reload();
  char_keys_unload();
  bool opened = tools_command(16672, U"", nullptr);
  unsetenv("INIFILE");
  settings_reload();
  char_keys_unload();
  std::remove(path.c_str());
  ASSERT_TRUE(opened);
  ASSERT_EQ(3u, scr_.glyphs.size());
  EXPECT_EQ(U"", scr_.glyphs[1].text) << "a spacer";
  EXPECT_EQ(U"⍴", scr_.glyphs[2].text);
  EXPECT_EQ(0u, scr_.glyphs[2].tip.find(U"Rho\r\nKeyboard: "));
  events_->act(TW_LANGBAR, TA_GLYPH, 2, U"");
  EXPECT_EQ(U"⍴", g_typed) << "typed at once, as a key";
}

TEST_F(ToolWindowsTest, ConfigurationWritesWhatChanged) {
  std::string path = "/tmp/tarvok-toolwins-cfg-" + std::to_string(getpid());
  std::ofstream(path) << "AutoIndent=1\n";
  setenv("INIFILE", path.c_str(), 1);
  settings_reload();
  ASSERT_TRUE(tools_command(16437, U"", nullptr));
  ASSERT_EQ(static_cast<size_t>(SETTING_PAGES), scr_.form.size());
  EXPECT_EQ(0, scr_.form_page);
  bool found = false, key = false;
  for (const ToolFormPage& p : scr_.form)
    for (const ToolField& f : p.fields) {
      if (f.id == 204) found = f.value == U"4" && !f.check && !f.key;
      if (f.id == 407) key = f.value == U"0" && f.key;
    }
  EXPECT_TRUE(found) << "TabStops shows its default";
  EXPECT_TRUE(key) << "the complete key is a key field, none set";
  act(TW_CONFIG, TA_FIELD, 204, U"70");
  act(TW_CONFIG, TA_COMMAND, TC_OK);
  EXPECT_NE(std::u32string::npos, scr_.status.find(U"not within the allowed range")) << "a bad value says why";
  EXPECT_TRUE(scr_.shown(TW_CONFIG)) << "and the dialog stays";
  EXPECT_EQ(4, config_int("TabStops", 4));
  act(TW_CONFIG, TA_FIELD, 204, U"8");
  act(TW_CONFIG, TA_COMMAND, TC_OK);
  EXPECT_FALSE(scr_.shown(TW_CONFIG));
  EXPECT_EQ(8, config_int("TabStops", 4)) << "a live setting takes effect at once";
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("AutoIndent=1\nTabStops=8\n", text) << "only the changed row is written";
  unsetenv("INIFILE");
  settings_reload();
  std::remove(path.c_str());
}

// A folder list shows a folder a line and is stored with ";" between them,
// without an empty folder for a last line that ends.
TEST_F(ToolWindowsTest, FolderListsShowALineEach) {
  std::string path = "/tmp/tarvok-toolwins-folders-" + std::to_string(getpid());
  std::ofstream(path) << "aplkeys=/a;/b\n";
  setenv("INIFILE", path.c_str(), 1);
  settings_reload();
  ASSERT_TRUE(tools_command(16437, U"", nullptr));
  const ToolField* field = nullptr;
  for (const ToolFormPage& p : scr_.form)
    for (const ToolField& f : p.fields)
      if (f.id == 163) field = &f;
  ASSERT_NE(nullptr, field);
  EXPECT_TRUE(field->lines);
  EXPECT_EQ(U"/a\n/b\n", field->value);
  // Rows of one folder or a file have a Browse button.
  for (const ToolFormPage& p : scr_.form)
    for (const ToolField& f : p.fields) {
      int want = f.id == 513 ? 1 : f.id == 177 ? 2 : 0;  // MOSK\SourceFolder, session_file
      if (f.id == 513 || f.id == 177 || f.id == 163) {
        EXPECT_EQ(want, f.browse) << f.id;
      }
    }
  act(TW_CONFIG, TA_FIELD, 163, U"/a\n/b\n/c\n");
  act(TW_CONFIG, TA_COMMAND, TC_OK);
  char buf[64];
  config_str("aplkeys", "", buf, sizeof buf);
  EXPECT_STREQ("/a;/b;/c", buf);
  unsetenv("INIFILE");
  settings_reload();
  std::remove(path.c_str());
}

// The Language Bar opens where it was left, and Dock or Float is kept.
TEST_F(ToolWindowsTest, LanguageBarDockingIsKept) {
  std::string path = "/tmp/tarvok-toolwins-dock-" + std::to_string(getpid());
  std::ofstream(path) << "Dock\\LanguageBar=docked\n";
  setenv("INIFILE", path.c_str(), 1);
  settings_reload();
  ASSERT_TRUE(tools_command(16672, U"", nullptr));
  EXPECT_TRUE(scr_.docked);
  act(TW_LANGBAR, TA_DOCK, 0);
  EXPECT_FALSE(scr_.docked);
  char buf[16];
  config_str("Dock\\LanguageBar", "", buf, sizeof buf);
  EXPECT_STREQ("floating", buf);
  act(TW_LANGBAR, TA_DOCK, 1);
  EXPECT_TRUE(scr_.docked);
  unsetenv("INIFILE");
  settings_reload();
  std::remove(path.c_str());
}

// The Language Bar's menu and dragging change the bar shown and the
// settings file at once; Delete asks first (unanswered here: No).
TEST_F(ToolWindowsTest, LanguageBarEditsAreSaved) {
  std::string path = "/tmp/tarvok-toolwins-bar-" + std::to_string(getpid());
  std::ofstream(path) << "LanguageBar\\Elements\\2:a\\av char=⍺\nLanguageBar\\Elements\\4:w\\av char=⍵\n";
  setenv("INIFILE", path.c_str(), 1);
  settings_reload();
  ASSERT_TRUE(tools_command(16672, U"", nullptr));
  auto shown = [&] {
    std::u32string t;
    for (const ToolGlyph& g : scr_.glyphs) t += g.text.empty() ? U"_" : g.text;
    return t;
  };
  auto saved = [&] {
    settings_reload();
    std::u32string t;
    for (const LangBarElement& e : langbar_load()) t += e.spacer ? U'_' : e.character;
    return t;
  };
  ASSERT_EQ(U"⍺⍵", shown());
  act(TW_LANGBAR, TA_COMMAND, TC_GLYPH_SPACER, U"1");
  EXPECT_EQ(U"⍺_⍵", shown());
  EXPECT_EQ(U"⍺_⍵", saved());
  act(TW_LANGBAR, TA_COMMAND, TC_GLYPH_MOVE, U"2\n0");
  EXPECT_EQ(U"⍵⍺_", shown()) << "dragged onto the first";
  EXPECT_EQ(U"⍵⍺_", saved());
  act(TW_LANGBAR, TA_COMMAND, TC_GLYPH_MOVE, U"0\n1");
  EXPECT_EQ(U"⍵⍺_", shown()) << "onto its right neighbour: no change";
  act(TW_LANGBAR, TA_COMMAND, TC_GLYPH_DELETE, U"0");
  EXPECT_EQ(U"⍵⍺_", saved()) << "not confirmed";
  act(TW_LANGBAR, TA_COMMAND, TC_GLYPH_SPACER, U"9");
  EXPECT_EQ(U"⍵⍺_", saved()) << "no such button";
  unsetenv("INIFILE");
  settings_reload();
  std::remove(path.c_str());
}

// The Explorer docks as the Language Bar does, under a key of its own.
TEST_F(ToolWindowsTest, ExplorerDockingIsKept) {
  std::string path = "/tmp/tarvok-toolwins-edock-" + std::to_string(getpid());
  std::ofstream(path) << "Dock\\Explorer=docked\n";
  setenv("INIFILE", path.c_str(), 1);
  settings_reload();
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  EXPECT_TRUE(scr_.docked);
  act(TW_EXPLORER, TA_DOCK, 0);
  EXPECT_FALSE(scr_.docked);
  char buf[16];
  config_str("Dock\\Explorer", "", buf, sizeof buf);
  EXPECT_STREQ("floating", buf);
  EXPECT_FALSE(config_str("Dock\\LanguageBar", "", buf, sizeof buf)) << buf;
  unsetenv("INIFILE");
  settings_reload();
  std::remove(path.c_str());
}

// Print Setup: the same dialog on its Print page, whose rows the print
// commands read.
TEST_F(ToolWindowsTest, PrintSetupOpensThePrintPage) {
  std::string path = "/tmp/tarvok-toolwins-print-" + std::to_string(getpid());
  std::ofstream(path) << "";
  setenv("INIFILE", path.c_str(), 1);
  settings_reload();
  ASSERT_TRUE(tools_command(16489, U"", nullptr));
  ASSERT_EQ(SETTING_PRINT_PAGE, scr_.form_page);
  const ToolFormPage& page = scr_.form[static_cast<size_t>(SETTING_PRINT_PAGE)];
  EXPECT_EQ(U"Print", page.title);
  std::vector<int> ids;
  for (const ToolField& f : page.fields) ids.push_back(f.id);
  for (int id : {274, 262, 245, 263, 247, 267, 249, 257})
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), id)) << id;
  act(TW_CONFIG, TA_FIELD, 274, U"r,file:/tmp/x.pdf");
  act(TW_CONFIG, TA_FIELD, 249, U"1.5x");
  act(TW_CONFIG, TA_COMMAND, TC_OK);
  EXPECT_TRUE(scr_.shown(TW_CONFIG)) << "a margin that is no number is refused";
  act(TW_CONFIG, TA_FIELD, 249, U"1.5");
  act(TW_CONFIG, TA_COMMAND, TC_OK);
  EXPECT_FALSE(scr_.shown(TW_CONFIG));
  char buf[64];
  config_str("Printing\\PrinterField", "", buf, sizeof buf);
  EXPECT_STREQ("r,file:/tmp/x.pdf", buf);
  config_str("Printing\\MarginLeft", "", buf, sizeof buf);
  EXPECT_STREQ("1.5", buf);
  unsetenv("INIFILE");
  settings_reload();
  std::remove(path.c_str());
}

// The Monitor page's buttons change the function's monitor at the prompt,
// the page shows it again, and an open edit window's marks follow.
TEST_F(ToolWindowsTest, MonitorButtonsReachTheEditor) {
  editor::edit_reset();
  run({U"⎕FX 'r←a dy b' 'r←a+b' 'r←r×2'"});
  ASSERT_TRUE(tools_command(16442, U"dy", nullptr));
  ASSERT_EQ(3u, scr_.pages.size());
  const ToolPage* monitor = &scr_.pages[2];
  EXPECT_EQ(U"Monitor", monitor->title);
  EXPECT_EQ(4u, monitor->columns.size());
  EXPECT_TRUE(monitor->table.empty());
  int w = editor::edit_open(U"dy", 0);
  ASSERT_NE(0, w);
  auto marks = [&] { return editor::edit_line_marks(w, {1, 2}); };
  act(TW_PROPS, TA_COMMAND, TC_MONITOR_SET_ALL);
  ASSERT_EQ(3u, scr_.pages.size());
  EXPECT_EQ(2u, scr_.pages[2].table.size()) << "the page shows both lines monitored";
  EXPECT_EQ((std::vector<uint8_t>{4, 4}), marks()) << "and the editor marks them";
  g_prompt = false;
  act(TW_PROPS, TA_COMMAND, TC_MONITOR_CLEAR_ALL);
  EXPECT_EQ(U"Cannot change the monitor when running code or printing.", scr_.status);
  EXPECT_EQ((std::vector<uint8_t>{4, 4}), marks()) << "refused: nothing changed";
  g_prompt = true;
  act(TW_PROPS, TA_COMMAND, TC_MONITOR_CLEAR_ALL);
  EXPECT_TRUE(scr_.pages[2].table.empty());
  EXPECT_EQ((std::vector<uint8_t>{0, 0}), marks()) << "Clear All Lines removes the editor's marks";
  editor::edit_reset();
}

// The Events page's Callback Properties: the sheet turns to the function
// the chosen row calls; a row that calls none says so and stays.
TEST_F(ToolWindowsTest, EventsPageOpensTheCallback) {
  run({U"ns.⎕FX 'cb' '0'", U"ns.('F'⎕WC'Form'('Visible' 0)('Event'('Close' 'cb')('KeyPress' 'gone')))"});
  ASSERT_TRUE(tools_command(16442, U"ns.F", nullptr));
  ASSERT_EQ(2u, scr_.pages.size());
  const ToolPage events = scr_.pages[1];
  EXPECT_EQ(U"Events", events.title);
  ASSERT_EQ(1u, events.buttons.size());
  EXPECT_EQ(TC_CALLBACK_PROPERTIES, events.buttons[0].second);
  EXPECT_NE(events.table.end(), std::find(events.table.begin(), events.table.end(), Texts{U"Close", U"cb"}));
  g_prompt = false;
  act(TW_PROPS, TA_COMMAND, TC_CALLBACK_PROPERTIES, U"\nKeyPress");
  EXPECT_EQ(U"No function is bound to KeyPress.", scr_.status) << "it only reads: not refused while APL runs";
  g_prompt = true;
  act(TW_PROPS, TA_COMMAND, TC_CALLBACK_PROPERTIES, U"\nClose");
  ASSERT_FALSE(scr_.pages.empty());
  EXPECT_EQ(U"#.ns.cb", scr_.pages[0].rows[1].second) << "the callback's full name";
  EXPECT_EQ(U"Monitor", scr_.pages.back().title);
}

// A class in the Explorer: its folders below it, and a member chosen shows
// the script with the member's lines chosen.
TEST_F(ToolWindowsTest, ClassMembersInTheScript) {
  run({U"⎕FIX ':Class C' ':Field Public n←1' '∇ r←Go' ':Access Public' 'r←n' '∇' ':EndClass'"});
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  act(TW_EXPLORER, TA_EXPAND, scr_.node(U"C"));
  ASSERT_NE(0, scr_.node(U"[Methods]"));
  act(TW_EXPLORER, TA_EXPAND, scr_.node(U"[Methods]"));
  ASSERT_NE(0, scr_.node(U"Go"));
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"Go"));
  EXPECT_TRUE(scr_.text_shown);
  EXPECT_EQ(U":Class C\n:Field Public n←1\n∇ r←Go\n:Access Public\nr←n\n∇\n:EndClass\n", scr_.text);
  EXPECT_EQ(std::make_pair(2, 5), scr_.chosen_lines) << "the method's lines";
  EXPECT_EQ(U"#.C", scr_.status);
}

// The Language Bar's keyboard button: its tip lists the keyboard shortcuts,
// and it opens the configuration dialog on the keyboard shortcuts' page.
TEST_F(ToolWindowsTest, KeyboardButtonListsTheShortcuts) {
  ASSERT_TRUE(tools_command(16672, U"", nullptr));
  EXPECT_EQ(0u, scr_.keys_tip.find(U"Keyboard Shortcuts\n\n"));
  EXPECT_NE(std::u32string::npos, scr_.keys_tip.find(U"\nER  Enter\n"));
  EXPECT_NE(std::u32string::npos, scr_.keys_tip.find(U"\nRW  Control+Right\n"));
  act(TW_LANGBAR, TA_COMMAND, TC_GLYPH_KEYS);
  EXPECT_EQ(SETTING_KEYS_PAGE, scr_.form_page);
  act(TW_CONFIG, TA_COMMAND, TC_CANCEL);
}

// Names of the list dropped on a node of the tree move into its namespace,
// or are copied with Ctrl; refused while APL runs.
TEST_F(ToolWindowsTest, NamesDroppedOnTheTree) {
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  int ns = scr_.node(U"ns");
  ASSERT_NE(0, ns);
  g_prompt = false;
  act(TW_EXPLORER, TA_DROP, ns, U"0\n#\nv");
  EXPECT_EQ(U"Cannot move when running code or printing.", scr_.status);
  g_prompt = true;
  act(TW_EXPLORER, TA_DROP, ns, U"0\n#\nv");
  act(TW_EXPLORER, TA_DROP, ns, U"1\n#\nfoo");
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"#"));
  EXPECT_EQ((Texts{U"foo", U"ns"}), scr_.names(TW_EXPLORER)) << "v moved, foo copied";
  act(TW_EXPLORER, TA_SELECT_NODE, ns);
  EXPECT_EQ((Texts{U"foo", U"v", U"x"}), scr_.names(TW_EXPLORER));
  act(TW_EXPLORER, TA_DROP, ns, U"0\n#.ns\nv");
  EXPECT_EQ(U"Cannot copy object to itself", scr_.status);
}

// Insert Item on a class or a member: the member's lines go into an edit
// window on the class, before the first member of that kind in the class
// around the node chosen; the class itself is not changed (so it is not
// refused while APL runs).
TEST_F(ToolWindowsTest, InsertMemberIntoAnEditWindowOnTheClass) {
  run({U"⎕FIX ':Class C' ':Field Public n←1' '∇ r←Go' ':Access Public' 'r←n' '∇' ':EndClass'"});
  ASSERT_TRUE(tools_command(16441, U"", nullptr));
  act(TW_EXPLORER, TA_COMMAND, TC_INSERT_MEMBER, U"60");
  EXPECT_EQ(U"Choose a class or a member of one", scr_.status) << "# chosen";
  EXPECT_EQ(0, scr_.asked);
  act(TW_EXPLORER, TA_EXPAND, scr_.node(U"C"));
  act(TW_EXPLORER, TA_EXPAND, scr_.node(U"[Methods]"));
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"Go"));
  g_prompt = false;
  act(TW_EXPLORER, TA_COMMAND, TC_INSERT_MEMBER, U"61");
  ASSERT_NE(0, scr_.asked);
  act(TW_EXPLORER, TA_ANSWER, scr_.asked, U"r←Two");
  act(TW_EXPLORER, TA_COMMAND, TC_INSERT_MEMBER, U"60");
  act(TW_EXPLORER, TA_ANSWER, scr_.asked, U"m←2");
  g_prompt = true;
  std::vector<int> w = editor::edit_windows();
  ASSERT_EQ(1u, w.size());
  EXPECT_EQ((Texts{U":Class C", U":field public m←2", U"", U":Field Public n←1", U"∇ r←Two", U"", U"∇", U"", U"",
                   U"∇ r←Go", U":Access Public", U"r←n", U"∇", U":EndClass"}),
            editor::edit_record(w[0])->buf.texts());
  act(TW_EXPLORER, TA_SELECT_NODE, scr_.node(U"Go"));
  EXPECT_EQ(U":Class C\n:Field Public n←1\n∇ r←Go\n:Access Public\nr←n\n∇\n:EndClass\n", scr_.text)
      << "the class is as it was";
  editor::edit_reset();
  // The class erased before the answer: no window is opened.
  act(TW_EXPLORER, TA_COMMAND, TC_INSERT_MEMBER, U"61");
  run({U"⎕EX 'C'"});
  act(TW_EXPLORER, TA_ANSWER, scr_.asked, U"Three");
  EXPECT_EQ(U"The object #.C does not exist.", scr_.status);
  EXPECT_TRUE(editor::edit_windows().empty());
}

// An OLEServer's export pages: Add refuses a name that is not letters and
// digits, Remove makes the name a candidate again; refused while APL runs.
TEST_F(ToolWindowsTest, ExportPagesOfAnOleServer) {
  run({U"'S'⎕WC'OLEServer'", U"S.⎕FX 'r←Foo x' 'r←x'", U"S.v←1"});
  ASSERT_TRUE(tools_command(16442, U"S", nullptr));
  auto page = [&](const std::u32string& title) -> const ToolPage* {
    for (const ToolPage& p : scr_.pages)
      if (p.title == title) return &p;
    return nullptr;
  };
  ASSERT_NE(nullptr, page(U"Exported Events"));
  ASSERT_NE(nullptr, page(U"Exported Properties"));
  const ToolPage* methods = page(U"Exported Methods");
  ASSERT_NE(nullptr, methods);
  EXPECT_EQ((std::vector<std::vector<std::u32string>>{{U"Foo"}}), methods->table);
  EXPECT_TRUE(methods->entry);
  act(TW_PROPS, TA_COMMAND, TC_EXPORT_ADD, U"a_b\n");
  EXPECT_EQ(U"Cannot export an object of this name", scr_.status);
  act(TW_PROPS, TA_COMMAND, TC_EXPORT_ADD + 1, U"\nFoo");
  methods = page(U"Exported Methods");
  ASSERT_NE(nullptr, methods);
  EXPECT_TRUE(methods->table.empty());
  EXPECT_EQ(std::vector<std::u32string>{U"Foo"}, methods->choices) << "a candidate again";
  g_prompt = false;
  act(TW_PROPS, TA_COMMAND, TC_EXPORT_ADD, U"Foo\n");
  EXPECT_EQ(U"Cannot change the exports when running code or printing.", scr_.status);
  g_prompt = true;
  EXPECT_TRUE(page(U"Exported Methods")->table.empty()) << "nothing changed";
}

// The colour dialog: a scheme chosen colours its rows, a colour picked for a
// row and OK save them under the scheme and make it the one in use.
TEST_F(ToolWindowsTest, ColourDialogChoosesAndApplies) {
  std::string path = "/tmp/tarvok-toolwins-colours-" + std::to_string(getpid());
  std::ofstream(path) << "Colours\\Schemes\\two\\Data=" << scheme_encode({{129, false, {255, 0, 0}}}) << "\n";
  setenv("INIFILE", path.c_str(), 1);
  settings_reload();
  colour_display_reset();
  ASSERT_TRUE(tools_command(16448, U"", nullptr));
  ASSERT_EQ(5u, scr_.form.size());
  EXPECT_EQ((Texts{U"Schemes", U"Syntax", U"Variables", U"Session/Trace", U"Status"}),
            (Texts{scr_.form[0].title, scr_.form[1].title, scr_.form[2].title, scr_.form[3].title, scr_.form[4].title}));
  EXPECT_EQ(Texts{U"two"}, scr_.form[0].fields[0].choices);
  auto field = [&](const std::u32string& label) -> const ToolField* {
    for (const ToolFormPage& p : scr_.form)
      for (const ToolField& f : p.fields)
        if (f.label == label) return &f;
    return nullptr;
  };
  ASSERT_NE(nullptr, field(U"Error"));
  EXPECT_TRUE(field(U"Error")->colour);
  EXPECT_EQ(U"#000000", field(U"Error")->value);
  act(TW_COLOURS, TA_FIELD, 1, U"two");
  EXPECT_EQ(U"#FF0000", field(U"Error")->value) << "the scheme's colour";
  int primitive = field(U"Primitive")->id;
  act(TW_COLOURS, TA_FIELD, primitive, U"#0000FF");
  act(TW_COLOURS, TA_COMMAND, TC_OK);
  EXPECT_FALSE(scr_.shown(TW_COLOURS));
  EXPECT_STREQ("two", settings_value("Colours\\SchemeName"));
  std::vector<SchemeRecord> saved;
  ASSERT_TRUE(scheme_decode(settings_value("Colours\\Schemes\\two\\Data"), &saved));
  bool blue = false;
  for (const SchemeRecord& r : saved) blue = blue || (r.code == 132 && !r.background && r.colour == Rgb{0, 0, 255});
  EXPECT_TRUE(blue) << "Primitive saved blue";
  unsetenv("INIFILE");
  settings_reload();
  colour_display_reset();
  std::remove(path.c_str());
}

// The colour dialog's hot key: the chosen scheme's own is shown and stored
// when another scheme is chosen; one that another scheme has is taken from
// it only when the user says so (unanswered here: No).
TEST_F(ToolWindowsTest, ColourDialogHotKeys) {
  std::string path = "/tmp/tarvok-toolwins-hotkeys-" + std::to_string(getpid());
  std::string data = scheme_encode({{129, false, {255, 0, 0}}});
  std::ofstream(path) << "Colours\\Schemes\\one\\Data=" << data << "\nColours\\Schemes\\one\\HotKey=884\n"
                      << "Colours\\Schemes\\two\\Data=" << data << "\nColours\\SchemeName=two\n";
  setenv("INIFILE", path.c_str(), 1);
  settings_reload();
  colour_display_reset();
  ASSERT_TRUE(tools_command(16448, U"", nullptr));
  auto hot = [&]() -> const ToolField* {
    for (const ToolField& f : scr_.form[0].fields)
      if (f.key) return &f;
    return nullptr;
  };
  ASSERT_NE(nullptr, hot());
  EXPECT_EQ(U"0", hot()->value);
  act(TW_COLOURS, TA_FIELD, 1, U"one");
  EXPECT_EQ(U"884", hot()->value);
  act(TW_COLOURS, TA_FIELD, hot()->id, U"885");
  act(TW_COLOURS, TA_FIELD, 1, U"two");
  EXPECT_STREQ("885", settings_value("Colours\\Schemes\\one\\HotKey")) << "stored as the scheme changed";
  EXPECT_EQ(U"0", hot()->value);
  act(TW_COLOURS, TA_FIELD, hot()->id, U"885");
  act(TW_COLOURS, TA_COMMAND, TC_APPLY);
  EXPECT_EQ(0u, scheme_hot_key("two"));
  EXPECT_EQ(885u, scheme_hot_key("one"));
  EXPECT_EQ(U"0", hot()->value) << "two's own shown again";
  act(TW_COLOURS, TA_COMMAND, TC_CANCEL);
  unsetenv("INIFILE");
  settings_reload();
  colour_display_reset();
  std::remove(path.c_str());
}

// The member chosen on an export page shows its settings above its grid:
// help text, number, type and kind (a .NET method its boxes too), greyed
// while Exported is clear; changed and applied, they reach the records. A
// function's own Signature page shows and applies them the same way (a
// .NET one without help text or number).
TEST_F(ToolWindowsTest, ExportPagesShowAMembersSettings) {
  run({U"'S'⎕WC'OLEServer'", U"S.⎕FX 'r←Foo x' 'r←x'", U"'N'⎕WC'NetType'", U"N.⎕FX 'r←Bar x' 'r←x'",
       U"2 ⎕NQ 'N' 'SetMethodInfo' 'Bar' 'Public'"});
  auto field = [&](int id) -> const ToolField* {
    for (const ToolField& f : scr_.params.fields)
      if (f.id == id) return &f;
    return nullptr;
  };
  ASSERT_TRUE(tools_command(16442, U"S", nullptr));
  act(TW_PROPS, TA_MEMBER, EXPORT_METHODS, U"Foo");
  ASSERT_NE(nullptr, field(451));
  EXPECT_TRUE(field(458)->disabled) << "a method's result type is its signature's";
  EXPECT_EQ(nullptr, field(470)) << "no .NET boxes for COM";
  act(TW_PROPS, TA_PARAM_CELL, -451, U"Gives it back");
  act(TW_PROPS, TA_PARAM_CELL, -453, U"12");
  act(TW_PROPS, TA_PARAM_CELL, -455, U"Property Get");
  EXPECT_FALSE(field(458)->disabled) << "a property's function types its result here";
  act(TW_PROPS, TA_COMMAND, TC_APPLY);
  EXPECT_EQ(U"", scr_.status);
  uint32_t h = gui::object_of_ns(ns_of_ref(W(symbol_of_path(U"#.S"), 5)));
  com::MemberInfo info;
  ASSERT_TRUE(com::member_info_of(h, com::MK_FN, U"Foo", &info));
  EXPECT_EQ(U"Gives it back", info.help);
  EXPECT_EQ(12, info.help_number);
  EXPECT_EQ(2u, info.invoke & 0xF);
  // The function's own Signature page shows the same settings above its
  // grid, and applies them.
  ASSERT_TRUE(tools_command(16442, U"S.Foo", nullptr));
  EXPECT_EQ(U"Signature", scr_.pages.back().title);
  ASSERT_NE(nullptr, field(451));
  EXPECT_EQ(U"Gives it back", field(451)->value);
  EXPECT_EQ(U"12", field(453)->value);
  ASSERT_NE(nullptr, field(455));
  EXPECT_EQ(U"Property Get", field(455)->value);
  EXPECT_TRUE(scr_.params.grid);
  act(TW_PROPS, TA_PARAM_CELL, -451, U"Its argument");
  act(TW_PROPS, TA_PARAM_CELL, -455, U"Method");
  act(TW_PROPS, TA_COMMAND, TC_APPLY);
  EXPECT_EQ(U"", scr_.status);
  ASSERT_TRUE(com::member_info_of(h, com::MK_FN, U"Foo", &info));
  EXPECT_EQ(U"Its argument", info.help);
  EXPECT_EQ(1u, info.invoke & 0xF);
  EXPECT_TRUE(field(458)->disabled) << "a method again";
  act(TW_PROPS, TA_PARAM_CELL, -1, U"0");
  EXPECT_TRUE(field(451)->disabled) << "greyed with Exported clear";
  // A NetType's method: its boxes.
  ASSERT_TRUE(tools_command(16442, U"N", nullptr));
  act(TW_PROPS, TA_MEMBER, EXPORT_METHODS, U"Bar");
  ASSERT_NE(nullptr, field(470));
  EXPECT_EQ(nullptr, field(451)) << "no help text for .NET";
  EXPECT_EQ(U"0", field(470)->value);
  act(TW_PROPS, TA_PARAM_CELL, -470, U"1");
  EXPECT_EQ(U"1", field(470)->value);
  // Its own page: type, kind and boxes, without help text or number.
  ASSERT_TRUE(tools_command(16442, U"N.Bar", nullptr));
  EXPECT_EQ(U"Signature", scr_.pages.back().title);
  EXPECT_EQ(nullptr, field(451));
  EXPECT_EQ(nullptr, field(453));
  ASSERT_NE(nullptr, field(458));
  ASSERT_NE(nullptr, field(455));
  ASSERT_NE(nullptr, field(470));
}

// A variable of an exported object opens on its own page, its settings as
// a property without a grid (a NetType's without help text or number);
// Apply stores them. The Exported Properties page shows the chosen
// variable's settings the same way.
TEST_F(ToolWindowsTest, AVariablesExportPage) {
  run({U"'S'⎕WC'OLEServer'", U"S.v←1", U"'N'⎕WC'NetType'", U"N.k←1"});
  auto field = [&](int id) -> const ToolField* {
    for (const ToolField& f : scr_.params.fields)
      if (f.id == id) return &f;
    return nullptr;
  };
  ASSERT_TRUE(tools_command(16442, U"S.v", nullptr));
  ASSERT_FALSE(scr_.pages.empty());
  EXPECT_EQ(U"Export", scr_.pages.back().title);
  EXPECT_TRUE(scr_.pages.back().params);
  EXPECT_EQ(U"v", scr_.params.member);
  EXPECT_FALSE(scr_.params.grid);
  EXPECT_TRUE(scr_.params.box_on);
  ASSERT_NE(nullptr, field(451));
  ASSERT_NE(nullptr, field(458));
  EXPECT_EQ(nullptr, field(455)) << "a property has no kind";
  act(TW_PROPS, TA_PARAM_CELL, -451, U"The level");
  act(TW_PROPS, TA_PARAM_CELL, -458, U"VT_I4");
  act(TW_PROPS, TA_COMMAND, TC_APPLY);
  EXPECT_EQ(U"", scr_.status);
  uint32_t h = gui::object_of_ns(ns_of_ref(W(symbol_of_path(U"#.S"), 5)));
  com::MemberInfo info;
  ASSERT_TRUE(com::member_info_of(h, com::MK_VAR, U"v", &info));
  EXPECT_EQ(U"The level", info.help);
  // The server's list page of properties.
  ASSERT_TRUE(tools_command(16442, U"S", nullptr));
  act(TW_PROPS, TA_MEMBER, EXPORT_PROPERTIES, U"v");
  EXPECT_EQ(U"v", scr_.params.member);
  EXPECT_FALSE(scr_.params.grid);
  ASSERT_NE(nullptr, field(451));
  EXPECT_EQ(U"The level", field(451)->value);
  // A NetType's variable: Public, its type alone.
  ASSERT_TRUE(tools_command(16442, U"N.k", nullptr));
  EXPECT_EQ(U"k", scr_.params.member);
  EXPECT_EQ(U"Public", scr_.params.box);
  EXPECT_FALSE(scr_.params.box_on) << "no field record: not exported";
  EXPECT_EQ(nullptr, field(451));
  EXPECT_EQ(nullptr, field(453));
  ASSERT_NE(nullptr, field(458));
}

// Object Properties' parameter grid over an OLEServer's function: filled
// from its header until described, edited (a type and a modifier chosen,
// Optional ticked on the second of three keeping the optional ones last, a
// parameter added), applied through the COM layer's records and read back
// from them; a type it does not know refused, and so is choosing another
// page's member until the change is mended; an event's grid offers VT_PTR;
// a function of the server shows its signature page at once.
TEST_F(ToolWindowsTest, ParameterGridOfAnExportedFunction) {
  run({U"'S'⎕WC'OLEServer'", U"S.⎕FX 'r←Foo (a b c)' 'r←a'", U"'S'⎕WS'ExportedEvents' (,⊂'Changed')"});
  ASSERT_TRUE(tools_command(16442, U"S", nullptr));
  const ToolPage* methods = nullptr;
  for (const ToolPage& p : scr_.pages)
    if (p.title == U"Exported Methods") methods = &p;
  ASSERT_NE(nullptr, methods);
  EXPECT_TRUE(methods->params);
  act(TW_PROPS, TA_MEMBER, EXPORT_METHODS, U"Foo");
  EXPECT_EQ(U"Foo", scr_.params.member);
  EXPECT_EQ((Texts{U"Foo", U"a", U"b", U"c"}), scr_.column(0)) << "from the header";
  EXPECT_EQ((Texts{U"VT_VARIANT", U"VT_VARIANT", U"VT_VARIANT", U"VT_VARIANT"}), scr_.column(1));
  EXPECT_EQ((std::vector<int>{5, 2, 3, 5}), scr_.params.editors[0]) << "the function's name and box read only";
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), scr_.params.editors[1]);
  EXPECT_EQ(U"Exported", scr_.params.box);
  EXPECT_TRUE(scr_.params.box_on);
  EXPECT_NE(scr_.params.types.end(), std::find(scr_.params.types.begin(), scr_.params.types.end(), U"VT_I4"));
  EXPECT_EQ((Texts{U"", U"VT_ARRAY"}), scr_.params.modifiers);
  act(TW_PROPS, TA_PARAM_CELL, 1 * 4 + 1, U"VT_I4");
  act(TW_PROPS, TA_PARAM_CELL, 2 * 4 + 2, U"VT_ARRAY");
  act(TW_PROPS, TA_PARAM_CELL, 2 * 4 + 3, U"1");
  EXPECT_EQ((Texts{U"0", U"0", U"1", U"1"}), scr_.column(3)) << "b and every one after it";
  act(TW_PROPS, TA_PARAM_ROW, 3);
  auto offered = [&](int c) {
    return std::find(scr_.params.enabled.begin(), scr_.params.enabled.end(), c) != scr_.params.enabled.end();
  };
  EXPECT_TRUE(offered(PARAM_UP));
  EXPECT_FALSE(offered(PARAM_DOWN)) << "the last row moves no further down";
  act(TW_PROPS, TA_PARAM_MENU, PARAM_ADD);
  EXPECT_EQ((Texts{U"Foo", U"a", U"b", U"Param4", U"c"}), scr_.column(0));
  act(TW_PROPS, TA_COMMAND, TC_APPLY);
  EXPECT_EQ(U"", scr_.status);
  // As the COM layer now describes it.
  EXPECT_EQ((Texts{U"Foo", U"a", U"b", U"Param4", U"c"}), scr_.column(0));
  EXPECT_EQ((Texts{U"VT_VARIANT", U"VT_I4", U"VT_VARIANT", U"VT_VARIANT", U"VT_VARIANT"}), scr_.column(1));
  EXPECT_EQ((Texts{U"", U"", U"VT_ARRAY", U"", U""}), scr_.column(2));
  EXPECT_EQ((Texts{U"0", U"0", U"1", U"1", U"1"}), scr_.column(3));
  // A type the layer does not know: refused, and the page keeps it until
  // mended.
  act(TW_PROPS, TA_PARAM_CELL, 1 * 4 + 1, U"VT_NOPE");
  act(TW_PROPS, TA_COMMAND, TC_APPLY);
  EXPECT_EQ(U"Unknown type VT_NOPE", scr_.status);
  act(TW_PROPS, TA_MEMBER, EXPORT_EVENTS, U"Changed");
  EXPECT_EQ(U"Foo", scr_.params.member) << "not left with a change it cannot keep";
  act(TW_PROPS, TA_PARAM_CELL, 1 * 4 + 1, U"VT_BSTR");
  // Choosing is refused while APL runs when it would apply a change.
  g_prompt = false;
  act(TW_PROPS, TA_MEMBER, EXPORT_EVENTS, U"Changed");
  EXPECT_EQ(U"Cannot change the signature when running code or printing.", scr_.status);
  act(TW_PROPS, TA_COMMAND, TC_APPLY);
  EXPECT_EQ(U"Cannot change the signature when running code or printing.", scr_.status);
  g_prompt = true;
  // An event: VT_PTR offered; the change of Foo was kept on the way.
  act(TW_PROPS, TA_MEMBER, EXPORT_EVENTS, U"Changed");
  EXPECT_EQ(Texts{U"Changed"}, scr_.column(0));
  EXPECT_EQ((Texts{U"", U"VT_PTR", U"VT_ARRAY"}), scr_.params.modifiers);
  act(TW_PROPS, TA_PARAM_MENU, PARAM_ADD);
  act(TW_PROPS, TA_COMMAND, TC_APPLY);
  EXPECT_EQ((Texts{U"Changed", U"Param1"}), scr_.column(0));
  // A function of the server: its own signature page, as stored.
  ASSERT_TRUE(tools_command(16442, U"S.Foo", nullptr));
  ASSERT_FALSE(scr_.pages.empty());
  EXPECT_EQ(U"Signature", scr_.pages.back().title);
  EXPECT_TRUE(scr_.pages.back().params);
  EXPECT_EQ(U"Foo", scr_.params.member);
  EXPECT_EQ(U"VT_BSTR", scr_.column(1)[1]);
}

// OK applies the changes of the export page shown and closes the sheet: a
// COM function's help text on its own Signature page. A change the records
// refuse keeps the sheet open on that page, still changed, with the reason;
// Cancel closes it applying nothing.
TEST_F(ToolWindowsTest, OkAppliesTheExportPageShown) {
  run({U"'S'⎕WC'OLEServer'", U"S.⎕FX 'r←Foo x' 'r←x'"});
  // A function's own page.
  uint32_t h = gui::object_of_ns(ns_of_ref(W(symbol_of_path(U"#.S"), 5)));
  com::MemberInfo info;
  ASSERT_TRUE(tools_command(16442, U"S.Foo", nullptr));
  act(TW_PROPS, TA_PARAM_CELL, -451, U"Gives it back");
  act(TW_PROPS, TA_COMMAND, TC_OK);
  EXPECT_FALSE(scr_.open[TW_PROPS]);
  ASSERT_TRUE(com::member_info_of(h, com::MK_FN, U"Foo", &info));
  EXPECT_EQ(U"Gives it back", info.help);
  // Cancel applies nothing.
  ASSERT_TRUE(tools_command(16442, U"S.Foo", nullptr));
  act(TW_PROPS, TA_PARAM_CELL, -451, U"Not kept");
  act(TW_PROPS, TA_COMMAND, TC_CANCEL);
  EXPECT_FALSE(scr_.open[TW_PROPS]);
  ASSERT_TRUE(com::member_info_of(h, com::MK_FN, U"Foo", &info));
  EXPECT_EQ(U"Gives it back", info.help);
  // Refused: the sheet stays on the list page of the member, still
  // changed (choosing another member applies it once mended).
  ASSERT_TRUE(tools_command(16442, U"S", nullptr));
  act(TW_PROPS, TA_MEMBER, EXPORT_METHODS, U"Foo");
  act(TW_PROPS, TA_PARAM_CELL, 1 * 4 + 1, U"VT_NOPE");
  scr_.form_page = -1;
  act(TW_PROPS, TA_COMMAND, TC_OK);
  EXPECT_TRUE(scr_.open[TW_PROPS]);
  EXPECT_EQ(U"Unknown type VT_NOPE", scr_.status);
  ASSERT_GE(scr_.form_page, 0);
  ASSERT_LT(scr_.form_page, static_cast<int>(scr_.pages.size()));
  EXPECT_EQ(U"Exported Methods", scr_.pages[static_cast<size_t>(scr_.form_page)].title);
  EXPECT_EQ(U"VT_NOPE", scr_.column(1)[1]) << "the change is still shown";
  act(TW_PROPS, TA_PARAM_CELL, 1 * 4 + 1, U"VT_I4");
  // OK is refused while APL runs when it would apply a change.
  g_prompt = false;
  act(TW_PROPS, TA_COMMAND, TC_OK);
  EXPECT_TRUE(scr_.open[TW_PROPS]);
  EXPECT_EQ(U"Cannot change the signature when running code or printing.", scr_.status);
  g_prompt = true;
  act(TW_PROPS, TA_COMMAND, TC_OK);
  EXPECT_FALSE(scr_.open[TW_PROPS]);
  ASSERT_TRUE(tools_command(16442, U"S.Foo", nullptr));
  EXPECT_EQ(U"VT_I4", scr_.column(1)[1]);
}

// A .NET method's flags changed on the Exported Methods page are stored by
// OK.
TEST_F(ToolWindowsTest, OkStoresANetMethodsFlags) {
#ifndef TARVOK_BRIDGE_DIR
  GTEST_SKIP() << "built without the .NET bridge";
#else
  setenv("TARVOK_MODULE_DIR", TARVOK_BRIDGE_DIR, 1);
  run({U"⎕USING←'System'", U"'N'⎕WC'NetType'", U"N.⎕FX 'r←Bar x' 'r←x'",
       U"2 ⎕NQ 'N' 'SetMethodInfo' 'Bar' 'Public'"});
  auto method_info = [&] {
    engine_lines_shown().clear();
    run({U"⊃,/⍕¨2 ⎕NQ 'N' 'GetMethodInfo' 'Bar'"});
    return engine_lines_shown();
  };
  ASSERT_EQ(1u, method_info().size());
  EXPECT_EQ(std::string::npos, method_info()[0].find("Static"));
  ASSERT_TRUE(tools_command(16442, U"N", nullptr));
  act(TW_PROPS, TA_MEMBER, EXPORT_METHODS, U"Bar");
  act(TW_PROPS, TA_PARAM_CELL, -470, U"1");
  act(TW_PROPS, TA_COMMAND, TC_OK);
  EXPECT_EQ(U"", scr_.status);
  EXPECT_FALSE(scr_.open[TW_PROPS]) << "OK closes the sheet";
  ASSERT_EQ(1u, method_info().size());
  EXPECT_NE(std::string::npos, method_info()[0].find("Static")) << method_info()[0];
#endif
}

// The rows an APL function's header suggests.
TEST(SignatureHeaderTest, RightArgumentsBecomeParameters) {
  struct Case {
    const char32_t* header;
    Texts names;
    const char32_t* result;
  } cases[] = {
      {U"r←Foo x", {U"Foo", U"x"}, U"R"},
      {U"Foo x;local", {U"Foo", U"x"}, U"N"},
      {U"r←l Foo (a b c)", {U"Foo", U"a", U"b", U"c"}, U"R"},
      {U"{r}←{l}Foo(a b)", {U"Foo", U"a", U"b"}, U"R"},
      {U"Foo", {U"Foo"}, U"N"},
      {U"r←Foo", {U"Foo"}, U"R"},
      {U"Foo←{⍺+⍵}", {U"Foo", U"Param1"}, U"R"},
  };
  for (const Case& c : cases) {
    std::vector<ParamRow> rows = header_rows(U"Foo", c.header, U"T", U"R", U"N");
    Texts names;
    for (const ParamRow& r : rows) names.push_back(r.name);
    EXPECT_EQ(c.names, names);
    EXPECT_EQ(std::u32string(c.result), rows[0].type);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(U"T", rows[i].type);
  }
}

// A NetType's function: its page shows the signature its header suggests,
// read only until Public is ticked; applied, each type is found through
// ⎕USING by the bridge (one not found refused) and kept by its full name.
TEST_F(ToolWindowsTest, ParameterGridOfANetTypeFunction) {
#ifndef TARVOK_BRIDGE_DIR
  GTEST_SKIP() << "built without the .NET bridge";
#else
  setenv("TARVOK_MODULE_DIR", TARVOK_BRIDGE_DIR, 1);
  run({U"⎕USING←'System'", U"'N'⎕WC'NetType'", U"N.⎕FX'r←Twice x' 'r←2×x'"});
  ASSERT_TRUE(tools_command(16442, U"N.Twice", nullptr));
  EXPECT_EQ(U"Twice", scr_.params.member);
  EXPECT_EQ((Texts{U"Twice", U"x"}), scr_.column(0));
  EXPECT_EQ((Texts{U"System.Object", U"System.Object"}), scr_.column(1));
  EXPECT_EQ((Texts{U"In", U"Out", U"Modify"}), scr_.params.modifiers);
  EXPECT_EQ(U"Public", scr_.params.box);
  EXPECT_FALSE(scr_.params.box_on);
  EXPECT_EQ((std::vector<int>{5, 5, 5, 5}), scr_.params.editors[1]) << "read only until Public";
  EXPECT_TRUE(scr_.params.enabled.empty());
  act(TW_PROPS, TA_PARAM_CELL, -1, U"1");
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), scr_.params.editors[1]);
  act(TW_PROPS, TA_PARAM_CELL, 1 * 4 + 1, U"Int32");
  act(TW_PROPS, TA_PARAM_CELL, 1 * 4 + 2, U"Out");
  act(TW_PROPS, TA_PARAM_MENU, PARAM_ADD);
  EXPECT_EQ(U"System.Array", scr_.column(1)[1]) << "a new .NET parameter";
  act(TW_PROPS, TA_PARAM_CELL, 1 * 4 + 1, U"No.Such.Type");
  act(TW_PROPS, TA_COMMAND, TC_APPLY);
  EXPECT_EQ(U".NET type not found: No.Such.Type", scr_.status);
  act(TW_PROPS, TA_PARAM_CELL, 1 * 4 + 1, U"String");
  act(TW_PROPS, TA_COMMAND, TC_APPLY);
  EXPECT_EQ(U"", scr_.status);
  EXPECT_EQ((Texts{U"Twice", U"Param2", U"x"}), scr_.column(0));
  EXPECT_EQ((Texts{U"System.Object", U"System.String", U"System.Int32"}), scr_.column(1)) << "full names found";
  EXPECT_EQ(U"Out", scr_.column(2)[2]);
  EXPECT_TRUE(scr_.params.box_on);
  engine_lines_shown().clear();
  run({U"2⊃1⊃3⊃2 ⎕NQ N 'GetMethodInfo' 'Twice'"});
  EXPECT_EQ(std::vector<std::string>{"System.String"}, engine_lines_shown());
#endif
}
}  // namespace
}  // namespace tv::test
