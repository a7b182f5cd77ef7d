// Refactoring commands of edit windows on scripts: new members from the
// name under the caret (field, property, method) and "Refactor as Method",
// which turns selected lines into a function and a call of it.
//
// The model lives here; a windowing host supplies the dialog in which the
// user renames the names found and changes their roles (RefactorDialog).
// Without one, the method is made as the analysis found it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editor/edit.h"
#include "editor/outline.h"

namespace tv::editor {

// Command numbers of the refactoring commands.
enum RefactorCommand : int {
  RC_ADD_FIELD = 16674,
  RC_ADD_PROPERTY = 16675,
  RC_ADD_METHOD = 16676,
  RC_MOVE_TO_CLASS = 16677,
};

// The lines of a new member of an outline kind (50 class, 56 property,
// 60 field, 61 function, 255 constructor; one empty line for any other),
// named by text, and the line of it that takes the caret.
struct MemberSkeleton {
  std::vector<std::u32string> lines;
  int32_t caret = 0;
};
MemberSkeleton member_skeleton(int kind, const std::u32string& text);

// Where lines of a member of `kind` go: before the first member of that
// kind lying directly in the innermost container of `container_kind`
// around `line` (outside every such container when none is around it;
// a property's accessors are no functions), else at `line` itself, but
// never above the first line.
int32_t member_insert_line(const std::vector<OutlineNode>& outline, int32_t line_count, int32_t line, int kind,
                           int container_kind);

// Inserts the lines at member_insert_line as one undo step; the caret goes
// to line `caret` of them (column 0). Returns the line of the first.
int32_t insert_member_lines(EditRecord& r, int32_t line, const std::vector<std::u32string>& lines, int kind,
                            int container_kind, int32_t caret);

// Roles of the names of a selection: one bit each.
enum NameRole : uint32_t {
  ROLE_UNKNOWN = 0,
  ROLE_LOCAL = 1,
  ROLE_GLOBAL = 2,
  ROLE_RESULT = 4,
  ROLE_LEFT = 8,
  ROLE_RIGHT = 16,
  ROLE_FUNCTION = 32,
};
// "Unknown", "Local", "Global", "Result", "Left Argument", "Right Argument", "Function Name".
const char32_t* role_text(uint32_t role);
// The role a choice k of the Type list (0 "Unknown" … 5 "Right Argument")
// gives; 0 changes nothing.
uint32_t role_of_choice(int k);

struct RefactorName {
  int32_t line;    // 1-origin, into RefactorRecord::lines
  int32_t column;  // 0-origin
  int32_t length;
  uint32_t role;
};

struct RefactorRecord {
  std::vector<std::u32string> lines;   // the selection, then the method text (header first)
  std::vector<RefactorName> names;
  std::vector<std::u32string> method;  // the method's lines as they will be inserted (no ∇)
  std::u32string call;                 // the call line
  std::u32string name_text(const RefactorName& n) const { return lines[n.line - 1].substr(n.column, n.length); }
};

// Finds the names of the record's lines outside braces and gives them
// roles: a name assigned before it is read is a local, a name first met on
// the right of an arrow a right argument, the last new name the result.
// With a header, its first line is the function's header, whose name
// becomes an entry of role 32.
void refactor_analyse(RefactorRecord& r, bool with_header);
// The header of the method: results ← left function right ;locals. With
// `generated`, the function is named get_ and each result's name.
std::u32string refactor_header_text(const RefactorRecord& r, bool generated);
std::u32string refactor_call_text(const RefactorRecord& r);
// The lines with each name outside braces replaced through the pairs
// (old name, new name).
std::vector<std::u32string> refactor_rename_lines(
    const std::vector<std::u32string>& lines,
    const std::vector<std::pair<std::u32string, std::u32string>>& mapping);

// The dialog in which the user renames and changes roles: it may change
// r.method and r.call; false is Cancel. The host installs one.
using RefactorDialog = std::function<bool(RefactorRecord& r)>;
void refactor_set_dialog(RefactorDialog d);

// Which refactoring commands the menu of a window offers now.
struct RefactorMenu {
  bool field = false, property = false, method = false, move_to_class = true;
};
RefactorMenu refactor_menu_state(const EditRecord& r);

// Runs a refactoring command on a window (sel: its selection, used by
// Refactor as Method). False when nothing changed.
bool refactor_command(EditRecord& r, int command, const Selection& sel);
// Refactor as Method on the selection: the call and the method inserted
// as one undo step. False when nothing changed (no selection, Cancel).
bool refactor_as_method(EditRecord& r, const Selection& sel);
// Its two halves, for a host whose dialog answers later: the record of the
// selection analysed (false: no selection, or a read-only window), and
// the record's call and method inserted for the selection (false when
// the window cannot take them).
bool refactor_prepare(const EditRecord& r, const Selection& sel, RefactorRecord* out);
bool refactor_insert(EditRecord& r, const Selection& sel, const RefactorRecord& rec);
// The text of the selection, a line for each of its lines (a selection
// ending at the start of a line leaves that line out).
std::vector<std::u32string> selection_texts(const EditRecord& r, const Selection& sel);

}  // namespace tv::editor
