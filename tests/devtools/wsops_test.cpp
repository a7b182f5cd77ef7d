// The Workspace Explorer's operations: copy, move, rename, delete and new
// namespaces, with their refusals.
#include "devtools/wsops.h"

#include <gtest/gtest.h>

#include "devtools/wsaccess.h"
#include "editor/edit.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

using namespace tv::devtools;
using Shown = std::vector<std::string>;

// Every test starts with a variable a, a function foo and a namespace ns holding v and dup in #.
// The operations answer with an empty text or a refusal, so the tests also ask the engine what the
// workspace really holds.
class WsOpsTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    run({U"a←⍳3", U"⎕FX 'r←foo x' 'r←x+1'", U"'ns'⎕NS''", U"ns.v←'in ns'", U"ns.⎕FX 'r←dup x' 'r←x x'"});
    engine_lines_shown().clear();
  }
  // Clears the shown lines first, so the answer holds only what this one line printed.
  Shown shows(const std::u32string& line) {
    engine_lines_shown().clear();
    run({line});
    return engine_lines_shown();
  }
};

TEST_F(WsOpsTest, Refusals) {
  struct Case {
    const char32_t *src, *dst, *why;
  } cases[] = {
      {U"#.a", U"#.ab", U""},
      {U"#.a", U"#.a", U"Cannot copy object to itself"},
      {U"#.a", U"#.a.b", U"Cannot copy object. Destination is within source"},
      {U"#.ns", U"#.ns.x.y", U"Cannot copy object. Destination is within source"},
  };
  // The paths decide: #.ab begins with the text of #.a yet is a sibling, while #.a.b is within it
  // because a dot follows the source's path.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].why, copy_refusal(cases[i].src, cases[i].dst)) << i;
  EXPECT_EQ(U"", check_new_name(U"good∆name"));
  EXPECT_EQ(U"<empty> is not a valid symbol name", check_new_name(U""));
  EXPECT_EQ(U"1x is not a valid symbol name", check_new_name(U"1x"));
  EXPECT_EQ(U"a b is not a valid symbol name", check_new_name(U"a b"));
  EXPECT_EQ(U"a.b is not a valid symbol name", check_new_name(U"a.b"));
  EXPECT_EQ(U"a b is not a valid symbol name", object_rename(U"#.a", U"a b"));
  EXPECT_EQ(U"Cannot copy object. Destination is within source", object_copy(U"#.a", U"#.a.b", false));
  EXPECT_EQ(U"The object #.none does not exist.", object_copy(U"#.none", U"#.x", false));
  EXPECT_EQ(U"The object #.nowhere either does not exist or is not a namespace", object_copy(U"#.a", U"#.nowhere.a", false));
  // ⎕NC gives 0 for an unused name, and for nested names it can give a class with a fraction, such
  // as 3.1 for a function. ⌊ leaves the whole class: 2 variable, 3 function, 9 namespace.
  EXPECT_EQ((Shown{"0 0"}), shows(U"⌊⎕NC 'ab' 'x'")) << "nothing was made";
}

TEST_F(WsOpsTest, CopyMoveAndRename) {
  EXPECT_EQ(U"", object_copy(U"#.a", U"#.ab", false));
  EXPECT_EQ((Shown{"1 2 3"}), shows(U"ab"));
  EXPECT_EQ(U"", object_copy(U"#.foo", U"#.ns.bar", false));
  // A function's name is part of its header, so the copy has to rewrite r←foo x as r←bar x;
  // copying the lines unchanged would define foo in ns.
  EXPECT_EQ((Shown{"r←bar x"}), shows(U"⊃ns.⎕NR 'bar'")) << "the copy knows its new name";
  EXPECT_EQ((Shown{"3"}), shows(U"⌊⎕NC⊂'foo'")) << "a copy keeps the source";
  EXPECT_EQ(U"", object_rename(U"#.foo", U"baz"));
  EXPECT_EQ((Shown{"0 3"}), shows(U"⌊⎕NC 'foo' 'baz'")) << "renaming removes the old name";
  EXPECT_EQ((Shown{"6"}), shows(U"baz 5"));
  // The last argument true makes the copy a move: ns must be gone afterwards and its contents
  // reachable through ns2.
  EXPECT_EQ(U"", object_copy(U"#.ns", U"#.ns2", true));
  EXPECT_EQ((Shown{"0 9"}), shows(U"⌊⎕NC 'ns' 'ns2'")) << "a namespace moved";
  EXPECT_EQ((Shown{"in ns"}), shows(U"ns2.v"));
}

