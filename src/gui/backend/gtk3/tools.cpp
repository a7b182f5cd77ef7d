// The development tools' windows in GTK: the Workspace Explorer (a tree
// and an object list in a paned window, the list giving way to a text view
// of the object chosen), Find Objects, Object Properties and the Language
// Bar (backend/tools_screen.h).
//
// Signal handlers carry the window's number, never a pointer, are noexcept
// and only report to the interpreter's ToolsEvents; the windows never read
// the workspace.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/backend/dirlist.h"
#include "gui/backend/gtk3/text.h"
#include "gui/backend/gtk3/views.h"
#include "gui/backend/tools_screen.h"
#include "gui/keyname.h"

namespace tv::gui::gtk3 {

// The session frame's box of docked bars, and its dock area, where the
// session's tool windows dock (session.cpp; null: none).
GtkWidget* session_bar_box();
// Both boxes are asked for again at each move and not kept here. explorer_place and set_docked
// take a null answer to mean that there is nowhere to dock, and leave the tool in its own window.
GtkWidget* session_dock_box();

namespace {

// Null gives an empty string. The conversion does not check its input, so s must be valid UTF-8; n
// comes back as the count of characters, not bytes, so a two-byte letter adds one element.
std::u32string u32(const char* s) {
  std::u32string o;
  if (!s) return o;
  glong n = 0;
  gunichar* u = g_utf8_to_ucs4_fast(s, -1, &n);
  for (glong i = 0; i < n; ++i) o.push_back(static_cast<char32_t>(u[i]));
  g_free(u);
  return o;
}

// The number itself travels in the pointer, so there is nothing to free and nothing that can
// dangle: a handler that runs late looks its window up with win_of and finds a record or null.
gpointer int_tag(int id) { return GINT_TO_POINTER(id); }
int int_untag(gpointer p) { return GPOINTER_TO_INT(p); }

// Set by tarvok_gui_tools_v1 and not copied, so the caller's structure must stay alive as long as
// windows can send signals. Until it is set, report drops what it is given.
const ToolsEvents* g_events = nullptr;

// The one way out to the interpreter. A handler whose report will be answered by a call back into
// GtkTools must set the state that answer needs first, since the answer may come before this
// returns; on_param_press and on_member_row do so.
void report(int window, int what, int arg, const std::u32string& text) {
  if (g_events && g_events->act) g_events->act(window, what, arg, text);
}

// Tree store columns: the text, the node's id (0: the placeholder row that
// gives an unexpanded node its expander).
enum { TREE_TEXT, TREE_ID, TREE_COLUMNS };

// One record type serves every tool window, and the pointers that are not null tell what a window
// has. The methods of GtkTools test the pointer they need (tree, list, notebook, bar, stack), so a
// call meant for another kind of window falls through without effect.
struct Win {
  int id = 0;
  GtkWidget* window = nullptr;
  GtkWidget* status = nullptr;
  // A list (Explorer, Find Objects).
  GtkWidget* list = nullptr;
  // The record holds its own reference to the store. It is null until the first titles arrive,
  // because the store's column count comes from them (set_columns).
  GtkListStore* rows = nullptr;
  // The titles and rows last shown. set_list compares new ones against them and leaves the widgets
  // alone when both are equal, which keeps the user's selection and scroll position.
  std::vector<std::u32string> titles;
  std::vector<std::vector<std::u32string>> shown_rows;
  // The Explorer.
  GtkWidget* tree = nullptr;
  GtkTreeStore* nodes = nullptr;
  // A copy of the nodes in the tree store, in the same order. set_tree compares against it, and
  // tree_menu looks up a node's kind here, as the store holds only text and id.
  std::vector<ToolNode> shown_nodes;
  int shown_selected = -1;
  std::u32string location;  // the namespace of the list's names
  std::u32string keys_tip;  // the Language Bar's keyboard button's tip
  GtkWidget* stack = nullptr;
  GtkWidget* text = nullptr;
  GtkWidget* picture = nullptr;  // the Explorer's picture of a GUI object
  // The Explorer's list as icons (a name under an icon of its kind).
  GtkWidget* icons = nullptr;
  GtkListStore* icon_rows = nullptr;
  GtkCellRenderer* icon_image = nullptr;
  GtkCellRenderer* icon_text = nullptr;
  GtkCellRenderer* list_icon = nullptr;  // before the first column's names, in a list of names
  // What the Icons button says. It is remembered while page_mode overrides it, and counts again
  // once page_mode is back at 0 (list_child).
  bool icon_view = false;
  // The type-library list's view mode (TC_VIEW_*; 0: the list's own, as
  // the Icons button says).
  int page_mode = 0;
  // Find Objects' fields.
  GtkWidget* fields[8] = {};
  // Object Properties, the Language Bar.
  GtkWidget* notebook = nullptr;
  GtkWidget* bar = nullptr;
  // The Explorer's contents (held: they move between its window and the
  // session frame's dock area).
  GtkWidget* body = nullptr;
  bool docked = false;  // the Language Bar or the Explorer lies in the session frame
  // While this is true the handlers of changes return without reporting. Without it, filling a
  // widget would raise the same signals as the user's typing or choosing, and the interpreter
  // would be told of its own changes as if they were new.
  bool filling = false;  // the interpreter is changing what it shows
  // Object Properties' parameter grid that set_params fills (a page's; null:
  // none), the commands its menu offers, and a menu asked for by the right
  // button, shown once the interpreter has answered with the row's state.
  GtkWidget* params_view = nullptr;
  // Command numbers the current row allows, replaced by each params_fill; params_popup greys the
  // items whose number is not among them.
  std::vector<int> params_enabled;
  // True between a right press on a row and the interpreter's answer. set_params opens the menu
  // when it finds this set and then clears it; set_pages clears it too, as the grid the press was
  // on is gone.
  bool params_menu = false;
  int params_x = 0, params_y = 0;  // where it was asked for (the grid's rows' window)
  // Owned by the record: freed by set_params after the menu is up, or by the next press if no
  // answer came between.
  GdkEvent* params_press = nullptr;  // the press that asked (a copy: the menu's trigger)
};
// A tool window's record lives as long as the process (closing hides the
// window); the map owns it.
std::map<int, std::unique_ptr<Win>> g_wins;

// Null for a window that has not been opened yet, so each caller tests the result. A record once
// made is not removed from the map, which keeps the pointer good across calls.
Win* win_of(int id) {
  auto it = g_wins.find(id);
  return it == g_wins.end() ? nullptr : it->second.get();
}

// Names and APL text show in the font the session's grid uses, which has
// the APL characters.
void apl_font(GtkWidget* w) {
  // The style sheet is made at the first call and added to the whole screen once; later calls only
  // put the class on their widget. It needs a default screen, so this must not run before GTK is
  // initialised.
  static GtkCssProvider* css = nullptr;
  if (!css) {
    css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, ".tarvok-apl { font-family: \"DejaVu Sans Mono\", monospace; }", -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(w), "tarvok-apl");
}

// ---- closing

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  int id = int_untag(data);
  if (Win* w = win_of(id)) {
    gtk_widget_hide(w->window);
    report(id, TA_CLOSED, 0, U"");
  }
  // TRUE keeps GTK from its own answer to the close, which is to destroy the window; the record
  // would be left with pointers to dead widgets and show could not bring the window back.
  return TRUE;
}

// ---- lists

// The first column of each chosen row, "\n" between.
std::u32string chosen_names(Win* w) {
  // No row chosen gives an empty string, and two rows named A and B give "A\nB". Column 0 must
  // hold the name. The list of paths and each string read from the store belong to this function
  // and are freed here.
  std::u32string out;
  GtkTreeModel* m = nullptr;
  GList* paths = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(w->list)), &m);
  for (GList* p = paths; p; p = p->next) {
    GtkTreeIter it;
    if (!gtk_tree_model_get_iter(m, &it, static_cast<GtkTreePath*>(p->data))) continue;
    gchar* s = nullptr;
    gtk_tree_model_get(m, &it, 0, &s, -1);
    if (!out.empty()) out += U'\n';
    out += u32(s);
    g_free(s);
  }
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return out;
}

void on_rows_chosen(GtkTreeSelection*, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  // Clearing or refilling the store changes the selection too; those changes come while filling is
  // set and are not the user's.
  if (w && !w->filling) report(w->id, TA_SELECT_ROWS, 0, chosen_names(w));
}

void on_row_activated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  if (!w) return;
  GtkTreeIter it;
  // The list's rows are flat, so the path has one index, the row's number from 0. Both the number
  // and the name go out, the name read from the store at this moment.
  GtkTreeModel* m = GTK_TREE_MODEL(w->rows);
  if (!gtk_tree_model_get_iter(m, &it, path)) return;
  gchar* s = nullptr;
  gtk_tree_model_get(m, &it, 0, &s, -1);
  report(w->id, TA_ACTIVATE_ROW, gtk_tree_path_get_indices(path)[0], u32(s));
  g_free(s);
}

void on_column_clicked(GtkTreeViewColumn* c, gpointer data) noexcept {
  // The column's position was put on the column object by set_columns. Nothing is sorted here: the
  // interpreter gets the position and sends the rows again in the order it wants.
  int column = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(c), "tarvok-column"));
  report(int_untag(data), TA_SORT, column, U"");
}

void on_name_edited(GtkCellRendererText*, gchar* path, gchar* text, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  if (!w) return;
  GtkTreeIter it;
  // The path comes as text, and a row that has gone since editing began gives no iterator; the
  // edit is then dropped.
  if (!gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(w->rows), &it, path)) return;
  gchar* old = nullptr;
  // The renderer only hands over the typed text and leaves the store alone, so the store still
  // gives the old name. Renaming OLD to NEW reports "OLD\nNEW", and typing the same name again
  // reports nothing.
  gtk_tree_model_get(GTK_TREE_MODEL(w->rows), &it, 0, &old, -1);
  std::u32string from = u32(old), to = u32(text);
  g_free(old);
  // The list shows the new name when the workspace has it.
  if (from != to) report(w->id, TA_RENAME, 0, from + U"\n" + to);
}

// Keys of a list: Delete deletes the chosen names, F2 renames, Enter opens.
gboolean on_list_key(GtkWidget*, GdkEventKey* e, gpointer data) noexcept {
  // Connected to the list and to the icon view, so both take the same keys. TRUE keeps a key
  // handled here from the widget's own bindings; the other keys go on to it.
  int id = int_untag(data);
  if (e->keyval == GDK_KEY_Delete) {
    report(id, TA_COMMAND, TC_DELETE, U"");
    return TRUE;
  }
  if (e->keyval == GDK_KEY_F2) {
    report(id, TA_COMMAND, TC_RENAME, U"");
    return TRUE;
  }
  if (e->keyval == GDK_KEY_F5) {
    report(id, TA_COMMAND, TC_REFRESH, U"");
    return TRUE;
  }
  if (e->keyval == GDK_KEY_F1) {
    report(id, TA_COMMAND, TC_HELP, U"");
    return TRUE;
  }
  return FALSE;
}

// The list starts without columns or store; set_columns makes both when the first titles arrive.
// What is returned is the scrolled window to pack, while w->list is the tree view inside it.
GtkWidget* make_list(Win* w, bool editable_names) {
  w->list = gtk_tree_view_new();
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(w->list)), GTK_SELECTION_MULTIPLE);
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(w->list)), "changed", G_CALLBACK(on_rows_chosen),
                   int_tag(w->id));
  g_signal_connect(w->list, "row-activated", G_CALLBACK(on_row_activated), int_tag(w->id));
  g_signal_connect(w->list, "key-press-event", G_CALLBACK(on_list_key), int_tag(w->id));
  // Kept on the widget because the columns are made later and made anew with each change of
  // titles; set_columns reads it back each time.
  g_object_set_data(G_OBJECT(w->list), "tarvok-editable", GINT_TO_POINTER(editable_names ? 1 : 0));
  apl_font(w->list);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), w->list);
  return scroll;
}

// Removes every column and makes a new store and new columns for the titles. The store starts
// empty, so set_list, its caller, must fill the rows afterwards, and it must hold filling set, as
// changing the model touches the selection.
void set_columns(Win* w, const std::vector<std::u32string>& titles) {
  GtkTreeView* v = GTK_TREE_VIEW(w->list);
  while (GtkTreeViewColumn* c = gtk_tree_view_get_column(v, 0)) gtk_tree_view_remove_column(v, c);
  w->list_icon = nullptr;  // went with its column
  // One text column for each title, so column i of the store is shown by column i of the view and
  // two titles make a store of two strings.
  std::vector<GType> types(titles.size(), G_TYPE_STRING);
  // Gives up the record's reference to the old store. The view holds one of its own until it gets
  // the new model just below.
  if (w->rows) g_object_unref(w->rows);
  w->rows = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
  gtk_tree_view_set_model(v, GTK_TREE_MODEL(w->rows));
  bool editable = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w->list), "tarvok-editable")) != 0;
  for (size_t i = 0; i < titles.size(); ++i) {
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    // Only the first column, the name, can be edited in place, and only where make_list was told
    // so.
    if (i == 0 && editable) {
      g_object_set(r, "editable", TRUE, nullptr);
      g_signal_connect(r, "edited", G_CALLBACK(on_name_edited), int_tag(w->id));
    }
    GtkTreeViewColumn* c = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(c, utf8(titles[i]).c_str());
    if (i == 0 && w->icons) {
      // The Explorer's list of names (a view mode) shows each beside a
      // small icon.
      w->list_icon = gtk_cell_renderer_pixbuf_new();
      g_object_set(w->list_icon, "icon-name", "application-x-addon", "stock-size", GTK_ICON_SIZE_MENU, nullptr);
      // Hidden until apply_view_mode finds the list in the names-only mode. It is packed before
      // the text renderer so that the icon stands in front of the name.
      gtk_cell_renderer_set_visible(w->list_icon, FALSE);
      gtk_tree_view_column_pack_start(c, w->list_icon, FALSE);
    }
    gtk_tree_view_column_pack_start(c, r, TRUE);
    gtk_tree_view_column_add_attribute(c, r, "text", static_cast<gint>(i));
    gtk_tree_view_column_set_resizable(c, TRUE);
    gtk_tree_view_column_set_clickable(c, TRUE);
    // Read back by on_column_clicked, which gets the column object but not its position.
    g_object_set_data(G_OBJECT(c), "tarvok-column", GINT_TO_POINTER(static_cast<int>(i)));
    g_signal_connect(c, "clicked", G_CALLBACK(on_column_clicked), int_tag(w->id));
    gtk_tree_view_append_column(v, c);
  }
  // Stored after the columns are in place: set_list has compared against the old titles by now and
  // will compare the next call against these.
  w->titles = titles;
}

// ---- dragging the Explorer's names: the rows chosen go as the names
// target; dropped on a node of the tree they move there (copied with
// Ctrl), dropped on a session or edit window they are typed there.

const GtkTargetEntry kNamesTargets[] = {{const_cast<gchar*>(kNamesTarget), GTK_TARGET_SAME_APP, 0}};

void on_names_drag_get(GtkWidget* list, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer d) noexcept {
  Win* w = win_of(int_untag(d));
  if (!w) return;
  // The data is the namespace on the first line and one name on each line after it. With location
  // #.A and the names X and Y chosen it is "#.A\nX\nY".
  std::string text = utf8(w->location);
  GtkTreeModel* m = nullptr;
  GList* paths = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), &m);
  for (GList* p = paths; p; p = p->next) {
    GtkTreeIter it;
    gchar* name = nullptr;
    if (gtk_tree_model_get_iter(m, &it, static_cast<GtkTreePath*>(p->data))) gtk_tree_model_get(m, &it, 0, &name, -1);
    // The name stays null when the row could not be read, and then adds no line; g_free accepts
    // null.
    if (name) text += std::string("\n") + name;
    g_free(name);
  }
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  // GTK takes its own copy of the bytes, so the local string may go when the handler returns. The
  // length is passed because the data has no closing zero byte of its own.
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(text.data()),
                         static_cast<gint>(text.size()));
}

void on_names_dropped_on_tree(GtkWidget* tree, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                              guint time, gpointer d) noexcept {
  Win* w = win_of(int_untag(d));
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint n = gtk_selection_data_get_length(data);
  GtkTreePath* path = nullptr;
  int bx = 0, by = 0;
  // The drop comes in widget coordinates, but the row lookup wants those of the window that holds
  // the rows, which differ by the scrolling and any header.
  gtk_tree_view_convert_widget_to_bin_window_coords(GTK_TREE_VIEW(tree), x, y, &bx, &by);
  // The order of the tests matters: the lookup runs only for a known window and data that is not
  // empty, and path stays null otherwise, which the freeing below relies on.
  bool ok = w && bytes && n > 0 &&
            gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(tree), bx, by, &path, nullptr, nullptr, nullptr);
  if (ok) {
    GtkTreeIter it;
    // Stays 0 if the row cannot be read, the same number a placeholder row carries, so both are
    // refused below by the test for an id above 0.
    int id = 0;
    if (gtk_tree_model_get_iter(GTK_TREE_MODEL(w->nodes), &it, path))
      gtk_tree_model_get(GTK_TREE_MODEL(w->nodes), &it, TREE_ID, &id, -1);
    // Ctrl held at the drop copies; else the names move.
    GdkModifierType mask = static_cast<GdkModifierType>(0);
    if (GdkDevice* dev = gdk_drag_context_get_device(context))
      gdk_window_get_device_position(gtk_widget_get_window(tree), dev, nullptr, nullptr, &mask);
    bool copy = (mask & GDK_CONTROL_MASK) != 0;
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    ok = id > 0;
    // A line with 1 for a copy or 0 for a move goes in front of the dragged data. X of #.A dropped
    // with Ctrl reports "1\n#.A\nX", with arg naming the target node.
    if (ok) report(w->id, TA_DROP, id, u32(((copy ? "1\n" : "0\n") + text).c_str()));
  }
  if (path) gtk_tree_path_free(path);
  // The FALSE tells the source not to delete anything itself. A move is carried out by the
  // interpreter, which then sends the new tree and list.
  gtk_drag_finish(context, ok, FALSE, time);
}

// ---- the Explorer's tree

