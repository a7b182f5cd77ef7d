// Firing, dispatch, ⎕DQ, ⎕NQ, callbacks and timers (see events.h).
//
// ⎕DQ and ⎕NQ keep their state in a record on the SI (code 6 and 9) above
// a space frame that gives back the namespace current at the call:
//   slot 0  the callback function being run (held)
//   slot 1  the record being dispatched, or the one that ended the wait
//   slot 2  the namespace current before a callback switched to its own
//   slot 3  ⎕NQ: the callback's value when it gave the message back
//   slots 4 ...  the entries of the objects ⎕DQ waits on
// followed by one word of flags. A callback starts as an ordinary call of
// the engine above the record; when it returns the engine hands its value
// to event_callback_return through the operator dispatcher, which applies
// it to the default processing and goes on waiting. Nothing here keeps a
// workspace pointer across an allocation but in slots: the record is
// always on top of the SI while this code looks at it.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/events.h"
#include "engine/aplmon.h"
#include "engine/magic.h"
#include "engine/quiet.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "gui/backend/backend.h"
#include "gui/canvas.h"
#include "gui/controls/controls.h"
#include "gui/controls/gesture.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/dialogs.h"
#include "gui/fields.h"
#include "gui/gui.h"
#include "gui/nethooks.h"
#include "gui/preview.h"
#include "gui/props.h"
#include "gui/statefields.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "base/config.h"
#include "ops/dispatch.h"
#include "ops/fnvalue.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "gui/charkeys.h"
#include "base/output.h"
#include "struct/assign.h"
#include "sysfn/dispatch.h"
#include "sysfn/names.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "platform/utf8.h"
#include "platform/utf16.h"

namespace tv::gui {

void (*g_session_action)(uint32_t h, const std::u32string& name) = nullptr;
bool (*g_nq_net_raise)(Ref message_slot) = nullptr;
bool (*g_nq_com_call)(Ref message_slot) = nullptr;
bool (*g_nq_com_raise)(Ref message_slot) = nullptr;

int32_t key_item_char(Ref k) {
  return k && is_chars(k) && pocket_count(k) == 1 ? static_cast<int32_t>(pocket_chars(k)[0]) : 0;
}


namespace {

enum FrameSlot : uint32_t { FS_FN = 0, FS_RECORD = 1, FS_SPACE = 2, FS_VALUE = 3, FS_OBJECTS = 4 };
enum FrameFlag : uint32_t {
  FL_RUNNING = 1,      // a callback runs above the frame
  FL_EXPR = 2,         // it is an expression: its value is not looked at
  FL_RESULT_REQ = 4,   // the caller's result-required flag
  FL_ENDED = 8,        // the record in slot 1 ends the wait
};



Ref ints_of(const std::vector<int32_t>& x) {
  Ref z = pocket_alloc_fixed(ET_INT32, 1, static_cast<uint32_t>(x.size()));
  for (size_t i = 0; i < x.size(); ++i) pocket_data_as<int32_t>(z)[i] = x[i];
  return z;
}

// ---- the frame (on top of the SI whenever these run)

Ref frame() { return si_top(); }
Ref fget(uint32_t i) { return W(frame(), 5 + i); }
// Store a reference in frame slot i (taking it over), and take one out.
void fput(uint32_t i, Ref p) {
  Ref old = W(frame(), 5 + i);
  W(frame(), 5 + i) = p;
  pocket_release(old);
}
Ref ftake(uint32_t i) {
  Ref p = W(frame(), 5 + i);
  W(frame(), 5 + i) = 0;
  return p;
}
uint32_t& fflags() {
  Ref f = frame();
  return W(f, 5 + W(f, 4));
}
uint32_t object_slots() { return W(frame(), 4) - FS_OBJECTS; }

void push_frame(uint32_t code, uint32_t objects) {
  si_push_space_frame();
  frame_push_record(code, FS_OBJECTS + objects + 1, FS_OBJECTS + objects);
}

// Pop the record and the space frame below it (the space comes back).
void pop_frame() {
  frame_pop();
  Ref f = si_top();
  if (is_pocket_ref(f) && frame_class(f) == SI_RECORD && frame_code(f) == REC_SPACE_FRAME) si_pop_space_frame();
}

bool event_frame_on_si() {
  for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = W(f, 3))
    if (frame_class(f) == SI_RECORD && (frame_code(f) == REC_EVENT_FRAME || frame_code(f) == REC_NQ_FRAME))
      return true;
  return false;
}

// ---- objects and messages

std::u32string object_name(uint32_t h) {
  if (h == ROOT_HANDLE) return U"#";
  Ref ns = ns_of_object(h);
  return ns ? ns_path(ns) : U"";
}

// Item 0 of a message: the name, or with "on" bindings the reference.
Ref object_item(uint32_t h, uint32_t flags) {
  Ref ns = h == ROOT_HANDLE ? ns_root() : ns_of_object(h);
  if ((flags & BF_ON) && ns) {
    Ref r = W(ns, NSW_REF);
    pocket_ref(r);
    return r;
  }
  return chars_pocket(object_name(h));
}

// A gesture's message: obj event flags (y x) argument (controls/gesture.h),
// the location and a press and tap's offset in the object's units.
Ref gesture_message(uint32_t h, int ev, uint32_t flags, const int32_t* a) {
  double px[2] = {static_cast<double>(a[1]), static_cast<double>(a[2])}, yx[2];
  object_from_pixels(h, px, yx, true);
  std::vector<double> arg = gesture_argument(ev, a[3], a[4]);
  if (ev == GESTURE_PRESSANDTAP) {
    double off[2] = {arg[1], arg[2]}, o[2];
    object_from_pixels(h, off, o, true);
    arg[1] = o[0], arg[2] = o[1];
  }
  LocalRoots r(1);
  r.set(0, nested_zeroed(5));
  Ref o = object_item(h, flags);
  W(pocket_data(r.get(0)), 0) = o;
  Ref e = (flags & BF_BY_NAME) ? chars_pocket(((flags & BF_ON) ? U"on" : U"") + event_name(ev)) : scalar_int(ev);
  W(pocket_data(r.get(0)), 1) = e;
  Ref f = scalar_int(a[0]);
  W(pocket_data(r.get(0)), 2) = f;
  Ref l = pocket_alloc(ET_FLOAT64, 1, 2);
  pocket_data_as<double>(l)[0] = yx[0], pocket_data_as<double>(l)[1] = yx[1];
  W(pocket_data(r.get(0)), 3) = l;
  if (arg.size() == 1) {
    Ref x = scalar_float(arg[0]);
    W(pocket_data(r.get(0)), 4) = x;
  } else {
    Ref x = pocket_alloc(ET_FLOAT64, 1, static_cast<uint32_t>(arg.size()));
    for (size_t i = 0; i < arg.size(); ++i) pocket_data_as<double>(x)[i] = arg[i];
    W(pocket_data(r.get(0)), 4) = x;
  }
  return r.take(0);
}

// The message of a record reported by the backend, built from its words.
Ref build_message(Ref rec_slot) {
  int32_t w[R_WORDS];
  std::memcpy(w, record_words(slot_pocket(rec_slot)), sizeof w);
  uint32_t h = static_cast<uint32_t>(w[R_OBJECT]);
  int ev = w[R_EVENT];
  uint32_t flags = binding_flags(h, ev);
  const int32_t* a = w + R_A0;
  if (is_gesture_event(ev)) return gesture_message(h, ev, flags, a);
  int io = quad_io();
  std::vector<int32_t> nums;
  bool key = false;
  switch (ev) {
    case E_MOUSEDOWN: case E_MOUSEUP: case E_MOUSEMOVE: case E_MOUSEDBLCLICK:
      // A SysTrayItem's icon: the button's message (513 left down...) and
      // the shift state.
      if (type_of(h) == types::kSysTrayItem)
        nums = {a[0], a[1]};
      else nums = {a[3], a[4], a[1], a[2]};
      break;
    // MouseWheel: y x, the buttons, the shift state, the turn (120 a
    // notch), the lines a notch scrolls, 120.
    case 8: nums = {a[3], a[4], a[1], a[2], a[0], 3, 120}; break;
    case E_KEYPRESS: case 23: key = true; nums = {a[2], a[3], a[4]}; break;
    case E_CONFIGURE: case 32: nums = {a[1], a[2], a[3], a[4]}; break;
    case E_INDEXCHANGED: nums = {a[1] + io, a[2] + io}; break;
    case E_CREATE: case 35: case E_EXITWINDOWS: case 139: case 533: case 534: nums = {a[1]}; break;
    case 37: case 38: case 39: nums = {a[1], a[2]}; break;
    case 80: nums = {a[0], a[1], a[2], a[3], a[4]}; break;  // Locator: code, y0 x0 y1 x1
    case 280: case 281: case 282: nums = {a[1], a[2], a[3], a[4]}; break;  // a Splitter's bar: y x h w
    case 340: case 341: case 342: nums = {a[1] + io, a[2], a[3], a[4]}; break;  // Item events: item, button, shift, where
    case 300: case 302: case 303: case 304: case 305: nums = {a[1] + io}; break;  // a label or tree item: the item
    case 322:
      // An item dropped: the button, the item, then in a TreeView the item
      // under the drop (0: none), the place on it and the shift state; in a
      // ListView the drop point (y x) and the shift state.
      if (type_of(h) == types::kTreeView) {
        nums = {a[0], a[1] + io, a[2] >= 0 ? a[2] + io : 0, a[3], a[4]};
      } else {
        double px[2] = {static_cast<double>(a[2]), static_cast<double>(a[3])}, yx[2];
        object_from_pixels(h, px, yx, true);
        nums = {a[0], a[1] + io, static_cast<int32_t>(std::lround(yx[0])), static_cast<int32_t>(std::lround(yx[1])), a[4]};
      }
      break;
    case 320: case 321: nums = {a[1] + io, a[2], a[3]}; break;  // ColumnClick: the column, button, shift
    case 265: nums = {a[0], a[1]}; break;          // SelDateChange: the first and last day chosen
    // CalendarDown, CalendarUp, CalendarDblClick, CalendarMove: the value,
    // the button, the shift state and the area under the pointer.
    case 271: case 272: case 273: case 274: nums = {a[0], a[1], a[2], a[3]}; break;
    case 440: nums = {a[2]}; break;                // ThumbDrag: the position
    case 420: nums = {a[0], a[1], a[2]}; break;    // Spin: the time, the new value, the step
    default: break;
  }
  // One item of several numbers: DateTimeChange's day number, hours,
  // minutes and seconds; ColorChange's red, green and blue.
  std::vector<int32_t> vec;
  if (ev == events::kDateTimeChange) vec = {a[0], a[1], a[2], a[3]};
  if (ev == events::kColorChange) vec = {a[0], a[1], a[2]};
  // BadValue names the object that gains the focus ('' for none).
  bool other = ev == events::kBadValue;
  uint32_t n = 2 + static_cast<uint32_t>(nums.size()) + (key ? 1 : 0) + (other ? 1 : 0) + (vec.empty() ? 0 : 1);
  LocalRoots r(1);
  r.set(0, nested_zeroed(n));
  Ref o = object_item(h, flags);
  W(pocket_data(r.get(0)), 0) = o;
  Ref e = (flags & BF_BY_NAME) ? chars_pocket(((flags & BF_ON) ? U"on" : U"") + event_name(ev)) : scalar_int(ev);
  W(pocket_data(r.get(0)), 1) = e;
  uint32_t k = 2;
  if (key) {
    // The key: the character typed, else the name of its input code.
    Ref c = chars_pocket(key_press_name(a[3], a[4], a[2]));
    W(pocket_data(r.get(0)), k++) = c;
  }
  if (other) {
    uint32_t g = static_cast<uint32_t>(a[1]);
    Ref c = chars_pocket(g && entry_of(g) ? object_name(g) : U"");
    W(pocket_data(r.get(0)), k++) = c;
  }
  for (int32_t x : nums) {
    Ref v = scalar_int(x);
    W(pocket_data(r.get(0)), k++) = v;
  }
  if (!vec.empty()) {
    Ref v = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(vec.size()));
    std::memcpy(pocket_data_as<int32_t>(v), vec.data(), vec.size() * sizeof(int32_t));
    W(pocket_data(r.get(0)), k++) = v;
  }
  return r.take(0);
}

