// The options and version dialogs of Create bound file (binddlg.h).
#include "gui/backend/gtk3/binddlg.h"

#include <string>
#include <vector>

#include "gui/backend/gtk3/gridkeys.h"
#include "gui/backend/gtk3/text.h"

namespace tv::gui::gtk3 {

namespace {

// The version grid's initial column widths.
constexpr int kVersionIdentifierWidth = 170, kVersionValueWidth = 200;

// The state of the one options dialog and of the version dialog it opens. bind_dialog_show builds
// it, bind_dlg_fill puts the spec into the widgets, and the signal handlers turn what the user
// does into a BindDialogAnswer passed to bind_dlg_report. It is allocated with new and freed only
// in bind_dlg_destroy. The widget pointers are borrowed from GTK, so they must not be used once
// their window is destroyed.
struct BindDlg {
  // Sent back with the answers. bind_dialog_show compares it to tell a refresh of this dialog from
  // a request for another, and bind_dialog_end ignores a token that is not this one.
  int token = 0;
  // Kept as a pointer, not a copy, so the table must outlive the dialog. A refresh under the same
  // token leaves the first one in place.
  const SessionEvents* events = nullptr;
  GtkWidget* window = nullptr;
  // Runs parallel to controls: checks[i] is the widget and controls[i] the number reported for it.
  // Both are filled in the order of spec.checks, which bind_dlg_fill relies on.
  std::vector<GtkWidget*> checks;
  std::vector<int> controls;
  GtkWidget* command_line = nullptr;
  GtkWidget* icon = nullptr;
  GtkWidget* browse = nullptr;
  GtkWidget* key_file = nullptr;
  GtkWidget* key_browse = nullptr;
  GtkWidget* isolation = nullptr;  // none when the kind has no isolation mode
  GtkWidget* chooser = nullptr;  // the icon or key file box, while it shows
  GtkWidget* chosen = nullptr;   // the field its answer goes into
  GtkWidget* version = nullptr;
  GtkWidget* message = nullptr;
  // True while bind_dlg_fill sets the widgets. GTK emits "toggled" and "changed" for changes made
  // by code too, and the handlers drop those while this is set.
  bool filling = false;
  // A copy, since the caller's spec need not outlive the call. Its version_rows are also where the
  // rows accepted in the version dialog are kept between openings.
  BindDialogSpec spec;
  // The version dialog, while it shows.
  GtkWidget* ver_window = nullptr;
  GtkWidget* ver_grid = nullptr;
  // The dialog's own reference, besides the one the grid holds; version_dlg_close gives it up. The
  // version handlers take null to mean that no grid is open.
  GtkListStore* ver_rows = nullptr;
};
// At most one dialog exists. The handlers look it up here rather than through their user data, so
// a signal that arrives during or after destruction finds null instead of a freed BindDlg.
BindDlg* g_bind_dlg = nullptr;

// Decodes UTF-8 into code points. The whole text is validated first because g_utf8_next_char and
// g_utf8_get_char are defined for valid text only; null or invalid input gives an empty string.
std::u32string bind_dlg_text(const char* t) {
  std::u32string out;
  if (!t || !g_utf8_validate(t, -1, nullptr)) return out;
  for (const char* p = t; *p; p = g_utf8_next_char(p)) out += static_cast<char32_t>(g_utf8_get_char(p));
  return out;
}

// Both the table and its bind_answer entry may be null, and the answer is then dropped. The other
// handlers make this their last use of the dialog where they can, because the receiver may call
// back into bind_dialog_show or bind_dialog_end.
void bind_dlg_report(BindDlg* d, BindDialogAnswer& a) {
  if (d->events && d->events->bind_answer) d->events->bind_answer(d->token, a);
}

// The version dialog closed: its rectangle reported with `a`.
void version_dlg_close(BindDlg* d, BindDialogAnswer* a = nullptr) {
  // The rectangle can only be read while the window exists, so this comes before the destroy. It
  // is x, y, width, height, the order in which on_bind_version reads spec.version_rect back.
  // Without an answer, as from bind_dlg_destroy, the rectangle is not kept.
  GtkWidget* w = d->ver_window;
  if (w && a) {
    gtk_window_get_position(GTK_WINDOW(w), &a->rect[0], &a->rect[1]);
    gtk_window_get_size(GTK_WINDOW(w), &a->rect[2], &a->rect[3]);
  }
  // Cleared before the destroy, so a handler that runs during it sees no version dialog.
  d->ver_window = nullptr;
  d->ver_grid = nullptr;
  if (w) gtk_widget_destroy(w);
  // Dropped after the window, whose grid still shows the rows until it is destroyed. The null
  // check lets this function run when no version dialog was opened.
  if (d->ver_rows) g_object_unref(d->ver_rows);
  d->ver_rows = nullptr;
}

// Ends the dialog without reporting anything; a caller that owes an answer sends it first. The
// global goes first, so signals raised by the destruction are ignored. The pointer is dead on
// return.
void bind_dlg_destroy(BindDlg* d) {
  if (g_bind_dlg == d) g_bind_dlg = nullptr;
  version_dlg_close(d);
  // The file box is a window of its own and not a child of the options window, so it has to be
  // destroyed separately.
  if (GtkWidget* c = d->chooser) {
    d->chooser = nullptr;
    gtk_widget_destroy(c);
  }
  GtkWidget* w = d->window;
  d->window = nullptr;
  if (w) gtk_widget_destroy(w);
  delete d;
}

void bind_dlg_cancel(BindDlg* d) {
  BindDialogAnswer a;
  a.what = BIND_DIALOG_CANCEL;
  bind_dlg_report(d, a);
  bind_dlg_destroy(d);
}

// Brings the widgets in line with d->spec, for a new dialog and for a refresh alike. It overwrites
// the text fields, so whatever was typed survives a refresh only if the new spec carries it. The
// kind, the labels of the checks and the isolation choices are set at creation and are not touched
// here.
void bind_dlg_fill(BindDlg* d) {
  d->filling = true;
  const BindDialogSpec& spec = d->spec;
  // Bounded by both sizes, as a refresh may bring a different number of checks: with 5 widgets and
  // 4 checks in the spec, the fifth widget keeps its state.
  for (size_t i = 0; i < d->checks.size() && i < spec.checks.size(); ++i) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d->checks[i]), spec.checks[i].checked);
    gtk_widget_set_sensitive(d->checks[i], spec.checks[i].enabled);
  }
  gtk_entry_set_text(GTK_ENTRY(d->command_line), utf8(spec.command_line, true).c_str());
  gtk_widget_set_sensitive(d->command_line, spec.command_line_enabled);
  gtk_entry_set_text(GTK_ENTRY(d->icon), utf8(spec.icon, true).c_str());
  gtk_widget_set_sensitive(d->icon, spec.icon_enabled);
  gtk_widget_set_sensitive(d->browse, spec.icon_enabled);
  gtk_widget_set_sensitive(d->version, spec.version_enabled);
  gtk_entry_set_text(GTK_ENTRY(d->key_file), utf8(spec.key_file, true).c_str());
  gtk_widget_set_sensitive(d->key_file, spec.key_file_enabled);
  gtk_widget_set_sensitive(d->key_browse, spec.key_file_enabled);
  // The box exists only when the first spec had isolation texts. An index of -1 leaves nothing
  // chosen.
  if (d->isolation) gtk_combo_box_set_active(GTK_COMBO_BOX(d->isolation), spec.isolation);
  gtk_label_set_text(GTK_LABEL(d->message), utf8(spec.message, true).c_str());
  d->filling = false;
}

