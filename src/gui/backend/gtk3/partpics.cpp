// Pictures of an ImageList on the parts of tool bars, tab rows, ButtonEdits
// and ComboEx lists: toolkit images made from the pictures the object
// gives, each kept in the part's object data so that a change of the part's
// text keeps it.
#include "gui/backend/gtk3/partpics.h"

#include "gui/backend/gtk3/looks.h"

namespace tv::gui::gtk3 {

namespace {

// The two texts of a tab's state, its caption and its picture, sit on the page and not on the
// label, because the label widget is built anew at each change.
const char kPartTabText[] = "tvk-tab-text";   // gchar* (owned)
const char kPartPixbuf[] = "tvk-part-pixbuf"; // GdkPixbuf* (owned), the picture shown
const char kPartCombo[] = "tvk-combo-pixbufs";  // GPtrArray* of GdkPixbuf* (owned)
const char kPartComboCell[] = "tvk-combo-cell";  // set once the pictures' cell is there

// The reference from picture_pixbuf passes to the widget, which drops the picture kept before. The
// pointer returned is borrowed: it lasts until the next part_keep on that widget or the widget's
// end. A null picture clears the entry.
GdkPixbuf* part_keep(GtkWidget* w, const Picture* p) {
  GdkPixbuf* b = p ? picture_pixbuf(*p) : nullptr;
  g_object_set_data_full(G_OBJECT(w), kPartPixbuf, b, b ? g_object_unref : nullptr);
  return b;
}

// Builds the whole label again from the caption and picture kept on the page, so tab_text and
// tab_picture may come in either order and neither loses the other's part.
void part_tab_label(GtkWidget* notebook, GtkWidget* page) {
  auto* text = static_cast<const gchar*>(g_object_get_data(G_OBJECT(page), kPartTabText));
  auto* b = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(page), kPartPixbuf));
  GtkWidget* label = gtk_label_new(text ? text : "");
  if (b) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(b), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    // Showing the box alone would leave the image and the text inside it hidden.
    gtk_widget_show_all(box);
    label = box;
  }
  gtk_notebook_set_tab_label(GTK_NOTEBOOK(notebook), page, label);
}

// Run by the combo for a row about to be drawn; data is the combo. The row's index picks the
// picture: with 3 pictures, row 2 shows the last and row 3 gets null, which hides the cell.
void on_part_combo_cell(GtkCellLayout*, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer data) noexcept {
  auto* pixbufs = static_cast<GPtrArray*>(g_object_get_data(G_OBJECT(data), kPartCombo));
  GtkTreePath* path = gtk_tree_model_get_path(m, it);
  gint row = path && gtk_tree_path_get_depth(path) > 0 ? gtk_tree_path_get_indices(path)[0] : -1;
  if (path) gtk_tree_path_free(path);
  GdkPixbuf* b = pixbufs && row >= 0 && static_cast<guint>(row) < pixbufs->len
                     ? static_cast<GdkPixbuf*>(g_ptr_array_index(pixbufs, row))
                     : nullptr;
  g_object_set(r, "pixbuf", b, "visible", b != nullptr, nullptr);
}

// The array can hold nulls for pictures that gave no pixbuf, and g_object_unref does not accept
// null.
void part_unref(gpointer b) {
  if (b) g_object_unref(b);
}

}  // namespace

void toolbutton_picture(GtkWidget* toolbar, GtkWidget* button, const Picture* p) {
  GdkPixbuf* b = part_keep(button, p);
  GtkWidget* image = b ? gtk_image_new_from_pixbuf(b) : nullptr;
  if (image) gtk_widget_show(image);
  gtk_tool_button_set_icon_widget(GTK_TOOL_BUTTON(button), image);
  // A bar of text alone would not show the icon, so it changes to both; a bar in another style
  // keeps it.
  if (b && toolbar && gtk_toolbar_get_style(GTK_TOOLBAR(toolbar)) == GTK_TOOLBAR_TEXT)
    gtk_toolbar_set_style(GTK_TOOLBAR(toolbar), GTK_TOOLBAR_BOTH);
}

void tab_text(GtkWidget* notebook, GtkWidget* page, const std::string& text) {
  g_object_set_data_full(G_OBJECT(page), kPartTabText, g_strdup(text.c_str()), g_free);
  part_tab_label(notebook, page);
}

void tab_picture(GtkWidget* notebook, GtkWidget* page, const Picture* p) {
  part_keep(page, p);
  part_tab_label(notebook, page);
}

// The button is found as the last child of the box; when that child is no button, nothing changes.
void buttonedit_picture(GtkWidget* box, const Picture* p) {
  GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
  GList* last = g_list_last(kids);
  GtkWidget* button = last && GTK_IS_BUTTON(last->data) ? GTK_WIDGET(last->data) : nullptr;
  g_list_free(kids);
  if (!button) return;
  GdkPixbuf* b = part_keep(button, p);
  GtkWidget* image = b ? gtk_image_new_from_pixbuf(b) : gtk_image_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_MENU);
  gtk_button_set_image(GTK_BUTTON(button), image);
  // Without this the toolkit's settings may hide the image of a button.
  gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
}

void combo_pictures(GtkWidget* combo, const std::vector<Picture>& pictures) {
  GPtrArray* a = g_ptr_array_new_with_free_func(part_unref);
  bool any = false;
  for (const Picture& p : pictures) {
    GdkPixbuf* b = picture_pixbuf(p);
    any = any || b;
    // A null is added too, so that an index in the array stays equal to the row.
    g_ptr_array_add(a, b);
  }
  g_object_set_data_full(G_OBJECT(combo), kPartCombo, a, reinterpret_cast<GDestroyNotify>(g_ptr_array_unref));
  // The renderer is packed once, at the first list that has a picture; later calls just replace
  // the array it reads.
  if (any && !g_object_get_data(G_OBJECT(combo), kPartComboCell)) {
    g_object_set_data(G_OBJECT(combo), kPartComboCell, GINT_TO_POINTER(1));
    // The pictures' cell goes before the text's.
    GtkCellRenderer* r = gtk_cell_renderer_pixbuf_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(combo), r, FALSE);
    gtk_cell_layout_reorder(GTK_CELL_LAYOUT(combo), r, 0);
    gtk_cell_layout_set_cell_data_func(GTK_CELL_LAYOUT(combo), r, on_part_combo_cell, combo, nullptr);
  }
  gtk_widget_queue_draw(combo);
}

}  // namespace tv::gui::gtk3