gboolean on_test_expand(GtkTreeView*, GtkTreeIter* it, GtkTreePath*, gpointer data) noexcept {
  // Returning TRUE stops the row from opening, FALSE lets it. While fill_tree works it must be
  // FALSE, or its own calls to open rows would be refused.
  Win* w = win_of(int_untag(data));
  if (!w || w->filling) return FALSE;
  int id = 0;
  gtk_tree_model_get(GTK_TREE_MODEL(w->nodes), it, TREE_ID, &id, -1);
  // A node whose children are not known yet asks for them; it opens when
  // they come.
  GtkTreeIter child;
  // Three cases come out of this: -1 for a row with no children, 0 when the first child is the
  // placeholder, and a real id when the children are there. Only 0 asks the interpreter.
  int first = -1;
  if (gtk_tree_model_iter_children(GTK_TREE_MODEL(w->nodes), &child, it))
    gtk_tree_model_get(GTK_TREE_MODEL(w->nodes), &child, TREE_ID, &first, -1);
  if (first == 0) {
    report(w->id, TA_EXPAND, id, U"");
    return TRUE;
  }
  return FALSE;
}

void on_node_chosen(GtkTreeSelection* sel, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  if (!w || w->filling) return;
  GtkTreeIter it;
  GtkTreeModel* m = nullptr;
  if (!gtk_tree_selection_get_selected(sel, &m, &it)) return;
  int id = 0;
  gtk_tree_model_get(m, &it, TREE_ID, &id, -1);
  // A placeholder has id 0 and stands for no node, so choosing it reports nothing.
  if (id > 0) report(w->id, TA_SELECT_NODE, id, U"");
}

// The tree's menu on a class or a member of one: Insert Item of each kind.
void on_insert_member_item(GtkMenuItem* item, gpointer data) noexcept {
  // The item's kind number goes out as decimal text, for instance "61" for Insert Method. The
  // window is named outright because only the Explorer has this menu.
  report(TW_EXPLORER, TA_COMMAND, TC_INSERT_MEMBER,
         u32(std::to_string(GPOINTER_TO_INT(data)).c_str()));
  (void)item;
}

// The .NET page's Load: a file chooser for an assembly, its answer the
// command's text.
void on_meta_chosen(GtkDialog* dialog, gint response, gpointer) noexcept {
  // Cancel, Escape and the title bar's close come here too, with other responses. The dialog is
  // destroyed in every case, so each opening gets one answer at most.
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (f) report(TW_EXPLORER, TA_COMMAND, TC_META_LOAD, u32(f));
    g_free(f);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_meta_load(GtkMenuItem*, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  // The tree's present top-level window is the right parent: with the Explorer docked that is the
  // session frame, while w->window is hidden.
  GtkWidget* top = w ? gtk_widget_get_toplevel(w->tree) : nullptr;
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Browse .NET Assembly", top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, ".NET Assemblies (*.dll)");
  gtk_file_filter_add_pattern(filter, "*.dll");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  if (gchar* here = g_get_current_dir()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), here);
    g_free(here);
  }
  // Modal, but without a loop of its own: this returns at once and the choice arrives later in
  // on_meta_chosen.
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_meta_chosen), nullptr);
  gtk_widget_show_all(dialog);
}

void on_meta_unload(GtkMenuItem*, gpointer) noexcept { report(TW_EXPLORER, TA_COMMAND, TC_META_UNLOAD, U""); }

// The .NET page's menu: Load on its root, Unload on an assembly (each
// shown greyed elsewhere).
GtkWidget* meta_menu(Win* w, int kind) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* load = gtk_menu_item_new_with_mnemonic("_Load Assembly...");
  GtkWidget* unload = gtk_menu_item_new_with_mnemonic("_Unload Assembly");
  // Both items are made whatever the node is, and only their sensitivity depends on the kind: 512
  // allows Load, 514 Unload, any other kind neither.
  gtk_widget_set_sensitive(load, kind == 512);
  gtk_widget_set_sensitive(unload, kind == 514);
  g_signal_connect(load, "activate", G_CALLBACK(on_meta_load), int_tag(w->id));
  g_signal_connect(unload, "activate", G_CALLBACK(on_meta_unload), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), load);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), unload);
  return menu;
}

void on_tlib_load(GtkMenuItem*, gpointer) noexcept { report(TW_EXPLORER, TA_COMMAND, TC_TLIB_LOAD, U""); }
void on_tlib_unload(GtkMenuItem*, gpointer) noexcept { report(TW_EXPLORER, TA_COMMAND, TC_TLIB_UNLOAD, U""); }

// The type-library page's menu: Load on a registered library, Unload on a
// registered or a loaded one (each shown greyed elsewhere).
GtkWidget* tlib_menu(int kind) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* load = gtk_menu_item_new_with_mnemonic("_Load");
  GtkWidget* unload = gtk_menu_item_new_with_mnemonic("_Unload");
  // Kind 308 allows both commands and 311 only Unload. On any other node of the page the menu
  // still opens, with both items grey.
  gtk_widget_set_sensitive(load, kind == 308);
  gtk_widget_set_sensitive(unload, kind == 308 || kind == 311);
  g_signal_connect(load, "activate", G_CALLBACK(on_tlib_load), nullptr);
  g_signal_connect(unload, "activate", G_CALLBACK(on_tlib_unload), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), load);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), unload);
  return menu;
}

// A context menu shown (destroyed once done): at the pointer for the
// button press e, else (a key) over the widget, its first item chosen.
void popup_context_menu(GtkWidget* menu, GdkEvent* e, GtkWidget* at) {
  // This signal comes after the chosen item's handler has run, and also when the menu is
  // dismissed, so the menu is destroyed exactly when nothing needs it any more.
  g_signal_connect(menu, "selection-done", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(menu);
  // A null event, or one that is not a button press, means the keyboard asked. There may be no
  // useful pointer position then, so the menu is placed over the widget and its first item is
  // chosen for the arrow keys.
  if (e && e->type == GDK_BUTTON_PRESS) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), e);
  } else {
    gtk_menu_popup_at_widget(GTK_MENU(menu), at, GDK_GRAVITY_CENTER, GDK_GRAVITY_NORTH_WEST, e);
    gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), TRUE);
  }
}

// Returns false when the chosen node has no menu, so that a key press can go on to other handlers.
// The menu is for the selected row, so on_tree_press moves the selection before it calls this.
bool tree_menu(Win* w, GdkEvent* e) {
  GtkTreeIter it;
  GtkTreeModel* m = nullptr;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(w->tree)), &m, &it)) return false;
  int id = 0;
  gtk_tree_model_get(m, &it, TREE_ID, &id, -1);
  // The store has no kind, so it is looked up by id in shown_nodes. An id not found there, such as
  // a placeholder's 0, leaves -1, which fits no range below.
  int kind = -1;
  for (const ToolNode& n : w->shown_nodes)
    if (n.id == id) kind = n.kind;
  bool meta = kind >= 512 && kind < 768;
  bool tlib = kind >= 257 && kind <= 328;
  // The ranges do not overlap: 512 to 767 gets the .NET menu, 257 to 328 the type-library menu and
  // 768 to 1022 the Insert items. A node of kind 600 takes the first, 300 the second, 800 the
  // third, and 50 or 1023 gets none.
  if (!meta && !tlib && (kind < 768 || kind >= 1023)) return false;
  // The kind beside each label is what on_insert_member_item sends as text; the order here is the
  // order in the menu.
  static const struct {
    const char* label;
    int kind;
  } kItems[] = {{"Insert _Method...", 61}, {"Insert _Field...", 60}, {"Insert _Property...", 56},
                {"Insert _Constructor...", 255}, {"Insert _Nested Class...", 50}};
  GtkWidget* menu = meta ? meta_menu(w, kind) : tlib ? tlib_menu(kind) : gtk_menu_new();
  for (const auto& i : kItems) {
    if (meta || tlib) break;
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(i.label);
    g_signal_connect(item, "activate", G_CALLBACK(on_insert_member_item), GINT_TO_POINTER(i.kind));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  popup_context_menu(menu, e, w->tree);
  return true;
}

// The right button chooses the row under it and opens the menu; so do
// Shift+F10 and the menu key on the row chosen.
gboolean on_tree_press(GtkWidget* tree, GdkEventButton* e, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  // A double click sends further events of other types after the plain press, and those are let
  // through here, so one click opens one menu.
  if (!w || e->button != 3 || e->type != GDK_BUTTON_PRESS) return FALSE;
  GtkTreePath* path = nullptr;
  if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(tree), static_cast<gint>(e->x), static_cast<gint>(e->y), &path,
                                     nullptr, nullptr, nullptr))
    return FALSE;
  // Moving the cursor also selects the row, which reports the node through on_node_chosen before
  // the menu is built, so a command from the menu finds it as the chosen node.
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(tree), path, nullptr, FALSE);
  gtk_tree_path_free(path);
  tree_menu(w, reinterpret_cast<GdkEvent*>(e));
  // The press is used up even when the node has no menu, because the row under the pointer has
  // been chosen.
  return TRUE;
}

gboolean on_tree_popup_menu(GtkWidget*, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  return w && tree_menu(w, nullptr) ? TRUE : FALSE;
}

// Compares position by position, so the same nodes in another order count as a change. set_tree
// uses the answer to leave an unchanged tree alone, with its scroll position and the rows the user
// has open.
bool same_nodes(const std::vector<ToolNode>& a, const std::vector<ToolNode>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].parent != b[i].parent || a[i].text != b[i].text || a[i].button != b[i].button ||
        a[i].expanded != b[i].expanded)
      return false;
  return true;
}

// Rebuilds the whole store from a flat list. A parent must come before its children: a node whose
// parent has not been seen yet is put at the top level. filling stays set to the end, which
// silences on_node_chosen and lets on_test_expand allow the openings.
void fill_tree(Win* w, const std::vector<ToolNode>& nodes, int selected) {
  w->filling = true;
  gtk_tree_store_clear(w->nodes);
  // Tree store iterators stay valid while other rows are added, so they can be kept by id and used
  // again as parents and for the paths below.
  std::map<int, GtkTreeIter> at;
  std::vector<int> open;
  GtkTreeIter chosen{};
  bool have_chosen = false;
  for (const ToolNode& n : nodes) {
    GtkTreeIter it;
    auto p = at.find(n.parent);
    gtk_tree_store_append(w->nodes, &it, p == at.end() ? nullptr : &p->second);
    gtk_tree_store_set(w->nodes, &it, TREE_TEXT, utf8(n.text).c_str(), TREE_ID, n.id, -1);
    at[n.id] = it;
    // A row shows an expander only when it has a child. The row with id 0 provides one and also
    // tells on_test_expand that the real children are still to be fetched.
    if (n.button && !n.expanded) {
      GtkTreeIter placeholder;
      gtk_tree_store_append(w->nodes, &placeholder, &it);
      gtk_tree_store_set(w->nodes, &placeholder, TREE_TEXT, "", TREE_ID, 0, -1);
    }
    // Only noted here and opened after the loop: a row cannot be opened before its children are in
    // the store, and they come later in the list.
    if (n.expanded) open.push_back(n.id);
    if (n.id == selected) chosen = it, have_chosen = true;
  }
  // The ids are in the order of the nodes, so an outer row is opened before the rows inside it, as
  // GTK needs. FALSE opens one level only, leaving deeper rows to their own entries.
  for (int id : open) {
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(w->nodes), &at[id]);
    gtk_tree_view_expand_row(GTK_TREE_VIEW(w->tree), path, FALSE);
    gtk_tree_path_free(path);
  }
  if (have_chosen) {
    // The keyboard's row too, so that keys go on from the node chosen.
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(w->nodes), &chosen);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(w->tree), path, nullptr, FALSE);
    gtk_tree_path_free(path);
  }
  w->filling = false;
}

// The docker menus' item: Dock (1) or Float (0) of the Language Bar, or of
// the window the item names.
void on_dock_item(GtkMenuItem* item, gpointer data) noexcept {
  // The Language Bar's item carries no window mark and reads as 0, which falls back to TW_LANGBAR.
  // explorer_dock_menu sets the mark on its item.
  int window = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tarvok-window"));
  report(window ? window : TW_LANGBAR, TA_DOCK, GPOINTER_TO_INT(data), U"");
}

// A box of the session frame shows while any of its children does.
void dock_tidy(GtkWidget* dock) {
  // An empty box counts as showing nothing and is hidden, so the session frame gets its space
  // back.
  bool any = false;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(dock));
  for (GList* k = kids; k; k = k->next) any = any || gtk_widget_get_visible(GTK_WIDGET(k->data));
  g_list_free(kids);
  gtk_widget_set_visible(dock, any);
}

// The Explorer's contents into the session frame's dock area, or back
// into its window (shown).
void explorer_place(Win* w, bool docked) {
  GtkWidget* dock = session_dock_box();
  GtkWidget* parent = gtk_widget_get_parent(w->body);
  // Taking the contents out drops their parent's reference. They live on because the record holds
  // one of its own since make_explorer.
  if (parent) gtk_container_remove(GTK_CONTAINER(parent), w->body);
  // Only a dock needs tidying; the Explorer's own window is hidden or shown below. A closed docked
  // Explorer has no parent, and then both steps are skipped.
  if (parent && parent != w->window) dock_tidy(parent);
  if (docked && dock) {
    // Must be read before the contents go in and the dock is shown, as it tells whether the dock
    // was closed and so needs a height. A dock already open keeps the height the user gave it.
    bool dock_shown = gtk_widget_get_visible(dock);
    gtk_box_pack_start(GTK_BOX(dock), w->body, TRUE, TRUE, 0);
    gtk_widget_show_all(w->body);
    gtk_widget_show(dock);
    gtk_widget_hide(w->window);
    // A dock that was empty opens to two fifths of the frame's height (at
    // least 160 pixels): left to itself it may get none.
    GtkWidget* paned = gtk_widget_get_parent(dock);
    if (!dock_shown && paned && GTK_IS_PANED(paned)) {
      // With a frame of 1000 pixels the dock gets 400 and the divider goes to 600; with 300 it
      // gets the minimum of 160 and the divider goes to 140. A frame of 160 or less keeps its
      // divider where it is.
      int whole = gtk_widget_get_allocated_height(paned), want = std::max(whole * 2 / 5, 160);
      if (whole > want) gtk_paned_set_position(GTK_PANED(paned), whole - want);
    }
  } else {
    // Reached also when docking was asked for but the session has no dock area, so the contents
    // always end up with a parent.
    gtk_container_add(GTK_CONTAINER(w->window), w->body);
    gtk_widget_show_all(w->body);
    gtk_widget_show(w->window);
  }
}

// ---- the Explorer's buttons

struct Command {
  // The underscore marks the letter that works with Alt. Tables of these drive the Explorer's
  // buttons, the OK rows, the view modes and the Language Bar's menu, where a command of 0 stands
  // for a separator.
  const char* label;
  int command;
};
constexpr Command kExplorerCommands[] = {
    {"_Refresh", TC_REFRESH}, {"_Edit", TC_EDIT},     {"_Properties", TC_PROPERTIES}, {"_New Namespace", TC_NEW_NAMESPACE},
    {"Re_name", TC_RENAME},   {"_Copy To", TC_COPY}, {"_Move To", TC_MOVE},          {"_Delete", TC_DELETE},
};

void on_command_button(GtkButton* b, gpointer data) noexcept {
  // The command sits on the button, so one handler serves all of them and a new button needs only
  // a table entry.
  report(int_untag(data), TA_COMMAND, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "tarvok-command")), U"");
}

// A row of command buttons at the end of a tool window (OK, Cancel …), each
// reporting its command.
GtkWidget* command_button_row(Win* w, const Command* commands, size_t count, int border) {
  // The count is passed beside the pointer because the tables differ in length. The record must
  // already have its id, which goes into each button's signal.
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 6);
  gtk_container_set_border_width(GTK_CONTAINER(buttons), border);
  for (size_t i = 0; i < count; ++i) {
    GtkWidget* b = gtk_button_new_with_mnemonic(commands[i].label);
    g_object_set_data(G_OBJECT(b), "tarvok-command", GINT_TO_POINTER(commands[i].command));
    g_signal_connect(b, "clicked", G_CALLBACK(on_command_button), int_tag(w->id));
    gtk_container_add(GTK_CONTAINER(buttons), b);
  }
  return buttons;
}

GtkWidget* status_line(Win* w) {
  // Remembered in the record for set_status; the caller still has to pack the label.
  w->status = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(w->status), 0);
  gtk_widget_set_margin_start(w->status, 4);
  return w->status;
}

// The Explorer's docker menu (Alt+= in it, or the right button on its
// status line): Dock into the session frame, or Float in its window.
void explorer_dock_menu(GdkEvent* e, bool at_pointer) {
  Win* w = win_of(TW_EXPLORER);
  if (!w) return;
  GtkWidget* menu = gtk_menu_new();
  // The menu has one item, the opposite of the present state: Float with the value 0 when docked,
  // Dock with 1 otherwise. The move itself waits for the interpreter to call set_docked.
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(w->docked ? "_Float" : "_Dock");
  g_signal_connect(item, "activate", G_CALLBACK(on_dock_item), GINT_TO_POINTER(w->docked ? 0 : 1));
  // Without this mark on_dock_item would take the item for the Language Bar's.
  g_object_set_data(G_OBJECT(item), "tarvok-window", GINT_TO_POINTER(TW_EXPLORER));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  g_signal_connect(menu, "selection-done", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(menu);
  if (at_pointer) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), e);
  } else {
    // For the keyboard the menu opens above the status line, its lower left corner on the label's
    // upper left one, with the first item chosen.
    gtk_menu_popup_at_widget(GTK_MENU(menu), w->status, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_SOUTH_WEST, e);
    gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), TRUE);
  }
}

gboolean on_explorer_key(GtkWidget*, GdkEventKey* k, gpointer data) noexcept {
  // Ctrl+G: Go To a namespace; Ctrl+P: print the names chosen.
  guint key = gdk_keyval_to_lower(k->keyval);
  // Alt must not be held, so that Ctrl+Alt combinations pass. The key was made lower case first,
  // so Caps Lock makes no difference. The handler sits on the contents and not the window, and so
  // works when they are docked as well.
  if ((k->state & GDK_CONTROL_MASK) && !(k->state & GDK_MOD1_MASK) && (key == GDK_KEY_g || key == GDK_KEY_p)) {
    report(int_untag(data), TA_COMMAND, key == GDK_KEY_g ? TC_GOTO : TC_PRINT, U"");
    return TRUE;
  }
  // What is left is Alt with the equals key; anything else goes on to the window.
  if (k->keyval != GDK_KEY_equal || !(k->state & GDK_MOD1_MASK)) return FALSE;
  explorer_dock_menu(reinterpret_cast<GdkEvent*>(k), false);
  return TRUE;
}

