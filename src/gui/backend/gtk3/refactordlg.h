// The Refactor as Method dialog of the GTK session: a grid of the names
// found in the selected text (the name, its new name typed in place, its
// type chosen from a list), the call line and the method as they will be
// inserted, a line for a hint or a refusal, OK and Cancel.
//
// It never waits: each change, OK and Cancel (also Escape and closing it)
// go to SessionEvents::refactor_answer with the token; the interpreter
// shows it again with the same token (a refusal, the method made again) or
// closes it. Its handlers are noexcept and only report.
#pragma once
#include <gtk/gtk.h>

#include "gui/backend/session_screen.h"

namespace tv::gui::gtk3 {

// Shows the dialog over `owner` (null: over none), or, with the token of
// the one shown, changes its call, method, message and types. A new token
// replaces a dialog shown.
void refactor_dialog_show(GtkWindow* owner, int token, const RefactorDialogSpec& spec, const SessionEvents* events);
// Closes the dialog of that token (none: nothing).
void refactor_dialog_end(int token);

}  // namespace tv::gui::gtk3
