// The Refactor as Method dialog (refactordlg.h).
#include "gui/backend/gtk3/refactordlg.h"

#include <string>
#include <vector>

#include "gui/backend/gtk3/gridkeys.h"
#include "gui/backend/gtk3/text.h"

namespace tv::gui::gtk3 {

namespace {

// The grid's columns: the name found, the new name, the type's text, and
// the index of a type chosen since the last report (-1: none).
enum RefactorColumn : int { RFC_OLD, RFC_NEW, RFC_TYPE, RFC_CHOSEN, RFC_COUNT };

// The state of one open dialog, made by refactor_dialog_show and deleted by refactor_dlg_destroy.
// The widgets belong to the window; the two stores are held by references of its own.
struct RefactorDlg {
  // Tells the requests apart: show and end compare it, and it goes back with each answer.
  int token = 0;
  // Borrowed, so it must outlive the dialog.
  const SessionEvents* events = nullptr;
  GtkWidget* window = nullptr;
  GtkListStore* rows = nullptr;
  GtkListStore* choices = nullptr;  // the type list
  GtkWidget* call = nullptr;
  // The buffer belongs to the preview's text view and is not released separately.
  GtkTextBuffer* method = nullptr;
  GtkWidget* message = nullptr;
};
// The one dialog shown (the interpreter's thread only).
RefactorDlg* g_refactor_dlg = nullptr;

// Null or invalid UTF-8 gives an empty text, so the decoding loop runs over valid characters
// alone.
std::u32string refactor_dlg_text(const char* t) {
  std::u32string out;
  if (!t || !g_utf8_validate(t, -1, nullptr)) return out;
  for (const char* p = t; *p; p = g_utf8_next_char(p)) out += static_cast<char32_t>(g_utf8_get_char(p));
  return out;
}

// The rows' names and chosen types reported; the choices are then taken.
void refactor_dlg_report(RefactorDlg* d, int what) {
  // Both lists follow the order of the rows, so entry i of names and of types speaks of the same
  // row.
  std::vector<std::u32string> names;
  std::vector<int> types;
  GtkTreeModel* m = GTK_TREE_MODEL(d->rows);
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
    gchar* name = nullptr;
    gint chosen = -1;
    // The string is a copy made for the caller, hence the g_free below.
    gtk_tree_model_get(m, &it, RFC_NEW, &name, RFC_CHOSEN, &chosen, -1);
    names.push_back(refactor_dlg_text(name));
    types.push_back(chosen);
    g_free(name);
    // A choice is reported once. If type 2 is chosen in the second of two rows, the types go out
    // as -1, 2; a name edited after that sends -1, -1.
    gtk_list_store_set(d->rows, &it, RFC_CHOSEN, -1, -1);
  }
  // The receiver is called last, when the walk over the rows is over.
  if (d->events && d->events->refactor_answer) d->events->refactor_answer(d->token, what, names, types);
}

// Closes without a report; callers that owe an answer send it first. The global is cleared before
// the window goes, so a handler run during the destruction finds no dialog and returns.
void refactor_dlg_destroy(RefactorDlg* d) {
  if (g_refactor_dlg == d) g_refactor_dlg = nullptr;
  GtkWidget* w = d->window;
  d->window = nullptr;
  if (w) gtk_widget_destroy(w);
  // The grid and the type renderer held references of their own; these are the ones from the
  // creation of the stores.
  if (d->rows) g_object_unref(d->rows);
  if (d->choices) g_object_unref(d->choices);
  delete d;
}

void refactor_dlg_cancel(RefactorDlg* d) {
  // The report reads the rows, so it must come before they are released.
  refactor_dlg_report(d, REFACTOR_CANCEL);
  refactor_dlg_destroy(d);
}

void on_refactor_name_edited(GtkCellRendererText*, gchar* path, gchar* text, gpointer) noexcept {
  // The signals carry no dialog pointer; the handlers take the one shown from the global, and do
  // nothing when it is null.
  RefactorDlg* d = g_refactor_dlg;
  GtkTreeIter it;
  if (!d || !gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(d->rows), &it, path)) return;
  // The renderer does not write an edited text to the model, so the cell would fall back to the
  // old name without this.
  gtk_list_store_set(d->rows, &it, RFC_NEW, text, -1);
  refactor_dlg_report(d, REFACTOR_CHANGED);
}