// The record's message, built when the record has none (borrowed, in the record).
Ref message_of(Ref rec_slot) {
  Ref rec = slot_pocket(rec_slot);
  if (Ref m = item(rec, RI_MESSAGE)) return m;
  Ref m = build_message(rec_slot);
  rec = slot_pocket(rec_slot);
  W(pocket_data(rec), RI_MESSAGE) = m;
  return m;
}

// Delete an object as its Close does: its name goes and it closes.
void delete_object(uint32_t h) {
  Ref ns = ns_of_object(h);
  Ref sym = 0;
  if (ns && is_pocket_ref(W(ns, NSW_NAME)) && ns_parent(ns)) {
    std::u32string name = pocket_chars(W(ns, NSW_NAME));
    sym = ns_symbol(ns_parent(ns), utf16_of(name), false);
    if (sym && ns_of_ref(W(sym, 5)) != ns) sym = 0;
  }
  store_close(h);
  if (sym) symbol_clear_value(sym);
}

// ---- checking a message (⎕NQ, and a callback's value in the event's place)

// The message in the slot is checked and made canonical (its object item
// the object's name, a named event the table's spelling): the object and
// the event number. Signals DOMAIN ERROR for a malformed message and VALUE
// ERROR for an object or event name that is not there.
void check_message(Ref msg_slot, uint32_t* h_out, int* ev_out, bool* by_name_out) {
  Ref m = slot_pocket(msg_slot);
  if (!is_nested(m)) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7485);
  if (pocket_rank(m) > 1) TV_SIGNAL(EN_RANK, 0, "qdq", 7486);
  uint32_t n = pocket_count(m);
  if (n < 2) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7599);
  Ref o = item(m, 0), e = item(m, 1);
  if (!ns_of_ref(o) && !(is_chars(o) && pocket_rank(o) <= 1)) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7599);
  if (!(is_chars(e) && pocket_rank(e) <= 1) && !(is_num(e) && pocket_count(e) == 1 && pocket_rank(e) <= 1))
    TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7599);
  uint32_t h = gui_object_arg(o);
  if (!h) TV_SIGNAL(EN_VALUE, 0, "qdq", 7596);
  int type = type_of(h);
  int ev;
  bool by_name = false, on_name = false;
  m = slot_pocket(msg_slot);
  e = item(m, 1);
  if (is_chars(e)) {
    std::u32string t = pocket_count(e) ? pocket_chars(e) : U"";
    ev = parse_event_spec(type, t, true, &by_name);
    // An event named as its "on" binding names it (the message such a
    // binding's callback gets and may give back changed).
    if (ev < 0 && t.size() > 2 && (t[0] == U'o' || t[0] == U'O') && (t[1] == U'n' || t[1] == U'N')) {
      ev = parse_event_spec(type, std::u32string_view(t).substr(2), true, &by_name);
      on_name = ev >= 0 && by_name;
    }
    if (ev < 0) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7288);
    if (by_name && !type_has_event(type, ev)) TV_SIGNAL(EN_VALUE, 0, "qdq", 7285);
  } else {
    double d;
    if (!num_at(e, 0, &d) || !is_int32(d)) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7599);
    ev = static_cast<int>(d);
    if (ev < 0) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7288);
  }
  // The arguments some events need.
  auto numeric_items = [&](uint32_t from, uint32_t to) {
    Ref mm = slot_pocket(msg_slot);
    if (pocket_count(mm) < to) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7599);
    for (uint32_t i = from; i < to; ++i)
      if (!is_num(item(mm, i))) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7599);
  };
  switch (ev) {
    case E_MOUSEDOWN: case E_MOUSEUP: case E_MOUSEMOVE: case E_MOUSEDBLCLICK:
      // A SysTrayItem's mouse message is its button's message and the shift
      // state (as its events give them); other objects' y x button shift.
      numeric_items(2, type == types::kSysTrayItem ? 4 : 6);
      break;
    case E_CONFIGURE:
      numeric_items(2, 6);
      break;
    case 35:
      numeric_items(2, 3);
      break;
    case E_KEYPRESS: {
      Ref mm = slot_pocket(msg_slot);
      if (pocket_count(mm) < 3 || !is_chars(item(mm, 2))) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7599);
      break;
    }
    default: break;
  }
  // The canonical copy.
  n = pocket_count(slot_pocket(msg_slot));
  LocalRoots r(1);
  r.set(0, nested_zeroed(n));
  Ref name = chars_pocket(object_name(h));
  W(pocket_data(r.get(0)), 0) = name;
  Ref ev_item;
  if (by_name) {
    ev_item = chars_pocket((on_name ? U"on" : U"") + event_name(ev));
  } else {
    ev_item = item(slot_pocket(msg_slot), 1);
    pocket_ref(ev_item);
  }
  W(pocket_data(r.get(0)), 1) = ev_item;
  for (uint32_t i = 2; i < n; ++i) {
    Ref x = item(slot_pocket(msg_slot), i);
    pocket_ref(x);
    W(pocket_data(r.get(0)), i) = x;
  }
  slot_set(msg_slot, r.take(0));
  *h_out = h;
  *ev_out = ev;
  if (by_name_out) *by_name_out = by_name;
}