// An answer carrying what the fields hold now.
BindDialogAnswer bind_dlg_answer(BindDlg* d, int what) {
  BindDialogAnswer a;
  a.what = what;
  a.command_line = bind_dlg_text(gtk_entry_get_text(GTK_ENTRY(d->command_line)));
  a.icon = bind_dlg_text(gtk_entry_get_text(GTK_ENTRY(d->icon)));
  a.key_file = bind_dlg_text(gtk_entry_get_text(GTK_ENTRY(d->key_file)));
  // GTK gives -1 when nothing is chosen; 0 is also what a dialog without the box reports.
  a.isolation = d->isolation ? gtk_combo_box_get_active(GTK_COMBO_BOX(d->isolation)) : 0;
  return a;
}

// Reports the change at once together with the current field texts, so that a receiver that
// answers with a new spec can hand the typed text back instead of having bind_dlg_fill erase it.
void on_bind_check(GtkToggleButton* b, gpointer) noexcept {
  BindDlg* d = g_bind_dlg;
  if (!d || d->filling) return;
  for (size_t i = 0; i < d->checks.size(); ++i)
    if (d->checks[i] == GTK_WIDGET(b)) {
      BindDialogAnswer a = bind_dlg_answer(d, BIND_DIALOG_CHECK);
      a.control = d->controls[i];
      // "toggled" comes after the change, so this is the new state.
      a.on = gtk_toggle_button_get_active(b);
      // Nothing of d is read after this, since the receiver may have refreshed or ended the
      // dialog.
      bind_dlg_report(d, a);
      return;
    }
}

