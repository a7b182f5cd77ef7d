/*
 * Shows a program's items in GTK tree views, as a plain, grouped or many-columned list or as a
 * tree, and turns keys pressed in a hot key field into numbers. Each view's items and look are
 * kept in a ViewState attached to the widget, and a change of either builds the store and columns
 * again from them. What the user does goes out through callbacks shared by all views, which
 * views_init sets. Selection and expansion done by the code itself run with the quiet flag set, so
 * they are not told as the user's. Opening a tree item or editing a label is first asked of the
 * program and happens when a new look comes back.
 */
#include "gui/backend/gtk3/views.h"
#include "gui/backend/gtk3/looks.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <set>

#include "gui/backend/gtk3/text.h"
#include "gui/codes.h"
#include "gui/evnames.h"

namespace tv::gui::gtk3 {

namespace {

// Each of these may be null, and the handlers test them before a call; nothing is then told.
ViewReport g_views_state = nullptr, g_event = nullptr;
ViewTextReport g_event_text = nullptr;
// Asked with each button event; when it answers true, on_item_button neither tells the event nor
// starts or ends a drag with it.
bool (*g_replaying)(GdkEvent*) = nullptr;
using events::kBeginEditLabel, events::kColumnClick, events::kEndEditLabel, events::kExpanding, events::kItemDblClick,
    events::kItemDown, events::kItemUp, events::kRetracting, events::kSetItemPosition;

// Packs the held modifiers into bits: Shift 1, Control 2, Alt (Mod1) 4, so Shift with Control
// gives 3.
int shift_of(guint state) {
  return (state & GDK_SHIFT_MASK ? 1 : 0) | (state & GDK_CONTROL_MASK ? 2 : 0) | (state & GDK_MOD1_MASK ? 4 : 0);
}
// GDK counts left 1, middle 2, right 3; the events want bits, left 1, right 2, middle 4. Other
// buttons give 0.
int button_of(guint b) { return b == 1 ? 1 : b == 3 ? 2 : b == 2 ? 4 : 0; }

// The key under which a view's ViewState hangs on its widget.
const char kViewState[] = "tvk-view-state";
// The store's columns: the item (-1 a group's header), its box ticked,
// the text's weight, a box shown, then the texts; after them the item's
// picture and its picture while selected (columns pix and pix + 1).
enum { C_ITEM, C_CHECKED, C_WEIGHT, C_HASBOX, C_TEXT };

// Made by view_new and owned by the widget, which deletes it when it is destroyed. An item is
// named everywhere by its index in items, which is also what C_ITEM holds; the vectors of the look
// go by the same index and may be shorter than items.
struct ViewState {
  uint32_t native = 0;
  bool tree = false;
  // While set, the selection, expansion and edit-cancelled handlers report nothing, and rows open
  // without the program being asked.
  bool quiet = false;
  std::vector<std::u32string> items;
  ViewLook look;
  // Belongs to the current first column, so rebuild clears it before it removes the columns;
  // text_column sets it again.
  GtkCellRenderer* label = nullptr;  // the first column's text
  int editing = -1;                  // the item whose label is being edited
  // An item pressed (and dragged once the pointer has moved far enough).
  int press_item = -1, press_button = 0;
  // In the coordinates of the tree view's bin window, as the motion events compared with them are.
  double press_x = 0, press_y = 0;
  bool dragging = false;
};

// Null for a widget that view_new did not make, which the callers test.
ViewState* state_of(GtkWidget* view) { return static_cast<ViewState*>(g_object_get_data(G_OBJECT(view), kViewState)); }

// The selected items in ascending order. The rows come in the order shown, which groups can make
// differ from the items' order: with items 0 and 2 in the second group and 1 in the first, the
// rows give 1, 0, 2 and the result is 0, 1, 2.
std::vector<int32_t> chosen(GtkTreeView* v) {
  std::vector<int32_t> out;
  GtkTreeModel* m = nullptr;
  GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(v), &m);
  for (GList* l = rows; l; l = l->next) {
    GtkTreeIter it;
    gint item = -1;
    if (gtk_tree_model_get_iter(m, &it, static_cast<GtkTreePath*>(l->data))) gtk_tree_model_get(m, &it, C_ITEM, &item, -1);
    if (item >= 0) out.push_back(item);
  }
  // The list and the paths in it belong to the caller of gtk_tree_selection_get_selected_rows.
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  std::sort(out.begin(), out.end());
  return out;
}

// Tells the whole new selection as state first, then a select event. An emptied selection is told
// as state alone.
void on_selection(GtkTreeSelection* sel, gpointer) noexcept {
  GtkTreeView* v = gtk_tree_selection_get_tree_view(sel);
  ViewState* st = state_of(GTK_WIDGET(v));
  if (!st || st->quiet) return;
  std::vector<int32_t> now = chosen(v);
  if (g_views_state) g_views_state(st->native, STATE_SELECTION, now);
  if (g_event && !now.empty()) g_event(st->native, E_SELECT, {});
}

// A group's header is never chosen.
gboolean selectable(GtkTreeSelection*, GtkTreeModel* m, GtkTreePath* path, gboolean, gpointer) noexcept {
  // The item stays -1 when the row can't be found, and the row is then refused like a header.
  GtkTreeIter it;
  gint item = -1;
  if (gtk_tree_model_get_iter(m, &it, path)) gtk_tree_model_get(m, &it, C_ITEM, &item, -1);
  return item >= 0;
}

// GTK's toggle renderer only reports the click, so the tick is turned here in the store.
void on_toggled(GtkCellRendererToggle*, gchar* path, gpointer view) noexcept {
  ViewState* st = state_of(GTK_WIDGET(view));
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
  GtkTreeIter it;
  if (!st || !m || !gtk_tree_model_get_iter_from_string(m, &it, path)) return;
  gint item = -1;
  gboolean on = FALSE;
  gtk_tree_model_get(m, &it, C_ITEM, &item, C_CHECKED, &on, -1);
  if (item < 0) return;
  on = !on;
  gtk_tree_store_set(GTK_TREE_STORE(m), &it, C_CHECKED, on, -1);
  // The look must follow the store, as the next rebuild takes its ticks from the look; without
  // this, new items given by view_items would bring the old tick back.
  if (static_cast<size_t>(item) < st->look.checked.size()) st->look.checked[static_cast<size_t>(item)] = on ? 1 : 0;
  if (g_views_state) g_views_state(st->native, STATE_CHECK, {item, on ? 1 : 0});
}

// A press, release or double click over an item is told with the item;
// over no item (or a group's header) nothing is.
gboolean on_item_button(GtkWidget* view, GdkEventButton* b, gpointer) noexcept;

void on_column_clicked(GtkTreeViewColumn* c, gpointer k) noexcept;

// Makes the given items the whole selection without reporting it. Items that have no row are
// passed over.
void select_items(GtkWidget* view, ViewState* st, const std::vector<int32_t>& items) {
  GtkTreeView* v = GTK_TREE_VIEW(view);
  GtkTreeModel* m = gtk_tree_view_get_model(v);
  if (!m) return;
  // The old value is put back at the end, not simply false, so that a caller already being quiet
  // stays so.
  bool was = st->quiet;
  st->quiet = true;
  GtkTreeSelection* sel = gtk_tree_view_get_selection(v);
  // In single mode each row selected would replace the one before.
  if (items.size() > 1) gtk_tree_selection_set_mode(sel, GTK_SELECTION_MULTIPLE);
  gtk_tree_selection_unselect_all(sel);
  std::set<int32_t> want(items.begin(), items.end());
  // Depth first over the rows.
  struct Walk {
    static void rows(GtkTreeModel* m, GtkTreeIter* parent, GtkTreeSelection* sel, const std::set<int32_t>& want) {
      GtkTreeIter it;
      if (!gtk_tree_model_iter_children(m, &it, parent)) return;
      do {
        gint item = -1;
        gtk_tree_model_get(m, &it, C_ITEM, &item, -1);
        if (want.count(item)) gtk_tree_selection_select_iter(sel, &it);
        // The children are walked with the parent's iterator, so that selected rows below the top
        // level are found too.
        rows(m, &it, sel, want);
      } while (gtk_tree_model_iter_next(m, &it));
    }
  };
  if (!want.empty()) Walk::rows(m, nullptr, sel, want);
  st->quiet = was;
}

// The row of an item (nullptr: none shown).
GtkTreePath* path_of(GtkTreeView* v, int want) {
  // Searches depth first and stops at the first match. The path returned is the caller's to free.
  GtkTreeModel* m = gtk_tree_view_get_model(v);
  struct Find {
    static GtkTreePath* rows(GtkTreeModel* m, GtkTreeIter* parent, int want) {
      GtkTreeIter it;
      if (!gtk_tree_model_iter_children(m, &it, parent)) return nullptr;
      do {
        gint item = -1;
        gtk_tree_model_get(m, &it, C_ITEM, &item, -1);
        if (item == want) return gtk_tree_model_get_path(m, &it);
        if (GtkTreePath* p = rows(m, &it, want)) return p;
      } while (gtk_tree_model_iter_next(m, &it));
      return nullptr;
    }
  };
  return m ? Find::rows(m, nullptr, want) : nullptr;
}

// Gives -1 for a group's header, a null path, a view without a model and a path that has no row.
int item_at_path(GtkTreeView* v, GtkTreePath* path) {
  GtkTreeModel* m = gtk_tree_view_get_model(v);
  GtkTreeIter it;
  gint item = -1;
  if (m && path && gtk_tree_model_get_iter(m, &it, path)) gtk_tree_model_get(m, &it, C_ITEM, &item, -1);
  return item;
}

// The user ended editing a label: the text given, or (cancelled) the
// item's own. It is told once the view is done with the editing (the
// program may give the view new items at once).
struct EditEnd {
  // Copies, and no pointer to the view: by the time the idle call runs, the view may have been
  // rebuilt or destroyed.
  uint32_t native;
  int item;
  std::u32string text;
};

gboolean tell_edit_end(gpointer p) noexcept {
  auto* e = static_cast<EditEnd*>(p);
  if (g_event_text) g_event_text(e->native, kEndEditLabel, {0, e->item}, e->text);
  // This call is the last owner of the record, and the source is removed after it, so it runs once
  // for each edit.
  delete e;
  return G_SOURCE_REMOVE;
}

// Closes the edit for both signals; text is null when it was cancelled. The item is taken and
// editing reset first, so a second call for the same edit finds -1 and tells nothing.
void end_editing(ViewState* st, const char* text) {
  int item = st->editing;
  st->editing = -1;
  // Editable only while an edit is open, otherwise a click on a selected row would open the editor
  // without the program being asked.
  if (st->label) g_object_set(st->label, "editable", FALSE, nullptr);
  if (item < 0 || static_cast<size_t>(item) >= st->items.size()) return;
  // Starts with the item's own text, which stays when the edit was cancelled.
  auto* e = new EditEnd{st->native, item, st->items[static_cast<size_t>(item)]};
  if (text) {
    glong n = 0;
    // Null for text that is not valid UTF-8; the label is then told as empty. The array is GLib's
    // and freed with g_free, after assign has copied it.
    gunichar* u = g_utf8_to_ucs4(text, -1, nullptr, &n, nullptr);
    e->text.assign(u ? reinterpret_cast<const char32_t*>(u) : U"", u ? static_cast<size_t>(n) : 0);
    g_free(u);
  }
  g_idle_add(tell_edit_end, e);
}

void on_edited(GtkCellRendererText*, gchar*, gchar* text, gpointer view) noexcept {
  if (ViewState* st = state_of(GTK_WIDGET(view))) end_editing(st, text);
}

void on_edit_cancelled(GtkCellRenderer*, gpointer view) noexcept {
  // Quiet covers rebuild, where removing the column under an open editor can cancel it; the user
  // did not end that edit.
  if (ViewState* st = state_of(GTK_WIDGET(view)); st && !st->quiet) end_editing(st, nullptr);
}

// The label of an item opened for editing in its row.
void start_editing(GtkWidget* view, ViewState* st, int item) {
  GtkTreeView* v = GTK_TREE_VIEW(view);
  GtkTreePath* path = path_of(v, item);
  GtkTreeViewColumn* c = gtk_tree_view_get_column(v, 0);
  if (!path || !c || !st->label) {
    if (path) gtk_tree_path_free(path);
    return;
  }
  // The order matters: editing and the editable property are set before the cursor call, which
  // opens the editor at once and needs an editable renderer. The focus is taken before it too, as
  // taking it afterwards would draw it away from the editor just opened.
  st->editing = item;
  g_object_set(st->label, "editable", TRUE, nullptr);
  gtk_widget_grab_focus(view);
  gtk_tree_view_set_cursor_on_cell(v, path, c, st->label, TRUE);
  gtk_tree_path_free(path);
}

// The user opens or closes a tree item: the program decides (the look
// comes back with the item shown so, or not).
gboolean on_test_expand(GtkTreeView* v, GtkTreeIter* it, GtkTreePath*, gpointer closing) noexcept {
  // GTK asks this before it opens or closes a row, and TRUE forbids it. The user's click therefore
  // only sends the event, and the row moves when rebuild, being quiet, expands the rows of the new
  // look.
  ViewState* st = state_of(GTK_WIDGET(v));
  if (!st || st->quiet || !g_event) return FALSE;
  gint item = -1;
  gtk_tree_model_get(gtk_tree_view_get_model(v), it, C_ITEM, &item, -1);
  if (item >= 0) g_event(st->native, closing ? kRetracting : kExpanding, {0, item});
  return TRUE;
}

// F2 asks to edit the label of the item under the cursor; Escape ends a
// drag where it began.
gboolean on_view_key(GtkWidget* view, GdkEventKey* e, gpointer) noexcept {
  ViewState* st = state_of(view);
  if (!st) return FALSE;
  if (e->keyval == GDK_KEY_Escape && st->dragging) {
    // With press_item cleared too, further motion can't begin the drag again, and letting the
    // button go tells no drop.
    st->dragging = false;
    st->press_item = -1;
    gdk_window_set_cursor(gtk_widget_get_window(view), nullptr);
    return TRUE;
  }
  // Only a request: the editor opens when a look with this item in its edit field arrives and
  // rebuild calls start_editing.
  if (e->keyval != GDK_KEY_F2 || !st->look.edit_labels || st->editing >= 0 || !g_event) return FALSE;
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(view), &path, nullptr);
  int item = item_at_path(GTK_TREE_VIEW(view), path);
  // gtk_tree_view_get_cursor hands out a copy, or null when there is no cursor.
  if (path) gtk_tree_path_free(path);
  if (item >= 0) g_event(st->native, kBeginEditLabel, {0, item});
  return item >= 0;
}