void on_refactor_type_changed(GtkCellRendererCombo*, gchar* path, GtkTreeIter* choice, gpointer) noexcept {
  RefactorDlg* d = g_refactor_dlg;
  GtkTreeIter it;
  if (!d || !gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(d->rows), &it, path)) return;
  // The choice is a place in the type list, not in the rows. Its index there is the index in the
  // spec's type_choices, since the list was filled in that order.
  GtkTreePath* p = gtk_tree_model_get_path(GTK_TREE_MODEL(d->choices), choice);
  int k = p ? gtk_tree_path_get_indices(p)[0] : -1;
  if (p) gtk_tree_path_free(p);
  gchar* text = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(d->choices), choice, 0, &text, -1);
  // The type's text shows at once, and the index waits in RFC_CHOSEN just long enough for the
  // report on the next lines to send and clear it.
  gtk_list_store_set(d->rows, &it, RFC_TYPE, text ? text : "", RFC_CHOSEN, k, -1);
  g_free(text);
  refactor_dlg_report(d, REFACTOR_CHANGED);
}

void on_refactor_ok(GtkButton*, gpointer) noexcept {
  // OK reports but does not close: the window stays until refactor_dialog_end, and a new show with
  // the same token can put a message in it instead.
  if (RefactorDlg* d = g_refactor_dlg) refactor_dlg_report(d, REFACTOR_OK);
}

void on_refactor_cancel(GtkButton*, gpointer) noexcept {
  if (RefactorDlg* d = g_refactor_dlg) refactor_dlg_cancel(d);
}

gboolean on_refactor_delete(GtkWidget*, GdkEvent*, gpointer) noexcept {
  if (RefactorDlg* d = g_refactor_dlg) refactor_dlg_cancel(d);
  // TRUE keeps the toolkit's default handler from destroying the window, which the cancel has
  // already done.
  return TRUE;
}

// Escape cancels, unless a name is being typed in the grid (there it
// only leaves the cell, as the toolkit does).
gboolean on_refactor_key(GtkWidget* w, GdkEventKey* k, gpointer) noexcept {
  if (!escape_cancels(w, k)) return FALSE;
  if (RefactorDlg* d = g_refactor_dlg) refactor_dlg_cancel(d);
  return TRUE;
}

// With names true the rows are made anew; with false they stay, and with them the names the user
// has typed, while types, call, method and message are renewed. These writes to the store do not
// raise the renderers' signals, so filling reports nothing.
void refactor_dlg_fill(RefactorDlg* d, const RefactorDialogSpec& spec, bool names) {
  GtkTreeModel* m = GTK_TREE_MODEL(d->rows);
  if (names) {
    gtk_list_store_clear(d->rows);
    for (size_t i = 0; i < spec.old_names.size(); ++i) {
      GtkTreeIter it;
      gtk_list_store_append(d->rows, &it);
      // A row without a new name starts with its old one: with old names A, B and new names X, the
      // second row shows B in both columns.
      gtk_list_store_set(d->rows, &it, RFC_OLD, utf8(spec.old_names[i], true).c_str(), RFC_NEW,
                         utf8(i < spec.new_names.size() ? spec.new_names[i] : spec.old_names[i], true).c_str(), RFC_CHOSEN,
                         -1, -1);
    }
  }
  // The types as the interpreter now has them.
  GtkTreeIter it;
  // Texts are matched to rows by place; rows beyond the end of type_texts keep the text they have.
  size_t i = 0;
  for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it), ++i)
    if (i < spec.type_texts.size()) gtk_list_store_set(d->rows, &it, RFC_TYPE, utf8(spec.type_texts[i], true).c_str(), -1);
  gtk_entry_set_text(GTK_ENTRY(d->call), utf8(spec.call, true).c_str());
  std::u32string text;
  // Each line gets a line end, the last one too, so a method of two lines ends with an empty third
  // line in the view.
  for (const std::u32string& l : spec.method) text += l + U"\n";
  gtk_text_buffer_set_text(d->method, utf8(text, true).c_str(), -1);
  gtk_label_set_text(GTK_LABEL(d->message),
                     spec.message.empty() ? "Type a new name in place of a name, or choose its type."
                                          : utf8(spec.message, true).c_str());
}

