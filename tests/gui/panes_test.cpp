// What the window system reports about tabs, bands and tips, and what it
// is told back: a drawn tab chosen by the user brings its page forward and
// is drawn current; a CoolBar's bands lie in rows in their order; a tip
// shows its object's Tip near the pointer in the TipField named for it.
#include <string>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/backend/headless/headless.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/props.h"
#include "gui/store.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class PanesTest : public EngineLinesTest {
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
  const HeadlessWidget* window(uint32_t h) { return headless_widget(headless_native_of_object(h)); }
  int flag(uint32_t h, int code) {
    const HeadlessWidget* w = window(h);
    if (!w) return -2;
    auto it = w->flags.find(code);
    return it == w->flags.end() ? -1 : it->second;
  }
  std::string shown() {
    std::string s;
    for (const std::string& l : engine_lines_shown()) s += l + "\n";
    engine_lines_shown().clear();
    return s;
  }
};

// A CommandLink Button shows its Note on a line under its caption, as the
// Note changes; another Button keeps its Note unseen.
TEST_F(PanesTest, CommandLinkShowsItsNote) {
  run({U"'F'⎕WC'Form'", U"'F.C'⎕WC'Button' 'Go' ('Style' 'CommandLink')('Note' 'then more')",
       U"'F.P'⎕WC'Button' 'Push' ('Note' 'unseen')"});
  uint32_t c = object(u"F", u"C"), p = object(u"F", u"P");
  ASSERT_TRUE(window(c) && window(p));
  EXPECT_EQ(U"Go\nthen more", window(c)->text);
  EXPECT_EQ(U"Push", window(p)->text);
  run({U"F.C.Note←'other'", U"F.C.Caption←'Went'"});
  EXPECT_EQ(U"Went\nother", window(c)->text);
  run({U"F.C.Note←''"});
  EXPECT_EQ(U"Went", window(c)->text);
}

TEST_F(PanesTest, DrawnTabChosenByTheUserBringsItsPageForward) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel') ⋄ 'F.B'⎕WC'Button'('Event' 'Select' 1)", U"'F.T'⎕WC'TabBar'",
       U"x←{('F.T.T',⍕⍵)⎕WC'TabBtn'('Posn' 0 (50×⍵))('Size' 20 50)}¨⍳3",
       U"x←{('F.S',⍕⍵)⎕WC'SubForm'('TabObj'('T.T',⍕⍵))}¨⍳3", U"F.T.T3.Align←'Bottom'"});
  uint32_t t2 = object(u"F", u"T", u"T2");
  EXPECT_EQ(flag(object(u"F", u"T", u"T1"), 216), 1);
  EXPECT_EQ(flag(t2, 60), 4);
  EXPECT_EQ(flag(object(u"F", u"T", u"T3"), 60), 1);
  backend().sink()->on_native(NativeEvent{t2, E_SELECT, {}, U"", 0});
  run({U"⎕NQ'F.B' 'Select' ⋄ _←⎕DQ'F'", U"F.(S1 S2 S3).Visible"});
  EXPECT_EQ("0 1 0\n", shown());
  EXPECT_EQ(flag(t2, 216), 1);
}

// Bands in Index order: each starts a row unless NewLine is 0; the last of
// a row takes the rest of the bar's width; a hidden band takes no room.
TEST_F(PanesTest, CoolBandsLieInRowsInTheirOrder) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel')('Size' 300 400)", U"'F.C'⎕WC'CoolBar'('Posn' 0 0)('Size' 100 300)",
       U"'F.C.A'⎕WC'CoolBand'('Size' 30 100) ⋄ 'F.C.B'⎕WC'CoolBand'('Size' 20 80)('NewLine' 0)",
       U"'F.C.Z'⎕WC'CoolBand'('Size' 25 50)('Index' 1)", U"F.C.(Z A B).(Posn Size)"});
  EXPECT_EQ("  0 0  25 300    25 0  30 100    25 100  20 200  \n", shown());
  run({U"F.C.Z.Visible←0 ⋄ F.C.(A B).(Posn Size)", U"F.C.Size←100 200 ⋄ F.C.B.(Posn Size)"});
  EXPECT_EQ("  0 0  30 100    0 100  20 200  \n 0 100  20 100 \n", shown());
  const HeadlessWidget* b = window(object(u"F", u"C", u"B"));
  EXPECT_EQ(b->x, 100);
  EXPECT_EQ(b->w, 100);
}