gboolean on_explorer_status_press(GtkWidget*, GdkEventButton* e, gpointer) noexcept {
  if (e->button != 3 || e->type != GDK_BUTTON_PRESS) return FALSE;
  explorer_dock_menu(reinterpret_cast<GdkEvent*>(e), true);
  return TRUE;
}

// ---- the Explorer's icon view: the names of the list, each under an icon
// of its kind; activation and choice as in the list.

enum { ICON_NAME, ICON_IMAGE, ICON_COLUMNS };

// The type is text from the list's third column, searched for words, and the first match wins: a
// text holding both Class and Function gets the folder. Text that matches nothing, or is empty,
// gets the plain document icon.
const char* icon_of_type(const std::u32string& type) {
  if (type.find(U"Namespace") != std::u32string::npos || type.find(U"Class") != std::u32string::npos ||
      type.find(U"Object") != std::u32string::npos)
    return "folder";
  if (type.find(U"Operator") != std::u32string::npos) return "system-run";
  if (type.find(U"Function") != std::u32string::npos) return "application-x-executable";
  return "text-x-generic";
}

void on_icon_activated(GtkIconView*, GtkTreePath* path, gpointer data) noexcept {
  // Sends the same report as on_row_activated, so the interpreter need not know which of the two
  // views was used. The index and name come from the icons' own store.
  Win* w = win_of(int_untag(data));
  if (!w) return;
  GtkTreeIter it;
  if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(w->icon_rows), &it, path)) return;
  gchar* s = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(w->icon_rows), &it, ICON_NAME, &s, -1);
  report(w->id, TA_ACTIVATE_ROW, gtk_tree_path_get_indices(path)[0], u32(s));
  g_free(s);
}

void on_icons_chosen(GtkIconView* v, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  if (!w || w->filling) return;
  // Joined as chosen_names does for the list. With nothing chosen the text is empty and is still
  // reported, which tells the interpreter that the choice was cleared.
  std::u32string out;
  GList* paths = gtk_icon_view_get_selected_items(v);
  for (GList* p = paths; p; p = p->next) {
    GtkTreeIter it;
    if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(w->icon_rows), &it, static_cast<GtkTreePath*>(p->data))) continue;
    gchar* s = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(w->icon_rows), &it, ICON_NAME, &s, -1);
    if (!out.empty()) out += U'\n';
    out += u32(s);
    g_free(s);
  }
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  report(w->id, TA_SELECT_ROWS, 0, out);
}

// Clearing the store changes the icon view's selection, so both callers, set_list and
// set_view_mode, hold filling set around this call.
void fill_icons(Win* w, const std::vector<std::vector<std::u32string>>& rows) {
  gtk_list_store_clear(w->icon_rows);
  for (const auto& row : rows) {
    // A row without cells has no name to put under an icon.
    if (row.empty()) continue;
    GtkTreeIter it;
    gtk_list_store_append(w->icon_rows, &it);
    // The type-library list's entries have no kinds of names: one icon.
    const char* icon = w->page_mode ? "application-x-addon" : icon_of_type(row.size() > 2 ? row[2] : U"");
    // The image column holds a themed icon's name, not a picture; the renderer looks it up in the
    // icon theme at the size apply_view_mode sets.
    gtk_list_store_set(w->icon_rows, &it, ICON_NAME, utf8(row[0]).c_str(), ICON_IMAGE, icon, -1);
  }
}

bool icons_mode(int mode) { return mode == TC_VIEW_LARGE_ICONS || mode == TC_VIEW_SMALL_ICONS; }

// The list pane shows the list or the icons, as the type-library list's
// mode or else the Icons button says.
const char* list_child(Win* w) {
  // A mode other than 0 wins over the Icons button. The words returned are the names make_explorer
  // gave the stack's children and must match them.
  if (w->page_mode) return icons_mode(w->page_mode) ? "icons" : "list";
  return w->icon_view ? "icons" : "list";
}

// The list's and the icons' looks in the mode in force: a list of names
// alone has no titles and no other columns; small icons stand beside
// their names, row after row; large ones (and the Icons button's) above.
void apply_view_mode(Win* w) {
  bool names_only = w->page_mode == TC_VIEW_LIST;
  GtkTreeView* v = GTK_TREE_VIEW(w->list);
  gtk_tree_view_set_headers_visible(v, !names_only);
  // Starts at 1, as the names in column 0 stay visible in every mode. The loop ends when GTK
  // answers null for a position past the last column.
  for (gint i = 1; GtkTreeViewColumn* c = gtk_tree_view_get_column(v, i); ++i)
    gtk_tree_view_column_set_visible(c, !names_only);
  // Null until set_columns has made the first column, which can be after the first change of mode;
  // set_list calls this function again once new columns are there.
  if (w->list_icon) {
    gtk_cell_renderer_set_visible(w->list_icon, names_only);
    if (GtkTreeViewColumn* c = gtk_tree_view_get_column(v, 0)) gtk_tree_view_column_queue_resize(c);
  }
  bool small = w->page_mode == TC_VIEW_SMALL_ICONS;
  GtkIconView* icons = GTK_ICON_VIEW(w->icons);
  gtk_icon_view_set_item_orientation(icons, small ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL);
  // The text's wrap width below goes with this one: beside a small icon it gets 136 of the 160
  // pixels, leaving 24 for the icon and the gap, and under a large icon 76 of 80.
  gtk_icon_view_set_item_width(icons, small ? 160 : 80);
  g_object_set(w->icon_image, "stock-size", small ? GTK_ICON_SIZE_MENU : GTK_ICON_SIZE_DND, nullptr);
  g_object_set(w->icon_text, "xalign", small ? 0.0 : 0.5, "wrap-width", small ? 136 : 76, nullptr);
  const char* now = gtk_stack_get_visible_child_name(GTK_STACK(w->stack));
  // An object's text on show stays there. The mode then takes effect when set_text goes back to
  // the list and asks list_child.
  if (now && g_strcmp0(now, "text") != 0) gtk_stack_set_visible_child_name(GTK_STACK(w->stack), list_child(w));
}

void on_icons_toggled(GtkToggleButton* b, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  if (!w || !w->stack) return;
  // Kept even while a view mode is in force, when list_child ignores it and the switch below
  // changes nothing.
  w->icon_view = gtk_toggle_button_get_active(b);
  const char* now = gtk_stack_get_visible_child_name(GTK_STACK(w->stack));
  if (now && g_strcmp0(now, "text") != 0) gtk_stack_set_visible_child_name(GTK_STACK(w->stack), list_child(w));
}

GtkWidget* make_icons(Win* w) {
  // The record keeps the reference it gets here, and the view adds its own. The store is filled by
  // fill_icons beside the list, whichever of the two is visible.
  w->icon_rows = gtk_list_store_new(ICON_COLUMNS, G_TYPE_STRING, G_TYPE_STRING);
  w->icons = gtk_icon_view_new_with_model(GTK_TREE_MODEL(w->icon_rows));
  gtk_icon_view_set_selection_mode(GTK_ICON_VIEW(w->icons), GTK_SELECTION_MULTIPLE);
  gtk_icon_view_set_item_width(GTK_ICON_VIEW(w->icons), 80);
  // Both renderers are kept in the record, as apply_view_mode changes their size, alignment and
  // wrapping later.
  GtkCellRenderer* image = w->icon_image = gtk_cell_renderer_pixbuf_new();
  g_object_set(image, "stock-size", GTK_ICON_SIZE_DND, nullptr);
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(w->icons), image, FALSE);
  gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(w->icons), image, "icon-name", ICON_IMAGE);
  GtkCellRenderer* text = w->icon_text = gtk_cell_renderer_text_new();
  g_object_set(text, "xalign", 0.5, "wrap-mode", PANGO_WRAP_CHAR, "wrap-width", 76, nullptr);
  gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(w->icons), text, FALSE);
  gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(w->icons), text, "text", ICON_NAME);
  apl_font(w->icons);
  g_signal_connect(w->icons, "item-activated", G_CALLBACK(on_icon_activated), int_tag(w->id));
  g_signal_connect(w->icons, "selection-changed", G_CALLBACK(on_icons_chosen), int_tag(w->id));
  g_signal_connect(w->icons, "key-press-event", G_CALLBACK(on_list_key), int_tag(w->id));
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), w->icons);
  return scroll;
}

// The type-library list's menu of view modes (a right click in the list
// or its icons, Shift+F10 or the menu key there), the mode shown checked.
void on_view_mode_item(GtkCheckMenuItem* item, gpointer data) noexcept {
  // Choosing one radio item also activates the one that loses its mark. The test drops that second
  // call, so one choice gives one report.
  if (gtk_check_menu_item_get_active(item)) report(TW_EXPLORER, TA_COMMAND, GPOINTER_TO_INT(data), U"");
}

bool view_mode_menu(Win* w, GdkEvent* e, GtkWidget* at) {
  // Mode 0 is a list without view modes. False lets the press or key go on to its usual handling.
  if (!w->page_mode) return false;
  static const Command kModes[] = {{"Lar_ge Icons", TC_VIEW_LARGE_ICONS},
                                   {"S_mall Icons", TC_VIEW_SMALL_ICONS},
                                   {"_List Icons", TC_VIEW_LIST},
                                   {"_Details", TC_VIEW_DETAILS}};
  GtkWidget* menu = gtk_menu_new();
  GSList* group = nullptr;
  for (const Command& m : kModes) {
    GtkWidget* item = gtk_radio_menu_item_new_with_mnemonic(group, m.label);
    // Each item joins the group of the one before it, the first starting from null; this is what
    // makes them exclude one another.
    group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), m.command == w->page_mode);
    // Connected after the mark is set: only the user's choice reports.
    g_signal_connect(item, "activate", G_CALLBACK(on_view_mode_item), GINT_TO_POINTER(m.command));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  popup_context_menu(menu, e, at);
  return true;
}

gboolean on_list_press(GtkWidget* list, GdkEventButton* e, gpointer data) noexcept {
  Win* w = win_of(untag(data));
  if (!w || e->button != 3 || e->type != GDK_BUTTON_PRESS) return FALSE;
  // The press is used up only if the menu opened, so a right click in an ordinary list still
  // chooses rows as usual.
  return view_mode_menu(w, reinterpret_cast<GdkEvent*>(e), list) ? TRUE : FALSE;
}

gboolean on_list_popup_menu(GtkWidget* list, gpointer data) noexcept {
  Win* w = win_of(untag(data));
  return w && view_mode_menu(w, nullptr, list) ? TRUE : FALSE;
}

// From top to bottom: the command buttons, the tree beside a stack of list, icons and text with
// the picture below it, and the status line. Everything hangs from one box, so that docking moves
// the whole by moving that box.
void make_explorer(Win* w) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  w->body = box;
  // The record takes its own reference before any container has the box, so it survives each
  // removal by explorer_place and close.
  g_object_ref_sink(box);
  g_signal_connect(box, "key-press-event", G_CALLBACK(on_explorer_key), int_tag(w->id));
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  for (const Command& c : kExplorerCommands) {
    GtkWidget* b = gtk_button_new_with_mnemonic(c.label);
    // The buttons do not take the keyboard's focus, so a click on one leaves the focus in the list
    // or tree it acts on.
    gtk_widget_set_can_focus(b, FALSE);
    g_object_set_data(G_OBJECT(b), "tarvok-command", GINT_TO_POINTER(c.command));
    g_signal_connect(b, "clicked", G_CALLBACK(on_command_button), int_tag(w->id));
    gtk_box_pack_start(GTK_BOX(buttons), b, FALSE, FALSE, 0);
  }
  GtkWidget* icons = gtk_toggle_button_new_with_mnemonic("_Icons");
  gtk_widget_set_can_focus(icons, FALSE);
  g_signal_connect(icons, "toggled", G_CALLBACK(on_icons_toggled), int_tag(w->id));
  gtk_box_pack_end(GTK_BOX(buttons), icons, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  GtkWidget* paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
  w->nodes = gtk_tree_store_new(TREE_COLUMNS, G_TYPE_STRING, G_TYPE_INT);
  w->tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(w->nodes));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(w->tree), FALSE);
  apl_font(w->tree);
  gtk_tree_view_append_column(GTK_TREE_VIEW(w->tree), gtk_tree_view_column_new_with_attributes(
                                                          "", gtk_cell_renderer_text_new(), "text", TREE_TEXT, nullptr));
  g_signal_connect(w->tree, "test-expand-row", G_CALLBACK(on_test_expand), int_tag(w->id));
  g_signal_connect(w->tree, "button-press-event", G_CALLBACK(on_tree_press), int_tag(w->id));
  g_signal_connect(w->tree, "popup-menu", G_CALLBACK(on_tree_popup_menu), int_tag(w->id));
  // Takes only this program's names target. The defaults also highlight the tree and fetch the
  // data by themselves, so on_names_dropped_on_tree is the only handler needed.
  gtk_drag_dest_set(w->tree, GTK_DEST_DEFAULT_ALL, kNamesTargets, 1,
                    static_cast<GdkDragAction>(GDK_ACTION_MOVE | GDK_ACTION_COPY));
  g_signal_connect(w->tree, "drag-data-received", G_CALLBACK(on_names_dropped_on_tree), int_tag(w->id));
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(w->tree)), "changed", G_CALLBACK(on_node_chosen),
                   int_tag(w->id));
  GtkWidget* tree_scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(tree_scroll), w->tree);
  gtk_widget_set_size_request(tree_scroll, 160, -1);
  // The tree keeps its width when the window grows and cannot be made narrower than its 160
  // pixels; the right side, packed below, takes the change.
  gtk_paned_pack1(GTK_PANED(paned), tree_scroll, FALSE, FALSE);
  w->stack = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(w->stack), make_list(w, true), "list");
  gtk_drag_source_set(w->list, GDK_BUTTON1_MASK, kNamesTargets, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_MOVE | GDK_ACTION_COPY));
  g_signal_connect(w->list, "drag-data-get", G_CALLBACK(on_names_drag_get), int_tag(w->id));
  // No columns exist yet at this point. By the time set_columns runs, w->icons is set, which is
  // how it knows to add the small icon to the first column.
  gtk_stack_add_named(GTK_STACK(w->stack), make_icons(w), "icons");
  for (GtkWidget* view : {w->list, w->icons}) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_list_press), tag(w->id));
    g_signal_connect(view, "popup-menu", G_CALLBACK(on_list_popup_menu), tag(w->id));
  }
  GtkWidget* text_scroll = gtk_scrolled_window_new(nullptr, nullptr);
  w->text = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(w->text), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(w->text), TRUE);
  apl_font(w->text);
  gtk_container_add(GTK_CONTAINER(text_scroll), w->text);
  gtk_stack_add_named(GTK_STACK(w->stack), text_scroll, "text");
  // The list or text above the picture of a GUI object chosen (set_picture).
  GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(right), w->stack, TRUE, TRUE, 0);
  w->picture = gtk_image_new();
  // show_all runs on the contents whenever they are shown or docked. Left to it, the picture's
  // place would open with nothing in it; set_picture shows and hides it instead.
  gtk_widget_set_no_show_all(w->picture, TRUE);
  gtk_box_pack_start(GTK_BOX(right), w->picture, FALSE, FALSE, 4);
  gtk_paned_pack2(GTK_PANED(paned), right, TRUE, FALSE);
  gtk_box_pack_start(GTK_BOX(box), paned, TRUE, TRUE, 0);
  // A label gets no button presses, having no window for input, so the status line sits in an
  // event box that takes the right click for it.
  GtkWidget* status = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(status), status_line(w));
  gtk_widget_add_events(status, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(status, "button-press-event", G_CALLBACK(on_explorer_status_press), nullptr);
  gtk_box_pack_start(GTK_BOX(box), status, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
}

// ---- Find Objects

void on_find(GtkWidget*, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  if (!w) return;
  std::u32string t;
  // All eight fields go out in index order with a newline between, so the text always has seven
  // newlines, empty fields included: name, place, contained text, owner, the two dates, the two
  // sizes. The interpreter can tell a field by its position.
  for (int i = 0; i < 8; ++i) t += (i ? U"\n" : U"") + u32(gtk_entry_get_text(GTK_ENTRY(w->fields[i])));
  report(w->id, TA_FIND, 0, t);
}

void make_find(Win* w) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
  static const char* labels[] = {"_Named:", "_Look in:", "Con_taining:"};
  // The second field starts as "#" and the others empty; the order matches the labels above.
  static const char* initial[] = {"", "#", ""};
  for (int i = 0; i < 3; ++i) {
    GtkWidget* l = gtk_label_new_with_mnemonic(labels[i]);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    w->fields[i] = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(w->fields[i]), initial[i]);
    apl_font(w->fields[i]);
    gtk_widget_set_hexpand(w->fields[i], TRUE);
    gtk_label_set_mnemonic_widget(GTK_LABEL(l), w->fields[i]);
    // Enter in a field starts the search just as the button does. The fields from 3 on get the
    // same connection after their loop.
    g_signal_connect(w->fields[i], "activate", G_CALLBACK(on_find), int_tag(w->id));
    gtk_grid_attach(GTK_GRID(grid), l, 0, i, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), w->fields[i], 1, i, 1, 1);
  }
  // The owner, then the days of fixing and the sizes, each a pair of
  // fields joined by "and".
  GtkWidget* owner_label = gtk_label_new_with_mnemonic("O_wner:");
  gtk_label_set_xalign(GTK_LABEL(owner_label), 0);
  w->fields[3] = gtk_entry_new();
  gtk_label_set_mnemonic_widget(GTK_LABEL(owner_label), w->fields[3]);
  gtk_grid_attach(GTK_GRID(grid), owner_label, 0, 3, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), w->fields[3], 1, 3, 1, 1);
  static const char* pair_labels[] = {"Fixed _between:", "Si_ze (KB) from:"};
  static const char* hints[] = {"YYYY-MM-DD", "0"};
  for (int p = 0; p < 2; ++p) {
    GtkWidget* l = gtk_label_new_with_mnemonic(pair_labels[p]);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    for (int k = 0; k < 2; ++k) {
      // The first pair, the dates, becomes fields 4 and 5 and the second, the sizes, 6 and 7;
      // on_find relies on this order.
      GtkWidget* e = w->fields[4 + 2 * p + k] = gtk_entry_new();
      gtk_entry_set_placeholder_text(GTK_ENTRY(e), hints[p]);
      gtk_entry_set_width_chars(GTK_ENTRY(e), 11);
      if (k) gtk_box_pack_start(GTK_BOX(row), gtk_label_new(p ? "to" : "and"), FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(row), e, FALSE, FALSE, 0);
    }
    // The label's letter leads to the first field of the pair.
    gtk_label_set_mnemonic_widget(GTK_LABEL(l), w->fields[4 + 2 * p]);
    gtk_grid_attach(GTK_GRID(grid), l, 0, 4 + p, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), row, 1, 4 + p, 1, 1);
  }
  for (int i = 3; i < 8; ++i) g_signal_connect(w->fields[i], "activate", G_CALLBACK(on_find), int_tag(w->id));
  GtkWidget* find = gtk_button_new_with_mnemonic("_Find Now");
  g_signal_connect(find, "clicked", G_CALLBACK(on_find), int_tag(w->id));
  gtk_grid_attach(GTK_GRID(grid), find, 2, 0, 1, 1);
  gtk_widget_set_margin_start(grid, 4);
  gtk_widget_set_margin_end(grid, 4);
  gtk_widget_set_margin_top(grid, 4);
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
  // Names found are shown only: no renaming in place here, unlike in the Explorer's list.
  gtk_box_pack_start(GTK_BOX(box), make_list(w, false), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), status_line(w), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
}

