// The tool bar of the GTK session's edit and trace frames (ToolBarsOnEdit,
// on unless set to 0): which buttons a window shows, in order, and what a
// click on each asks of the window.
//
// A trace window: Execute, Trace into, Back, Skip, Stop on the caller's
// next line, Continue this thread, Continue all threads, Edit, Quit,
// Interrupt, Clear marks; every window: Line numbers (a check button);
// a function's or a script's editor: Comment and Uncomment; an editor:
// Save and return; every window: the search box with Next and Previous,
// Search hidden text and Match case (check buttons); a script's editor
// and a trace window: a separator, and the script's Refactor buttons.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gui/backend/session_screen.h"

namespace tv {
namespace editor {
struct EditRecord;
}

// The bar's commands.
enum EditToolCommand : int {
  ETC_EXECUTE = 300, ETC_TRACE_INTO = 301, ETC_BACK = 302, ETC_SKIP = 303, ETC_QUIT = 304, ETC_EDIT = 305,
  ETC_CALLER = 306, ETC_CONTINUE = 307, ETC_INTERRUPT = 308, ETC_CLEAR_MARKS = 309, ETC_CONTINUE_ALL = 311,
  ETC_SEARCH_BOX = 312, ETC_COMMENT = 315, ETC_UNCOMMENT = 316, ETC_LINE_NUMBERS = 317, ETC_HIDDEN = 319,
  ETC_AS_METHOD = 320, ETC_AS_PROPERTY = 321, ETC_AS_FIELD = 322, ETC_MATCH_CASE = 323, ETC_THREAD_BOX = 310,
};

// The buttons of a window of `kind` (1 a tracer, 2 an editor) on an object
// of edit type `type` (editor/edit.h); the search box lists `history`.
std::vector<gui::ToolButtonSpec> edit_toolbar_buttons(int kind, uint32_t type, const std::vector<std::u32string>& history);

// The thread box a trace frame's bar starts with under SingleTrace: the
// APL threads there are now in number order as "TID: Tid" (their numbers
// in *tids), the thread `shown` chosen (the one whose calls the frame
// traces; none when it has ended).
gui::ToolButtonSpec edit_thread_box(int32_t shown, std::vector<int32_t>* tids);

// What a click on a button asks: an input code sent to the window, a
// session command served as the menu's, a search option bit flipped, or
// the interrupt. All zero (and false) for no command of the bar, and for
// the search buttons, which come with their text.
struct EditToolAction {
  int32_t code = 0;
  int command = 0;
  uint32_t option = 0;
  bool interrupt = false;
};
EditToolAction edit_toolbar_action(int command);

// The frames' "&Refactor" menu: Add text as Field, Property and Method,
// commands the tool bar's Refactor buttons run (edit_menu_button), enabled
// as the editor's refactoring menu state says for the window (none
// without one, or for a read-only one).
gui::MenuSpec edit_refactor_menu(const editor::EditRecord* r);
// The tool bar button whose command a menu command runs (the command
// itself when it has none).
int edit_menu_button(int command);

}  // namespace tv
