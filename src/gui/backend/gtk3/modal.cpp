// The font dialog and the printer setup dialog (see modal.h).
#include "gui/backend/gtk3/text.h"
#include "gui/backend/gtk3/modal.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tv::gui::gtk3 {

namespace {

// Runs the font and printer setup dialogs as blocking calls, and opens a report window that is not
// waited for. Each dialog function fills its dialog from *io, hands it to run_modal and writes *io
// back only after OK. run_modal's handlers record the outcome in an Answer on its stack while
// wait_round is called again and again, so wait_round has to let GTK handle events. The dialog
// functions hold a reference of their own, which keeps the pointer valid even when the dialog is
// destroyed during the wait.
std::u32string from_utf8(const char* s) {
  std::u32string o;
  if (!s) return o;
  for (const char* p = s; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char_validated(p, -1);
    // Stops at a malformed or cut-off sequence and keeps the characters before it; stepping on
    // could jump over the terminating zero.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) break;
    o.push_back(static_cast<char32_t>(c));
  }
  return o;
}

// What run_modal and its signal handlers share; it starts as Cancel, so nothing but a real
// response can give OK.
struct Answer {
  int response = GTK_RESPONSE_CANCEL;
  bool done = false;
  bool gone = false;  // destroyed from outside (the display went away)
};

void on_response(GtkDialog*, gint response, gpointer data) noexcept {
  auto* a = static_cast<Answer*>(data);
  // The first answer stands; a later one before the loop notices changes nothing.
  if (a->done) return;
  a->response = response;
  a->done = true;
}
// Escape and the close button: Cancel; the dialog goes when answered.
gboolean on_modal_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* a = static_cast<Answer*>(data);
  if (!a->done) {
    a->response = GTK_RESPONSE_CANCEL;
    a->done = true;
  }
  // TRUE keeps GTK from destroying the window, so the caller can still read the dialog after the
  // wait.
  return TRUE;
}
void on_destroy(GtkWidget*, gpointer data) noexcept { static_cast<Answer*>(data)->gone = true; }

// Show the dialog (a floating reference taken by the caller) modal over
// the process's windows until it is answered; its response. *gone when it
// was destroyed meanwhile (the caller must not touch it but to unref).
int run_modal(void (*wait_round)(int), GtkWidget* d, GtkWindow* owner, bool* gone) {
  Answer a;
  // Connected before the dialog is presented, so no answer can be missed.
  gulong r = g_signal_connect(d, "response", G_CALLBACK(on_response), &a);
  gulong x = g_signal_connect(d, "delete-event", G_CALLBACK(on_modal_delete), &a);
  gulong y = g_signal_connect(d, "destroy", G_CALLBACK(on_destroy), &a);
  if (owner) gtk_window_set_transient_for(GTK_WINDOW(d), owner);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  gtk_window_present(GTK_WINDOW(d));
  while (!a.done && !a.gone) wait_round(500);
  *gone = a.gone;
  // The handlers point at the Answer on this stack frame and must go before it does: the caller's
  // own gtk_widget_destroy would otherwise set gone in dead memory. A dialog already destroyed has
  // dropped its handlers itself.
  if (!a.gone) {
    g_signal_handler_disconnect(d, r);
    g_signal_handler_disconnect(d, x);
    g_signal_handler_disconnect(d, y);
    gtk_widget_hide(d);
  }
  return a.gone ? GTK_RESPONSE_CANCEL : a.response;
}

// Judges the whole family and ignores the face; the cast is there because Pango's getter takes a
// pointer that is not const.
gboolean monospace_only(const PangoFontFamily* family, const PangoFontFace*, gpointer) noexcept {
  return pango_font_family_is_monospace(const_cast<PangoFontFamily*>(family));
}

}  // namespace

