// What a ListView's or TreeView's window is told beyond its items (the
// report's columns, sort arrows, item groups, tree depths, check boxes),
// what comes back when the user ticks a box, and a HotKeyControl taking a
// combination the user pressed.
#include <string>

#include "engine/ns.h"
#include "gui/backend/backend.h"
#include "gui/backend/headless/headless.h"
#include "gui/events.h"
#include "gui/store.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::gui;

class ViewsTest : public EngineLinesTest {
 protected:
  void TearDown() override {
    queue_clear();
    natives_drop_all();
    EngineLinesTest::TearDown();
  }
  uint32_t object(const char16_t* name, const char16_t* child) {
    Ref ns = ns_of_ref(W(ns_symbol(ns_root(), name, false), 5));
    return object_of_ns(ns_of_ref(W(ns_symbol(ns, child, false), 5)));
  }
  const ViewLook& look(uint32_t h) { return headless_widget(headless_native_of_object(h))->view; }
  std::string shown() {
    std::string s;
    for (const std::string& l : engine_lines_shown()) s += l + "\n";
    engine_lines_shown().clear();
    return s;
  }
};

TEST_F(ViewsTest, ItemPicturesFromTheImageList) {
  run({U"'F'⎕WC'Form'", U"'F.IL'⎕WC'ImageList'", U"{('F.IL.B',⍕⍵)⎕WC'Bitmap'('CBits'(2 2⍴⍵×65793))}¨1 2 3",
       U"'F.T'⎕WC'TreeView'('Items' 'one' 'two' 'six')('Depth' 0 1 1)('ImageListObj' 'F.IL')('ImageIndex' 0 1 2)",
       U"'F.L'⎕WC'ListView'('Items' 'xx' 'yy')('ImageListObj' 'F.IL')('ImageIndex' 2 0)"});
  const ViewLook& t = look(object(u"F", u"T"));
  ASSERT_EQ(3u, t.images.size());
  EXPECT_EQ(0xFF030303u, t.images[2].argb[3]);
  EXPECT_EQ((std::vector<int>{0, 1, 2}), t.image_of);
  EXPECT_EQ(t.image_of, t.selected_image_of);  // none given: the same pictures
  EXPECT_EQ((std::vector<int>{2, 0}), look(object(u"F", u"L")).image_of);
  struct Case {
    const char32_t* line;
    size_t images;
    std::vector<int> image_of, selected_image_of;
  } cases[] = {
      {U"F.T.SelImageIndex←2 2 2", 3, {0, 1, 2}, {2, 2, 2}},
      {U"F.T.ImageIndex←0 9", 3, {0, -1, -1}, {2, 2, 2}},  // short, and past the list
      {U"⎕IO←0 ⋄ F.T.(ImageIndex SelImageIndex)←(¯1 1 2)(1 1 1) ⋄ ⎕IO←1", 3, {-1, 1, 2}, {1, 1, 1}},
      {U"⎕EX'F.IL.B3' ⋄ 'F.T'⎕WS'Items' 'one' 'two' 'six'", 2, {-1, 1, -1}, {1, 1, 1}},
      {U"F.T.ImageListObj←'F'", 0, {}, {}},  // not an ImageList: no pictures
  };
  for (const Case& c : cases) {
    run({c.line});
    const ViewLook& l = look(object(u"F", u"T"));
    EXPECT_EQ(c.images, l.images.size()) << shown();
    EXPECT_EQ(c.image_of, l.image_of);
    EXPECT_EQ(c.selected_image_of, l.selected_image_of);
  }
}

TEST_F(ViewsTest, ReportColumnsTitlesAndSortArrows) {
  run({U"'F'⎕WC'Form'",
       U"'F.L'⎕WC'ListView'('Items' 'one' 'two')('View' 'Report')('ColTitles' 'Name' 'Size' 'Kind')",
       U"F.L.ReportInfo←2 2⍴'big' ¯1.5 'x' 42"});
  const ViewLook& l = look(object(u"F", u"L"));
  EXPECT_EQ(l.view, 3);
  EXPECT_EQ(l.titles, (std::vector<std::u32string>{U"Name", U"Size", U"Kind"}));
  ASSERT_EQ(l.cells.size(), 2u);
  EXPECT_EQ(l.cells[0], (std::vector<std::u32string>{U"big", U"¯1.5"}));
  EXPECT_EQ(l.cells[1], (std::vector<std::u32string>{U"x", U"42"}));
  // HeaderImageIndex: e + ⎕IO of ¯1 is the ascending arrow, ¯2 the
  // descending one, anything else none.
  struct Case {
    const char32_t* line;
    std::vector<int> sort;
  } cases[] = {
      {U"F.L.HeaderImageIndex←¯2 ¯3 0", {1, 2, 0}},
      {U"⎕IO←0 ⋄ F.L.HeaderImageIndex←¯2 ¯1 5 ⋄ ⎕IO←1", {2, 1, 0}},
      {U"F.L.HeaderImageIndex←⍬", {}},
  };
  for (const Case& c : cases) {
    run({c.line});
    EXPECT_EQ(look(object(u"F", u"L")).sort, c.sort) << std::string(c.line, c.line + 10);
  }
  // Another View keeps the columns but the window shows it (Icon unless given).
  run({U"F.L.View←'List'", U"'F.M'⎕WC'ListView'('Items' 'a' 'b')"});
  EXPECT_EQ(look(object(u"F", u"L")).view, 2);
  EXPECT_EQ(look(object(u"F", u"M")).view, 0);
}

