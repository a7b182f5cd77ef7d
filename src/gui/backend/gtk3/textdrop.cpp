// The grids' drop target: text/plain from any program, the Explorer's
// names from this one. While text is dragged over a grid that takes it, a
// caret 2 pixels wide and a cell high stands at the corner of the cell
// under the pointer; the drop effect is a copy while Ctrl is held, else a
// move (the source then deletes what it gave, once the text went in).
#include "gui/backend/gtk3/textdrop.h"

#include <string>

#include "gui/backend/tools_screen.h"

namespace tv::gui::gtk3 {

namespace {

// The drag over a grid (one at a time): its area and frame, and where its
// caret stands (shown false: none).
struct TextDropState {
  GtkWidget* area = nullptr;
  int frame = 0;
  bool shown = false;
  int x = 0, y = 0, w = 0, h = 0;
};
TextDropState g_text_drop;

int textdrop_frame(gpointer p) { return GPOINTER_TO_INT(p); }

const TextDropSite* textdrop_site(GtkWidget* area) {
  return static_cast<const TextDropSite*>(g_object_get_data(G_OBJECT(area), "tarvok-text-drop"));
}

void textdrop_caret_hide() {
  if (g_text_drop.shown && g_text_drop.area) gtk_widget_queue_draw(g_text_drop.area);
  g_text_drop.shown = false;
  g_text_drop.area = nullptr;
}

// The cell under x, y in the area's pixels (false before the font is measured).
bool textdrop_cell(const TextDropSite* site, int x, int y, int* row, int* col, int* cw, int* ch) {
  *cw = 0, *ch = 0;
  if (site->cell_size) site->cell_size(cw, ch);
  if (*cw <= 0 || *ch <= 0) return false;
  *row = y < 0 ? 0 : y / *ch;
  *col = x < 0 ? 0 : x / *cw;
  return true;
}

bool textdrop_ctrl_held(GtkWidget* w, GdkDragContext* context) {
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  GdkWindow* win = gtk_widget_get_window(w);
  GdkDevice* device = gdk_drag_context_get_device(context);
  if (win && device) gdk_window_get_device_position(win, device, nullptr, nullptr, &mask);
  return (mask & GDK_CONTROL_MASK) != 0;
}

bool textdrop_is_names(GdkAtom target) { return target == gdk_atom_intern_static_string(kNamesTarget); }

// What a drag of text offers here: a copy with Ctrl, else a move (a copy
// when the source offers no move); 0 when the frame takes no text now.
GdkDragAction textdrop_action(GtkWidget* w, GdkDragContext* context, int frame, const TextDropSite* site) {
  if (!site->events || !site->events->drop_accepts || !site->events->text_drop || !site->events->drop_accepts(frame))
    return static_cast<GdkDragAction>(0);
  GdkDragAction offered = gdk_drag_context_get_actions(context);
  bool copy = textdrop_ctrl_held(w, context) || !(offered & GDK_ACTION_MOVE);
  GdkDragAction want = copy ? GDK_ACTION_COPY : GDK_ACTION_MOVE;
  return (offered & want) ? want : static_cast<GdkDragAction>(0);
}

gboolean on_textdrop_motion(GtkWidget* w, GdkDragContext* context, gint x, gint y, guint time, gpointer data) noexcept {
  int frame = textdrop_frame(data);
  const TextDropSite* site = textdrop_site(w);
  GdkAtom target = gtk_drag_dest_find_target(w, context, nullptr);
  GdkDragAction action = static_cast<GdkDragAction>(0);
  int row = 0, col = 0, cw = 0, ch = 0;
  if (!site || target == GDK_NONE) {
    textdrop_caret_hide();
  } else if (textdrop_is_names(target)) {
    textdrop_caret_hide();
    action = GDK_ACTION_COPY;
  } else if ((action = textdrop_action(w, context, frame, site)) && textdrop_cell(site, x, y, &row, &col, &cw, &ch)) {
    // The caret snaps to the cell: redrawn only when it moves to another.
    int cx = col * cw, cy = row * ch;
    if (!g_text_drop.shown || g_text_drop.area != w || g_text_drop.x != cx || g_text_drop.y != cy) {
      textdrop_caret_hide();
      g_text_drop = {w, frame, true, cx, cy, cw, ch};
      gtk_widget_queue_draw(w);
    }
  } else {
    textdrop_caret_hide();
  }
  gdk_drag_status(context, action, time);
  return TRUE;
}

void on_textdrop_leave(GtkWidget*, GdkDragContext*, guint, gpointer) noexcept { textdrop_caret_hide(); }

gboolean on_textdrop_drop(GtkWidget* w, GdkDragContext* context, gint, gint, guint time, gpointer) noexcept {
  textdrop_caret_hide();
  GdkAtom target = gtk_drag_dest_find_target(w, context, nullptr);
  if (target == GDK_NONE) return FALSE;
  gtk_drag_get_data(w, context, target, time);
  return TRUE;
}

// The text of a drop, when it is text within the limit: valid UTF-8 up to
// its first zero, as characters.
bool textdrop_text(GtkSelectionData* data, std::u32string* out) {
  gint n = gtk_selection_data_get_length(data);
  if (n <= 0 || static_cast<size_t>(n) > DROP_TEXT_LIMIT) return false;
  guchar* text = gtk_selection_data_get_text(data);
  if (!text) return false;
  gchar* valid = g_utf8_make_valid(reinterpret_cast<const gchar*>(text), -1);
  g_free(text);
  glong count = 0;
  gunichar* u = g_utf8_to_ucs4_fast(valid, -1, &count);
  g_free(valid);
  out->assign(reinterpret_cast<const char32_t*>(u), static_cast<size_t>(count));
  g_free(u);
  return !out->empty();
}

void on_textdrop_received(GtkWidget* w, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                          guint time, gpointer tagged) noexcept {
  int frame = textdrop_frame(tagged);
  const TextDropSite* site = textdrop_site(w);
  bool ok = false, del = false;
  try {
    int row = 0, col = 0, cw = 0, ch = 0;
    if (!site) {
    } else if (textdrop_is_names(gtk_selection_data_get_target(data))) {
      const guchar* bytes = gtk_selection_data_get_data(data);
      gint n = gtk_selection_data_get_length(data);
      if (bytes && n > 0 && site->names)
        ok = site->names(frame, std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n)));
    } else if (GdkDragAction action = textdrop_action(w, context, frame, site);
               action && textdrop_cell(site, x, y, &row, &col, &cw, &ch)) {
      std::u32string text;
      // Text that is none, empty or too large is refused whole: the source keeps it.
      if (textdrop_text(data, &text)) {
        ok = site->events->text_drop(frame, row, col, text);
        del = ok && gdk_drag_context_get_selected_action(context) == GDK_ACTION_MOVE;
      }
      if (!ok) gdk_display_beep(gtk_widget_get_display(w));
    }
  } catch (...) {
    ok = del = false;
  }
  gtk_drag_finish(context, ok, del, time);
}