// Uses the same kind of answer as a check, told apart by its control number; the choice itself is
// in a.isolation.
void on_bind_isolation(GtkComboBox*, gpointer) noexcept {
  BindDlg* d = g_bind_dlg;
  if (!d || d->filling) return;
  BindDialogAnswer a = bind_dlg_answer(d, BIND_DIALOG_CHECK);
  a.control = BIND_DIALOG_ISOLATION;
  bind_dlg_report(d, a);
}

// Only reports: the window stays until bind_dialog_end, a cancel or a dialog with another token
// removes it, so the receiver can refuse and show a message. Ignored while the version dialog is
// open, whose rows are not yet accepted.
void on_bind_ok(GtkButton*, gpointer) noexcept {
  BindDlg* d = g_bind_dlg;
  if (!d || d->ver_window) return;
  BindDialogAnswer a = bind_dlg_answer(d, BIND_DIALOG_OK);
  bind_dlg_report(d, a);
}

void on_bind_cancel(GtkButton*, gpointer) noexcept {
  if (BindDlg* d = g_bind_dlg) bind_dlg_cancel(d);
}

gboolean on_bind_delete(GtkWidget*, GdkEvent*, gpointer) noexcept {
  if (BindDlg* d = g_bind_dlg) bind_dlg_cancel(d);
  // TRUE stops GTK's default handling, which would destroy the window that bind_dlg_destroy has
  // already dealt with.
  return TRUE;
}

gboolean on_bind_key(GtkWidget*, GdkEventKey* k, gpointer) noexcept {
  // The handler is connected to the window and runs before its default key handling; FALSE lets
  // the other keys go on to the focused field.
  if (k->keyval != GDK_KEY_Escape) return FALSE;
  if (BindDlg* d = g_bind_dlg) bind_dlg_cancel(d);
  return TRUE;
}

// The icon or key file box: an existing file; its name goes into the
// field it was opened for.
void on_icon_chosen(GtkDialog* box, gint response, gpointer) noexcept {
  // Runs when the box is answered, possibly after its dialog is gone or has moved on. The field is
  // written only if this box is still the one on record; the box itself is destroyed in either
  // case.
  BindDlg* d = g_bind_dlg;
  if (d && d->chooser == GTK_WIDGET(box)) {
    if (response == GTK_RESPONSE_ACCEPT)
      if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(box))) {
        // GTK gives the name in the file system's encoding and an entry needs UTF-8. A name that
        // cannot be converted leaves the field as it was.
        if (gchar* u = g_filename_to_utf8(f, -1, nullptr, nullptr, nullptr)) {
          gtk_entry_set_text(GTK_ENTRY(d->chosen), u);
          g_free(u);
        }
        g_free(f);
      }
    d->chooser = nullptr;
  }
  gtk_widget_destroy(GTK_WIDGET(box));
}

