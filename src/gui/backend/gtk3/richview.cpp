/*
 * Parses rich text and refills a text view's buffer run by run, each run under a single tag that
 * carries its whole style. The wrap width is kept on the widget, where the size-allocate handler
 * reads it and turns the spare width into a right margin. Tags outlive the text they were made
 * for, so later documents in the same buffer reuse them.
 */
#include "gui/backend/gtk3/text.h"
#include "gui/backend/gtk3/richview.h"

#include <algorithm>
#include <cstdio>

#include "gui/rtf.h"

namespace tv::gui::gtk3 {

namespace {

// The tag of a style, made once per buffer (named by its settings).
GtkTextTag* tag_of(GtkTextBuffer* b, const rtf::Doc& d, const rtf::Style& s) {
  std::string font = s.font >= 0 && static_cast<size_t>(s.font) < d.fonts.size() ? utf8(d.fonts[static_cast<size_t>(s.font)], true) : "";
  // Index 0 or one past the table means automatic: no foreground is set and the view's own colour
  // shows.
  uint32_t colour = s.colour > 0 && static_cast<size_t>(s.colour) < d.colours.size() ? d.colours[static_cast<size_t>(s.colour)] : rtf::kAuto;
  char name[96];
  std::snprintf(name, sizeof name, "tvk-%d%d%d%d-%d-%08x-", s.bold, s.italic, s.underline, s.strike, s.half_points, colour);
  // The font is added outside the fixed array, so a long name is not cut and two styles cannot
  // share a key. Bold 12-point red Arial gives "tvk-1000-24-00ff0000-Arial".
  std::string key = name + font;
  GtkTextTagTable* table = gtk_text_buffer_get_tag_table(b);
  if (GtkTextTag* t = gtk_text_tag_table_lookup(table, key.c_str())) return t;
  GtkTextTag* t = gtk_text_buffer_create_tag(b, key.c_str(), "weight", s.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL,
                                             "style", s.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL, "underline",
                                             s.underline ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE, "strikethrough",
                                             s.strike ? TRUE : FALSE, "size-points",
                                             std::clamp(s.half_points, 2, 3276) / 2.0, nullptr);
  if (!font.empty()) g_object_set(t, "family", font.c_str(), nullptr);
  if (colour != rtf::kAuto) {
    GdkRGBA c{((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0, 1};
    g_object_set(t, "foreground-rgba", &c, nullptr);
  }
  return t;
}

// The wrap width: what the view's width leaves beyond it is its right margin.
void on_view_allocate(GtkWidget* v, GdkRectangle* a, gpointer) noexcept {
  int wrap = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(v), "tvk-wrap"));
  // An 800 wide view with wrap 500 and left margin 10 gets 290; a view narrower than the wrap gets
  // 0.
  int margin = wrap > 0 ? std::max(a->width - wrap - gtk_text_view_get_left_margin(GTK_TEXT_VIEW(v)), 0) : 0;
  if (gtk_text_view_get_right_margin(GTK_TEXT_VIEW(v)) != margin) gtk_text_view_set_right_margin(GTK_TEXT_VIEW(v), margin);
}

}  // namespace

void richview_show(GtkWidget* view, const std::string& bytes, int wrap) {
  GtkTextView* v = GTK_TEXT_VIEW(view);
  // Connected once per view, or each call would add another handler.
  if (!g_object_get_data(G_OBJECT(view), "tvk-rich")) {
    g_object_set_data(G_OBJECT(view), "tvk-rich", GINT_TO_POINTER(1));
    g_signal_connect(view, "size-allocate", G_CALLBACK(on_view_allocate), nullptr);
  }
  g_object_set_data(G_OBJECT(view), "tvk-wrap", GINT_TO_POINTER(wrap));
  // Past the wrap width the view scrolls across.
  if (GtkWidget* sw = gtk_widget_get_parent(view); sw && GTK_IS_SCROLLED_WINDOW(sw))
    gtk_widget_set_size_request(view, wrap > 0 ? wrap : -1, -1);
  rtf::Doc d = rtf::read(bytes);
  GtkTextBuffer* b = gtk_text_view_get_buffer(v);
  gtk_text_buffer_set_text(b, "", 0);
  GtkTextIter end;
  for (const rtf::Run& r : d.runs) {
    if (r.text.empty()) continue;
    std::string t = utf8(r.text, true);
    gtk_text_buffer_get_end_iter(b, &end);
    gtk_text_buffer_insert_with_tags(b, &end, t.c_str(), static_cast<int>(t.size()), tag_of(b, d, r.style), nullptr);
  }
  // The wrap may change while the size does not; this brings a new allocation, which recomputes
  // the margin.
  gtk_widget_queue_resize(view);
}

}  // namespace tv::gui::gtk3