TEST_F(ViewsTest, GroupsAndDepthsReachTheWindow) {
  run({U"'F'⎕WC'Form'", U"'F.L'⎕WC'ListView'('Items' 'aa' 'bb' 'cc' 'dd')('View' 'Report')",
       U"F.L.ItemGroups←('G1' (1 2))('G2' (2 4))"});
  const ViewLook& l = look(object(u"F", u"L"));
  EXPECT_EQ(l.group_titles, (std::vector<std::u32string>{U"G1", U"G2"}));
  // bb is in both: the second has it; cc is in none.
  EXPECT_EQ(l.group_of, (std::vector<int>{0, 1, -1, 1}));
  // A bad value leaves the list without groups, in the window too.
  run({U"F.L.ItemGroups←('H' (1))('bad' (1) (1 2))"});
  EXPECT_TRUE(look(object(u"F", u"L")).group_titles.empty());
  run({U"F.L.ItemGroups←('G1' (1 2))('G2' (2 4))"});
  EXPECT_EQ(look(object(u"F", u"L")).group_titles.size(), 2u);
  run({U"F.L.ItemGroups←⍬"});
  EXPECT_TRUE(look(object(u"F", u"L")).group_titles.empty());

  run({U"'F.T'⎕WC'TreeView'('Items' 'r' 'aa' 'bb' 's')('Depth' 0 1 2 0)"});
  EXPECT_EQ(look(object(u"F", u"T")).depth, (std::vector<int>{0, 1, 2, 0}));
  run({U"F.T.(Items Depth)←('rr' 'aa')(0 1)"});
  EXPECT_EQ(look(object(u"F", u"T")).depth, (std::vector<int>{0, 1}));
}

TEST_F(ViewsTest, CheckBoxesTickedByTheProgramOrTheUser) {
  run({U"'F'⎕WC'Form'", U"'F.L'⎕WC'ListView'('Items' 'aa' 'bb' 'cc')('CheckBoxes' 1)"});
  uint32_t h = object(u"F", u"L");
  EXPECT_TRUE(look(h).checks);
  EXPECT_EQ(look(h).checked, (std::vector<char>{0, 0, 0}));
  run({U"_←2 ⎕NQ'F.L' 'SetItemState' 3 4096"});
  EXPECT_EQ(look(h).checked, (std::vector<char>{0, 0, 1}));
  // The user ticks aa (item 0 from 0) and clears cc.
  backend().sink()->on_state(NativeEvent{h, STATE_CHECK, {0, 1}, U"", 0});
  backend().sink()->on_state(NativeEvent{h, STATE_CHECK, {2, 0}, U"", 0});
  backend().sink()->on_state(NativeEvent{h, STATE_CHECK, {7, 1}, U"", 0});  // no such item
  run({U"{2 ⎕NQ'F.L' 'GetItemState' ⍵}¨1 2 3"});
  EXPECT_EQ("4096 0 0\n", shown());
}

// The window's item and column events reach the callback with the item or
// column in ⎕IO, the button, the shift state (and where on the item).
TEST_F(ViewsTest, ItemAndColumnEventsFromTheWindow) {
  run({U"'F'⎕WC'Form' ⋄ 'F.L'⎕WC'ListView'('Items' 'aa' 'bb')('View' 'Report')('ColTitles' 'A' 'B')",
       U"'F.X'⎕WC'Button'('Event' 'Select' 1) ⋄ seen←⍬ ⋄ cb←{seen,←⊂1↓⍵ ⋄ 1}",
       U"F.L.onItemDown←'cb' ⋄ F.L.onItemDblClick←'cb' ⋄ F.L.onColumnClick←'cb'"});
  uint32_t h = object(u"F", u"L");
  backend().sink()->on_native(NativeEvent{h, 340, {0, 1, 2, 1, 4}, U"", 0});
  backend().sink()->on_native(NativeEvent{h, 342, {0, 0, 1, 0, 4}, U"", 0});
  backend().sink()->on_native(NativeEvent{h, 320, {0, 1, 1, 2}, U"", 0});
  run({U"⎕NQ'F.X' 'Select' ⋄ _←⎕DQ'F'", U"seen≡('onItemDown' 2 2 1 4)('onItemDblClick' 1 1 0 4)('onColumnClick' 2 1 2)"});
  EXPECT_EQ("1\n", shown());
}