// ---- the configuration dialog: a notebook of fields over OK, Cancel, Apply

void on_field_changed(GtkEditable* e, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  // Runs for every keystroke, so the interpreter always has the entry's present text and OK or
  // Apply needs to send nothing but the command.
  if (!w || w->filling) return;
  int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(e), "tarvok-field"));
  report(w->id, TA_FIELD, id, u32(gtk_entry_get_text(GTK_ENTRY(e))));
}

void on_block_changed(GtkTextBuffer* buf, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  if (!w || w->filling) return;
  // The signal comes from the text's buffer, not its view, so set_form puts the field's id on the
  // buffer as well as on the widget around it.
  int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(buf), "tarvok-field"));
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(buf, &a, &b);
  gchar* t = gtk_text_buffer_get_text(buf, &a, &b, FALSE);
  report(w->id, TA_FIELD, id, u32(t ? t : ""));
  g_free(t);
}

// The widget of a form's field (its "tarvok-field" id) below a container.
// A form's field greyed or not: the widget in its grid cell (an entry with
// its Browse button, a text in its scrolled window) and the label before it.
void form_field_sensitive(GtkWidget* c, bool on) {
  // Climbs to the widget that lies directly in the form's grid, so that a Browse button goes grey
  // with its entry. A folder list is itself a grid, but the climb looks at parents and stops at
  // once, as its parent is the form's grid.
  GtkWidget* cell = c;
  while (gtk_widget_get_parent(cell) && !GTK_IS_GRID(gtk_widget_get_parent(cell))) cell = gtk_widget_get_parent(cell);
  gtk_widget_set_sensitive(cell, on);
  GtkWidget* grid = gtk_widget_get_parent(cell);
  // The field lies in no grid: the top widget reached has been set, and there is no label to look
  // for.
  if (!grid) return;
  gint left = 0, top = 0;
  gtk_container_child_get(GTK_CONTAINER(grid), cell, "left-attach", &left, "top-attach", &top, nullptr);
  // Only a field in column 1 has a label of its own in column 0. A check box starts in column 0
  // and carries its text, and a colour button in column 2 shares its row with another field, whose
  // label must not change.
  GtkWidget* l = left == 1 ? gtk_grid_get_child_at(GTK_GRID(grid), 0, top) : nullptr;
  if (l && GTK_IS_LABEL(l)) gtk_widget_set_sensitive(l, on);
}

GtkWidget* find_field(GtkWidget* in, int field) {
  // A widget without the mark reads as 0, so a field's id must not be 0, or the first widget asked
  // would match. The search goes down into children in order and returns the first match, or null.
  if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(in), "tarvok-field")) == field) return in;
  if (!GTK_IS_CONTAINER(in)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(in));
  GtkWidget* found = nullptr;
  for (GList* k = kids; k && !found; k = k->next) found = find_field(GTK_WIDGET(k->data), field);
  g_list_free(kids);
  return found;
}

void on_check_toggled(GtkToggleButton* b, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  // set_form works with filling set; only the user's clicks get past this.
  if (!w || w->filling) return;
  int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "tarvok-field"));
  report(w->id, TA_FIELD, id, gtk_toggle_button_get_active(b) ? U"1" : U"0");
}

// A key field: an entry that is typed into only by taking the combination
// pressed. The window's handler runs before mnemonics, so Return, Escape
// and Alt with a letter reach the field too; Tab and Shift+Tab still move
// the focus (a keyboard never gets stuck in it) and are offered by the
// field's menu instead.
const char kKeyField[] = "tarvok-key-field";

// The words for a key value as mods * 256 + key, the form key_field_set stores and reports.
std::string key_field_text(uint32_t value) { return utf8(hotkey_name(value)); }

// Shift, Control and Alt held (1, 2, 4), with the one this key is: a press
// of Shift holds Shift though its event's state does not say so yet.
int held_modifiers(const GdkEventKey* e, bool* modifier_key) {
  // Example: with Control already down, pressing Shift gives a state of 2 and a result of 3.
  // modifier_key tells the caller whether the key itself was a modifier, so that it does not look
  // for a key code.
  int m = (e->state & GDK_SHIFT_MASK ? 1 : 0) | (e->state & GDK_CONTROL_MASK ? 2 : 0) | (e->state & GDK_MOD1_MASK ? 4 : 0);
  *modifier_key = true;
  switch (e->keyval) {
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: return m | 1;
    case GDK_KEY_Control_L: case GDK_KEY_Control_R: return m | 2;
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R: return m | 4;
    // These are modifiers without a bit of their own: they count as no key, but add nothing to the
    // combination.
    case GDK_KEY_ISO_Level3_Shift: case GDK_KEY_Super_L: case GDK_KEY_Super_R: return m;
    default: *modifier_key = false; return m;
  }
}

void key_field_set(GtkWidget* f, int value) {
  // The number on the widget is the field's real value and the text only its name. Alt with key
  // code 9, for instance, is 4 * 256 + 9 = 1033 and is reported as the text "1033".
  g_object_set_data(G_OBJECT(f), "tarvok-key-value", GINT_TO_POINTER(value));
  gtk_entry_set_text(GTK_ENTRY(f), key_field_text(static_cast<uint32_t>(value)).c_str());
  int window = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(f), kKeyField));
  Win* w = win_of(window);
  if (w && !w->filling)
    report(window, TA_FIELD, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(f), "tarvok-field")),
           u32(std::to_string(value).c_str()));
}

gboolean on_form_key(GtkWidget* window, GdkEventKey* e, gpointer) noexcept {
  GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(window));
  // Only a key field bears this mark; with the focus anywhere else the key takes its normal way.
  if (!f || !g_object_get_data(G_OBJECT(f), kKeyField)) return FALSE;
  bool modifier_key = false;
  int mods = held_modifiers(e, &modifier_key);
  // With only modifiers down the key code is 0, and the field shows the combination as far as it
  // has got.
  int vk = modifier_key ? 0 : hotkey_vk(e->keyval);
  GObject* o = G_OBJECT(f);
  // The modifiers pressed on the way to a key show at once; the value they
  // replaced comes back when the chord turns out to be Shift+Tab.
  bool chord = g_object_get_data(o, "tarvok-key-chord") != nullptr;
  // Saved at the first modifier only. A second one, as in Control and then Shift, would otherwise
  // save the half-finished value that the first has already put in the field.
  if (modifier_key && !chord) {
    g_object_set_data(o, "tarvok-key-before", g_object_get_data(o, "tarvok-key-value"));
    g_object_set_data(o, "tarvok-key-chord", GINT_TO_POINTER(1));
  }
  // A key that is no modifier ends the combination, so the next modifier saves the value afresh.
  if (!modifier_key) g_object_set_data(o, "tarvok-key-chord", nullptr);
  // Key code 9 with no modifier but perhaps Shift is the key that moves the focus. With Control or
  // Alt held it is taken as a combination like any other.
  if (vk == 0x09 && (mods & ~1) == 0) {
    // The focus moves on.
    if (chord) key_field_set(f, GPOINTER_TO_INT(g_object_get_data(o, "tarvok-key-before")));
    return FALSE;
  }
  // Backspace alone, code 8, stores 0 for no key. With Control it is an ordinary combination: 2 *
  // 256 + 8 = 520.
  key_field_set(f, vk == 0x08 && mods == 0 ? 0 : mods * 256 + vk);
  return TRUE;
}

void on_key_menu_item(GtkMenuItem* item, gpointer field) noexcept {
  // Goes through key_field_set, so a choice from the menu is shown and reported just like a
  // combination pressed.
  key_field_set(static_cast<GtkWidget*>(field), GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tarvok-key")));
}

// The entry's menu offers the combinations the keyboard cannot give it.
void on_key_menu(GtkEntry* e, GtkWidget* popup, gpointer) noexcept {
  if (!GTK_IS_MENU(popup)) return;
  // The entry's own items (copy, paste …) mean nothing here.
  GList* items = gtk_container_get_children(GTK_CONTAINER(popup));
  // The list from GTK is a copy, so destroying the items does not disturb the walk through it.
  for (GList* i = items; i; i = i->next) gtk_widget_destroy(GTK_WIDGET(i->data));
  g_list_free(items);
  // 0x09 is Tab and 0x109 is Tab with Shift, 1 * 256 + 9: just the two combinations on_form_key
  // lets through to move the focus.
  for (int value : {0x09, 0x109}) {
    GtkWidget* m = gtk_menu_item_new_with_label(key_field_text(static_cast<uint32_t>(value)).c_str());
    g_object_set_data(G_OBJECT(m), "tarvok-key", GINT_TO_POINTER(value));
    g_signal_connect(m, "activate", G_CALLBACK(on_key_menu_item), e);
    gtk_menu_shell_append(GTK_MENU_SHELL(popup), m);
  }
  gtk_widget_show_all(popup);
}

GtkWidget* key_field(int window, const ToolField& f) {
  GtkWidget* e = gtk_entry_new();
  // GTK then puts no typed characters into the entry; its text changes only through
  // gtk_entry_set_text.
  gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
  // Text that is empty or does not start with a number gives 0, the value for no key. The value is
  // put on the entry directly and not through key_field_set, so making the field reports nothing.
  int value = static_cast<int>(std::strtoul(utf8(f.value).c_str(), nullptr, 10));
  g_object_set_data(G_OBJECT(e), "tarvok-key-value", GINT_TO_POINTER(value));
  gtk_entry_set_text(GTK_ENTRY(e), key_field_text(static_cast<uint32_t>(value)).c_str());
  gtk_widget_set_tooltip_text(e, "Press the keys (Backspace: none)");
  // The window's number does two jobs: it marks the entry as a key field for on_form_key and tells
  // key_field_set where to report.
  g_object_set_data(G_OBJECT(e), kKeyField, GINT_TO_POINTER(window));
  g_signal_connect(e, "populate-popup", G_CALLBACK(on_key_menu), nullptr);
  return e;
}

// A folder list: an entry with Browse and Add over the list with Remove,
// Move Up and Move Down. Its record lives as long as its box; each of its
// widgets finds it by the box's data.
struct DirBox {
  int window = 0, field = 0;
  // The folders and the chosen one as they really are. The tree view's store is only a picture of
  // this, rebuilt by dirbox_show after each change.
  DirList list;
  GtkWidget *entry = nullptr, *view = nullptr, *add = nullptr, *remove = nullptr, *up = nullptr, *down = nullptr;
  GtkListStore* store = nullptr;
  // The same guard as the window's own, for this box alone: it tells the selection changes made by
  // dirbox_show from the user's.
  bool filling = false;
};

// Works for any object make_dirbox has marked, the tree selection included, and gives null for
// others.
DirBox* dirbox_of(gpointer widget) {
  return static_cast<DirBox*>(g_object_get_data(G_OBJECT(widget), "tarvok-dirbox"));
}

void dirbox_enable(DirBox* d) {
  // Add needs some text in the entry. The other three depend on the list's chosen folder, so this
  // must run after each change of either.
  gtk_widget_set_sensitive(d->add, gtk_entry_get_text_length(GTK_ENTRY(d->entry)) > 0);
  gtk_widget_set_sensitive(d->remove, d->list.can_remove());
  gtk_widget_set_sensitive(d->up, d->list.can_move_up());
  gtk_widget_set_sensitive(d->down, d->list.can_move_down());
}

void dirbox_show(DirBox* d) {
  // Clearing the store drops the selection, and on_dir_chosen would then set the list's choice to
  // none before it could be shown again.
  d->filling = true;
  gtk_list_store_clear(d->store);
  for (const std::string& f : d->list.folders()) {
    GtkTreeIter it;
    gtk_list_store_append(d->store, &it);
    gtk_list_store_set(d->store, &it, 0, f.c_str(), -1);
  }
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(d->view));
  // A negative number means that no folder is chosen.
  if (d->list.selected() >= 0) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(d->list.selected(), -1);
    gtk_tree_selection_select_path(sel, path);
    gtk_tree_path_free(path);
  }
  dirbox_enable(d);
  d->filling = false;
}

void dirbox_report(DirBox* d) {
  // The box is brought up to date first, so it is right whatever the interpreter does on hearing
  // the report. The whole list goes out as text, not just the change.
  dirbox_show(d);
  Win* w = win_of(d->window);
  if (w && !w->filling) report(d->window, TA_FIELD, d->field, u32(d->list.lines().c_str()));
}

void on_dir_add(GtkWidget* b, gpointer) noexcept {
  DirBox* d = dirbox_of(b);
  if (!d) return;
  // Reached from the Add button and from Enter in the entry. The entry is emptied whether or not
  // the list took the folder, but only a real change is reported.
  bool changed = d->list.add(gtk_entry_get_text(GTK_ENTRY(d->entry)));
  gtk_entry_set_text(GTK_ENTRY(d->entry), "");
  if (changed) dirbox_report(d);
  else dirbox_show(d);
}

void on_dir_command(GtkWidget* b, gpointer data) noexcept {
  DirBox* d = dirbox_of(b);
  if (!d) return;
  // 0 removes the chosen folder, -1 moves it up and 1 moves it down. The list answers whether
  // anything changed, and if not there is no report.
  int c = GPOINTER_TO_INT(data);
  if (c == 0 ? d->list.remove() : d->list.move(c)) dirbox_report(d);
}

void on_dir_chosen(GtkTreeSelection* sel, gpointer) noexcept {
  DirBox* d = dirbox_of(sel);
  if (!d || d->filling) return;
  GtkTreeModel* m = nullptr;
  GtkTreeIter it;
  if (!gtk_tree_selection_get_selected(sel, &m, &it)) {
    d->list.select(-1);
  } else {
    GtkTreePath* path = gtk_tree_model_get_path(m, &it);
    int i = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    // The row's number can be used in the list directly, because dirbox_show puts the folders into
    // the store in the same order.
    d->list.select(i);
    // The entry gets the chosen folder's text as a start for a changed copy; adding it is a
    // separate step. Choosing a folder is not reported, as the value has not changed.
    gtk_entry_set_text(GTK_ENTRY(d->entry), d->list.folders()[static_cast<size_t>(i)].c_str());
  }
  dirbox_enable(d);
}

void on_dir_entry_changed(GtkEditable* e, gpointer) noexcept {
  if (DirBox* d = dirbox_of(e)) dirbox_enable(d);
}

// Browse: the chooser's answer replaces the entry's text (the entry may
// have gone meanwhile: it is held by a weak pointer).
void on_browse_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
  // A small cell on the heap holding the entry's pointer. GTK sets it to null if the entry goes
  // while the chooser is open, for example when set_form makes the pages anew.
  auto* slot = static_cast<GtkWidget**>(data);
  if (*slot) {
    if (response == GTK_RESPONSE_ACCEPT) {
      gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (f) gtk_entry_set_text(GTK_ENTRY(*slot), f);
      g_free(f);
    }
    // Must come before the cell is deleted: the entry would otherwise write null into freed memory
    // when it goes later.
    g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot));
  }
  delete slot;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_browse(GtkWidget* b, gpointer data) noexcept {
  auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(b), "tarvok-entry"));
  if (!entry) return;
  // 1 asks for a directory; any other number asks for a file.
  bool folder = GPOINTER_TO_INT(data) == 1;
  GtkWidget* top = gtk_widget_get_toplevel(b);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      folder ? "Select Directory" : "Select File", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  const char* now = gtk_entry_get_text(GTK_ENTRY(entry));
  // The chooser starts from what the entry says now. An empty entry leaves it at GTK's own
  // starting place.
  if (now && *now) {
    if (folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), now);
    else gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), now);
  }
  // Freed by on_browse_response, which runs for each way of closing the dialog, Cancel included.
  auto* slot = new GtkWidget*(entry);
  g_object_add_weak_pointer(G_OBJECT(entry), reinterpret_cast<gpointer*>(slot));
  g_signal_connect(dialog, "response", G_CALLBACK(on_browse_response), slot);
  gtk_widget_show_all(dialog);
}

GtkWidget* browse_button(GtkWidget* entry, int what) {
  GtkWidget* b = gtk_button_new_with_mnemonic("_Browse...");
  // A plain pointer without a reference: the button and its entry lie side by side in the same
  // field and go together.
  g_object_set_data(G_OBJECT(b), "tarvok-entry", entry);
  g_signal_connect(b, "clicked", G_CALLBACK(on_browse), GINT_TO_POINTER(what));
  return b;
}