// Serves both Browse buttons, telling them apart by the widget clicked. The box is shown without
// waiting, so the field its answer belongs to is remembered in chosen, and a second box is refused
// while one is up.
void on_bind_browse(GtkButton* button, gpointer) noexcept {
  BindDlg* d = g_bind_dlg;
  if (!d || d->chooser) return;
  bool key = GTK_WIDGET(button) == d->key_browse;
  d->chosen = key ? d->key_file : d->icon;
  d->chooser = gtk_file_chooser_dialog_new(key ? "Select Key File" : "Select Icon", GTK_WINDOW(d->window),
                                           GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                           GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(d->chooser), TRUE);
  GtkFileFilter* ff = gtk_file_filter_new();
  gtk_file_filter_set_name(ff, key ? "Key Files (*.snk, *.pfx)" : "Icon files (*.ico)");
  gtk_file_filter_add_pattern(ff, key ? "*.snk" : "*.ico");
  if (key) gtk_file_filter_add_pattern(ff, "*.pfx");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d->chooser), ff);
  g_signal_connect(d->chooser, "response", G_CALLBACK(on_icon_chosen), nullptr);
  gtk_widget_show(d->chooser);
}

// ---- the version dialog ----

char32_t version_fold(char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; }

// An identifier of the menu agrees with one of the grid over the shorter
// length, case ignored (an empty one agrees with none).
bool version_taken(BindDlg* d, const std::u32string& id) {
  GtkTreeModel* m = GTK_TREE_MODEL(d->ver_rows);
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
    gchar* t = nullptr;
    gtk_tree_model_get(m, &it, 0, &t, -1);
    std::u32string have = bind_dlg_text(t);
    g_free(t);
    if (have.empty()) continue;
    // Comparing over the shorter length makes a prefix enough: a row holding "com" takes both
    // "Comments" and "CompanyName", while "comp" takes only the second.
    size_t n = std::min(have.size(), id.size());
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) same = version_fold(have[i]) == version_fold(id[i]);
    if (same) return true;
  }
  return false;
}

// The current row (false: none).
bool version_current(BindDlg* d, GtkTreeIter* it) {
  // Works with the grid's default single selection; gtk_tree_selection_get_selected cannot be used
  // in multiple mode. The iterator is set only when this returns true.
  GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(d->ver_grid));
  return gtk_tree_selection_get_selected(sel, nullptr, it);
}

// Moves the cursor, which also selects the row, so version_current finds it afterwards. The final
// FALSE leaves the cell out of edit mode.
void version_select(BindDlg* d, GtkTreeIter* it, int column) {
  GtkTreePath* p = gtk_tree_model_get_path(GTK_TREE_MODEL(d->ver_rows), it);
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(d->ver_grid), p, gtk_tree_view_get_column(GTK_TREE_VIEW(d->ver_grid), column),
                           FALSE);
  gtk_tree_path_free(p);
}

void on_version_add_row(GtkMenuItem*, gpointer) noexcept {
  BindDlg* d = g_bind_dlg;
  if (!d || !d->ver_rows) return;
  GtkTreeIter it;
  gtk_list_store_append(d->ver_rows, &it);
  // Both cells start as empty strings rather than the null a new row holds.
  gtk_list_store_set(d->ver_rows, &it, 0, "", 1, "", -1);
  version_select(d, &it, 0);
}

void on_version_delete_row(GtkMenuItem*, gpointer) noexcept {
  BindDlg* d = g_bind_dlg;
  GtkTreeIter it;
  if (d && d->ver_rows && version_current(d, &it)) gtk_list_store_remove(d->ver_rows, &it);
}

// An identifier of "&Add": into the current row's first column (a new
// row without one).
void on_version_identifier(GtkMenuItem* item, gpointer data) noexcept {
  BindDlg* d = g_bind_dlg;
  if (!d || !d->ver_rows) return;
  // The menu item's index, as packed by on_version_button. An index equal to the number of
  // identifiers stands for the extra "Other" item: with 12 identifiers, 0 to 11 are theirs and 12
  // is "Other".
  size_t k = GPOINTER_TO_SIZE(data);
  std::u32string id = k < d->spec.version_identifiers.size() ? d->spec.version_identifiers[k] : U"Other";
  GtkTreeIter it;
  if (!version_current(d, &it)) {
    gtk_list_store_append(d->ver_rows, &it);
    // Only a new row gets an empty value; an existing row keeps its value and has just its
    // identifier replaced.
    gtk_list_store_set(d->ver_rows, &it, 1, "", -1);
  }
  gtk_list_store_set(d->ver_rows, &it, 0, utf8(id, true).c_str(), -1);
  version_select(d, &it, 0);
  (void)item;
}

