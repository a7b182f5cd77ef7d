// The GTK backend under a display (run under xvfb-run): a Form with 500
// Buttons made and shown through ⎕WC, against 500 GtkButtons put in a
// TvkFixed of a window by a C++ loop; and the road of a key (handed to
// the module's filter as the display hands it on: the KeyPress event, a
// callback returning 1, the key given back to the toolkit; or returning 0,
// the key kept from it) against the toolkit's own handling of that key
// and against calling the same callback from a :For loop.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "gui/backend/gtk3/fixed.h"

namespace tv {
namespace {

constexpr int kButtons = 500, kKeys = 100;
const std::u32string kCallback = U"⎕FX 'r←cb m' 'r←1'⋄";

// The toolkit module under GUI=gtk; false (the benchmark skipped) without a display.
bool toolkit(benchmark::State& state) {
  setenv("GUI", "gtk", 1);
  setenv("TARVOK_MODULE_DIR", GTK_MODULE_DIR, 1);
  setenv("GDK_BACKEND", "x11", 0);
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d || !gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display (run under xvfb-run)");
    return false;
  }
  return true;
}

// Everything the toolkit has to do now, the X server's answers included.
void drain() {
  gdk_display_sync(gdk_display_get_default());
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

GtkWidget* toplevel_titled(const char* title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && std::strcmp(t, title) == 0) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

// ---- a Form of 500 Buttons

void BM_GtkFormWith500Buttons(benchmark::State& state) {
  if (!toolkit(state)) return;
  // Made when F is absent, expunged when it is there.
  bench::PreparedLine line(
      U"Z←{0=⎕NC'F':{'F'⎕WC'Form' 'bench' ('Coord' 'Pixel')('Size' 500 1000) ⋄ "
      U"{('F.B',⍕⍵)⎕WC'Button' 'x' ('Posn' (20×⌊⍵÷25) (40×25|⍵)) ('Size' 20 40)}¨⍳500 ⋄ 1}0 ⋄ ⎕EX'F'}0");
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) {
    line.run(1);
    drain();
    state.PauseTiming();
    line.run(1);
    drain();
    state.ResumeTiming();
  }
  if (bench::z_value() < 0) state.SkipWithError("the line failed");
  state.counters["ns/button"] = benchmark::Counter(static_cast<double>(state.iterations()) * kButtons,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GtkFormWith500Buttons)->Unit(benchmark::kMillisecond);

void BM_GtkButtonsByHand(benchmark::State& state) {
  if (!toolkit(state)) return;
  for (auto _ : state) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "bench");
    gtk_window_set_default_size(GTK_WINDOW(win), 1000, 500);
    GtkWidget* fixed = gui::gtk3::tvk_fixed_new();
    gtk_container_add(GTK_CONTAINER(win), fixed);
    for (int i = 1; i <= kButtons; ++i) {
      GtkWidget* b = gtk_button_new_with_mnemonic("x");
      gui::gtk3::tvk_fixed_place(fixed, b, 40 * (i % 25), 20 * (i / 25), 40, 20);
    }
    gtk_widget_show_all(win);
    drain();
    state.PauseTiming();
    gtk_widget_destroy(win);
    drain();
    state.ResumeTiming();
  }
  state.counters["ns/button"] = benchmark::Counter(static_cast<double>(state.iterations()) * kButtons,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GtkButtonsByHand)->Unit(benchmark::kMillisecond);

// ---- the road of a key

// Key presses of 'a' for a window, as the display hands them on: a new
// event each (the X server's key code and the keyboard found once, as the
// display knows them).
struct KeyA {
  GdkWindow* window;
  guint16 keycode = 0;
  GdkDevice* keyboard;
  explicit KeyA(GdkWindow* w) : window(w) {
    GdkDisplay* d = gdk_display_get_default();
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(d), GDK_KEY_a, &keys, &n) && n > 0)
      keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(d));
  }
  GdkEvent* make() const {
    GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
    e->key.window = GDK_WINDOW(g_object_ref(window));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.keyval = GDK_KEY_a;
    e->key.string = g_strdup("a");
    e->key.length = 1;
    e->key.hardware_keycode = keycode;
    gdk_event_set_device(e, keyboard);
    return e;
  }
};

// The module's filter in front of the toolkit: what the display's events
// go through in the interpreter.
using Filter = void (*)(GdkEvent*);
Filter module_filter() {
  void* m = dlopen(GTK_MODULE_DIR "/tarvok-gtk3.so", RTLD_NOW | RTLD_NOLOAD);
  return m ? reinterpret_cast<Filter>(dlsym(m, "tarvok_gtk3_event")) : nullptr;
}

// The filter, the KeyPress event, the callback returning state.range(0)
// and, when that is 1, the key given back to the toolkit (which then does
// with it what it does with any key: BM_GtkKeyByToolkitAlone). Returning
// 0 the road is ours alone: the filter, the message, the callback and its
// result.
void BM_GtkKeyRoad(benchmark::State& state) {
  if (!toolkit(state)) return;
  // The first run makes the Form; every later one ends a ⎕DQ that runs
  // the callbacks of the keys given to the window before it.
  const std::u32string callback = state.range(0) ? kCallback : U"⎕FX 'r←cb m' 'r←0'⋄";
  bench::PreparedLine line(callback +
                           U"Z←{0=⎕NC'F':0⊣'F'⎕WC'Form' 'keys' ('Event' ('KeyPress' 'cb')(1002 1)) ⋄ "
                           U"⎕NQ'F' 1002 ⋄ 2⊃⎕DQ'F'}0");
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  line.run(1);
  drain();
  GtkWidget* top = toplevel_titled("keys");
  GdkWindow* w = top ? gtk_widget_get_window(top) : nullptr;
  Filter filter = module_filter();
  if (!w || !filter) {
    state.SkipWithError(w ? "the module has no filter" : "the Form has no window");
    return;
  }
  KeyA key(w);
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      GdkEvent* e = key.make();
      filter(e);
      gdk_event_free(e);
    }
    line.run(1);
  }
  if (bench::z_value() != 1002) state.SkipWithError("the line failed");
  state.counters["ns/key"] = benchmark::Counter(static_cast<double>(state.iterations()) * kKeys,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GtkKeyRoad)->ArgName("passed")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The toolkit's own handling of the same key by a window of its own: what
// the replay of a key costs whatever APL does.
void BM_GtkKeyByToolkitAlone(benchmark::State& state) {
  if (!toolkit(state)) return;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "alone");
  gtk_widget_show(win);
  drain();
  KeyA key(gtk_widget_get_window(win));
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      GdkEvent* e = key.make();
      gtk_main_do_event(e);
      gdk_event_free(e);
    }
  }
  gtk_widget_destroy(win);
  drain();
  state.counters["ns/key"] = benchmark::Counter(static_cast<double>(state.iterations()) * kKeys,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GtkKeyByToolkitAlone)->Unit(benchmark::kMicrosecond);

void BM_KeyCallbackCalled(benchmark::State& state) {
  bench::PreparedLine line(kCallback +
                           U"⎕FX 'Z←L' ':For i :In ⍳100' 'Z←cb ''#.F'' ''KeyPress'' ''a'' 97 65 0' ':EndFor'⋄Z←L");
  if (!line.ok()) {
    state.SkipWithError("no tokeniser");
    return;
  }
  for (auto _ : state) line.run(1);
  if (bench::z_value() != 1) state.SkipWithError("the line failed");
  state.counters["ns/key"] = benchmark::Counter(static_cast<double>(state.iterations()) * kKeys,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KeyCallbackCalled)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tv
