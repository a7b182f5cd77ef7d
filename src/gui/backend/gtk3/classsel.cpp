// Move to Class's class selector (classsel.h).
#include "gui/backend/gtk3/classsel.h"

#include <map>

#include "gui/backend/gtk3/text.h"

namespace tv::gui::gtk3 {

namespace {

// The store's columns: the node's text and id (0: the placeholder row that
// gives a node whose children are not known yet its expander).
enum { CS_TEXT, CS_ID, CS_COLUMNS };

// Lives from class_selector_show until classsel_destroy deletes it. The signal handlers get no
// user data and reach it through g_classsel, so each must cope with null there.
struct ClassSel {
  int token = 0;
  const SessionEvents* events = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* tree = nullptr;
  // Holds a reference of its own beside the tree view's, dropped in classsel_destroy.
  GtkTreeStore* nodes = nullptr;
  bool filling = false;  // the nodes are being put in (expanding them reports nothing)
  bool focused = false;  // the window has had the keyboard
  int asked = 0;         // the node whose children were asked for last
};
// The one selector shown (the interpreter's thread only).
ClassSel* g_classsel = nullptr;

void classsel_destroy(ClassSel* c) {
  // Cleared before the window is destroyed: the destroy signal runs on_classsel_destroyed, which
  // then finds no selector and returns instead of closing a second time.
  if (g_classsel == c) g_classsel = nullptr;
  GtkWidget* w = c->window;
  c->window = nullptr;
  if (w) gtk_widget_destroy(w);
  if (c->nodes) g_object_unref(c->nodes);
  delete c;
}

// It goes, and says so.
void classsel_close(ClassSel* c) {
  // Copied out because classsel_destroy deletes c. The report comes last, when g_classsel is
  // already null, so a handler that shows a new selector starts clean.
  int token = c->token;
  const SessionEvents* events = c->events;
  classsel_destroy(c);
  if (events && events->class_selector) events->class_selector(token, CLASSSEL_CLOSED, 0);
}

gboolean on_classsel_test_expand(GtkTreeView*, GtkTreeIter* it, GtkTreePath*, gpointer) noexcept {
  ClassSel* c = g_classsel;
  if (!c || c->filling) return FALSE;
  GtkTreeModel* m = GTK_TREE_MODEL(c->nodes);
  GtkTreeIter child;
  // Stays -1 when the row has no child, so only a first child with id 0, the placeholder, leads to
  // a request; real children let the row open at once.
  int first = -1;
  if (gtk_tree_model_iter_children(m, &child, it)) gtk_tree_model_get(m, &child, CS_ID, &first, -1);
  if (first != 0) return FALSE;
  // Its children are asked for; it opens when they come.
  int id = 0;
  gtk_tree_model_get(m, it, CS_ID, &id, -1);
  c->asked = id;
  if (c->events && c->events->class_selector) c->events->class_selector(c->token, CLASSSEL_EXPAND, id);
  // TRUE refuses the expansion for now; classsel_fill opens the row when the nodes arrive with it
  // marked expanded.
  return TRUE;
}

// Whatever the key, arrows included, the selector closes; TRUE keeps the press from the tree,
// which is destroyed by then.
gboolean on_classsel_key(GtkWidget*, GdkEventKey*, gpointer) noexcept {
  if (ClassSel* c = g_classsel) classsel_close(c);
  return TRUE;
}

gboolean on_classsel_focus_in(GtkWidget*, GdkEvent*, gpointer) noexcept {
  if (ClassSel* c = g_classsel) c->focused = true;
  return FALSE;
}

gboolean on_classsel_focus_out(GtkWidget*, GdkEvent*, gpointer) noexcept {
  // A focus-out before the first focus-in is ignored, so the selector can't close before it has
  // had the keyboard.
  if (ClassSel* c = g_classsel; c && c->focused) classsel_close(c);
  return FALSE;
}

gboolean on_classsel_delete(GtkWidget*, GdkEvent*, gpointer) noexcept {
  if (ClassSel* c = g_classsel) classsel_close(c);
  // TRUE stops GTK's default handling, which would destroy the window that classsel_close has
  // already dealt with.
  return TRUE;
}

// Gone with its owner.
void on_classsel_destroyed(GtkWidget* w, gpointer) noexcept {
  ClassSel* c = g_classsel;
  if (!c || c->window != w) return;
  // The window is already being destroyed, so classsel_destroy must not do it again.
  c->window = nullptr;
  classsel_close(c);
}

void classsel_fill(ClassSel* c, const std::vector<ToolNode>& nodes) {
  c->filling = true;
  gtk_tree_store_clear(c->nodes);
  std::map<int, GtkTreeIter> at;
  std::vector<int> open;
  // A parent has to come before its children, since an unknown parent id puts the node at the top
  // level. For example, id 1 with parent 0, expanded, then id 2 with parent 1 and a button: row 1
  // is at the top, row 2 beneath it with a placeholder, and row 1 is opened below.
  for (const ToolNode& n : nodes) {
    GtkTreeIter it;
    auto p = at.find(n.parent);
    gtk_tree_store_append(c->nodes, &it, p == at.end() ? nullptr : &p->second);
    gtk_tree_store_set(c->nodes, &it, CS_TEXT, utf8(n.text, true).c_str(), CS_ID, n.id, -1);
    at[n.id] = it;
    if (n.button && !n.expanded) {
      GtkTreeIter placeholder;
      gtk_tree_store_append(c->nodes, &placeholder, &it);
      gtk_tree_store_set(c->nodes, &placeholder, CS_TEXT, "", CS_ID, 0, -1);
    }
    if (n.expanded) open.push_back(n.id);
  }
  // Rows open only after all are in, as a row without children can't expand. List order opens
  // outer rows before those inside them.
  for (int id : open) {
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(c->nodes), &at[id]);
    gtk_tree_view_expand_row(GTK_TREE_VIEW(c->tree), path, FALSE);
    gtk_tree_path_free(path);
  }
  // The node just opened stays in view, with the keyboard's row.
  if (auto a = at.find(c->asked); c->asked && a != at.end()) {
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(c->nodes), &a->second);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(c->tree), path, nullptr, FALSE);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(c->tree), path, nullptr, FALSE, 0, 0);
    gtk_tree_path_free(path);
  }
  c->filling = false;
}

}  // namespace