bool font_dialog(void (*wait_round)(int), GtkWindow* owner, int dpi, FontChoice* io) {
  if (!wait_round) return false;
  if (dpi <= 0) dpi = 96;
  // The chooser's list is built from a description that names Pango's
  // types: they must be known before it is made.
  g_type_ensure(PANGO_TYPE_FONT_FAMILY);
  g_type_ensure(PANGO_TYPE_FONT_FACE);
  GtkWidget* d = gtk_font_chooser_dialog_new("Font", owner);
  // A reference besides GTK's own, given back at the end whether or not the dialog was destroyed
  // meanwhile.
  g_object_ref_sink(d);
  GtkFontChooser* fc = GTK_FONT_CHOOSER(d);
  if (io->fixed_only) gtk_font_chooser_set_filter_func(fc, monospace_only, nullptr, nullptr);
  // With neither a family nor a height given, the chooser keeps its own default font.
  if (!io->family.empty() || io->px > 0) {
    // The dialog speaks in points: the height in pixels at the screen's dpi.
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, io->family.empty() ? "Sans" : utf8(io->family).c_str());
    // A family without a height counts as 13 pixels: at 96 dpi that is 13 * 72 / 96 = 9.75 points,
    // or 9984 in Pango's units of 1/1024 point.
    double pt = (io->px > 0 ? io->px : 13) * 72.0 / dpi;
    pango_font_description_set_size(fd, static_cast<gint>(std::lround(pt * PANGO_SCALE)));
    pango_font_description_set_weight(fd, static_cast<PangoWeight>(io->weight));
    pango_font_description_set_style(fd, io->italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    gtk_font_chooser_set_font_desc(fc, fd);
    pango_font_description_free(fd);
  }
  bool gone = false;
  int response = run_modal(wait_round, d, owner, &gone);
  bool ok = !gone && response == GTK_RESPONSE_OK;
  if (ok) {
    PangoFontDescription* fd = gtk_font_chooser_get_font_desc(fc);
    // OK without a usable font counts as a cancel, and *io stays as it was.
    if (!fd || !pango_font_description_get_family(fd)) {
      ok = false;
    } else {
      io->family = from_utf8(pango_font_description_get_family(fd));
      double size = static_cast<double>(pango_font_description_get_size(fd)) / PANGO_SCALE;
      // An absolute size is in pixels already; points are converted back, so 12 points at 96 dpi
      // give 16 pixels.
      io->px = pango_font_description_get_size_is_absolute(fd) ? size : size * dpi / 72.0;
      io->weight = static_cast<int>(pango_font_description_get_weight(fd));
      // Oblique counts as italic too.
      io->italic = pango_font_description_get_style(fd) != PANGO_STYLE_NORMAL;
      PangoFontFamily* fam = gtk_font_chooser_get_font_family(fc);
      // On the way in this flag limits the list; on the way out it tells whether the chosen family
      // is monospace, even when no limit was asked for.
      io->fixed_only = fam && pango_font_family_is_monospace(fam);
    }
    if (fd) pango_font_description_free(fd);
  }
  // A dialog destroyed from outside must not be destroyed again, but the reference is still owed.
  if (!gone) gtk_widget_destroy(d);
  g_object_unref(d);
  return ok;
}

namespace {

// The first entry of that name; a missing option and an empty value both give an empty string, so
// the callers treat them alike.
std::string option(const PrintSetup& s, const char* name) {
  for (const auto& [k, v] : s.options)
    if (k == name) return v;
  return {};
}

// A paper named as CUPS names it ("iso_a4_210x297mm", "A4", or
// "Custom.210.0x297.0mm"); null when the toolkit knows none such.
GtkPaperSize* paper_of(const std::string& media) {
  if (media.empty()) return nullptr;
  double w = 0, h = 0;
  // Reading starts behind the seven characters of "Custom.", so the example above gives w = 210
  // and h = 297. A size that does not parse or is not positive falls through to the search by
  // name.
  if (media.rfind("Custom.", 0) == 0 && std::sscanf(media.c_str() + 7, "%lfx%lfmm", &w, &h) == 2 && w > 0 && h > 0)
    return gtk_paper_size_new_custom(media.c_str(), media.c_str(), w, h, GTK_UNIT_MM);
  // The names of the standard sizes, and their PPD names.
  GList* l = gtk_paper_size_get_paper_sizes(TRUE);
  GtkPaperSize* found = nullptr;
  for (GList* p = l; p && !found; p = p->next) {
    // Names are compared without regard to case. The match is copied because the whole list is
    // freed below, and the test of found keeps a second matching name of the same paper from
    // making another copy. The caller frees the result.
    auto* ps = static_cast<GtkPaperSize*>(p->data);
    for (const char* n : {gtk_paper_size_get_name(ps), gtk_paper_size_get_ppd_name(ps), gtk_paper_size_get_display_name(ps)})
      if (!found && n && g_ascii_strcasecmp(n, media.c_str()) == 0) found = gtk_paper_size_copy(ps);
  }
  g_list_free_full(l, reinterpret_cast<GDestroyNotify>(gtk_paper_size_free));
  return found;
}

}  // namespace

