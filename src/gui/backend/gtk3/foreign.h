// Widgets made in this process by another binding of the same toolkit (a
// NetControl's widget, made by Gtk# in the Mono domain).
#pragma once
#include <gtk/gtk.h>

namespace tv::gui::gtk3 {

// The widget behind a pointer handed over by the .NET layer, or a label
// saying it is missing when the pointer is no widget with no parent yet
// (a widget placed elsewhere already is never taken from its place).
GtkWidget* foreign_widget(void* pointer);

}  // namespace tv::gui::gtk3
