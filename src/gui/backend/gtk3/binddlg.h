// The options dialog of Create bound file in the GTK session and its
// version dialog: check boxes, the command line and icon file, and a
// Version button opening a grid of (identifier, value) rows with a pop-up
// menu (an "&Add" submenu of the kind's identifiers, grayed when already
// in the grid, Add Row, Delete Row).
//
// Neither waits: a box changed, the version dialog's OK, OK and Cancel
// (also Escape and closing it) go to SessionEvents::bind_answer with the
// token; the interpreter shows it again with the same token (the boxes as
// they now stand, a refusal) or closes it. Handlers are noexcept.
#pragma once
#include <gtk/gtk.h>

#include "gui/backend/session_screen.h"

namespace tv::gui::gtk3 {

void bind_dialog_show(GtkWindow* owner, int token, const BindDialogSpec& spec, const SessionEvents* events);
void bind_dialog_end(int token);

}  // namespace tv::gui::gtk3
