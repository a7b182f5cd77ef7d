// The headless backend (see headless.h).
#include "gui/backend/headless/headless.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "gui/codes.h"
#include "gui/controls/tipshape.h"
#include "gui/evnames.h"
#include "gui/tables.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "ws/handles.h"

namespace tv::gui {

namespace {

// Keeps windows as plain records in memory and runs the backend's calls against them, so that a
// program's windows can be driven and inspected without a display. Setters write into the record
// behind a native number, and headless_widget lets a caller read it back. Simulated input goes
// through one path: the headless_ functions build an event, input holds a copy and offers it to
// the sink, and replay later applies or drops that copy. Clipboard answers and events posted from
// threads take the event loop instead of running at once.
constexpr int CELL_W = 7, CELL_H = 16;

// Fixed system colours: a light theme.
constexpr uint32_t kColours[SYSTEM_COLOUR_COUNT] = {
    0xC8C8C8, 0x3A6EA5, 0x000080, 0x808080, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000, 0x000000,
    0xFFFFFF, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
    0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xFFFFE1, 0x000000, 0x0066CC,
    0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0,
};

// Given to the handle table with each record, which it owns from then on; it must match the type
// that create allocates.
void release_widget(void* p) { delete static_cast<HeadlessWidget*>(p); }

// A flat list, three strings to a report in the order title, heading, text, so two reports make
// six entries.
std::vector<std::u32string> g_reports;

// The cast checks nothing, so the number must come from create. Callers test for null before
// touching the record.
HeadlessWidget* widget(uint32_t native) { return static_cast<HeadlessWidget*>(handle_object(native)); }

class Headless final : public Backend {
 public:
  Headless() {
    if (const char* s = platform::os_getenv("GUI_SCREEN")) {
      int w = 0, h = 0;
      // Both numbers must parse and lie in 1 to 65535, or the default size stays: "800x600" is
      // taken, while "800" yields one number and "0x600" has no width, so both are ignored.
      if (std::sscanf(s, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 65535 && h <= 65535) {
        w_ = w;
        h_ = h;
      }
    }
    if (const char* s = platform::os_getenv("GUI_DPI")) {
      // Text that is no number gives 0 here, which falls below 24 and leaves the default of 96.
      int d = std::atoi(s);
      if (d >= 24 && d <= 960) dpi_ = d;
    }
  }
  const char* name() const override { return "headless"; }
  uint32_t create(const CreateSpec& s) override {
    auto w = std::make_unique<HeadlessWidget>();
    w->kind = s.kind;
    w->parent = s.parent;
    w->object = s.object;
    w->x = s.x;
    w->y = s.y;
    w->w = s.w;
    w->h = s.h;
    w->visible = s.visible;
    w->enabled = s.enabled;
    w->text = s.text;
    // Until the handle exists the unique_ptr still owns the record, so a failure frees it on
    // return; release comes only after success, which avoids a double delete.
    uint32_t n = handle_new(w.get(), release_widget);
    if (!n) return 0;
    w.release();
    ++live_;
    objects_[n] = s.object;
    // Its place among its parent's children (a menu's Posn: 1 first).
    std::vector<uint32_t>& kids = kids_[s.parent];
    // Positions count from 1 and are clamped. With three children, position 2 inserts at index 1,
    // position 9 at the end, and 0 or a negative one at the end too.
    size_t at = s.position > 0 ? std::min(kids.size(), static_cast<size_t>(s.position - 1)) : kids.size();
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), n);
    return n;
  }
  void destroy(uint32_t native) override {
    HeadlessWidget* gone = widget(native);
    if (!gone) return;
    --live_;
    objects_.erase(native);
    // The parent's list must lose the number as well, since tool_menu walks it. This reads the
    // record, so it has to come before the handle is detached.
    if (auto it = kids_.find(gone->parent); it != kids_.end()) std::erase(it->second, native);
    kids_.erase(native);
    if (open_menu_ == native) open_menu_ = 0;
    handle_detach(native);
  }
  void set_geometry(uint32_t native, int x, int y, int w, int h) override {
    if (HeadlessWidget* p = widget(native)) {
      p->x = x;
      p->y = y;
      p->w = w;
      p->h = h;
    }
  }
  void set_visible(uint32_t native, bool on) override {
    if (HeadlessWidget* p = widget(native)) p->visible = on;
  }
  void set_enabled(uint32_t native, bool on) override {
    if (HeadlessWidget* p = widget(native)) p->enabled = on;
  }
  // An unknown number clears the focus instead of leaving the former window focused.
  void set_focus(uint32_t native) override { focus_ = widget(native) ? native : 0; }
  // Destroying a window does not reset focus_, so the number is looked up again here and a window
  // that is gone answers 0.
  uint32_t focused() const override { return focus_ && widget(focus_) ? focus_ : 0; }
  // A tip placed as the toolkit would, in cells of 7 × 16 pixels.
  void show_tip(uint32_t native, const std::u32string& text, int x, int y) override {
    HeadlessWidget* w = widget(native);
    if (!w) return;
    w->text = text;
    w->visible = !text.empty();
    // An empty text hides the tip and leaves its last rectangle as it was.
    if (text.empty()) return;
    int sw, sh, dpi;
    screen(&sw, &sh, &dpi);
    // The width asked for follows the character count: five characters make 35 × 16 pixels. The
    // screen size goes in as well, from the same values that screen reports.
    TipRect r = tip_rect(x, y, 7 * static_cast<int>(text.size()), 16, 7, 16, 0, 0, sw, sh);
    w->x = r.x, w->y = r.y, w->w = r.w, w->h = r.h;
  }
  void set_rich_text(uint32_t native, const std::string& rtf, int wrap) override {
    if (HeadlessWidget* w = widget(native)) w->rich = rtf, w->wrap = wrap;
  }
  void set_part_pictures(uint32_t native, const std::vector<Picture>& pictures) override {
    if (HeadlessWidget* w = widget(native)) w->parts = pictures;
  }
  void set_tray(uint32_t native, const std::u32string& tip, uint32_t menu) override {
    if (HeadlessWidget* w = widget(native)) w->tip = tip, w->menu = menu;
  }
  void set_icon(uint32_t native, const Picture* picture) override {
    // A null picture takes the icon away by storing an empty one.
    if (HeadlessWidget* w = widget(native)) w->icon = picture ? *picture : Picture{};
  }
  bool show_balloon(uint32_t native, const Balloon& b) override {
    if (HeadlessWidget* w = widget(native)) w->balloon = b;
    return widget(native) != nullptr;
  }
  bool show_report(const std::u32string& title, const std::u32string& heading, const std::u32string& text) override {
    g_reports.insert(g_reports.end(), {title, heading, text});
    return true;
  }
  void set_view(uint32_t native, const ViewLook& look) override {
    if (HeadlessWidget* w = widget(native)) w->view = look;
  }
  void anim_open(uint32_t native, const std::string& gif) override {
    // The animation's bytes share the field that set_rich_text uses, and the frame goes back to -1
    // until anim_frame sets one.
    if (HeadlessWidget* w = widget(native)) w->rich = gif, w->frame = -1;
  }
  void anim_frame(uint32_t native, int frame) override {
    if (HeadlessWidget* w = widget(native)) w->frame = frame;
  }
  // Its own drawing: each window a box of the face colour in a dark line,
  // its shown children in it. A top-level window not shown is drawn all the
  // same (off the screen, as the toolkit's backend does); a control hidden,
  // or within a hidden one, is not.
  bool draw_window(uint32_t native, uint32_t* px, int w, int h, int x, int y) override {
    const HeadlessWidget* p = widget(native);
    if (!p || !px || w <= 0 || h <= 0) return false;
    int depth = 0;
    // The walk goes up the parents and stops at the window without one, whose own visibility is
    // therefore not tested. The limit of 64 ends it even if the parents form a loop.
    for (const HeadlessWidget* k = p; k && k->parent && depth < 64; k = widget(k->parent), ++depth)
      if (!k->visible) return false;
    draw_box(native, *p, px, w, h, x, y, 0);
    return true;
  }
  void set_date_look(uint32_t native, const DateLook& look) override {
    if (HeadlessWidget* w = widget(native)) w->date = look;
  }
  void set_flag(uint32_t native, int code, int value) override {
    if (HeadlessWidget* w = widget(native)) w->flags[code] = value;
  }
  void set_text(uint32_t native, const std::u32string& text) override {
    if (HeadlessWidget* p = widget(native)) p->text = text;
  }
  void set_items(uint32_t native, const std::vector<std::u32string>& items) override {
    if (HeadlessWidget* p = widget(native)) p->items = items;
  }
  void screen(int* w, int* h, int* dpi) const override {
    *w = w_;
    *h = h_;
    *dpi = dpi_;
  }
  void text_extent(const std::u32string& text, int* w, int* h) override {
    *w = CELL_W * static_cast<int>(text.size());
    *h = CELL_H;
  }
  uint32_t system_colour(int index) const override {
    // An index outside the table answers 0, which is black, rather than reading past the end.
    return index >= 0 && index < SYSTEM_COLOUR_COUNT ? kColours[index] : 0;
  }
  std::vector<std::u32string> clipboard_text() override { return clip_; }
  void set_clipboard_text(const std::vector<std::u32string>& lines) override { clip_ = lines; }
  // The clipboard is this process's own: answers come in a later round.
  // Offered types are rendered when asked for, at the request.
  void clip_put(const std::vector<std::pair<std::string, std::string>>& formats) override {
    // Clearing the render function with the new data matters: left set, it would be asked for
    // bytes that are already stored here.
    clip_data_ = formats;
    clip_render_ = nullptr;
  }
  void clip_offer(const std::vector<std::string>& types, ClipRender render) override {
    clip_data_.clear();
    // Only the type names are stored, each with empty bytes; the render function being set is what
    // tells clip_request not to use them.
    for (const std::string& t : types) clip_data_.emplace_back(t, std::string());
    clip_render_ = render;
  }
  void clip_request(const std::string& type, ClipReply fn, void* ctx) override {
    for (const auto& f : clip_data_) {
      if (f.first != type) continue;
      // Stored bytes are answered as they are. Offered ones are rendered on each request and not
      // kept, so a second request for the type calls the render function again.
      if (!clip_render_) return answer(fn, ctx, true, f.second);
      std::string bytes;
      bool ok = clip_render_(type, &bytes);
      return answer(fn, ctx, ok, bytes);
    }
    answer(fn, ctx, false, {});
  }
  void clip_formats(ClipReply fn, void* ctx) override {
    std::string list;
    // Each type ends with a newline, the last one too. An empty clipboard is still a successful
    // answer, with an empty list.
    for (const auto& f : clip_data_) list += f.first + "\n";
    answer(fn, ctx, true, list);
  }
  void clip_watch(void (*changed)()) override { clip_changed_ = changed; }
  void clip_foreign(const std::vector<std::pair<std::string, std::string>>& formats) {
    clip_data_ = formats;
    clip_render_ = nullptr;
    // Stands for another program taking the clipboard, so the watcher is told, which clip_put and
    // clip_offer do not do. If the loop refuses the post, the watcher is called directly and the
    // change is not lost.
    if (clip_changed_ && !loop::post([](void* f) noexcept { reinterpret_cast<void (*)()>(f)(); },
                                     reinterpret_cast<void*>(clip_changed_)))
      clip_changed_();
  }
  uint32_t live_count() const override { return live_; }
  void replay(uint32_t token, bool perform) override {
    auto it = held_.find(token);
    if (it == held_.end()) return;
    NativeEvent e = std::move(it->second);
    // The event leaves the map before it is acted on, so a token works once and a repeated replay
    // finds nothing.
    held_.erase(it);
    if (perform) act(e);
  }
  // Report an event; the window's own handling happens now or waits.
  void input(NativeEvent e) {
    uint32_t native = e.object;
    HeadlessWidget* w = widget(native);
    if (!w) return;
    e.object = w->object;
    // A sheet's tab shows its page at once: the window does not wait for
    // the interpreter's answer.
    if (e.event == events::kPageActivate && !e.args.empty()) w->flags[props::kPageActive] = e.args[0];
    e.token = ++next_token_;
    // The held copy keeps the native number, which act needs to find the record, while the sink
    // gets the store handle. It is stored before the sink is called, so the sink may replay the
    // token from within on_native.
    held_[e.token] = NativeEvent{native, e.event, e.args, e.text, e.token};
    Sink* s = sink();
    // With no sink, or one that declines, the window acts at once. Otherwise the event stays held
    // until replay is called with its token.
    if (!s || !s->on_native(e)) replay(e.token, true);
  }
  // A tool bar's menus: one open at a time; a step opens the nearest
  // neighbour shown, enabled and with items, wrapping, as DropDown.
  void tool_menu(uint32_t native, int step) override {
    HeadlessWidget* m = widget(native);
    HeadlessWidget* bar = m && m->kind == T_MENU ? widget(m->parent) : nullptr;
    HeadlessWidget* tool = bar && bar->kind == T_MENUBAR ? widget(bar->parent) : nullptr;
    // Only a menu in a menu bar in a tool control passes; a break anywhere in that chain leaves a
    // null and ends the call.
    if (!tool || tool->kind != types::kToolControl) return;
    // Step 0 only records the menu as open, and step 2 also reports DropDown. Other values move
    // from the open menu, to the left when negative and to the right otherwise.
    if (step == 0 || step == 2) {
      open_menu_ = native;
      if (step == 2) input(NativeEvent{native, events::kDropDown, {}, U"", 0});
      return;
    }
    if (open_menu_ != native) return;
    const std::vector<uint32_t>& row = kids_[m->parent];
    auto here = std::find(row.begin(), row.end(), native);
    if (here == row.end()) return;
    auto count = static_cast<long>(row.size()), at = static_cast<long>(here - row.begin());
    for (long k = 1; k < count; ++k) {
      // The count is added because a remainder can be negative: from index 0 of 3 going left, -1 %
      // 3 is -1, and adding 3 gives index 2. Since k stays below the count, the search never
      // returns to the menu it began at.
      uint32_t c = row[static_cast<size_t>(((at + (step < 0 ? -k : k)) % count + count) % count)];
      const HeadlessWidget* w = widget(c);
      auto items = kids_.find(c);
      if (!w || w->kind != T_MENU || !w->visible || !w->enabled || items == kids_.end() || items->second.empty()) continue;
      open_menu_ = c;
      input(NativeEvent{c, events::kDropDown, {}, U"", 0});
      return;
    }
  }
  uint32_t native_of_object(uint32_t object) const {
    // Searches in order of native number and skips entries whose handle no longer resolves; 0
    // means no window has the object.
    for (const auto& [n, obj] : objects_)
      if (obj == object && handle_object(n)) return n;
    return 0;
  }