// ---- default processing


// Item i of the record's message, or 0.
Ref msg_item(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  return m && is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

std::u32string trim(const std::u32string& s) {
  size_t a = s.find_first_not_of(U' '), b = s.find_last_not_of(U' ');
  return a == std::u32string::npos ? U"" : s.substr(a, b - a + 1);
}

Ref env_value(const std::u32string& name) {
  const char* v = getconfig(utf8_string(trim(name)).c_str());
  std::u32string out;
  if (v) out = utf8_decode(v);
  return chars_pocket(out);
}

// A method's message of exactly 3 items whose third is a text or texts:
// each text (blanks at both ends dropped) given to the worker, its answer
// the value (a nested argument gives a nested value).
void message_texts_apply(Ref rec_slot, Ref work_slot, Ref (*worker)(const std::u32string&)) {
  Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
  if (!m || pocket_count(m) != 3) TV_SIGNAL(EN_LENGTH, 0, "qdq", 5005);
  Ref a = item(m, 2);
  if (is_pocket_ref(a) && pocket_rank(a) > 1) TV_SIGNAL(EN_RANK, 0, "qdq", 5006);
  if (is_chars(a)) {
    slot_set(work_slot, worker(trim(pocket_count(a) ? pocket_chars(a) : U"")));
    return;
  }
  if (!is_nested(a) && !(is_pocket_ref(a) && pocket_count(a) == 0)) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 5007);
  uint32_t n = pocket_count(a);
  std::vector<std::u32string> names;
  for (uint32_t i = 0; i < n; ++i) {
    Ref x = item(a, i);
    if (!is_chars(x) && !(is_pocket_ref(x) && pocket_count(x) == 0)) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 5008);
    names.push_back(trim(pocket_count(x) ? pocket_chars(x) : U""));
  }
  if (names.empty()) names.push_back(U"");
  LocalRoots r(1);
  r.set(0, nested_zeroed(static_cast<uint32_t>(names.size())));
  for (size_t i = 0; i < names.size(); ++i) {
    Ref v = worker(names[i]);
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = v;
  }
  slot_set(work_slot, r.take(0));
}

// Aplmon: the monitor switched to the file named (off for none); the
// value is the name it wrote to before.
Ref monitor_call(const std::u32string& name) {
  constexpr size_t kMaxMonitorName = 259;
  constexpr int kFileNameError = 22;  // FILE NAME ERROR
  if (name.size() > kMaxMonitorName) TV_SIGNAL(EN_LIMIT, 0, "qdq", 5011);
  std::u32string prev;
  if (!aplmon_switch(name.empty() ? std::nullopt : std::optional<std::u32string>(name), &prev))
    TV_SIGNAL(kFileNameError, 0, "aplmon", 1978);
  return chars_pocket(prev);
}

// The live object whose native object is n (a window's first), or 0.
uint32_t object_of_native(uint32_t n) {
  if (!n) return 0;
  for (uint32_t h = 1; h <= capacity(); ++h)
    if (entry_of(h) && native_of(h) == n) return h;
  return 0;
}