// The pointer at rest over a Button with a Tip: the TipField its parent's
// TipObj names shows the text near the pointer (at most 79 characters);
// without a Tip, or without a TipField, nothing shows.
TEST_F(PanesTest, TipShowsInTheNamedTipField) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel') ⋄ 'TF'⎕WC'TipField'", U"F.TipObj←'TF'",
       U"'F.A'⎕WC'Button'('Tip' 'Press me') ⋄ 'F.N'⎕WC'Button'", U"'G'⎕WC'Form' ⋄ 'G.A'⎕WC'Button'('Tip' 'lost')"});
  uint32_t tf = object(u"TF");
  backend().sink()->on_rest(object(u"G", u"A"), 10, 10);
  backend().sink()->on_rest(object(u"F", u"N"), 10, 10);
  EXPECT_EQ(window(tf)->text, U"");
  backend().sink()->on_rest(object(u"F", u"A"), 300, 200);
  EXPECT_EQ(window(tf)->text, U"Press me");
  EXPECT_TRUE(window(tf)->visible);
  EXPECT_EQ(window(tf)->x, 293);
  EXPECT_EQ(window(tf)->y, 216);
  EXPECT_EQ(window(tf)->w, 70);
  // A tip past 79 characters shows its first 79.
  run({U"F.N.Tip←100⍴'abcdefghij'"});
  backend().sink()->on_rest(object(u"F", u"N"), 10, 10);
  EXPECT_EQ(window(tf)->text.size(), 79u);
  EXPECT_EQ(window(tf)->text.substr(70), U"abcdefghi");
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// The window is given the rich text with its wrap width: PageWidth in
// twips is that many 1440ths of an inch of the screen (96 dots an inch).
TEST_F(PanesTest, RichEditShowsItsRichTextWrappedAtPageWidth) {
  run({U"'F'⎕WC'Form' ⋄ 'F.R'⎕WC'RichEdit'('RTFText' '{\\rtf1 {\\b bold} plain}')"});
  const HeadlessWidget* r = window(object(u"F", u"R"));
  EXPECT_NE(r->rich.find("\\b bold"), std::string::npos) << r->rich;
  EXPECT_EQ(r->wrap, 0);
  run({U"F.R.PageWidth←7200"});
  EXPECT_EQ(r->wrap, 480);
  run({U"F.R.Text←'just text'"});
  EXPECT_EQ(r->rich.find("\\b"), std::string::npos) << r->rich;
  EXPECT_NE(r->rich.find("just text"), std::string::npos) << r->rich;
}

}  // namespace
}  // namespace tv::test

#include <cstdio>
#include <unistd.h>

#include "gui/canvas.h"
#include "gui/gifclip.h"

