// The class viewer's structure of a script, and the Explorer's class items
// following the script as it changes.
#include "devtools/classview.h"

#include <gtest/gtest.h>

#include "devtools/wstree.h"
#include "devtools/tree_texts.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using Texts = std::vector<std::u32string>;

// Flattens one level of class_structure's tree to its texts, in order, so a single comparison
// checks which nodes exist, their order and that there are no extras; child() then picks a node by
// text to go a level down. The first test works on a fixed script held here, the second on a class
// fixed in the engine and watched through a WsTree while it is redefined and then replaced.
Texts texts(const std::vector<ClassNode>& nodes) {
  Texts out;
  for (const ClassNode& n : nodes) out.push_back(n.text);
  return out;
}
// The result points into the caller's vector, so it is good only while that vector lives and keeps
// its size. Null means no node has that text.
const ClassNode* child(const std::vector<ClassNode>& nodes, const std::u32string& text) {
  for (const ClassNode& n : nodes)
    if (n.text == text) return &n;
  return nullptr;
}

// The numbers at the right are the zero-based line indexes that first and last are checked
// against: Area runs from its header at 8 to its closing ∇ at 11. A line put in above it shifts
// those expectations.
const std::vector<std::u32string> kScript = {
    U":Class Shape",                        // 0
    U"  :Field Public Sides←0",             // 1
    U"  :Field Private secret",             // 2
    U"  ∇ make n",                          // 3
    U"    :Implements Constructor",         // 4
    U"    :Access Public",                  // 5
    U"    Sides←n",                         // 6
    U"  ∇",                                 // 7
    U"  ∇ r←Area",                          // 8
    U"    :Access Public",                  // 9
    U"    r←{⍵×⍵}Sides",                    // 10
    U"  ∇",                                 // 11
    U"  ∇ helper",                          // 12
    U"  ∇",                                 // 13
    U"  :Property Name",                    // 14
    U"    ∇ r←get",                         // 15
    U"      r←'shape'",                     // 16
    U"    ∇",                               // 17
    U"  :EndProperty",                      // 18
    U"  sq←{⍵×⍵}",                          // 19
    U"  :Class Inner",                      // 20
    U"    ∇ go",                            // 21
    U"    ∇",                               // 22
    U"  :EndClass",                         // 23
    U":EndClass",                           // 24
};

class ClassViewTest : public EngineLinesTest {};

TEST_F(ClassViewTest, FoldersAndMembersOfAScript) {
  std::vector<ClassNode> f = class_structure(kScript);
  EXPECT_EQ((Texts{U"[Constructors]", U"[Fields]", U"[Properties]", U"[Methods]", U"[Nested Classes]", U"[Dfns]"}), texts(f))
      << "a folder for each kind the script holds, none for sections";
  EXPECT_EQ(Texts{U"make"}, texts(child(f, U"[Constructors]")->children));
  const ClassNode* methods = child(f, U"[Methods]");
  EXPECT_EQ((Texts{U"Area", U"helper"}), texts(methods->children))
      << "the constructor is no method, nor are the property's functions nor the inner class's";
  // Area is public by the :Access line in its body; helper has none and counts as private.
  EXPECT_TRUE(methods->children[0].is_public);
  EXPECT_FALSE(methods->children[1].is_public);
  EXPECT_EQ(8, methods->children[0].first);
  EXPECT_EQ(11, methods->children[0].last);
  const ClassNode* fields = child(f, U"[Fields]");
  EXPECT_EQ((Texts{U"Sides", U"secret"}), texts(fields->children));
  EXPECT_TRUE(fields->children[0].is_public);
  EXPECT_FALSE(fields->children[1].is_public);
  EXPECT_EQ(Texts{U"Name"}, texts(child(f, U"[Properties]")->children));
  EXPECT_EQ(Texts{U"sq"}, texts(child(f, U"[Dfns]")->children)) << "a dfn inside a method is no member";
  const ClassNode& inner = child(f, U"[Nested Classes]")->children.at(0);
  EXPECT_EQ(U"Inner", inner.text);
  EXPECT_EQ(Texts{U"[Methods]"}, texts(inner.children)) << "a nested class has its own folders";
  EXPECT_EQ(Texts{U"go"}, texts(inner.children[0].children));
  EXPECT_TRUE(class_structure({U"r←f x", U"r←x"}).empty()) << "no class";
}


TEST_F(ClassViewTest, ExplorerClassFollowsItsScript) {
  run({U"⎕FIX ':Class C' '∇ r←Go' ':Access Public' 'r←1' '∇' ':EndClass'"});
  WsTree t;
  t.expand(t.root());
  TreeItem* c = t.find_child(&t.root(), U"C");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(WS_CLASS, c->kind);
  EXPECT_TRUE(c->button);
  t.expand(*c);
  EXPECT_EQ(Texts{U"[Methods]"}, child_texts(*c));
  // This address is kept to be compared after the refresh, which must reuse the item rather than
  // build a new one.
  TreeItem* methods = c->children[0].get();
  t.expand(*methods);
  EXPECT_EQ(Texts{U"Go"}, child_texts(*methods));
  // The folder is a display level only: Go sits under [Methods], but its path leaves that out.
  EXPECT_EQ(U"#.C.Go", WsTree::path(*methods->children[0]));
  EXPECT_EQ(1, methods->children[0]->first);
  run({U"⎕FIX ':Class C' ':Field Public n←1' '∇ r←Go' ':Access Public' 'r←n' '∇' ':EndClass'"});
  t.refresh();
  ASSERT_EQ(c, t.find_child(&t.root(), U"C"));
  EXPECT_EQ((Texts{U"[Fields]", U"[Methods]"}), child_texts(*c)) << "a field added makes its folder";
  EXPECT_EQ(methods, c->children[1].get()) << "the other folder is the same item";
  EXPECT_TRUE(methods->expanded) << "and stays open";
  EXPECT_EQ(2, methods->children[0]->first) << "its member at its new line";
  // Both lines run before one refresh, so the tree never sees the name gone, only its kind
  // changed. The item is looked up again because the old pointers may not outlive that.
  run({U"⎕EX 'C'", U"'C'⎕NS''"});
  t.refresh();
  c = t.find_child(&t.root(), U"C");
  ASSERT_NE(nullptr, c) << "a plain namespace of the same name";
  EXPECT_EQ(WS_SPACE, c->kind);
}

}  // namespace
}  // namespace tv::test
