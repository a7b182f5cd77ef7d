#include "gui/backend/gtk3/hotkey.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tv::gui::gtk3 {

namespace {

constexpr xcb_keysym_t KEYSYM_PAUSE = 0xFF13;
// The lock modifiers the grab holds for too, so that Caps Lock or Num Lock
// being on does not hide the key: none, Lock, Mod2 (Num Lock) and both.
constexpr uint16_t kLocks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

struct Grab {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_window_t own = 0;      // an input-only window: the stop message comes to it
  xcb_atom_t stop_atom = 0;  // the message's type
  std::vector<xcb_keycode_t> keys;
  std::thread thread;
};

Grab* g_grab = nullptr;
std::atomic<void (*)()> g_fire{nullptr};

// The key codes of the keyboard map that give Pause.
std::vector<xcb_keycode_t> pause_keys(xcb_connection_t* c) {
  std::vector<xcb_keycode_t> out;
  const xcb_setup_t* setup = xcb_get_setup(c);
  uint8_t first = setup->min_keycode, count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  xcb_get_keyboard_mapping_reply_t* m =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
  if (!m) return out;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(m);
  int per = m->keysyms_per_keycode;
  for (int k = 0; k < count; ++k)
    for (int j = 0; j < per; ++j)
      if (syms[k * per + j] == KEYSYM_PAUSE) {
        out.push_back(static_cast<xcb_keycode_t>(first + k));
        break;
      }
  std::free(m);
  return out;
}

void serve(Grab* g) {
  while (xcb_generic_event_t* e = xcb_wait_for_event(g->c)) {
    uint8_t type = e->response_type & 0x7F;
    bool stop = type == XCB_CLIENT_MESSAGE && reinterpret_cast<xcb_client_message_event_t*>(e)->type == g->stop_atom;
    if (type == XCB_KEY_PRESS)
      if (void (*fire)() = g_fire.load()) fire();
    std::free(e);
    if (stop) break;
  }
}

}  // namespace

bool desktop_hotkey_start(void (*fire)()) {
  g_fire.store(fire);
  if (g_grab) return true;
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  auto* g = new Grab;
  g->c = c;
  g->root = it.data->root;
  g->keys = pause_keys(c);
  bool held = !g->keys.empty();
  for (xcb_keycode_t k : g->keys)
    for (uint16_t locks : kLocks) {
      xcb_void_cookie_t ck = xcb_grab_key_checked(c, 1, g->root, static_cast<uint16_t>(XCB_MOD_MASK_SHIFT | locks), k,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* err = xcb_request_check(c, ck)) {
        std::free(err);
        held = false;
      }
    }
  if (!held) {
    xcb_disconnect(c);
    delete g;
    return false;
  }
  g->own = xcb_generate_id(c);
  xcb_create_window(c, 0, g->own, g->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  static const char kStop[] = "TARVOK_HOTKEY_STOP";
  if (xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kStop - 1, kStop), nullptr)) {
    g->stop_atom = a->atom;
    std::free(a);
  }
  xcb_flush(c);
  g->thread = std::thread(serve, g);
  g_grab = g;
  return true;
}

void desktop_hotkey_stop() {
  Grab* g = g_grab;
  if (!g) return;
  g_grab = nullptr;
  g_fire.store(nullptr);
  // The connection is safe to use from two threads: the message wakes the
  // thread's wait, and it ends.
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = g->own;
  m.type = g->stop_atom;
  xcb_send_event(g->c, 0, g->own, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  xcb_flush(g->c);
  g->thread.join();
  xcb_disconnect(g->c);
  delete g;
}

}  // namespace tv::gui::gtk3
