// Dragging a tab out of a notebook (the Debugger's thread tabs): the first
// button pressed on a tab and moved past the toolkit's drag threshold
// starts a drag whose outline, the size of the notebook, follows the
// pointer as four thin pop-up windows (no compositor need be there); let
// go, the tab's page and the screen point go to the notebook's handler.
// Escape before the button is let go gives the drag up. A press that does
// not move that far stays a plain click: the notebook selects the tab.
//
// Interpreter thread only, in the toolkit's handlers; the handler runs
// from an idle callback once the notebook is done with the release, so it
// may take the page away or destroy the notebook.
#pragma once
#include <gtk/gtk.h>

namespace tv::gui::gtk3 {

// The tab's page let go at the screen point x, y (pixels).
using TabDropped = void (*)(GtkWidget* page, int x, int y);

// Makes the notebook's tabs draggable; `window` is the notebook's window
// (it hears Escape).
void tab_drag_attach(GtkNotebook* notebook, GtkWidget* window, TabDropped dropped);

}  // namespace tv::gui::gtk3
