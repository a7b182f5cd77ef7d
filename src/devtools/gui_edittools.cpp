// The tool bar of edit and trace frames (gui_edittools.h).
#include "devtools/gui_edittools.h"

#include <algorithm>

#include "editor/edit.h"
#include "editor/refactor.h"
#include "editor/search.h"
#include "base/keys.h"
#include "threads/aplthreads.h"

namespace tv {

namespace {

// Which windows show a row.
enum EditToolShown : uint8_t {
  ETS_ALWAYS,
  ETS_TRACE,
  ETS_EDITOR,
  ETS_CODE_EDITOR,    // an editor of a function or a script
  ETS_SCRIPT_EDITOR,  // an editor of a script
  ETS_SCRIPT_OR_TRACE,
};

// The shown field only filters; the others are copied into the button. A command may have two
// rows, as ETC_QUIT does with different tips, as long as no window shows both.
struct EditToolRow {
  int command;
  int style;
  const char32_t* tip;
  const char* icon;  // a named icon of the theme
  EditToolShown shown;
};

// In the bar's order. Quit (304) is "Save changes and return" in an
// editor; both send EP.
constexpr EditToolRow kEditToolRows[] = {
    {ETC_EXECUTE, gui::TOOL_BUTTON, U"Execute expression", "media-playback-start-symbolic", ETS_TRACE},
    {ETC_TRACE_INTO, gui::TOOL_BUTTON, U"Trace into expression", "go-jump-symbolic", ETS_TRACE},
    {ETC_BACK, gui::TOOL_BUTTON, U"Go back one line", "go-up-symbolic", ETS_TRACE},
    {ETC_SKIP, gui::TOOL_BUTTON, U"Skip current line", "go-down-symbolic", ETS_TRACE},
    {ETC_CALLER, gui::TOOL_BUTTON, U"Stop on next line of calling function", "go-top-symbolic", ETS_TRACE},
    {ETC_CONTINUE, gui::TOOL_BUTTON, U"Continue execution of this thread", "media-seek-forward-symbolic", ETS_TRACE},
    {ETC_CONTINUE_ALL, gui::TOOL_BUTTON, U"Continue execution of all threads", "media-skip-forward-symbolic", ETS_TRACE},
    {ETC_EDIT, gui::TOOL_BUTTON, U"Edit name", "document-edit-symbolic", ETS_TRACE},
    {ETC_QUIT, gui::TOOL_BUTTON, U"Quit this function", "application-exit-symbolic", ETS_TRACE},
    {ETC_INTERRUPT, gui::TOOL_BUTTON, U"Interrupt", "process-stop-symbolic", ETS_TRACE},
    {ETC_CLEAR_MARKS, gui::TOOL_BUTTON, U"Clear trace/stop/monitor for this object", "edit-clear-all-symbolic", ETS_TRACE},
    {ETC_LINE_NUMBERS, gui::TOOL_CHECK, U"Toggle line numbers", "view-list-ordered-symbolic", ETS_ALWAYS},
    {ETC_COMMENT, gui::TOOL_BUTTON, U"Comment selected text", "format-indent-more-symbolic", ETS_CODE_EDITOR},
    {ETC_UNCOMMENT, gui::TOOL_BUTTON, U"Uncomment selected text", "format-indent-less-symbolic", ETS_CODE_EDITOR},
    {ETC_QUIT, gui::TOOL_BUTTON, U"Save changes and return", "application-exit-symbolic", ETS_EDITOR},
    {0, gui::TOOL_SEPARATOR, U"", "", ETS_ALWAYS},
    {ETC_SEARCH_BOX, gui::TOOL_SEARCH_BOX, U"", "", ETS_ALWAYS},
    {gui::TOOL_FIND_NEXT, gui::TOOL_BUTTON, U"Search for next match", "go-next-symbolic", ETS_ALWAYS},
    {gui::TOOL_FIND_PREVIOUS, gui::TOOL_BUTTON, U"Search for previous match", "go-previous-symbolic", ETS_ALWAYS},
    {ETC_HIDDEN, gui::TOOL_CHECK, U"Search hidden text", "view-reveal-symbolic", ETS_ALWAYS},
    {ETC_MATCH_CASE, gui::TOOL_CHECK, U"Match case", "font-select-symbolic", ETS_ALWAYS},
    {0, gui::TOOL_SEPARATOR, U"", "", ETS_SCRIPT_OR_TRACE},
    {ETC_AS_METHOD, gui::TOOL_BUTTON, U"Refactor text as method", "insert-object-symbolic", ETS_SCRIPT_EDITOR},
    {ETC_AS_FIELD, gui::TOOL_BUTTON, U"Refactor text as field", "insert-text-symbolic", ETS_SCRIPT_EDITOR},
    {ETC_AS_PROPERTY, gui::TOOL_BUTTON, U"Refactor text as property", "insert-link-symbolic", ETS_SCRIPT_EDITOR},
};

// Combines the window's kind with the bits of its edit type. The type counts only for an editor: a
// tracer gets its rows whatever it traces, and a kind other than 1 or 2 gets just the ETS_ALWAYS
// rows.
bool edit_tool_shown(EditToolShown shown, int kind, uint32_t type) {
  bool trace = kind == 1, editor = kind == 2;
  bool function = (type & editor::EDT_FUNCTION) != 0, script = (type & editor::EDT_SCRIPTS) != 0;
  switch (shown) {
    case ETS_ALWAYS: return true;
    case ETS_TRACE: return trace;
    case ETS_EDITOR: return editor;
    case ETS_CODE_EDITOR: return editor && (function || script);
    case ETS_SCRIPT_EDITOR: return editor && script;
    case ETS_SCRIPT_OR_TRACE: return trace || (editor && script);
  }
  // Reached only by a value outside the enumeration; each named one returns above.
  return false;
}

}  // namespace

// Filters the table in its own order, so moving a row moves the button. A function's editor gets
// 10 entries, one of them a separator; a script's editor gets 14, with the second separator and
// three refactoring buttons; a variable's editor gets 8. A tracer passes 19 rows and ends with 18
// once the trailing separator is dropped.
std::vector<gui::ToolButtonSpec> edit_toolbar_buttons(int kind, uint32_t type, const std::vector<std::u32string>& history) {
  std::vector<gui::ToolButtonSpec> out;
  for (const EditToolRow& row : kEditToolRows) {
    if (!edit_tool_shown(row.shown, kind, type)) continue;
    gui::ToolButtonSpec b;
    b.command = row.command;
    b.style = row.style;
    b.tip = row.tip;
    b.icon = row.icon;
    // The earlier search texts go only to the search box; the other entries leave choices as they
    // were constructed.
    if (row.style == gui::TOOL_SEARCH_BOX) b.choices = history;
    out.push_back(std::move(b));
  }
  // A trailing separator (a trace window's, whose refactoring buttons a
  // script's editor alone shows) separates nothing.
  if (!out.empty() && out.back().style == gui::TOOL_SEPARATOR) out.pop_back();
  return out;
}

// Replaces what *tids held, and tids must not be null. The choices are built from the sorted
// numbers, so position i in the box is thread (*tids)[i]; a caller can turn a chosen position back
// into a thread as long as it keeps that vector unchanged.
gui::ToolButtonSpec edit_thread_box(int32_t shown, std::vector<int32_t>* tids) {
  *tids = thread_tids();
  // Thread 0 is there before any thread was started.
  if (std::find(tids->begin(), tids->end(), 0) == tids->end()) tids->push_back(0);
  // Sorting must follow the insertion of 0, which was added at the end. With threads 3 and 1 the
  // list becomes 0, 1, 3, and shown = 3 makes position 2 the chosen one.
  std::sort(tids->begin(), tids->end());
  gui::ToolButtonSpec b;
  b.command = ETC_THREAD_BOX;
  b.style = gui::TOOL_LIST_BOX;
  b.tip = U"Show the calls of another thread";
  for (size_t i = 0; i < tids->size(); ++i) {
    std::string t = std::to_string((*tids)[i]) + ": Tid";
    b.choices.emplace_back(t.begin(), t.end());
    // When no number equals shown, chosen keeps the default of ToolButtonSpec.
    if ((*tids)[i] == shown) b.chosen = static_cast<int>(i);
  }
  return b;
}

// Sets exactly one field for each command it knows, so a caller can tell from the field that is
// set which way to serve the click. The thread box and the search box have no case and give the
// empty action.
EditToolAction edit_toolbar_action(int command) {
  EditToolAction a;
  switch (command) {
    case ETC_EXECUTE: a.code = IC_ER; break;
    case ETC_TRACE_INTO: a.code = IC_TC; break;
    case ETC_BACK: a.code = IC_BK; break;
    case ETC_SKIP: a.code = IC_FD; break;
    // The codes written as numbers agree with the keys of the command table where both have them:
    // -43 is also the key of "[Edit]".
    case ETC_CALLER: a.code = -82; break;        // BH
    case ETC_CONTINUE: a.code = -87; break;      // RM
    case ETC_CONTINUE_ALL: a.code = -109; break; // MA
    case ETC_EDIT: a.code = -43; break;          // ED
    case ETC_QUIT: a.code = IC_EP; break;
    // Has no input code to send; it is marked by a flag of its own.
    case ETC_INTERRUPT: a.interrupt = true; break;
    case ETC_CLEAR_MARKS: a.code = -88; break;   // CB
    case ETC_COMMENT: a.code = -94; break;       // AO
    case ETC_UNCOMMENT: a.code = -95; break;     // DO
    // Line numbers as View > Line Numbers: the column of the edit type.
    case ETC_LINE_NUMBERS: a.command = 16436; break;
    // An option bit for the caller to flip, not a new state: this function does not know whether
    // the button is down.
    case ETC_HIDDEN: a.option = editor::SO_HIDDEN; break;
    case ETC_MATCH_CASE: a.option = editor::SO_MATCH_CASE; break;
    // The same commands that edit_refactor_menu puts in its items, so button and menu item lead to
    // one action; edit_menu_button maps them back.
    case ETC_AS_METHOD: a.command = editor::RC_ADD_METHOD; break;
    case ETC_AS_PROPERTY: a.command = editor::RC_ADD_PROPERTY; break;
    case ETC_AS_FIELD: a.command = editor::RC_ADD_FIELD; break;
    default: break;
  }
  return a;
}

// Accepts null for a frame without a window. The menu keeps its three items in that case, all of
// them disabled.
gui::MenuSpec edit_refactor_menu(const editor::EditRecord* r) {
  editor::RefactorMenu m;
  if (r && !r->read_only) m = editor::refactor_menu_state(*r);
  // Repeats the test because m holds only its defaults when the state was not asked for; joining
  // can to each item disables it whatever those defaults are.
  bool can = r && !r->read_only;
  return {U"&Refactor",
          {{U"Add text as &Field", editor::RC_ADD_FIELD, can && m.field},
           {U"Add text as &Property", editor::RC_ADD_PROPERTY, can && m.property},
           {U"Add text as &Method", editor::RC_ADD_METHOD, can && m.method}}};
}

// Lets a change to a menu item be applied to the matching button as well. A number without a
// refactoring button comes back unchanged, so the result is not necessarily a command of the bar.
int edit_menu_button(int command) {
  switch (command) {
    case editor::RC_ADD_FIELD: return ETC_AS_FIELD;
    case editor::RC_ADD_PROPERTY: return ETC_AS_PROPERTY;
    case editor::RC_ADD_METHOD: return ETC_AS_METHOD;
    default: return command;
  }
}

}  // namespace tv