// A ListView's item pressed and moved past the drag threshold is dragged;
// let go, it is reported with the drop point.
gboolean on_view_motion(GtkWidget* view, GdkEventMotion* m, gpointer) noexcept {
  // press_item is set by on_item_button, and only when the look allows dragging. Motion in other
  // windows of the view, such as the column headers, has other coordinates and is left alone.
  ViewState* st = state_of(view);
  if (!st || st->press_item < 0 || m->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view))) return FALSE;
  if (!st->dragging) {
    if (!gtk_drag_check_threshold(view, static_cast<gint>(st->press_x), static_cast<gint>(st->press_y),
                                  static_cast<gint>(m->x), static_cast<gint>(m->y)))
      return FALSE;
    st->dragging = true;
    GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(view), "grabbing");
    gdk_window_set_cursor(gtk_widget_get_window(view), c);
    // The window keeps its own reference to the cursor.
    if (c) g_object_unref(c);
  }
  // From here on GTK's own handling of the motion is held off until the drag ends.
  return TRUE;
}

// The picture of a row: its selected one while the row is selected.
void item_picture(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer view) noexcept {
  // One renderer draws all the rows, so its pixbuf is set for each, to null as well, or a row
  // without a picture would show that of the row drawn before. With the pair at columns 6 and 7, a
  // selected row reads 7.
  gint pix = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(r), "tvk-pix"));
  gboolean on = gtk_tree_selection_iter_is_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), it);
  GdkPixbuf* p = nullptr;
  gtk_tree_model_get(m, it, on ? pix + 1 : pix, &p, -1);
  g_object_set(r, "pixbuf", p, nullptr);
  // gtk_tree_model_get gave a reference of its own, and the renderer has taken another.
  if (p) g_object_unref(p);
}