namespace tv::test {
namespace {

// A GIF of 1 × 1 pixel frames, black and white by turns, each shown for
// `cs` hundredths of a second.
std::string gif_of(int frames, int cs) {
  std::string g = "GIF89a";
  g += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);
  g += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  for (int k = 0; k < frames; ++k) {
    g += std::string("\x21\xF9\x04\x00", 4);
    g += static_cast<char>(cs & 0xFF);
    g += static_cast<char>(cs >> 8);
    g += std::string("\x00\x00", 2);
    g += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02", 12);
    g += k % 2 ? std::string("\x4C\x01\x00", 3) : std::string("\x44\x01\x00", 3);
  }
  return g + "\x3B";
}

TEST(GifClip, FramesAndTheirTimes) {
  std::vector<int> d;
  ASSERT_TRUE(gif::frames(gif_of(3, 5), &d));
  EXPECT_EQ(d, (std::vector<int>{50, 50, 50}));
  // No time given: a tenth of a second.
  ASSERT_TRUE(gif::frames(gif_of(2, 0), &d));
  EXPECT_EQ(d, (std::vector<int>{100, 100}));
  // Cut short in the third frame: the two before it.
  std::string cut = gif_of(3, 5);
  ASSERT_TRUE(gif::frames(cut.substr(0, cut.size() - 6), &d));
  EXPECT_EQ(d.size(), 2u);
  for (const std::string& bad : {std::string(), std::string("GIF89a"), std::string("PNG\x89 not a clip"), cut.substr(0, 20)})
    EXPECT_FALSE(gif::frames(bad, &d)) << bad.size();
}

class AnimationTest : public PanesTest {
 protected:
  void SetUp() override {
    PanesTest::SetUp();
    std::snprintf(path_, sizeof path_, "/tmp/tarvok_anim_%d.gif", static_cast<int>(getpid()));
    std::string g = gif_of(3, 2);
    FILE* f = std::fopen(path_, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(g.data(), 1, g.size(), f);
    std::fclose(f);
  }
  void TearDown() override {
    std::remove(path_);
    run({U"⎕EX'F'"});
    PanesTest::TearDown();
  }
  std::u32string path() const { return std::u32string(path_, path_ + std::strlen(path_)); }
  char path_[64] = {};
};

// Played once: every frame, AnimStarted then AnimStopped at its end. With
// ¯1 it goes round until AnimStop.
TEST_F(AnimationTest, PlaysOnceOrUntilStopped) {
  run({U"show←{⎕←2⊃⍵ ⋄ 1}", U"'F'⎕WC'Form' ⋄ 'F.A'⎕WC'Animation'('Event'('AnimStarted' 'show')('AnimStopped' 1))",
       U"2 ⎕NQ'F.A' 'AnimOpen' '" + path() + U"'", U"2 ⎕NQ'F.A' 'AnimPlay' ⋄ ⊃⎕DQ'F'"});
  EXPECT_EQ("1\n1\nAnimStarted\n#.F.A\n", shown());
  uint32_t a = object(u"F", u"A");
  EXPECT_EQ(animation_frame(a), 2);
  EXPECT_EQ(window(a)->frame, 2);
  run({U"stop←{⎕←'stop' ⋄ 2 ⎕NQ'F.A' 'AnimStop'} ⋄ 'F.T'⎕WC'Timer'('Interval' 300)('Event' 'Timer' 'stop')",
       U"2 ⎕NQ'F.A' 'AnimPlay' ¯1 ⋄ ⊃⎕DQ'F'"});
  EXPECT_EQ("1\nAnimStarted\nstop\n#.F.A\n", shown());
}

TEST_F(AnimationTest, ClipsThatCannotPlay) {
  run({U"'F'⎕WC'Form' ⋄ 'F.A'⎕WC'Animation'", U"2 ⎕NQ'F.A' 'AnimOpen' 'clip.avi'", U"2 ⎕NQ'F.A' 'AnimOpen' '/no/such.gif'",
       U"2 ⎕NQ'F.A' 'AnimPlay'", U"2 ⎕NQ'F.A' 'AnimOpen' '" + path() + U"'", U"2 ⎕NQ'F.A' 'AnimPlay' 1 2 1",
       U"2 ⎕NQ'F.A' 'AnimPlay' 0"});
  std::string s = shown();
  EXPECT_EQ("ERROR 102\nERROR 102\nERROR 11\n1\nERROR 11\nERROR 11\n", s) << "an AVI clip that is not there";
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// A Dragable Button let go over its Form moves there; over another object
// that object hears DragDrop with the dragged object, y x h w in its own
// coordinates and the shift state, and the Button stays; a refused drop
// moves nothing.
TEST_F(PanesTest, DroppedObjectMovesOnItsParentOnly) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel') ⋄ 'F.X'⎕WC'Button'('Event' 'Select' 1)",
       U"'F.B'⎕WC'Button'('Posn' 10 10)('Size' 20 50)('Dragable' 1) ⋄ 'F.G'⎕WC'Group'('Posn' 100 100)('Size' 80 80)",
       U"show←{⎕←(⍕3⊃⍵),' ',⍕3↓⍵ ⋄ 1} ⋄ F.G.onDragDrop←'show'"});
  uint32_t f = object(u"F"), b = object(u"F", u"B"), g = object(u"F", u"G");
  auto drop = [&](uint32_t target, std::vector<int32_t> args) {
    backend().sink()->on_native(NativeEvent{target, 11, std::move(args), U"", 0});
    run({U"⎕NQ'F.X' 'Select' ⋄ _←⎕DQ'F'"});
  };
  drop(f, {static_cast<int32_t>(b), 40, 60, 20, 50, 0});
  run({U"F.B.Posn"});
  EXPECT_EQ("40 60\n", shown());
  EXPECT_EQ(window(b)->y, 40);
  drop(g, {static_cast<int32_t>(b), 5, 6, 20, 50, 2});
  run({U"F.B.Posn"});
  EXPECT_EQ("#.F.B 5 6 20 50 2\n40 60\n", shown());
  run({U"F.onDragDrop←¯1"});
  drop(f, {static_cast<int32_t>(b), 1, 1, 20, 50, 0});
  run({U"F.B.Posn"});
  EXPECT_EQ("40 60\n", shown());
}