TEST_F(WsOpsTest, ReplacingAsksFirst) {
  int asked = 0;
  bool unsaved = true;
  // The callback is given the destination's path and whether unsaved edits would be lost. unsaved
  // starts as true, so finding it false shows that the operation really passed the flag.
  auto no = [&](const std::u32string& dst, bool u) {
    ++asked;
    unsaved = u;
    EXPECT_EQ(U"#.a", dst);
    return false;
  };
  // Answering No is not an error: the result is empty just as after a copy that was made, so only
  // the value of a tells the two apart.
  EXPECT_EQ(U"", object_copy(U"#.foo", U"#.a", false, no));
  EXPECT_EQ(1, asked);
  EXPECT_FALSE(unsaved) << "no edit window is open on it";
  EXPECT_EQ((Shown{"1 2 3"}), shows(U"a")) << "No copies nothing";
  EXPECT_EQ(U"", object_copy(U"#.foo", U"#.a", false, [](const std::u32string&, bool) { return true; }));
  EXPECT_EQ((Shown{"3"}), shows(U"⌊⎕NC⊂'a'")) << "a variable replaced by a function";
}

TEST_F(WsOpsTest, ReplacingAFunctionWithUnsavedChangesAsks) {
  // The editor's windows are reached through free functions and not through the fixture, so they
  // are reset here and again at the end to keep them out of other tests.
  editor::edit_reset();
  run({U"⎕FX 'r←bar x' 'r←x×2'"});
  int w = editor::edit_open(U"bar", 0);
  ASSERT_NE(0, w);
  bool unsaved = false;
  auto answer = [&](bool yes) {
    // yes is captured by value because it is a parameter of the outer lambda, gone by the time the
    // callback runs; unsaved lives in the test and can be a reference.
    return [&, yes](const std::u32string&, bool u) {
      unsaved = u;
      return yes;
    };
  };
  EXPECT_EQ(U"", object_copy(U"#.foo", U"#.bar", false, answer(true)));
  EXPECT_FALSE(unsaved);
  EXPECT_EQ(nullptr, editor::edit_record(w)) << "a window without changes closes after the copy";
  w = editor::edit_open(U"bar", 0);
  ASSERT_NE(0, w);
  // One typed character marks the buffer as modified, which is what turns the flag passed to the
  // question from false to true.
  editor::edit_key(w, U'⍝');
  ASSERT_TRUE(editor::edit_record(w)->buf.modified);
  EXPECT_EQ(U"", object_copy(U"#.a", U"#.bar", false, answer(false)));
  EXPECT_TRUE(unsaved) << "the question says changes would be lost";
  EXPECT_NE(nullptr, editor::edit_record(w)) << "No: the window and its changes stay";
  // The source #.a is a variable, so a copy made in spite of the No would show class 2 here.
  EXPECT_EQ((Shown{"3"}), shows(U"⌊⎕NC⊂'bar'")) << "and nothing was copied";
  editor::edit_reset();
}

TEST_F(WsOpsTest, DeleteAndNewNamespace) {
  // #.gone does not exist, and the delete passes over it without a refusal; ns.dup, which was not
  // named, has to survive.
  EXPECT_EQ(U"", objects_delete({U"#.a", U"#.ns.v", U"#.gone"}));
  EXPECT_EQ((Shown{"0 0 3"}), shows(U"⌊⎕NC 'a' 'ns.v' 'ns.dup'"));
  EXPECT_EQ(U"", namespace_create(U"#.ns.sub"));
  EXPECT_EQ((Shown{"9"}), shows(U"⌊⎕NC⊂'ns.sub'"));
  EXPECT_EQ(U"#.ns.sub already exists", namespace_create(U"#.ns.sub"));
  EXPECT_EQ(U"The object #.q either does not exist or is not a namespace", namespace_create(U"#.q.r"));
}

TEST_F(WsOpsTest, ViewTexts) {
  EXPECT_EQ(U"r←foo x\nr←x+1\n", object_view_text(U"#.foo"));
  EXPECT_EQ(U"1 2 3\n", object_view_text(U"#.a"));
  // A namespace's text lists its names one to a line; the newlines around dup and v make sure
  // whole names are matched, in that order.
  EXPECT_NE(std::u32string::npos, object_view_text(U"#.ns").find(U"\ndup\nv\n"));
  EXPECT_EQ(U"", object_view_text(U"#.none"));
}

}  // namespace
}  // namespace tv::test