// Packs picture, box and text from left to right, the first two only when asked for. The view must
// already carry its ViewState, as the first text column stores its renderer there.
GtkTreeViewColumn* text_column(const char* title, int text, bool box, GtkWidget* view, int pix = -1) {
  GtkTreeViewColumn* c = gtk_tree_view_column_new();
  if (pix >= 0) {
    GtkCellRenderer* r = gtk_cell_renderer_pixbuf_new();
    g_object_set_data(G_OBJECT(r), "tvk-pix", GINT_TO_POINTER(pix));
    gtk_tree_view_column_pack_start(c, r, FALSE);
    gtk_tree_view_column_set_cell_data_func(c, r, item_picture, view, nullptr);
  }
  gtk_tree_view_column_set_title(c, title);
  gtk_tree_view_column_set_resizable(c, TRUE);
  if (box) {
    GtkCellRenderer* t = gtk_cell_renderer_toggle_new();
    gtk_tree_view_column_pack_start(c, t, FALSE);
    gtk_tree_view_column_add_attribute(c, t, "active", C_CHECKED);
    gtk_tree_view_column_add_attribute(c, t, "visible", C_HASBOX);
    g_signal_connect(t, "toggled", G_CALLBACK(on_toggled), view);
  }
  GtkCellRenderer* r = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(c, r, TRUE);
  gtk_tree_view_column_add_attribute(c, r, "text", text);
  gtk_tree_view_column_add_attribute(c, r, "weight", C_WEIGHT);
  if (text == C_TEXT) {
    state_of(view)->label = r;
    g_signal_connect(r, "edited", G_CALLBACK(on_edited), view);
    g_signal_connect(r, "editing-canceled", G_CALLBACK(on_edit_cancelled), view);
  }
  return c;
}

