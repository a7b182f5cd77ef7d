// Text dropped from another program onto the character grids of the
// session's frames (the session log, edit and trace windows).
#pragma once
#include <gtk/gtk.h>

#include <string>

#include "gui/backend/session_screen.h"

namespace tv::gui::gtk3 {

// What a grid's frame offers the drop target.
struct TextDropSite {
  const SessionEvents* events = nullptr;
  // The size of a character cell in pixels (0 before the font is measured).
  void (*cell_size)(int* w, int* h) = nullptr;
  // Names dragged from the Workspace Explorer (kNamesTarget's data) let go
  // on the frame: whether they went in.
  bool (*names)(int frame, const std::string& data) = nullptr;
};

// Makes the grid `area` of frame `frame` a drop target for text/plain (any
// program) and for the Explorer's names (this program). A drag of text
// shows a caret 2 pixels wide at the cell under the pointer and offers a
// move, or a copy while Ctrl is held; the text let go goes in at that cell.
void text_drop_attach(GtkWidget* area, int frame, const TextDropSite* site);
// Draws the drop caret over the grid `area` when a drag shows it there (the
// grid's draw handler calls it last).
void text_drop_paint(GtkWidget* area, cairo_t* cr);

}  // namespace tv::gui::gtk3