GtkWidget* make_dirbox(int window, const ToolField& f) {
  auto* d = new DirBox;
  d->window = window;
  d->field = f.id;
  // The field's value is text with one folder on each line; the same form goes back out in
  // dirbox_report.
  d->list = DirList::of_lines(utf8(f.value));
  GtkWidget* grid = gtk_grid_new();
  // The record belongs to the grid and is deleted with it. The other widgets get plain pointers to
  // it further down, which is sound only because they live inside this grid.
  g_object_set_data_full(G_OBJECT(grid), "tarvok-dirbox", d, [](gpointer p) { delete static_cast<DirBox*>(p); });
  gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
  d->entry = gtk_entry_new();
  gtk_widget_set_hexpand(d->entry, TRUE);
  apl_font(d->entry);
  d->store = gtk_list_store_new(1, G_TYPE_STRING);
  d->view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(d->store));
  // From here the view keeps the store alive, and d->store is a borrowed pointer, good as long as
  // the view is.
  g_object_unref(d->store);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(d->view), FALSE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(d->view),
                              gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(), "text", 0, nullptr));
  apl_font(d->view);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  // Room for about four rows of 18 pixels, 72 in all; longer lists scroll.
  gtk_widget_set_size_request(scroll, -1, 4 * 18);
  gtk_container_add(GTK_CONTAINER(scroll), d->view);
  d->add = gtk_button_new_with_mnemonic("_Add");
  d->remove = gtk_button_new_with_mnemonic("_Remove");
  d->up = gtk_button_new_with_mnemonic("Move _Up");
  d->down = gtk_button_new_with_mnemonic("Move _Down");
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(d->view));
  // Every object whose handler calls dirbox_of must be in this list. The selection is one, because
  // its signal hands over the selection and not the view.
  for (gpointer w : {static_cast<gpointer>(d->entry), static_cast<gpointer>(d->add), static_cast<gpointer>(d->remove),
                     static_cast<gpointer>(d->up), static_cast<gpointer>(d->down), static_cast<gpointer>(sel)})
    g_object_set_data(G_OBJECT(w), "tarvok-dirbox", d);
  g_signal_connect(d->entry, "activate", G_CALLBACK(on_dir_add), nullptr);
  g_signal_connect(d->entry, "changed", G_CALLBACK(on_dir_entry_changed), nullptr);
  g_signal_connect(d->add, "clicked", G_CALLBACK(on_dir_add), nullptr);
  // The numbers are those on_dir_command expects: 0 to remove, -1 and 1 for the direction of a
  // move.
  g_signal_connect(d->remove, "clicked", G_CALLBACK(on_dir_command), GINT_TO_POINTER(0));
  g_signal_connect(d->up, "clicked", G_CALLBACK(on_dir_command), GINT_TO_POINTER(-1));
  g_signal_connect(d->down, "clicked", G_CALLBACK(on_dir_command), GINT_TO_POINTER(1));
  g_signal_connect(sel, "changed", G_CALLBACK(on_dir_chosen), nullptr);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  for (GtkWidget* b : {d->remove, d->up, d->down}) gtk_box_pack_start(GTK_BOX(buttons), b, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), d->entry, 0, 0, 1, 1);
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_box_pack_start(GTK_BOX(top), browse_button(d->entry, 1), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(top), d->add, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), top, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), scroll, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), buttons, 1, 1, 1, 1);
  // Must stay last, as it sets the sensitivity of all the buttons. It shows the list without
  // reporting it.
  dirbox_show(d);
  return grid;
}

// ---- colour buttons and their palette: sixteen colours in four columns and
// "Other..." for the colour chooser.

constexpr const char* kPaletteColours[16] = {"#000000", "#FFFFFF", "#FF0000", "#00FF00", "#0000FF", "#FFFF00",
                                             "#00FFFF", "#FF00FF", "#C0C0C0", "#C00000", "#00C000", "#0000C0",
                                             "#C0C000", "#00C0C0", "#C000C0", "#808080"};

gboolean on_swatch_draw(GtkWidget* area, cairo_t* cr, gpointer) noexcept {
  GdkRGBA c;
  // Read at each drawing, so a new colour needs only new text on the widget and a redraw. Text
  // that names no colour draws nothing.
  const char* text = static_cast<const char*>(g_object_get_data(G_OBJECT(area), "tarvok-colour"));
  if (!text || !gdk_rgba_parse(&c, text)) return FALSE;
  int w = gtk_widget_get_allocated_width(area), h = gtk_widget_get_allocated_height(area);
  gdk_cairo_set_source_rgba(cr, &c);
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  cairo_set_line_width(cr, 1);
  // The half pixel puts a line one pixel wide exactly on a row or column of pixels; at whole
  // numbers it would be spread over two and look blurred.
  cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
  cairo_stroke(cr);
  return TRUE;
}

GtkWidget* swatch(const char* colour, int w, int h) {
  GtkWidget* a = gtk_drawing_area_new();
  gtk_widget_set_size_request(a, w, h);
  // The widget owns a copy, freed when the text is replaced or the widget goes, so the caller's
  // string need not last.
  g_object_set_data_full(G_OBJECT(a), "tarvok-colour", g_strdup(colour), g_free);
  g_signal_connect(a, "draw", G_CALLBACK(on_swatch_draw), nullptr);
  return a;
}

// A colour button's colour shown and reported (the button keeps its swatch
// under "tarvok-swatch", its window and field).
void colour_chosen(GtkWidget* button, const char* colour) {
  auto* sw = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(button), "tarvok-swatch"));
  if (!sw) return;
  // Frees the swatch's old text. The colour passed in must therefore not be that text itself,
  // since it is read once more for the report below; the callers pass a palette constant or a
  // local buffer.
  g_object_set_data_full(G_OBJECT(sw), "tarvok-colour", g_strdup(colour), g_free);
  gtk_widget_queue_draw(sw);
  int window = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "tarvok-window"));
  int field = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "tarvok-field"));
  Win* w = win_of(window);
  if (w && !w->filling) report(window, TA_FIELD, field, u32(colour));
}

void on_palette_cell(GtkWidget* cell, gpointer) noexcept {
  auto* owner = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(cell), "tarvok-owner"));
  auto* colour = static_cast<const char*>(g_object_get_data(G_OBJECT(cell), "tarvok-colour"));
  auto* pop = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(cell), "tarvok-popover"));
  // The choice is reported while the pop-up is still there; only then is it told to close. The
  // pop-up is destroyed later still, from on_palette_closed.
  if (owner && colour) colour_chosen(owner, colour);
  if (pop) gtk_popover_popdown(GTK_POPOVER(pop));
}

void on_chooser_response(GtkDialog* d, gint response, gpointer data) noexcept {
  auto* slot = static_cast<GtkWidget**>(data);
  if (*slot) {
    if (response == GTK_RESPONSE_OK) {
      GdkRGBA c;
      gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(d), &c);
      char text[8];
      // Each part runs from 0 to 1 and is rounded to the nearest of 0 to 255: 0.5 gives 127.5 +
      // 0.5 = 128, written 80. The buffer fits the sign, six digits and the closing zero exactly.
      g_snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<int>(c.red * 255 + 0.5),
                 static_cast<int>(c.green * 255 + 0.5), static_cast<int>(c.blue * 255 + 0.5));
      colour_chosen(*slot, text);
    }
    // As in on_browse_response, the link is cut before the cell is freed.
    g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot));
  }
  delete slot;
  gtk_widget_destroy(GTK_WIDGET(d));
}

void on_palette_other(GtkWidget* b, gpointer) noexcept {
  auto* owner = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(b), "tarvok-owner"));
  auto* pop = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(b), "tarvok-popover"));
  // The pop-up closes before the chooser opens, so that the two do not compete for the keyboard
  // and pointer.
  if (pop) gtk_popover_popdown(GTK_POPOVER(pop));
  if (!owner) return;
  GtkWidget* top = gtk_widget_get_toplevel(owner);
  GtkWidget* d = gtk_color_chooser_dialog_new("Colour", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  auto* sw = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(owner), "tarvok-swatch"));
  GdkRGBA c;
  const char* now = sw ? static_cast<const char*>(g_object_get_data(G_OBJECT(sw), "tarvok-colour")) : nullptr;
  // The chooser opens on the button's present colour; if that text cannot be read it keeps its own
  // default.
  if (now && gdk_rgba_parse(&c, now)) gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(d), &c);
  // The field's text has room for red, green and blue only.
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(d), FALSE);
  auto* slot = new GtkWidget*(owner);
  g_object_add_weak_pointer(G_OBJECT(owner), reinterpret_cast<gpointer*>(slot));
  g_signal_connect(d, "response", G_CALLBACK(on_chooser_response), slot);
  gtk_widget_show_all(d);
}

void on_palette_closed(GtkPopover* pop, gpointer) noexcept {
  // Held until then: its button may go first, taking it along.
  g_idle_add(
      [](gpointer p) -> gboolean {
        // If the button has gone and taken the pop-up along, this does nothing, and the reference
        // taken when the idle call was set up keeps the memory good until the line below.
        gtk_widget_destroy(GTK_WIDGET(p));
        g_object_unref(p);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(pop));
}

void on_colour_button(GtkWidget* button, gpointer) noexcept {
  // Made anew for each click and destroyed after closing, so the mark of the current colour is
  // always up to date.
  GtkWidget* pop = gtk_popover_new(button);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(box), 4);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 2);
  auto* sw = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(button), "tarvok-swatch"));
  const char* now = sw ? static_cast<const char*>(g_object_get_data(G_OBJECT(sw), "tarvok-colour")) : nullptr;
  GtkWidget* first = nullptr;
  GtkWidget* current = nullptr;
  for (int i = 0; i < 16; ++i) {
    GtkWidget* cell = gtk_button_new();
    if (!first) first = cell;
    // Letter case is ignored, so "#ff0000" finds the red cell. A colour outside the sixteen leaves
    // current null, and the focus goes to the first cell.
    if (now && g_ascii_strcasecmp(now, kPaletteColours[i]) == 0) current = cell;
    gtk_container_add(GTK_CONTAINER(cell), swatch(kPaletteColours[i], 18, 18));
    gtk_widget_set_tooltip_text(cell, kPaletteColours[i]);
    g_object_set_data(G_OBJECT(cell), "tarvok-owner", button);
    g_object_set_data(G_OBJECT(cell), "tarvok-popover", pop);
    // The constants last as long as the program, so no copy and no freeing function are needed,
    // unlike for the swatch's own text.
    g_object_set_data(G_OBJECT(cell), "tarvok-colour", const_cast<char*>(kPaletteColours[i]));
    g_signal_connect(cell, "clicked", G_CALLBACK(on_palette_cell), nullptr);
    // Four to a row: cell 6 goes to column 2 of row 1.
    gtk_grid_attach(GTK_GRID(grid), cell, i % 4, i / 4, 1, 1);
  }
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
  GtkWidget* other = gtk_button_new_with_mnemonic("_Other...");
  g_object_set_data(G_OBJECT(other), "tarvok-owner", button);
  g_object_set_data(G_OBJECT(other), "tarvok-popover", pop);
  g_signal_connect(other, "clicked", G_CALLBACK(on_palette_other), nullptr);
  gtk_box_pack_start(GTK_BOX(box), other, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(pop), box);
  // The pop-up goes once it has closed (not inside the signal that closes
  // it: the cell's click is still being handled then).
  g_signal_connect(pop, "closed", G_CALLBACK(on_palette_closed), nullptr);
  gtk_widget_show_all(box);
  gtk_popover_popup(GTK_POPOVER(pop));
  // The keys start on the button's colour (or the first).
  gtk_widget_grab_focus(current ? current : first);
}

GtkWidget* colour_button(int window, const ToolField& f) {
  GtkWidget* b = gtk_button_new();
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  GtkWidget* sw = swatch(utf8(f.value).c_str(), 36, 14);
  gtk_box_pack_start(GTK_BOX(row), sw, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_BUTTON), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(b), row);
  // colour_chosen finds the swatch, the window and the field through these three marks on the
  // button, so the palette and the chooser need to know only the button.
  g_object_set_data(G_OBJECT(b), "tarvok-swatch", sw);
  g_object_set_data(G_OBJECT(b), "tarvok-window", GINT_TO_POINTER(window));
  g_object_set_data(G_OBJECT(b), "tarvok-field", GINT_TO_POINTER(f.id));
  g_signal_connect(b, "clicked", G_CALLBACK(on_colour_button), nullptr);
  gtk_widget_set_halign(b, GTK_ALIGN_START);
  return b;
}

void on_choice_changed(GtkComboBox* c, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  if (!w || w->filling) return;
  gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c));
  // With nothing chosen t is null, and u32 turns that into an empty text.
  report(w->id, TA_FIELD, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(c), "tarvok-field")), u32(t));
  g_free(t);
}

void on_field_button(GtkButton* b, gpointer data) noexcept {
  // The button has no value; the report with its field id is the whole message.
  report(int_untag(data), TA_FIELD, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "tarvok-field")), U"");
}

void make_config(Win* w) {
  // Serves the configuration and the colours window. The notebook stays empty until set_form
  // brings the pages; the three buttons send only commands, as the fields have reported each
  // change already.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  w->notebook = gtk_notebook_new();
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(w->notebook), TRUE);
  gtk_box_pack_start(GTK_BOX(box), w->notebook, TRUE, TRUE, 0);
  static const Command commands[] = {{"_OK", TC_OK}, {"_Cancel", TC_CANCEL}, {"_Apply", TC_APPLY}};
  gtk_box_pack_start(GTK_BOX(box), command_button_row(w, commands, 3, 6), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), status_line(w), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  // Connected to the window and not to a field: the window sees a key before it looks for
  // mnemonics or passes the key to the focus.
  g_signal_connect(w->window, "key-press-event", G_CALLBACK(on_form_key), nullptr);
}

// ---- Object Properties, the Language Bar

void make_props(Win* w) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  // Empty until set_pages, which takes away all the pages and makes them again at each call.
  w->notebook = gtk_notebook_new();
  gtk_box_pack_start(GTK_BOX(box), w->notebook, TRUE, TRUE, 0);
  // OK applies the export page's changes and closes; Cancel only closes.
  static const Command commands[] = {{"_OK", TC_OK}, {"_Cancel", TC_CANCEL}};
  gtk_box_pack_start(GTK_BOX(box), command_button_row(w, commands, 2, 4), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), status_line(w), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
}

// A page's button: its command with the entry's text and the chosen row's
// first column.
void on_page_button(GtkButton* b, gpointer data) noexcept {
  auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(b), "tarvok-entry"));
  auto* view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(b), "tarvok-view"));
  std::u32string text;
  // The entry is a combo box with a text field as its child, and the text is read from that child.
  if (entry) text = u32(gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(entry)))));
  // Always added, even when the page has no entry or no row is chosen, so the text splits the same
  // way each time: entry FOO with row BAR gives "FOO\nBAR", and no entry gives "\nBAR".
  text += U'\n';
  GtkTreeModel* m = nullptr;
  GtkTreeIter it;
  if (view && gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &m, &it)) {
    gchar* s = nullptr;
    gtk_tree_model_get(m, &it, 0, &s, -1);
    text += u32(s);
    g_free(s);
  }
  report(int_untag(data), TA_COMMAND, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "tarvok-command")), text);
}

// ---- Object Properties' parameter grid

// The grid's store: the cells' texts (name, type, modifier), the optional
// box, whether each of the four is edited, and whether the box shows (the
// function's own row has none).
enum { PG_NAME, PG_TYPE, PG_MODIFIER, PG_OPTIONAL, PG_EDIT, PG_BOX = PG_EDIT + 4, PG_COLUMNS };

// The store is a flat list, so a path is simply the row's number in decimal. Null gives -1, which
// the callers refuse.
int params_row(const gchar* path) { return path ? std::atoi(path) : -1; }

void on_param_edited(GtkCellRendererText* r, gchar* path, gchar* text, gpointer data) noexcept {
  int column = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(r), "tarvok-column"));
  int row = params_row(path);
  // Row and column are packed into one number with four columns to a row: row 2, column 1 is 9.
  // The store is left as it was; the new text appears when set_params comes back with it.
  if (row >= 0) report(int_untag(data), TA_PARAM_CELL, row * 4 + column, u32(text));
}

void on_param_toggled(GtkCellRendererToggle* r, gchar* path, gpointer data) noexcept {
  int row = params_row(path);
  // The renderer still holds the state from before the click, so the opposite is sent. Column 3 is
  // the optional box.
  if (row >= 0) report(int_untag(data), TA_PARAM_CELL, row * 4 + 3, gtk_cell_renderer_toggle_get_active(r) ? U"0" : U"1");
}

void on_param_row(GtkTreeSelection* sel, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  GtkTreeModel* m = nullptr;
  GtkTreeIter it;
  if (!w || w->filling || !gtk_tree_selection_get_selected(sel, &m, &it)) return;
  GtkTreePath* path = gtk_tree_model_get_path(m, &it);
  int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  // Only the row's number goes out. The answer through set_params brings, among other things, the
  // commands this row allows.
  report(w->id, TA_PARAM_ROW, row, U"");
}

void on_param_command(GtkMenuItem* item, gpointer data) noexcept {
  report(int_untag(data), TA_PARAM_MENU, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tarvok-command")), U"");
}

// The grid's menu at the pointer, its commands as the current row allows.
void params_popup(Win* w) {
  static const struct {
    const char* label;
    int command;
  } items[] = {{"_Add Parameter", 400},      {"_Delete Parameter", 401}, {"Move _Up", 406},
               {"Move Do_wn", 405},          {"Make _All Optional", 402}, {"Make _None Optional", 403},
               {"Delete All _Parameters", 407}, {"_Undo", 404}};
  GtkWidget* menu = gtk_menu_new();
  for (const auto& i : items) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(i.label);
    g_object_set_data(G_OBJECT(item), "tarvok-command", GINT_TO_POINTER(i.command));
    g_signal_connect(item, "activate", G_CALLBACK(on_param_command), int_tag(w->id));
    // A command the interpreter has not listed for the current row is greyed and not left out, so
    // the menu keeps its shape.
    gtk_widget_set_sensitive(item, std::find(w->params_enabled.begin(), w->params_enabled.end(), i.command) !=
                                       w->params_enabled.end());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  g_signal_connect(menu, "selection-done", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(menu);
  // The stored position is relative to the window holding the rows. A grid that is not realized
  // has none, and then the menu, which nobody has seen yet, is destroyed here.
  GdkWindow* rows = w->params_view ? gtk_tree_view_get_bin_window(GTK_TREE_VIEW(w->params_view)) : nullptr;
  if (!rows) {
    gtk_widget_destroy(menu);
    return;
  }
  GdkRectangle at{w->params_x, w->params_y, 1, 1};
  // The press happened earlier, perhaps several events ago, so its copy is handed over as the
  // trigger; GTK takes the device and time for the menu's grab from it.
  gtk_menu_popup_at_rect(GTK_MENU(menu), rows, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, w->params_press);
}

// The right button: its row becomes the current one, and the menu opens
// when the interpreter has said what that row allows.
gboolean on_param_press(GtkWidget* view, GdkEventButton* e, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  if (!w || e->button != 3 || e->type != GDK_BUTTON_PRESS) return FALSE;
  w->params_view = view;
  w->params_x = static_cast<int>(e->x);
  w->params_y = static_cast<int>(e->y);
  // An earlier press whose answer has not come yet gives way to this one.
  if (w->params_press) gdk_event_free(w->params_press);
  w->params_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
  GtkTreePath* path = nullptr;
  if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<gint>(e->x), static_cast<gint>(e->y), &path,
                                    nullptr, nullptr, nullptr)) {
    // Keeps on_param_row quiet while the cursor moves. The row is reported below instead, once,
    // and also when it was the current row already and no change would have been signalled.
    w->filling = true;
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
    w->filling = false;
    int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    // Set before the report, because set_params looks at it and may be called before report
    // returns.
    w->params_menu = true;
    report(w->id, TA_PARAM_ROW, row, U"");
    return TRUE;
  }
  // Below the last row there is no row to ask about: the menu opens at once with the commands
  // allowed last time.
  params_popup(w);
  return TRUE;
}