// The store and columns made again from the items and the look.
void rebuild(GtkWidget* view, ViewState* st) {
  GtkTreeView* v = GTK_TREE_VIEW(view);
  // Read before the old model goes, since the selection goes with it; the items are chosen again
  // at the end by number.
  std::vector<int32_t> was_chosen = chosen(v);
  const ViewLook& look = st->look;
  bool report = st->tree || look.view == 3;
  // Text columns in the store: one, or in a many-columned list as many as the titles or the
  // longest row need. With 2 titles and a row of 3 cells, ntext is 4, since the item's own text
  // takes the first; the texts are columns 4 to 7 and the pictures 8 and 9.
  size_t ntext = 1;
  if (!st->tree && report) {
    ntext = std::max<size_t>(1, look.titles.size());
    for (const auto& row : look.cells) ntext = std::max(ntext, row.size() + 1);
  }
  std::vector<GType> types = {G_TYPE_INT, G_TYPE_BOOLEAN, G_TYPE_INT, G_TYPE_BOOLEAN};
  types.insert(types.end(), ntext, G_TYPE_STRING);
  const int pix = look.images.empty() ? -1 : static_cast<int>(types.size());
  std::vector<GdkPixbuf*> pictures;
  if (pix >= 0) {
    types.insert(types.end(), 2, GDK_TYPE_PIXBUF);
    for (const Picture& p : look.images) pictures.push_back(picture_pixbuf(p));
  }
  GtkTreeStore* store = gtk_tree_store_newv(static_cast<gint>(types.size()), types.data());
  size_t n = st->items.size();
  auto add = [&](GtkTreeIter* it, GtkTreeIter* parent, int item) {
    gtk_tree_store_insert(store, it, parent, -1);
    // A checked list shorter than the items leaves the rest unticked.
    bool ticked = look.checks && static_cast<size_t>(item) < look.checked.size() && look.checked[static_cast<size_t>(item)];
    gtk_tree_store_set(store, it, C_ITEM, item, C_CHECKED, ticked, C_WEIGHT, 400, C_HASBOX, look.checks, C_TEXT,
                       utf8(st->items[static_cast<size_t>(item)], true).c_str(), -1);
    if (report && static_cast<size_t>(item) < look.cells.size()) {
      const auto& row = look.cells[static_cast<size_t>(item)];
      // Cell k goes to the text column after the item's own, so cell 0 is column 5.
      for (size_t k = 0; k < row.size() && k + 1 < ntext; ++k)
        gtk_tree_store_set(store, it, static_cast<gint>(C_TEXT + 1 + k), utf8(row[k], true).c_str(), -1);
    }
    if (pix >= 0) {
      auto picture = [&](const std::vector<int>& of) {
        size_t i = static_cast<size_t>(item);
        // A missing or out-of-range picture number gives null, which leaves the place empty.
        int k = i < of.size() ? of[i] : -1;
        return k >= 0 && static_cast<size_t>(k) < pictures.size() ? pictures[static_cast<size_t>(k)] : nullptr;
      };
      gtk_tree_store_set(store, it, pix, picture(look.image_of), pix + 1, picture(look.selected_image_of), -1);
    }
  };
  GtkTreeIter it;
  if (st->tree) {
    // Each item under the last one a level up.
    std::vector<GtkTreeIter> open;
    for (size_t i = 0; i < n; ++i) {
      size_t d = i < look.depth.size() ? static_cast<size_t>(std::max(0, look.depth[i])) : 0;
      // A depth can go at most one level below the item before. Depths 0, 1, 2, 1, 5 put item 3
      // under item 0, and item 4, cut from 5 to 2, under item 3.
      d = std::min(d, open.size());
      add(&it, d ? &open[d - 1] : nullptr, static_cast<int>(i));
      // Drops the items at this level and deeper, then makes this one the parent for the next
      // level.
      open.resize(d);
      open.push_back(it);
    }
  } else if (!look.group_titles.empty()) {
    for (size_t g = 0; g < look.group_titles.size(); ++g) {
      // A header is a row beside its items, not their parent; the -1 keeps it from being chosen,
      // ticked or told in events.
      gtk_tree_store_insert(store, &it, nullptr, -1);
      gtk_tree_store_set(store, &it, C_ITEM, -1, C_CHECKED, FALSE, C_WEIGHT, 700, C_HASBOX, FALSE, C_TEXT,
                         utf8(look.group_titles[g], true).c_str(), -1);
      for (size_t i = 0; i < n; ++i)
        if (i < look.group_of.size() && look.group_of[i] == static_cast<int>(g)) add(&it, nullptr, static_cast<int>(i));
    }
    // Items without a group come last, under no header.
    for (size_t i = 0; i < n; ++i)
      if (i >= look.group_of.size() || look.group_of[i] < 0) add(&it, nullptr, static_cast<int>(i));
  } else {
    for (size_t i = 0; i < n; ++i) add(&it, nullptr, static_cast<int>(i));
  }
  // The store holds its own references by now.
  for (GdkPixbuf* p : pictures)
    if (p) g_object_unref(p);
  bool was = st->quiet;
  // Needed for the whole exchange: changing the model can change the selection, and on_test_expand
  // would refuse the expanding below.
  st->quiet = true;
  st->editing = -1;
  st->label = nullptr;
  while (GtkTreeViewColumn* c = gtk_tree_view_get_column(v, 0)) gtk_tree_view_remove_column(v, c);
  gtk_tree_view_set_model(v, GTK_TREE_MODEL(store));
  // The view now holds the store and keeps it alive for the walk below.
  g_object_unref(store);
  for (size_t k = 0; k < ntext; ++k) {
    std::string title = k < look.titles.size() ? utf8(look.titles[k], true) : "";
    GtkTreeViewColumn* c =
        text_column(title.c_str(), static_cast<int>(C_TEXT + k), k == 0 && look.checks, view, k == 0 ? pix : -1);
    // Only the arrow is set; the rows keep the order the program gave. A value of 1 points it as
    // ascending, another nonzero value as descending.
    if (!st->tree && k < look.sort.size() && look.sort[k]) {
      gtk_tree_view_column_set_sort_indicator(c, TRUE);
      gtk_tree_view_column_set_sort_order(c, look.sort[k] == 1 ? GTK_SORT_ASCENDING : GTK_SORT_DESCENDING);
    }
    if (!st->tree && report) {
      gtk_tree_view_column_set_clickable(c, TRUE);
      g_signal_connect(c, "clicked", G_CALLBACK(on_column_clicked), GINT_TO_POINTER(static_cast<int>(k)));
    }
    gtk_tree_view_append_column(v, c);
  }
  gtk_tree_view_set_headers_visible(v, !st->tree && report && !look.titles.empty());
  gtk_tree_view_set_show_expanders(v, st->tree);
  if (st->tree) {
    // Each item with children open unless retracted (a retracted one's
    // children stay as they were told, hidden under it).
    struct Open {
      static void rows(GtkTreeView* v, GtkTreeModel* m, GtkTreeIter* parent, const std::vector<char>& shut) {
        GtkTreeIter it;
        if (!gtk_tree_model_iter_children(m, &it, parent)) return;
        do {
          gint item = -1;
          gtk_tree_model_get(m, &it, C_ITEM, &item, -1);
          // In a do-while, continue goes on to the loop's condition, so the next row is still
          // reached.
          if (!gtk_tree_model_iter_has_child(m, &it)) continue;
          if (item >= 0 && static_cast<size_t>(item) < shut.size() && shut[static_cast<size_t>(item)]) continue;
          GtkTreePath* p = gtk_tree_model_get_path(m, &it);
          gtk_tree_view_expand_row(v, p, FALSE);
          gtk_tree_path_free(p);
          // Below an opened row only: GTK can't expand a row whose parent is closed.
          rows(v, m, &it, shut);
        } while (gtk_tree_model_iter_next(m, &it));
      }
    };
    Open::rows(v, GTK_TREE_MODEL(store), nullptr, look.retracted);
  }
  st->quiet = was;
  // After the expanding, since a row under a closed parent can't be selected.
  select_items(view, st, was_chosen);
  // Last, because it needs the new model, columns and label renderer.
  if (look.edit >= 0) start_editing(view, st, look.edit);
}

