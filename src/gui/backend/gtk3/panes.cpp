/*
 * Builds and drives the GTK widgets behind property sheets and wizards, bands with a gripper, tab
 * buttons, animation pictures and text tips. There is no class per widget: each one's state hangs
 * on its GObject under "tvk-" keys, and the later calls look their parts up there. What the user
 * does runs through a signal handler to event(), which passes the widget's native number, an event
 * code and integer arguments to the callback given to panes_init. Changes the program makes to a
 * sheet's pages are muted, so they do not come back as user events. The gripper press and the
 * shown tip are single globals shared by all widgets.
 */
#include "gui/backend/gtk3/panes.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/backend/gtk3/fixed.h"
#include "gui/codes.h"
#include "gui/controls/tabshape.h"
#include "gui/gifclip.h"

namespace tv::gui::gtk3 {

namespace {

// Where event() sends everything; null until panes_init sets it.
KindEvent g_event = nullptr;

using events::kClose, events::kPageActivate, events::kPageApply, events::kPageBack, events::kPageFinish,
    events::kPageNext, events::kSelect;
// Key of the widget's native number, kept in the pointer itself, so there is nothing to free.
const char kNative[] = "tvk-pane-native";
// Set on a notebook while the program changes its pages. GTK emits "switch-page" for those changes
// too, and on_sheet_switch uses this mark to tell them from a user's click.
const char kQuiet[] = "tvk-pane-quiet";

// Gives 0 for a widget that was never given a number, and event() sends nothing for 0.
uint32_t native_of(gpointer w) { return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), kNative)); }
void set_native(gpointer w, uint32_t n) { g_object_set_data(G_OBJECT(w), kNative, GUINT_TO_POINTER(n)); }
// Null when nothing is stored under the name, so callers can test the result to see whether the
// widget has that part.
GtkWidget* part(gpointer w, const char* name) { return GTK_WIDGET(g_object_get_data(G_OBJECT(w), name)); }

void event(uint32_t n, int ev, const std::vector<int32_t>& args) {
  if (g_event && n) g_event(n, ev, args);
}

// ---- PropertySheet

struct SheetButton {
  // The key under which sheet_new stores the button on the window, and by which sheet_style and
  // sheet_wizard find it again.
  const char* name;
  const char* label;
  // arg is sent only with kPageApply, where it tells OK (1) from Apply (0); the other events go
  // out without arguments.
  int event, arg;
  // Whether the button belongs to a wizard, to an ordinary sheet, or, like Cancel, to both.
  bool wizard, standard;
};
// The order here is the order in the button row. The table must outlive every sheet, since each
// button keeps a pointer to its entry.
constexpr SheetButton kButtons[] = {{"tvk-back", "< _Back", kPageBack, 0, true, false},
                                    {"tvk-next", "_Next >", kPageNext, 0, true, false},
                                    {"tvk-finish", "_Finish", kPageFinish, 0, true, false},
                                    {"tvk-ok", "OK", kPageApply, 1, false, true},
                                    {"tvk-cancel", "Cancel", kClose, 0, true, true},
                                    {"tvk-apply", "_Apply", kPageApply, 0, false, true}};

// One handler serves all six buttons: the table entry stored on the button says what to send. It
// only reports; closing the sheet or turning the page is left to the receiver.
void on_sheet_button(GtkWidget* b, gpointer sheet) noexcept {
  const auto* what = static_cast<const SheetButton*>(g_object_get_data(G_OBJECT(b), "tvk-what"));
  if (!what) return;
  if (what->event == kPageApply) event(native_of(sheet), what->event, {what->arg});
  else event(native_of(sheet), what->event, {});
}

// A tab chosen by the user: the sheet is asked to make its page current.
void on_sheet_switch(GtkNotebook* nb, GtkWidget*, guint index, gpointer sheet) noexcept {
  // The program's own page change, not the user's: nothing to report.
  if (g_object_get_data(G_OBJECT(nb), kQuiet)) return;
  event(native_of(sheet), kPageActivate, {static_cast<int32_t>(index)});
}

}  // namespace

void panes_init(KindEvent e) { g_event = e; }

