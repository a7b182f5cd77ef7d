// The toolkit entered on the interpreter thread's own stack (see
// own_stack.h).
//
// A NetControl's widget belongs to the toolkit's .NET binding, whose
// objects call managed code back from inside the toolkit: a reference
// taken or dropped (placing the widget, closing its Form), a signal the
// program or APL listens to (a click, while the loop dispatches). The
// runtime runs such code only on the stack it knows the thread by, and APL
// threads other than the first run on stacks of their own; so once the
// binding is in use, every entry into the toolkit module (its backend's
// methods, the loop's block, the GUI hook) made from an APL thread's stack
// runs on the thread's own stack (platform/fiber.h) instead.
#include "gui/backend/own_stack.h"

#include <type_traits>

#include "platform/eventloop.h"
#include "platform/fiber.h"

namespace tv::gui {

namespace {

// The two functions that frame a stay in the module, put here by own_stack_backend and shared by
// the backend's methods, the loop host and the GUI hook, since these all go through own(). While
// they are null, Entry still counts but calls nothing.
void* (*g_begin)() = nullptr;
void (*g_end)(void*) = nullptr;
// Goes up and down on nested and overlapping entries alike, so g_begin runs on the step from 0 to
// 1 and g_end on the step back to 0. A call with another made inside it goes 0, 1, 2, 1, 0: one
// begin, one end.
int g_depth = 0;  // entries into the module in progress (any APL thread's)
// What g_begin returned, kept for the g_end that matches it. A nested entry must leave it alone,
// or g_end would be handed the wrong word.
void* g_word = nullptr;

// The outermost entry is framed by g_begin and g_end.
struct Entry {
  Entry() {
    // The count is raised before g_begin is tested, so that the destructor's decrement balances it
    // even with no g_begin set.
    if (g_depth++ == 0 && g_begin) g_word = g_begin();
  }
  ~Entry() {
    // The entry that brings the count to 0 ends the stay, and it need not be the one that began it
    // when entries of several APL threads overlap.
    if (--g_depth == 0 && g_end) g_end(g_word);
  }
};

// f() on the own stack, its value given back.
template <class F>
auto own(F&& f) -> decltype(f()) {
  using R = decltype(f());
  // A void f needs a branch of its own, because no variable of type void can hold its result.
  if constexpr (std::is_void_v<R>) {
    auto g = [&] {
      // Made inside g and not in own() itself, so that g_begin and g_end run on the own stack too,
      // around f().
      Entry e;
      f();
    };
    // The call takes a plain function and one pointer, so a lambda without captures turns the
    // pointer back into g. g and what it refers to stay on the caller's stack, which holds them
    // until the call is back.
    platform::fiber_call_on_own_stack([](void* p) { (*static_cast<decltype(g)*>(p))(); }, &g);
  } else {
    // Made before the switch and filled from the other stack, so R must be default-constructible
    // and assignable, and cannot be a reference.
    R r{};
    auto g = [&] {
      Entry e;
      // The result is stored before e goes out of scope, so g_end runs after f() has handed over
      // its value.
      r = f();
    };
    platform::fiber_call_on_own_stack([](void* p) { (*static_cast<decltype(g)*>(p))(); }, &g);
    return r;
  }
}

class OwnStackBackend final : public Backend {
 public:
  // The sink is taken from inner once, here. This class does not forward set_sink, so a later
  // change has to be made on both objects.
  explicit OwnStackBackend(Backend* inner) : inner_(inner) { set_sink(inner->sink()); }