// Serves presses, double clicks and releases. For a double click GDK sends press, release, press,
// double press and release, so the item's down event is told twice before the double click.
gboolean on_item_button(GtkWidget* view, GdkEventButton* b, gpointer) noexcept {
  ViewState* st = state_of(view);
  if (!st || !g_event || (g_replaying && g_replaying(reinterpret_cast<GdkEvent*>(b)))) return FALSE;
  // Clicks on the column headers come from another window.
  if (b->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view))) return FALSE;
  int button = button_of(b->button);
  if (b->type == GDK_BUTTON_RELEASE && st->press_item >= 0 && button == st->press_button) {
    // A drag ends where the button that began it is let go.
    int dragged = st->press_item;
    bool was = st->dragging;
    st->press_item = -1;
    st->dragging = false;
    if (was) {
      gdk_window_set_cursor(gtk_widget_get_window(view), nullptr);
      gint wx = 0, wy = 0;
      // The drop is told relative to the widget, while the event counts from the bin window, which
      // moves with scrolling and lies below the headers. The event takes y before x.
      gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(view), static_cast<gint>(b->x),
                                                        static_cast<gint>(b->y), &wx, &wy);
      g_event(st->native, kSetItemPosition, {button == 1 ? 1 : 2, dragged, wy, wx, shift_of(b->state)});
      return TRUE;
    }
  }
  int ev = b->type == GDK_BUTTON_PRESS ? kItemDown : b->type == GDK_BUTTON_RELEASE ? kItemUp
           : b->type == GDK_2BUTTON_PRESS ? kItemDblClick : 0;
  GtkTreePath* path = nullptr;
  if (!ev || !gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<gint>(b->x), static_cast<gint>(b->y), &path,
                                            nullptr, nullptr, nullptr))
    return FALSE;
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
  GtkTreeIter it;
  gint item = -1;
  if (gtk_tree_model_get_iter(m, &it, path)) gtk_tree_model_get(m, &it, C_ITEM, &item, -1);
  gtk_tree_path_free(path);
  // Only remembered here; on_view_motion decides whether it becomes a drag. A release without one
  // goes on to be told as an item's up event.
  if (item >= 0 && ev == kItemDown && st->look.drag_items && (button == 1 || button == 2)) {
    st->press_item = item;
    st->press_button = button;
    st->press_x = b->x;
    st->press_y = b->y;
  }
  if (item >= 0) g_event(st->native, ev, {0, item, button, shift_of(b->state), 4});
  // GTK goes on to handle the click itself, which moves the cursor and the selection.
  return FALSE;
}

