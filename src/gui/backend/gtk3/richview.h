// A RichEdit's text view showing rich text: each run of the document with
// its font, size, colour, bold, italic, underline and strike-through as
// text tags; the view wraps at a width given in the toolkit's units (0: its
// own width).
#pragma once
#include <gtk/gtk.h>

#include <string>

namespace tv::gui::gtk3 {

void richview_show(GtkWidget* view, const std::string& rtf, int wrap);

}  // namespace tv::gui::gtk3