GtkWidget* refactor_dlg_labelled(const char* label, GtkWidget* w) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  GtkWidget* l = gtk_label_new(label);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_box_pack_start(GTK_BOX(box), l, FALSE, FALSE, 0);
  // The widget takes the spare height of this box; whether the box itself grows is decided where
  // it is packed, as for the method but not for the call.
  gtk_box_pack_start(GTK_BOX(box), w, TRUE, TRUE, 0);
  return box;
}

}  // namespace

void refactor_dialog_show(GtkWindow* owner, int token, const RefactorDialogSpec& spec, const SessionEvents* events) {
  // The same token means the dialog is already open for this request, so it is refreshed in place.
  // The owner, events and type choices of the first call stay in use.
  if (RefactorDlg* d = g_refactor_dlg; d && d->token == token) {
    refactor_dlg_fill(d, spec, false);
    return;
  }
  // Another request replaces the dialog shown, and the old one gets no cancel report.
  if (g_refactor_dlg) refactor_dlg_destroy(g_refactor_dlg);
  auto* d = new RefactorDlg;
  d->token = token;
  d->events = events;
  d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d->window), "Refactor as Method");
  gtk_window_set_default_size(GTK_WINDOW(d->window), 600, 480);
  // Without an owner the window is neither modal nor placed over another.
  if (owner) {
    // Over its editor, which takes no keys meanwhile (the loop runs on).
    gtk_window_set_transient_for(GTK_WINDOW(d->window), owner);
    gtk_window_set_modal(GTK_WINDOW(d->window), TRUE);
    gtk_window_set_position(GTK_WINDOW(d->window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 10);
  gtk_container_add(GTK_CONTAINER(d->window), box);

  // Serves the renderers of both name columns, which take copies, so it can be freed once they are
  // set up.
  PangoFontDescription* apl = pango_font_description_from_string("DejaVu Sans Mono 11");
  d->rows = gtk_list_store_new(RFC_COUNT, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  d->choices = gtk_list_store_new(1, G_TYPE_STRING);
  // Filled when the dialog is made; a later refresh leaves the list alone, so the indexes reported
  // keep their meaning.
  for (const std::u32string& c : spec.type_choices) {
    GtkTreeIter it;
    gtk_list_store_append(d->choices, &it);
    gtk_list_store_set(d->choices, &it, 0, utf8(c, true).c_str(), -1);
  }
  GtkWidget* grid = gtk_tree_view_new_with_model(GTK_TREE_MODEL(d->rows));
  GtkCellRenderer* old_r = gtk_cell_renderer_text_new();
  g_object_set(old_r, "font-desc", apl, nullptr);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(grid), -1, "Old Name", old_r, "text", RFC_OLD, nullptr);
  GtkCellRenderer* new_r = gtk_cell_renderer_text_new();
  g_object_set(new_r, "font-desc", apl, "editable", TRUE, nullptr);
  g_signal_connect(new_r, "edited", G_CALLBACK(on_refactor_name_edited), nullptr);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(grid), -1, "New Name", new_r, "text", RFC_NEW, nullptr);
  GtkCellRenderer* type_r = gtk_cell_renderer_combo_new();
  // Without an entry the user can pick a type from the list but not type one.
  g_object_set(type_r, "model", d->choices, "text-column", 0, "has-entry", FALSE, "editable", TRUE, nullptr);
  g_signal_connect(type_r, "changed", G_CALLBACK(on_refactor_type_changed), nullptr);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(grid), -1, "Type", type_r, "text", RFC_TYPE, nullptr);
  // The three visible columns; RFC_CHOSEN is in the model but has no column.
  for (int c = 0; c < 3; ++c) {
    GtkTreeViewColumn* col = gtk_tree_view_get_column(GTK_TREE_VIEW(grid), c);
    gtk_tree_view_column_set_expand(col, TRUE);
    gtk_tree_view_column_set_resizable(col, TRUE);
  }
  gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(grid), GTK_TREE_VIEW_GRID_LINES_BOTH);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroll), grid);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);

  d->call = gtk_entry_new();
  gtk_editable_set_editable(GTK_EDITABLE(d->call), FALSE);
  // The call and the preview are for reading, so they stay out of the Tab order.
  gtk_widget_set_can_focus(d->call, FALSE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "* { font-family: \"DejaVu Sans Mono\"; font-size: 11pt; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(d->call), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_box_pack_start(GTK_BOX(box), refactor_dlg_labelled("Call:", d->call), FALSE, FALSE, 0);

  GtkWidget* preview = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(preview), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(preview), FALSE);
  gtk_widget_set_can_focus(preview, FALSE);
  gtk_style_context_add_provider(gtk_widget_get_style_context(preview), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style contexts of the entry and the preview hold the provider from here on.
  g_object_unref(css);
  d->method = gtk_text_view_get_buffer(GTK_TEXT_VIEW(preview));
  GtkWidget* pscroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(pscroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(pscroll), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(pscroll), preview);
  gtk_box_pack_start(GTK_BOX(box), refactor_dlg_labelled("Method:", pscroll), TRUE, TRUE, 0);
  pango_font_description_free(apl);

  d->message = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(d->message), 0);
  gtk_label_set_line_wrap(GTK_LABEL(d->message), TRUE);
  gtk_box_pack_start(GTK_BOX(box), d->message, FALSE, FALSE, 0);

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 8);
  GtkWidget* ok = gtk_button_new_with_mnemonic("_OK");
  GtkWidget* cancel = gtk_button_new_with_mnemonic("_Cancel");
  g_signal_connect(ok, "clicked", G_CALLBACK(on_refactor_ok), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(on_refactor_cancel), nullptr);
  gtk_container_add(GTK_CONTAINER(buttons), ok);
  gtk_container_add(GTK_CONTAINER(buttons), cancel);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  // A widget must be able to be the default before the window accepts it as such. Enter then
  // presses OK where the focused widget does not use the key itself.
  gtk_widget_set_can_default(ok, TRUE);
  gtk_window_set_default(GTK_WINDOW(d->window), ok);

  g_signal_connect(d->window, "delete-event", G_CALLBACK(on_refactor_delete), nullptr);
  g_signal_connect(d->window, "key-press-event", G_CALLBACK(on_refactor_key), nullptr);
  // Set before the window is shown, because the handlers find the dialog through it.
  g_refactor_dlg = d;
  refactor_dlg_fill(d, spec, true);
  gtk_widget_show_all(d->window);
  // The keyboard in the New Name column: Enter types a new name there.
  GtkTreePath* first = gtk_tree_path_new_first();
  // RFC_NEW serves as the place of the view's column too, as the columns were inserted in the
  // order of the enum. FALSE puts the cursor there without starting to edit.
  gtk_tree_view_set_cursor(GTK_TREE_VIEW(grid), first, gtk_tree_view_get_column(GTK_TREE_VIEW(grid), RFC_NEW), FALSE);
  gtk_tree_path_free(first);
  gtk_widget_grab_focus(grid);
}

// An end for a token other than the one shown is ignored, so it cannot close a dialog that has
// since taken the place of its own. No answer is sent.
void refactor_dialog_end(int token) {
  if (RefactorDlg* d = g_refactor_dlg; d && d->token == token) refactor_dlg_destroy(d);
}

}  // namespace tv::gui::gtk3