void on_column_clicked(GtkTreeViewColumn* c, gpointer k) noexcept {
  GtkWidget* view = gtk_tree_view_column_get_tree_view(c);
  ViewState* st = view ? state_of(view) : nullptr;
  if (!st || !g_event) return;
  // The clicked signal brings no event, so the modifiers come from the one GTK is handling; with
  // none they stay 0.
  guint state = 0;
  gtk_get_current_event_state(reinterpret_cast<GdkModifierType*>(&state));
  g_event(st->native, kColumnClick, {0, GPOINTER_TO_INT(k), 1, shift_of(state)});
}

}  // namespace

void views_init(ViewReport state, ViewReport event, ViewTextReport event_text, bool (*replaying)(GdkEvent*)) {
  g_views_state = state;
  g_event = event;
  g_event_text = event_text;
  g_replaying = replaying;
}

// Returns the scrolled window to be placed in the layout and gives the tree view inside through
// view. The functions below want the inner one, which carries the state.
GtkWidget* view_new(uint32_t native, bool tree, GtkWidget** view) {
  auto* st = new ViewState;
  st->native = native;
  st->tree = tree;
  GtkWidget* v = gtk_tree_view_new();
  // Attached before rebuild, which reaches the state through the widget.
  g_object_set_data_full(G_OBJECT(v), kViewState, st, [](gpointer p) { delete static_cast<ViewState*>(p); });
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(v));
  gtk_tree_selection_set_select_function(sel, selectable, nullptr, nullptr);
  g_signal_connect(sel, "changed", G_CALLBACK(on_selection), nullptr);
  g_signal_connect(v, "button-press-event", G_CALLBACK(on_item_button), nullptr);
  g_signal_connect(v, "button-release-event", G_CALLBACK(on_item_button), nullptr);
  g_signal_connect(v, "motion-notify-event", G_CALLBACK(on_view_motion), nullptr);
  g_signal_connect(v, "key-press-event", G_CALLBACK(on_view_key), nullptr);
  // One handler for both signals; the data says whether the row is closing.
  g_signal_connect(v, "test-expand-row", G_CALLBACK(on_test_expand), GINT_TO_POINTER(0));
  g_signal_connect(v, "test-collapse-row", G_CALLBACK(on_test_expand), GINT_TO_POINTER(1));
  GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(sw), v);
  gtk_widget_show(v);
  *view = v;
  rebuild(v, st);
  return sw;
}