 private:
  // What a window does itself with an event it was let handle.
  void act(const NativeEvent& e) {
    HeadlessWidget* w = widget(e.object);
    if (!w) return;
    // Typed text collects only here, so a key press that the sink takes and replays with perform
    // false leaves no trace in the record.
    if (e.event == E_KEYPRESS) w->typed += e.text;
    // A SysTrayItem's left button opens its menu.
    if (w->kind == types::kSysTrayItem && e.event == E_MOUSEDOWN && !e.args.empty() && e.args[0] == 513 && w->menu) ++w->menus_opened;
    // The arguments run y, x, height, width from index 1, the order headless_resize builds. A
    // shorter list is ignored, since index 4 is read.
    if (e.event == E_CONFIGURE && e.args.size() >= 5) {
      w->y = e.args[1];
      w->x = e.args[2];
      w->h = e.args[3];
      w->w = e.args[4];
    }
  }
  void draw_box(uint32_t native, const HeadlessWidget& p, uint32_t* px, int w, int h, int x, int y, int depth) {
    const uint32_t face = system_colour(15), line = system_colour(16);
    // The loops cover only the part of the box inside the picture. A box at x -5 with width 20
    // fills columns 0 to 14, and its left edge line, at column -5, is not drawn.
    for (int r = std::max(0, y); r < std::min(h, y + p.h); ++r)
      for (int c = std::max(0, x); c < std::min(w, x + p.w); ++c)
        px[static_cast<size_t>(r) * w + c] =
            (r == y || c == x || r == y + p.h - 1 || c == x + p.w - 1) ? line : face;
    if (depth > 64) return;
    // Children are painted after their parent and in order of native number, so where siblings
    // overlap the higher number covers the lower. Their positions are added to the parent's to get
    // picture coordinates.
    for (const auto& [n, object] : objects_) {
      (void)object;
      const HeadlessWidget* k = widget(n);
      if (k && n != native && k->parent == native && k->visible)
        draw_box(n, *k, px, w, h, x + k->x, y + k->y, depth + 1);
    }
  }
  // Events waiting for replay, by token; tokens start at 1.
  std::map<uint32_t, NativeEvent> held_;
  std::map<uint32_t, uint32_t> objects_;  // native number → store handle
  std::map<uint32_t, std::vector<uint32_t>> kids_;  // native number → its children's, in order
  uint32_t open_menu_ = 0;                           // the tool bar menu open (native number)
  uint32_t next_token_ = 0;
  int w_ = 1280, h_ = 1024, dpi_ = 96;
  uint32_t live_ = 0, focus_ = 0;
  std::vector<std::u32string> clip_;
  std::vector<std::pair<std::string, std::string>> clip_data_;
  ClipRender clip_render_ = nullptr;
  void (*clip_changed_)() = nullptr;
  struct Answer {
    ClipReply fn;
    void* ctx;
    bool ok;
    std::string bytes;
  };
  static void answer(ClipReply fn, void* ctx, bool ok, std::string bytes) {
    // The answer owns a copy of the bytes, because the caller's string may be gone by the time the
    // loop runs it.
    auto* a = new Answer{fn, ctx, ok, std::move(bytes)};
    auto run = [](void* p) noexcept {
      std::unique_ptr<Answer> a(static_cast<Answer*>(p));
      a->fn(a->ctx, a->ok, a->bytes);
    };
    // When the post is refused the reply runs here, so it comes before clip_request returns.
    // Either way it runs once and the answer is freed afterwards.
    if (!loop::post(run, a)) run(a);
  }
};

}  // namespace

