// Modal dialogs of the GTK backend that answer a method at once: the font
// dialog (ChooseFont) and a printer's setup (Setup). Each takes the input of
// the process's windows while rounds of the one event loop (`wait_round`)
// wait for its answer: no nested main loop, no gtk_dialog_run. Escape and
// the close button cancel.
#pragma once
#include <gtk/gtk.h>

#include "gui/backend/backend.h"

namespace tv::gui::gtk3 {

// `owner`: the window the dialog stays above (null: none); `dpi`: the
// screen's dots per inch, for the points the dialogs speak in.
bool font_dialog(void (*wait_round)(int), GtkWindow* owner, int dpi, FontChoice* io);
bool print_setup_dialog(void (*wait_round)(int), GtkWindow* owner, PrintSetup* io);

// A report window that does not wait (Backend::show_report): the heading
// over the text in a read-only, scrolling view, and a Close button; it
// stays above the other windows and goes with its Close button, Escape or
// the window's close button.
void report_window(const std::u32string& title, const std::u32string& heading, const std::u32string& text);

}  // namespace tv::gui::gtk3