// A tree item the user opens or closes, a label the user edits and an
// item the user drags: the program hears each, and the window shows what
// its default processing (or a callback refusing it) leaves.
TEST_F(ViewsTest, TreeItemsOpenedLabelsEditedAndItemsDropped) {
  run({U"'F'⎕WC'Form'('Coord' 'Pixel') ⋄ 'F.X'⎕WC'Button'('Event' 'Select' 1) ⋄ no←{0} ⋄ seen←⍬ ⋄ cb←{seen,←⊂1↓⍵ ⋄ 1}",
       U"'F.T'⎕WC'TreeView'('Items' 'rr' 'aa' 'bb' 'ss')('Depth' 0 1 2 0)"});
  uint32_t t = object(u"F", u"T");
  auto from_window = [&](uint32_t h, int ev, std::vector<int32_t> args, std::u32string text = U"") {
    backend().sink()->on_native(NativeEvent{h, ev, std::move(args), text, 0});
    run({U"⎕NQ'F.X' 'Select' ⋄ _←⎕DQ'F'"});
  };
  EXPECT_EQ(look(t).retracted, (std::vector<char>{0, 0, 0, 0}));
  from_window(t, 304, {0, 0});
  EXPECT_EQ(look(t).retracted, (std::vector<char>{1, 0, 0, 0}));
  run({U"F.T.onExpanding←'no'"});
  from_window(t, 302, {0, 0});
  EXPECT_EQ(look(t).retracted, (std::vector<char>{1, 0, 0, 0}));
  run({U"F.T.onExpanding←'cb'"});
  from_window(t, 302, {0, 0});
  from_window(t, 304, {0, 3});  // a leaf: nothing to close
  EXPECT_EQ(look(t).retracted, (std::vector<char>{0, 0, 0, 0}));
  // The expansion bit of the state word follows, both ways.
  run({U"{2 ⎕NQ'F.T' 'GetItemState' ⍵}¨1 2 3 4", U"_←2 ⎕NQ'F.T' 'SetItemState' 2 0"});
  EXPECT_EQ("32 32 0 0\n", shown());
  EXPECT_EQ(look(t).retracted, (std::vector<char>{0, 1, 0, 0}));

  // Labels: asked for without EditLabels nothing opens; with it the item's
  // label opens; the text given becomes the item's unless refused.
  from_window(t, 300, {0, 1});
  EXPECT_EQ(look(t).edit, -1);
  run({U"F.T.EditLabels←1"});
  from_window(t, 300, {0, 1});
  EXPECT_EQ(look(t).edit, 1);
  from_window(t, 301, {0, 1}, U"new");
  run({U"F.T.onEndEditLabel←'no'"});
  from_window(t, 301, {0, 2}, U"lost");
  run({U"F.T.onEndEditLabel←'cb'"});
  from_window(t, 301, {0, 3}, U"s2");
  EXPECT_EQ(headless_widget(headless_native_of_object(t))->items,
            (std::vector<std::u32string>{U"rr", U"new", U"bb", U"s2"}));
  EXPECT_EQ(look(t).edit, -1);

  // A ListView item dropped: the button, the item, the drop point, the shift state.
  run({U"'F.L'⎕WC'ListView'('Items' 'aa' 'bb' 'cc')('DragItems' 1) ⋄ F.L.onSetItemPosition←'cb'"});
  uint32_t l = object(u"F", u"L");
  EXPECT_TRUE(look(l).drag_items);
  from_window(l, 322, {2, 1, 30, 40, 2});
  run({U"seen≡('onExpanding' 1)('onEndEditLabel' 4 's2')('onSetItemPosition' 2 2 30 40 2)"});
  EXPECT_EQ("1\n", shown());
}

TEST_F(ViewsTest, HotKeyPressedByTheUser) {
  run({U"'F'⎕WC'Form'", U"'F.H'⎕WC'HotKeyControl'"});
  uint32_t h = object(u"F", u"H");
  struct Case {
    int32_t value;
    const char* text;
  } cases[] = {{3 * 256 + 0x74, "Control+Shift+F5"}, {4 * 256, "Alt+"}, {0, "(None)"}, {256 + 8, "Shift+Back"}};
  for (const Case& c : cases) {
    backend().sink()->on_state(NativeEvent{h, STATE_VALUE, {c.value}, U"", 0});
    run({U"F.H.(HotKey Text)"});
    EXPECT_EQ(std::to_string(c.value) + "  " + c.text + " \n", shown());
    std::u32string t = headless_widget(headless_native_of_object(h))->text;
    EXPECT_EQ(std::string(t.begin(), t.end()), c.text);
  }
}

}  // namespace
}  // namespace tv::test