void on_textdrop_destroy(GtkWidget* w, gpointer) noexcept {
  if (g_text_drop.area == w) g_text_drop = {};
}

}  // namespace

void text_drop_paint(GtkWidget* area, cairo_t* cr) {
  if (!g_text_drop.shown || g_text_drop.area != area) return;
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, g_text_drop.x, g_text_drop.y, 2, g_text_drop.h);
  cairo_fill(cr);
  cairo_restore(cr);
}

void text_drop_attach(GtkWidget* area, int frame, const TextDropSite* site) {
  static const GtkTargetEntry names[] = {{const_cast<gchar*>(kNamesTarget), GTK_TARGET_SAME_APP, 0}};
  GtkTargetList* list = gtk_target_list_new(names, 1);
  gtk_target_list_add_text_targets(list, 1);
  gtk_drag_dest_set(area, static_cast<GtkDestDefaults>(0), nullptr, 0,
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  gtk_drag_dest_set_target_list(area, list);
  gtk_target_list_unref(list);
  g_object_set_data(G_OBJECT(area), "tarvok-text-drop", const_cast<TextDropSite*>(site));
  gpointer tagged = GINT_TO_POINTER(frame);
  g_signal_connect(area, "drag-motion", G_CALLBACK(on_textdrop_motion), tagged);
  g_signal_connect(area, "drag-leave", G_CALLBACK(on_textdrop_leave), tagged);
  g_signal_connect(area, "drag-drop", G_CALLBACK(on_textdrop_drop), tagged);
  g_signal_connect(area, "drag-data-received", G_CALLBACK(on_textdrop_received), tagged);
  g_signal_connect(area, "destroy", G_CALLBACK(on_textdrop_destroy), nullptr);
}

}  // namespace tv::gui::gtk3