  // Passed straight on, as are shows() and live_count(): they run on the caller's stack and
  // outside the count. An inner version that could reach managed code would have to go through
  // own() instead.
  const char* name() const override { return inner_->name(); }
  uint32_t create(const CreateSpec& spec) override {
    // The lambda captures by reference, here and in the methods below: the arguments are read from
    // the own stack while the caller's frame waits, so nothing is copied for the switch.
    return own([&] { return inner_->create(spec); });
  }
  bool shows(int kind) const override { return inner_->shows(kind); }
  void destroy(uint32_t native) override {
    return own([&] { return inner_->destroy(native); });
  }
  void set_geometry(uint32_t native, int x, int y, int w, int h) override {
    return own([&] { return inner_->set_geometry(native, x, y, w, h); });
  }
  void set_visible(uint32_t native, bool on) override {
    return own([&] { return inner_->set_visible(native, on); });
  }
  void set_enabled(uint32_t native, bool on) override {
    return own([&] { return inner_->set_enabled(native, on); });
  }
  void set_focus(uint32_t native) override {
    return own([&] { return inner_->set_focus(native); });
  }
  void set_text(uint32_t native, const std::u32string& text) override {
    return own([&] { return inner_->set_text(native, text); });
  }
  void set_items(uint32_t native, const std::vector<std::u32string>& items) override {
    return own([&] { return inner_->set_items(native, items); });
  }
  void set_selection(uint32_t native, const std::vector<int32_t>& rows) override {
    return own([&] { return inner_->set_selection(native, rows); });
  }
  void set_flag(uint32_t native, int code, int value) override {
    return own([&] { return inner_->set_flag(native, code, value); });
  }
  void show_tip(uint32_t native, const std::u32string& text, int x, int y) override {
    return own([&] { return inner_->show_tip(native, text, x, y); });
  }
  void set_rich_text(uint32_t native, const std::string& rtf, int wrap) override {
    return own([&] { return inner_->set_rich_text(native, rtf, wrap); });
  }
  void set_view(uint32_t native, const ViewLook& look) override {
    return own([&] { return inner_->set_view(native, look); });
  }
  void anim_open(uint32_t native, const std::string& gif) override {
    return own([&] { return inner_->anim_open(native, gif); });
  }
  void anim_frame(uint32_t native, int frame) override {
    return own([&] { return inner_->anim_frame(native, frame); });
  }
  void set_range(uint32_t native, int minimum, int maximum, int position) override {
    return own([&] { return inner_->set_range(native, minimum, maximum, position); });
  }
  void set_range_look(uint32_t native, const RangeLook& look) override {
    return own([&] { return inner_->set_range_look(native, look); });
  }
  void set_date_look(uint32_t native, const DateLook& look) override {
    return own([&] { return inner_->set_date_look(native, look); });
  }
  bool shown_month(uint32_t native, int* year, int* month) override {
    // Output pointers may point into the APL thread's stack; inner writes through them from the
    // own stack before the caller goes on.
    return own([&] { return inner_->shown_month(native, year, month); });
  }
  bool range_rect(uint32_t native, int which, int* out4) override {
    return own([&] { return inner_->range_rect(native, which, out4); });
  }
  bool draw_themed(uint32_t* px, int w, int h, int part, int state, const int* box4) override {
    return own([&] { return inner_->draw_themed(px, w, h, part, state, box4); });
  }
  uintptr_t embed_socket(uint32_t native, uintptr_t client) override {
    return own([&] { return inner_->embed_socket(native, client); });
  }
  uintptr_t embed_plug(uint32_t native, uintptr_t socket) override {
    return own([&] { return inner_->embed_plug(native, socket); });
  }
  void serve_in_host_loop(int loop_fd, int (*ready)(), void (*round)()) override {
    // ready and round are passed as they are. This call runs on the own stack, but nothing here
    // wraps the callbacks themselves; the same holds for the clipboard callbacks below.
    return own([&] { return inner_->serve_in_host_loop(loop_fd, ready, round); });
  }
  bool draw_window(uint32_t native, uint32_t* px, int w, int h, int x, int y) override {
    return own([&] { return inner_->draw_window(native, px, w, h, x, y); });
  }
  void invalidate(uint32_t native) override {
    return own([&] { return inner_->invalidate(native); });
  }
  void screen(int* w, int* h, int* dpi) const override {
    return own([&] { return inner_->screen(w, h, dpi); });
  }
  void text_extent(const std::u32string& text, int* w, int* h) override {
    return own([&] { return inner_->text_extent(text, w, h); });
  }
  void button_room(int style, int* w, int* h) override {
    return own([&] { return inner_->button_room(style, w, h); });
  }
  uint32_t system_colour(int index) const override {
    return own([&] { return inner_->system_colour(index); });
  }
  std::vector<std::u32string> clipboard_text() override {
    return own([&] { return inner_->clipboard_text(); });
  }
  void set_clipboard_text(const std::vector<std::u32string>& lines) override {
    return own([&] { return inner_->set_clipboard_text(lines); });
  }
  void clip_put(const std::vector<std::pair<std::string, std::string>>& formats) override {
    return own([&] { return inner_->clip_put(formats); });
  }
  void clip_offer(const std::vector<std::string>& types, ClipRender render) override {
    return own([&] { return inner_->clip_offer(types, render); });
  }
  void clip_request(const std::string& type, ClipReply fn, void* ctx) override {
    return own([&] { return inner_->clip_request(type, fn, ctx); });
  }
  void clip_formats(ClipReply fn, void* ctx) override {
    return own([&] { return inner_->clip_formats(fn, ctx); });
  }
  void clip_watch(void (*changed)()) override {
    return own([&] { return inner_->clip_watch(changed); });
  }
  bool track_locator(const LocatorSpec& spec) override {
    return own([&] { return inner_->track_locator(spec); });
  }
  void replay(uint32_t token, bool perform) override {
    return own([&] { return inner_->replay(token, perform); });
  }
  uint32_t live_count() const override { return inner_->live_count(); }
  bool show_dialog(const DialogSpec& spec) override {
    return own([&] { return inner_->show_dialog(spec); });
  }
  void set_part_pictures(uint32_t native, const std::vector<Picture>& pictures) override {
    return own([&] { return inner_->set_part_pictures(native, pictures); });
  }
  void set_tray(uint32_t native, const std::u32string& tip, uint32_t menu) override {
    return own([&] { return inner_->set_tray(native, tip, menu); });
  }
  void tool_menu(uint32_t menu_native, int step) override {
    return own([&] { return inner_->tool_menu(menu_native, step); });
  }
  bool show_balloon(uint32_t native, const Balloon& b) override {
    return own([&] { return inner_->show_balloon(native, b); });
  }
  bool show_report(const std::u32string& title, const std::u32string& heading, const std::u32string& text) override {
    return own([&] { return inner_->show_report(title, heading, text); });
  }
  int message_box(const std::u32string& text, const std::u32string& caption, const std::vector<std::u32string>& buttons,
                  int default_button, bool* checked) override {
    // While inner waits for the answer this entry stays open, so a call into the module made
    // meanwhile is a nested one and runs neither g_begin nor g_end.
    return own([&] { return inner_->message_box(text, caption, buttons, default_button, checked); });
  }
  bool choose_font(FontChoice* io) override {
    return own([&] { return inner_->choose_font(io); });
  }
  bool print_setup(PrintSetup* io) override {
    return own([&] { return inner_->print_setup(io); });
  }
  void set_cursor(uint32_t native, int standard, const Picture* picture) override {
    return own([&] { return inner_->set_cursor(native, standard, picture); });
  }
  void set_icon(uint32_t native, const Picture* picture) override {
    return own([&] { return inner_->set_icon(native, picture); });
  }
  void set_button_pictures(uint32_t native, const std::vector<Picture>& pictures, int mode) override {
    return own([&] { return inner_->set_button_pictures(native, pictures, mode); });
  }