// Opens the menu on a single right press; other presses return FALSE and reach the grid's own
// handling. The cursor moves before the menu is built, because Delete Row's state and the items'
// actions go by the current row. A press below the last row leaves the current row as it was.
gboolean on_version_button(GtkWidget* w, GdkEventButton* e, gpointer) noexcept {
  BindDlg* d = g_bind_dlg;
  if (!d || e->type != GDK_BUTTON_PRESS || e->button != 3) return FALSE;
  // The cell under the pointer becomes current.
  GtkTreePath* p = nullptr;
  GtkTreeViewColumn* col = nullptr;
  if (gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(w), static_cast<gint>(e->x), static_cast<gint>(e->y), &p, &col,
                                    nullptr, nullptr)) {
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(w), p, col, FALSE);
    gtk_tree_path_free(p);
  }
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* add = gtk_menu_item_new_with_mnemonic("_Add");
  GtkWidget* sub = gtk_menu_new();
  size_t n = d->spec.version_identifiers.size();
  // Runs one past the identifiers to add "Other", which stays enabled however many rows use it.
  // The others are disabled when version_taken finds them in the grid.
  for (size_t k = 0; k <= n; ++k) {
    std::u32string id = k < n ? d->spec.version_identifiers[k] : U"Other";
    GtkWidget* i = gtk_menu_item_new_with_label(utf8(id, true).c_str());
    gtk_widget_set_sensitive(i, k == n || !version_taken(d, id));
    g_signal_connect(i, "activate", G_CALLBACK(on_version_identifier), GSIZE_TO_POINTER(k));
    gtk_menu_shell_append(GTK_MENU_SHELL(sub), i);
  }
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(add), sub);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), add);
  GtkWidget* add_row = gtk_menu_item_new_with_label("Add Row");
  g_signal_connect(add_row, "activate", G_CALLBACK(on_version_add_row), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), add_row);
  GtkWidget* del_row = gtk_menu_item_new_with_label("Delete Row");
  GtkTreeIter it;
  // Tests only whether a row is current; the iterator is not used, as the row is looked up again
  // when the item is activated.
  gtk_widget_set_sensitive(del_row, version_current(d, &it));
  g_signal_connect(del_row, "activate", G_CALLBACK(on_version_delete_row), nullptr);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), del_row);
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), w, nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(e));
  return TRUE;
}

void on_version_edited(GtkCellRendererText* r, gchar* path, gchar* text, gpointer data) noexcept {
  BindDlg* d = g_bind_dlg;
  GtkTreeIter it;
  // The path is text, such as "2" for the third row; it is resolved again here and the edit is
  // dropped if that row no longer exists.
  if (!d || !d->ver_rows || !gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(d->ver_rows), &it, path)) return;
  // The user data is the column number given when the renderer was connected, 0 for the identifier
  // and 1 for the value. Without this store the cell would fall back to its old text.
  gtk_list_store_set(d->ver_rows, &it, GPOINTER_TO_INT(data), text, -1);
  (void)r;
}

void on_version_ok(GtkButton*, gpointer) noexcept {
  BindDlg* d = g_bind_dlg;
  if (!d || !d->ver_rows) return;
  BindDialogAnswer a;
  a.what = BIND_DIALOG_VERSION;
  GtkTreeModel* m = GTK_TREE_MODEL(d->ver_rows);
  GtkTreeIter it;
  // The rows are copied out in grid order, empty ones included, before version_dlg_close releases
  // the store.
  for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
    gchar *k = nullptr, *v = nullptr;
    gtk_tree_model_get(m, &it, 0, &k, 1, &v, -1);
    a.version_rows.emplace_back(bind_dlg_text(k), bind_dlg_text(v));
    g_free(k);
    g_free(v);
  }
  // Remembered here so that opening the dialog again shows the accepted rows even if no new spec
  // has come in between.
  d->spec.version_rows = a.version_rows;
  version_dlg_close(d, &a);
  bind_dlg_report(d, a);
}