// wscheck: n levels, each under a trap of its own, DOMAIN ERROR at the
// bottom (n 0: to the caller); ¯1 when the error reached a level's trap
// (the deepest's), else 0.
constexpr int kNestedTrapLimit = 1000;
[[noreturn]] void nested_trap_bottom() { TV_SIGNAL(EN_DOMAIN, 0, "qdq", 5012); }
// (The compiler takes the bottom's signal for no way out.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
#endif
int nested_trap_test(int n) {
  if (n <= 0) nested_trap_bottom();
  try {
    QuietErrors q;
    return nested_trap_test(n - 1);
  } catch (const AplError&) {
    return -1;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The default processing of the event of the record in rec_slot (its
// object h, still live): what the system does when nobody objects. A
// method's value goes to work_slot. Returns 0 when the event has none.
int process_event(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if ((ev == E_KEYPRESS || (ev >= E_MOUSEDOWN && ev <= E_MOUSEMOVE) || ev == events::kMouseWheel) && enabled &&
      g_input_first && g_input_first(h, ev, rec_slot)) {
    // Used: the window's own handling of it is dropped.
    int32_t* rw = record_words(slot_pocket(rec_slot));
    if (uint32_t token = static_cast<uint32_t>(rw[R_TOKEN])) {
      rw[R_TOKEN] = 0;
      backend().replay(token, false);
    }
    return 1;
  }
  if (ev == E_KEYPRESS && enabled && is_field_kind(type_of(h))) {
    field_keypress(h, rec_slot);
    return 1;
  }
  int32_t* w = record_words(slot_pocket(rec_slot));
  bool from_message = w[R_FLAGS] & RF_MESSAGE;
  if (uint32_t token = static_cast<uint32_t>(w[R_TOKEN])) {
    w[R_TOKEN] = 0;
    backend().replay(token, enabled);
  }
  switch (ev) {
    case E_CLOSE:
      if (enabled && h != ROOT_HANDLE) delete_object(h);
      return 1;
    case E_DETACH:
      if (!enabled) return 1;
      if (h == ROOT_HANDLE) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 5001);
      delete_object(h);
      return 1;
    case E_EXITWINDOWS:
      // Ending the desktop session is no business of an application here.
      if (enabled) TV_SIGNAL(EN_NONCE, 0, "qdq", 5002);
      return 1;
    case E_GETTEXTSIZE: {
      Ref t = from_message ? msg_item(rec_slot, 2) : 0;
      if (!t || (!is_chars(t) && pocket_count(t) != 0)) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 5003);
      std::vector<std::u32string> lines;
      if (pocket_rank(t) == 2) {
        std::u32string all = pocket_chars(t);
        uint32_t rows = pocket_shape(t)[0], cols = pocket_shape(t)[1];
        for (uint32_t i = 0; i < rows; ++i) lines.push_back(all.substr(i * cols, cols));
      } else if (pocket_rank(t) <= 1) {
        // A vector is one line: a CR or LF in it is measured as a blank.
        lines.push_back(pocket_count(t) ? pocket_chars(t) : U"");
        for (char32_t& c : lines.back())
          if (c == U'\r' || c == U'\n') c = U' ';
      } else {
        TV_SIGNAL(EN_DOMAIN, 0, "qdq", 5004);
      }
      int wmax = 0, htot = 0;
      // In a font (a Font object named after the text), or on a picture or
      // a page: measured as drawn; else by the window system.
      Ref font = from_message ? msg_item(rec_slot, 3) : 0;
      int t_type = type_of(h);
      if (font || t_type == T_BITMAP || t_type == T_PRINTER) {
        text_size_drawn(font, lines, &htot, &wmax);
      } else {
        for (const auto& s : lines) {
          int lw = 0, lh = 0;
          backend().text_extent(s, &lw, &lh);
          wmax = std::max(wmax, lw);
          htot += lh;
        }
      }
      slot_set(work_slot, ints_of({htot, wmax}));
      return 1;
    }
    case 240:  // ChooseFont
      if (enabled) choose_font_method(h, rec_slot, work_slot);
      return 1;
    case 145: case 148: {
      // GetCommandLine: the words the interpreter was started with as one
      // line (a word holding a blank in quotes); GetCommandLineArgs: them,
      // the program's file first.
      std::vector<std::string> words = platform::process_arguments();
      if (std::string self = platform::program_path(); !self.empty() && !words.empty()) words[0] = self;
      std::vector<std::u32string> args;
      std::u32string line;
      for (const std::string& w : words) {
        std::u32string u = utf8_decode(w.c_str());
        if (!line.empty()) line += U' ';
        line += u.find_first_of(U" \t") == std::u32string::npos ? u : U"\"" + u + U"\"";
        args.push_back(std::move(u));
      }
      slot_set(work_slot, ev == events::kGetCommandLine ? chars_pocket(line) : texts_vector(args));
      return 1;
    }
    case E_GETENVIRONMENT:
      message_texts_apply(rec_slot, work_slot, env_value);
      return 1;
    case E_APLMON:
      message_texts_apply(rec_slot, work_slot, monitor_call);
      return 1;
    case E_GETFOCUS: {
      // The object whose window (or the nearest window above it that is an
      // object's) has the focus.
      uint32_t f = object_of_native(backend().focused());
      slot_set(work_slot, chars_pocket(f ? object_name(f) : U""));
      return 1;
    }
    case E_NAMEFROMHANDLE: case E_OBJECTFROMHANDLE: {
      // The handle (none: 0).
      Ref a = from_message ? msg_item(rec_slot, 2) : 0;
      double d = 0;
      if (a && (!is_num(a) || pocket_count(a) != 1 || !num_at(a, 0, &d) || d != static_cast<double>(static_cast<int64_t>(d))))
        TV_SIGNAL(EN_DOMAIN, 0, "qdq", 5009);
      uint32_t f = d > 0 && d <= UINT32_MAX ? object_of_native(static_cast<uint32_t>(d)) : 0;
      Ref ns = f ? (f == ROOT_HANDLE ? ns_root() : ns_of_object(f)) : 0;
      if (ev == E_NAMEFROMHANDLE) {
        slot_set(work_slot, chars_pocket(f ? object_name(f) : U""));
      } else if (ns) {
        // The value its name holds (as reading the name gives it).
        Ref sym = f == ROOT_HANDLE ? 0 : ns_lookup_path(utf16_of(object_name(f)), nullptr);
        Ref r = sym && name_class(sym) == NC_NSREF ? W(sym, 5) : W(ns, NSW_REF);
        pocket_ref(r);
        slot_set(work_slot, r);
      } else {
        slot_set(work_slot, null_value());
      }
      return 1;
    }
    case E_WSCHECK: {
      Ref a = from_message ? msg_item(rec_slot, 2) : 0;
      double d = 0;
      if (!a || !is_num(a) || pocket_count(a) != 1 || !num_at(a, 0, &d) || d < 0 || d > kNestedTrapLimit)
        TV_SIGNAL(EN_DOMAIN, 0, "qdq", 5010);
      slot_set(work_slot, scalar_int(nested_trap_test(static_cast<int>(d))));
      return 1;
    }
    case E_GOTFOCUS: case E_LOSTFOCUS:
      // A GotFocus sent by ⎕NQ gives the object the focus.
      if (ev == E_GOTFOCUS && enabled && from_message) {
        if (uint32_t n = native_of(h)) backend().set_focus(n);
      }
      if (enabled && is_field_kind(type_of(h))) {
        if (ev == E_GOTFOCUS) {
          field_focus_gained(h);
        } else {
          // The object that gains the focus: named in the message, or the
          // window system's second argument.
          uint32_t other = static_cast<uint32_t>(w[R_A0 + 1]);
          if (from_message) {
            Ref g = msg_item(rec_slot, 2);
            other = g && (is_chars(g) || ns_of_ref(g)) ? gui_object_arg(g) : 0;
          }
          field_focus_lost(h, other);
        }
      }
      return 1;
    case 263: case 264: {
      Ref m = item(slot_pocket(rec_slot), RI_MESSAGE);
      if (ev == events::kIDNToDate)
        idn_to_date_method(m, work_slot);
      else date_to_idn_method(m, work_slot);
      return 1;
    }
    case E_SELECT:
      if (TypeOwner* o = type_owner(type_of(h)); o && o->process) o->process(h, ev, enabled, rec_slot, work_slot);
      return 1;
    case E_CONFIGURE:
      if (enabled && g_configure_default) g_configure_default(h, rec_slot);
      return 1;
    case E_KEYPRESS: case E_MOUSEDOWN: case E_MOUSEUP:
    case E_MOUSEMOVE: case E_MOUSEDBLCLICK: case 8: case 35:
      return 1;
    default:
      if (TypeOwner* o = type_owner(type_of(h)); o && o->process) {
        int rv = o->process(h, ev, enabled, rec_slot, work_slot);
        if (rv >= 0) return rv;
      }
      if (g_owner_process) {
        int rv = g_owner_process(h, ev, enabled, rec_slot, work_slot);
        if (rv >= 0) return rv;
      }
      return 0;
  }
}

// ---- callbacks

[[noreturn]] void callback_error(uint32_t h, const std::u32string& name) {
  std::u32string obj = object_name(h).substr(0, 255);
  signal_msg(EN_VALUE, obj + U": ", U"Callback " + name.substr(0, 511) + U" is not a defined function");
}

// The function a callback name stands for, looked up from the namespace the
// binding was made in (made current): its value (borrowed; 0 when the name
// is no function) and its header flags.
Ref resolve_callback(uint32_t h, int index, uint32_t* flags, std::u32string* name_out) {
  Ref cb = binding_item(h, index, B_CALLBACK);
  std::u32string name = cb ? pocket_chars(cb) : U"";
  if (name_out) *name_out = name;
  if (Ref sp = ns_of_ref(binding_item(h, index, B_SPACE))) ns_switch(sp);
  bool valid = false;
  Ref sym = name.empty() ? 0 : ns_lookup_path(utf16_of(name), &valid);
  if (!sym || name_class(sym) != NC_FUNCTION) return 0;
  Ref fn = W(sym, 5);
  *flags = is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN ? deffn_flags(fn)
                                                                     : (HDR_LEFT | HDR_RIGHT | HDR_RESULT);
  return fn;
}

Ref take_slot(Ref slot) {
  Ref v = slot_pocket(slot);
  pocket_ref(v);
  slot_release(slot);
  return v;
}

// Decide from a callback's value whether the default processing runs; a
// value that is another event's message takes the record's place (the
// reported event refused first). All three are local slots.
bool apply_callback_value(Ref value_slot, Ref rec_slot, Ref work_slot) {
  Ref v = slot_pocket(value_slot);
  if (!v) return true;
  if (!is_nested(v)) {
    double d = 1;
    bool on = !(is_num(v) && pocket_count(v) && num_at(v, 0, &d)) || d != 0;
    slot_release(value_slot);
    return on;
  }
  if (v == item(slot_pocket(rec_slot), RI_MESSAGE)) return true;
  const int32_t* w = record_words(slot_pocket(rec_slot));
  uint32_t h = static_cast<uint32_t>(w[R_OBJECT]);
  int ev = w[R_EVENT];
  if (entry_of(h)) process_event(h, ev, false, rec_slot, work_slot);
  slot_release(work_slot);
  uint32_t h2 = 0;
  int ev2 = 0;
  check_message(value_slot, &h2, &ev2, nullptr);
  slot_set(rec_slot, record_make(ev2, h2, nullptr, 0, RF_MESSAGE, 0, value_slot));
  slot_release(value_slot);
  return true;
}

void drop_token(Ref rec) {
  int32_t* w = record_words(rec);
  if (uint32_t token = static_cast<uint32_t>(w[R_TOKEN])) {
    w[R_TOKEN] = 0;
    backend().replay(token, false);
  }
}

// The callback of the record in the frame has returned (its value in the
// result slot): the namespace comes back and the default processing runs
// as the value decides. The record stays in the frame.
void finish_callback() {
  uint32_t fl = fflags();
  fflags() = fl & ~(FL_RUNNING | FL_EXPR | FL_RESULT_REQ);
  pflag_set(FLAG_RESULT_REQUIRED, (fl & FL_RESULT_REQ) != 0);
  if (Ref sp = ns_of_ref(fget(FS_SPACE))) ns_switch(sp);
  fput(FS_SPACE, 0);
  fput(FS_FN, 0);
  LocalRoots r(3);  // the record, the value, a method's value
  r.set(0, ftake(FS_RECORD));
  Ref v = take_slot(sys_slot(SLOT_RESULT));
  if (!(fl & FL_EXPR)) r.set(1, v);
  else pocket_release(v);
  if (!r.get(0)) return;  // purged meanwhile
  if (r.get(1) && r.get(1) == item(r.get(0), RI_MESSAGE)) {
    // ⎕NQ gives back a value that was the message itself.
    Ref m = r.get(1);
    pocket_ref(m);
    fput(FS_VALUE, m);
  }
  bool enabled = apply_callback_value(r.slot(1), r.slot(0), r.slot(2));
  const int32_t* w = record_words(r.get(0));
  uint32_t h = static_cast<uint32_t>(w[R_OBJECT]);
  int ev = w[R_EVENT];
  if (entry_of(h)) process_event(h, ev, enabled, r.slot(0), r.slot(2));
  else drop_token(r.get(0));
  fput(FS_RECORD, r.take(0));
}

enum Dispatched : int { D_DONE = -1, D_END = -2 };

// Start the callback or expression of the record in the frame (object h,
// binding `index`). Returns the engine's action that calls it, or D_DONE
// when it ran at once (a primitive or derived function).
int start_callback(uint32_t h, int index, int action) {
  {
    Ref cur = ns_current();
    pocket_ref(cur);
    fput(FS_SPACE, cur);
  }
  uint32_t keep = pflag(FLAG_RESULT_REQUIRED) ? static_cast<uint32_t>(FL_RESULT_REQ) : 0u;
  fflags() = (fflags() & ~(FL_RUNNING | FL_EXPR | FL_RESULT_REQ)) | FL_RUNNING | keep;
  slot_release(sys_slot(SLOT_RESULT));
  int rc;
  if (action == A_EXPR) {
    Ref cb = binding_item(h, index, B_CALLBACK);
    std::u32string text = cb ? pocket_chars(cb) : U"";
    if (Ref sp = ns_of_ref(binding_item(h, index, B_SPACE))) ns_switch(sp);
    fflags() |= FL_EXPR;
    slot_release(sys_slot(SLOT_LEFT));
    slot_set(sys_slot(SLOT_RIGHT), chars_pocket(text));
    pflag_set(FLAG_RESULT_REQUIRED, false);
    rc = op_apply_code(47);  // ⍎
  } else {
    uint32_t flags = 0;
    std::u32string name;
    Ref fn = resolve_callback(h, index, &flags, &name);
    if (!fn) {
      if (Ref sp = ns_of_ref(fget(FS_SPACE))) ns_switch(sp);
      fput(FS_SPACE, 0);
      fflags() &= ~FL_RUNNING;
      callback_error(h, name);
    }
    pocket_ref(fn);
    fput(FS_FN, fn);
    bool has_left = pocket_data_as<int32_t>(binding_item(h, index, B_WORDS))[2] != 0;
    if (has_left && (flags & HDR_LEFT)) {
      Ref l = binding_item(h, index, B_LEFT);
      pocket_ref(l);
      slot_set(sys_slot(SLOT_LEFT), l);
    } else {
      slot_release(sys_slot(SLOT_LEFT));
    }
    if (flags & HDR_RIGHT) {
      LocalRoots q(1);
      q.set(0, ftake(FS_RECORD));
      Ref m = message_of(q.slot(0));
      pocket_ref(m);
      slot_set(sys_slot(SLOT_RIGHT), m);
      fput(FS_RECORD, q.take(0));
    } else {
      slot_release(sys_slot(SLOT_RIGHT));
    }
    pflag_set(FLAG_RESULT_REQUIRED, false);
    if (!(flags & (HDR_LEFT | HDR_RIGHT)) && (flags & HDR_RESULT)) {
      // A niladic function with a result runs as its name is read, its value
      // the callback's.
      slot_release(sys_slot(SLOT_LEFT));
      slot_set(sys_slot(SLOT_RIGHT), chars_pocket(name));
      rc = op_apply_code(47);  // ⍎
    } else {
      // A derived function that calls a defined function returns through a
      // dfn of its own (engine/magic.h), as a defined callback returns.
      rc = derived_calls_defined(fget(FS_FN)) ? derived_run_in_dfn(fget(FS_FN)) : op_apply_code(fget(FS_FN));
    }
  }
  if (rc > 0) return rc;
  finish_callback();
  return D_DONE;
}

// The action of the session an event of the object is bound to, done.
void session_action(uint32_t h, int ev) {
  std::u32string name = binding_command(h, ev);
  if (!name.empty() && g_session_action) g_session_action(h, name);
}

// Dispatch the record in the frame by its object's binding. Returns D_DONE
// (dispatched: the frame may drop it), D_END (it ends the wait: its message
// is built) or the engine's action that runs its callback.
int dispatch_current() {
  const int32_t* w = record_words(fget(FS_RECORD));
  uint32_t h = static_cast<uint32_t>(w[R_OBJECT]);
  int ev = w[R_EVENT];
  int32_t flags = w[R_FLAGS];
  if (!entry_of(h)) {
    // Its object closed meanwhile: dropped.
    drop_token(fget(FS_RECORD));
    fput(FS_RECORD, 0);
    return D_DONE;
  }
  int index = flags & RF_DEFAULT ? -1 : binding_index(h, ev);
  int action = index < 0 ? A_NONE : binding_action(h, ev);
  if (action == A_THREAD) action = A_CALL;  // until APL threads exist
  switch (action) {
    case A_NONE: case A_REFUSE: {
      LocalRoots r(2);
      r.set(0, ftake(FS_RECORD));
      process_event(h, ev, action == A_NONE, r.slot(0), r.slot(1));
      fput(FS_RECORD, r.take(0));
      return D_DONE;
    }
    case A_END: {
      LocalRoots r(1);
      r.set(0, ftake(FS_RECORD));
      drop_token(r.get(0));
      message_of(r.slot(0));
      fput(FS_RECORD, r.take(0));
      fflags() |= FL_ENDED;
      return D_END;
    }
    case A_CALL: case A_EXPR:
      return start_callback(h, index, action);
    case A_COMMAND:
      drop_token(fget(FS_RECORD));
      session_action(h, ev);
      return D_DONE;
    default:
      drop_token(fget(FS_RECORD));
      return D_DONE;
  }
}

// ---- ⎕DQ

bool g_resumed = false;  // the engine came back from a callback (its value is shy through result_shy)

[[noreturn]] void signal_interrupt() {
  g_interrupt_pending = 0;
  TV_SIGNAL(EN_INTERRUPT, 0, "qdq", 1);
}

bool objects_gone() {
  uint32_t n = object_slots();
  for (uint32_t i = 0; i < n; ++i) {
    Ref e = fget(FS_OBJECTS + i);
    if (!e) continue;
    uint32_t h = static_cast<uint32_t>(desc(e)[D_HANDLE]);
    if (!h || entry_of(h) != e || dialog_done(h) || locator_done(h)) continue;
    if (h == ROOT_HANDLE) {
      if (has_bindings(ROOT_HANDLE)) return false;
      static constexpr int sheet = types::kPropertySheet;
      for (uint32_t k : children_of(ROOT_HANDLE))
        if (type_of(k) == T_FORM || type_of(k) == sheet) return false;
      return true;
    }
    return false;
  }
  return true;
}

int dq_end(bool ended) {
  LocalRoots r(1);
  if (ended) {
    LocalRoots q(1);
    q.set(0, ftake(FS_RECORD));
    Ref m = message_of(q.slot(0));
    r.hold(0, m);
  } else {
    r.set(0, chars_pocket(U""));
  }
  pop_frame();
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
  pflag_set(FLAG_SHY, true);
  if (g_resumed) g_eng.result_shy = true;
  return 0;
}

// The wait of the ⎕DQ frame on top: dispatch what is queued, else one
// round of the event loop, until an event ends it, its objects are gone or
// an interrupt comes. Returns 0 with the result, or the action that calls a
// callback.
int dq_continue() {
  for (;;) {
    if (fflags() & FL_ENDED) return dq_end(true);
    if (fget(FS_RECORD)) fput(FS_RECORD, 0);
    if (objects_gone()) return dq_end(false);
    {
      LocalRoots r(1);
      if (queue_take(r.slot(0))) {
        fput(FS_RECORD, r.take(0));
        int rc = dispatch_current();
        if (rc > 0) return rc;
        continue;
      }
    }
    if (loop::poll_pending()) continue;
    if (g_interrupt_pending) signal_interrupt();
    run_event_hooks(EV_AROUND_IO);
    // The hooks may have queued events or closed the objects waited on.
    if (queue_count() || objects_gone()) continue;
    loop::wait(loop::kNever);
    if (g_interrupt_pending) signal_interrupt();
  }
}

bool waitable(int type) {
  static constexpr int extra[] = {types::kPropertySheet, types::kSysTrayItem, types::kBrowseBox};
  switch (type) {
    case T_ROOT: case T_FORM: case T_MENU: case T_MSGBOX: case T_FILEBOX: case T_CLIPBOARD: case T_LOCATOR:
    case T_TIMER: case T_SESSION: case T_TCPSOCKET: case T_SESSIONSTATUS: case T_SESSIONEDITOR:
    case T_SESSIONSCRIPTCOMPILER:
      return true;
    default:
      return type == extra[0] || type == extra[1] || type == extra[2];
  }
}

int quaddq() {
  loop::init();
  g_resumed = false;
  LocalRoots hold(1);
  {
    Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
    hold.hold(0, v);
  }
  Ref v = hold.get(0);
  // A reference is one object (its record has no rank to test).
  if (!ns_of_ref(v) && is_pocket_ref(v) && pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "qdq", 100);
  if (ns_of_ref(v) || is_chars(v)) {
    LocalRoots one(1);
    one.set(0, nested_zeroed(1));
    Ref x = hold.get(0);
    pocket_ref(x);
    W(pocket_data(one.get(0)), 0) = x;
    hold.set(0, one.take(0));
    v = hold.get(0);
  }
  if (is_pocket_ref(v) && pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "qdq", 100);
  if (!is_pocket_ref(v) || pocket_count(v) == 0) {
    slot_set(sys_slot(SLOT_RESULT), pocket_alloc(ET_INT32, 1, 0));
    pflag_set(FLAG_SHY, true);
    return 0;
  }
  if (!is_nested(v)) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 101);
  std::vector<uint32_t> objects;
  for (uint32_t i = 0, n = pocket_count(hold.get(0)); i < n; ++i) {
    Ref it = item(hold.get(0), i);
    if (!ns_of_ref(it) && !is_chars(it)) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 102);
    if (is_chars(it)) {
      // A name that names no object is no object to wait on.
      std::u32string t = trim(pocket_count(it) ? pocket_chars(it) : U"");
      bool valid = false;
      Ref sym = t == U"#" || t == U"." ? 0 : ns_lookup_path(utf16_of(t), &valid);
      if (t != U"#" && t != U"." && (!sym || name_class(sym) != NC_NSREF)) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 104);
      it = item(hold.get(0), i);
    }
    uint32_t h = gui_object_arg(it);
    if (!h || !waitable(type_of(h))) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 103);
    objects.push_back(h);
  }
  slot_release(sys_slot(SLOT_RIGHT));
  push_frame(REC_EVENT_FRAME, static_cast<uint32_t>(objects.size()));
  for (size_t i = 0; i < objects.size(); ++i) {
    Ref e = entry_of(objects[i]);
    pocket_ref(e);
    fput(FS_OBJECTS + static_cast<uint32_t>(i), e);
  }
  // A dialog object shows itself now; its answer ends the wait on it.
  for (uint32_t h : objects)
    if (entry_of(h) && is_dialog_type(type_of(h))) dialog_show(h);
  for (uint32_t h : objects)
    if (entry_of(h) && type_of(h) == T_LOCATOR) locator_run(h);
  return dq_continue();
}