void class_selector_show(GtkWindow* owner, int token, const std::vector<ToolNode>& nodes, const SessionEvents* events) {
  // Same token: only the nodes are replaced; owner and events are not looked at again.
  if (ClassSel* c = g_classsel; c && c->token == token) {
    classsel_fill(c, nodes);
    return;
  }
  // The replaced selector goes without a CLASSSEL_CLOSED report.
  if (g_classsel) classsel_destroy(g_classsel);
  auto* c = new ClassSel;
  c->token = token;
  c->events = events;
  c->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(c->window), "Move to Class");
  gtk_window_set_default_size(GTK_WINDOW(c->window), 200, 200);
  if (owner) {
    gtk_window_set_transient_for(GTK_WINDOW(c->window), owner);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(c->window), TRUE);
  }
  // At the pointer.
  GdkDisplay* display = gtk_widget_get_display(c->window);
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_move(GTK_WINDOW(c->window), x, y);
    }
  c->nodes = gtk_tree_store_new(CS_COLUMNS, G_TYPE_STRING, G_TYPE_INT);
  c->tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(c->nodes));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(c->tree), FALSE);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  g_object_set(text, "family", "DejaVu Sans Mono", nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(c->tree),
                              gtk_tree_view_column_new_with_attributes("", text, "text", CS_TEXT, nullptr));
  g_signal_connect(c->tree, "test-expand-row", G_CALLBACK(on_classsel_test_expand), nullptr);
  g_signal_connect(c->tree, "key-press-event", G_CALLBACK(on_classsel_key), nullptr);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroll), c->tree);
  gtk_container_add(GTK_CONTAINER(c->window), scroll);
  g_signal_connect(c->window, "focus-in-event", G_CALLBACK(on_classsel_focus_in), nullptr);
  g_signal_connect(c->window, "focus-out-event", G_CALLBACK(on_classsel_focus_out), nullptr);
  g_signal_connect(c->window, "delete-event", G_CALLBACK(on_classsel_delete), nullptr);
  g_signal_connect(c->window, "destroy", G_CALLBACK(on_classsel_destroyed), nullptr);
  // Set before the window is shown, so that the focus handlers find the selector.
  g_classsel = c;
  classsel_fill(c, nodes);
  gtk_widget_show_all(c->window);
  // The key handler is connected to the tree, so the tree must have the focus for a key to close
  // the selector.
  gtk_widget_grab_focus(c->tree);
  gtk_window_present(GTK_WINDOW(c->window));
}

// A token that is no longer current leaves a newer selector alone.
void class_selector_end(int token) {
  if (ClassSel* c = g_classsel; c && c->token == token) classsel_destroy(c);
}

}  // namespace tv::gui::gtk3