// Names dragged from the Workspace Explorer and let go on a Form are
// DropObjects with their full names, ¯1 and the shift state, on the
// deepest object under the point that asks for DropObjects (the point in
// pixels of the Form's client area, through nested windows), else on the
// Form; the names stay where they were.
TEST_F(PanesTest, ExplorerNamesDroppedOnTheObjectThatAsks) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel') ⋄ 'F.X'⎕WC'Button'('Event' 'Select' 1)",
       U"'F.B'⎕WC'Button'('Posn' 10 10)('Size' 20 50) ⋄ 'F.G'⎕WC'Group'('Posn' 100 100)('Size' 80 80)",
       U"'F.S'⎕WC'SubForm'('Posn' 200 0)('Size' 100 100) ⋄ 'F.S.E'⎕WC'Edit'('Posn' 10 10)('Size' 20 60)",
       U"show←{⎕←(⍕1⊃⍵),': ',(∊' ',¨3⊃⍵),' |',⍕3↓⍵ ⋄ 1}",
       U"F.onDropObjects←F.B.onDropObjects←F.S.E.onDropObjects←'show' ⋄ foo←v←1"});
  const uint32_t f = object(u"F");
  struct Case {
    int y, x, shift;
    const char32_t* names;
    const char* want;
  } cases[] = {
      {15, 20, 0, U"#\nfoo\nv", "#.F.B:  #.foo #.v |¯1 0\n"},  // on the Button that asks
      {120, 120, 1, U"#.ns\nx", "#.F:  #.ns.x |¯1 1\n"},      // the Group does not ask: the Form
      {215, 20, 2, U"#\nfoo", "#.F.S.E:  #.foo |¯1 2\n"},   // inside the SubForm
      {250, 90, 0, U"#\nfoo", "#.F:  #.foo |¯1 0\n"},       // the SubForm does not ask
      {15, 20, 0, U"#\n", ""},                                 // no names: nothing
  };
  for (const Case& c : cases) {
    backend().sink()->on_native(NativeEvent{f, 455, {c.y, c.x, c.shift}, c.names, 0});
    run({U"⎕NQ'F.X' 'Select' ⋄ _←⎕DQ'F'"});
    EXPECT_EQ(c.want, shown()) << c.y << " " << c.x;
  }
  run({U"foo v"});
  EXPECT_EQ("1 1\n", shown());
}