void on_params_apply(GtkButton*, gpointer data) noexcept { report(int_untag(data), TA_COMMAND, TC_APPLY, U""); }

void on_params_box(GtkToggleButton* b, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  // The argument -1 stands for this box; the grid's cells have numbers from 0 up.
  if (w && !w->filling) report(w->id, TA_PARAM_CELL, -1, gtk_toggle_button_get_active(b) ? U"1" : U"0");
}

// The member's fields above the grid: TA_PARAM_CELL with arg minus the id.
int member_field_id(GObject* o) { return GPOINTER_TO_INT(g_object_get_data(o, "tarvok-field")); }
void on_member_entry(GtkEditable* e, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  // The minus sign tells a field from a cell of the grid: field 12 goes out as -12. Each keystroke
  // is reported, as in the configuration dialog.
  if (w && !w->filling) report(w->id, TA_PARAM_CELL, -member_field_id(G_OBJECT(e)), u32(gtk_entry_get_text(GTK_ENTRY(e))));
}
void on_member_check(GtkToggleButton* b, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  if (w && !w->filling)
    report(w->id, TA_PARAM_CELL, -member_field_id(G_OBJECT(b)), gtk_toggle_button_get_active(b) ? U"1" : U"0");
}
void on_member_choice(GtkComboBox* c, gpointer data) noexcept {
  Win* w = win_of(int_untag(data));
  if (!w || w->filling) return;
  // No choice gives null, which must not go into a string as it is; an empty text is reported.
  gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c));
  std::u32string text = t ? u32(t) : U"";
  g_free(t);
  report(w->id, TA_PARAM_CELL, -member_field_id(G_OBJECT(c)), text);
}

// The fields made again in their grid (set_params, while filling).
void member_fields_fill(Win* w, GtkWidget* grid, const std::vector<ToolField>& fields) {
  // The old fields go first. The only caller, params_fill, has filling set, so their passing and
  // the making of the new ones is not reported.
  GList* old = gtk_container_get_children(GTK_CONTAINER(grid));
  for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  // r counts the rows used by labelled fields, while the check boxes gather in one row that is
  // placed after them.
  int r = 0, checks = 0;
  GtkWidget* check_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  for (const ToolField& f : fields) {
    GtkWidget* x = nullptr;
    if (f.check) {
      // Each box has its key (Alt and the underlined letter).
      x = gtk_check_button_new_with_mnemonic(utf8(f.label).c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(x), f.value == U"1");
      g_signal_connect(x, "toggled", G_CALLBACK(on_member_check), int_tag(w->id));
      gtk_box_pack_start(GTK_BOX(check_row), x, FALSE, FALSE, 0);
      ++checks;
    } else {
      if (!f.choices.empty()) {
        x = gtk_combo_box_text_new();
        // Stays -1, nothing chosen, if the value is not among the choices.
        int at = -1;
        for (size_t k = 0; k < f.choices.size(); ++k) {
          gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(x), utf8(f.choices[k]).c_str());
          if (f.choices[k] == f.value) at = static_cast<int>(k);
        }
        gtk_combo_box_set_active(GTK_COMBO_BOX(x), at);
        g_signal_connect(x, "changed", G_CALLBACK(on_member_choice), int_tag(w->id));
      } else {
        x = gtk_entry_new();
        apl_font(x);
        gtk_entry_set_text(GTK_ENTRY(x), utf8(f.value).c_str());
        g_signal_connect(x, "changed", G_CALLBACK(on_member_entry), int_tag(w->id));
      }
      gtk_widget_set_hexpand(x, TRUE);
      GtkWidget* l = gtk_label_new(utf8(f.label).c_str());
      gtk_label_set_xalign(GTK_LABEL(l), 0);
      gtk_grid_attach(GTK_GRID(grid), l, 0, r, 1, 1);
      gtk_grid_attach(GTK_GRID(grid), x, 1, r, 1, 1);
      ++r;
    }
    g_object_set_data(G_OBJECT(x), "tarvok-field", GINT_TO_POINTER(f.id));
    gtk_widget_set_sensitive(x, !f.disabled);
  }
  // Spans both columns under the last field. Without any check boxes the row was never put
  // anywhere and has to be destroyed by hand.
  if (checks) gtk_grid_attach(GTK_GRID(grid), check_row, 0, r, 2, 1);
  else gtk_widget_destroy(check_row);
  // Without fields (a function's own page) it takes no room at all.
  GList* made = gtk_container_get_children(GTK_CONTAINER(grid));
  // The grid is exempt from show_all (params_grid), so its children are shown one at a time.
  for (GList* l = made; l; l = l->next) gtk_widget_show_all(GTK_WIDGET(l->data));
  g_list_free(made);
  gtk_widget_set_visible(grid, !fields.empty());
}

// A combo cell offering the names of a list that set_params fills.
GtkTreeViewColumn* params_combo(int id, const char* title, int column, GtkListStore* names, int width) {
  GtkCellRenderer* r = gtk_cell_renderer_combo_new();
  // The names are offered, but has-entry lets the user type one that is not among them. The list
  // is shared by all rows of the column.
  g_object_set(r, "model", names, "text-column", 0, "has-entry", TRUE, nullptr);
  g_object_set_data(G_OBJECT(r), "tarvok-column", GINT_TO_POINTER(column));
  g_signal_connect(r, "edited", G_CALLBACK(on_param_edited), int_tag(id));
  // Whether a cell can be edited comes from the row itself: the store has one flag for each of the
  // four columns, starting at PG_EDIT.
  GtkTreeViewColumn* c =
      gtk_tree_view_column_new_with_attributes(title, r, "text", column, "editable", PG_EDIT + column, nullptr);
  gtk_tree_view_column_set_min_width(c, width);
  gtk_tree_view_column_set_resizable(c, TRUE);
  return c;
}

// The grid (empty until set_params) over its Apply button.
GtkWidget* params_grid(Win* w) {
  GtkListStore* store = gtk_list_store_new(PG_COLUMNS, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN,
                                           G_TYPE_BOOLEAN, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN, G_TYPE_BOOLEAN);
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  apl_font(view);
  gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(view), GTK_TREE_VIEW_GRID_LINES_BOTH);
  GtkCellRenderer* r = gtk_cell_renderer_text_new();
  g_object_set_data(G_OBJECT(r), "tarvok-column", GINT_TO_POINTER(PG_NAME));
  g_signal_connect(r, "edited", G_CALLBACK(on_param_edited), int_tag(w->id));
  GtkTreeViewColumn* c =
      gtk_tree_view_column_new_with_attributes("Param Name", r, "text", PG_NAME, "editable", PG_EDIT + PG_NAME, nullptr);
  gtk_tree_view_column_set_min_width(c, 70);
  gtk_tree_view_column_set_resizable(c, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), c);
  for (int k : {PG_TYPE, PG_MODIFIER}) {
    GtkListStore* names = gtk_list_store_new(1, G_TYPE_STRING);
    // Owned by the view and freed with it; params_fill finds the lists by these names.
    g_object_set_data_full(G_OBJECT(view), k == PG_TYPE ? "tarvok-types" : "tarvok-modifiers", names, g_object_unref);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view),
                                params_combo(w->id, k == PG_TYPE ? "Type" : "Modifier", k, names, k == PG_TYPE ? 114 : 80));
  }
  GtkCellRenderer* t = gtk_cell_renderer_toggle_new();
  g_signal_connect(t, "toggled", G_CALLBACK(on_param_toggled), int_tag(w->id));
  // One column of the store for each question: whether the box is ticked, whether it can be
  // clicked, and whether the row has a box at all.
  c = gtk_tree_view_column_new_with_attributes("Optional", t, "active", PG_OPTIONAL, "activatable",
                                               PG_EDIT + PG_OPTIONAL, "visible", PG_BOX, nullptr);
  gtk_tree_view_column_set_min_width(c, 50);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), c);
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), "changed", G_CALLBACK(on_param_row), int_tag(w->id));
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_param_press), int_tag(w->id));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* fields = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(fields), 2);
  gtk_grid_set_column_spacing(GTK_GRID(fields), 8);
  // set_pages ends with show_all, which would open an empty row of fields and, just below, a check
  // box without meaning. params_fill decides about both.
  gtk_widget_set_no_show_all(fields, TRUE);
  g_object_set_data(G_OBJECT(view), "tarvok-fields", fields);
  gtk_box_pack_start(GTK_BOX(box), fields, FALSE, FALSE, 0);
  GtkWidget* exported = gtk_check_button_new_with_label("Exported");
  gtk_widget_set_no_show_all(exported, TRUE);
  g_signal_connect(exported, "toggled", G_CALLBACK(on_params_box), int_tag(w->id));
  g_object_set_data(G_OBJECT(view), "tarvok-box", exported);
  gtk_box_pack_start(GTK_BOX(box), exported, FALSE, FALSE, 0);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  // The scroll bar shows when the rows need it: kept shown always, an
  // export page's bar was laid out with less room than its parts take as
  // the sheet opened (the toolkit complained on standard error).
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* apply = gtk_button_new_with_mnemonic("_Apply");
  g_signal_connect(apply, "clicked", G_CALLBACK(on_params_apply), int_tag(w->id));
  gtk_box_pack_end(GTK_BOX(row), apply, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  // How set_pages and table_page get from the box back to the grid inside it.
  g_object_set_data(G_OBJECT(box), "tarvok-params", view);
  return box;
}

void params_fill(Win* w, const ToolParams& p) {
  GtkWidget* view = w->params_view;
  // No grid is current, as after set_pages with a page whose name has not been chosen: the
  // parameters are dropped.
  if (!view) return;
  w->filling = true;
  GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(view)));
  gtk_list_store_clear(store);
  for (size_t i = 0; i < p.rows.size(); ++i) {
    const auto& row = p.rows[i];
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    // A short row is allowed; the missing cells are shown empty.
    auto cell = [&](size_t c) { return c < row.size() ? utf8(row[c]) : std::string(); };
    auto edits = [&](int c) {
      // A cell can be edited when it has an editor number other than 5. A row or cell without a
      // number cannot be edited.
      return i < p.editors.size() && static_cast<size_t>(c) < p.editors[i].size() && p.editors[i][static_cast<size_t>(c)] != 5;
    };
    // The first row gets no optional box, since it is the function's own and not a parameter's.
    // The texts may be temporaries, because the store copies them within this call.
    gtk_list_store_set(store, &it, PG_NAME, cell(0).c_str(), PG_TYPE, cell(1).c_str(), PG_MODIFIER, cell(2).c_str(),
                       PG_OPTIONAL, cell(3) == "1", PG_EDIT, edits(0), PG_EDIT + 1, edits(1), PG_EDIT + 2, edits(2),
                       PG_EDIT + 3, edits(3), PG_BOX, i > 0, -1);
  }
  for (const char* k : {"tarvok-types", "tarvok-modifiers"}) {
    auto* names = static_cast<GtkListStore*>(g_object_get_data(G_OBJECT(view), k));
    gtk_list_store_clear(names);
    // The eighth letter tells the two keys apart: it is t in tarvok-types and m in
    // tarvok-modifiers.
    for (const std::u32string& n : k[7] == 't' ? p.types : p.modifiers) {
      GtkTreeIter it;
      gtk_list_store_append(names, &it);
      gtk_list_store_set(names, &it, 0, utf8(n).c_str(), -1);
    }
  }
  // A current row outside the rows sent leaves the grid without one.
  if (p.current >= 0 && static_cast<size_t>(p.current) < p.rows.size()) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(p.current, -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, nullptr, FALSE);
    gtk_tree_path_free(path);
  }
  auto* exported = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), "tarvok-box"));
  gtk_button_set_label(GTK_BUTTON(exported), utf8(p.box).c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(exported), p.box_on);
  gtk_widget_set_visible(exported, !p.box.empty());
  member_fields_fill(w, static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), "tarvok-fields")), p.fields);
  // A property's settings stand alone.
  GtkWidget* scroll = gtk_widget_get_parent(view);
  // Hiding alone would not last, as a later show_all on the notebook would bring the grid back.
  gtk_widget_set_no_show_all(scroll, !p.grid);
  gtk_widget_set_visible(scroll, p.grid);
  // Must be in place before params_popup runs; set_params fills first and opens the menu after.
  w->params_enabled = p.enabled;
  w->filling = false;
}

// An export page's list chosen: its name's grid (TA_MEMBER).
void on_member_row(GtkTreeSelection* sel, gpointer data) noexcept {
  auto* grid = static_cast<GtkWidget*>(data);
  Win* w = win_of(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(grid), "tarvok-window")));
  GtkTreeModel* m = nullptr;
  GtkTreeIter it;
  if (!w || w->filling || !gtk_tree_selection_get_selected(sel, &m, &it)) return;
  gchar* s = nullptr;
  gtk_tree_model_get(m, &it, 0, &s, -1);
  std::u32string name = u32(s);
  g_free(s);
  // Set before the report, so that the parameters sent in answer land in this page's grid and not
  // in that of another page.
  w->params_view = grid;
  report(w->id, TA_MEMBER, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(grid), "tarvok-category")), name);
}

// A page's list: its columns over its buttons (an entry above it).
GtkWidget* table_page(int id, const ToolPage& p) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_set_border_width(GTK_CONTAINER(box), 4);
  GtkWidget* entry = nullptr;
  // Some pages have a text field above the list, with choices to pick from; on_page_button sends
  // its text along with the command.
  if (p.entry) {
    entry = gtk_combo_box_text_new_with_entry();
    for (const std::u32string& c : p.choices) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(entry), utf8(c).c_str());
    apl_font(gtk_bin_get_child(GTK_BIN(entry)));
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  }
  std::vector<GType> types(p.columns.size(), G_TYPE_STRING);
  GtkListStore* store = gtk_list_store_newv(static_cast<gint>(types.size()), types.data());
  for (const auto& row : p.table) {
    GtkTreeIter it;
    gtk_list_store_append(store, &it);
    // Cells beyond the titles are ignored, as the store has a column only for each title.
    for (size_t c = 0; c < row.size() && c < p.columns.size(); ++c)
      gtk_list_store_set(store, &it, static_cast<gint>(c), utf8(row[c]).c_str(), -1);
  }
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  apl_font(view);
  for (size_t c = 0; c < p.columns.size(); ++c) {
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    // Numbers (every column of the monitor but the line's) stand to the right.
    if (c > 0 && p.numbers) g_object_set(r, "xalign", 1.0, nullptr);
    GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes(utf8(p.columns[c]).c_str(), r, "text",
                                                                      static_cast<gint>(c), nullptr);
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
  }
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  GtkWidget* grid_box = nullptr;
  if (p.params) {
    // The grid of the name chosen, under the list's buttons; the row
    // chosen before is chosen again.
    Win* w = win_of(id);
    // A page can be made for a window number without a record, and then it has no grid and the
    // code below leaves it out.
    grid_box = w ? params_grid(w) : nullptr;
    if (grid_box) {
      auto* grid = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(grid_box), "tarvok-params"));
      // The export commands come in pairs, so half the first button's distance from TC_EXPORT_ADD
      // gives the page: distance 0 gives 0 and distance 4 gives 2. A page without buttons counts
      // as 0.
      int category = p.buttons.empty() ? 0 : (p.buttons[0].second - TC_EXPORT_ADD) / 2;
      g_object_set_data(G_OBJECT(grid), "tarvok-window", GINT_TO_POINTER(id));
      g_object_set_data(G_OBJECT(grid), "tarvok-category", GINT_TO_POINTER(category));
      GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
      for (size_t r = 0; !p.chosen.empty() && r < p.table.size(); ++r)
        if (!p.table[r].empty() && p.table[r][0] == p.chosen) {
          GtkTreePath* path = gtk_tree_path_new_from_indices(static_cast<gint>(r), -1);
          gtk_tree_selection_select_path(sel, path);
          gtk_tree_path_free(path);
          // Only a name that is chosen again makes this grid the current one. The selection is set
          // before the signal below is connected, so this is not reported as the user's choice.
          w->params_view = grid;
        }
      g_signal_connect(sel, "changed", G_CALLBACK(on_member_row), grid);
    }
  }
  if (!p.buttons.empty()) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    for (const auto& [label, command] : p.buttons) {
      GtkWidget* b = gtk_button_new_with_label(utf8(label).c_str());
      g_object_set_data(G_OBJECT(b), "tarvok-command", GINT_TO_POINTER(command));
      g_object_set_data(G_OBJECT(b), "tarvok-entry", entry);
      // The buttons share the page's entry and list. A null entry is stored too and tells
      // on_page_button that there is none.
      g_object_set_data(G_OBJECT(b), "tarvok-view", view);
      g_signal_connect(b, "clicked", G_CALLBACK(on_page_button), int_tag(id));
      gtk_box_pack_start(GTK_BOX(row), b, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  }
  if (grid_box) gtk_box_pack_start(GTK_BOX(box), grid_box, TRUE, TRUE, 0);
  return box;
}

void on_glyph(GtkButton* b, gpointer data) noexcept {
  report(int_untag(data), TA_GLYPH, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "tarvok-index")), U"");
}


void on_keys_button(GtkButton*, gpointer) noexcept { report(TW_LANGBAR, TA_COMMAND, TC_GLYPH_KEYS, U""); }

void on_glyph_item(GtkMenuItem* item, gpointer data) noexcept {
  int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tarvok-index"));
  // The button's index goes along as text and the command as the argument; Delete on the fourth
  // button sends "3".
  report(TW_LANGBAR, TA_COMMAND, GPOINTER_TO_INT(data), u32(std::to_string(index).c_str()));
}

