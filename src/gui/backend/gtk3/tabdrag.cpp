// Dragging a notebook's tab out of it (tabdrag.h).
#include "gui/backend/gtk3/tabdrag.h"

#include <algorithm>

#include "gui/backend/gtk3/drags.h"

namespace tv::gui::gtk3 {

namespace {

// The press, motion and release handlers share one record, g_tab, so only one tab can be dragged
// at a time. A press on a tab fills the record, motion past the threshold turns it into a drag,
// and the release queues an idle call for the drop if there was a drag. Release, Escape, the
// notebook's destruction and a further press all finish in tab_drag_end, which empties the record.
constexpr const char* kTabDropped = "tarvok-tab-dropped";

// A non-null page carries a reference owned by this record; notebook carries none, so the destroy
// handler has to clear it.
struct TabDrag {
  GtkNotebook* notebook = nullptr;  // the notebook pressed (null: none)
  GtkWidget* page = nullptr;        // the page of the tab pressed
  double x0 = 0, y0 = 0;            // the pointer at the press (root)
  // With the corner at 500 and the press at 530, dx is 30; a pointer at 700 then puts the outline
  // at 670.
  int dx = 0, dy = 0;               // the press from the notebook's corner
  int w = 0, h = 0;                 // the notebook's size
  bool dragging = false;
  GtkWidget* line[4] = {};
} g_tab;

void tab_outline_at(int x, int y) { screen_outline_show(g_tab.line, x, y, g_tab.w, g_tab.h, 2); }

void tab_drag_end() {
  // The outline goes first, because the reset below forgets the pointers in line.
  screen_outline_hide(g_tab.line);
  if (g_tab.page) g_object_unref(g_tab.page);
  g_tab = TabDrag{};
}

// The page whose tab is at the screen point (null: none).
GtkWidget* tab_page_at(GtkNotebook* nb, double x, double y) {
  for (int i = 0, n = gtk_notebook_get_n_pages(nb); i < n; ++i) {
    GtkWidget* page = gtk_notebook_get_nth_page(nb, i);
    GtkWidget* label = gtk_notebook_get_tab_label(nb, page);
    // A page without a label of its own, or whose label is not on screen, cannot be hit.
    if (!label || !gtk_widget_get_mapped(label)) continue;
    int lx = 0, ly = 0;
    widget_screen_origin(label, &lx, &ly);
    // The tab's padding around its label counts too.
    const int pad = 6;
    int w = gtk_widget_get_allocated_width(label), h = gtk_widget_get_allocated_height(label);
    // A label at 100 that is 50 wide takes x from 94 up to, but not including, 156.
    if (x >= lx - pad && x < lx + w + pad && y >= ly - pad && y < ly + h + pad) return page;
  }
  return nullptr;
}

struct TabDrop {
  GtkWidget* page;
  int x, y;
  TabDropped dropped;
};

gboolean on_tab_drop_idle(gpointer data) noexcept {
  auto* d = static_cast<TabDrop*>(data);
  GtkWidget* parent = gtk_widget_get_parent(d->page);
  // The page may have left its notebook before the idle call ran; the reference keeps it valid for
  // this test, and the drop is then dropped silently.
  if (parent && GTK_IS_NOTEBOOK(parent)) d->dropped(d->page, d->x, d->y);
  g_object_unref(d->page);
  delete d;
  return G_SOURCE_REMOVE;
}

gboolean on_tab_press(GtkWidget* w, GdkEventButton* b, gpointer) noexcept {
  // This stands before the button test, so another button or a double-click event also ends what
  // an earlier press began.
  if (g_tab.notebook) tab_drag_end();
  if (b->button != 1 || b->type != GDK_BUTTON_PRESS) return FALSE;
  GtkNotebook* nb = GTK_NOTEBOOK(w);
  GtkWidget* page = tab_page_at(nb, b->x_root, b->y_root);
  if (!page) return FALSE;
  g_tab.notebook = nb;
  g_tab.page = GTK_WIDGET(g_object_ref(page));
  g_tab.x0 = b->x_root, g_tab.y0 = b->y_root;
  int cx = 0, cy = 0;
  widget_screen_origin(w, &cx, &cy);
  g_tab.dx = static_cast<int>(b->x_root) - cx, g_tab.dy = static_cast<int>(b->y_root) - cy;
  g_tab.w = gtk_widget_get_allocated_width(w), g_tab.h = gtk_widget_get_allocated_height(w);
  return FALSE;  // the notebook selects the tab
}

gboolean on_tab_motion(GtkWidget* w, GdkEventMotion* m, gpointer) noexcept {
  if (g_tab.notebook != GTK_NOTEBOOK(w)) return FALSE;
  if (!g_tab.dragging &&
      !gtk_drag_check_threshold(w, static_cast<int>(g_tab.x0), static_cast<int>(g_tab.y0), static_cast<int>(m->x_root),
                                static_cast<int>(m->y_root)))
    return FALSE;
  // Once set, the threshold is no longer tested, so moving back to the start does not end the
  // drag.
  g_tab.dragging = true;
  tab_outline_at(static_cast<int>(m->x_root) - g_tab.dx, static_cast<int>(m->y_root) - g_tab.dy);
  return TRUE;
}

gboolean on_tab_release(GtkWidget* w, GdkEventButton* b, gpointer) noexcept {
  if (g_tab.notebook != GTK_NOTEBOOK(w) || b->button != 1) return FALSE;
  if (g_tab.dragging) {
    auto dropped = reinterpret_cast<TabDropped>(g_object_get_data(G_OBJECT(w), kTabDropped));
    // The drop takes its own reference, since tab_drag_end below gives up the record's.
    auto* d = new TabDrop{GTK_WIDGET(g_object_ref(g_tab.page)), static_cast<int>(b->x_root), static_cast<int>(b->y_root),
                       dropped};
    g_idle_add(on_tab_drop_idle, d);
  }
  tab_drag_end();
  return FALSE;  // the notebook ends its press
}

gboolean on_tab_window_key(GtkWidget*, GdkEventKey* k, gpointer nb) noexcept {
  // Escape is swallowed only during this notebook's drag; otherwise the window handles it as
  // usual.
  if (!g_tab.dragging || g_tab.notebook != nb || k->keyval != GDK_KEY_Escape) return FALSE;
  tab_drag_end();
  return TRUE;
}

void on_tab_notebook_destroy(GtkWidget* w, gpointer) noexcept {
  if (g_tab.notebook == GTK_NOTEBOOK(w)) tab_drag_end();
}

}  // namespace

void tab_drag_attach(GtkNotebook* notebook, GtkWidget* window, TabDropped dropped) {
  GtkWidget* w = GTK_WIDGET(notebook);
  g_object_set_data(G_OBJECT(w), kTabDropped, reinterpret_cast<gpointer>(dropped));
  gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(w, "button-press-event", G_CALLBACK(on_tab_press), nullptr);
  g_signal_connect(w, "motion-notify-event", G_CALLBACK(on_tab_motion), nullptr);
  g_signal_connect(w, "button-release-event", G_CALLBACK(on_tab_release), nullptr);
  g_signal_connect(w, "destroy", G_CALLBACK(on_tab_notebook_destroy), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_tab_window_key), notebook);
}

}  // namespace tv::gui::gtk3
