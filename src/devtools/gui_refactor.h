// The GTK session's Refactor as Method dialog, its side in the
// interpreter: the selection analysed when a script's editor asks for it,
// the dialog's rows, call and method made again from the names and types
// the user gives, the names refused, and the method and call inserted at
// OK. The dialog does not wait: each answer arrives as an event of the
// session's loop and is served here.
#pragma once
#include <string>
#include <vector>

#include "editor/edit.h"
#include "editor/refactor.h"
#include "gui/backend/session_screen.h"

namespace tv {

// One run of the dialog: the window and selection it is for, the selected
// text as it was (OK inserts nothing once it has changed), the analysis,
// and the names the user has given (one for each of the analysis' names,
// in its order).
struct RefactorRun {
  int window = 0;
  editor::Selection sel;
  std::vector<std::u32string> selected;
  editor::RefactorRecord rec;
  std::vector<std::u32string> names;
};

// Starts a run for the window's selection; false when there is nothing to
// refactor (no selection, a read-only window).
bool refactor_run_start(const editor::EditRecord& r, const editor::Selection& sel, RefactorRun* run);
// The user's names and types (indexes into the type list, -1 unchanged;
// "Unknown" changes nothing) taken in: the header and the method's lines
// made again through them, and the call (which keeps the caller's names
// of results and arguments: only the function's name is renamed there). Sizes that differ from the rows' are
// ignored.
void refactor_run_update(RefactorRun& run, const std::vector<std::u32string>& names, const std::vector<int>& types);
// What the dialog shows now (with `message` in place of the hint).
gui::RefactorDialogSpec refactor_run_spec(const RefactorRun& run, const std::u32string& message = {});
// Why OK cannot insert these names: a new name that is not one valid APL
// name ("2x is not a valid name"), or one new name given to two names;
// empty when they are fine. A name left as it was (⎕IO as ⎕IO) is fine.
std::u32string refactor_run_refusal(const RefactorRun& run);
// OK: the call and the method inserted into the window, one undo step.
// False (nothing inserted) when its selected text is not what it was.
bool refactor_run_finish(const RefactorRun& run, editor::EditRecord& r);

}  // namespace tv
