// The X CLIPBOARD selection (see clip.h). What this process places is kept
// here and handed to whoever asks for one of its targets (an offer without
// bytes is rendered then, through the interpreter's renderer); what another
// program holds is asked for with the toolkit's asynchronous requests,
// answered in a later dispatch of the main context (a round of the event
// loop). Owner changes come from the toolkit's owner-change signal: one
// whose new owner is a window of this process is our own placing and is
// not reported (a window the toolkit knows of that is not foreign).
#include "gui/backend/gtk3/clip.h"

#include <gtk/gtk.h>

#include <cstring>

namespace tv::gui::gtk3 {

namespace {

std::vector<std::pair<std::string, std::string>> g_held;
// Set while what is held is offered without bytes: each is rendered when
// asked for.
Backend::ClipRender g_render = nullptr;
void (*g_changed)() = nullptr;
bool g_connected = false;

GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

bool is_text(const std::string& t) { return t == kClipText; }

// A delayed type is rendered here, in the dispatch of a round of the loop
// on the interpreter thread; the renderer lets no error out, and one that
// has no bytes for the type leaves the selection unset (the requester gets
// no data).
void on_get(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer) noexcept {
  if (info >= g_held.size()) return;
  std::string type = g_held[info].first, rendered;
  const std::string* bytes = &g_held[info].second;
  if (g_render) {
    if (!g_render(type, &rendered)) return;
    bytes = &rendered;
  }
  if (is_text(type)) {
    gtk_selection_data_set_text(sel, bytes->data(), static_cast<gint>(bytes->size()));
  } else {
    gtk_selection_data_set(sel, gdk_atom_intern(type.c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(bytes->data()), static_cast<gint>(bytes->size()));
  }
}
void on_clear(GtkClipboard*, gpointer) noexcept {
  g_held.clear();
  g_render = nullptr;
}

void on_owner_change(GtkClipboard*, GdkEvent* e, gpointer) noexcept {
  // The new owner is a window of this process unless it is foreign (or none).
  GdkWindow* w = e && e->type == GDK_OWNER_CHANGE ? e->owner_change.owner : nullptr;
  if (w && gdk_window_get_window_type(w) != GDK_WINDOW_FOREIGN) return;
  if (g_changed) g_changed();
}

struct Ask {
  Backend::ClipReply fn;
  void* ctx;
};

void on_text(GtkClipboard*, const gchar* text, gpointer p) noexcept {
  Ask* a = static_cast<Ask*>(p);
  if (text) a->fn(a->ctx, true, std::string(text));
  else a->fn(a->ctx, false, {});
  delete a;
}
void on_contents(GtkClipboard*, GtkSelectionData* sel, gpointer p) noexcept {
  Ask* a = static_cast<Ask*>(p);
  const guchar* d = sel ? gtk_selection_data_get_data(sel) : nullptr;
  gint n = sel ? gtk_selection_data_get_length(sel) : -1;
  if (d && n >= 0) a->fn(a->ctx, true, std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n)));
  else a->fn(a->ctx, false, {});
  delete a;
}
void on_targets(GtkClipboard*, GdkAtom* atoms, gint n, gpointer p) noexcept {
  Ask* a = static_cast<Ask*>(p);
  std::string list;
  for (gint i = 0; atoms && i < n; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    if (name) list += std::string(name) + "\n";
    g_free(name);
  }
  a->fn(a->ctx, atoms != nullptr, list);
  delete a;
}

// The text targets for the text at `info`, less those placed as formats of
// their own: a format placed as STRING is handed out as its own bytes, not
// as the text converted to 8 bits.
void add_text_targets(GtkTargetList* list, const std::vector<std::pair<std::string, std::string>>& formats,
                      guint info) {
  GtkTargetList* text = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(text, info);
  gint n = 0;
  GtkTargetEntry* t = gtk_target_table_new_from_list(text, &n);
  for (gint k = 0; k < n; ++k) {
    bool own = false;
    for (const auto& f : formats) own = own || f.first == t[k].target;
    if (!own) gtk_target_list_add(list, gdk_atom_intern(t[k].target, FALSE), t[k].flags, t[k].info);
  }
  gtk_target_table_free(t, n);
  gtk_target_list_unref(text);
}

}  // namespace

namespace {

void place(const std::vector<std::pair<std::string, std::string>>& formats, Backend::ClipRender render) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  for (size_t i = 0; i < formats.size(); ++i) {
    if (is_text(formats[i].first)) add_text_targets(list, formats, static_cast<guint>(i));
    else gtk_target_list_add(list, gdk_atom_intern(formats[i].first.c_str(), FALSE), 0, static_cast<guint>(i));
  }
  gint n = 0;
  GtkTargetEntry* t = gtk_target_table_new_from_list(list, &n);
  // Setting calls on_clear for what we held before: keep the new set after.
  if (gtk_clipboard_set_with_data(board(), t, static_cast<guint>(n), on_get, on_clear, nullptr)) {
    g_held = formats;
    g_render = render;
    gtk_clipboard_set_can_store(board(), nullptr, 0);
  }
  gtk_target_table_free(t, n);
  gtk_target_list_unref(list);
}

}  // namespace

void clip_put(const std::vector<std::pair<std::string, std::string>>& formats) { place(formats, nullptr); }

void clip_offer(const std::vector<std::string>& types, Backend::ClipRender render) {
  std::vector<std::pair<std::string, std::string>> formats;
  for (const std::string& t : types) formats.emplace_back(t, std::string());
  place(formats, render);
}

void clip_request(const std::string& type, Backend::ClipReply fn, void* ctx) {
  auto* a = new Ask{fn, ctx};
  if (is_text(type)) gtk_clipboard_request_text(board(), on_text, a);
  else gtk_clipboard_request_contents(board(), gdk_atom_intern(type.c_str(), FALSE), on_contents, a);
}

void clip_formats(Backend::ClipReply fn, void* ctx) {
  gtk_clipboard_request_targets(board(), on_targets, new Ask{fn, ctx});
}

void clip_watch(void (*changed)()) {
  g_changed = changed;
  if (g_connected) return;
  g_connected = true;
  if (GdkDisplay* d = gdk_display_get_default()) gdk_display_request_selection_notification(d, GDK_SELECTION_CLIPBOARD);
  g_signal_connect(board(), "owner-change", G_CALLBACK(on_owner_change), nullptr);
}

}  // namespace tv::gui::gtk3