bool print_setup_dialog(void (*wait_round)(int), GtkWindow* owner, PrintSetup* io) {
  if (!wait_round) return false;
  GtkWidget* d = gtk_print_unix_dialog_new("Print Setup", owner);
  g_object_ref_sink(d);
  GtkPrintUnixDialog* pd = GTK_PRINT_UNIX_DIALOG(d);
  // Options that are absent are not set here, which leaves them to the dialog's defaults.
  GtkPrintSettings* s = gtk_print_settings_new();
  GtkPageSetup* page = gtk_page_setup_new();
  if (!io->destination.empty()) gtk_print_settings_set_printer(s, io->destination.c_str());
  if (std::string uri = option(*io, "output-uri"); !uri.empty()) {
    gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
    // The ending picks the file format in either case: "out.PS" gives ps, and a name with another
    // ending gives pdf. The size test keeps the pointer inside the string.
    bool ps = uri.size() > 3 && g_ascii_strcasecmp(uri.c_str() + uri.size() - 3, ".ps") == 0;
    gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, ps ? "ps" : "pdf");
  }
  if (std::string c = option(*io, "copies"); !c.empty()) gtk_print_settings_set_n_copies(s, std::atoi(c.c_str()));
  if (std::string c = option(*io, "collate"); !c.empty()) gtk_print_settings_set_collate(s, c == "true");
  if (std::string c = option(*io, "sides"); !c.empty())
    gtk_print_settings_set_duplex(s, c == "two-sided-long-edge"    ? GTK_PRINT_DUPLEX_VERTICAL
                                     : c == "two-sided-short-edge" ? GTK_PRINT_DUPLEX_HORIZONTAL
                                                                   : GTK_PRINT_DUPLEX_SIMPLEX);
  if (std::string c = option(*io, "print-color-mode"); !c.empty()) gtk_print_settings_set_use_color(s, c == "color");
  if (std::string c = option(*io, "print-quality"); !c.empty())
    gtk_print_settings_set_quality(s, c == "5" ? GTK_PRINT_QUALITY_HIGH : c == "4" ? GTK_PRINT_QUALITY_NORMAL : GTK_PRINT_QUALITY_DRAFT);
  // Landscape only for "4"; a missing option or another value gives portrait.
  GtkPageOrientation orient = option(*io, "orientation-requested") == "4" ? GTK_PAGE_ORIENTATION_LANDSCAPE
                                                                         : GTK_PAGE_ORIENTATION_PORTRAIT;
  gtk_print_settings_set_orientation(s, orient);
  gtk_page_setup_set_orientation(page, orient);
  // Orientation and paper go into both the settings and the page setup, so the two agree. A paper
  // that is not found leaves both at their default.
  if (GtkPaperSize* paper = paper_of(option(*io, "media"))) {
    gtk_page_setup_set_paper_size(page, paper);
    gtk_print_settings_set_paper_size(s, paper);
    gtk_paper_size_free(paper);
  }
  gtk_print_unix_dialog_set_settings(pd, s);
  gtk_print_unix_dialog_set_page_setup(pd, page);
  // Puts the paper and orientation choices into the dialog itself; they come back through its page
  // setup.
  gtk_print_unix_dialog_set_embed_page_setup(pd, TRUE);
  gtk_print_unix_dialog_set_manual_capabilities(
      pd, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                            GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_GENERATE_PS));
  // The dialog holds references of its own by now.
  g_object_unref(s);
  g_object_unref(page);
  // Its answer sets the printer up; nothing is printed here.
  if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_OK); b && GTK_IS_BUTTON(b))
  {
    gtk_button_set_label(GTK_BUTTON(b), "_OK");
    gtk_button_set_use_underline(GTK_BUTTON(b), TRUE);
  }
  bool gone = false;
  int response = run_modal(wait_round, d, owner, &gone);
  bool ok = !gone && response == GTK_RESPONSE_OK;
  if (ok) {
    // The settings are a new reference, released below; the page setup belongs to the dialog and
    // is not released.
    GtkPrintSettings* got = gtk_print_unix_dialog_get_settings(pd);
    GtkPageSetup* ps = gtk_print_unix_dialog_get_page_setup(pd);
    // The list is replaced as a whole, so an incoming option that is not added again below is gone
    // after OK.
    io->options.clear();
    auto add = [&](const char* k, const std::string& v) { io->options.emplace_back(k, v); };
    // At least one copy is reported, even if the settings say 0.
    add("copies", std::to_string(std::max(1, gtk_print_settings_get_n_copies(got))));
    add("collate", gtk_print_settings_get_collate(got) ? "true" : "false");
    GtkPrintDuplex dx = gtk_print_settings_get_duplex(got);
    add("sides", dx == GTK_PRINT_DUPLEX_VERTICAL     ? "two-sided-long-edge"
                 : dx == GTK_PRINT_DUPLEX_HORIZONTAL ? "two-sided-short-edge"
                                                     : "one-sided");
    add("print-color-mode", gtk_print_settings_get_use_color(got) ? "color" : "monochrome");
    GtkPrintQuality q = gtk_print_settings_get_quality(got);
    // Whatever is neither high nor normal becomes "3", which the setup above reads back as draft.
    add("print-quality", q == GTK_PRINT_QUALITY_HIGH ? "5" : q == GTK_PRINT_QUALITY_NORMAL ? "4" : "3");
    GtkPageOrientation o = ps ? gtk_page_setup_get_orientation(ps) : gtk_print_settings_get_orientation(got);
    // Both landscape directions become "4" and both portrait ones "3", so a reversed page comes
    // back unreversed next time.
    add("orientation-requested", o == GTK_PAGE_ORIENTATION_LANDSCAPE || o == GTK_PAGE_ORIENTATION_REVERSE_LANDSCAPE ? "4" : "3");
    if (GtkPaperSize* paper = ps ? gtk_page_setup_get_paper_size(ps) : nullptr) {
      // The PPD name is preferred, with the standard name for papers that have none; paper_of
      // finds either one again.
      const char* n = gtk_paper_size_get_ppd_name(paper);
      if (!n || !*n) n = gtk_paper_size_get_name(paper);
      if (n && *n) add("media", n);
    }
    if (const char* uri = gtk_print_settings_get(got, GTK_PRINT_SETTINGS_OUTPUT_URI)) add("output-uri", uri);
    // With no printer selected the old destination stays.
    if (GtkPrinter* p = gtk_print_unix_dialog_get_selected_printer(pd)) {
      io->destination = gtk_printer_get_name(p);
      if (gtk_printer_is_virtual(p)) add("virtual", "true");
    }
    g_object_unref(got);
  }
  if (!gone) gtk_widget_destroy(d);
  g_object_unref(d);
  return ok;
}