// The button's menu: Dock or Float, then the edits of the bar (none
// without a button; no help on a spacer).
gboolean on_bar_press(GtkWidget* widget, GdkEventButton* e, gpointer) noexcept {
  Win* w = win_of(TW_LANGBAR);
  if (!w || e->button != 3 || e->type != GDK_BUTTON_PRESS) return FALSE;
  // The index alone cannot tell the first button from none, as a mark of 0 and no mark read the
  // same. A separate mark says that this is a button or spacer of the bar.
  bool is_glyph = g_object_get_data(G_OBJECT(widget), "tarvok-glyph") != nullptr;
  int index = is_glyph ? GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "tarvok-index")) : -1;
  bool spacer = is_glyph && g_object_get_data(G_OBJECT(widget), "tarvok-spacer");
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(w->docked ? "_Float" : "_Dock");
  g_signal_connect(item, "activate", G_CALLBACK(on_dock_item), GINT_TO_POINTER(w->docked ? 0 : 1));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  static const Command edits[] = {{"", 0},
                                  {"_Insert Spacer", TC_GLYPH_SPACER},
                                  {"_Delete", TC_GLYPH_DELETE},
                                  {"_Help", TC_GLYPH_HELP},
                                  {"", 0},
                                  {"_Revert to Defaults", TC_GLYPH_REVERT}};
  for (const Command& c : edits) {
    if (!c.command) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    item = gtk_menu_item_new_with_mnemonic(c.label);
    g_object_set_data(G_OBJECT(item), "tarvok-index", GINT_TO_POINTER(index));
    g_signal_connect(item, "activate", G_CALLBACK(on_glyph_item), GINT_TO_POINTER(c.command));
    // The bar's background and the keyboard button give -1, which greys all the edits. A spacer
    // allows the others but not Help.
    gtk_widget_set_sensitive(item, index >= 0 && !(spacer && c.command == TC_GLYPH_HELP));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  g_signal_connect(menu, "selection-done", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(menu);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(e));
  // The same handler is connected to each button and to the bar around them; without TRUE the
  // press would go on to the bar and open a second menu.
  return TRUE;
}

// Dragging a button (or spacer) onto another moves it in front of that
// one; the index travels as text.
const GtkTargetEntry kGlyphTarget[] = {{const_cast<gchar*>("tarvok-glyph"), GTK_TARGET_SAME_APP, 0}};

void on_glyph_drag_get(GtkWidget* b, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) noexcept {
  // The index is read when the drag asks for it, as decimal text: the fourth button gives "3".
  std::string index = std::to_string(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "tarvok-index")));
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(index.data()),
                         static_cast<gint>(index.size()));
}

void on_glyph_drop(GtkWidget* b, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                   gpointer) noexcept {
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint n = gtk_selection_data_get_length(data);
  bool ok = bytes && n > 0;
  if (ok) {
    std::string from(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
    int to = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "tarvok-index"));
    // Source and target go out on two lines: button 3 dropped on button 1 sends "3\n1". The
    // buttons stay put until the interpreter sends the new order through set_glyphs.
    report(TW_LANGBAR, TA_COMMAND, TC_GLYPH_MOVE, u32((from + "\n" + std::to_string(to)).c_str()));
  }
  gtk_drag_finish(context, ok, FALSE, time);
}

void glyph_draggable(GtkWidget* b) {
  // Each button is both a source and a target. The target name is private to this program, so the
  // Explorer's names cannot be dropped here, nor a button on the tree.
  gtk_drag_source_set(b, GDK_BUTTON1_MASK, kGlyphTarget, 1, GDK_ACTION_MOVE);
  gtk_drag_dest_set(b, GTK_DEST_DEFAULT_ALL, kGlyphTarget, 1, GDK_ACTION_MOVE);
  g_signal_connect(b, "drag-data-get", G_CALLBACK(on_glyph_drag_get), nullptr);
  g_signal_connect(b, "drag-data-received", G_CALLBACK(on_glyph_drop), nullptr);
}

void make_langbar(Win* w) {
  // The bar never takes the keyboard: what it types goes where the user types.
  gtk_window_set_accept_focus(GTK_WINDOW(w->window), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(w->window), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(w->window), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_keep_above(GTK_WINDOW(w->window), TRUE);
  // The buttons lie in a flow box, which breaks them into rows of at most 40. set_docked moves
  // this box alone into the session frame.
  w->bar = gtk_flow_box_new();
  gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(w->bar), GTK_SELECTION_NONE);
  gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(w->bar), 40);
  gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(w->bar), 1);
  gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(w->bar), FALSE);
  gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(w->bar), 0);
  gtk_widget_add_events(w->bar, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(w->bar, "button-press-event", G_CALLBACK(on_bar_press), nullptr);
  gtk_container_add(GTK_CONTAINER(w->window), w->bar);
}

void set_text_view(GtkWidget* view, const std::u32string& text) {
  std::string t = utf8(text);
  // Replaces the whole text; the length is in bytes, as GTK counts it.
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), t.data(), static_cast<gint>(t.size()));
}

// ---- the text box of ask_text

struct Ask {
  // Made on the heap by ask_text and deleted by on_ask_response. The token is not looked at here;
  // it goes back with the answer so that the interpreter can tell what was asked.
  int window, token;
  GtkWidget* entry;
};

void on_ask_response(GtkDialog* d, gint response, gpointer data) noexcept {
  auto* a = static_cast<Ask*>(data);
  // Only OK answers; after Cancel or a close nothing is reported. The entry must be read before
  // the dialog is destroyed, as it is part of it.
  if (response == GTK_RESPONSE_OK) report(a->window, TA_ANSWER, a->token, u32(gtk_entry_get_text(GTK_ENTRY(a->entry))));
  gtk_widget_destroy(GTK_WIDGET(d));
  delete a;
}

