// Widgets of another binding of the toolkit in this process.
#include "gui/backend/gtk3/foreign.h"

namespace tv::gui::gtk3 {

GtkWidget* foreign_widget(void* pointer) {
  // The pointer is checked as a GObject instance of the widget type before
  // it is used: GTK_IS_WIDGET reads its class through the instance.
  if (pointer && G_TYPE_CHECK_INSTANCE_TYPE(pointer, GTK_TYPE_WIDGET) && !GTK_IS_WINDOW(pointer) &&
      !gtk_widget_get_parent(GTK_WIDGET(pointer))) {
    GtkWidget* w = GTK_WIDGET(pointer);
    gtk_widget_show(w);
    return w;
  }
  return gtk_label_new("");
}

}  // namespace tv::gui::gtk3