Backend& headless_backend() {
  // Built at the first call, which is when the screen and resolution settings are read from the
  // environment; later changes to them have no effect.
  static Headless h;
  return h;
}

const HeadlessWidget* headless_widget(uint32_t native) { return widget(native); }

// Hands over the reports gathered so far and leaves the list empty, so each report is returned
// once.
std::vector<std::u32string> headless_take_reports() { return std::exchange(g_reports, {}); }

uint32_t headless_native_of_object(uint32_t object) {
  return static_cast<Headless&>(headless_backend()).native_of_object(object);
}

void headless_input(const NativeEvent& e) { static_cast<Headless&>(headless_backend()).input(e); }

void headless_click(uint32_t native) { headless_input(NativeEvent{native, E_SELECT, {}, U"", 0}); }

// The window does nothing itself on a close event, so its record remains until destroy is called.
void headless_close(uint32_t native) { headless_input(NativeEvent{native, E_CLOSE, {}, U"", 0}); }

void headless_key(uint32_t native, char32_t c) {
  // Arguments 2 to 4: the character, the key number, the shift state.
  headless_input(NativeEvent{native, E_KEYPRESS, {0, 0, static_cast<int32_t>(c), static_cast<int32_t>(c), 0}, std::u32string(1, c), 0});
}