// Returns the window still hidden, with its notebook in *notebook for sheet_add_page. All six
// buttons are made whatever the style, so sheet_style can later turn a sheet into a wizard or back
// just by showing and hiding them.
GtkWidget* sheet_new(uint32_t native, const char* caption, bool wizard, GtkWidget** notebook) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  set_native(win, native);
  gtk_window_set_title(GTK_WINDOW(win), caption);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  GtkWidget* nb = gtk_notebook_new();
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(nb), TRUE);
  g_signal_connect(nb, "switch-page", G_CALLBACK(on_sheet_switch), win);
  gtk_box_pack_start(GTK_BOX(box), nb, TRUE, TRUE, 0);
  GtkWidget* line = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  g_object_set_data(G_OBJECT(win), "tvk-line", line);
  gtk_box_pack_start(GTK_BOX(box), line, FALSE, FALSE, 0);
  GtkWidget* row = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(row), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(row), 6);
  for (const SheetButton& b : kButtons) {
    GtkWidget* w = gtk_button_new_with_mnemonic(b.label);
    // The cast is only for GLib's signature; on_sheet_button reads the entry as const.
    g_object_set_data(G_OBJECT(w), "tvk-what", const_cast<SheetButton*>(&b));
    g_object_set_data(G_OBJECT(win), b.name, w);
    g_signal_connect(w, "clicked", G_CALLBACK(on_sheet_button), win);
    gtk_box_pack_start(GTK_BOX(row), w, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(win), box);
  // Has to come before sheet_style, or it would show again the buttons and the line that
  // sheet_style hides. It starts at the box, so the window itself stays hidden.
  gtk_widget_show_all(box);
  g_object_set_data(G_OBJECT(win), "tvk-notebook", nb);
  // Needs "tvk-notebook", "tvk-line" and the buttons already stored on the window; without the
  // notebook it returns at once.
  sheet_style(win, wizard);
  *notebook = nb;
  return win;
}

// A wizard has no tabs and no notebook border but a line above its buttons; an ordinary sheet is
// the reverse. Calling it again also resets the buttons' state: Next alone enabled for a wizard,
// Apply disabled for a sheet.
void sheet_style(GtkWidget* sheet, bool wizard) {
  GtkWidget* nb = part(sheet, "tvk-notebook");
  if (!nb) return;
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(nb), !wizard);
  gtk_notebook_set_show_border(GTK_NOTEBOOK(nb), !wizard);
  gtk_widget_set_visible(part(sheet, "tvk-line"), wizard);
  for (const SheetButton& b : kButtons) gtk_widget_set_visible(part(sheet, b.name), wizard ? b.wizard : b.standard);
  // Must follow the loop, which shows both Next and Finish in a wizard; this leaves one of them. 2
  // is Next without Back: the first page.
  if (wizard) sheet_wizard(sheet, 2);
  else sheet_changed(sheet, false);
}

void sheet_add_page(GtkWidget* notebook, GtkWidget* page, const char* caption) {
  // GTK makes the first page added to an empty notebook current, which would otherwise reach the
  // receiver as a tab chosen by the user.
  g_object_set_data(G_OBJECT(notebook), kQuiet, GINT_TO_POINTER(1));
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page, gtk_label_new(caption));
  g_object_set_data(G_OBJECT(notebook), kQuiet, nullptr);
}

void sheet_remove_page(GtkWidget* notebook, GtkWidget* page) {
  int k = gtk_notebook_page_num(GTK_NOTEBOOK(notebook), page);
  // The page is not in this notebook, so there is nothing to remove.
  if (k < 0) return;
  // Removing the current page makes GTK switch to a neighbour; that switch is not the user's
  // either.
  g_object_set_data(G_OBJECT(notebook), kQuiet, GINT_TO_POINTER(1));
  gtk_notebook_remove_page(GTK_NOTEBOOK(notebook), k);
  g_object_set_data(G_OBJECT(notebook), kQuiet, nullptr);
}

void sheet_page_caption(GtkWidget* notebook, GtkWidget* page, const char* caption) {
  gtk_notebook_set_tab_label_text(GTK_NOTEBOOK(notebook), page, caption);
}

