// The tool bar of an edit or trace frame: buttons that send commands to
// the frame, check buttons whose state the interpreter sets, and the
// search box with its next and previous buttons; and the structure pane
// beside an edit frame's grid.
//
// Each holds the frame's number, never a pointer to the frame; their
// handlers are noexcept and only report to the interpreter's
// SessionEvents. They go with the frame's widgets.
#pragma once
#include <gtk/gtk.h>

#include <vector>

#include "gui/backend/session_screen.h"

namespace tv::gui::gtk3 {

// A tool bar for the frame, without buttons and hidden until it has some;
// Enter in its search box gives the keyboard back to `grid`.
GtkWidget* edit_toolbar_new(int frame, GtkWidget* grid, const SessionEvents* events);
// Its buttons (none: it hides). The same list again changes nothing.
void edit_toolbar_set(GtkWidget* bar, const std::vector<ToolButtonSpec>& buttons);
// A check button's state, set without reporting it as a click. False when
// the bar has no such button.
bool edit_toolbar_check(GtkWidget* bar, int command, bool on);

// The structure pane (a tree in a scrolled window, 150 pixels wide),
// hidden until it has rows; Enter or a double click on a row gives the
// keyboard back to `grid`.
GtkWidget* edit_tree_new(int frame, GtkWidget* grid, const SessionEvents* events);
// Its rows (none: it hides); the same rows again change nothing.
void edit_tree_set(GtkWidget* pane, const std::vector<TreeRowSpec>& rows);

}  // namespace tv::gui::gtk3