// ---- ⎕NQ

int nq_finish() {
  LocalRoots r(1);
  if (fget(FS_VALUE)) {
    r.set(0, ftake(FS_VALUE));
  } else if (fget(FS_RECORD)) {
    LocalRoots q(1);
    q.set(0, ftake(FS_RECORD));
    Ref m = message_of(q.slot(0));
    r.hold(0, m);
  } else {
    r.set(0, scalar_int(0));
  }
  pop_frame();
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
  return 0;
}

int quadnq_impl(bool dyadic) {
  loop::init();
  g_resumed = false;
  int mode = 0;
  if (dyadic) {
    Ref l = slot_pocket(sys_slot(SLOT_LEFT));
    if (!is_pocket_ref(l) || pocket_count(l) != 1) TV_SIGNAL(EN_LENGTH, 0, "qdq", 7475);
    double d;
    if (!is_num(l) || !num_at(l, 0, &d) || !is_int32(d) || d < 0 || d > 4)
      TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7479);
    mode = static_cast<int>(d);
    slot_release(sys_slot(SLOT_LEFT));
  }
  LocalRoots m(3);  // the message, the record, a method's value
  m.set(0, take_slot(sys_slot(SLOT_RIGHT)));
  if (!is_nested(m.get(0))) TV_SIGNAL(EN_DOMAIN, 0, "qdq", 7485);
  // Raising an event of a .NET object is the .NET layer's.
  if (mode == 4 && g_nq_net_raise && g_nq_net_raise(m.slot(0))) return 0;
  // Raising an event of an exported OLE object to its clients is the COM layer's.
  if (mode == 4 && g_nq_com_raise && g_nq_com_raise(m.slot(0))) return 0;
  // Calling a member of an OLE object by name is the COM layer's.
  if (mode == 3 && g_nq_com_call && g_nq_com_call(m.slot(0))) return 0;
  // Raising events to COM clients comes with exported servers.
  if (mode >= 3) TV_SIGNAL(EN_NONCE, 0, "qdq", 7561);
  // The object given by reference is held until its event is processed: the
  // message made of it names it, and an unnamed object (a ⎕NEW result) held
  // by nothing else would close with the message given.
  LocalRoots held(1);
  if (pocket_count(m.get(0)) && ns_of_ref(item(m.get(0), 0))) {
    Ref o = item(m.get(0), 0);
    held.hold(0, o);
  }
  uint32_t h = 0;
  int ev = 0;
  check_message(m.slot(0), &h, &ev, nullptr);
  m.set(1, record_make(ev, h, nullptr, 0, RF_MESSAGE | RF_NQED, 0, m.slot(0)));
  report_record(m.get(1), EVENT_NQ, true);
  switch (mode) {
    case 0:
      queue_append(m.slot(1));
      slot_set(sys_slot(SLOT_RESULT), pocket_alloc(ET_INT32, 1, 0));
      pflag_set(FLAG_SHY, true);
      return 0;
    case 2: {
      int rv = process_event(h, ev, true, m.slot(1), m.slot(2));
      slot_set(sys_slot(SLOT_RESULT), m.get(2) ? m.take(2) : scalar_int(rv));
      return 0;
    }
    default: {
      // While its callbacks run, the frame holds the object.
      push_frame(REC_NQ_FRAME, 1);
      fput(FS_RECORD, m.take(1));
      fput(FS_OBJECTS, held.take(0));
      int rc = dispatch_current();
      if (rc > 0) return rc;
      return nq_finish();
    }
  }
}
int quadnq() { return quadnq_impl(false); }
int quadnq_dyadic() { return quadnq_impl(true); }