// Makes the page current without sending kPageActivate, so a receiver can call it in answer to
// that event without starting a loop. An index outside the pages is ignored.
void sheet_current(GtkWidget* sheet, int index) {
  GtkWidget* nb = part(sheet, "tvk-notebook");
  if (!nb || index < 0 || index >= gtk_notebook_get_n_pages(GTK_NOTEBOOK(nb))) return;
  g_object_set_data(G_OBJECT(nb), kQuiet, GINT_TO_POINTER(1));
  gtk_notebook_set_current_page(GTK_NOTEBOOK(nb), index);
  g_object_set_data(G_OBJECT(nb), kQuiet, nullptr);
}

// bits: 1 enables Back, 2 Next, 4 Finish. 3 is a middle page; 5 is a last page, with Finish in
// place of Next; 6 keeps Next in view and Finish hidden; 0 shows Next greyed. One of the two is
// shown whatever the sheet's style, so sheet_style calls this for wizards only.
void sheet_wizard(GtkWidget* sheet, int bits) {
  GtkWidget *back = part(sheet, "tvk-back"), *next = part(sheet, "tvk-next"), *finish = part(sheet, "tvk-finish");
  if (!back || !next || !finish) return;
  gtk_widget_set_sensitive(back, (bits & 1) != 0);
  // Finish takes Next's place on the last page.
  bool last = (bits & 4) && !(bits & 2);
  gtk_widget_set_visible(next, !last);
  gtk_widget_set_visible(finish, last);
  gtk_widget_set_sensitive(next, (bits & 2) != 0);
  gtk_widget_set_sensitive(finish, (bits & 4) != 0);
}

// Apply can be pressed only while there is something to apply; `any` says whether there is.
void sheet_changed(GtkWidget* sheet, bool any) {
  if (GtkWidget* apply = part(sheet, "tvk-apply")) gtk_widget_set_sensitive(apply, any);
}

// ---- CoolBand

namespace {

// The gripper's width, used for its size request and again as the starting width in
// coolband_inset.
constexpr int kGripper = 10;

gboolean on_gripper_draw(GtkWidget* w, cairo_t* cr, gpointer) noexcept {
  GtkStyleContext* sc = gtk_widget_get_style_context(w);
  double h = gtk_widget_get_allocated_height(w);
  GdkRGBA fg;
  gtk_style_context_get_color(sc, GTK_STATE_FLAG_NORMAL, &fg);
  // Two columns of dots: the handle the band is taken by.
  cairo_set_source_rgba(cr, fg.red, fg.green, fg.blue, 0.45);
  // Rows are 3 apart and stop short of the lower edge: at a height of 20 they lie at 3, 6, 9, 12
  // and 15, as 18 + 2 would pass 18.
  for (double y = 3; y + 2 <= h - 2; y += 3) {
    cairo_rectangle(cr, 3, y, 1.5, 1.5);
    cairo_rectangle(cr, 6, y, 1.5, 1.5);
  }
  cairo_fill(cr);
  return FALSE;
}

// Where the gripper was pressed (the screen, toolkit units), and whether
// the pointer has left that place since (a drag).
struct GripperPress {
  // down lasts from press to release. moved, once set, stays set until the next press, even if the
  // pointer comes back.
  bool down = false, moved = false;
  double x = 0, y = 0;
};
// One for all bands: there is one press at a time, and each press overwrites the whole record.
GripperPress g_gripper_press;

// Packs the modifier keys into bits: Shift 1, Ctrl 2, Alt (Mod1) 4, so Ctrl+Shift gives 3.
int gripper_shift(guint state) {
  return ((state & GDK_SHIFT_MASK) ? 1 : 0) | ((state & GDK_CONTROL_MASK) ? 2 : 0) | ((state & GDK_MOD1_MASK) ? 4 : 0);
}

// Handles both press and release. A drag ends in exactly one of kGripperLetGo and kGripperGivenUp;
// a plain click sends nothing. Pressed at 100,50, dragged away and released at 102,51, it is given
// up; released at 104,50 it is let go, since 4 is no longer under the limit.
gboolean on_gripper_button(GtkWidget*, GdkEventButton* b, gpointer band) noexcept {
  if (b->button != 1) return FALSE;
  if (b->type == GDK_BUTTON_PRESS) {
    g_gripper_press = GripperPress{true, false, b->x_root, b->y_root};
    return TRUE;
  }
  if (b->type != GDK_BUTTON_RELEASE || !g_gripper_press.down) return FALSE;
  g_gripper_press.down = false;
  // A press let go where it was is no drag; a drag let go back there is given up.
  const bool back = std::abs(b->x_root - g_gripper_press.x) < 4 && std::abs(b->y_root - g_gripper_press.y) < 4;
  if (back && !g_gripper_press.moved) return TRUE;
  const std::vector<int32_t> at{static_cast<int32_t>(b->x_root), static_cast<int32_t>(b->y_root),
                                gripper_shift(b->state)};
  // The pointer can jump past the limit with no motion event in between. The receiver then still
  // gets a move before the end of the drag.
  if (!g_gripper_press.moved) event(native_of(GTK_WIDGET(band)), kGripperMoved, at);
  event(native_of(GTK_WIDGET(band)), back ? kGripperGivenUp : kGripperLetGo, at);
  return TRUE;
}

gboolean on_gripper_motion(GtkWidget*, GdkEventMotion* m, gpointer band) noexcept {
  GripperPress& g = g_gripper_press;
  if (!g.down || !(m->state & GDK_BUTTON1_MASK)) return FALSE;
  // Small jitter under 4 units on both axes does not start a drag. After the start the limit no
  // longer counts, so moves close to the starting place are reported too.
  if (!g.moved && std::abs(m->x_root - g.x) < 4 && std::abs(m->y_root - g.y) < 4) return TRUE;
  g.moved = true;
  event(native_of(GTK_WIDGET(band)), kGripperMoved,
        {static_cast<int32_t>(m->x_root), static_cast<int32_t>(m->y_root), gripper_shift(m->state)});
  return TRUE;
}

}  // namespace