 private:
  // Not owned: nothing here deletes it, so it must outlive this object.
  Backend* inner_;
};

// Stands in for the module's loop host, because signals dispatched while the loop blocks can call
// managed code.
struct OwnStackLoopHost final : loop::LoopHost {
  loop::LoopHost* inner = nullptr;
  void block(int epoll_fd, int timeout_ms) override {
    own([&] { inner->block(epoll_fd, timeout_ms); });
  }
};

// Static, since the event loop is given its address and goes on using it after own_stack_loop has
// returned.
OwnStackLoopHost g_loop_host;
void (*g_gui_hook)() = nullptr;
// The event loop's hook is a bare function pointer with no room for a context, so the module's
// hook is kept in g_gui_hook and called from there.
void own_gui_hook() {
  own([] { g_gui_hook(); });
}

}  // namespace

// The framing functions are global, so a second call replaces them for earlier wrappers as well.
// Call it with no entry in progress, or g_end could get a word that its own g_begin did not
// return.
Backend* own_stack_backend(Backend* inner, void* (*begin)(), void (*end)(void*)) {
  g_begin = begin;
  g_end = end;
  return new OwnStackBackend(inner);
}

// Pass the module's own host and hook, not the ones installed here: a wrapper given itself would
// call itself without end.
void own_stack_loop(void* loop_host, void (*gui_hook)()) {
  if (loop_host) {
    // Set before the host is installed, as block() uses inner without a null test; g_gui_hook
    // below is set first for the same reason.
    g_loop_host.inner = static_cast<loop::LoopHost*>(loop_host);
    loop::set_host(&g_loop_host);
  }
  if (gui_hook) {
    g_gui_hook = gui_hook;
    loop::set_hook(loop::HOOK_GUI_DISPATCH, own_gui_hook);
  }
}

}  // namespace tv::gui
