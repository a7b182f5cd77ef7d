// The Workspace Explorer's tree and object list kept in step with the
// workspace.
#include "devtools/wstree.h"
#include "devtools/tree_texts.h"

#include "devtools/eventlog.h"
#include "devtools/toolviews.h"

#include <gtest/gtest.h>

#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using Texts = std::vector<std::u32string>;

// Keeps the list's own order, since the sort order is part of what the tests compare.
Texts names(const WsObjectList& l) {
  Texts out;
  for (const auto& i : l.items()) out.push_back(i.name);
  return out;
}

// ns holds a variable and a namespace, so it shows a folder beside sub; only holds nothing but a
// namespace, which is the case without folders.
class WsTreeTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    run({U"v←1", U"⎕FX ,⊂'foo'", U"'ns'⎕NS''", U"ns.x←2", U"'ns.sub'⎕NS''", U"'only'⎕NS''", U"'only.inner'⎕NS''"});
  }
};

TEST_F(WsTreeTest, RootsFoldersAndPaths) {
  WsTree t;
  EXPECT_EQ(U"#", t.root().text);
  EXPECT_EQ(&t.session(), t.find_child(nullptr, U"⎕se")) << "a ⎕-name without regard to case";
  t.expand(t.root());
  EXPECT_EQ((Texts{U"[Fns/Ops]", U"[Vars]", U"ns", U"only"}), child_texts(t.root()));
  TreeItem* fns = t.find_child(&t.root(), U"[Fns/Ops]");
  ASSERT_NE(nullptr, fns);
  // Children exist only below expanded items, and a folder is an item like the others, so it needs
  // its own expand before foo can be seen.
  t.expand(*fns);
  EXPECT_EQ(Texts{U"foo"}, child_texts(*fns));
  EXPECT_EQ(U"#.foo", WsTree::path(*fns->children[0])) << "folders are no part of a path";
  EXPECT_EQ(fns->children[0].get(), t.find_path(U"#.foo"));
  // foo and Foo now both exist, so a lookup of fOO that ignored case would have something to find.
  run({U"⎕FX ,⊂'Foo'"});
  t.refresh();
  EXPECT_EQ(nullptr, t.find_path(U"#.fOO")) << "other names exactly";
  TreeItem* only = t.find_child(&t.root(), U"only");
  t.expand(*only);
  EXPECT_EQ(Texts{U"inner"}, child_texts(*only)) << "a namespace of namespaces shows no folders";
}

TEST_F(WsTreeTest, RefreshFollowsTheWorkspace) {
  WsTree t;
  t.expand(t.root());
  // These pointers are read again after refresh, so refresh has to update the items in place and
  // not rebuild the tree. The pointer to ns is not used once its namespace is erased, because its
  // item goes too.
  TreeItem* vars = t.find_child(&t.root(), U"[Vars]");
  TreeItem* fns = t.find_child(&t.root(), U"[Fns/Ops]");
  t.expand(*vars);
  t.expand(*fns);
  TreeItem* ns = t.find_child(&t.root(), U"ns");
  t.expand(*ns);
  EXPECT_EQ((Texts{U"[Vars]", U"sub"}), child_texts(*ns));
  run({U"⎕EX 'v'", U"⎕FX 'v'"});
  t.refresh();
  EXPECT_EQ(Texts{}, child_texts(*vars)) << "a variable redefined as a function leaves [Vars]";
  EXPECT_FALSE(vars->button) << "the folder stays, without its button";
  EXPECT_EQ((Texts{U"foo", U"v"}), child_texts(*fns)) << "and joins [Fns/Ops]";
  run({U"⎕EX 'ns'", U"'new'⎕NS''"});
  t.refresh();
  EXPECT_EQ((Texts{U"[Fns/Ops]", U"[Vars]", U"new", U"only"}), child_texts(t.root())) << "an erased namespace goes with its subtree";
}

TEST_F(WsTreeTest, ObjectListMergesAndSorts) {
  run({U"'ns2'⎕NS''", U"ns2.abc←⍳1000", U"ns2.ab←'x'", U"ns2.⎕FX 'z'", U"ns2.b←1"});
  WsObjectList l;
  // fill answers with the number of items added or removed: 4 for the first fill, 0 when nothing
  // changed, 1 after b is erased, and 2 when the mask drops ab and abc.
  EXPECT_EQ(4u, l.fill(U"#.ns2", WS_MASK_ALL));
  EXPECT_EQ((Texts{U"ab", U"abc", U"b", U"z"}), names(l)) << "ab before abc";
  EXPECT_EQ(0u, l.fill(U"#.ns2", WS_MASK_ALL)) << "an unchanged list rebuilds nothing";
  run({U"ns2.⎕EX 'b'"});
  EXPECT_EQ(1u, l.fill(U"#.ns2", WS_MASK_ALL));
  EXPECT_EQ((Texts{U"ab", U"abc", U"z"}), names(l)) << "exactly its item goes";
  EXPECT_EQ(U"#.ns2", l.text(0, LIST_LOCATION));
  EXPECT_EQ(U"Variable", l.text(0, LIST_TYPE).substr(0, 8));
  l.sort(LIST_SIZE, true);
  // The second argument sorts downwards, and abc with its 1000 numbers is the largest.
  EXPECT_EQ(U"abc", l.items()[0].name);
  l.sort(LIST_NAME, true);
  EXPECT_EQ((Texts{U"z", U"abc", U"ab"}), names(l));
  EXPECT_EQ(2u, l.fill(U"#.ns2", WS_MASK_FNS)) << "the variables go";
  EXPECT_EQ(Texts{U"z"}, names(l));
}

TEST_F(WsTreeTest, TextViews) {
  // The text shows the tree fully expanded, two blanks to a level. The comparison stops after the
  // ⎕SE line, 3 characters and a newline, so the session's own contents do not matter.
  std::u32string t = explorer_text();
  EXPECT_EQ(U"#\n  [Fns/Ops]\n    foo\n  [Vars]\n    v\n  ns\n    [Vars]\n      x\n    sub\n  only\n    inner\n⎕SE\n",
            t.substr(0, t.find(U"⎕SE") + 4));
  // The argument limits the lines: two are written and … stands for the rest.
  EXPECT_EQ(U"#\n  [Fns/Ops]\n…\n", explorer_text(2));
  // The viewer is shared state outside the fixture, so it is closed first to start without old
  // rows, and closed again at the end.
  event_viewer_close();
  event_viewer_open();
  EventRow r;
  r.text[COL_OBJECT] = U"#.F";
  r.text[COL_EVENT] = U"MouseDown";
  event_viewer_add(r, U"");
  std::u32string e = event_viewer_text();
  EXPECT_EQ(0u, e.find(U"ObjectName              ObjectType  EventName"));
  // The columns are padded to the header's widths of 24 and 12. #.F takes 3 characters, so 21
  // blanks fill its column and 12 the empty ObjectType: 33 before the event.
  EXPECT_NE(std::u32string::npos, e.find(U"\n#.F" + std::u32string(33, U' ') + U"MouseDown\n")) << std::string(e.begin(), e.end());
  event_viewer_close();
}

}  // namespace
}  // namespace tv::test