// Lays out gripper, caption and a fixed container, which is handed back in *fixed for the band's
// content and takes all the spare width. caption may be empty but not null, as its first character
// is read.
GtkWidget* coolband_new(uint32_t native, const char* caption, GtkWidget** fixed) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  set_native(box, native);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "toolbar");
  GtkWidget* grip = gtk_drawing_area_new();
  gtk_widget_set_size_request(grip, kGripper, -1);
  g_signal_connect(grip, "draw", G_CALLBACK(on_gripper_draw), nullptr);
  // A drawing area does not ask for button or motion events by itself; without this the three
  // handlers below would not be called.
  gtk_widget_add_events(grip, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(grip, "button-press-event", G_CALLBACK(on_gripper_button), box);
  g_signal_connect(grip, "motion-notify-event", G_CALLBACK(on_gripper_motion), box);
  g_signal_connect(grip, "button-release-event", G_CALLBACK(on_gripper_button), box);
  gtk_box_pack_start(GTK_BOX(box), grip, FALSE, FALSE, 0);
  GtkWidget* label = gtk_label_new(caption);
  gtk_widget_set_margin_end(label, 4);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(box), "tvk-caption", label);
  *fixed = tvk_fixed_new();
  gtk_box_pack_start(GTK_BOX(box), *fixed, TRUE, TRUE, 0);
  gtk_widget_show_all(box);
  // After show_all, which would show the empty label again.
  if (!*caption) gtk_widget_hide(label);
  return box;
}

void coolband_caption(GtkWidget* band, const char* caption) {
  GtkWidget* label = part(band, "tvk-caption");
  if (!label) return;
  gtk_label_set_text(GTK_LABEL(label), caption);
  gtk_widget_set_visible(label, *caption != 0);
}

