// TvkFixed (see fixed.h).
#include "gui/backend/gtk3/fixed.h"

#include <algorithm>

namespace tv::gui::gtk3 {

namespace {

// The rectangle asked for, relative to the container's corner. It is kept apart from the child's
// allocation, which may be larger.
struct Rect {
  int x, y, w, h;
};

const char kRect[] = "tvk-rect";

struct TvkFixed {
  GtkFixed parent;
};
struct TvkFixedClass {
  GtkFixedClass parent_class;
};

GType tvk_fixed_get_type();
G_DEFINE_TYPE(TvkFixed, tvk_fixed, GTK_TYPE_FIXED)

Rect rect_of(GtkWidget* child) {
  auto* r = static_cast<Rect*>(g_object_get_data(G_OBJECT(child), kRect));
  return r ? *r : Rect{0, 0, 0, 0};
}

// Serves for both width and height. The children are not asked, so a large child cannot push the
// container's parent wider.
void no_size(GtkWidget*, gint* min, gint* nat) {
  *min = 0;
  *nat = 0;
}

void allocate(GtkWidget* widget, GtkAllocation* a) {
  gtk_widget_set_allocation(widget, a);
  if (gtk_widget_get_has_window(widget) && gtk_widget_get_realized(widget))
    gdk_window_move_resize(gtk_widget_get_window(widget), a->x, a->y, a->width, a->height);
  // Allocations count from the nearest window. Without a window of its own the container adds its
  // own position: at (10, 20) a child placed at (5, 5) goes to (15, 25).
  int ox = gtk_widget_get_has_window(widget) ? 0 : a->x;
  int oy = gtk_widget_get_has_window(widget) ? 0 : a->y;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = kids; l; l = l->next) {
    GtkWidget* c = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(c)) continue;
    Rect r = rect_of(c);
    GtkRequisition min;
    // GTK expects a widget to be measured before it is allocated. A 40 × 12 child with a minimum
    // of 60 × 30 is allocated 60 × 30, and draw cuts it back.
    gtk_widget_get_preferred_size(c, &min, nullptr);
    GtkAllocation ca{ox + r.x, oy + r.y, std::max(r.w, min.width), std::max(r.h, min.height)};
    gtk_widget_size_allocate(c, &ca);
  }
  g_list_free(kids);
}

// Draws the children in container order, later ones on top. Here the origin is the container's
// corner, so no offset is added as in allocate. Save and restore keep one child's clip from
// narrowing the next one's.
gboolean draw(GtkWidget* widget, cairo_t* cr) {
  GList* kids = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = kids; l; l = l->next) {
    GtkWidget* c = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(c)) continue;
    Rect r = rect_of(c);
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, std::max(r.w, 0), std::max(r.h, 0));
    cairo_clip(cr);
    gtk_container_propagate_draw(GTK_CONTAINER(widget), c, cr);
    cairo_restore(cr);
  }
  g_list_free(kids);
  return FALSE;
}

void tvk_fixed_class_init(TvkFixedClass* k) {
  GtkWidgetClass* w = GTK_WIDGET_CLASS(k);
  w->get_preferred_width = no_size;
  w->get_preferred_height = no_size;
  w->size_allocate = allocate;
  w->draw = draw;
}

void tvk_fixed_init(TvkFixed*) {}

}  // namespace

GtkWidget* tvk_fixed_new() { return GTK_WIDGET(g_object_new(tvk_fixed_get_type(), nullptr)); }

// The first call for a child hangs a Rect on it, freed with the child; later calls overwrite it.
// It is written before the child is added or moved, so allocate finds the new values.
void tvk_fixed_place(GtkWidget* fixed, GtkWidget* child, int x, int y, int w, int h) {
  auto* r = static_cast<Rect*>(g_object_get_data(G_OBJECT(child), kRect));
  if (!r) {
    r = new Rect{};
    g_object_set_data_full(G_OBJECT(child), kRect, r, [](gpointer p) { delete static_cast<Rect*>(p); });
  }
  *r = Rect{x, y, w, h};
  if (gtk_widget_get_parent(child) != fixed) gtk_fixed_put(GTK_FIXED(fixed), child, x, y);
  else gtk_fixed_move(GTK_FIXED(fixed), child, x, y);
  gtk_widget_queue_resize(fixed);
  // A new size can leave the allocation as it was, when the minimum is larger, yet change the
  // clip; so a redraw is asked for as well.
  gtk_widget_queue_draw(fixed);
}

}  // namespace tv::gui::gtk3