// Drops the edits: spec.version_rows still holds what the grid was opened with. The rectangle is
// reported all the same, so the place of a cancelled dialog can be remembered too.
void version_dlg_cancel(BindDlg* d) {
  BindDialogAnswer a;
  a.what = BIND_DIALOG_VERSION_CLOSED;
  version_dlg_close(d, &a);
  bind_dlg_report(d, a);
}

void on_version_cancel(GtkButton*, gpointer) noexcept {
  if (BindDlg* d = g_bind_dlg) version_dlg_cancel(d);
}

gboolean on_version_delete(GtkWidget*, GdkEvent*, gpointer) noexcept {
  if (BindDlg* d = g_bind_dlg) version_dlg_cancel(d);
  return TRUE;
}

gboolean on_version_key(GtkWidget* w, GdkEventKey* k, gpointer) noexcept {
  // escape_cancels decides, given the window as well as the key; a key it turns down goes on to
  // the grid.
  if (!escape_cancels(w, k)) return FALSE;
  if (BindDlg* d = g_bind_dlg) version_dlg_cancel(d);
  return TRUE;
}

GtkWidget* ok_cancel(GtkWidget* window, GCallback ok_cb, GCallback cancel_cb) {
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 20);
  GtkWidget* ok = gtk_button_new_with_mnemonic("_OK");
  GtkWidget* cancel = gtk_button_new_with_mnemonic("_Cancel");
  gtk_widget_set_size_request(ok, 80, 25);
  gtk_widget_set_size_request(cancel, 80, 25);
  g_signal_connect(ok, "clicked", ok_cb, nullptr);
  g_signal_connect(cancel, "clicked", cancel_cb, nullptr);
  gtk_container_add(GTK_CONTAINER(buttons), ok);
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  // GTK accepts a window's default widget only if it can be a default, so this must come before
  // gtk_window_set_default.
  gtk_widget_set_can_default(ok, TRUE);
  gtk_window_set_default(GTK_WINDOW(window), ok);
  return buttons;
}

