// A control from a shared library the tests build, hosted in a form without
// a window system: its members through IDispatch, its drawing into the
// form's pixels, the mouse and keys it is given, and its events in APL.
#include "com/hostctl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "com/registry.h"
#include "com/tlb.h"
#include "com/tlbrec.h"
#include "com_probe.h"
#include "dial_library.h"
#include "support/fresh_dir.h"
#include "typelib_build.h"
#include "engine/ns.h"
#include "gui/backend/headless/headless.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/preview.h"
#include "gui/store.h"
#include "platform/dynlib.h"
#include "persist/bound.h"
#include "platform/eventloop.h"

namespace tv::test {
namespace {

using namespace tv::com;
using namespace tv::gui;

int HostCtl_live() {
  std::string why;
  void* lib = platform::dl_open(CTLTEST_LIB, &why);
  auto f = reinterpret_cast<int (*)()>(platform::dl_symbol(lib, "ctltest_live"));
  int n = f ? f() : -1;
  platform::dl_close(lib);
  return n;
}

class HostedControlTest : public ComTest {
 protected:
  std::string dir_;
  void SetUp() override {
    ComTest::SetUp();
    loop::init();
    dir_ = ::testing::TempDir() + "hostctl_" + std::to_string(::getpid()) + "/";
    tv::test::fresh_dir(dir_);
    reg_use_file(dir_ + "registry");
    ASSERT_TRUE(dial_register(CTLTEST_LIB, dir_ + "dial.tlb"));
  }
  void TearDown() override {
    lines({U"⎕EX 'F'"});
    queue_clear();
    natives_drop_all();
    reg_use_file("");
    std::filesystem::remove_all(dir_);
    ComTest::TearDown();
  }
  uint32_t object(const std::u16string& name, const std::u16string& child = u"") {
    Ref ns = ns_of_ref(W(ns_symbol(ns_root(), name, false), 5));
    if (!child.empty()) ns = ns_of_ref(W(ns_symbol(ns, child, false), 5));
    return object_of_ns(ns);
  }
  // The form's pixels (200 × 100, ground 0xABCDEF) with its controls drawn.
  std::vector<uint32_t> painted() {
    std::vector<uint32_t> px(200 * 100, 0xABCDEFu);
    hosted_paint(object(u"F"), px.data(), 200, 100);
    for (uint32_t& p : px) p &= 0xFFFFFFu;
    return px;
  }
  static uint32_t at(const std::vector<uint32_t>& px, int x, int y) { return px[static_cast<size_t>(y) * 200 + x]; }
  void mouse(int event, int y, int x) {
    headless_input(NativeEvent{headless_native_of_object(object(u"F")), event, {0, 1, 0, y, x}, U"", 0});
  }
};

TEST_F(HostedControlTest, MembersDrawingAndPlace) {
  EXPECT_EQ((std::vector<std::string>{"3368652", "255", "0", "{6B1F3A52-8C1D-4E0B-9A57-3C2D1E0F4A21}"}),
            lines({U"'F'⎕WC'Form' ('Coord' 'Pixel') ('Size' 100 200)",
                   U"'F.D'⎕WC'OCXControl' ('ClassName' 'Tarvok.Test.Dial') ('Posn' 10 20) ('Size' 30 40)",
                   U"F.D.Colour", U"F.D.Colour←255 ⋄ F.D.Colour", U"F.D.Reset ⍬", U"'F.D'⎕WG'ClassID'"}));
  EXPECT_EQ(1, HostCtl_live());
  // The frame on the control's edge, its colour inside, the ground around.
  struct Px {
    int x, y;
    uint32_t colour;
  };
  auto check = [&](const std::vector<Px>& want, const char* when) {
    std::vector<uint32_t> px = painted();
    for (const Px& p : want) EXPECT_EQ(p.colour, at(px, p.x, p.y)) << when << " at " << p.x << "," << p.y;
  };
  check({{20, 10, 0}, {21, 11, 0x0000FF}, {58, 38, 0x0000FF}, {59, 39, 0}, {19, 10, 0xABCDEF}, {60, 39, 0xABCDEF},
         {20, 40, 0xABCDEF}},
        "made");
  // Its preview: the control alone at the corner of the area.
  draw::Pixels pv;
  pv.w = 60, pv.h = 50;
  pv.px.assign(60 * 50, 0xABCDEFu);
  ASSERT_TRUE(draw_object_preview(object(u"F", u"D"), pv));
  for (const Px& p : std::vector<Px>{{0, 0, 0}, {1, 1, 0x0000FF}, {38, 28, 0x0000FF}, {39, 29, 0}, {40, 29, 0xABCDEF},
                                     {39, 30, 0xABCDEF}})
    EXPECT_EQ(p.colour, pv.px[static_cast<size_t>(p.y) * 60 + p.x] & 0xFFFFFFu) << "preview at " << p.x << "," << p.y;
  // 2540 HIMETRIC are 96 pixels.
  int32_t w = 0, h = 0;
  ASSERT_TRUE(hosted_extent(object(u"F", u"D"), &w, &h));
  EXPECT_EQ(40 * 2540 / 96, w);
  EXPECT_EQ(30 * 2540 / 96, h);
  // Moved and sized, it draws in its new place; closed, not at all.
  lines({U"F.D.Posn←50 100 ⋄ F.D.Size←20 20"});
  check({{20, 10, 0xABCDEF}, {21, 11, 0xABCDEF}, {100, 50, 0}, {101, 51, 0x0000FF}, {119, 69, 0}, {120, 69, 0xABCDEF}},
        "moved");
  lines({U"⎕EX'F.D'"});
  check({{100, 50, 0xABCDEF}, {101, 51, 0xABCDEF}}, "closed");
  EXPECT_EQ(0, HostCtl_live());
}

TEST_F(HostedControlTest, MouseAndKeysReachTheControlAndItsEventsReachAPL) {
  lines({U"'F'⎕WC'Form' ('Coord' 'Pixel') ('Size' 100 200) ('Event' 'Select' 1)",
         U"'F.D'⎕WC'OCXControl' ('ClassName' 'Tarvok.Test.Dial') ('Posn' 10 20) ('Size' 30 40)",
         U"F.D.onPressed←1"});
  uint32_t form = headless_native_of_object(object(u"F"));
  headless_key(form, U'x');  // no control pressed yet: the form's
  mouse(E_MOUSEDOWN, 5, 5);  // outside the control
  mouse(E_MOUSEDOWN, 15, 27);
  headless_key(form, U'a');
  headless_key(form, U'b');
  EXPECT_EQ((std::vector<std::string>{"1", "600", "7 5", "1", "ab"}),
            lines({U"r←⎕DQ'F'", U"(⊃r)≡'#.F.D'", U"2⊃r", U"2↓r", U"F.D.Presses", U"F.D.Typed"}));
  EXPECT_EQ(U"x", headless_widget(form)->typed);
  // It drew where it was pressed.
  EXPECT_EQ(0xFFFFFFu, at(painted(), 27, 15));
  // A second control over the first takes the presses on it.
  lines({U"'F.E'⎕WC'OCXControl' ('ClassName' 'Tarvok.Test.Dial') ('Posn' 10 50) ('Size' 30 40)"});
  mouse(E_MOUSEDOWN, 15, 55);
  headless_key(form, U'c');
  EXPECT_EQ((std::vector<std::string>{"1 1", "ab|c"}), lines({U"F.(D E).Presses", U"F.D.Typed,'|',F.E.Typed"}));
  // The same while every block moves at every allocation.
  g_debug_flags = 0x20;
  g_debug_period = 1;
  lines({U"F.E.onPressed←1"});
  mouse(E_MOUSEDOWN, 12, 52);
  headless_key(form, U'd');
  auto moving = lines({U"r←⎕DQ'F'", U"2↓r", U"F.E.Presses", U"F.E.Typed", U"F.E.Reset ⍬"});
  g_debug_flags = 0;
  g_debug_period = 0;
  EXPECT_EQ((std::vector<std::string>{"2 2", "2", "cd", "2"}), moving);
  EXPECT_EQ(0, ws_check_trapped(0)) << ws_count_mismatches();
}

// Through its site the control reads its ambients and hands back the keys
// it does not take: the default-button notice as it gains and loses the
// form's keys, the font and colour notices as the form's change, its
// mnemonic, its own accelerator before the form's, the form's after it.
TEST_F(HostedControlTest, SiteAmbientsMnemonicsAndAccelerators) {
  lines({U"'F'⎕WC'Form' ('Coord' 'Pixel') ('Size' 100 200) ('FontObj' 'Serif' 16 0 0 0 700)",
         U"'F.B'⎕WC'Button' ('Caption' 'Save') ('Posn' 60 10) ('Accelerator' 83 2) ('Event' 'Select' 1)",
         U"'F.D'⎕WC'OCXControl' ('ClassName' 'Tarvok.Test.Dial') ('Posn' 10 20) ('Size' 30 40)"});
  uint32_t form = headless_native_of_object(object(u"F"));
  auto key = [&](char32_t c, int number, int shift) {
    headless_input(NativeEvent{form, E_KEYPRESS, {0, 0, static_cast<int32_t>(c), number, shift}, c ? std::u32string(1, c) : U"", 0});
  };
  mouse(E_MOUSEDOWN, 15, 27);  // the control has the keys: it shows as the default
  mouse(E_MOUSEDOWN, 5, 5);    // and no longer
  lines({U"'F'⎕WS'FontObj' ('Mono' 20 0 1 0 400)", U"F.BCol←255 0 0"});
  key(U'd', 'D', 4);  // its mnemonic: it has the keys again
  key(0, 116, 0);     // F5 is its own
  key(0, 116, 0);
  key(U'\x13', 'S', 2);  // Ctrl+S it hands back: the button's accelerator
  EXPECT_EQ((std::vector<std::string>{"-713:1 -713:0 -703:Mono/15/0 -701:0000FF -713:1 ", "1", "2", "1", ""}),
            lines({U"F.D.Notices", U"F.D.Mnemonics", U"F.D.Accels", U"'#.F.B' 'Select'≡2↑⎕DQ'F'", U"F.D.Typed"}));
  // Closed, the control lets go of its site.
  lines({U"⎕EX'F.D'"});
  EXPECT_EQ(0, HostCtl_live());
}

// An APL thread other than the first makes a library's object on its own
// OS thread (its worker); the first makes it on the interpreter's.
TEST_F(HostedControlTest, AnotherAplThreadMakesTheObjectOnItsOwnThread) {
  EXPECT_EQ((std::vector<std::string>{"0", "1", "1", "3368652"}),
            lines({U"'C'⎕WC'OLEClient' 'Tarvok.Test.Dial' ⋄ C.Apart",
                   U"t←{'#.C2'⎕WC'OLEClient' 'Tarvok.Test.Dial' ⋄ 1}&0 ⋄ ⎕TSYNC t", U"C2.Apart", U"C2.Colour"}));
  lines({U"⎕EX'C' ⋄ ⎕EX'C2'"});
  EXPECT_EQ(0, HostCtl_live());
}

// A control's ToolboxBitmap is the bitmap its class registered: the
// number after the file in ToolboxBitmap32, a resource of that bound file
// (as a bound control file carries its controls' bitmaps).
TEST_F(HostedControlTest, ToolboxBitmapFromTheRegisteredFile) {
  setenv("TARVOK_MODULE_DIR", DRAW_MODULE_DIR, 1);  // the bitmap is read by the drawing module
  lines({U"'F'⎕WC'Form'", U"'F.D'⎕WC'OCXControl' ('ClassName' 'Tarvok.Test.Dial')"});
  EXPECT_EQ((std::vector<std::string>{" 0 0  0 3 "}), lines({U"⍴¨F.D.ToolboxBitmap"}));
  // A 2 × 2 BMP (24 bits, blue green red, rows bottom up, each padded to 4
  // bytes): red red over blue red.
  std::vector<uint8_t> bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0,
                              24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
  const std::string file = dir_ + "ctl.so";
  const std::string program = "not a library: only its resources are read";
  BoundWriter w(program.size());
  w.add(BR_BITMAP, 1000, bmp.data(), bmp.size());
  std::vector<uint8_t> tail = w.pending();
  std::vector<uint8_t> end = w.finish(bound_crc_update(bound_crc_begin(), tail.data(), tail.size()));
  std::ofstream out(file, std::ios::binary);
  out << program;
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  out.write(reinterpret_cast<const char*>(end.data()), static_cast<std::streamsize>(end.size()));
  out.close();
  reg_set(std::string("CLSID\\") + kDialClsid + "\\ToolboxBitmap32", file + ",1000");
  EXPECT_EQ((std::vector<std::string>{" 2 2  2 3 ", "0 0", "1 0", "255 0   0", "  0 0 255"}),
            lines({U"⍴¨F.D.ToolboxBitmap", U"⊃F.D.ToolboxBitmap", U"2⊃F.D.ToolboxBitmap"}));
  // Another number names no bitmap of the file.
  reg_set(std::string("CLSID\\") + kDialClsid + "\\ToolboxBitmap32", file + ",1001");
  EXPECT_EQ((std::vector<std::string>{" 0 0  0 3 "}), lines({U"⍴¨F.D.ToolboxBitmap"}));
}

// Tab and Shift+Tab go through the form's controls in TabIndex order (the
// others after, as made) into and out of a hosted control: reached, it has
// the form's keys (the form's window the focus); left, the next control has
// the focus and the control no longer hears the keys.
TEST_F(HostedControlTest, TabGoesIntoAndOutOfTheControlInTabIndexOrder) {
  lines({U"'F'⎕WC'Form' ('Coord' 'Pixel') ('Size' 100 200)",
         U"'F.B'⎕WC'Button' ('Caption' 'B') ('Posn' 60 100) ('TabIndex' 2)",
         U"'F.D'⎕WC'OCXControl' ('ClassName' 'Tarvok.Test.Dial') ('Posn' 10 20) ('Size' 30 40)",
         U"'F.L'⎕WC'Label' ('Caption' 'L') ('Posn' 60 150)",
         U"'F.A'⎕WC'Button' ('Caption' 'A') ('Posn' 60 10) ('TabIndex' 1)",
         U"'F.E'⎕WC'Edit' ('Posn' 80 10) ('Size' 15 40)"});
  const uint32_t form = headless_native_of_object(object(u"F"));
  auto native = [&](const char16_t* n) { return headless_native_of_object(object(u"F", n)); };
  auto key = [&](uint32_t at, char32_t c, int number, int shift) {
    headless_input(NativeEvent{at, E_KEYPRESS, {0, 0, static_cast<int32_t>(c), number, shift}, std::u32string(1, c), 0});
  };
  // The order: A (1), B (2), then D and E as made; the Label is passed over.
  struct Step {
    bool back;
    const char16_t* focus;  // the control with the window system's focus after it (null: the form)
    const char* typed;      // what the control heard once an x was typed there
  } steps[] = {
      {false, nullptr, "x"},  // from B into D
      {false, u"E", "x"},     // out of D to E
      {true, nullptr, "xx"},  // Shift+Tab from E back into D
      {true, u"B", "xx"},     // out of D back to B
      {true, u"B", "xx"},     // B to A is the window system's own: not taken here
  };
  backend().set_focus(native(u"B"));
  for (const Step& s : steps) {
    const uint32_t at = backend().focused() ? backend().focused() : form;
    key(at, U'\t', 9, s.back ? 1 : 0);
    const uint32_t want = s.focus ? native(s.focus) : form;
    EXPECT_EQ(want, backend().focused()) << (s.back ? "back" : "on");
    key(want, U'x', 'X', 0);
    EXPECT_EQ(std::vector<std::string>{s.typed}, lines({U"F.D.Typed"})) << (s.back ? "back" : "on");
  }
}

TEST_F(HostedControlTest, ClassesThatCannotBeHosted) {
  EXPECT_EQ((std::vector<std::string>{"ERROR 11", "ERROR 11", "0"}),
            lines({U"'F'⎕WC'Form'", U"'F.D'⎕WC'OCXControl' ('ClassName' 'Tarvok.Test.None')",
                   U"'F.D'⎕WC'OCXControl'", U"⎕NC'F.D'"}));
  EXPECT_EQ(0, HostCtl_live());
}

}  // namespace
}  // namespace tv::test