// A method value (obj.GetTextSize) applied: its message is made from the
// argument and processed as ⎕NQ mode 2 does; Wait runs ⎕DQ on the object.
int method_apply() {
  Ref cf = curfn();
  double d = 0;
  if (!is_num(W(cf, 3)) || !num_at(W(cf, 3), 0, &d)) TV_SIGNAL(EN_SYNTAX, 0, "qdq", 6340);
  int ev = static_cast<int>(d);
  Ref ns = ns_of_ref(W(cf, 5));
  uint32_t h = !ns ? 0 : ns == ns_root() ? (table() ? ROOT_HANDLE : 0) : object_of_ns(ns);
  if (!h) TV_SIGNAL(EN_VALUE, 0, "qdq", 6341);
  slot_release(sys_slot(SLOT_LEFT));
  if (ev == E_WAIT) {
    Ref r = W(ns, NSW_REF);
    pocket_ref(r);
    slot_set(sys_slot(SLOT_RIGHT), r);
    return quaddq();
  }
  LocalRoots m(3);  // the message, the record, the method's value
  m.set(2, take_slot(sys_slot(SLOT_RIGHT)));
  Ref a = m.get(2);
  uint32_t k = 0;
  bool whole = false;
  if (is_pocket_ref(a)) {
    whole = (is_chars(a) && pocket_rank(a) >= 1) || (ns_of_ref(a) && !is_nested(a));
    k = whole ? 1 : pocket_count(a);
  }
  m.set(0, nested_zeroed(2 + k));
  Ref o = chars_pocket(object_name(h));
  W(pocket_data(m.get(0)), 0) = o;
  Ref e = chars_pocket(event_name(ev));
  W(pocket_data(m.get(0)), 1) = e;
  for (uint32_t i = 0; i < k; ++i) {
    Ref x;
    Ref arg = m.get(2);
    if (whole) {
      x = arg;
      pocket_ref(x);
    } else if (is_nested(arg)) {
      x = item(arg, i);
      pocket_ref(x);
    } else {
      double v = 0;
      if (is_num(arg) && num_at(arg, i, &v)) {
        x = is_int32(v) ? scalar_int(static_cast<int32_t>(v)) : scalar_float(v);
      } else {
        x = chars_pocket(std::u32string(1, pocket_chars(arg)[i]));
      }
    }
    W(pocket_data(m.get(0)), 2 + i) = x;
  }
  uint32_t h2 = 0;
  int ev2 = 0;
  check_message(m.slot(0), &h2, &ev2, nullptr);
  m.set(1, record_make(ev2, h2, nullptr, 0, RF_MESSAGE, 0, m.slot(0)));
  m.set(2, 0);
  int rv = process_event(h2, ev2, true, m.slot(1), m.slot(2));
  slot_set(sys_slot(SLOT_RESULT), m.get(2) ? m.take(2) : scalar_int(rv));
  return 0;
}

// The engine is back from a callback that the ⎕DQ or ⎕NQ record on top of
// the SI started (code 6 or 9), or applies a method value (code 0).
int event_callback_return(uint32_t code) {
  if (code == 0) return method_apply();
  g_resumed = true;
  finish_callback();
  if (code == REC_NQ_FRAME) return nq_finish();
  return dq_continue();
}

// ---- at the prompt