// A Dockable Form let go after a drag by its caption: in free space it was
// only moved; over a CoolBar it docks there as a band (DockRequest naming
// the bar's nearest edge); over the bar it is in it stays; its gripper let
// go in free space floats it there as a Form (edge None). An object not
// Dockable, or one refused (0, or the edge given back as ¯1), stays; an
// edge given back by name still docks; one that changes the rectangle
// still docks at the one proposed. The rectangle let go at is in pixels,
// whatever the object's coordinates.
TEST_F(PanesTest, DraggedByItsCaptionDocksAndFloatsAgain) {
  run({U"'F1'⎕WC'Form'('Coord' 'Pixel')('Size' 200 300) ⋄ 'F1.CB'⎕WC'CoolBar'('Size' 40 300) ⋄ 'F1.X'⎕WC'Button'('Event' 'Select' 1)",
       U"'F2'⎕WC'Form' 'Tools'('Coord' 'Pixel')('Posn' 30 40)('Size' 50 120)('Dockable' 'Always')('UndocksToRoot' 1)",
       U"'F2.B'⎕WC'Button' 'Go' ⋄ 'F3'⎕WC'Form'('Coord' 'Pixel')",
       U"F2.onDockRequest←'side' ⋄ side←{⎕←'side ',⍕4⊃⍵ ⋄ ⍵}"});
  const uint32_t f2 = object(u"F2"), f3 = object(u"F3"), cb = object(u"F1", u"CB");
  auto let_go = [&](uint32_t h, uint32_t host, int y, int x, int shift) {
    backend().sink()->on_native(NativeEvent{h, 482, {static_cast<int32_t>(host), y, x, 50, 120, shift}, U"", 0});
    run({U"⎕NQ'F1.X' 'Select' ⋄ _←⎕DQ'F1'"});
  };
  let_go(f2, 0, 300, 400, 0);
  run({U"F2.Type"});
  EXPECT_EQ("Form\n", shown());
  let_go(f2, cb, 30, 150, 0);
  run({U"F2.Type ⋄ F2.B.Caption"});
  EXPECT_EQ("side Bottom\nCoolBand\nGo\n", shown());
  let_go(f2, cb, 5, 5, 0);
  run({U"F2.Type"});
  EXPECT_EQ("CoolBand\n", shown());
  let_go(f2, 0, 500, 600, 0);
  run({U"F2.Type ⋄ F2.Posn ⋄ F2.B.Caption"});
  EXPECT_EQ("side None\nForm\n490 590\nGo\n", shown());
  run({U"refuse←{0} ⋄ F2.onDockRequest←'refuse'"});
  let_go(f2, cb, 30, 150, 0);
  let_go(f3, cb, 30, 150, 0);
  run({U"F2.Type,' ',F3.Type"});
  EXPECT_EQ("Form Form\n", shown());
  // The message given back with another edge: its element 3 (⎕IO 0) as ¯1
  // refuses, as a name it docks; the host hears the edge given.
  run({U"refuse←{m←⍵ ⋄ m[4]←¯1 ⋄ m} ⋄ 'F2'⎕WS'Event' 'DockRequest' 'refuse'"});
  let_go(f2, cb, 30, 150, 0);
  run({U"F2.Type"});
  EXPECT_EQ("Form\n", shown());
  run({U"top←{m←⍵ ⋄ m[4]←⊂'Top' ⋄ m} ⋄ 'F2'⎕WS'Event' 'DockRequest' 'top' ⋄ F1.CB.onDockAccept←'heard' ⋄ heard←{⎕←4⊃⍵ ⋄ 1}"});
  let_go(f2, cb, 30, 150, 0);
  run({U"⎕NQ'F1.X' 'Select' ⋄ _←⎕DQ'F1' ⋄ F2.Type"});
  EXPECT_EQ("Top\nCoolBand\n", shown());
  // An object in Prop coordinates docks at the pixels it was let go at;
  // DockRequest shows the point in its coordinates (percent of the screen,
  // 1280 by 1024) and the rectangle as it would have it in the host (200 by
  // 300 pixels).
  run({U"'F4'⎕WC'Form'('Coord' 'Prop')('Dockable' 'Always') ⋄ F4.Coord ⋄ F4.onDockRequest←'at' ⋄ at←{⎕←4↓⍵ ⋄ 1}"});
  EXPECT_EQ("Prop\n", shown());
  let_go(object(u"F4"), object(u"F1"), 30, 150, 0);
  run({U"F4.Type ⋄ F4.Coord←'Pixel' ⋄ ⌊0.5+F4.Posn,F4.Size"});
  EXPECT_EQ("2.9296875 11.71875  15 50 25 40 \nSubForm\n30 150 50 120\n", shown());
  // A DockRequest or DockAccept callback that changes only the rectangle:
  // it docks at the one proposed.
  run({U"'F5'⎕WC'Form'('Coord' 'Pixel')('Dockable' 'Always') ⋄ 'F5'⎕WS'Event' 'DockRequest' 'six' ⋄ six←{m←⍵ ⋄ m[7]←⊂1 1 5 5 ⋄ m}"});
  let_go(object(u"F5"), object(u"F1"), 30, 150, 0);
  run({U"F5.Type ⋄ F5.Posn,F5.Size"});
  EXPECT_EQ("SubForm\n30 150 50 120\n", shown());
  run({U"'F6'⎕WC'Form'('Coord' 'Pixel')('Dockable' 'Always') ⋄ 'F1'⎕WS'Event' 'DockAccept' 'six'"});
  let_go(object(u"F6"), object(u"F1"), 40, 160, 0);
  run({U"⎕NQ'F1.X' 'Select' ⋄ _←⎕DQ'F1' ⋄ F6.Type ⋄ F6.Posn,F6.Size"});
  EXPECT_EQ("SubForm\n40 160 50 120\n", shown());
}

