// .NET events into APL: the handler the library calls when an event bound
// to an APL function (obj.onX←'fn', 2455⌶) is raised. Raised on the
// interpreter's thread (inside a .NET call APL made, or 4 ⎕NQ), the function
// runs at once in a nested run and its value goes back to the raiser; raised
// on another thread, the event is queued as a request (threads/requests.h)
// and the function runs in a serving APL thread when the interpreter waits,
// while the raiser goes on at once. APL never runs on a foreign thread.
#include <new>
#include <string>
#include <thread>

#include "dotnet/net.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/nested.h"
#include "engine/state.h"
#include "engine/ns.h"
#include "platform/fiber.h"
#include "platform/utf16.h"
#include "platform/vmem.h"
#include "base/output.h"
#include "sysfn/dmx.h"
#include "sysfn/ibeam.h"
#include "sysfn/messages.h"
#include "threads/requests.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv::dotnet {

namespace {

std::thread::id g_interpreter;
bool g_leaving = false;  // ⎕OFF inside a handler: passed on after the .NET call
// Its exit code: the leave may be passed on by another APL thread (one
// serving the interpreter's requests), whose registers do not hold it.
int g_leaving_code = 0;

bool events_leave_taken_here();

// A leave asked inside a call .NET made is passed on after it: when the
// .NET call returns with an error, or else by a request the interpreter
// serves once it is back (a call from .NET taken at once by the waiting
// interpreter's thread posts no request of its own that would carry it).
void leaving_asked() {
  bool posted = g_leaving;
  g_leaving = true;
  if (std::this_thread::get_id() == g_interpreter) g_leaving_code = g_eng.leave_code;
  if (!posted)
    thread_request_post(NativeRequest{nullptr, [](void*, int) {}, nullptr,
                                      [](void*) { return events_leave_taken_here() ? RUN_LEAVE : 0; }});
}

// The function a full path names (a new reference), or 0.
Ref handler_function(const std::u16string& path) {
  return symbol_function(ns_lookup_path(path, nullptr));
}

void put_message(char16_t* message, int capacity, const std::u16string& text) {
  if (capacity <= 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
  for (size_t k = 0; k < n; ++k) message[k] = text[k];
  message[n] = 0;
}

int run_now(const char16_t* fn, NetValue* args, void (*take)(void*, const NetValue*), void* take_ctx) {
  LocalRoots r(3);  // 0 the function, 1 the arguments, 2 the result
  r.set(1, value_from_net(args));
  r.set(0, handler_function(fn));
  if (!r.get(0)) return EN_VALUE;
  int en = apl_run_fn(r.slot(0), 0, r.slot(1), r.slot(2));
  if (en) return en;
  if (Ref v = r.get(2)) {
    NetValue out{};
    value_to_net(v, &out, true);
    take(take_ctx, &out);  // the value lives in the root meanwhile
    net_value_clear(&out);
  }
  return 0;
}

// An event raised on another thread, waiting to be served.
struct Queued {
  std::u16string fn;
  NetValue args{};
};

int make_queued(void* ctx, Ref fn, Ref arg) {
  auto* q = static_cast<Queued*>(ctx);
  slot_set(arg, value_from_net(&q->args));
  Ref f = handler_function(q->fn);
  if (!f) return EN_VALUE;
  slot_set(fn, f);
  return 0;
}

void done_queued(void* ctx, int en) {
  auto* q = static_cast<Queued*>(ctx);
  if (en && en != EN_INTERRUPT && en != RUN_LEAVE) {
    // Nobody waits for the handler: its failure is told on the session.
    try {
      term_write(event_text(en) + U" in the handler " + std::u32string(q->fn.begin(), q->fn.end()) +
                 U" of a .NET event\n");
    } catch (...) {
    }
  }
  try {
    value_drop_handles(&q->args);
  } catch (...) {
  }
  net_value_clear(&q->args);
  delete q;
}

int run_handler(BridgeContext*, const char16_t* fn, NetValue* args, void (*take)(void*, const NetValue*),
                void* take_ctx, char16_t* message, int capacity) {
  if (std::this_thread::get_id() != g_interpreter) {
    auto* q = new (std::nothrow) Queued;
    if (q) {
      try {
        q->fn = fn;
      } catch (...) {
        delete q;
        q = nullptr;
      }
    }
    if (!q) {
      // No memory for the record: the event is lost; its handles go when
      // the interpreter can let them go (never here: not on this thread).
      put_message(message, capacity, u"WS FULL");
      return EN_WS_FULL;
    }
    q->args = *args;
    *args = NetValue{};
    if (!thread_request_post(NativeRequest{make_queued, done_queued, q, nullptr})) {
      // The interpreter is leaving: nothing runs any more.
      net_value_clear(&q->args);
      delete q;
    }
    return 0;
  }
  int en;
  try {
    en = run_now(fn, args, take, take_ctx);
  } catch (const AplError& e) {
    en = e.en;
  } catch (...) {
    en = EN_WS_FULL;
  }
  // Whatever is left of the arguments (a failure before they were taken).
  try {
    value_drop_handles(args);
  } catch (...) {
  }
  net_value_clear(args);
  if (en == RUN_LEAVE) {
    leaving_asked();
    put_message(message, capacity, u"The interpreter is being left");
  } else if (en == 90) {
    // An exception of a .NET call inside the handler goes on with its text.
    std::u32string t;
    try {
      t = exception_text();
    } catch (...) {
    }
    put_message(message, capacity, t.empty() ? apl_event_text(en) : utf16_of(t));
  } else if (en) {
    put_message(message, capacity, apl_event_text(en));
  }
  return en;
}

NetCallbacks g_callbacks{run_handler, nullptr, nullptr, platform::vm_prepare_write, platform::fiber_call_on_own_stack,
                         platform::fiber_own_stack_floor, nullptr, nullptr};

// A name given as a character array (its ravel, blanks around it gone).
std::u32string name_text(Ref v) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || !kElementTypes[pocket_etype(v)].char_class) {
    if (is_pocket_ref(v) && pocket_count(v) != 1) TV_SIGNAL(EN_LENGTH, 0, "complus", 140);
    TV_SIGNAL(EN_DOMAIN, 0, "complus", 141);
  }
  std::u32string t = pocket_chars(v);
  size_t b = t.find_first_not_of(U' '), e = t.find_last_not_of(U' ');
  t = b == std::u32string::npos ? std::u32string() : t.substr(b, e - b + 1);
  if (t.size() > 255) TV_SIGNAL(EN_DOMAIN, 0, "complus", 142);
  return t;
}

