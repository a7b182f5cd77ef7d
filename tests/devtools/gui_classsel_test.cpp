// Move to Class's class selector on the interpreter's side: it opens only
// on a name under the caret, shows the workspace's roots closed, fills a
// node the user opens from the workspace as it is then (a class as a
// namespace among the others, its own names below it), keeps each node's
// id, and changes nothing in the script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devtools/wstree.h"
#include "editor/edit.h"
#include "devtools/gui_classsel.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using Texts = std::vector<std::u32string>;
using editor::EditRecord;

const Texts kShapeScript = {U":Class Shape", U"∇ r←Area", U"r←side×2 ", U"∇", U":EndClass"};

EditRecord script_at(int32_t line, int32_t col) {
  EditRecord r;
  r.number = 7;
  r.type = editor::EDT_CLASS;
  r.buf.set_lines(kShapeScript);
  r.buf.set_caret(line, col);
  return r;
}

// The texts of the nodes under the node `parent` (0: the roots).
Texts texts_under(const std::vector<gui::ToolNode>& nodes, int parent) {
  Texts out;
  for (const gui::ToolNode& n : nodes)
    if (n.parent == parent) out.push_back(n.text);
  return out;
}

const gui::ToolNode* node_named(const std::vector<gui::ToolNode>& nodes, int parent, const std::u32string& text) {
  for (const gui::ToolNode& n : nodes)
    if (n.parent == parent && n.text == text) return &n;
  return nullptr;
}

class ClassSelectorTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    run({U"'ns'⎕NS''", U"ns.x←1", U"⎕FIX ':Class C' ':Field Public n←1' ':Class Inner' ':EndClass' '∇ r←Go' ':Access Public' 'r←n' '∇' ':EndClass'",
         U"'empty'⎕NS''"});
  }
};

TEST_F(ClassSelectorTest, OpensOnlyOnANameUnderTheCaret) {
  struct Case {
    int32_t line, col;
    const char32_t* name;  // empty: nothing opens
  } cases[] = {
      // Before, in or just after a name; a blank, a symbol or a number.
      {2, 0, U"r"}, {2, 3, U"side"}, {2, 6, U"side"}, {0, 7, U"Shape"}, {1, 1, U""}, {2, 8, U""}, {3, 0, U""},
  };
  for (const Case& c : cases) {
    EditRecord r = script_at(c.line, c.col);
    ClassSelectorRun sel;
    EXPECT_EQ(std::u32string(c.name), class_selector_name(r)) << c.line << "," << c.col;
    EXPECT_EQ(*c.name != 0, class_selector_start(r, &sel)) << c.line << "," << c.col;
    if (*c.name) {
      EXPECT_EQ(c.name, sel.name);
    }
    EXPECT_EQ(kShapeScript, r.buf.texts()) << "the script is left as it was";
  }
}

TEST_F(ClassSelectorTest, NodesFillAsTheyOpen) {
  EditRecord r = script_at(2, 5);
  ClassSelectorRun sel;
  ASSERT_TRUE(class_selector_start(r, &sel));
  std::vector<gui::ToolNode> nodes = class_selector_nodes(sel);
  ASSERT_EQ((Texts{U"#", U"⎕SE"}), texts_under(nodes, 0));
  for (const gui::ToolNode& n : nodes) EXPECT_TRUE(n.button && !n.expanded) << "closed, with a button";
  int root = nodes[0].id;
  EXPECT_FALSE(class_selector_expand(sel, 999)) << "no such node";
  ASSERT_TRUE(class_selector_expand(sel, root));
  nodes = class_selector_nodes(sel);
  EXPECT_EQ(root, nodes[0].id) << "a node keeps its id";
  EXPECT_TRUE(nodes[0].expanded);
  EXPECT_EQ((Texts{U"C", U"empty", U"ns"}), texts_under(nodes, root));
  const gui::ToolNode* c = node_named(nodes, root, U"C");
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(devtools::WS_SPACE, c->kind) << "a class is a namespace here: no class structure";
  EXPECT_TRUE(c->button);
  const gui::ToolNode* empty = node_named(nodes, root, U"empty");
  ASSERT_NE(nullptr, empty);
  EXPECT_FALSE(empty->button) << "a namespace without names opens to nothing";
  int cid = c->id;
  // Names made since it opened show when a node opens.
  run({U"'ns.deep'⎕NS''", U"ns.deep.y←1"});
  ASSERT_TRUE(class_selector_expand(sel, cid));
  nodes = class_selector_nodes(sel);
  EXPECT_EQ((Texts{U"Inner", U"[Fns/Ops]", U"[Vars]"}), texts_under(nodes, cid));
  const gui::ToolNode* ns = node_named(nodes, root, U"ns");
  ASSERT_NE(nullptr, ns);
  ASSERT_TRUE(class_selector_expand(sel, ns->id));
  nodes = class_selector_nodes(sel);
  EXPECT_EQ((Texts{U"[Vars]", U"deep"}), texts_under(nodes, node_named(nodes, root, U"ns")->id));
  // A namespace erased before it is opened opens to nothing.
  const gui::ToolNode* deep = node_named(nodes, node_named(nodes, root, U"ns")->id, U"deep");
  ASSERT_NE(nullptr, deep);
  ASSERT_TRUE(deep->button);
  int did = deep->id;
  run({U"⎕EX 'ns'"});
  class_selector_expand(sel, did);
  nodes = class_selector_nodes(sel);
  EXPECT_EQ(Texts{}, texts_under(nodes, did));
  for (const gui::ToolNode& n : nodes) {
    if (n.id == did) {
      EXPECT_FALSE(n.button) << "its button goes";
    }
  }
  EXPECT_FALSE(class_selector_expand(sel, did)) << "nothing more to open";
  EXPECT_EQ(kShapeScript, r.buf.texts());
}

}  // namespace
}  // namespace tv::test
