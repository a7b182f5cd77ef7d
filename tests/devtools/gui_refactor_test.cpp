// The Refactor as Method dialog's side in the interpreter: the rows it
// shows, the method and call made again as names and types change, the
// names OK refuses, and what OK inserts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/edit.h"
#include "devtools/gui_refactor.h"

namespace tv::test {
namespace {

using L = std::vector<std::u32string>;
using editor::EditRecord;
using editor::Selection;

const L kRefactorScript = {U":Namespace N", U"∇ Main", U"t←x+1", U"r←t×2", U"∇", U":EndNamespace"};
const Selection kSel{2, 0, 3, 5};

EditRecord refactor_script() {
  EditRecord r;
  r.number = 7;
  r.type = editor::EDT_NAMESPACE;
  r.buf.set_lines(kRefactorScript);
  r.buf.set_caret(2, 0);
  return r;
}

TEST(RefactorRunTest, RowsAndWhatNamesAndTypesMake) {
  EditRecord r = refactor_script();
  RefactorRun run;
  EXPECT_FALSE(refactor_run_start(r, Selection{2, 1, 2, 1}, &run)) << "no selection";
  ASSERT_TRUE(refactor_run_start(r, kSel, &run));
  gui::RefactorDialogSpec s = refactor_run_spec(run);
  EXPECT_EQ((L{U"t", U"x", U"r", U"get_r"}), s.old_names);
  EXPECT_EQ(s.old_names, s.new_names);
  EXPECT_EQ((L{U"Local", U"Right Argument", U"Result", U"Function Name"}), s.type_texts);
  EXPECT_EQ((L{U"Unknown", U"Local", U"Global", U"Result", U"Left Argument", U"Right Argument"}), s.type_choices);
  EXPECT_EQ((L{U" r ←get_r x ;t", U"t←x+1", U"r←t×2"}), s.method);
  EXPECT_EQ(U" r ←get_r x ", s.call);
  struct Case {
    L names;
    std::vector<int> types;
    L method;
    std::u32string call;
  } cases[] = {
      // Renamed: the method's names; the call keeps the caller's, but
      // takes the function's new name.
      {{U"t", U"in", U"out", U"calc"}, {-1, -1, -1, -1}, {U" out ←calc in ;t", U"t←in+1", U"out←t×2"}, U" r ←calc x "},
      // x made the left argument (the fifth type): the header and the call.
      {{U"t", U"in", U"out", U"calc"}, {-1, 4, -1, -1}, {U" out ← in calc;t", U"t←in+1", U"out←t×2"}, U" r ← x calc"},
      // "Unknown" changes nothing; t made global leaves the locals.
      {{U"t", U"in", U"out", U"calc"}, {2, 0, -1, -1}, {U" out ← in calc", U"t←in+1", U"out←t×2"}, U" r ← x calc"},
  };
  for (const Case& c : cases) {
    refactor_run_update(run, c.names, c.types);
    s = refactor_run_spec(run, U"why");
    EXPECT_EQ(c.method, s.method) << (&c - cases);
    EXPECT_EQ(c.call, s.call) << (&c - cases);
    EXPECT_EQ(c.names, s.new_names) << (&c - cases);
    EXPECT_EQ(U"why", s.message);
  }
  EXPECT_EQ((L{U"Global", U"Left Argument", U"Result", U"Function Name"}), s.type_texts);
  // Rows of another count are not taken.
  refactor_run_update(run, {U"a"}, {1});
  EXPECT_EQ((L{U"t", U"in", U"out", U"calc"}), refactor_run_spec(run).new_names);
}

TEST(RefactorRunTest, NamesOkRefuses) {
  EditRecord r = refactor_script();
  RefactorRun run;
  ASSERT_TRUE(refactor_run_start(r, kSel, &run));
  struct Case {
    L names;
    std::u32string why;
  } cases[] = {
      {{U"t", U"x", U"r", U"get_r"}, U""},
      {{U"t", U"2x", U"r", U"get_r"}, U"2x is not a valid symbol name"},
      {{U"t", U"x", U"", U"get_r"}, U"<empty> is not a valid symbol name"},
      {{U"t", U"x y", U"r", U"get_r"}, U"x y is not a valid symbol name"},
      {{U"t", U"t", U"r", U"get_r"}, U"t is given to both t and x"},
      {{U"u", U"t", U"r", U"get_r"}, U""},  // t is free once renamed
      {{U"t", U"x", U"r", U"r"}, U"r is given to both r and get_r"},
  };
  for (const Case& c : cases) {
    refactor_run_update(run, c.names, {});
    EXPECT_EQ(c.why, refactor_run_refusal(run)) << (&c - cases);
  }
}

TEST(RefactorRunTest, OkInsertsAsOneUndoStepUnlessTheTextChanged) {
  EditRecord r = refactor_script();
  RefactorRun run;
  ASSERT_TRUE(refactor_run_start(r, kSel, &run));
  refactor_run_update(run, {U"t", U"in", U"r", U"get_r"}, {});
  // The selected text changed meanwhile: nothing is inserted.
  EditRecord changed = refactor_script();
  changed.buf.replace_line(3, U"r←t×3");
  EXPECT_FALSE(refactor_run_finish(run, changed));
  EXPECT_EQ(U"r←t×3", changed.buf.line(3));
  EXPECT_EQ(kRefactorScript.size(), changed.buf.line_count());
  // The selection as the keys made it: it goes with the insertion (its
  // places hold other text then).
  r.text_sel = true;
  r.tsel_line = 2;
  r.tsel_column = 0;
  r.buf.set_caret(3, 5);
  ASSERT_TRUE(refactor_run_finish(run, r));
  EXPECT_FALSE(r.text_sel);
  EXPECT_EQ((L{U":Namespace N", U"∇ r ←get_r in ;t", U"t←in+1", U"r←t×2", U"∇", U"", U"∇ Main", U" r ←get_r x ",
               U"t←x+1", U"r←t×2", U"∇", U":EndNamespace"}),
            r.buf.texts());
  ASSERT_TRUE(r.buf.undo(true));
  EXPECT_EQ(kRefactorScript, r.buf.texts());
}

}  // namespace
}  // namespace tv::test