// The look stays as it was, so its entries now apply to the new items by index until view_look
// brings another.
void view_items(GtkWidget* view, const std::vector<std::u32string>& items) {
  if (ViewState* st = state_of(view)) {
    st->items = items;
    rebuild(view, st);
  }
}

// Replaces the whole look, ticks turned by the user included.
void view_look(GtkWidget* view, const ViewLook& look) {
  if (ViewState* st = state_of(view)) {
    st->look = look;
    rebuild(view, st);
  }
}

void view_select(GtkWidget* view, const std::vector<int32_t>& items) {
  if (ViewState* st = state_of(view)) select_items(view, st, items);
}

// ---- HotKeyControl

int hotkey_vk(unsigned kv) {
  if (kv >= GDK_KEY_a && kv <= GDK_KEY_z) return static_cast<int>(kv - GDK_KEY_a) + 'A';
  if (kv >= GDK_KEY_A && kv <= GDK_KEY_Z) return static_cast<int>(kv - GDK_KEY_A) + 'A';
  if (kv >= GDK_KEY_0 && kv <= GDK_KEY_9) return static_cast<int>(kv - GDK_KEY_0) + '0';
  if (kv >= GDK_KEY_F1 && kv <= GDK_KEY_F24) return static_cast<int>(kv - GDK_KEY_F1) + 0x70;
  if (kv >= GDK_KEY_KP_0 && kv <= GDK_KEY_KP_9) return static_cast<int>(kv - GDK_KEY_KP_0) + 0x60;
  switch (kv) {
    case GDK_KEY_BackSpace: return 0x08;
    // Shift with Tab arrives as ISO_Left_Tab.
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: return 0x09;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: return 0x0D;
    case GDK_KEY_Pause: return 0x13;
    case GDK_KEY_Caps_Lock: return 0x14;
    case GDK_KEY_Escape: return 0x1B;
    case GDK_KEY_space: return 0x20;
    case GDK_KEY_Page_Up: return 0x21;
    case GDK_KEY_Page_Down: return 0x22;
    case GDK_KEY_End: return 0x23;
    case GDK_KEY_Home: return 0x24;
    case GDK_KEY_Left: return 0x25;
    case GDK_KEY_Up: return 0x26;
    case GDK_KEY_Right: return 0x27;
    case GDK_KEY_Down: return 0x28;
    case GDK_KEY_Print: return 0x2C;
    case GDK_KEY_Insert: return 0x2D;
    case GDK_KEY_Delete: return 0x2E;
    case GDK_KEY_KP_Multiply: return 0x6A;
    case GDK_KEY_KP_Add: return 0x6B;
    case GDK_KEY_KP_Subtract: return 0x6D;
    case GDK_KEY_KP_Decimal: case GDK_KEY_KP_Delete: return 0x6E;
    case GDK_KEY_KP_Divide: return 0x6F;
    case GDK_KEY_KP_Begin: return 0x0C;
    case GDK_KEY_Num_Lock: return 0x90;
    case GDK_KEY_Scroll_Lock: return 0x91;
    // GDK names the character, not the key, so both characters of a key on the US layout lead to
    // one number.
    case GDK_KEY_semicolon: case GDK_KEY_colon: return 0xBA;
    case GDK_KEY_equal: case GDK_KEY_plus: return 0xBB;
    case GDK_KEY_comma: case GDK_KEY_less: return 0xBC;
    case GDK_KEY_minus: case GDK_KEY_underscore: return 0xBD;
    case GDK_KEY_period: case GDK_KEY_greater: return 0xBE;
    case GDK_KEY_slash: case GDK_KEY_question: return 0xBF;
    case GDK_KEY_grave: case GDK_KEY_asciitilde: return 0xC0;
    case GDK_KEY_bracketleft: case GDK_KEY_braceleft: return 0xDB;
    case GDK_KEY_backslash: case GDK_KEY_bar: return 0xDC;
    case GDK_KEY_bracketright: case GDK_KEY_braceright: return 0xDD;
    case GDK_KEY_apostrophe: case GDK_KEY_quotedbl: return 0xDE;
    default: return 0;
  }
}