// Builds the version dialog from spec.version_rows. The grid edits a separate store, so nothing
// reaches the spec until on_version_ok.
void on_bind_version(GtkButton*, gpointer) noexcept {
  BindDlg* d = g_bind_dlg;
  if (!d || d->ver_window) return;
  d->ver_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d->ver_window), "Version Information");
  gtk_window_set_default_size(GTK_WINDOW(d->ver_window), kVersionIdentifierWidth + kVersionValueWidth + 20, 320);
  gtk_window_set_transient_for(GTK_WINDOW(d->ver_window), GTK_WINDOW(d->window));
  gtk_window_set_modal(GTK_WINDOW(d->ver_window), TRUE);
  // A width or height of 0 means no remembered place: the window is then centred on its parent at
  // the size set above, 170 + 200 + 20 = 390 wide and 320 high.
  if (const int* r = d->spec.version_rect; r[2] > 0 && r[3] > 0) {
    // Where it was last.
    gtk_window_move(GTK_WINDOW(d->ver_window), r[0], r[1]);
    gtk_window_set_default_size(GTK_WINDOW(d->ver_window), r[2], r[3]);
  } else {
    gtk_window_set_position(GTK_WINDOW(d->ver_window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
  gtk_container_add(GTK_CONTAINER(d->ver_window), box);
  d->ver_rows = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
  for (const auto& [k, v] : d->spec.version_rows) {
    GtkTreeIter it;
    gtk_list_store_append(d->ver_rows, &it);
    gtk_list_store_set(d->ver_rows, &it, 0, utf8(k, true).c_str(), 1, utf8(v, true).c_str(), -1);
  }
  d->ver_grid = gtk_tree_view_new_with_model(GTK_TREE_MODEL(d->ver_rows));
  const char* titles[] = {"Identifier", "Value"};
  for (int c = 0; c < 2; ++c) {
    GtkCellRenderer* r = gtk_cell_renderer_text_new();
    g_object_set(r, "editable", TRUE, nullptr);
    // One handler serves both columns, so the column number travels as user data.
    g_signal_connect(r, "edited", G_CALLBACK(on_version_edited), GINT_TO_POINTER(c));
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(d->ver_grid), -1, titles[c], r, "text", c, nullptr);
    GtkTreeViewColumn* col = gtk_tree_view_get_column(GTK_TREE_VIEW(d->ver_grid), c);
    gtk_tree_view_column_set_resizable(col, TRUE);
    gtk_tree_view_column_set_fixed_width(col, c ? kVersionValueWidth : kVersionIdentifierWidth);
    // The last column takes what width the grid has left.
    gtk_tree_view_column_set_expand(col, c == 1);
  }
  gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(d->ver_grid), GTK_TREE_VIEW_GRID_LINES_BOTH);
  g_signal_connect(d->ver_grid, "button-press-event", G_CALLBACK(on_version_button), nullptr);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroll), d->ver_grid);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  GtkWidget* buttons = ok_cancel(d->ver_window, G_CALLBACK(on_version_ok), G_CALLBACK(on_version_cancel));
  gtk_container_set_border_width(GTK_CONTAINER(buttons), 0);
  gtk_widget_set_margin_end(buttons, 20);
  gtk_widget_set_margin_bottom(buttons, 8);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  g_signal_connect(d->ver_window, "delete-event", G_CALLBACK(on_version_delete), nullptr);
  g_signal_connect(d->ver_window, "key-press-event", G_CALLBACK(on_version_key), nullptr);
  gtk_widget_show_all(d->ver_window);
  if (GtkTreePath* first = gtk_tree_path_new_first()) {
    GtkTreeIter it;
    // Fails when there are no rows, and then no cursor is set. Otherwise it starts on the first
    // row's value.
    if (gtk_tree_model_get_iter(GTK_TREE_MODEL(d->ver_rows), &it, first))
      gtk_tree_view_set_cursor(GTK_TREE_VIEW(d->ver_grid), first, gtk_tree_view_get_column(GTK_TREE_VIEW(d->ver_grid), 1),
                               FALSE);
    gtk_tree_path_free(first);
  }
  gtk_widget_grab_focus(d->ver_grid);
}

GtkWidget* labelled(const char* label, GtkWidget* w) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* l = gtk_label_new_with_mnemonic(label);
  gtk_label_set_mnemonic_widget(GTK_LABEL(l), w);
  // A common minimum width lines up the fields of the rows that labelled builds.
  gtk_widget_set_size_request(l, 110, -1);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w, TRUE, TRUE, 0);
  return box;
}

// A file's field and its Browse button, in a row of their own.
void file_row(GtkWidget* box, const char* label, const char* browse, GtkWidget** entry, GtkWidget** button) {
  *entry = gtk_entry_new();
  GtkWidget* row = labelled(label, *entry);
  *button = gtk_button_new_with_mnemonic(browse);
  // The handler recognises the key file's button by comparing it with d->key_browse, so the button
  // pointer must be written to that field.
  g_signal_connect(*button, "clicked", G_CALLBACK(on_bind_browse), nullptr);
  gtk_box_pack_start(GTK_BOX(row), *button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
}

}  // namespace

