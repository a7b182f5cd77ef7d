// Move to Class in the GTK session: the class selector, a small window at
// the pointer over a script's editor that shows the workspace's tree ("#"
// and "⎕SE", their namespaces and classes, each namespace's folders of
// variables and of functions) for the name under the editor's caret. It
// changes nothing in the script, and it does not wait: a node the user
// opens is filled when the session next serves its tools, and the window
// goes by itself when it loses the keyboard or takes a key.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "devtools/wstree.h"
#include "editor/edit.h"
#include "gui/backend/session_screen.h"
#include "gui/backend/tools_screen.h"

namespace tv {

// One selector: the window it is for, the name it was opened on, the tree
// (classes shown as namespaces) and the ids its nodes are shown by (a
// node's key is its ancestors' texts and its own, "/" between).
struct ClassSelectorRun {
  int window = 0;
  std::u32string name;
  devtools::WsTree tree{false};
  std::map<std::u32string, int> ids;
  int next_id = 1;
};

// The name under the caret of the window (empty: none).
std::u32string class_selector_name(const editor::EditRecord& r);
// Starts a selector for the window on its current name, "#" and "⎕SE"
// shown closed; false (nothing to show) without a name under the caret.
bool class_selector_start(const editor::EditRecord& r, ClassSelectorRun* run);
// The nodes shown: each root, and under each open node its children in
// the tree's order; a node keeps its id as long as the selector shows.
std::vector<gui::ToolNode> class_selector_nodes(ClassSelectorRun& run);
// The node of that id opened (filled from the workspace as it is now);
// false when the selector has no such node or it cannot open.
bool class_selector_expand(ClassSelectorRun& run, int id);

// The session's side. MoveToClass given for the edit window `number` in
// `frame`: the selector shown over it at the pointer (one replaces the one
// shown), or nothing without a name under the caret.
void class_selector_command(gui::SessionScreen* scr, int frame, int number);
// The selector's events (SessionEvents::class_selector): recorded, and
// `wake` asks the session to call class_selector_serve at the prompt.
void class_selector_attach(gui::SessionEvents& events, void (*wake)());
// Serves the events recorded: a node opened is filled and shown again, a
// selector closed is forgotten.
void class_selector_serve(gui::SessionScreen* scr);

}  // namespace tv