void headless_resize(uint32_t native, int w, int h) {
  const HeadlessWidget* p = widget(native);
  if (!p) return;
  // The present position is sent along so that only the size changes. A window at x 10, y 20
  // resized to 300 × 200 sends 0, 20, 10, 200, 300, and its record changes once the event is
  // performed.
  headless_input(NativeEvent{native, E_CONFIGURE, {0, p->y, p->x, h, w}, U"", 0});
}

void headless_index(uint32_t native, int a, int b) {
  // Only the sink can make use of this event: performing it changes nothing in the record.
  headless_input(NativeEvent{native, E_INDEXCHANGED, {0, a, b}, U"", 0});
}

namespace {
void posted_event(void* arg) noexcept {
  auto* e = static_cast<NativeEvent*>(arg);
  // The event is passed on by copy, so deleting the posted one afterwards leaves the held copy
  // intact.
  headless_input(*e);
  delete e;
}
}  // namespace

void headless_clip_foreign(const std::vector<std::pair<std::string, std::string>>& formats) {
  static_cast<Headless&>(headless_backend()).clip_foreign(formats);
}

bool headless_post_from_thread(uint32_t native, int event) {
  // The calling thread touches no window record; it only allocates the event and posts it. After a
  // successful post posted_event owns it, and after a refused one it is deleted here and false is
  // returned.
  auto* e = new NativeEvent{native, event, {}, U"", 0};
  if (loop::post(posted_event, e)) return true;
  delete e;
  return false;
}

}  // namespace tv::gui