// Returns as soon as the window is shown. GTK owns the toplevel, so no reference is kept, and
// Close or Escape destroys it with all it contains.
void report_window(const std::u32string& title, const std::u32string& heading, const std::u32string& text) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), utf8(title, true).c_str());
  gtk_window_set_default_size(GTK_WINDOW(w), 336, 325);
  gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
  gtk_container_set_border_width(GTK_CONTAINER(w), 6);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_add(GTK_CONTAINER(w), box);
  GtkWidget* label = gtk_label_new(utf8(heading, true).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_IN);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  std::string t = utf8(text, true);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), t.c_str(), static_cast<gint>(t.size()));
  gtk_container_add(GTK_CONTAINER(sw), view);
  gtk_box_pack_start(GTK_BOX(box), sw, TRUE, TRUE, 0);
  GtkWidget* row = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(row), GTK_BUTTONBOX_END);
  GtkWidget* close = gtk_button_new_with_mnemonic("_Close");
  // Swapped, so gtk_widget_destroy gets the window and not the button that was clicked.
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), w);
  gtk_container_add(GTK_CONTAINER(row), close);
  gtk_box_pack_end(GTK_BOX(box), row, FALSE, FALSE, 0);
  g_signal_connect(w, "key-press-event", G_CALLBACK(+[](GtkWidget* win, GdkEventKey* e, gpointer) noexcept -> gboolean {
                     // Other keys go on to the focused widget, so the text can still be scrolled
                     // and copied from the keyboard.
                     if (e->keyval != GDK_KEY_Escape) return FALSE;
                     gtk_widget_destroy(win);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_show_all(w);
  // Focus starts on the button instead of the text view, so the keyboard can close the window at
  // once.
  gtk_widget_grab_focus(close);
}

}  // namespace tv::gui::gtk3
