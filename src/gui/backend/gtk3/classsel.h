// Move to Class's class selector in GTK: a small window at the pointer,
// owned by an edit frame, holding the workspace's tree as the interpreter
// gives its nodes, with the keyboard in the tree.
//
// It never waits: a node opened whose children are not known yet goes to
// SessionEvents::class_selector (CLASSSEL_EXPAND) and opens when they
// come; a key pressed in the tree, the window losing the keyboard or
// going with its owner closes it (CLASSSEL_CLOSED). Its handlers are
// noexcept and only report.
#pragma once
#include <gtk/gtk.h>

#include <vector>

#include "gui/backend/session_screen.h"

namespace tv::gui::gtk3 {

// Shows the selector over `owner` (null: over none) at the pointer, or,
// with the token of the one shown, the nodes it shows now. A new token
// replaces a selector shown.
void class_selector_show(GtkWindow* owner, int token, const std::vector<ToolNode>& nodes, const SessionEvents* events);
// Closes the selector of that token (none: nothing); nothing is reported.
void class_selector_end(int token);

}  // namespace tv::gui::gtk3