// Shows a new dialog or, when the token is that of the open one, refreshes it in place. A dialog
// with another token is replaced without an answer to its owner.
void bind_dialog_show(GtkWindow* owner, int token, const BindDialogSpec& spec, const SessionEvents* events) {
  if (BindDlg* d = g_bind_dlg; d && d->token == token) {
    // The version dialog, while it shows, keeps the rows it edits.
    std::vector<std::pair<std::u32string, std::u32string>> rows = d->spec.version_rows;
    // Replaces the rows as well, hence the copy taken above; without an open version dialog the
    // new spec's rows are the ones kept.
    d->spec = spec;
    if (d->ver_window) d->spec.version_rows = std::move(rows);
    bind_dlg_fill(d);
    return;
  }
  if (g_bind_dlg) bind_dlg_destroy(g_bind_dlg);
  auto* d = new BindDlg;
  d->token = token;
  d->events = events;
  d->spec = spec;
  d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d->window), "Bound file options");
  gtk_window_set_default_size(GTK_WINDOW(d->window), 480, -1);
  if (owner) {
    gtk_window_set_transient_for(GTK_WINDOW(d->window), owner);
    gtk_window_set_modal(GTK_WINDOW(d->window), TRUE);
    gtk_window_set_position(GTK_WINDOW(d->window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  gtk_container_add(GTK_CONTAINER(d->window), box);
  GtkWidget* kind = gtk_label_new(utf8(spec.kind, true).c_str());
  gtk_label_set_xalign(GTK_LABEL(kind), 0);
  gtk_box_pack_start(GTK_BOX(box), kind, FALSE, FALSE, 0);
  for (const BindDialogSpec::Check& c : spec.checks) {
    GtkWidget* b = gtk_check_button_new_with_label(utf8(c.text, true).c_str());
    g_signal_connect(b, "toggled", G_CALLBACK(on_bind_check), nullptr);
    gtk_box_pack_start(GTK_BOX(box), b, FALSE, FALSE, 0);
    d->checks.push_back(b);
    d->controls.push_back(c.control);
  }
  d->command_line = gtk_entry_new();
  gtk_box_pack_start(GTK_BOX(box), labelled("Co_mmand line:", d->command_line), FALSE, FALSE, 0);
  file_row(box, "_Icon file:", "_Browse...", &d->icon, &d->browse);
  file_row(box, "_Key file:", "Browse...", &d->key_file, &d->key_browse);
  if (!spec.isolation_texts.empty()) {
    d->isolation = gtk_combo_box_text_new();
    for (const std::u32string& t : spec.isolation_texts)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(d->isolation), utf8(t, true).c_str());
    g_signal_connect(d->isolation, "changed", G_CALLBACK(on_bind_isolation), nullptr);
    gtk_box_pack_start(GTK_BOX(box), labelled("I_solation mode:", d->isolation), FALSE, FALSE, 0);
  }
  d->version = gtk_button_new_with_mnemonic("_Version...");
  g_signal_connect(d->version, "clicked", G_CALLBACK(on_bind_version), nullptr);
  gtk_widget_set_halign(d->version, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(box), d->version, FALSE, FALSE, 0);
  d->message = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(d->message), 0);
  gtk_label_set_line_wrap(GTK_LABEL(d->message), TRUE);
  gtk_box_pack_start(GTK_BOX(box), d->message, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), ok_cancel(d->window, G_CALLBACK(on_bind_ok), G_CALLBACK(on_bind_cancel)), FALSE,
                     FALSE, 0);
  gtk_entry_set_activates_default(GTK_ENTRY(d->command_line), TRUE);
  gtk_entry_set_activates_default(GTK_ENTRY(d->icon), TRUE);
  gtk_entry_set_activates_default(GTK_ENTRY(d->key_file), TRUE);
  g_signal_connect(d->window, "delete-event", G_CALLBACK(on_bind_delete), nullptr);
  g_signal_connect(d->window, "key-press-event", G_CALLBACK(on_bind_key), nullptr);
  // Published only once the widgets exist, as the handlers and bind_dlg_fill use them without null
  // checks.
  g_bind_dlg = d;
  bind_dlg_fill(d);
  // Filled first and shown afterwards, so the window does not appear with blank fields. The focus
  // is set last.
  gtk_widget_show_all(d->window);
  // The keyboard in the command line where the kind takes one.
  if (spec.command_line_enabled)
    gtk_widget_grab_focus(d->command_line);
  else if (!d->checks.empty())
    gtk_widget_grab_focus(d->checks[0]);
}

// The owner's way to close the dialog, with no answer sent. A late call for a dialog already
// replaced does nothing, because the token no longer matches.
void bind_dialog_end(int token) {
  if (BindDlg* d = g_bind_dlg; d && d->token == token) bind_dlg_destroy(d);
}

}  // namespace tv::gui::gtk3
