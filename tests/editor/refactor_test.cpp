// Refactoring of scripts: member skeletons and where they go, the names of
// a selection and their roles, and Refactor as Method as one undo step.
#include <string>
#include <vector>

#include "editor/edit.h"
#include "editor/refactor.h"
#include "fndef/keywords.h"

namespace tv::test {
namespace {

using namespace tv::editor;
using L = std::vector<std::u32string>;

EditRecord edit_script(uint32_t type, L lines, int32_t caret_line, int32_t caret_column) {
  EditRecord r;
  r.type = type;
  r.buf.set_lines(std::move(lines));
  r.buf.set_caret(caret_line, caret_column);
  return r;
}

TEST(RefactorTest, SkeletonsOfEachKind) {
  struct Case {
    int kind;
    L lines;
    int32_t caret;
  } cases[] = {
      {KW_CLASS, {U":Class C", U"", U":EndClass", U"", U""}, 1},
      {KW_PROPERTY,
       {U":Property P", U"", U"∇r←get", U"r←0", U"∇", U"", U"∇set args", U"∇", U":EndProperty", U"", U""},
       1},
      {KW_FIELD, {U":field public F", U""}, 0},
      {KW_DEL, {U"∇ F", U"", U"∇", U"", U""}, 1},
      {255, {U"∇ New", U":Access public", U":Implements constructor", U"", U"∇", U"", U""}, 3},
      {254, {U""}, 0},
  };
  for (const Case& c : cases) {
    std::u32string name = c.kind == KW_CLASS ? U"C" : c.kind == KW_PROPERTY ? U"P" : c.kind == 255 ? U"New" : U"F";
    MemberSkeleton s = member_skeleton(c.kind, name);
    EXPECT_EQ(c.lines, s.lines) << c.kind;
    EXPECT_EQ(c.caret, s.caret) << c.kind;
  }
  // The caller's text is translated too.
  EXPECT_EQ(U"∇ r←f", member_skeleton(KW_DEL, U"r<f").lines[0]);
}

TEST(RefactorTest, NewMembersGoBeforeTheFirstOfTheirKindInTheirContainer) {
  // AddAsField on Count in a class that has fields: before the first, caret on it.
  EditRecord r = edit_script(EDT_CLASS,
                        {U":Class A", U":Field Public X", U"∇ r←Foo", U"r←Count", U"∇", U":Class B", U":Field Public Y",
                         U":EndClass", U":EndClass"},
                        3, 3);
  ASSERT_TRUE(refactor_command(r, RC_ADD_FIELD, {}));
  EXPECT_EQ(U":field public Count", r.buf.line(1));
  EXPECT_EQ(U"", r.buf.line(2));
  EXPECT_EQ(U":Field Public X", r.buf.line(3));
  EXPECT_EQ(1, r.buf.caret_line());
  // One undo step takes it away.
  ASSERT_TRUE(r.buf.undo(true));
  EXPECT_EQ(9u, r.buf.line_count());

  // AddAsMethod on Run: before the first method outside every :Namespace,
  // skipping a property's accessors; the caret on the line after ∇ Run.
  EditRecord m = edit_script(EDT_CLASS,
                        {U":Class A", U":Property P", U"∇r←get", U"r←Run", U"∇", U":EndProperty", U"∇ Go", U"∇",
                         U":EndClass"},
                        3, 3);
  ASSERT_TRUE(refactor_command(m, RC_ADD_METHOD, {}));
  EXPECT_EQ((L{U"∇ Run", U"", U"∇", U"", U"", U"∇ Go"}), (L{m.buf.line(6), m.buf.line(7), m.buf.line(8),
                                                             m.buf.line(9), m.buf.line(10), m.buf.line(11)}));
  EXPECT_EQ(7, m.buf.caret_line());
  // No member of the kind yet: at the caret line; no name under the caret: nothing.
  EditRecord e = edit_script(EDT_CLASS, {U":Class A", U"x", U":EndClass"}, 1, 0);
  ASSERT_TRUE(refactor_command(e, RC_ADD_PROPERTY, {}));
  EXPECT_EQ(U":Property x", e.buf.line(1));
  EditRecord blank = edit_script(EDT_CLASS, {U":Class A", U"", U":EndClass"}, 1, 0);
  EXPECT_FALSE(refactor_command(blank, RC_ADD_FIELD, {}));
  EXPECT_FALSE(refactor_command(blank, RC_MOVE_TO_CLASS, {}));
  EXPECT_EQ(3u, blank.buf.line_count());
}

TEST(RefactorTest, MenuStateFollowsTheContainerOrTheEditType) {
  struct Case {
    uint32_t type;
    L lines;
    int32_t line;
    bool field, method;
  } cases[] = {
      {EDT_CLASS, {U":Class A", U"x", U":EndClass"}, 1, true, true},
      {EDT_NAMESPACE, {U":Namespace N", U"x", U":EndNamespace"}, 1, false, true},
      {EDT_NAMESPACE, {U":Namespace N", U":Class C", U"x", U":EndClass", U":EndNamespace"}, 2, true, true},
      {EDT_CLASS, {U"⍝ before", U":Class A", U":EndClass"}, 0, true, true},  // in no block: the edit type
      {EDT_NAMESPACE, {U"⍝ before", U":Namespace N", U":EndNamespace"}, 0, false, true},
      {EDT_FUNCTION, {U"r←f x", U"r←x"}, 1, false, false},
  };
  for (const Case& c : cases) {
    EditRecord r = edit_script(c.type, c.lines, c.line, 0);
    RefactorMenu m = refactor_menu_state(r);
    EXPECT_EQ(c.field, m.field) << (&c - cases);
    EXPECT_EQ(c.field, m.property) << (&c - cases);
    EXPECT_EQ(c.method, m.method) << (&c - cases);
    EXPECT_TRUE(m.move_to_class);
  }
}

// The roles a selection's names get, and the header and call made of them.
TEST(RefactorTest, NamesRolesHeaderAndCall) {
  struct Case {
    L lines;
    std::u32string roles;  // one letter a name in entry order: u l r(esult) a(rgument)
    std::u32string header, call;
  } cases[] = {
      {{U"a←b+c"}, U"lar", U" c ←get_c b ;a", U" c ←get_c b "},
      {{U"t←x+1", U"r←t×2"}, U"lar", U" r ←get_r x ;t", U" r ←get_r x "},
      {{U"b+c"}, U"ur", U" c ←get_c", U" c ←get_c"},                          // no arrow: the result only
      {{U"r←{x←⍵ ⋄ x+y}z"}, U"lr", U" z ←get_z;r", U" z ←get_z"},              // a dfn's names are not listed
      {{U"r←⎕IO+k"}, U"lar", U" k ←get_k ⎕IO ;r", U" k ←get_k ⎕IO "},      // ⎕IO right of an arrow
      {{U"p←1 ⋄ q←p+s"}, U"llr", U" s ←get_s;p;q", U" s ←get_s"},
  };
  for (const Case& c : cases) {
    RefactorRecord r;
    r.lines = c.lines;
    refactor_analyse(r, false);
    std::u32string roles;
    for (const RefactorName& n : r.names)
      roles += n.role == ROLE_LOCAL ? U'l' : n.role == ROLE_RIGHT ? U'a' : n.role == ROLE_RESULT ? U'r' : U'u';
    EXPECT_EQ(c.roles, roles) << (&c - cases);
    EXPECT_EQ(c.header, refactor_header_text(r, true)) << (&c - cases);
    // Analysed again under its header, the function name is an entry of its own.
    r.lines.insert(r.lines.begin(), refactor_header_text(r, true));
    refactor_analyse(r, true);
    EXPECT_EQ(c.call, refactor_call_text(r)) << (&c - cases);
    EXPECT_EQ(ROLE_FUNCTION, r.names.back().role) << (&c - cases);
  }
  // Two results are parenthesised in the header and not in the call.
  RefactorRecord two;
  two.lines = {U"x←1", U"y←x"};
  refactor_analyse(two, false);
  two.names[0].role = ROLE_RESULT;
  EXPECT_EQ(U"( x  y )←get_xget_y", refactor_header_text(two, true));
  EXPECT_EQ(std::u32string(U"Right Argument"), role_text(ROLE_RIGHT));
  EXPECT_EQ(std::u32string(U"Unknown"), role_text(0));
  EXPECT_EQ(ROLE_RIGHT, role_of_choice(5));
  EXPECT_EQ(0u, role_of_choice(0));
}

TEST(RefactorTest, RenamingTouchesNamesOutsideBracesOnly) {
  L out = refactor_rename_lines({U"r←x+{x+⍵}x ⍝ x", U"⎕IO←x"}, {{U"x", U"val"}, {U"⎕IO", U"⎕ML"}});
  EXPECT_EQ((L{U"r←val+{x+⍵}val ⍝ x", U"⎕ML←val"}), out);
}

TEST(RefactorTest, RefactorAsMethodIsOneUndoStepAndTheDialogMayCancel) {
  L before = {U":Namespace N", U"∇ Main", U"t←x+1", U"r←t×2", U"∇", U":EndNamespace"};
  EditRecord r = edit_script(EDT_NAMESPACE, before, 2, 0);
  Selection sel{2, 0, 3, 5};
  // Cancel: nothing changes. An empty selection: nothing either.
  refactor_set_dialog([](RefactorRecord&) { return false; });
  EXPECT_FALSE(refactor_as_method(r, sel));
  refactor_set_dialog(nullptr);
  EXPECT_FALSE(refactor_as_method(r, Selection{2, 1, 2, 1}));
  EXPECT_EQ(before, r.buf.texts());
  // The dialog renames x: the preview and the call change with it.
  refactor_set_dialog([](RefactorRecord& rec) {
    rec.method = refactor_rename_lines(rec.method, {{U"x", U"in"}});
    rec.call = U" r ←get_r x ";
    return true;
  });
  ASSERT_TRUE(refactor_as_method(r, sel));
  refactor_set_dialog(nullptr);
  L after = {U":Namespace N", U"∇ r ←get_r in ;t", U"t←in+1", U"r←t×2", U"∇", U"", U"∇ Main", U" r ←get_r x ",
             U"t←x+1", U"r←t×2", U"∇", U":EndNamespace"};
  EXPECT_EQ(after, r.buf.texts());
  EXPECT_EQ(7, r.buf.caret_line());
  ASSERT_TRUE(r.buf.undo(true));
  EXPECT_EQ(before, r.buf.texts());
  // Read-only windows are never changed.
  EditRecord ro = edit_script(EDT_NAMESPACE, before, 2, 0);
  ro.read_only = RO_ASKED;
  EXPECT_FALSE(refactor_as_method(ro, sel));
}

}  // namespace
}  // namespace tv::test