// The events of a drag by the user, in order, as the window reports them:
// DockStart, DockMove (the edge it would dock at, the point, the
// rectangle), then at the let-go DockRequest, DockAccept on the host and
// DockEnd. A callback returning 0 on DockStart makes the drag a plain move
// (no DockMove, no docking); on DockRequest it refuses the dock. A drag
// given up is DockCancel.
TEST_F(PanesTest, DragByTheUserFiresTheDockingEventsInOrder) {
  run({U"'F1'⎕WC'Form'('Coord' 'Pixel')('Size' 200 300) ⋄ 'F1.CB'⎕WC'CoolBar'('Size' 40 300) ⋄ 'F1.X'⎕WC'Button'('Event' 'Select' 1)",
       U"'F2'⎕WC'Form' 'Tools'('Coord' 'Pixel')('Posn' 30 40)('Size' 50 120)('Dockable' 'Always')",
       U"log←⍬ ⋄ rec←{log,←⊂(2⊃⍵),{2≥≢⍵:'' ⋄ ∊' ',¨⍕¨2↓⍵}⍵ ⋄ 1} ⋄ no←{log,←⊂2⊃⍵ ⋄ 0}",
       U"F2.(onDockStart onDockMove onDockRequest onDockEnd onDockCancel)←⊂'rec' ⋄ F1.CB.onDockAccept←'rec'"});
  const uint32_t f2 = object(u"F2"), cb = object(u"F1", u"CB");
  auto report = [&](int event, std::vector<int32_t> args) {
    backend().sink()->on_native(NativeEvent{f2, event, std::move(args), U"", 0});
    // Each round runs what the last queued (DockAccept follows DockRequest, DockEnd DockAccept).
    for (int round = 0; round < 3; ++round) run({U"⎕NQ'F1.X' 'Select' ⋄ _←⎕DQ'F1'"});
  };
  auto log = [&] {
    run({U"_←{⎕←⍵}¨log ⋄ log←⍬"});
    return shown();
  };
  report(480, {});
  report(481, {0, 300, 400, 50, 120, 0});
  report(481, {static_cast<int32_t>(cb), 30, 150, 50, 120, 0});
  report(482, {static_cast<int32_t>(cb), 30, 150, 50, 120, 0});
  EXPECT_EQ("onDockStart\nonDockMove #.F2 None 300 400 290 390 50 120\nonDockMove #.F2 Bottom 30 150 30 150 50 120\n"
            "onDockRequest #.F1.CB Bottom 30 150 30 150 50 120\nonDockAccept #.F2 Bottom 30 150 30 150 50 120\n"
            "onDockEnd #.F1.CB # 1\n",
            log());
  run({U"F2.Type"});
  EXPECT_EQ("CoolBand\n", shown());
  // Refused at its start: it stays, and a later drag is heard again.
  run({U"F2.onDockStart←'no'"});
  report(480, {});
  report(481, {0, 500, 600, 50, 120, 0});
  report(482, {0, 500, 600, 50, 120, 0});
  run({U"F2.Type"});
  EXPECT_EQ("onDockStart\nCoolBand\n", log() + shown());
  // Given up; then refused at DockRequest.
  run({U"F2.onDockStart←'rec'"});
  report(480, {});
  report(485, {});
  EXPECT_EQ("onDockStart\nonDockCancel\n", log());
  run({U"F2.onDockRequest←'no'"});
  report(480, {});
  report(482, {0, 500, 600, 50, 120, 0});
  run({U"F2.Type"});
  EXPECT_EQ("onDockStart\nonDockRequest\nCoolBand\n", log() + shown());
}