namespace {

const char kHotKeyNative[] = "tvk-hotkey-native";

bool is_modifier(unsigned kv) {
  switch (kv) {
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: case GDK_KEY_Control_L: case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R:
    case GDK_KEY_ISO_Level3_Shift:
      return true;
    default: return false;
  }
}

// The modifiers held, with the one this key is (a press of Shift holds
// Shift though its event's state does not say so yet).
int modifiers(const GdkEventKey* e) {
  // Alt and Meta count as the same modifier.
  int m = (e->state & GDK_SHIFT_MASK ? 1 : 0) | (e->state & GDK_CONTROL_MASK ? 2 : 0) | (e->state & GDK_MOD1_MASK ? 4 : 0);
  switch (e->keyval) {
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: m |= 1; break;
    case GDK_KEY_Control_L: case GDK_KEY_Control_R: m |= 2; break;
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R: m |= 4; break;
    default: break;
  }
  return m;
}

gboolean on_hotkey(GtkWidget* w, GdkEventKey* e, gpointer) noexcept {
  uint32_t native = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), kHotKeyNative));
  int mods = modifiers(e);
  int vk = is_modifier(e->keyval) ? 0 : hotkey_vk(e->keyval);
  // The modifiers fill the part above the low byte: Shift with Control and F5 gives 3 * 256 + 116
  // = 884, and Control alone 512. Backspace without modifiers clears the value to 0, while Shift
  // with Backspace is a hot key, 264.
  int value = vk == 0x08 && mods == 0 ? 0 : mods * 256 + vk;
  if (g_views_state && native) g_views_state(native, STATE_VALUE, {value});
  return TRUE;  // the field takes every key
}

}  // namespace

GtkWidget* hotkey_new(uint32_t native) {
  GtkWidget* e = gtk_entry_new();
  // The entry takes the focus and its keys but no typing; what is pressed goes to on_hotkey, which
  // reports it and leaves the text alone.
  gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
  gtk_entry_set_width_chars(GTK_ENTRY(e), 1);
  // The number itself is stored in the pointer, so there is nothing to free.
  g_object_set_data(G_OBJECT(e), kHotKeyNative, GUINT_TO_POINTER(native));
  g_signal_connect(e, "key-press-event", G_CALLBACK(on_hotkey), nullptr);
  return e;
}

}  // namespace tv::gui::gtk3