// One queued record dispatched while the session waits for a line: a
// callback runs in a nested run above an event frame.
void run_at_prompt(Ref rec_slot) {
  int32_t w[R_WORDS];
  std::memcpy(w, record_words(slot_pocket(rec_slot)), sizeof w);
  uint32_t h = static_cast<uint32_t>(w[R_OBJECT]);
  int ev = w[R_EVENT];
  LocalRoots a(5);  // the function, left, right, value, a method's value
  if (!entry_of(h)) {
    drop_token(slot_pocket(rec_slot));
    return;
  }
  int index = w[R_FLAGS] & RF_DEFAULT ? -1 : binding_index(h, ev);
  int action = index < 0 ? A_NONE : binding_action(h, ev);
  if (action == A_THREAD) action = A_CALL;
  if (action == A_NONE || action == A_REFUSE) {
    process_event(h, ev, action == A_NONE, rec_slot, a.slot(4));
    return;
  }
  if (action != A_CALL && action != A_EXPR) {
    drop_token(slot_pocket(rec_slot));
    if (action == A_COMMAND) session_action(h, ev);
    return;
  }
  push_frame(REC_EVENT_FRAME, 0);
  int rc;
  if (action == A_EXPR) {
    Ref cb = binding_item(h, index, B_CALLBACK);
    std::u32string text = cb ? pocket_chars(cb) : U"";
    if (Ref sp = ns_of_ref(binding_item(h, index, B_SPACE))) ns_switch(sp);
    rc = apl_run_text(text, a.slot(3), true);
    a.set(3, 0);
  } else {
    uint32_t flags = 0;
    std::u32string name;
    Ref fn = resolve_callback(h, index, &flags, &name);
    if (!fn) {
      pop_frame();
      drop_token(slot_pocket(rec_slot));
      print_text(utf8_string(object_name(h) + U": Callback " + name + U" is not a defined function\n").c_str());
      return;
    }
    // The nested run calls what the value wraps.
    while (is_pocket_ref(fn) && pocket_kind(fn) == KIND_FUNCTION && W(fn, 4) == 0 && !(type_word(fn) & FN_TRAIN))
      fn = W(fn, 3);
    a.hold(0, fn);
    bool has_left = pocket_data_as<int32_t>(binding_item(h, index, B_WORDS))[2] != 0;
    if (has_left && (flags & HDR_LEFT)) {
      Ref l = binding_item(h, index, B_LEFT);
      a.hold(1, l);
    }
    if (flags & HDR_RIGHT) {
      Ref m = message_of(rec_slot);
      a.hold(2, m);
    }
    rc = apl_run_fn(a.slot(0), a.get(1) ? a.slot(1) : 0, a.slot(2), a.slot(3));
  }
  pop_frame();
  if (rc == RUN_LEAVE) run_pass_leave();
  // Nothing at the prompt catches a callback's error: it is shown, and the
  // session goes on.
  if (rc != 0 && g_services.report_error) g_services.report_error(rc, false);
  bool enabled = rc != 0 || apply_callback_value(a.slot(3), rec_slot, a.slot(4));
  const int32_t* r = record_words(slot_pocket(rec_slot));
  uint32_t h2 = static_cast<uint32_t>(r[R_OBJECT]);
  if (entry_of(h2)) process_event(h2, r[R_EVENT], enabled, rec_slot, a.slot(4));
  else drop_token(slot_pocket(rec_slot));
}

void prompt_events() {
  static bool busy = false;
  state_fields_refresh(false);

  if (busy || !queue_count() || event_frame_on_si()) return;
  busy = true;
  struct Reset {
    ~Reset() { busy = false; }
  } reset;
  LocalRoots r(1);
  while (queue_take(r.slot(0))) {
    run_at_prompt(r.slot(0));
    r.set(0, 0);
  }
}

// ---- timers

struct TimerState {
  uint64_t handle = 0;
  int64_t due = 0;
  uint32_t serial = 0;
};
std::map<uint32_t, TimerState> g_timers;
uint32_t g_timer_serial = 0;

// The object's interval in milliseconds, 0 when it does not tick.
int64_t timer_interval(uint32_t h) {
  if (type_of(h) != T_TIMER) return 0;
  double active = 1, ms = 1000;
  if (Ref v = held_value(h, P_ACTIVE); is_num(v) && pocket_count(v)) num_at(v, 0, &active);
  if (Ref v = held_value(h, P_INTERVAL); is_num(v) && pocket_count(v)) num_at(v, 0, &ms);
  return active != 0 && ms > 0 ? static_cast<int64_t>(ms) : 0;
}

void on_tick(void* ctx) noexcept;

void arm(uint32_t h, TimerState& t) {
  t.handle = loop::timer_at(t.due, on_tick, reinterpret_cast<void*>(static_cast<uintptr_t>(h) << 32 | t.serial));
}

void on_tick(void* ctx) noexcept {
  uintptr_t v = reinterpret_cast<uintptr_t>(ctx);
  uint32_t h = static_cast<uint32_t>(v >> 32), serial = static_cast<uint32_t>(v);
  auto it = g_timers.find(h);
  if (it == g_timers.end() || it->second.serial != serial) return;
  it->second.handle = 0;
  int64_t ms = timer_interval(h);

  if (!ms || !entry_of(h)) {
    g_timers.erase(it);
    return;
  }
  // A tick waits for the one before it to be dispatched.
  if (!queue_holds(h, E_TIMER)) fire_native(h, E_TIMER, nullptr, 0, 0);
  it = g_timers.find(h);
  if (it == g_timers.end() || it->second.serial != serial) return;
  int64_t step = ms * 1000000, now = loop::now_ns();
  it->second.due += step;
  if (it->second.due <= now) it->second.due += (now - it->second.due) / step * step + step;
  arm(h, it->second);
}

void object_closed(uint32_t h, int type) {
  if (TypeOwner* o = type_owner(type)) o->closed(h);
  if (g_accel.closed) g_accel.closed(h);
  preview_object_closed(h);
  dialog_closed(h);
  queue_purge_object(h);
  auto it = g_timers.find(h);
  if (it == g_timers.end()) return;
  if (it->second.handle) loop::timer_cancel(it->second.handle);
  g_timers.erase(it);
}

// ---- the backend's events

constexpr int kTabKey = 9;  // the Tab key's number

class EventSink final : public Sink {
 public:
  bool on_native(const NativeEvent& e) override {
    // A drop names the dragged object: the controls build its message.
    if (e.event == events::kDragDrop && g_drag_drop) {
      g_drag_drop(e.object, e.args);
      return false;
    }
    if ((e.event == events::kDockStart || e.event == events::kDockMove || e.event == events::kDockRequest ||
         e.event == events::kDockCancel) &&
        g_dock_dragged) {
      g_dock_dragged(e.object, e.event, e.args);
      return false;
    }
    if (e.event == events::kEndEditLabel && g_label_edited) {
      g_label_edited(e.object, e.args, e.text);
      return false;
    }
    if (e.event == events::kDropObjects && g_names_dropped) {
      g_names_dropped(e.object, e.args, e.text);
      return false;
    }
    if (e.event == E_CONFIGURE && e.args.size() == 5 && e.args[0] == 1 && g_handle_sized) {
      g_handle_sized(e.object, e.args);
      return false;
    }
    if (e.event == events::kGetDayStates && g_months_shown) {
      g_months_shown(e.object, e.args);
      return false;
    }
    // A key the hosted control with the form's keys takes as its own.
    if (e.event == E_KEYPRESS && g_hosted_hooks.key_first && entry_of(e.object) &&
        g_hosted_hooks.key_first(e.object, e.args)) {
      if (e.token) backend().replay(e.token, false);
      return true;
    }
    // Tab into or out of a hosted control.
    if (e.event == E_KEYPRESS && g_tab_key && e.args.size() >= 5 && e.args[3] == kTabKey && (e.args[4] & ~1) == 0 &&
        entry_of(e.object) && g_tab_key(e.object, (e.args[4] & 1) != 0)) {
      if (e.token) backend().replay(e.token, false);
      return true;
    }
    // A key of an object's accelerator raises its Select and goes no further.
    if (e.event == E_KEYPRESS && g_accel.key && e.args.size() >= 5 && entry_of(e.object))
      if (uint32_t a = g_accel.key(e.object, e.args[3], e.args[4])) {
        fire_native(a, E_SELECT, nullptr, 0, 0);
        if (e.token) backend().replay(e.token, false);
        return true;
      }
    // A press on a hosted control, and the keys of the control pressed last.
    if ((e.event == E_KEYPRESS || (e.event >= E_MOUSEDOWN && e.event <= E_MOUSEDBLCLICK)) && g_hosted_hooks.input &&
        entry_of(e.object) && g_hosted_hooks.input(e.object, e.event, e.args)) {
      if (e.token) backend().replay(e.token, false);
      return true;
    }
    dialog_answer(e);
    locator_answer(e);
    // A mouse event over a graphical child of a window is the child's.
    uint32_t target = e.object;
    if ((e.event == E_MOUSEDOWN || e.event == E_MOUSEUP || e.event == E_MOUSEMOVE || e.event == E_MOUSEDBLCLICK) &&
        e.args.size() >= 5 && entry_of(target))
      if (uint32_t g = graphic_at(target, e.args[4], e.args[3])) target = g;
    return fire_native(target, e.event, e.args.data(), static_cast<int>(e.args.size()), e.token);
  }
  void on_state(const NativeEvent& e) override { prop_from_native(e); }
  void on_rest(uint32_t object, int x, int y) override {
    if (g_pointer_rest) g_pointer_rest(object, x, y);
  }
  bool insert_allowed(uint32_t object, const std::u32string& text, size_t position) override {
    return field_insert_allowed(object, text, position);
  }
  void on_files(uint32_t object, const std::vector<std::string>& paths, int filter_index) override {
    on_native(filebox_answer(object, paths, filter_index));
  }
  void on_paint(uint32_t object, void* cr, int w, int h) override {
    if (type_of(object) == T_GRID) grid_paint(object, cr, w, h);
    else paint_window(object, cr, w, h);
    invalidate_preview(object);
  }
};
EventSink g_event_sink;

}  // namespace