// The image widget is made on the first call and then reused. A null picture empties and hides it
// but leaves it in the band.
void coolband_picture(GtkWidget* band, const GdkPixbuf* picture) {
  GtkWidget* image = part(band, "tvk-picture");
  if (!image) {
    image = gtk_image_new();
    gtk_widget_set_margin_end(image, 4);
    gtk_box_pack_start(GTK_BOX(band), image, FALSE, FALSE, 0);
    // Packing puts it at the end; position 1 is right after the gripper and before the caption.
    gtk_box_reorder_child(GTK_BOX(band), image, 1);
    g_object_set_data(G_OBJECT(band), "tvk-picture", image);
  }
  gtk_image_set_from_pixbuf(GTK_IMAGE(image), const_cast<GdkPixbuf*>(picture));
  gtk_widget_set_visible(image, picture != nullptr);
}

int coolband_inset(GtkWidget* band) {
  GtkWidget* label = part(band, "tvk-caption");
  int w = kGripper;
  // A hidden image or label takes no room in the box, so only the visible ones count.
  if (GtkWidget* image = part(band, "tvk-picture"); image && gtk_widget_get_visible(image)) {
    int min = 0, nat = 0;
    gtk_widget_get_preferred_width(image, &min, &nat);
    w += nat + 4;
  }
  if (label && gtk_widget_get_visible(label)) {
    int min = 0, nat = 0;
    gtk_widget_get_preferred_width(label, &min, &nat);
    w += nat + 4;
  }
  return w;
}

// ---- TabBtn

namespace {

int align_of(GtkWidget* w) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "tvk-align")); }
bool is_current(GtkWidget* w) { return g_object_get_data(G_OBJECT(w), "tvk-current") != nullptr; }

void set_rgb(cairo_t* cr, uint32_t c) {
  cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

// Paints the whole tab from the data stored on it, so a change of caption, side or current mark
// needs only a queued redraw.
gboolean on_tab_draw(GtkWidget* w, cairo_t* cr, gpointer) noexcept {
  int wd = gtk_widget_get_allocated_width(w), ht = gtk_widget_get_allocated_height(w);
  int align = align_of(w);
  bool current = is_current(w);
  // Tabs other than the current one stand back from the page by a pixel.
  int b = current || align != 4 ? ht : ht - 1;
  TabPoint p[6];
  tab_shape(0, 0, wd, b, 0, align, p);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // The half pixel puts the one-pixel outline on pixel centres. The path is left open: the fill
  // closes it by itself, but the stroke draws no line from the last point back to the first.
  cairo_move_to(cr, p[0].x + 0.5, p[0].y + 0.5);
  for (int i = 1; i < 6; ++i) cairo_line_to(cr, p[i].x + 0.5, p[i].y + 0.5);
  set_rgb(cr, current ? 0xF0F0F0 : 0xE3E3E3);
  cairo_fill_preserve(cr);
  set_rgb(cr, 0xA0A0A0);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  const char* text = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "tvk-text"));
  if (text && *text) {
    PangoLayout* l = gtk_widget_create_pango_layout(w, text);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(l, &tw, &th);
    set_rgb(cr, gtk_widget_is_sensitive(w) ? 0x000000 : 0x6D6D6D);
    cairo_move_to(cr, (wd - tw) / 2, (ht - th) / 2);
    pango_cairo_show_layout(cr, l);
    g_object_unref(l);
    if (current && gtk_widget_has_focus(w)) {
      GtkStyleContext* sc = gtk_widget_get_style_context(w);
      gtk_render_focus(sc, cr, (wd - tw) / 2 - 1, (ht - th) / 2 - 1, tw + 2, th + 2);
    }
  }
  return FALSE;
}

// Takes the focus and reports the choice, but does not mark the tab current; that is done by
// tabbtn_current.
gboolean on_tab_press(GtkWidget* w, GdkEventButton* e, gpointer) noexcept {
  if (e->type != GDK_BUTTON_PRESS || e->button != 1) return FALSE;
  gtk_widget_grab_focus(w);
  event(native_of(w), kSelect, {});
  return FALSE;
}

