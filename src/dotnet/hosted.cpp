// The interpreter inside a .NET program (libtarvok.so only): the numbered
// callback interface a program's managed code calls, whose method 18 starts
// the interpreter on a thread of its own and whose method 4 gives it the
// workspace that holds an APL class.
//
// The interface is a record whose first word points to a table of 23
// methods; each takes the record first, its arguments as 8-byte words, and
// gives one 8-byte word. Only the interpreter's thread runs APL: a method
// called on another thread hands its work to the event loop as a request,
// served wherever APL waits (the hosted top level waits for ever; ⎕DL, ⎕DQ),
// and waits for it. Methods this system has no use for answer their fixed
// word (7 and 16: 0, 17: 1) or 0; method 8 checks the workspace.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "com/tarvok_host.h"
#include "dotnet/net.h"
#include "engine/engine.h"
#include "engine/error.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "oo/oo.h"
#include "platform/dynlib.h"
#include "platform/eventloop.h"
#include "platform/threads.h"
#include "platform/utf8.h"
#include "session/keyq.h"
#include "session/session.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "threads/requests.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv::dotnet {
namespace {

using Word = int64_t;

// ---------------------------------------------------------------- the interpreter's thread

enum HostedState { HOSTED_NONE, HOSTED_STARTING, HOSTED_RUNNING, HOSTED_FAILED, HOSTED_ENDED };
std::mutex g_hosted_mu;
std::condition_variable g_hosted_cv;
HostedState g_hosted_state = HOSTED_NONE;
std::thread::id g_hosted_thread;

// A class to make ready (method 4), taken by the top level.
struct StartClass {
  const uint8_t* image;
  size_t length;
  std::u16string cls;
  Word found = 0;
  bool done = false;
};
StartClass* g_start_pending = nullptr;

// The class the name's last part names in the root, or 0.
Ref class_named(const std::u16string& name) {
  size_t dot = name.rfind(u'.');
  Ref sym = ns_symbol(ns_root(), dot == std::u16string::npos ? name : name.substr(dot + 1), false);
  Ref cls = sym ? ns_of_ref(W(sym, 5)) : 0;
  return cls && (ns_flags(cls) & NS_CLASS) ? cls : 0;
}

// At the top level, with nothing running: the workspace image loaded when
// the class is not there yet, and the bridge serving the program's domain.
void start_class(StartClass* s) {
  try {
    if (!class_named(s->cls) && s->image) Tarvok_LoadWorkspace(s->image, s->length);
    s->found = class_named(s->cls) && bridge_load() ? 1 : 0;
  } catch (...) {
    s->found = 0;
  }
}

void start_taken(void*) noexcept {}

// The hosted top level: no session; the prompt waits for ever, serving
// what other threads ask for, until APL leaves (⎕OFF).
int hosted_wait() {
  for (;;) {
    if (pump_one_message(loop::kNever) < 0) signals_reset();
    loop::run_hook(loop::HOOK_IDLE_WAIT);
    StartClass* s = nullptr;
    {
      std::lock_guard<std::mutex> lk(g_hosted_mu);
      std::swap(s, g_start_pending);
    }
    if (!s) continue;
    start_class(s);
    std::lock_guard<std::mutex> lk(g_hosted_mu);
    s->done = true;
    g_hosted_cv.notify_all();
  }
}

// The end of the interpreter: the program goes on; the types of the
// assemblies it served throw from now on.
int hosted_exit(int) {
  bridge_exit_application();
  std::lock_guard<std::mutex> lk(g_hosted_mu);
  g_hosted_state = HOSTED_ENDED;
  g_hosted_cv.notify_all();
  return 0;
}

void hosted_main(std::u16string command_line) {
  platform::thread_set_name("tarvok-apl");
  int ok = Tarvok_Initialize(nullptr, reinterpret_cast<const uint16_t*>(command_line.c_str()), 0, hosted_exit);
  if (ok) {
    g_unattended_exit = hosted_wait;
    // The bridge's module sits beside this library.
    std::string own = platform::dl_file_of(reinterpret_cast<const void*>(&hosted_main));
    size_t k = own.rfind('/');
    if (k != std::string::npos) g_bridge_folder = own.substr(0, k);
  }
  {
    std::lock_guard<std::mutex> lk(g_hosted_mu);
    g_hosted_state = ok ? HOSTED_RUNNING : HOSTED_FAILED;
    g_hosted_cv.notify_all();
  }
  if (ok) Tarvok_RunLX();
}

// ---------------------------------------------------------------- work on the interpreter's thread

// Runs job on the interpreter's thread: at once when called there, else as
// a request served when APL waits. False when nothing serves requests (the
// interpreter has ended or never started).
struct Handoff {
  Handoff(int (*j)(void*), void* c) : job(j), ctx(c) {}
  int (*job)(void*);
  void* ctx;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int en = 0;
};

int handoff_run(void* p) {
  auto* h = static_cast<Handoff*>(p);
  try {
    return h->job(h->ctx);
  } catch (const AplError& e) {
    return e.en;
  } catch (...) {
    return EN_WS_FULL;
  }
}
void handoff_done(void* p, int en) {
  auto* h = static_cast<Handoff*>(p);
  std::lock_guard<std::mutex> lk(h->mu);
  h->en = en;
  h->done = true;
  h->cv.notify_all();
}

bool on_interpreter_thread() {
  std::lock_guard<std::mutex> lk(g_hosted_mu);
  return g_hosted_state == HOSTED_RUNNING && std::this_thread::get_id() == g_hosted_thread;
}

bool interpreter_serving() {
  std::lock_guard<std::mutex> lk(g_hosted_mu);
  return g_hosted_state == HOSTED_RUNNING;
}

bool on_interpreter(int (*job)(void*), void* ctx, int* en) {
  if (on_interpreter_thread()) {
    Handoff h(job, ctx);
    *en = handoff_run(&h);
    return true;
  }
  if (!interpreter_serving()) return false;
  Handoff h(job, ctx);
  if (!thread_request_post(NativeRequest{nullptr, handoff_done, &h, handoff_run})) return false;
  std::unique_lock<std::mutex> lk(h.mu);
  h.cv.wait(lk, [&] { return h.done; });
  *en = h.en;
  return true;
}

// ---------------------------------------------------------------- running APL (methods 3 and 9)

struct RunApl {
  std::u16string name;
  NetValue* arg = nullptr;     // taken over
  NetValue* result = nullptr;  // made here
  bool unknown = false;
  std::u16string message;
};

// The space a dotted name's last part lives in (from the root), or 0.
Ref space_of_path(const std::u16string& path, std::u16string* last) {
  Ref at = ns_root();
  size_t b = 0;
  if (path.rfind(u"#.", 0) == 0) b = 2;
  for (;;) {
    size_t e = path.find(u'.', b);
    if (e == std::u16string::npos) {
      *last = path.substr(b);
      return at;
    }
    Ref sym = ns_symbol(at, path.substr(b, e - b), false);
    at = sym ? ns_of_ref(W(sym, 5)) : 0;
    if (!at) return 0;
    b = e + 1;
  }
}

int run_apl(void* p) {
  auto* k = static_cast<RunApl*>(p);
  LocalRoots r(4);  // 0 the function, 1 the argument, 2 the result, 3 its space
  NetValue* arg = k->arg;
  k->arg = nullptr;
  if (arg) {
    slot_set(r.slot(1), value_from_net(arg));
    std::free(arg);
  }
  std::u16string last;
  Ref space = space_of_path(k->name, &last);
  Ref sym = space && !last.empty() ? ns_symbol(space, last, false) : 0;
  r.set(0, sym ? symbol_function(sym) : 0);
  if (!r.get(0)) {
    k->unknown = true;
    return 0;
  }
  pocket_ref(space);
  r.set(3, space);
  si_push_space_frame();
  ns_switch(r.get(3));
  int en = apl_run_fn(r.slot(0), 0, r.get(1) ? r.slot(1) : 0, r.slot(2));
  si_pop_space_frame();
  if (en && en != RUN_LEAVE) {
    r.set(2, dmx_property(dmx_property_index(U"Message")));
    Ref m = r.get(2);
    if (is_pocket_ref(m) && pocket_kind(m) == KIND_SIMPLE && pocket_count(m) &&
        kElementTypes[pocket_etype(m)].char_class) {
      std::u32string t = pocket_chars(m);
      k->message.assign(t.begin(), t.end());
    }
    return en;
  }
  if (en) return en;
  if (Ref v = r.get(2)) {
    auto* out = static_cast<NetValue*>(std::calloc(1, sizeof(NetValue)));
    if (!out) return EN_WS_FULL;
    value_to_net(v, out, true);
    net_value_own(out);
    own_value_handles(out);
    k->result = out;
  }
  return 0;
}

// A .NET exception for an APL error, made in the context (the interpreter's
// own when none is given); 0 when no exception can be made.
Word exception_for(BridgeContext* c, int en, const std::u16string& detail) {
  if (!c) c = bridge_current();
  if (!c || !c->m29_exception) return 0;
  std::u16string text = en == EN_INTERRUPT ? std::u16string(u"The APL interpreter has ended") : apl_event_text(en);
  if (!detail.empty()) text += u": " + detail;
  return reinterpret_cast<Word>(c->m29_exception(c, starvok(), text.c_str()));
}

// 3: runs the function named (a path from the root) on the value *arg
// points to (taken: the pointer is cleared); its result goes there. 0; -1
// for a name that is no function; an APL error: a .NET exception's handle.
Word m3_run(void*, Word context, Word gui, Word name, Word arg, Word) {
  auto** slot = reinterpret_cast<NetValue**>(arg);
  RunApl k;
  if (slot) {
    k.arg = *slot;
    *slot = nullptr;
  }
  (void)gui;  // functions are found from the root in either case
  for (auto* n = reinterpret_cast<const char16_t*>(name); n && *n; ++n) k.name.push_back(*n);
  auto* c = reinterpret_cast<BridgeContext*>(context);
  int en = 0;
  if (!on_interpreter(run_apl, &k, &en)) en = EN_INTERRUPT;
  if (k.arg) {
    value_drop_handles(k.arg);
    net_value_clear(k.arg);
    std::free(k.arg);
  }
  if (en == RUN_LEAVE) {
    // ⎕OFF: the interpreter leaves once the caller is answered.
    events_ask_leave();
    en = EN_INTERRUPT;
  }
  if (en) return exception_for(c, en, k.message);
  if (k.unknown) return -1;
  if (slot) *slot = k.result;
  else if (k.result) {
    value_drop_handles(k.result);
    net_value_clear(k.result);
    std::free(k.result);
  }
  return 0;
}

Word m9_run(void* self, Word context, Word name, Word arg) { return m3_run(self, context, 0, name, arg, 1); }

// ---------------------------------------------------------------- starting (methods 18 and 4)

// 18: the start block {command line (UTF-16 or null), module}: the
// interpreter started on a thread of its own (the system's default stack),
// once. 1 when it runs.
Word m18_start(void*, Word block) {
  std::u16string line;
  if (block)
    if (auto* t = reinterpret_cast<const char16_t*>(reinterpret_cast<const Word*>(block)[0]))
      for (; *t; ++t) line.push_back(*t);
  std::unique_lock<std::mutex> lk(g_hosted_mu);
  if (g_hosted_state == HOSTED_NONE) {
    g_hosted_state = HOSTED_STARTING;
    std::thread t(hosted_main, line);
    g_hosted_thread = t.get_id();
    t.detach();
  }
  g_hosted_cv.wait(lk, [] { return g_hosted_state != HOSTED_STARTING; });
  return g_hosted_state == HOSTED_RUNNING ? 1 : 0;
}

// 4: {domain, second handle, context, image, length, assembly name, class
// name, domain name, result address}: the class made ready in the root
// (the image loaded as the workspace when the class is not there) and the
// bridge serving the program's domain, by the top level when it waits
// next. The word at the result address: 1 for the class, 0 when it is not
// found or the interpreter does not run.
Word m4_start_class(void*, Word, Word, Word, Word image, Word length, Word, Word cls, Word, Word result) {
  StartClass s{reinterpret_cast<const uint8_t*>(image), static_cast<size_t>(length > 0 ? length : 0), {}};
  if (!image) s.length = 0;
  for (auto* n = reinterpret_cast<const char16_t*>(cls); n && *n; ++n) s.cls.push_back(*n);
  {
    std::unique_lock<std::mutex> lk(g_hosted_mu);
    if (g_hosted_state == HOSTED_RUNNING && std::this_thread::get_id() != g_hosted_thread && !g_start_pending &&
        loop::post(start_taken, nullptr)) {
      g_start_pending = &s;
      g_hosted_cv.wait(lk, [&] { return s.done || g_hosted_state != HOSTED_RUNNING; });
      if (!s.done) {
        if (g_start_pending == &s) g_start_pending = nullptr;
        s.found = 0;
      }
    }
  }
  if (result) *reinterpret_cast<Word*>(result) = s.found;
  return s.found;
}

// ---------------------------------------------------------------- the others

// 5: an APL instance for a .NET object, by a NetType object: none is made
// here (0), also for a handle that names no NetType object.
Word m5_instance(void*, Word, Word, Word, Word) { return 0; }

// 8: the workspace checked (on the interpreter's thread): 0 when sound,
// else the number of the fault found; -1 when the interpreter does not run.
int check_job(void* p) {
  *static_cast<int*>(p) = ws_check_trapped(0);
  return 0;
}
Word m8_check(void*) {
  int found = 0, en = 0;
  if (!on_interpreter(check_job, &found, &en) || en) return -1;
  return found;
}
Word word0(void*) { return 0; }
Word word1(void*) { return 1; }

struct Interface {
  const void* const* table;
};
const void* const kTable[23] = {
    reinterpret_cast<const void*>(&word0),          // 0 type handle of a namespace
    reinterpret_cast<const void*>(&word0),          // 1 a NetClient for a handle
    reinterpret_cast<const void*>(&word0),          // 2 an exception object
    reinterpret_cast<const void*>(&m3_run),         // 3 run APL
    reinterpret_cast<const void*>(&m4_start_class), // 4 start a class
    reinterpret_cast<const void*>(&m5_instance),    // 5 an APL instance for an object
    reinterpret_cast<const void*>(&word0),          // 6 close a GUI object
    reinterpret_cast<const void*>(&word0),          // 7
    reinterpret_cast<const void*>(&m8_check),       // 8 workspace check
    reinterpret_cast<const void*>(&m9_run),         // 9 run APL (no GUI object)
    reinterpret_cast<const void*>(&word0),          // 10 name through ⎕USING
    reinterpret_cast<const void*>(&word0),          // 11 sink handle
    reinterpret_cast<const void*>(&word0),          // 12 object handle of a GUI object
    reinterpret_cast<const void*>(&word0),          // 13 object for a handle
    reinterpret_cast<const void*>(&word0),          // 14 using handle
    reinterpret_cast<const void*>(&word0),          // 15 name defined
    reinterpret_cast<const void*>(&word0),          // 16
    reinterpret_cast<const void*>(&word1),          // 17
    reinterpret_cast<const void*>(&m18_start),      // 18 start the interpreter
    reinterpret_cast<const void*>(&word0),          // 19 request executor
    reinterpret_cast<const void*>(&word0),          // 20 type handle of a type space
    reinterpret_cast<const void*>(&word0),          // 21 an OLEClient for an interface
    reinterpret_cast<const void*>(&word0),          // 22 namespace of a binding
};
const Interface kInterface{kTable};

}  // namespace
}  // namespace tv::dotnet

extern "C" {

// The .NET callback interface of the interpreter in this library.
TARVOK_API const void* Tarvok_NetCallbackInterface(void) { return &tv::dotnet::kInterface; }

}  // extern "C"