std::u16string utf16_name(const std::u32string& t) {
  std::u16string out;
  for (char32_t ch : t) {
    if (ch > 0xFFFF) TV_SIGNAL(EN_DOMAIN, 0, "complus", 143);
    out.push_back(static_cast<char16_t>(ch));
  }
  return out;
}

// The text of a handler, made a full path from the current space unless it
// is one already.
std::u16string handler_path(Ref v) {
  std::u32string t = name_text(v);
  if (!t.empty() && t[0] != U'#' && t.rfind(U"⎕SE", 0) != 0) t = ns_path(ns_current()) + U"." + t;
  return utf16_name(t);
}

// 2455⌶: ref 2455⌶ event handler: adds the handler; 1.
void ibeam_2455(bool) {
  NetHandle* o = handle_of_value(slot_pocket(sys_slot(SLOT_LEFT)), false);
  if (!o) TV_SIGNAL(EN_DOMAIN, 0, "complus", 144);
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "complus", 145);
  if (pocket_rank(v) != 1) TV_SIGNAL(EN_RANK, 0, "complus", 146);
  if (pocket_count(v) != 2) TV_SIGNAL(EN_LENGTH, 0, "complus", 147);
  std::u16string texts[2];
  for (uint32_t i = 0; i < 2; ++i) {
    Ref x = W(pocket_data(v), i);
    if (!is_pocket_ref(x) || pocket_kind(x) != KIND_SIMPLE || !kElementTypes[pocket_etype(x)].char_class)
      TV_SIGNAL(EN_DOMAIN, 0, "complus", 148);
    if (pocket_rank(x) > 1) TV_SIGNAL(EN_RANK, 0, "complus", 149);
  }
  texts[0] = utf16_name(name_text(W(pocket_data(v), 0)));
  texts[1] = handler_path(W(pocket_data(v), 1));
  if (texts[0].empty() || texts[1].empty()) TV_SIGNAL(EN_DOMAIN, 0, "complus", 150);
  BridgeContext* c = ctx_of(o);
  if (!c || !c->m11_add_handler) TV_SIGNAL(EN_DOMAIN, 0, "complus", 151);
  int ev = c->m11_add_handler(c, starvok(), o, texts[0].c_str(), texts[1].c_str(), 0);
  if (ev) signal_event(c, ev == 90 ? 90 : EN_DOMAIN);
  slot_set(sys_slot(SLOT_RESULT), scalar_int(1));
}

}  // namespace

std::u16string event_handler_text(Ref v) { return handler_path(v); }

void events_ask_leave() { leaving_asked(); }

bool events_leave_taken() { return events_leave_taken_here(); }

namespace {
bool events_leave_taken_here() {
  bool was = g_leaving;
  g_leaving = false;
  if (was) g_eng.leave_code = g_leaving_code;
  return was;
}
}  // namespace

void events_leave_if_asked() {
  if (!g_leaving) return;
  g_leaving = false;
  g_eng.leave_code = g_leaving_code;
  run_pass_leave();
}

[[gnu::cold]] void events_install() {
  g_interpreter = std::this_thread::get_id();
  starvok()->fields[STARVOK_NET_CALLBACKS] = &g_callbacks;
  ibeam_register(2455, ibeam_2455, IBEAM_DYADIC);
}

}  // namespace tv::dotnet