// Left and Right (Up and Down) move to the next usable tab of the bar.
gboolean on_tab_key(GtkWidget* w, GdkEventKey* e, gpointer) noexcept {
  bool forward;
  switch (e->keyval) {
    case GDK_KEY_Right: case GDK_KEY_Down: forward = true; break;
    case GDK_KEY_Left: case GDK_KEY_Up: forward = false; break;
    default: return FALSE;
  }
  GtkWidget* bar = gtk_widget_get_parent(w);
  if (!bar) return FALSE;
  std::vector<GtkWidget*> tabs;
  std::vector<bool> usable;
  GList* all = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* l = all; l; l = l->next) {
    auto* t = GTK_WIDGET(l->data);
    // The bar may hold other widgets; only those marked by tabbtn_new count as tabs.
    if (!g_object_get_data(G_OBJECT(t), "tvk-tab")) continue;
    tabs.push_back(t);
    // Hidden and greyed tabs stay in the list as not usable, so the indexes in both vectors keep
    // matching.
    usable.push_back(gtk_widget_get_visible(t) && gtk_widget_is_sensitive(t));
  }
  g_list_free(all);
  int from = static_cast<int>(std::find(tabs.begin(), tabs.end(), w) - tabs.begin());
  if (from >= static_cast<int>(tabs.size())) return FALSE;
  int to = next_tab(usable, from, forward);
  if (to != from) {
    gtk_widget_grab_focus(tabs[static_cast<size_t>(to)]);
    event(native_of(tabs[static_cast<size_t>(to)]), kSelect, {});
  }
  // The key is used up even when there is no other tab to go to, so GTK does not move the focus
  // out of the bar with it.
  return TRUE;
}

}  // namespace