bool fire_native(uint32_t h, int event, const int32_t* args, int nargs, uint32_t token) {
  if (!entry_of(h)) return false;
  int32_t a[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < nargs && i < 5; ++i) a[i] = args[i];
  if (g_event_report) {
    EventReport r;
    r.h = h;
    r.event = event;
    r.args = a;
    r.nargs = nargs < 5 ? nargs : 5;
    r.point = EVENT_FIRED;
    g_event_report(r);
  }
  if (event == E_INDEXCHANGED && queue_update_index(h, a[1], a[2])) {
    if (token) backend().replay(token, false);
    return true;
  }
  int action = binding_action(h, event);
  bool wanted = action == A_END || action == A_CALL || action == A_EXPR || action == A_THREAD || action == A_COMMAND;
  // A key for a typed field goes through the field's rules (its default
  // processing) even when nobody asked for KeyPress, and so does its focus
  // (the check at focus loss, the editing form at focus gain).
  bool field_default = action == A_NONE && object_is_typed_field(h) &&
                       ((event == E_KEYPRESS && token) || event == E_GOTFOCUS || event == E_LOSTFOCUS);
  // A control whose rules act on the event (a tab chosen, a bar let go, a
  // key in a Spinner) takes it by default.
  bool control_default = action == A_NONE && g_input_wanted && g_input_wanted(h, event);
  bool by_default = event == E_CLOSE || field_default || control_default;
  if (!wanted && !by_default) {
    if (action == A_NONE) return false;
    if (token) backend().replay(token, false);
    return true;
  }
  // An expression lets the window carry on; a Close nobody asked for is
  // done by the default processing (the object and its name go).
  bool hold = action != A_EXPR;
  LocalRoots r(1);
  r.set(0, record_make(event, h, a, nargs < 5 ? nargs : 5, wanted ? 0 : RF_DEFAULT, hold ? token : 0, 0));
  queue_append(r.slot(0));
  return hold;
}

TypeOwner* g_type_owners[TYPE_COUNT] = {};
AccelHooks g_accel;
HostedHooks g_hosted_hooks;
bool (*g_input_first)(uint32_t h, int ev, Ref rec_slot) = nullptr;
void* (*g_native_foreign)(uint32_t h) = nullptr;
bool (*g_input_wanted)(uint32_t h, int ev) = nullptr;
int (*g_owner_process)(uint32_t, int, bool, Ref, Ref) = nullptr;
void (*g_prop_applied)(uint32_t, int) = nullptr;
void (*g_user_changed)(uint32_t) = nullptr;
void (*g_pointer_rest)(uint32_t, int, int) = nullptr;
void (*g_drag_drop)(uint32_t, const std::vector<int32_t>&) = nullptr;
void (*g_dock_dragged)(uint32_t, int, const std::vector<int32_t>&) = nullptr;
void (*g_label_edited)(uint32_t, const std::vector<int32_t>&, const std::u32string&) = nullptr;
void (*g_names_dropped)(uint32_t, const std::vector<int32_t>&, const std::u32string&) = nullptr;
bool (*g_tab_key)(uint32_t, bool) = nullptr;
void (*g_handle_sized)(uint32_t, const std::vector<int32_t>&) = nullptr;
void (*g_configure_default)(uint32_t, Ref) = nullptr;
void (*g_months_shown)(uint32_t, const std::vector<int32_t>&) = nullptr;

TypeOwner* type_owner(int type) { return type >= 0 && type < TYPE_COUNT ? g_type_owners[type] : nullptr; }
void set_type_owner(int type, TypeOwner* owner) { g_type_owners[type] = owner; }

int fire_message(uint32_t h, int event, Ref args_slot) {
  if (!entry_of(h)) return 0;
  int action = binding_action(h, event);
  if (action == A_REFUSE) return -1;
  if (action != A_END && action != A_CALL && action != A_EXPR && action != A_THREAD) return 0;
  uint32_t flags = binding_flags(h, event);
  uint32_t n = args_slot && slot_pocket(args_slot) ? pocket_count(slot_pocket(args_slot)) : 0;
  LocalRoots r(2);
  r.set(0, nested_zeroed(2 + n));
  Ref o = object_item(h, flags);
  W(pocket_data(r.get(0)), 0) = o;
  Ref e = (flags & BF_BY_NAME) ? chars_pocket(((flags & BF_ON) ? U"on" : U"") + event_name(event)) : scalar_int(event);
  W(pocket_data(r.get(0)), 1) = e;
  for (uint32_t i = 0; i < n; ++i) {
    Ref x = item(slot_pocket(args_slot), i);
    pocket_ref(x);
    W(pocket_data(r.get(0)), 2 + i) = x;
  }
  r.set(1, record_make(event, h, nullptr, 0, RF_MESSAGE, 0, r.slot(0)));
  queue_append(r.slot(1));
  return 1;
}

void delete_object_by_handle(uint32_t h) {
  if (h > ROOT_HANDLE && entry_of(h)) delete_object(h);
}

Ref method_value(uint32_t h, int event) {
  LocalRoots r(1);
  r.set(0, fn_pocket_new(6));
  Ref e = scalar_int(event);
  W(r.get(0), 3) = e;
  Ref ns = h == ROOT_HANDLE ? ns_root() : ns_of_object(h);
  Ref ref = ns ? W(ns, NSW_REF) : 0;
  pocket_ref(ref);
  W(r.get(0), 5) = ref;
  return r.take(0);
}

void timer_update(uint32_t h) {
  auto it = g_timers.find(h);
  if (it != g_timers.end()) {
    if (it->second.handle) loop::timer_cancel(it->second.handle);
    g_timers.erase(it);
  }
  int64_t ms = timer_interval(h);
  if (!ms || !entry_of(h)) {
    // A Timer stopped raises no tick it had raised and not yet dispatched.
    if (entry_of(h)) queue_purge_ticks(h, E_TIMER);
    return;
  }
  loop::init();
  TimerState& t = g_timers[h];
  t.serial = ++g_timer_serial;
  t.due = loop::now_ns() + ms * 1000000;
  arm(h, t);
}

void timers_drop_all() {
  for (auto& [h, t] : g_timers)
    if (t.handle) loop::timer_cancel(t.handle);
  g_timers.clear();
}

int queue_next_ends_wait() {
  Ref rec = queue_peek();
  if (!rec) return -1;
  const int32_t* w = record_words(rec);
  uint32_t h = static_cast<uint32_t>(w[R_OBJECT]);
  if (!entry_of(h) || (w[R_FLAGS] & RF_DEFAULT)) return 0;
  int index = binding_index(h, w[R_EVENT]);
  return index >= 0 && binding_action(h, w[R_EVENT]) == A_END ? 1 : 0;
}

bool serve_one_queued() {
  LocalRoots r(1);
  bool ends = queue_next_ends_wait() == 1;
  if (!queue_take(r.slot(0))) return false;
  if (ends) drop_token(r.get(0));
  else run_at_prompt(r.slot(0));
  return true;
}

[[gnu::cold]] void events_install() {
  sysfn_install(u"DQ", quaddq, nullptr);
  sysfn_install(u"NQ", quadnq, quadnq_dyadic);
  g_event_callback_return = event_callback_return;
  g_object_closed = object_closed;
  loop::set_hook(loop::HOOK_PROMPT_EVENTS, prompt_events);
  set_event_sink(&g_event_sink);
}

}  // namespace tv::gui
