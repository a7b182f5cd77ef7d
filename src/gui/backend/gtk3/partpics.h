// Pictures from a control's ImageList on its parts (partpics.cpp): a
// tool bar's button, a notebook's tab, a ButtonEdit's button and the items
// of a ComboEx's list. Null or empty pictures take a picture away.
#pragma once
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gui/backend/backend.h"

namespace tv::gui::gtk3 {

// A tool button's picture over its caption (the bar then shows both).
void toolbutton_picture(GtkWidget* toolbar, GtkWidget* button, const Picture* p);
// A notebook tab's text, and its picture before the text (kept for the
// text's changes).
void tab_text(GtkWidget* notebook, GtkWidget* page, const std::string& text);
void tab_picture(GtkWidget* notebook, GtkWidget* page, const Picture* p);
// The picture on the button beside a ButtonEdit's entry (`box` holds both);
// none: the drop-down arrow.
void buttonedit_picture(GtkWidget* box, const Picture* p);
// A combo box's items' pictures, one for each row (empty: none).
void combo_pictures(GtkWidget* combo, const std::vector<Picture>& pictures);

}  // namespace tv::gui::gtk3