GtkWidget* tabbtn_new(uint32_t native, const char* caption, int align) {
  GtkWidget* d = gtk_drawing_area_new();
  set_native(d, native);
  g_object_set_data(G_OBJECT(d), "tvk-tab", GINT_TO_POINTER(1));
  // Sides run from 1 to 4; any other value becomes 4. tabbtn_align keeps the same rule.
  g_object_set_data(G_OBJECT(d), "tvk-align", GINT_TO_POINTER(align >= 1 && align <= 4 ? align : 4));
  g_object_set_data_full(G_OBJECT(d), "tvk-text", g_strdup(caption), g_free);
  // A drawing area takes no focus by default, and without it on_tab_key would get no keys.
  gtk_widget_set_can_focus(d, TRUE);
  gtk_widget_add_events(d, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(d, "draw", G_CALLBACK(on_tab_draw), nullptr);
  g_signal_connect(d, "button-press-event", G_CALLBACK(on_tab_press), nullptr);
  g_signal_connect(d, "key-press-event", G_CALLBACK(on_tab_key), nullptr);
  return d;
}

void tabbtn_caption(GtkWidget* tab, const char* caption) {
  // Stores a copy, and GLib frees the one it replaces, so the caller's string need not live on.
  g_object_set_data_full(G_OBJECT(tab), "tvk-text", g_strdup(caption), g_free);
  gtk_widget_queue_draw(tab);
}

void tabbtn_align(GtkWidget* tab, int align) {
  g_object_set_data(G_OBJECT(tab), "tvk-align", GINT_TO_POINTER(align >= 1 && align <= 4 ? align : 4));
  gtk_widget_queue_draw(tab);
}

// Keeps at most one current tab in a bar by clearing the mark on its siblings first. They are
// found through the parent, so the tab must already be in its bar; passing false clears only this
// tab.
void tabbtn_current(GtkWidget* tab, bool current) {
  if (current) {
    // The other tabs of its bar are no longer current.
    if (GtkWidget* bar = gtk_widget_get_parent(tab)) {
      GList* all = gtk_container_get_children(GTK_CONTAINER(bar));
      for (GList* l = all; l; l = l->next)
        if (l->data != tab && g_object_get_data(G_OBJECT(l->data), "tvk-tab")) {
          g_object_set_data(G_OBJECT(l->data), "tvk-current", nullptr);
          gtk_widget_queue_draw(GTK_WIDGET(l->data));
        }
      g_list_free(all);
    }
  }
  g_object_set_data(G_OBJECT(tab), "tvk-current", current ? GINT_TO_POINTER(1) : nullptr);
  gtk_widget_queue_draw(tab);
}

// ---- Animation

namespace {
// Runs when "tvk-frames" is replaced or cleared, or the image goes away. Dropping the array also
// drops its reference to each frame.
void free_frames(gpointer p) { g_ptr_array_unref(static_cast<GPtrArray*>(p)); }
}  // namespace

GtkWidget* anim_new() { return gtk_image_new(); }

// Decodes a GIF, given as its bytes, into a list of still frames for anim_show. The old frames go
// first, so empty or unreadable data leaves no frames and a blank image.
void anim_load(GtkWidget* image, const std::string& gif) {
  g_object_set_data(G_OBJECT(image), "tvk-frames", nullptr);
  gtk_image_clear(GTK_IMAGE(image));
  if (gif.empty()) return;
  GdkPixbufLoader* l = gdk_pixbuf_loader_new_with_type("gif", nullptr);
  if (!l) return;
  bool ok = gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(gif.data()), gif.size(), nullptr);
  // Close stands first so that it runs even after a failed write: a loader must be closed before
  // its last reference is dropped.
  ok = gdk_pixbuf_loader_close(l, nullptr) && ok;
  GdkPixbufAnimation* a = ok ? gdk_pixbuf_loader_get_animation(l) : nullptr;
  std::vector<int> delays;
  if (a && gif::frames(gif, &delays)) {
    // Each frame once: the clip's own times stepped through from its start.
    GPtrArray* frames = g_ptr_array_new_with_free_func(g_object_unref);
    // gdk-pixbuf's animation iterator works with GTimeVal, which GLib has deprecated.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GTimeVal t{0, 0};
    GdkPixbufAnimationIter* it = gdk_pixbuf_animation_get_iter(a, &t);
    // The list from gif::frames is used only for its length, as the iterator itself does not tell
    // how many frames there are.
    for (size_t k = 0; k < delays.size(); ++k) {
      // A copy, because the iterator may reuse its pixbuf when it advances.
      g_ptr_array_add(frames, gdk_pixbuf_copy(gdk_pixbuf_animation_iter_get_pixbuf(it)));
      int ms = gdk_pixbuf_animation_iter_get_delay_time(it);
      // A negative delay means this frame stays for good, so no other follows.
      if (ms < 0) break;
      // Milliseconds to microseconds: a delay of 100 adds 100000. At least 1 ms is added, so the
      // clock moves on even after a delay of 0.
      g_time_val_add(&t, static_cast<glong>(std::max(ms, 1)) * 1000);
      gdk_pixbuf_animation_iter_advance(it, &t);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(it);
    g_object_set_data_full(G_OBJECT(image), "tvk-frames", frames, free_frames);
  }
  // Last, because the animation belongs to the loader.
  g_object_unref(l);
}

// Does the job of anim_load for ready pixels, 0xRRGGBB with the top byte ignored. A frame that
// does not hold exactly w × h pixels is left out, and those after it move down one index.
void anim_load_pictures(GtkWidget* image, int w, int h, const std::vector<std::vector<uint32_t>>& frames) {
  g_object_set_data(G_OBJECT(image), "tvk-frames", nullptr);
  gtk_image_clear(GTK_IMAGE(image));
  GPtrArray* out = g_ptr_array_new_with_free_func(g_object_unref);
  for (const std::vector<uint32_t>& f : frames) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    if (!pb || f.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
      if (pb) g_object_unref(pb);
      continue;
    }
    guchar* px = gdk_pixbuf_get_pixels(pb);
    int stride = gdk_pixbuf_get_rowstride(pb);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t c = f[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
        // Rows may be padded, so they are stepped by the stride: a row of 5 pixels has 15 bytes of
        // colour but can take 16.
        guchar* q = px + y * stride + 3 * x;
        q[0] = static_cast<guchar>(c >> 16), q[1] = static_cast<guchar>(c >> 8), q[2] = static_cast<guchar>(c);
      }
    g_ptr_array_add(out, pb);
  }
  g_object_set_data_full(G_OBJECT(image), "tvk-frames", out, free_frames);
}

void anim_show(GtkWidget* image, int frame) {
  auto* frames = static_cast<GPtrArray*>(g_object_get_data(G_OBJECT(image), "tvk-frames"));
  if (!frames || frames->len == 0 || frame < 0) {
    gtk_image_clear(GTK_IMAGE(image));
    return;
  }
  // A frame past the end shows the last one: with 5 frames, 9 gives 4. The empty list was ruled
  // out above, so len - 1 cannot wrap around.
  guint k = std::min(static_cast<guint>(frame), frames->len - 1);
  gtk_image_set_from_pixbuf(GTK_IMAGE(image), GDK_PIXBUF(g_ptr_array_index(frames, k)));
}

