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
// word (7 and 16: 0, 17: 1); method 8 checks the workspace. GUI objects
// cross as their store handles, .NET objects as the library's handles
// (borrowed), and a workspace value the program receives (a new NetClient,
// an OLEClient, a binding's namespace) is held for it under a number of
// the handle table until Tarvok_NetRelease lets it go.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "com/convert.h"
#include "com/tarvok_host.h"
#include "dotnet/net.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/events.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "oo/oo.h"
#include "platform/dynlib.h"
#include "platform/eventloop.h"
#include "platform/threads.h"
#include "platform/utf16.h"
#include "platform/utf8.h"
#include "base/keyq.h"
#include "base/output.h"
#include "struct/assign.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "threads/requests.h"
#include "ws/compact.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv::dotnet {
namespace {

using Word = int64_t;

// A zero-ended UTF-16 text the program passes (a name, a command line), as
// the UTF-16 the interpreter's names are kept in, at most `most` units: a
// surrogate pair is never cut in two.
std::u16string program_text(Word p, size_t most = 4096) {
  auto* t = reinterpret_cast<const char16_t*>(p);
  size_t n = 0;
  while (t && n < most && t[n]) ++n;
  if (n == most && n && t[n] && t[n - 1] >= 0xD800 && t[n - 1] < 0xDC00) --n;
  return t ? std::u16string(t, n) : std::u16string();
}

// ---------------------------------------------------------------- the interpreter's thread

enum HostedState { HOSTED_NONE, HOSTED_STARTING, HOSTED_RUNNING, HOSTED_FAILED, HOSTED_ENDED };
std::mutex g_hosted_mu;
std::condition_variable g_hosted_cv;
HostedState g_hosted_state = HOSTED_NONE;
std::thread::id g_hosted_thread;
// The interpreter's thread has stopped for good (the program ends): what
// waits for it gives up; it never touches what they handed it again.
bool g_hosted_parked = false;  // guarded by g_hosted_mu
int g_handoffs_waiting = 0;    // threads waiting in on_interpreter, guarded by g_hosted_mu
int g_program_calls_given_up = 0;  // as the interpreter stopped (bridge_program_ending)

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

// The program ends (its domain's ProcessExit, or the C library's exit when
// the program never said so): the interpreter's thread stops for good where
// it serves posted records, so nothing of the interpreter runs while the
// process's exit destroys this library's objects (its thread went on
// running APL's scheduler among them and crashed now and then). Calls from
// the program answer "ended" from then on. The thread leaves the runtime
// first, even from inside a call of the program's (a nested round of the
// loop), and the calls waiting for it give up (the program's threads inside
// a call into APL, the library's workers inside a call of the program's
// that called APL again): the runtime's end waits for every thread it
// knows to leave it, so those callers are on their way out before the end
// goes on (waited for at most 5 seconds). Made on the interpreter's own
// thread (APL had the program end), it only marks the interpreter ended.
void hosted_park(void*) noexcept {
  int given_up = bridge_program_ending(true);
  {
    std::unique_lock<std::mutex> lk(g_hosted_mu);
    g_program_calls_given_up = given_up;
    g_hosted_parked = true;
    g_hosted_cv.notify_all();
    g_hosted_cv.wait_for(lk, std::chrono::seconds(5), [] { return g_handoffs_waiting == 0; });
    g_hosted_state = HOSTED_ENDED;
    g_hosted_cv.notify_all();
  }
  platform::thread_park_for_good();
}

// The number of calls of exported members the program's threads gave up
// as the interpreter's thread stopped.
int hosted_ending() {
  std::unique_lock<std::mutex> lk(g_hosted_mu);
  if (g_hosted_state != HOSTED_RUNNING) return 0;
  if (std::this_thread::get_id() == g_hosted_thread) {
    g_hosted_state = HOSTED_ENDED;
    return 0;
  }
  lk.unlock();
  bridge_program_ending(false);
  lk.lock();
  if (g_hosted_state != HOSTED_RUNNING) return 0;
  // Served at the next round of the loop: at once when APL waits, at the
  // engine's next poll while it runs; not while the thread is blocked in a
  // call of the program's that never returns, whence the bound.
  if (loop::post(hosted_park, nullptr))
    g_hosted_cv.wait_for(lk, std::chrono::seconds(5), [] { return g_hosted_state != HOSTED_RUNNING; });
  return g_hosted_parked ? g_program_calls_given_up : 0;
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
// Done and its word are guarded by g_hosted_mu, whose condition the caller
// waits on: the interpreter's stopping for good ends the wait too.
struct Handoff {
  Handoff(int (*j)(void*), void* c) : job(j), ctx(c) {}
  int (*job)(void*);
  void* ctx;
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
  std::lock_guard<std::mutex> lk(g_hosted_mu);
  h->en = en;
  h->done = true;
  g_hosted_cv.notify_all();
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
  std::unique_lock<std::mutex> lk(g_hosted_mu);
  ++g_handoffs_waiting;
  g_hosted_cv.wait(lk, [&] { return h.done || g_hosted_parked; });
  if (!h.done) {
    // Given up as the program ends: a thread of the library stops for good
    // inside it (see bridge_call_given_up).
    lk.unlock();
    bridge_call_given_up(
        [](void*) {
          std::lock_guard<std::mutex> g(g_hosted_mu);
          --g_handoffs_waiting;
          g_hosted_cv.notify_all();
        },
        nullptr);
    return false;
  }
  --g_handoffs_waiting;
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
  r.hold(3, space);
  si_push_space_frame();
  ns_switch(r.get(3));
  int en = apl_run_fn(r.slot(0), 0, r.get(1) ? r.slot(1) : 0, r.slot(2));
  si_pop_space_frame();
  if (en && en != RUN_LEAVE) {
    r.set(2, dmx_property(dmx_property_index(U"Message")));
    Ref m = r.get(2);
    if (is_pocket_ref(m) && pocket_kind(m) == KIND_SIMPLE && pocket_count(m) &&
        kElementTypes[pocket_etype(m)].char_class)
      k->message = utf16_of(pocket_chars(m));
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
  k.name = program_text(name);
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
  std::u16string line = block ? program_text(reinterpret_cast<const Word*>(block)[0], 32768) : std::u16string();
  std::unique_lock<std::mutex> lk(g_hosted_mu);
  if (g_hosted_state == HOSTED_NONE) {
    g_hosted_state = HOSTED_STARTING;
    std::thread t(hosted_main, line);
    g_hosted_thread = t.get_id();
    t.detach();
    std::atexit([] { hosted_ending(); });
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
  s.cls = program_text(cls);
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

// ---------------------------------------------------------------- work given to the interpreter's thread

// Runs f on the interpreter's thread (see on_interpreter); its word, or
// `otherwise` when nothing serves the interpreter or an APL error ended it.
template <class F>
Word interpreter_word(F f, Word otherwise = 0) {
  struct Job {
    F* f;
    Word word;
  } job{&f, otherwise};
  int en = 0;
  auto run = [](void* p) -> int {
    auto* j = static_cast<Job*>(p);
    j->word = (*j->f)();
    return 0;
  };
  if (!on_interpreter(run, &job, &en) || en) return otherwise;
  return job.word;
}

// ---------------------------------------------------------------- workspace values held for the program

// A namespace handed to the program (a new NetClient, the namespace of a
// binding) is held under a hidden name of the root, a nested vector of
// pairs (id, value) whose free pairs have id 0. The program gets a number
// of the handle table (index and generation, so a stale number names
// nothing); Tarvok_NetRelease lets the value go. A loaded workspace's
// held values belonged to another process and are dropped.
const std::u16string kHeldName = u" NetHeld";
int32_t g_held_last = 0;
std::map<int32_t, uint32_t> g_held_cells;  // id: its cell
struct Held {
  int32_t id;
};

Ref held_table() { return root_table(kHeldName); }

void held_release(void* p) {
  auto* h = static_cast<Held*>(p);
  auto it = g_held_cells.find(h->id);
  delete h;
  if (it == g_held_cells.end()) return;
  uint32_t k = it->second;
  g_held_cells.erase(it);
  Ref t = held_table();
  if (!t || k >= pocket_count(t)) return;
  Ref v = W(pocket_data(t), k);
  W(pocket_data(t), k) = scalar_int(0);
  pocket_release(v);
}

EventHook g_held_hook_before = nullptr;
void held_at_event(int type) {
  if (g_held_hook_before) g_held_hook_before(type);
  if (type != EV_WS_LOADED && type != EV_WS_UPGRADED) return;
  g_held_cells.clear();
  if (Ref sym = ns_symbol(ns_root(), kHeldName, false)) {
    Ref v = W(sym, 5);
    W(sym, 5) = 0;
    set_name_class(sym, NC_NONE);
    if (is_pocket_ref(v)) pocket_release(v);
  }
}

// The value in the slot held; its number (0 when the table is full).
Word hold(Ref slot) {
  static bool hooked = false;
  if (!hooked) {
    g_held_hook_before = event_hook_get(HOOK_NET);
    event_hook_set(HOOK_NET, held_at_event);
    hooked = true;
  }
  uint32_t at = UINT32_MAX, had = 0;
  std::vector<bool> taken;
  if (Ref t = held_table()) {
    had = pocket_count(t);
    taken.assign(had, false);
    for (auto& [id, k] : g_held_cells)
      if (k < had) taken[k] = true;
    for (uint32_t k = 0; k < had && at == UINT32_MAX; ++k)
      if (!taken[k]) at = k;
  }
  if (at == UINT32_MAX) {
    // Eight more cells.
    root_table_grow(kHeldName, 8);
    at = had;
  }
  auto* h = new Held{++g_held_last};
  uint32_t number = handle_new(h, held_release);
  if (!number) {
    delete h;
    return 0;
  }
  Ref t = held_table();
  Ref v = slot_pocket(slot);
  pocket_ref(v);
  Ref was = W(pocket_data(t), at);
  W(pocket_data(t), at) = v;
  pocket_release(was);
  g_held_cells[h->id] = at;
  return number;
}

// The value a held number names (borrowed), or 0.
Ref held_value(Word number) {
  if (number <= 0 || number > UINT32_MAX) return 0;
  auto* h = static_cast<Held*>(handle_object(static_cast<uint32_t>(number)));
  auto it = h ? g_held_cells.find(h->id) : g_held_cells.end();
  Ref t = it != g_held_cells.end() ? held_table() : 0;
  return t && it->second < pocket_count(t) ? W(pocket_data(t), it->second) : 0;
}

// ---------------------------------------------------------------- objects and names

// The held numbers of the objects made for the program, by GUI handle:
// closing the object (method 6) lets its namespace go too.
std::map<uint32_t, uint32_t> g_held_objects;

// The NetClient, NetType or NetControl object's handle number of a GUI
// object, 0 for any other.
uint32_t object_number(Word gui) {
  if (gui <= 0 || gui > UINT32_MAX || !gui::entry_of(static_cast<uint32_t>(gui))) return 0;
  Ref ns = gui::ns_of_object(static_cast<uint32_t>(gui));
  uint32_t n = 0;
  return ns && object_kind(ns, &n) != OBJ_NONE ? n : 0;
}

// A new NetClient object for a handle (the workspace takes a handle of its
// own), seen through a cast type when one is given: its GUI object's
// handle; *slot (when given) the held number of its namespace.
Word new_client(NetHandle* h, NetHandle* cast, Word slot) {
  if (slot) *reinterpret_cast<Word*>(slot) = 0;
  BridgeContext* c = h ? ctx_of(h) : nullptr;
  if (!c || (cast && ctx_of(cast) != c)) return 0;
  // The workspace's own handles, taken on the caller's thread.
  NetHandle* own = c->m46_dup(c, starvok(), h);
  NetHandle* own_cast = cast ? c->m46_dup(c, starvok(), cast) : nullptr;
  bool entered = false;
  Word g = interpreter_word([&]() -> Word {
    if (!own) return 0;
    entered = true;
    uint32_t cn = own_cast ? net_handle_enter(own_cast) : 0;
    LocalRoots r(1);
    si_push_space_frame();
    ns_switch(ns_root());
    r.set(0, client_new(net_handle_enter(own), cn));
    si_pop_space_frame();
    Word number = hold(r.slot(0));
    if (slot) *reinterpret_cast<Word*>(slot) = number;
    uint32_t g = gui::object_of_ns(ns_of_ref(r.get(0)));
    if (g && number) g_held_objects[g] = static_cast<uint32_t>(number);
    return g;
  });
  if (!entered) {
    // Nothing took them over.
    if (own) c->m7_release(c, starvok(), own);
    if (own_cast) c->m7_release(c, starvok(), own_cast);
  }
  return g;
}

// 0: the .NET handle of a held namespace: a NetType's type, a NetClient's
// object; null for any other. Borrowed (it lives while the object does).
Word m0_type_handle(void*, Word ref) {
  return interpreter_word([&]() -> Word {
    Ref ns = ns_of_ref(held_value(ref));
    uint32_t n = 0;
    if (!ns || object_kind(ns, &n) == OBJ_NONE) return 0;
    return reinterpret_cast<Word>(net_handle_of(n));
  });
}

// 1: a new NetClient object for a handle (seen through the cast type, or
// 0); its GUI object's handle, the held number of its namespace in *slot.
Word m1_object_new(void*, Word handle, Word cast, Word slot) {
  return new_client(reinterpret_cast<NetHandle*>(handle), reinterpret_cast<NetHandle*>(cast), slot);
}

// 2: an exception made the current one (⎕EXCEPTION): the GUI object's
// handle of the NetClient that stands for it.
Word m2_exception(void*, Word handle) {
  auto* h = reinterpret_cast<NetHandle*>(handle);
  BridgeContext* c = h ? ctx_of(h) : nullptr;
  if (!c) return 0;
  NetHandle* own = c->m46_dup(c, starvok(), h);
  if (!own) return 0;
  bool entered = false;
  Word g = interpreter_word([&]() -> Word {
    entered = true;
    exception_set(own);
    Ref sym = ns_symbol(ns_root(), u" NetException", false);
    Ref ns = sym ? ns_of_ref(W(sym, 5)) : 0;
    return ns ? gui::object_of_ns(ns) : 0;
  });
  if (!entered) c->m7_release(c, starvok(), own);
  return g;
}

// 5: an APL object for a .NET object by a NetType object: a NetClient of
// the object seen through the NetType's type; its GUI object's handle, or
// 0 when the handle names no NetType object.
Word m5_instance(void*, Word, Word nettype, Word object, Word) {
  uint32_t type = interpreter_word([&]() -> Word {
    if (nettype <= 0 || nettype > UINT32_MAX || gui::type_of(static_cast<uint32_t>(nettype)) != gui::T_NETTYPE)
      return 0;
    return object_number(nettype);
  });
  NetHandle* t = type ? net_handle_of(type) : nullptr;
  if (!t || !object) return 0;
  return new_client(reinterpret_cast<NetHandle*>(object), t, 0);
}

// 6: closes a GUI object (and those under it; one made for the program is
// let go); 1, or 0 for no such object.
Word m6_close(void*, Word gui) {
  return interpreter_word([&]() -> Word {
    if (gui <= 1 || gui > UINT32_MAX || !gui::entry_of(static_cast<uint32_t>(gui))) return 0;
    auto g = static_cast<uint32_t>(gui);
    gui::store_close(g);
    auto it = g_held_objects.find(g);
    if (it != g_held_objects.end()) {
      uint32_t number = it->second;
      g_held_objects.erase(it);
      handle_detach(number);
    }
    return 1;
  });
}

// 10: a name looked up through ⎕USING (nothing kept); the number of
// ⎕USING's entries in the root.
Word m10_using_count(void*, Word name) {
  std::u16string n = program_text(name);
  return interpreter_word([&]() -> Word {
    si_push_space_frame();
    ns_switch(ns_root());
    Word count = static_cast<Word>(using_entries().size());
    std::u16string full;
    if (count && !n.empty()) {
      uint32_t found = using_find_type(n, &full);
      handle_detach(found);
    }
    si_pop_space_frame();
    return count;
  });
}

// 11: a handle stored on a NetClient or NetType object as its sink handle
// (the workspace takes a handle of its own, kept until another is stored
// or the object goes; a null handle stores none); 1, or 0 for any other
// object.
Word m11_sink(void*, Word gui, Word handle) {
  auto* h = reinterpret_cast<NetHandle*>(handle);
  BridgeContext* c = h ? ctx_of(h) : nullptr;
  if (h && !c) return 0;
  NetHandle* own = h ? c->m46_dup(c, starvok(), h) : nullptr;
  if (h && !own) return 0;
  bool entered = false;
  Word stored = interpreter_word([&]() -> Word {
    entered = true;
    if (gui <= 1 || gui > UINT32_MAX) {
      entered = false;
      return 0;
    }
    return object_set_sink(static_cast<uint32_t>(gui), own ? net_handle_enter(own) : 0) ? 1 : 0;
  });
  if (!entered && own) c->m7_release(c, starvok(), own);
  return stored;
}

// 12: the .NET handle of a NetClient, NetType or NetControl object (borrowed).
Word m12_object_handle(void*, Word gui) {
  return interpreter_word([&]() -> Word { return reinterpret_cast<Word>(net_handle_of(object_number(gui))); });
}

// 13: the NetClient (or NetControl, NetType) object the workspace has for
// the same .NET object as a handle, not one seen through a cast: its GUI
// object's handle, the held number of its namespace in *slot; 0 when there
// is none (nothing is made).
Word m13_object_for(void*, Word handle, Word slot) {
  if (slot) *reinterpret_cast<Word*>(slot) = 0;
  auto* h = reinterpret_cast<NetHandle*>(handle);
  if (!h || !ctx_of(h)) return 0;
  return interpreter_word([&]() -> Word {
    uint32_t g = object_for_handle(h);
    Ref ns = g ? gui::ns_of_object(g) : 0;
    Ref ref = ns ? W(ns, NSW_REF) : 0;
    if (!ref) return 0;
    LocalRoots r(1);
    r.hold(0, ref);
    Word number = hold(r.slot(0));
    if (!number) return 0;
    if (slot) *reinterpret_cast<Word*>(slot) = number;
    return g;
  });
}

// 14: the using handle of a GUI object's namespace (borrowed; null when its
// ⎕USING is empty).
Word m14_using(void*, Word gui) {
  return interpreter_word([&]() -> Word {
    if (gui <= 0 || gui > UINT32_MAX || !gui::entry_of(static_cast<uint32_t>(gui))) return 0;
    if (!gui::ns_of_object(static_cast<uint32_t>(gui))) return 0;
    si_push_space_frame();
    ns_switch(gui::ns_of_object(static_cast<uint32_t>(gui)));
    NetHandle* u = using_handle();
    si_pop_space_frame();
    return reinterpret_cast<Word>(u);
  });
}

// 15: whether a name is defined for a GUI object: in its namespace (a
// class's members as they are found there) or that of an object above it.
Word m15_defined(void*, Word gui, Word name) {
  std::u16string n = program_text(name);
  return interpreter_word([&]() -> Word {
    if (n.empty() || gui <= 0 || gui > UINT32_MAX || !gui::entry_of(static_cast<uint32_t>(gui))) return 0;
    for (uint32_t h = static_cast<uint32_t>(gui); h; h = h == gui::ROOT_HANDLE ? 0 : gui::parent_of(h)) {
      Ref ns = h == gui::ROOT_HANDLE ? ns_root() : gui::ns_of_object(h);
      Ref sym = ns ? ns_symbol(ns, n, false) : 0;
      if (sym && name_class(sym) != 0) return 1;
      if (ns && (ns_flags(ns) & NS_CLASS)) return 0;  // a class's members only
    }
    return 0;
  });
}

// 20: the type handle of a held namespace: a NetType's own, a NetClient's
// object's type (borrowed: the NetType's lives while it does; the type of
// an object is kept with the held namespace's object as a cast).
Word m20_type_of(void*, Word ref) {
  return interpreter_word([&]() -> Word {
    Ref ns = ns_of_ref(held_value(ref));
    uint32_t n = 0, cast = 0;
    ObjectKind k = ns ? object_kind(ns, &n, &cast) : OBJ_NONE;
    if (k == OBJ_TYPE) return reinterpret_cast<Word>(net_handle_of(n));
    if (k != OBJ_CLIENT) return 0;
    if (cast) return reinterpret_cast<Word>(net_handle_of(cast));
    return 0;
  });
}

// 21: an OLEClient object around a COM interface (the caller keeps its own
// reference): the held number of its namespace in *slot (0 for a null
// interface); 0, or -1 when no object could be made (the slot cleared).
Word m21_ole_client(void*, Word unknown, Word slot) {
  if (slot) *reinterpret_cast<Word*>(slot) = 0;
  if (!unknown) return 0;
  return interpreter_word(
      [&]() -> Word {
        if (!com::g_object_of_interface) return -1;
        LocalRoots r(1);
        r.set(0, com::g_object_of_interface(reinterpret_cast<void*>(unknown), com::VT_DISPATCH));
        Word number = hold(r.slot(0));
        if (!number) return -1;
        if (slot) *reinterpret_cast<Word*>(slot) = number;
        return 0;
      },
      -1);
}

// 22: the namespace behind a data binding (index, tag), held: its number,
// also written to *result; 0 when there is none.
Word m22_binding_space(void*, Word index, Word tag, Word result) {
  Word number = interpreter_word([&]() -> Word {
    if (index <= 0 || index > INT32_MAX) return 0;
    Ref ns = databind_namespace_of(static_cast<uint32_t>(index), static_cast<int32_t>(tag));
    Ref ref = ns ? W(ns, NSW_REF) : 0;
    if (!ref) return 0;
    LocalRoots r(1);
    r.hold(0, ref);
    return hold(r.slot(0));
  });
  if (result) *reinterpret_cast<Word*>(result) = number;
  return number;
}

// A data binding's request (19's code 69), a block of 8-byte words: 1 the
// binding's index, 2 its tag, 3 a type the answer is converted to (a
// library handle, or 0), 4 the item or row (-1 none), 5 the operation (as
// the binding's own list asks: 0 get, 1 append, 2 delete, 3 set, 4 index
// of, 6 get row, 8 navigate, 9 set at the path, 10 delete a row at the
// path, 11 insert a row), 6 the status given back (0; -3 the binding has
// gone or its tag differs; -4 the answer could not be converted), 7 the
// path's address (32-bit row and column indices, pairs), 8 its length in
// words, 9 the value sent (a value tree taken over, as method 3's
// argument: the word is cleared), 10 the answer given back (a value tree,
// the receiver's), 11 1 when an answer is given, 12 a name (UTF-16) or 0.
// 0 when served; an APL error's event number; -1 for a block that cannot
// be read or an interpreter that does not serve.
struct BindingAsk {
  NetValue args{};
  NetValue result{};
  std::u16string message;
};

int binding_ask_run(void* p) {
  auto* k = static_cast<BindingAsk*>(p);
  return g_databind_serve ? g_databind_serve(&k->args, &k->result, &k->message) : EN_DOMAIN;
}

void binding_value_drop(NetValue* v) {
  value_drop_handles(v);
  net_value_clear(v);
}

Word binding_request(Word* b) {
  constexpr int64_t kMostPath = 1 << 16;
  if (!b || b[8] < 0 || b[8] > kMostPath || (b[8] && !b[7])) return -1;
  auto* sent = reinterpret_cast<NetValue*>(b[9]);
  b[9] = 0;
  b[6] = 0;
  b[10] = 0;
  b[11] = 0;
  BindingAsk k;
  std::vector<NetValue> items = {nv_int(b[5]), nv_int(b[1]), nv_int(b[2]), nv_int(b[4]), NetValue{}, NetValue{},
                                 NetValue{}};
  if (sent) {
    items[4] = *sent;
    std::free(sent);
  } else {
    items[4].tag = NV_NULL;
  }
  std::vector<NetValue> path;
  auto* q = reinterpret_cast<const int32_t*>(b[7]);
  for (int64_t j = 0; j < b[8]; ++j) path.push_back(nv_int(q[j]));
  items[6].tag = NV_NULL;
  try {
    items[5] = nv_list(path);
    if (b[12]) items[6] = nv_text(program_text(b[12]));
  } catch (...) {
    for (NetValue& v : items) binding_value_drop(&v);
    return -1;
  }
  try {
    k.args = nv_list(items);  // cleared when it fails
  } catch (...) {
    return -1;
  }
  Word en = 0;
  int e = 0;
  if (!on_interpreter(binding_ask_run, &k, &e)) en = -1;
  else en = e;
  binding_value_drop(&k.args);
  NetValue* list = k.result.tag == NV_ARRAY && k.result.elem == 0 && k.result.count == 2
                       ? static_cast<NetValue*>(k.result.data) : nullptr;
  if (!en && list) {
    b[6] = list[0].i;
    NetValue answer = list[1];
    list[1] = NetValue{};
    auto* type = reinterpret_cast<NetHandle*>(b[3]);
    if (b[6] == 0 && type) {
      // The answer as the type asked for.
      BridgeContext* c = ctx_of(type);
      NetValue cast{};
      if (!c || !c->m36_cast || c->m36_cast(c, starvok(), type, &answer, &cast) != 0) {
        net_value_clear(&cast);
        binding_value_drop(&answer);
        b[6] = -4;
      } else {
        binding_value_drop(&answer);
        answer = cast;
      }
    }
    if (b[6] == 0) {
      auto* out = static_cast<NetValue*>(std::calloc(1, sizeof(NetValue)));
      if (out) {
        *out = answer;
        b[10] = reinterpret_cast<Word>(out);
        b[11] = 1;
      } else {
        binding_value_drop(&answer);
        en = EN_WS_FULL;
      }
    } else {
      binding_value_drop(&answer);
    }
  }
  binding_value_drop(&k.result);
  return en;
}

// 19: a request record {code, words…}: code 5 is method 5 (words 1 to 4),
// code 7 starts a class from a start block of 12 words (words 1 and 2 the
// image and its length, 3 and 4 the domain and a second handle, 6 and 7
// the assembly and class names, 8 the result address, 9 the domain name,
// 10 the context), code 69 a data binding's request (word 1 its block, as
// binding_request says); any other code -1.
Word m19_request(void* self, Word record) {
  auto* w = reinterpret_cast<const Word*>(record);
  if (!w) return -1;
  if (w[0] == 69) return binding_request(reinterpret_cast<Word*>(w[1]));
  if (w[0] == 5) return m5_instance(self, w[1], w[2], w[3], w[4]);
  if (w[0] == 7) {
    auto* b = reinterpret_cast<const Word*>(w[1]);
    if (!b) return -1;
    return m4_start_class(self, b[3], b[4], b[10], b[1], b[2], b[6], b[7], b[9], b[8]);
  }
  return -1;
}

// ---------------------------------------------------------------- the others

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
    reinterpret_cast<const void*>(&m0_type_handle),    // 0 .NET handle of a held namespace
    reinterpret_cast<const void*>(&m1_object_new),     // 1 a NetClient for a handle
    reinterpret_cast<const void*>(&m2_exception),      // 2 an exception object
    reinterpret_cast<const void*>(&m3_run),            // 3 run APL
    reinterpret_cast<const void*>(&m4_start_class),    // 4 start a class
    reinterpret_cast<const void*>(&m5_instance),       // 5 an APL object for an object
    reinterpret_cast<const void*>(&m6_close),          // 6 close a GUI object
    reinterpret_cast<const void*>(&word0),             // 7
    reinterpret_cast<const void*>(&m8_check),          // 8 workspace check
    reinterpret_cast<const void*>(&m9_run),            // 9 run APL (no GUI object)
    reinterpret_cast<const void*>(&m10_using_count),   // 10 name through ⎕USING
    reinterpret_cast<const void*>(&m11_sink),          // 11 store a sink handle
    reinterpret_cast<const void*>(&m12_object_handle), // 12 object handle of a GUI object
    reinterpret_cast<const void*>(&m13_object_for),    // 13 object for a handle
    reinterpret_cast<const void*>(&m14_using),         // 14 using handle
    reinterpret_cast<const void*>(&m15_defined),       // 15 name defined
    reinterpret_cast<const void*>(&word0),             // 16
    reinterpret_cast<const void*>(&word1),             // 17
    reinterpret_cast<const void*>(&m18_start),         // 18 start the interpreter
    reinterpret_cast<const void*>(&m19_request),       // 19 request executor
    reinterpret_cast<const void*>(&m20_type_of),       // 20 type handle of a held namespace
    reinterpret_cast<const void*>(&m21_ole_client),    // 21 an OLEClient for an interface
    reinterpret_cast<const void*>(&m22_binding_space), // 22 namespace of a binding
};
const Interface kInterface{kTable};

}  // namespace

int hosted_ending_now() { return hosted_ending(); }

int held_let_go(int64_t number) {
  if (number <= 0 || number > UINT32_MAX) return 0;
  return static_cast<int>(interpreter_word([&]() -> Word {
    if (!handle_live(static_cast<uint32_t>(number))) return 0;
    handle_detach(static_cast<uint32_t>(number));
    return 1;
  }));
}
}  // namespace tv::dotnet

extern "C" {

// The .NET callback interface of the interpreter in this library.
TARVOK_API const void* Tarvok_NetCallbackInterface(void) { return &tv::dotnet::kInterface; }

// Lets go a workspace value the callback interface handed out (methods 1,
// 13, 21, 22): 1 when the number was live, else 0.
TARVOK_API int Tarvok_NetRelease(int64_t number) { return tv::dotnet::held_let_go(number); }

// The program hosting the interpreter ends: the interpreter's thread stops
// for good before the process's exit takes this library down.
// The number of calls of exported members on the program's threads given up
// then: the program's end waits for as many to be back in managed code.
TARVOK_API int Tarvok_NetHostEnding(void) { return tv::dotnet::hosted_ending_now(); }

}  // extern "C"