// Has no data of its own: all state is in g_wins, and each method begins by finding its window's
// record. A call for a window not yet opened does nothing, apart from show, which makes it, and
// ask_text, which then has no parent window.
class GtkTools final : public ToolsScreen {
 public:
  bool show(int id, const std::u32string& title, int x, int y, int w, int h) override {
    Win* win = win_of(id);
    if (!win) {
      // Numbers outside the known range are refused before anything is made. Inside it, the switch
      // below takes any window it does not name as the Language Bar.
      if (id < TW_EXPLORER || id > TW_COLOURS) return false;
      win = new Win;
      win->id = id;
      win->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      g_signal_connect(win->window, "delete-event", G_CALLBACK(on_delete), int_tag(id));
      // Size and position count only when the window is first made; later calls leave it where the
      // user has put it. Sizes of 0 or less leave the choice to GTK.
      if (w > 0 && h > 0) gtk_window_set_default_size(GTK_WINDOW(win->window), w, h);
      gtk_window_move(GTK_WINDOW(win->window), x, y);
      // The map owns the record from here on, before the contents are built, so signals raised
      // while building can find it.
      g_wins[id].reset(win);
      switch (id) {
        case TW_EXPLORER: make_explorer(win); break;
        case TW_FIND: make_find(win); break;
        case TW_PROPS: make_props(win); break;
        case TW_CONFIG:
        case TW_COLOURS: make_config(win); break;
        default: make_langbar(win); break;
      }
      gtk_widget_show_all(win->window);
      // A stack switches only to a child that is visible, so this has to follow show_all.
      if (win->stack) gtk_stack_set_visible_child_name(GTK_STACK(win->stack), "list");
    }
    gtk_window_set_title(GTK_WINDOW(win->window), utf8(title).c_str());
    if (win->docked && win->body) {
      // Closing a docked Explorer took its contents out of the dock, which is what having no
      // parent means here. If they are still there, the call changes only the title.
      if (!gtk_widget_get_parent(win->body)) explorer_place(win, true);
      return true;
    }
    if (win->docked) {
      gtk_widget_show(win->bar);
      return true;
    }
    gtk_widget_show(win->window);
    // Presenting raises the window and gives it the focus. The Language Bar must not take the
    // focus from the window it types into.
    if (id != TW_LANGBAR) gtk_window_present(GTK_WINDOW(win->window));
    return true;
  }
  void close(int id) override {
    Win* w = win_of(id);
    if (w && w->docked && w->body) {
      // Out of the dock, which goes when nothing else shows there.
      if (GtkWidget* dock = gtk_widget_get_parent(w->body)) {
        // The record's own reference keeps the contents alive without a parent until show places
        // them again. docked stays true, so they return to the dock.
        gtk_container_remove(GTK_CONTAINER(dock), w->body);
        dock_tidy(dock);
      }
      return;
    }
    // A docked Language Bar is hidden in the frame and stays in its box; a floating tool's window
    // is hidden.
    if (w) gtk_widget_hide(w->docked ? w->bar : w->window);
  }
  bool shown(int id) override {
    Win* w = win_of(id);
    // For the docked Explorer having a parent is the sign of being open, as close takes the
    // contents out; its own window is hidden either way.
    if (w && w->docked && w->body) return gtk_widget_get_parent(w->body) != nullptr;
    return w && gtk_widget_get_visible(w->docked ? w->bar : w->window);
  }
  void set_docked(int id, bool docked) override {
    Win* w = win_of(id);
    if (w && w->body && id == TW_EXPLORER) {
      // Without a dock area the request turns into floating, and the test below then finds nothing
      // to do if the Explorer floats already.
      if (!session_dock_box()) docked = false;
      if (docked == w->docked) return;
      w->docked = docked;
      // This shows the Explorer as well, in the dock or in its window, even if it was closed
      // before.
      explorer_place(w, docked);
      return;
    }
    GtkWidget* slot = session_bar_box();
    if (!w || !w->bar || id != TW_LANGBAR) return;
    if (!slot) docked = false;
    // Doing nothing when the state is the same matters, as the steps below would take the bar out
    // of its box and put it back in.
    if (docked == w->docked) return;
    // The bar moves; its window stays, hidden while the bar is docked.
    g_object_ref(w->bar);
    // The reference taken just above keeps the bar alive here: its parent held the only other one.
    // It is given back once the new parent has the bar.
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(w->bar)), w->bar);
    if (docked) {
      gtk_box_pack_start(GTK_BOX(slot), w->bar, FALSE, FALSE, 0);
      gtk_widget_show(slot);
      gtk_widget_hide(w->window);
    } else {
      gtk_container_add(GTK_CONTAINER(w->window), w->bar);
      gtk_widget_show(w->window);
    }
    g_object_unref(w->bar);
    gtk_widget_show_all(w->bar);
    w->docked = docked;
  }
  void set_location(int id, const std::u32string& path) override {
    // Stored for on_names_drag_get, which puts it in front of the names; nothing on screen
    // changes.
    if (Win* w = win_of(id)) w->location = path;
  }
  void set_tree(int id, const std::vector<ToolNode>& nodes, int selected) override {
    Win* w = win_of(id);
    if (!w || !w->tree) return;
    // An equal tree with the same choice is left alone. The interpreter can send the whole state
    // after each command without the tree jumping.
    if (same_nodes(nodes, w->shown_nodes) && selected == w->shown_selected) return;
    fill_tree(w, nodes, selected);
    // Copied after filling, for the next comparison and for the kinds that tree_menu looks up.
    w->shown_nodes = nodes;
    w->shown_selected = selected;
  }
  void set_list(int id, const std::vector<std::u32string>& titles,
                const std::vector<std::vector<std::u32string>>& rows) override {
    Win* w = win_of(id);
    if (!w || !w->list) return;
    // Rows alone can change without touching the columns, which keeps the widths the user has
    // dragged; only new titles rebuild them.
    if (titles == w->titles && rows == w->shown_rows) return;
    w->filling = true;
    bool new_columns = titles != w->titles;
    if (new_columns) set_columns(w, titles);
    // Clearing drops the selection. filling is set, so that is not reported as the user's choice.
    gtk_list_store_clear(w->rows);
    for (const auto& row : rows) {
      GtkTreeIter it;
      gtk_list_store_append(w->rows, &it);
      for (size_t c = 0; c < row.size() && c < titles.size(); ++c)
        gtk_list_store_set(w->rows, &it, static_cast<gint>(c), utf8(row[c]).c_str(), -1);
    }
    w->shown_rows = rows;
    // The icons are filled even while the list is showing, so switching the view needs no new
    // data.
    if (w->icons) fill_icons(w, rows);
    // New columns are shown as the mode wants them.
    if (w->icons && new_columns) apply_view_mode(w);
    w->filling = false;
  }
  void set_view_mode(int id, int mode) override {
    Win* w = win_of(id);
    if (!w || !w->icons || mode == w->page_mode) return;
    // The pictures depend only on whether there is a mode at all (fill_icons). Going from 0 to a
    // mode or back fills them again; going from one mode to another changes only sizes and layout.
    bool icons_change = (mode != 0) != (w->page_mode != 0);
    w->page_mode = mode;
    w->filling = true;
    if (icons_change) fill_icons(w, w->shown_rows);
    apply_view_mode(w);
    w->filling = false;
  }
  void set_column_widths(int id, const std::vector<int>& widths) override {
    Win* w = win_of(id);
    if (!w || !w->list) return;
    // Columns without a width keep theirs, and widths beyond the last column are ignored.
    for (size_t i = 0; i < widths.size(); ++i)
      if (GtkTreeViewColumn* c = gtk_tree_view_get_column(GTK_TREE_VIEW(w->list), static_cast<gint>(i))) {
        // A fixed width holds only with fixed sizing; otherwise GTK would fit the column to its
        // contents.
        gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(c, widths[i]);
      }
  }
  std::vector<int> column_widths(int id) override {
    std::vector<int> out;
    Win* w = win_of(id);
    if (!w || !w->list) return out;
    for (gint i = 0; GtkTreeViewColumn* c = gtk_tree_view_get_column(GTK_TREE_VIEW(w->list), i); ++i) {
      int width = gtk_tree_view_column_get_width(c);
      // A column not laid out yet has width 0, and then the width that was set for it is given, so
      // saving the widths of a window never drawn does not lose them.
      out.push_back(width > 0 ? width : gtk_tree_view_column_get_fixed_width(c));
    }
    return out;
  }
  void set_text(int id, const std::u32string& text, bool show_text) override {
    Win* w = win_of(id);
    if (!w || !w->stack) return;
    // When the text is not to be shown, the old one stays in the view, out of sight, and the stack
    // goes back to the list or the icons.
    if (show_text) set_text_view(w->text, text);
    gtk_stack_set_visible_child_name(GTK_STACK(w->stack), show_text ? "text" : list_child(w));
  }
  void set_picture(int id, int pw, int ph, const std::vector<uint32_t>& rgb) override {
    Win* w = win_of(id);
    if (!w || !w->picture) return;
    // A size of 0 or a pixel count that does not fit the size means no picture: the place is
    // emptied and hidden, so the list gets the room.
    if (pw <= 0 || ph <= 0 || rgb.size() != static_cast<size_t>(pw) * ph) {
      gtk_image_clear(GTK_IMAGE(w->picture));
      gtk_widget_hide(w->picture);
      return;
    }
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, pw, ph);
    if (!pb) return;
    guchar* d = gdk_pixbuf_get_pixels(pb);
    // Rows in the pixbuf may be padded, so a row begins at y * stride and not at y * 3 * pw.
    const int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        uint32_t c = rgb[static_cast<size_t>(y) * pw + x];
        guchar* o = d + static_cast<size_t>(y) * stride + 3 * x;
        // A colour is 0xRRGGBB and the pixbuf wants single bytes in that order: 0x112233 becomes
        // 0x11, 0x22, 0x33. The casts cut off the higher bits.
        o[0] = static_cast<guchar>(c >> 16), o[1] = static_cast<guchar>(c >> 8), o[2] = static_cast<guchar>(c);
      }
    gtk_image_set_from_pixbuf(GTK_IMAGE(w->picture), pb);
    // The image holds its own reference by now.
    g_object_unref(pb);
    gtk_widget_show(w->picture);
  }
  void select_lines(int id, int first, int last) override {
    Win* w = win_of(id);
    if (!w || !w->text) return;
    GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w->text));
    GtkTextIter from, to;
    // Lines count from 0, and both first and last are included.
    gtk_text_buffer_get_iter_at_line(b, &from, first);
    gtk_text_buffer_get_iter_at_line(b, &to, last);
    gtk_text_iter_forward_to_line_end(&to);
    gtk_text_buffer_select_range(b, &from, &to);
    // Scrolled to once the view has laid the text out.
    GtkTextMark* m = gtk_text_buffer_get_mark(b, "insert");
    // Scrolling to a mark is put off until the heights of the lines are known; scrolling to a
    // position at once could miss in a text that has just been set. The 0.1 keeps the line off the
    // very edge.
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(w->text), m, 0.1, FALSE, 0, 0);
  }
  void set_status(int id, const std::u32string& text) override {
    if (Win* w = win_of(id); w && w->status) gtk_label_set_text(GTK_LABEL(w->status), utf8(text).c_str());
  }
  void set_pages(int id, const std::vector<ToolPage>& pages) override {
    Win* w = win_of(id);
    if (!w || !w->notebook) return;
    // Remembered because all the pages are made anew. It is restored at the end only if the number
    // of pages is the same, which is taken for the same sheet with new contents.
    int was = gtk_notebook_get_current_page(GTK_NOTEBOOK(w->notebook));
    bool same_count = gtk_notebook_get_n_pages(GTK_NOTEBOOK(w->notebook)) == static_cast<int>(pages.size());
    // The grid it points to goes with its page just below, so it must be cleared first, together
    // with a menu that was waiting on that grid.
    w->params_view = nullptr;
    w->params_menu = false;
    while (gtk_notebook_get_n_pages(GTK_NOTEBOOK(w->notebook)) > 0)
      gtk_notebook_remove_page(GTK_NOTEBOOK(w->notebook), -1);
    for (const ToolPage& p : pages) {
      // There are three kinds of page: a member's settings with the parameter grid and no list, a
      // list with columns, and else plain label and value rows with marks.
      if (p.params && p.columns.empty()) {
        // A member's own settings and signature: the sheet grows to show
        // the function's row and a few parameters under the settings.
        GtkWidget* box = params_grid(w);
        gtk_container_set_border_width(GTK_CONTAINER(box), 4);
        // This page has no list to choose from, so its grid becomes the current one at once and
        // the next set_params fills it.
        w->params_view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "tarvok-params"));
        gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(gtk_widget_get_parent(w->params_view)), 150);
        gtk_notebook_append_page(GTK_NOTEBOOK(w->notebook), box, gtk_label_new(utf8(p.title).c_str()));
        continue;
      }
      if (!p.columns.empty()) {
        gtk_notebook_append_page(GTK_NOTEBOOK(w->notebook), table_page(id, p), gtk_label_new(utf8(p.title).c_str()));
        continue;
      }
      GtkWidget* grid = gtk_grid_new();
      gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
      gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
      gtk_container_set_border_width(GTK_CONTAINER(grid), 8);
      int r = 0;
      for (const auto& [label, value] : p.rows) {
        GtkWidget* l = gtk_label_new(utf8(label).c_str());
        gtk_label_set_xalign(GTK_LABEL(l), 0);
        gtk_widget_set_valign(l, GTK_ALIGN_START);
        GtkWidget* v = gtk_label_new(utf8(value).c_str());
        gtk_label_set_xalign(GTK_LABEL(v), 0);
        // Lets the user mark and copy a value, though it cannot be changed.
        gtk_label_set_selectable(GTK_LABEL(v), TRUE);
        gtk_grid_attach(GTK_GRID(grid), l, 0, r, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), v, 1, r, 1, 1);
        ++r;
      }
      // Fields of text among the marks: a label and an entry each, under
      // the rows (greyed when disabled; each change reported).
      for (const ToolField& f : p.marks) {
        // Check marks are left for the row of boxes below; r goes on counting from the value rows,
        // so the entries come right under them.
        if (f.check) continue;
        GtkWidget* l = gtk_label_new(utf8(f.label).c_str());
        gtk_label_set_xalign(GTK_LABEL(l), 0);
        GtkWidget* e = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(e), utf8(f.value).c_str());
        g_object_set_data(G_OBJECT(e), "tarvok-field", GINT_TO_POINTER(f.id));
        g_signal_connect(e, "changed", G_CALLBACK(on_field_changed), int_tag(id));
        gtk_widget_set_sensitive(l, !f.disabled);
        gtk_widget_set_sensitive(e, !f.disabled);
        gtk_grid_attach(GTK_GRID(grid), l, 0, r, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), e, 1, r, 1, 1);
        ++r;
      }
      // What the name is, as greyed boxes in a row under the fields.
      if (std::any_of(p.marks.begin(), p.marks.end(), [](const ToolField& f) { return f.check; })) {
        GtkWidget* marks = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        gtk_widget_set_margin_top(marks, 6);
        for (const ToolField& f : p.marks) {
          if (!f.check) continue;
          GtkWidget* b = gtk_check_button_new_with_label(utf8(f.label).c_str());
          gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), f.value == U"1");
          // The value "2" shows as neither on nor off. These boxes have no handler and report
          // nothing.
          gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(b), f.value == U"2");
          gtk_widget_set_sensitive(b, !f.disabled);
          gtk_box_pack_start(GTK_BOX(marks), b, FALSE, FALSE, 0);
        }
        gtk_grid_attach(GTK_GRID(grid), marks, 0, r, 2, 1);
      }
      GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_container_add(GTK_CONTAINER(scroll), grid);
      gtk_notebook_append_page(GTK_NOTEBOOK(w->notebook), scroll, gtk_label_new(utf8(p.title).c_str()));
    }
    gtk_widget_show_all(w->notebook);
    // Has to follow show_all, as the notebook goes only to a page that is visible. Page 0 is the
    // one it starts on anyway.
    if (same_count && was > 0) gtk_notebook_set_current_page(GTK_NOTEBOOK(w->notebook), was);
  }
  void set_params(int id, const ToolParams& p) override {
    Win* w = win_of(id);
    if (!w) return;
    // The order counts: filling stores the commands allowed, which the menu needs, and the menu
    // needs the copied press, which is freed only after it is up.
    params_fill(w, p);
    if (w->params_menu && w->params_view) params_popup(w);
    w->params_menu = false;
    if (w->params_press) gdk_event_free(w->params_press);
    w->params_press = nullptr;
  }
  void set_keys_tip(int id, const std::u32string& tip) override {
    // Only stored: set_glyphs puts it on the keyboard button it makes, so the tip has to be sent
    // before the glyphs.
    if (Win* w = win_of(id)) w->keys_tip = tip;
  }
  void set_glyphs(int id, const std::vector<ToolGlyph>& glyphs) override {
    Win* w = win_of(id);
    if (!w || !w->bar) return;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w->bar));
    // What is destroyed are the flow box's own children, each wrapping a button, and the button
    // goes along.
    for (GList* k = kids; k; k = k->next) gtk_widget_destroy(GTK_WIDGET(k->data));
    g_list_free(kids);
    for (size_t i = 0; i < glyphs.size(); ++i) {
      GtkWidget* b;
      if (glyphs[i].text.empty()) {
        // A spacer: a gap that takes the pointer (its menu, dragging).
        b = gtk_event_box_new();
        gtk_widget_set_size_request(b, 8, -1);
        g_object_set_data(G_OBJECT(b), "tarvok-spacer", GINT_TO_POINTER(1));
      } else {
        b = gtk_button_new_with_label(utf8(glyphs[i].text).c_str());
        gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
        gtk_widget_set_can_focus(b, FALSE);
        gtk_widget_set_tooltip_text(b, utf8(glyphs[i].tip).c_str());
        g_signal_connect(b, "clicked", G_CALLBACK(on_glyph), int_tag(id));
        apl_font(b);
      }
      // Put on buttons and spacers alike and read by on_bar_press, on_glyph and the dragging. The
      // index is the position in the glyphs sent, so each change of order needs a new call.
      g_object_set_data(G_OBJECT(b), "tarvok-glyph", GINT_TO_POINTER(1));
      g_object_set_data(G_OBJECT(b), "tarvok-index", GINT_TO_POINTER(static_cast<int>(i)));
      g_signal_connect(b, "button-press-event", G_CALLBACK(on_bar_press), nullptr);
      glyph_draggable(b);
      gtk_flow_box_insert(GTK_FLOW_BOX(w->bar), b, -1);
    }
    // The fixed last button: the configuration dialog's keyboard shortcuts.
    GtkWidget* keys = gtk_button_new_from_icon_name("input-keyboard-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(keys), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(keys, FALSE);
    gtk_widget_set_tooltip_text(keys, w->keys_tip.empty() ? "Keyboard Shortcuts" : utf8(w->keys_tip).c_str());
    g_signal_connect(keys, "clicked", G_CALLBACK(on_keys_button), nullptr);
    g_signal_connect(keys, "button-press-event", G_CALLBACK(on_bar_press), nullptr);
    gtk_flow_box_insert(GTK_FLOW_BOX(w->bar), keys, -1);
    gtk_widget_show_all(w->bar);
    // One row (up to 40 a row), as small as its buttons let it be.
    guint per_row = static_cast<guint>(glyphs.size() + 1 < 40 ? glyphs.size() + 1 : 40);
    // The keyboard button counts too: 30 glyphs give 31 in a row, 60 give 40 and a second row.
    // Setting the minimum keeps GTK from breaking the row earlier when the window is narrow.
    gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(w->bar), per_row);
    // Asking for one pixel by one makes the window as small as its contents allow.
    gtk_window_resize(GTK_WINDOW(w->window), 1, 1);
  }
  void set_field(int id, int field, const std::u32string& value) override {
    Win* w = win_of(id);
    if (!w || !w->notebook) return;
    // A number with no field on any page is ignored.
    GtkWidget* c = find_field(w->notebook, field);
    if (!c) return;
    w->filling = true;
    // A text of several lines is found by its scrolled window, which carries the field's id, and
    // the text view is its child. Entries are set directly; other kinds of field are left as they
    // are.
    if (GTK_IS_SCROLLED_WINDOW(c)) {
      GtkWidget* view = gtk_bin_get_child(GTK_BIN(c));
      if (view && GTK_IS_TEXT_VIEW(view))
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), utf8(value).c_str(), -1);
    } else if (GTK_IS_ENTRY(c)) {
      gtk_entry_set_text(GTK_ENTRY(c), utf8(value).c_str());
    }
    w->filling = false;
  }
  void set_field_enabled(int id, int field, bool enabled) override {
    Win* w = win_of(id);
    if (!w || !w->notebook) return;
    // The label and a Browse button go along, through form_field_sensitive.
    if (GtkWidget* c = find_field(w->notebook, field)) form_field_sensitive(c, enabled);
  }
  void show_form_page(int id, int page) override {
    Win* w = win_of(id);
    // A page number outside the notebook is ignored and the page shown stays.
    if (w && w->notebook && page >= 0 && page < gtk_notebook_get_n_pages(GTK_NOTEBOOK(w->notebook)))
      gtk_notebook_set_current_page(GTK_NOTEBOOK(w->notebook), page);
  }
  void set_form(int id, const std::vector<ToolFormPage>& pages) override {
    Win* w = win_of(id);
    if (!w || !w->notebook) return;
    // Holds through the removal of the old pages and the making of the new ones, so that no
    // starting value comes back as the user's change.
    w->filling = true;
    while (gtk_notebook_get_n_pages(GTK_NOTEBOOK(w->notebook)) > 0)
      gtk_notebook_remove_page(GTK_NOTEBOOK(w->notebook), -1);
    for (const ToolFormPage& p : pages) {
      GtkWidget* grid = gtk_grid_new();
      gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
      gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
      gtk_container_set_border_width(GTK_CONTAINER(grid), 8);
      int r = 0;
      for (const ToolField& f : p.fields) {
        GtkWidget* c;
        // The first test that fits decides the kind of control, so a field with several flags
        // takes the earliest: colour, button, choices, key, check, block, folders, and a plain
        // entry if none fits. Each branch leaves its control in c for the common steps at the end.
        if (f.colour) {
          c = colour_button(id, f);
          // A colour without a label joins the row above: with r at 3 it goes to column 2 of row
          // 2. It uses no row of its own, so it sets its id here and skips the rest of the loop.
          if (f.label.empty() && r > 0) {
            // Beside the field before it.
            gtk_grid_attach(GTK_GRID(grid), c, 2, r - 1, 1, 1);
            g_object_set_data(G_OBJECT(c), "tarvok-field", GINT_TO_POINTER(f.id));
            continue;
          }
          GtkWidget* l = gtk_label_new(utf8(f.label).c_str());
          gtk_label_set_xalign(GTK_LABEL(l), 0);
          gtk_grid_attach(GTK_GRID(grid), l, 0, r, 1, 1);
          gtk_grid_attach(GTK_GRID(grid), c, 1, r, 1, 1);
        } else if (f.button) {
          c = gtk_button_new_with_mnemonic(utf8(f.label).c_str());
          gtk_widget_set_halign(c, GTK_ALIGN_START);
          g_signal_connect(c, "clicked", G_CALLBACK(on_field_button), int_tag(id));
          gtk_grid_attach(GTK_GRID(grid), c, 1, r, 1, 1);
        } else if (!f.choices.empty()) {
          GtkWidget* l = gtk_label_new(utf8(f.label).c_str());
          gtk_label_set_xalign(GTK_LABEL(l), 0);
          c = gtk_combo_box_text_new();
          for (size_t k = 0; k < f.choices.size(); ++k) {
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c), utf8(f.choices[k]).c_str());
            // If no choice equals the value, the box shows nothing chosen.
            if (f.choices[k] == f.value) gtk_combo_box_set_active(GTK_COMBO_BOX(c), static_cast<gint>(k));
          }
          g_signal_connect(c, "changed", G_CALLBACK(on_choice_changed), int_tag(id));
          gtk_grid_attach(GTK_GRID(grid), l, 0, r, 1, 1);
          gtk_grid_attach(GTK_GRID(grid), c, 1, r, 1, 1);
        } else if (f.key) {
          GtkWidget* l = gtk_label_new(utf8(f.label).c_str());
          gtk_label_set_xalign(GTK_LABEL(l), 0);
          c = key_field(id, f);
          gtk_grid_attach(GTK_GRID(grid), l, 0, r, 1, 1);
          gtk_grid_attach(GTK_GRID(grid), c, 1, r, 1, 1);
        } else if (f.check) {
          c = gtk_check_button_new_with_label(utf8(f.label).c_str());
          // The state is set before the handler is connected, so the signal it raises reaches
          // nobody.
          gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c), f.value == U"1");
          g_signal_connect(c, "toggled", G_CALLBACK(on_check_toggled), int_tag(id));
          gtk_grid_attach(GTK_GRID(grid), c, 0, r, 2, 1);
        } else if (f.block) {
          // A text of several lines.
          GtkWidget* l = gtk_label_new(utf8(f.label).c_str());
          gtk_label_set_xalign(GTK_LABEL(l), 0);
          gtk_label_set_yalign(GTK_LABEL(l), 0);
          GtkWidget* view = gtk_text_view_new();
          gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
          GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
          gtk_text_buffer_set_text(buf, utf8(f.value).c_str(), -1);
          // The id goes on the buffer for on_block_changed; the scrolled window gets it as well
          // below, which is where set_field looks.
          g_object_set_data(G_OBJECT(buf), "tarvok-field", GINT_TO_POINTER(f.id));
          g_signal_connect(buf, "changed", G_CALLBACK(on_block_changed), int_tag(id));
          c = gtk_scrolled_window_new(nullptr, nullptr);
          gtk_widget_set_size_request(c, -1, 160);
          gtk_widget_set_hexpand(c, TRUE);
          gtk_container_add(GTK_CONTAINER(c), view);
          gtk_grid_attach(GTK_GRID(grid), l, 0, r, 1, 1);
          gtk_grid_attach(GTK_GRID(grid), c, 1, r, 1, 1);
        } else if (f.lines) {
          // A list of folders.
          GtkWidget* l = gtk_label_new(utf8(f.label).c_str());
          gtk_label_set_xalign(GTK_LABEL(l), 0);
          gtk_label_set_yalign(GTK_LABEL(l), 0);
          c = make_dirbox(id, f);
          gtk_widget_set_hexpand(c, TRUE);
          gtk_grid_attach(GTK_GRID(grid), l, 0, r, 1, 1);
          gtk_grid_attach(GTK_GRID(grid), c, 1, r, 1, 1);
        } else {
          GtkWidget* l = gtk_label_new(utf8(f.label).c_str());
          gtk_label_set_xalign(GTK_LABEL(l), 0);
          c = gtk_entry_new();
          gtk_entry_set_text(GTK_ENTRY(c), utf8(f.value).c_str());
          gtk_widget_set_hexpand(c, TRUE);
          apl_font(c);
          g_signal_connect(c, "changed", G_CALLBACK(on_field_changed), int_tag(id));
          gtk_grid_attach(GTK_GRID(grid), l, 0, r, 1, 1);
          if (f.browse) {
            // The entry with its Browse button.
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
            gtk_box_pack_start(GTK_BOX(row), c, TRUE, TRUE, 0);
            // f.browse also tells what to look for: 1 a directory, any other number a file.
            gtk_box_pack_start(GTK_BOX(row), browse_button(c, f.browse), FALSE, FALSE, 0);
            gtk_grid_attach(GTK_GRID(grid), row, 1, r, 1, 1);
          } else {
            gtk_grid_attach(GTK_GRID(grid), c, 1, r, 1, 1);
          }
        }
        // For an entry with a Browse button the id is on the entry, not on the row around both;
        // form_field_sensitive climbs from there to the row.
        g_object_set_data(G_OBJECT(c), "tarvok-field", GINT_TO_POINTER(f.id));
        // Only now, when the control is in the grid, can its cell and label be found.
        if (f.disabled) form_field_sensitive(c, false);
        ++r;
      }
      GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
      // Never scrolls sideways, so the window becomes wide enough for its widest page; long pages
      // scroll up and down.
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
      gtk_container_add(GTK_CONTAINER(scroll), grid);
      gtk_notebook_append_page(GTK_NOTEBOOK(w->notebook), scroll, gtk_label_new(utf8(p.title).c_str()));
    }
    gtk_widget_show_all(w->notebook);
    // The keyboard starts on the tabs: arrows choose a page, Tab goes into it.
    gtk_widget_grab_focus(w->notebook);
    w->filling = false;
  }
  void ask_text(int id, int token, const std::u32string& title, const std::u32string& prompt,
                const std::u32string& initial) override {
    Win* w = win_of(id);
    // A window not yet opened gives no parent, and the dialog then stands alone. This returns at
    // once; the answer comes later as TA_ANSWER with the token.
    GtkWidget* d = gtk_dialog_new_with_buttons(utf8(title).c_str(), w ? GTK_WINDOW(w->window) : nullptr,
                                               GTK_DIALOG_DESTROY_WITH_PARENT, "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
                                               GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(d));
    gtk_container_set_border_width(GTK_CONTAINER(area), 8);
    GtkWidget* l = gtk_label_new(utf8(prompt).c_str());
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    auto* a = new Ask{id, token, gtk_entry_new()};
    gtk_entry_set_text(GTK_ENTRY(a->entry), utf8(initial).c_str());
    // Together with the default response above this makes Enter in the entry the same as OK.
    gtk_entry_set_activates_default(GTK_ENTRY(a->entry), TRUE);
    gtk_box_pack_start(GTK_BOX(area), l, FALSE, FALSE, 2);
    gtk_box_pack_start(GTK_BOX(area), a->entry, FALSE, FALSE, 2);
    g_signal_connect(d, "response", G_CALLBACK(on_ask_response), a);
    gtk_widget_show_all(d);
  }
  bool snapshot(int id, const char* file) override {
    Win* w = win_of(id);
    if (!w) return false;
    // A docked Explorer's contents, else the window's.
    GtkWidget* body = w->docked && w->body ? w->body : gtk_widget_get_realized(w->window) ? gtk_bin_get_child(GTK_BIN(w->window)) : nullptr;
    // Contents that have never been on screen have no size or style to draw with, so the answer is
    // false and no file is written.
    if (!body || !gtk_widget_get_realized(body)) return false;
    int width = gtk_widget_get_allocated_width(body), height = gtk_widget_get_allocated_height(body);
    if (width <= 0 || height <= 0) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(s);
    // White goes down first, as the contents may leave places without a background of their own,
    // which would come out black.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    gtk_widget_draw(body, cr);
    cairo_destroy(cr);
    // False when the file could not be written; the surface is freed either way.
    bool ok = cairo_surface_write_to_png(s, file) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
  }
};

}  // namespace

}  // namespace tv::gui::gtk3

// The entry point for the interpreter. Each call gives the same object, made at the first call and
// owned by this library, so the caller must not delete it. A later call only replaces the events.
extern "C" __attribute__((visibility("default"))) tv::gui::ToolsScreen* tarvok_gui_tools_v1(
    const tv::gui::ToolsEvents* events) {
  static tv::gui::gtk3::GtkTools tools;
  tv::gui::gtk3::g_events = events;
  return &tools;
}