// ---- TipField

namespace {

GtkWidget* g_tip = nullptr;  // the tip shown, if any

gboolean on_tip_draw(GtkWidget* w, cairo_t* cr, gpointer) noexcept {
  int wd = gtk_widget_get_allocated_width(w), ht = gtk_widget_get_allocated_height(w);
  set_rgb(cr, 0xFFFFE1);
  cairo_paint(cr);
  set_rgb(cr, 0x000000);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, wd - 1, ht - 1);
  cairo_stroke(cr);
  const char* text = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "tvk-text"));
  if (text && *text) {
    PangoLayout* l = gtk_widget_create_pango_layout(w, text);
    PangoLayout* sp = gtk_widget_create_pango_layout(w, " ");
    int sw = 0, sh = 0, tw = 0, th = 0;
    pango_layout_get_pixel_size(sp, &sw, &sh);
    pango_layout_get_pixel_size(l, &tw, &th);
    // The text starts one space's width from the left edge and is centred in height.
    cairo_move_to(cr, sw, (ht - th) / 2);
    pango_cairo_show_layout(cr, l);
    g_object_unref(sp);
    g_object_unref(l);
  }
  return FALSE;
}

}  // namespace

// Makes the tip as a hidden popup that never takes the focus, so typing goes on in the window
// below it. The text is drawn by the area inside.
GtkWidget* tip_new(uint32_t native) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
  set_native(win, native);
  gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_TOOLTIP);
  gtk_window_set_accept_focus(GTK_WINDOW(win), FALSE);
  GtkWidget* d = gtk_drawing_area_new();
  g_signal_connect(d, "draw", G_CALLBACK(on_tip_draw), nullptr);
  gtk_container_add(GTK_CONTAINER(win), d);
  gtk_widget_show(d);
  g_object_set_data(G_OBJECT(win), "tvk-area", d);
  return win;
}

// Gives the pixel size of the text in w and h and of a single space in sw and sh. Both are laid
// out on the area that later draws them, so the font is the same.
void tip_measure(GtkWidget* tip, const char* text, int* w, int* h, int* sw, int* sh) {
  GtkWidget* d = part(tip, "tvk-area");
  PangoLayout* l = gtk_widget_create_pango_layout(d, text);
  PangoLayout* sp = gtk_widget_create_pango_layout(d, " ");
  pango_layout_get_pixel_size(l, w, h);
  pango_layout_get_pixel_size(sp, sw, sh);
  g_object_unref(sp);
  g_object_unref(l);
}

void tip_show(GtkWidget* tip, const char* text, int x, int y, int w, int h) {
  // One tip at a time: the other is hidden before g_tip changes, as tip_hide works on whatever
  // g_tip holds.
  if (g_tip && g_tip != tip) tip_hide();
  GtkWidget* d = part(tip, "tvk-area");
  g_object_set_data_full(G_OBJECT(d), "tvk-text", g_strdup(text), g_free);
  gtk_window_move(GTK_WINDOW(tip), x, y);
  // GTK refuses a window size below 1, so an empty tip still gets one pixel each way.
  gtk_window_resize(GTK_WINDOW(tip), std::max(w, 1), std::max(h, 1));
  gtk_widget_set_size_request(d, w, h);
  gtk_widget_queue_draw(d);
  gtk_widget_show(tip);
  g_tip = tip;
  g_object_add_weak_pointer(G_OBJECT(tip), reinterpret_cast<gpointer*>(&g_tip));
}

void tip_hide() {
  if (!g_tip) return;
  gtk_widget_hide(g_tip);
  g_object_remove_weak_pointer(G_OBJECT(g_tip), reinterpret_cast<gpointer*>(&g_tip));
  g_tip = nullptr;
}

bool tip_shown() { return g_tip != nullptr; }

}  // namespace tv::gui::gtk3