// What the window reports of a drag before DockStart's callback has run
// waits for it: none is lost and the order is kept, over two drags. When
// the callback refuses, the window is told (no outline) and nothing of
// that drag is heard, but a later drag is; a callback that gives the
// message back lets it go on.
TEST_F(PanesTest, ADragReportedBeforeDockStartsCallbackWaitsForIt) {
  run({U"'F1'⎕WC'Form'('Coord' 'Pixel')('Size' 200 300) ⋄ 'F1.CB'⎕WC'CoolBar'('Size' 40 300) ⋄ 'F1.X'⎕WC'Button'('Event' 'Select' 1)",
       U"'F2'⎕WC'Form' 'Tools'('Coord' 'Pixel')('Posn' 30 40)('Size' 50 120)('Dockable' 'Always')",
       U"log←⍬ ⋄ rec←{log,←⊂(2⊃⍵),{2≥≢⍵:'' ⋄ ' ',⍕4⊃⍵}⍵ ⋄ 1} ⋄ no←{log,←⊂2⊃⍵ ⋄ 0} ⋄ back←{log,←⊂2⊃⍵ ⋄ ⍵}",
       U"F2.(onDockStart onDockMove onDockRequest onDockEnd onDockCancel)←⊂'rec' ⋄ F1.CB.onDockAccept←'rec'"});
  const uint32_t f2 = object(u"F2"), cb = object(u"F1", u"CB");
  const int32_t bar = static_cast<int32_t>(cb);
  auto report = [&](std::vector<std::pair<int, std::vector<int32_t>>> events) {
    for (auto& [event, args] : events) backend().sink()->on_native(NativeEvent{f2, event, std::move(args), U"", 0});
    // Rounds of the event loop between the queue's turns, as the window system gives them.
    for (int round = 0; round < 6; ++round) run({U"⎕NQ'F1.X' 'Select' ⋄ _←⎕DQ'F1' ⋄ ⎕DL 0.01"});
    run({U"_←{⎕←⍵}¨log ⋄ log←⍬ ⋄ F2.Type"});
    return shown();
  };
  // Refused: only DockStart is heard, twice; the window hears the refusal.
  run({U"F2.onDockStart←'no'"});
  EXPECT_EQ("onDockStart\nonDockStart\nForm\n",
            report({{480, {}}, {481, {bar, 30, 150, 50, 120, 0}}, {482, {bar, 30, 150, 50, 120, 0}},
                    {480, {}}, {481, {0, 300, 400, 50, 120, 0}}, {485, {}}}));
  EXPECT_EQ(flag(f2, 480), 0);
  // Let go on: a drag given up, then one docked, each in its order.
  run({U"F2.onDockStart←'rec'"});
  EXPECT_EQ("onDockStart\nonDockMove None\nonDockCancel\nonDockStart\nonDockMove Bottom\n"
            "onDockRequest Bottom\nonDockAccept Bottom\nonDockEnd #\nCoolBand\n",
            report({{480, {}}, {481, {0, 300, 400, 50, 120, 0}}, {485, {}}, {480, {}},
                    {481, {bar, 30, 150, 50, 120, 0}}, {482, {bar, 30, 150, 50, 120, 0}}}));
  // The message given back: the drag goes on.
  run({U"F2.onDockStart←'back'"});
  EXPECT_EQ("onDockStart\nonDockMove None\nonDockRequest None\nonDockEnd #.F1.CB\nForm\n",
            report({{480, {}}, {481, {0, 300, 400, 50, 120, 0}}, {482, {0, 300, 400, 50, 120, 0}}}));
}

}  // namespace
}  // namespace tv::test
