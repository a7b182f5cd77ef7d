// bridge141_unicode.so: the .NET runtime (Mono) embedded behind the C entry
// points and context methods of dotnet/bridge_abi.h. The managed half,
// Tarvok.Bridge.dll (built from Tarvok.Bridge.cs by mcs), lies beside this
// library and does the late binding; this half converts values and keeps
// objects alive through GC handles. Every managed call passes an exception
// out-argument, and every managed entry catches what it throws, so no
// managed unwinding crosses a native frame; no C++ exception leaves here.
#include <dlfcn.h>
#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/debug-helpers.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/mono-gc.h>
#include <mono/metadata/object.h>
#include <mono/metadata/threads.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <vector>
#include <mutex>
#include <thread>
#include <type_traits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dotnet/bridge/bridge_internal.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

using namespace bridge;

namespace bridge {


MonoDomain* g_root = nullptr;
// Inside a .NET program that started the interpreter: its runtime is used,
// and the first context serves its root domain.
bool g_in_host = false;
struct Context;
Context* g_host_context = nullptr;
// Every context made: records of unloaded domains stay, as handles to them
// may still be out.
Context* g_contexts[4096];
int g_context_count = 0;
std::atomic<int64_t> g_live{0};
int g_counter = 0;


Context* ctx_of(BridgeContext* b) { return reinterpret_cast<Context*>(b); }

std::string module_folder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&module_folder), &info) || !info.dli_fname) return ".";
  std::string p = info.dli_fname;
  size_t k = p.rfind('/');
  return k == std::string::npos ? std::string(".") : p.substr(0, k);
}

std::string utf8_of(const char16_t* s) {
  std::string out;
  if (!s) return out;
  for (size_t i = 0; s[i]; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

size_t u16len(const char16_t* s) {
  size_t n = 0;
  while (s && s[n]) ++n;
  return n;
}

// A thread the runtime has not seen yet (an APL thread's worker) is
// attached to it on its first call.
// The per-call thread-locals are read at every call: the initial-exec model
// reaches them without a lookup (a few bytes of the static TLS reserve).
#define HOT_TLS [[gnu::tls_model("initial-exec")]]
HOT_TLS thread_local bool t_attached = false;

// The signals the runtime's own handlers take among those it may send to a
// thread: its suspend, restart and abort signals, whichever numbers it chose
// when it started (the first real-time signals free then, here mostly 35 to
// 37; never the same in a .NET program's runtime as in ours). A thread the
// runtime knows must let them through: the interpreter's workers start with
// every signal blocked, and a collection asks such a thread to stop with a
// signal that never arrives, so it waited for ever (any collection while an
// APL thread that had called .NET lived on, and a hosted program's exit).
sigset_t g_runtime_signals;
bool g_runtime_signals_known = false;

void find_runtime_signals() {
  sigemptyset(&g_runtime_signals);
  Dl_info runtime{};
  if (!dladdr(reinterpret_cast<void*>(&mono_thread_attach), &runtime) || !runtime.dli_fbase) return;
  auto sent_to_threads = [](int s) { return s == SIGPWR || s == SIGXCPU || (s >= SIGRTMIN && s <= SIGRTMAX); };
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction sa {};
    if (!sent_to_threads(s) || sigaction(s, nullptr, &sa) != 0) continue;
    void* h = sa.sa_flags & SA_SIGINFO ? reinterpret_cast<void*>(sa.sa_sigaction) : reinterpret_cast<void*>(sa.sa_handler);
    if (h == reinterpret_cast<void*>(SIG_DFL) || h == reinterpret_cast<void*>(SIG_IGN)) continue;
    Dl_info at{};
    if (dladdr(h, &at) && at.dli_fbase == runtime.dli_fbase) sigaddset(&g_runtime_signals, s);
  }
  g_runtime_signals_known = true;
}

void unblock_suspend_signals() {
  if (g_runtime_signals_known) pthread_sigmask(SIG_UNBLOCK, &g_runtime_signals, nullptr);
}

// The runtime's own entries for a thread that leaves managed work for a
// while (exported by it, not in its installed headers).
extern "C" void* mono_threads_enter_gc_safe_region_unbalanced(void** stackdata);
extern "C" void mono_threads_exit_gc_safe_region_unbalanced(void* cookie, void** stackdata);
extern "C" void* mono_threads_enter_gc_unsafe_region_unbalanced(void** stackdata);
extern "C" void mono_threads_exit_gc_unsafe_region_unbalanced(void* cookie, void** stackdata);
extern "C" void mono_thread_info_detach(void);
extern "C" void* mono_thread_info_current_unchecked(void);

// Inside a .NET program the runtime stops threads cooperatively: a thread
// it knows as running is waited for until it reaches managed code, by every
// collection and by the program's exit, which also waits for the threads
// it knows to end. The threads this library attaches (the interpreter's
// own, which waits for ever at its top level, the helpers parked for their
// next job, an APL thread's worker) stay in native code, so there each
// leaves the runtime when its call is done and is marked as outside
// managed work until its next call (a thread of the program itself, known
// before its call, is left as it is).
//
// The program's end (its Main returning, Environment.Exit) first waits for
// the threads it knows that are not background threads, then aborts every
// thread it still knows and waits for each to end. Threads of ours never
// end (they wait for their next job; the interpreter's stops for good), so
// they count as background threads (as threads that enter managed code
// from outside do in .NET), and from the program's end on a thread of ours
// that leaves the runtime after its call leaves it wholly: its record goes,
// which is what that last wait waits for.
HOT_TLS thread_local bool t_ours = false;        // attached here, not by the program
HOT_TLS thread_local void* t_outside = nullptr;  // the runtime's mark while outside
std::atomic<bool> g_program_ends{false};         // the program ends (ProgramEnding)

mono_bool not_waited_for(MonoThread*) { return 0; }

// A thread about to run managed work: the runtime's signals reach it, and
// a thread of ours marked as outside managed work is taken back in (one
// the runtime does not know yet is ours when no domain is set on it).
void come_back_inside() {
  unblock_suspend_signals();
  if (t_outside) {
    void* stack = nullptr;
    mono_threads_exit_gc_safe_region_unbalanced(t_outside, &stack);
    t_outside = nullptr;
  } else {
    t_ours = mono_domain_get() == nullptr;
  }
}

void attach_thread(MonoDomain* d) {
  if (!t_attached && d) {
    come_back_inside();
    MonoThread* t = mono_thread_attach(d);
    if (g_in_host && t_ours && t) mono_thread_set_manage_callback(t, not_waited_for);
    t_attached = true;
  }
}

// True when the thread left the runtime wholly (the program ends). The
// flag is read after the thread left the runtime's list of threads: a
// thread the runtime's last wait found on it sees the flag set.
bool detach_thread() {
  if (!t_attached) return false;
  if (MonoThread* t = mono_thread_current()) mono_thread_detach(t);
  t_attached = false;
  if (!g_in_host || !t_ours || !(g_program_ends.load() || mono_runtime_is_shutting_down())) return false;
  mono_thread_info_detach();
  return true;
}

// The calling thread leaves the runtime wholly and for good (the program
// ends), wherever it is: inside a call of the library's too, where the
// runtime counts it as outside managed code (leaving takes the runtime's
// own locks, which must find it inside).
void leave_for_good() {
  if (!t_attached) return;
  void* stack = nullptr;
  mono_threads_enter_gc_unsafe_region_unbalanced(&stack);
  detach_thread();
}

// A call waiting for the interpreter was given up as the program ends (the
// interpreter's thread has stopped for good): a thread of ours stops for
// good here, out of the runtime wholly. Back in managed code it would meet
// the abort the runtime's end sends every thread it knows, which the
// runtime cannot raise safely as the thread leaves a call of native code
// then (it crashed now and then); what it served has stopped anyway. (A
// thread of the program's returns "ended" and stops in managed code,
// Export.Failed: one the runtime started cannot leave it, the runtime
// joins it once it does.) left(ctx) tells that it is out.
[[noreturn]] void stop_for_good(void (*left)(void*), void* ctx) {
  if (mono_thread_info_current_unchecked()) {
    void* stack = nullptr;
    mono_threads_enter_gc_unsafe_region_unbalanced(&stack);
    if (MonoThread* t = mono_thread_current()) mono_thread_detach(t);
    t_attached = false;
    mono_thread_info_detach();
  }
  if (left) left(ctx);
  for (;;) pause();
}

// After a call: a thread of ours leaves the runtime inside a .NET program.
void leave_after_call() {
  if (!g_in_host || !t_ours || !t_attached) return;
  if (detach_thread()) return;
  void* stack = nullptr;
  t_outside = mono_threads_enter_gc_safe_region_unbalanced(&stack);
}

void enter(Context* c) {
  attach_thread(c->domain);
  if (mono_domain_get() != c->domain) mono_domain_set(c->domain, false);
}

// The failure of the calling thread's last call (each thread its own: APL
// threads' calls run on their own OS threads at once).
thread_local NetHandle* t_exception = nullptr;
thread_local char16_t t_message[256];

NetHandle* handle_new(Context* c, MonoObject* o) {
  auto* h = static_cast<NetHandle*>(std::malloc(sizeof(NetHandle)));
  if (!h) return nullptr;
  h->magic = MAGIC;
  h->domain_id = c->domain_id;
  h->context = &c->pub;
  h->flags = 1;
  h->gchandle = mono_gchandle_new(o, false);
  h->fast = nullptr;
  ++g_live;
  return h;
}

MonoObject* target(NetHandle* h) {
  if (!h || h->magic != MAGIC || !h->gchandle) return nullptr;
  return mono_gchandle_get_target(h->gchandle);
}

// A managed call; the exception (if any) in *exc.
MonoObject* invoke(Context* c, MonoMethod* m, void** args, MonoObject** exc) {
  enter(c);
  *exc = nullptr;
  return mono_runtime_invoke(m, nullptr, args, exc);
}

void set_message16(Context*, MonoString* s) {
  size_t k = 0;
  if (s) {
    const mono_unichar2* p = mono_string_chars(s);
    size_t n = static_cast<size_t>(mono_string_length(s));
    for (; k < n && k < 255; ++k) t_message[k] = p[k];
  }
  t_message[k] = 0;
}

// A managed exception that escaped anyway: EXCEPTION with it as the
// current exception.
int escaped(Context* c, MonoObject* exc) {
  t_exception = handle_new(c, exc);
  return EV_EXCEPTION;
}

// The event of a Failure result (its exception kept).
int failure_event(Context* c, MonoObject* r) {
  MonoObject* exc = nullptr;
  void* a[1] = {r};
  MonoObject* ev = invoke(c, c->fail_event, a, &exc);
  if (exc || !ev) return EV_DOMAIN;
  int e = *static_cast<int*>(mono_object_unbox(ev));
  if (e == EV_EXCEPTION) {
    MonoObject* err = invoke(c, c->fail_error, a, &exc);
    if (exc || !err) return EV_DOMAIN;
    t_exception = handle_new(c, err);
  } else {
    MonoObject* msg = invoke(c, c->fail_message, a, &exc);
    set_message16(c, exc ? nullptr : reinterpret_cast<MonoString*>(msg));
  }
  return e;
}

bool is_failure(Context* c, MonoObject* r) { return r && mono_object_get_class(r) == c->failure; }

// ---------------------------------------------------------------- values (bridge_values.cpp)

// ---------------------------------------------------------------- methods

int m0_flags(BridgeContext*, STarvok*, uint32_t* flags) {
  *flags = 0;
  return 0;
}

void m7_release(BridgeContext*, STarvok*, NetHandle* h) {
  if (!h || h->magic != MAGIC) return;
  // The handles of an unloaded domain went with it.
  if (h->gchandle && h->context && h->context->usable) mono_gchandle_free(h->gchandle);
  h->magic = 0;
  std::free(h->fast);
  std::free(h);
  --g_live;
}

int m16_find_type(BridgeContext* b, STarvok*, NetHandle* using_list, const char16_t* name, NetHandle** type) {
  Context* c = ctx_of(b);
  *type = nullptr;
  MonoObject* u = target(using_list);
  if (!u) return 0;
  void* args[2] = {u, mono_string_new_utf16(c->domain, reinterpret_cast<const mono_unichar2*>(name),
                                            static_cast<int32_t>(u16len(name)))};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->find_type, args, &exc);
  if (exc || !r) return 0;
  *type = handle_new(c, r);
  return *type ? 1 : 0;
}

int m17_namespace(BridgeContext* b, STarvok*, NetHandle* using_list, const char16_t* name) {
  Context* c = ctx_of(b);
  MonoObject* u = target(using_list);
  if (!u) return 0;
  void* args[2] = {u, mono_string_new_utf16(c->domain, reinterpret_cast<const mono_unichar2*>(name),
                                            static_cast<int32_t>(u16len(name)))};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->is_namespace, args, &exc);
  return !exc && r && *static_cast<uint8_t*>(mono_object_unbox(r)) ? 1 : 0;
}

NetHandle* m35_using(BridgeContext* b, STarvok*, NetHandle*, const char16_t* assemblies) {
  Context* c = ctx_of(b);
  void* args[1] = {mono_string_new_utf16(c->domain, reinterpret_cast<const mono_unichar2*>(assemblies),
                                         static_cast<int32_t>(u16len(assemblies)))};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->make_using, args, &exc);
  if (exc || !r || is_failure(c, r)) return nullptr;
  return handle_new(c, r);
}

int m5_member(BridgeContext* b, STarvok*, NetHandle* object, NetHandle* type, const char16_t* name,
              NetHandle** member, int* flags) {
  Context* c = ctx_of(b);
  *member = nullptr;
  *flags = 0;
  MonoObject* t = target(type);
  MonoObject* o = target(object);
  MonoObject* exc = nullptr;
  if (!t && o) {
    void* a[1] = {o};
    t = invoke(c, c->type_of, a, &exc);
  }
  if (!t || exc) return 0;
  mono_bool is_type = o == nullptr;
  void* args[3] = {t, mono_string_new_utf16(c->domain, reinterpret_cast<const mono_unichar2*>(name),
                                            static_cast<int32_t>(u16len(name))),
                   &is_type};
  MonoObject* r = invoke(c, c->member, args, &exc);
  if (exc || !r) return 0;
  *member = handle_new(c, r);
  if (mono_object_get_class(r) != c->member_ref) return 4;
  MonoClassField* fk = mono_class_get_field_from_name(c->member_ref, "Kind");
  MonoClassField* fi = mono_class_get_field_from_name(c->member_ref, "Indexed");
  MonoClassField* fn = mono_class_get_field_from_name(c->member_ref, "Niladic");
  MonoClassField* fa = mono_class_get_field_from_name(c->member_ref, "CallableAlone");
  int kind = 0;
  mono_bool indexed = 0, niladic = 0, alone = 0;
  mono_field_get_value(r, fk, &kind);
  mono_field_get_value(r, fi, &indexed);
  mono_field_get_value(r, fn, &niladic);
  mono_field_get_value(r, fa, &alone);
  if (indexed & 0xFF) *flags |= 4;
  if (niladic & 0xFF) *flags |= 2;
  if (alone & 0xFF) *flags |= 8;
  return kind;
}

// A number given to a static method that takes one and has no overloads
// (MemberRef.Fast, found by the managed half at the first call): called
// directly, as the embedding API calls it, or, when it gives a number,
// through the runtime's native entry to it (no boxing, no reflection; its
// exception comes back in the out-argument). False: the general path.
struct FastEntry {
  void* thunk;  // the native entry, or null: mono_runtime_invoke
  MonoMethod* method;
  int32_t arg, ret;  // 1 double, 2 int, 3 long (ret 0: another type)
};

FastEntry* fast_entry(Context* c, NetHandle* member) {
  if (void* known = __atomic_load_n(&member->fast, __ATOMIC_ACQUIRE)) return static_cast<FastEntry*>(known);
  if (!c->f_fast || !c->f_fast_arg || !c->f_fast_ret) return nullptr;
  MonoObject* m = target(member);
  if (!m || mono_object_get_class(m) != c->member_ref) return nullptr;
  void* fast = nullptr;
  mono_field_get_value(m, c->f_fast, &fast);
  if (!fast) return nullptr;
  int32_t arg = 0, ret = 0;
  mono_field_get_value(m, c->f_fast_arg, &arg);
  mono_field_get_value(m, c->f_fast_ret, &ret);
  auto* f = static_cast<FastEntry*>(std::malloc(sizeof(FastEntry)));
  if (!f) return nullptr;
  f->method = static_cast<MonoMethod*>(fast);
  f->arg = arg;
  f->ret = ret;
  f->thunk = ret >= 1 && ret <= 3 ? mono_method_get_unmanaged_thunk(f->method) : nullptr;
  // APL threads' workers may find it at once: the first one kept.
  void* none = nullptr;
  if (!__atomic_compare_exchange_n(&member->fast, &none, f, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    std::free(f);
    return static_cast<FastEntry*>(none);
  }
  return f;
}

template <class R, class A>
R thunk_call(void* thunk, A a, MonoException** exc) {
  return reinterpret_cast<R (*)(A, MonoException**)>(thunk)(a, exc);
}

template <class A>
void thunk_result(const FastEntry* f, A a, NetValue* result, MonoException** exc) {
  if (f->ret == 1) {
    result->tag = NV_FLOAT;
    result->f = thunk_call<double>(f->thunk, a, exc);
  } else {
    result->tag = NV_INT;
    result->i = f->ret == 2 ? thunk_call<int32_t>(f->thunk, a, exc) : thunk_call<int64_t>(f->thunk, a, exc);
  }
}

bool fast_call(Context* c, NetHandle* member, const NetValue* arg, NetValue* result, int* ev) {
  if (arg->tag != NV_FLOAT && arg->tag != NV_INT) return false;
  FastEntry* f = fast_entry(c, member);
  if (!f) return false;
  union {
    double d;
    int32_t i;
    int64_t l;
  } v{};
  if (f->arg == 1) v.d = arg->tag == NV_FLOAT ? arg->f : static_cast<double>(arg->i);
  else if (f->arg == 2 && arg->tag == NV_INT && arg->i >= INT32_MIN && arg->i <= INT32_MAX) v.i = static_cast<int32_t>(arg->i);
  else if (f->arg == 3 && arg->tag == NV_INT) v.l = arg->i;
  else return false;
  enter(c);
  if (f->thunk) {
    MonoException* exc = nullptr;
    if (f->arg == 1) thunk_result(f, v.d, result, &exc);
    else if (f->arg == 2) thunk_result(f, v.i, result, &exc);
    else thunk_result(f, v.l, result, &exc);
    if (exc) {
      *result = NetValue{};
      *ev = escaped(c, reinterpret_cast<MonoObject*>(exc));
    } else {
      *ev = 0;
    }
    return true;
  }
  void* args[1] = {&v};
  MonoObject* exc = nullptr;
  MonoObject* r = mono_runtime_invoke(f->method, nullptr, args, &exc);
  *ev = exc ? escaped(c, exc) : from_managed(c, r, result);
  return true;
}

int m9_call(BridgeContext* b, STarvok*, NetHandle* object, NetHandle* member, const NetValue* arg, NetValue* result) {
  Context* c = ctx_of(b);
  *result = NetValue{};
  enter(c);
  int fast_ev = 0;
  if (arg && !object && fast_call(c, member, arg, result, &fast_ev)) return fast_ev;
  bool bad = false;
  enter(c);
  MonoObject* a = arg ? to_managed(c, arg, &bad) : nullptr;
  if (bad) return EV_DOMAIN;
  Kept keep(a);
  mono_bool has = arg != nullptr;
  void* args[5] = {target(member), target(object), a, &has, nullptr};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->call, args, &exc);
  return lent_result_of(c, r, exc, result);
}

// A list of n type handles as a Type[] (null entries stay null), or null;
// *bad when one is no type.
MonoArray* type_list(Context* c, NetHandle** types, int n, bool* bad) {
  if (!types || n <= 0 || !c->type_class) return nullptr;
  for (int k = 0; k < n; ++k)
    if (types[k] && !mono_object_isinst(target(types[k]), c->type_class)) {
      *bad = true;
      return nullptr;
    }
  MonoArray* a = mono_array_new(c->domain, c->type_class, static_cast<uintptr_t>(n));
  for (int k = 0; k < n; ++k) mono_array_setref(a, k, types[k] ? target(types[k]) : nullptr);
  return a;
}

int m63_call_typed(BridgeContext* b, STarvok*, NetHandle* object, NetHandle* member, const NetValue* arg,
                   NetHandle** types, int ntypes, NetHandle** casts, int ncasts, NetValue* result) {
  Context* c = ctx_of(b);
  *result = NetValue{};
  bool bad = false;
  enter(c);
  MonoObject* a = arg ? to_managed(c, arg, &bad) : nullptr;
  if (bad) return EV_DOMAIN;
  Kept keep(a);
  MonoArray* t = type_list(c, types, ntypes, &bad);
  Kept keep_t(t);
  MonoArray* k = bad ? nullptr : type_list(c, casts, ncasts, &bad);
  if (bad) return EV_DOMAIN;
  mono_bool has = arg != nullptr;
  void* args[6] = {target(member), target(object), a, &has, t, k};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->call_typed, args, &exc);
  return lent_result_of(c, r, exc, result);
}

int m15_set(BridgeContext* b, STarvok*, NetHandle* object, NetHandle* member, const NetValue* value,
            const NetValue* index) {
  Context* c = ctx_of(b);
  bool bad = false;
  enter(c);
  MonoObject* v = to_managed(c, value, &bad);
  Kept keep(v);
  MonoObject* ix = index && !bad ? to_managed(c, index, &bad) : nullptr;
  if (bad) return EV_DOMAIN;
  mono_bool has = index != nullptr;
  void* args[5] = {target(member), target(object), v, ix, &has};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->set, args, &exc);
  NetValue none{};
  int ev = result_of(c, r, exc, &none);
  net_value_clear(&none);
  return ev;
}

int m32_new(BridgeContext* b, STarvok*, NetHandle* type, const NetValue* arg, NetHandle** types, int ntypes,
            NetHandle** casts, int ncasts, NetValue* result) {
  Context* c = ctx_of(b);
  *result = NetValue{};
  bool bad = false;
  enter(c);
  MonoObject* a = arg ? to_managed(c, arg, &bad) : nullptr;
  if (bad) return EV_DOMAIN;
  Kept keep(a);
  MonoArray* t = type_list(c, types, ntypes, &bad);
  Kept keep_t(t);
  MonoArray* k = bad ? nullptr : type_list(c, casts, ncasts, &bad);
  if (bad) return EV_DOMAIN;
  mono_bool has = arg != nullptr;
  void* args[5] = {target(type), a, &has, t, k};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->create, args, &exc);
  return result_of(c, r, exc, result);
}

NetHandle* m4_type_of(BridgeContext* b, STarvok*, NetHandle* object) {
  Context* c = ctx_of(b);
  MonoObject* o = target(object);
  if (!o) return nullptr;
  void* a[1] = {o};
  MonoObject* exc = nullptr;
  MonoObject* t = invoke(c, c->type_of, a, &exc);
  return exc || !t ? nullptr : handle_new(c, t);
}

NetHandle* m59_own_type(BridgeContext* b, STarvok*, NetHandle* object, NetHandle* seen) {
  Context* c = ctx_of(b);
  MonoObject* o = target(object);
  MonoObject* s = target(seen);
  if (!o || !s) return nullptr;
  void* a[1] = {o};
  MonoObject* exc = nullptr;
  MonoObject* t = invoke(c, c->type_of, a, &exc);
  // A runtime type is one object per type in a domain.
  return exc || !t || t == s ? nullptr : handle_new(c, t);
}

// A value's items in ravel order as a one-dimensional array (a shallow
// view: the data is the value's).
NetValue raveled(const NetValue* v) {
  NetValue r = *v;
  if (r.tag == NV_ARRAY) {
    r.rank = 1;
    r.shape[0] = r.count;
  }
  return r;
}

// The managed objects of a table call are kept and read again just before
// the call: making many objects may have moved them.

int m87_table_write(BridgeContext* b, STarvok*, NetHandle* table, const NetValue* data, const NetValue* mask,
                    const NetValue* rows) {
  Context* c = ctx_of(b);
  enter(c);
  if (!target(table) || data->tag != NV_ARRAY || data->rank != 1 || data->elem != 0) return EV_DOMAIN;
  bool bad = false;
  MonoObject* made = to_managed(c, data, &bad);
  Kept keep_items(made);
  NetValue flat_mask = raveled(mask);
  made = mask->tag == NV_ARRAY && !bad ? to_managed(c, &flat_mask, &bad) : nullptr;
  Kept keep_mask(made);
  made = rows->tag == NV_ARRAY && !bad ? to_managed(c, rows, &bad) : nullptr;
  Kept keep_at(made);
  int ev = EV_DOMAIN;
  if (!bad && keep_items.handle()) {
    int64_t nr = data->i, nc = data->count;
    void* args[6] = {target(table), keep_items.get(), &nr, &nc, keep_mask.get(), keep_at.get()};
    MonoObject* exc = nullptr;
    MonoObject* r = invoke(c, c->table_write, args, &exc);
    NetValue none{};
    ev = result_of(c, r, exc, &none);
    net_value_clear(&none);
  }
  return ev;
}

int m88_table_read(BridgeContext* b, STarvok*, NetHandle* table, const NetValue* nulls, const NetValue* rows,
                   NetValue* result) {
  Context* c = ctx_of(b);
  *result = NetValue{};
  enter(c);
  if (!target(table)) return EV_DOMAIN;
  bool bad = false;
  MonoObject* made = nulls->tag != NV_NONE ? to_managed(c, nulls, &bad) : nullptr;
  Kept keep_none(made);
  made = rows->tag == NV_ARRAY && !bad ? to_managed(c, rows, &bad) : nullptr;
  Kept keep_at(made);
  int ev = EV_DOMAIN;
  if (!bad) {
    void* args[3] = {target(table), keep_none.get(), keep_at.get()};
    MonoObject* exc = nullptr;
    MonoObject* r = invoke(c, c->table_read, args, &exc);
    ev = result_of(c, r, exc, result);
  }
  return ev;
}

int m42_message(BridgeContext* b, STarvok*, NetHandle* e, char16_t* buf, int capacity) {
  Context* c = ctx_of(b);
  MonoObject* o = target(e);
  if (!o || capacity <= 0) return 0;
  void* a[1] = {o};
  MonoObject* exc = nullptr;
  MonoObject* s = invoke(c, c->ex_message, a, &exc);
  if (exc || !s) return 0;
  int n = mono_string_length(reinterpret_cast<MonoString*>(s));
  std::memcpy(buf, mono_string_chars(reinterpret_cast<MonoString*>(s)),
              static_cast<size_t>(n < capacity ? n : capacity) * 2);
  return n;
}

int m48_text(BridgeContext* b, STarvok*, NetHandle* object, NetValue* result) {
  Context* c = ctx_of(b);
  void* a[1] = {target(object)};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->text, a, &exc);
  return result_of(c, r, exc, result);
}

NetHandle* m29_exception(BridgeContext* b, STarvok*, const char16_t* message) {
  Context* c = ctx_of(b);
  enter(c);
  void* a[1] = {mono_string_new_utf16(c->domain, reinterpret_cast<const mono_unichar2*>(message),
                                      static_cast<int32_t>(u16len(message)))};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->new_exception, a, &exc);
  return exc || !r ? nullptr : handle_new(c, r);
}

int m43_same(BridgeContext* b, STarvok*, NetHandle* x, NetHandle* y) {
  Context* c = ctx_of(b);
  void* a[2] = {target(x), target(y)};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->same, a, &exc);
  return exc || !r ? 1 : *static_cast<uint8_t*>(mono_object_unbox(r)) != 0;
}

NetHandle* m46_dup(BridgeContext* b, STarvok*, NetHandle* h) {
  MonoObject* o = target(h);
  return o ? handle_new(ctx_of(b), o) : nullptr;
}

int m52_grade(BridgeContext* b, STarvok*, NetHandle** items, int n, int up, int32_t* out) {
  Context* c = ctx_of(b);
  enter(c);
  MonoArray* a = mono_array_new(c->domain, mono_get_object_class(), static_cast<uintptr_t>(n));
  for (int k = 0; k < n; ++k) mono_array_setref(a, k, target(items[k]));
  mono_bool u = up != 0;
  void* args[2] = {a, &u};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->grade, args, &exc);
  if (exc) return escaped(c, exc);
  if (is_failure(c, r)) return failure_event(c, r);
  for (int k = 0; k < n; ++k) out[k] = mono_array_get(reinterpret_cast<MonoArray*>(r), int32_t, k);
  return 0;
}

NetHandle* m54_enum(BridgeContext* b, STarvok*, NetHandle* object) {
  Context* c = ctx_of(b);
  void* a[1] = {target(object)};
  if (!a[0]) return nullptr;
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->enumerator, a, &exc);
  if (exc || !r || is_failure(c, r)) return nullptr;
  return handle_new(c, r);
}

int m55_next(BridgeContext* b, STarvok*, NetHandle* e, NetValue* item, int* got) {
  Context* c = ctx_of(b);
  *got = 0;
  *item = NetValue{};
  void* a[1] = {target(e)};
  if (!a[0]) return 0;
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->next, a, &exc);
  if (!exc && r && mono_object_get_class(r) == c->void_class) return 0;
  int ev = result_of(c, r, exc, item);
  *got = ev == 0;
  return ev;
}

int m57_dyadic(BridgeContext* b, STarvok*, const NetValue* left, const NetValue* right, int code, NetValue* result,
               int* found) {
  Context* c = ctx_of(b);
  *found = 0;
  *result = NetValue{};
  bool bad = false;
  enter(c);
  MonoObject* l = to_managed(c, left, &bad);
  Kept keep(l);
  MonoObject* r = bad ? nullptr : to_managed(c, right, &bad);
  if (bad) return EV_DOMAIN;
  void* args[3] = {&code, l, r};
  MonoObject* exc = nullptr;
  MonoObject* z = invoke(c, c->dyadic, args, &exc);
  if (!exc && z && mono_object_get_class(z) == c->void_class) return 0;
  int ev = result_of(c, z, exc, result);
  *found = ev == 0;
  return ev;
}

int m58_monadic(BridgeContext* b, STarvok*, const NetValue* arg, int code, NetValue* result, int* found) {
  Context* c = ctx_of(b);
  *found = 0;
  *result = NetValue{};
  bool bad = false;
  enter(c);
  MonoObject* x = to_managed(c, arg, &bad);
  if (bad) return EV_DOMAIN;
  void* args[2] = {&code, x};
  MonoObject* exc = nullptr;
  MonoObject* z = invoke(c, c->monadic, args, &exc);
  if (!exc && z && mono_object_get_class(z) == c->void_class) return 0;
  int ev = result_of(c, z, exc, result);
  *found = ev == 0;
  return ev;
}

int m36_cast(BridgeContext* b, STarvok*, NetHandle* type, const NetValue* value, NetValue* result) {
  Context* c = ctx_of(b);
  *result = NetValue{};
  bool bad = false;
  enter(c);
  MonoObject* v = to_managed(c, value, &bad);
  if (bad || !target(type)) return EV_DOMAIN;
  void* args[2] = {target(type), v};
  MonoObject* exc = nullptr;
  MonoObject* z = invoke(c, c->cast, args, &exc);
  return result_of(c, z, exc, result);
}

NetHandle* m77_default(BridgeContext* b, STarvok*, NetHandle* object) {
  Context* c = ctx_of(b);
  void* a[1] = {target(object)};
  if (!a[0]) return nullptr;
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->default_member, a, &exc);
  return exc || !r ? nullptr : handle_new(c, r);
}

int m79_class(BridgeContext* b, STarvok*, NetHandle* object, NetValue* result) {
  Context* c = ctx_of(b);
  *result = NetValue{};
  void* a[1] = {target(object)};
  if (!a[0]) return EV_DOMAIN;
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->class_of, a, &exc);
  return result_of(c, r, exc, result);
}

NetHandle* m93_domain(BridgeContext* b, STarvok*) {
  Context* c = ctx_of(b);
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->domain_obj, nullptr, &exc);
  return exc || !r ? nullptr : handle_new(c, r);
}

int m94_dispose(BridgeContext* b, STarvok*, NetHandle** items, int n) {
  Context* c = ctx_of(b);
  for (int k = 0; k < n; ++k) {
    void* a[1] = {target(items[k])};
    MonoObject* exc = nullptr;
    MonoObject* r = invoke(c, c->dispose, a, &exc);
    if (exc) return escaped(c, exc);
    if (is_failure(c, r)) return failure_event(c, r);
  }
  return 0;
}

int m24_raise(BridgeContext* b, STarvok*, NetHandle* object, const char16_t* name, const NetValue* args) {
  Context* c = ctx_of(b);
  bool bad = false;
  enter(c);
  MonoObject* a = to_managed(c, args, &bad);
  if (bad || !target(object)) return EV_DOMAIN;
  Kept keep(a);
  void* argv[3] = {target(object),
                   mono_string_new_utf16(c->domain, reinterpret_cast<const mono_unichar2*>(name),
                                         static_cast<int32_t>(u16len(name))),
                   a};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->raise, argv, &exc);
  NetValue none{};
  int ev = result_of(c, r, exc, &none);
  net_value_clear(&none);
  return ev;
}

int64_t live_handles(BridgeContext*) { return g_live.load(); }

// ---------------------------------------------------------------- stacks

// The runtime knows each thread by its own stack: a call made on another
// stack of the thread (an APL thread's fiber) would show the collector
// frames it cannot scan. Such a call runs on a helper thread instead while
// the caller waits; calls on a thread's own stack run at once.
HOT_TLS thread_local uintptr_t t_stack_lo = 0;
HOT_TLS thread_local uintptr_t t_stack_hi = 0;

bool on_foreign_stack() {
  if (!t_stack_hi) {
    pthread_attr_t a;
    if (pthread_getattr_np(pthread_self(), &a) != 0) return false;
    void* addr = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&a, &addr, &size);
    pthread_attr_destroy(&a);
    t_stack_lo = reinterpret_cast<uintptr_t>(addr);
    t_stack_hi = t_stack_lo + size;
  }
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here < t_stack_lo || here >= t_stack_hi;
}

// Never destroyed: the helper still waits on them when the process exits.
std::mutex& g_helper_mu = *new std::mutex;
std::condition_variable& g_helper_cv = *new std::condition_variable;
void (*g_helper_job)(void*) = nullptr;  // guarded by g_helper_mu
void* g_helper_ctx = nullptr;
bool g_helper_done = false;
bool g_helper_started = false;

void helper_main() {
  unblock_suspend_signals();
  std::unique_lock<std::mutex> lk(g_helper_mu);
  for (;;) {
    g_helper_cv.wait(lk, [] { return g_helper_job != nullptr; });
    auto job = g_helper_job;
    void* ctx = g_helper_ctx;
    lk.unlock();
    job(ctx);
    leave_after_call();
    lk.lock();
    g_helper_job = nullptr;
    g_helper_done = true;
    g_helper_cv.notify_all();
  }
}

// Runs f on the helper thread and waits for it (one caller at a time: the
// interpreter's thread).
template <class F>
void helper_run(F& f) {
  std::unique_lock<std::mutex> lk(g_helper_mu);
  if (!g_helper_started) {
    std::thread(helper_main).detach();
    g_helper_started = true;
  }
  g_helper_job = [](void* p) { (*static_cast<F*>(p))(); };
  g_helper_ctx = &f;
  g_helper_done = false;
  g_helper_cv.notify_all();
  g_helper_cv.wait(lk, [] { return g_helper_done; });
}

// Once the interpreter's thread has run APL threads on stacks of their own,
// it stays known to the runtime only while one of its calls runs: a
// collection started by another thread could not stop it on such a stack.
std::atomic<bool> g_fibers{false};
HOT_TLS thread_local bool t_fibers = false;  // this thread runs stacks of its own
HOT_TLS thread_local int t_depth = 0;        // calls of this thread in progress

// The calling thread is about to run other stacks (an APL thread parks and
// others run): it leaves the runtime until its next call.
void leave_thread(BridgeContext*) {
  t_fibers = true;
  g_fibers = true;
  if (t_depth == 0 && g_in_host && t_ours) leave_after_call();
  else if (t_depth == 0) detach_thread();
}

// Native code of the interpreter's thread that managed code may be called
// back from (a toolkit's .NET binding): the runtime's wrapper of such a
// callback takes a thread it knows and finds outside managed work in and
// out again, but cannot take one it knows without its managed thread (a
// hosted interpreter's between calls, see leave_after_call). So the thread
// is attached meanwhile, as a background thread (the runtime's end does
// not wait for it while it waits in the toolkit), and left as after a call
// when the outermost pair ends.
extern "C" void* mono_threads_attach_coop(MonoDomain* domain, void** dummy);

// APL an event's handler or an exported member runs on the interpreter's
// thread sits under the caller's managed frames; it may wait (⎕DL, ⎕DQ)
// while APL threads run on stacks of their own, where the runtime could
// neither stop the thread nor scan its stack (a collection waited for
// ever). So meanwhile the thread is outside managed work, its stack seen
// as it was when the run began (the runtime here stops threads that way,
// see start_runtime), and a call of this library made then takes it back
// in for the call's length. Each pair of marks is taken whatever state the
// thread is in: the runtime's wrapper of an internal call may have left
// managed work already.
HOT_TLS thread_local int t_outside_runs = 0;  // such runs in progress, the last one outside now

struct Outside {
  void* in = nullptr;
  void* out = nullptr;
  Outside() {
    void* stack = nullptr;
    in = mono_threads_enter_gc_unsafe_region_unbalanced(&stack);
    out = mono_threads_enter_gc_safe_region_unbalanced(&stack);
  }
  ~Outside() {
    void* stack = nullptr;
    mono_threads_exit_gc_safe_region_unbalanced(out, &stack);
    mono_threads_exit_gc_unsafe_region_unbalanced(in, &stack);
  }
};

struct OutsideForRun {
  int was = t_outside_runs;
  Outside outside;
  OutsideForRun() { t_outside_runs = was + 1; }
  ~OutsideForRun() { t_outside_runs = was; }
};

struct InsideForCall {
  int was = t_outside_runs;
  void* mark = nullptr;
  InsideForCall() {
    if (!was) return;
    t_outside_runs = 0;
    void* stack = nullptr;
    mark = mono_threads_enter_gc_unsafe_region_unbalanced(&stack);
  }
  ~InsideForCall() {
    if (!was) return;
    void* stack = nullptr;
    mono_threads_exit_gc_unsafe_region_unbalanced(mark, &stack);
    t_outside_runs = was;
  }
};

void* callbacks_begin(BridgeContext*) {
  if (t_outside_runs) {
    // Inside APL that managed code called: outside managed work already.
    ++t_depth;
    return nullptr;
  }
  if (!t_attached && g_root) {
    come_back_inside();
    void* unsafe = nullptr;  // none: the thread runs managed work now
    mono_threads_attach_coop(g_root, &unsafe);
    t_attached = true;
  }
  ++t_depth;
  void* stack = nullptr;
  return mono_threads_enter_gc_safe_region_unbalanced(&stack);
}

void callbacks_end(BridgeContext*, void* word) {
  void* stack = nullptr;
  if (word) mono_threads_exit_gc_safe_region_unbalanced(word, &stack);
  if (--t_depth == 0 && g_in_host && t_ours) leave_after_call();
  else if (t_depth == 0 && t_fibers) detach_thread();
}

// ---------------------------------------------------------------- calls into APL

// Only the interpreter's own thread ("home", the one that first made a
// context) runs APL. A call into APL made on any other thread (an exported
// class's member) is queued here and the caller waits; the queue is served
// on the home thread, either by a request the interpreter's event loop
// serves (NetCallbacks::wake) or, while the home thread itself waits inside
// a call of this library, by that wait: once classes are exported, a call
// the home thread makes runs on a helper thread of its depth while the home
// thread serves the queue, so a .NET method that waits for another thread
// calling APL completes.
pthread_t g_home;
bool g_home_known = false;
std::atomic<bool> g_pump{false};
thread_local int t_pump_depth = 0;

bool on_home() { return g_home_known && pthread_equal(pthread_self(), g_home); }

struct ForeignCall {
  ForeignCall() { message[0] = 0; }  // the rest is written only with a failure
  Context* c = nullptr;
  int kind = 0;
  std::u16string cls, fn;
  int64_t instance = 0;
  NetValue args{}, result{};
  int ev = 0;
  char16_t message[256];
  std::atomic<bool> done{false};  // set under g_calls_mu; read without it by a caller spinning
  bool detached = false;  // nobody waits: freed when served
  bool program = false;   // a call of an exported member by a thread of the program's
};

std::mutex& g_calls_mu = *new std::mutex;
std::condition_variable& g_calls_cv = *new std::condition_variable;
std::deque<ForeignCall*>& g_calls = *new std::deque<ForeignCall*>;
// The queue's length as last set under g_calls_mu, read without it by the
// home thread spinning in pump_run.
std::atomic<size_t> g_calls_length{0};
// After each change of the queue, under g_calls_mu.
void calls_changed() { g_calls_length.store(g_calls.size(), std::memory_order_relaxed); }
// The home thread waits in pump_run for the helper of its innermost depth
// (not serving a call): a call that helper queues is served there without
// a request to the event loop. Guarded by g_calls_mu.
bool g_home_pumping = false;
// The home thread waits a moment in serve_calls for a next call: one queued
// meanwhile is served there without a request. Guarded by g_calls_mu.
bool g_home_serving = false;

// A call into APL and its answer hand over between two threads, which each
// wait a moment on the processor before sleeping: a .NET loop calling APL
// then costs no sleep and wake-up per call. True when ready() came true.
template <class P>
bool spin_briefly(P ready) {
  // The clock is read only once a wait lasts (reading it is no cheaper
  // than a short hand-over on some machines); after 20 µs the processor is
  // given up at each turn (a system call of about a microsecond), to the
  // awaited thread should it wait for this one's.
  for (int k = 0; k < 64; ++k) {
    if (ready()) return true;
    __builtin_ia32_pause();
  }
  auto now = std::chrono::steady_clock::now();
  auto yield_from = now + std::chrono::microseconds(20), until = now + std::chrono::microseconds(50);
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (ready()) return true;
      __builtin_ia32_pause();
    }
    now = std::chrono::steady_clock::now();
    if (now >= until) return ready();
    if (now >= yield_from) sched_yield();
  }
}
// The interpreter's thread has stopped for good (the program ends): no
// call is served any more, and those waiting give up.
bool g_calls_ended = false;  // guarded by g_calls_mu
int g_calls_waiting = 0;     // threads waiting in queue_call, guarded by g_calls_mu
int g_program_waiting = 0;   // those of them that are ForeignCall::program ones
// queue_call's words for a call given up (the caller still counted among
// those waiting) and for one refused (made after that): the caller no
// longer owns it.
constexpr int kCallEnded = -1, kCallRefused = -2;
NetCallbacks* g_callbacks = nullptr;

// The runtime stops a thread it knows with a signal and scans its stack
// from the stack pointer it finds then. On another stack of the
// interpreter's thread (an APL thread's, while APL that managed code called
// waits in ⎕DL or ⎕DQ) it finds the thread outside its stack, takes it as
// unable to stop there and lets it go to try again, for ever: the
// collection never ended. There the thread is shown to it standing on its
// own stack at the lowest point in use on it (the parts where its calls
// wait, its own frames above): the runtime scans every frame it may have
// there, and an APL thread's stack holds nothing of the runtime's. A change
// the runtime's handler makes to the context shown (a call it would have
// the thread make) is not taken.
struct sigaction g_runtime_handlers[NSIG];
bool g_stops_shown = false;

void runtime_handler(int sig, siginfo_t* info, void* context) {
  const struct sigaction& h = g_runtime_handlers[sig];
  if (h.sa_flags & SA_SIGINFO) h.sa_sigaction(sig, info, context);
  else if (h.sa_handler != SIG_DFL && h.sa_handler != SIG_IGN) h.sa_handler(sig);
}

void stop_signal(int sig, siginfo_t* info, void* context) {
#if defined(__x86_64__)
  auto* uc = static_cast<ucontext_t*>(context);
  auto sp = uc ? static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]) : 0;
  if (uc && t_stack_hi && (sp < t_stack_lo || sp >= t_stack_hi) && on_home() && g_callbacks &&
      g_callbacks->own_stack_floor) {
    uintptr_t floor = g_callbacks->own_stack_floor();
    if (floor > t_stack_lo && floor < t_stack_hi) {
      ucontext_t shown = *uc;
      shown.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(floor);
      runtime_handler(sig, info, &shown);
      return;
    }
  }
#endif
  runtime_handler(sig, info, context);
}

// On the interpreter's thread, once the runtime's signals are known.
void show_stops_on_own_stack() {
  if (g_stops_shown || !g_runtime_signals_known) return;
  g_stops_shown = true;
  on_foreign_stack();  // the thread's own stack learnt here, not in a handler
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction sa {};
    if (!sigismember(&g_runtime_signals, s) || sigaction(s, nullptr, &sa) != 0) continue;
    g_runtime_handlers[s] = sa;
    struct sigaction ours = sa;
    ours.sa_flags |= SA_SIGINFO;
    ours.sa_sigaction = stop_signal;
    sigaction(s, &ours, nullptr);
  }
}

// A value the interpreter hands over for the moment of a call, made the
// caller's own: data copied, handles duplicated.
void copy_value(Context* c, const NetValue* in, NetValue* out) {
  *out = *in;
  out->flags = 0;
  out->data = nullptr;
  if (in->tag == NV_HANDLE) {
    out->handle = in->handle ? c->pub.m46_dup(&c->pub, nullptr, in->handle) : nullptr;
    if (!out->handle) out->tag = NV_NULL;
    return;
  }
  if (in->tag != NV_STRING && in->tag != NV_ARRAY) return;
  size_t width = in->tag == NV_STRING || in->elem == NV_CHAR ? 2 : in->elem == NV_BOOL ? 1
                 : in->elem == 0 ? sizeof(NetValue) : 8;
  size_t n = static_cast<size_t>(in->count);
  out->data = std::calloc(n ? n : 1, width);
  if (!out->data) {
    out->tag = NV_NULL;
    return;
  }
  if (in->tag == NV_ARRAY && in->elem == 0) {
    for (size_t k = 0; k < n; ++k)
      copy_value(c, &static_cast<const NetValue*>(in->data)[k], &static_cast<NetValue*>(out->data)[k]);
  } else if (n) {
    std::memcpy(out->data, in->data, n * width);
  }
}

void take_copy(void* ctx, const NetValue* v) {
  auto* f = static_cast<ForeignCall*>(ctx);
  net_value_clear(&f->result);
  copy_value(f->c, v, &f->result);
}

void serve_one(ForeignCall* f) {
  if (f->kind == 0 && g_callbacks && g_callbacks->run && f->c->pub.usable)
    f->ev = g_callbacks->run(&f->c->pub, f->fn.c_str(), &f->args, take_copy, f, f->message, 256);
  else if (g_callbacks && g_callbacks->member && f->c->pub.usable)
    f->ev = g_callbacks->member(&f->c->pub, f->kind, f->cls.c_str(), f->instance, f->fn.c_str(), &f->args,
                                &f->result, f->message, 256);
  else
    f->ev = EV_DOMAIN;
  net_value_clear(&f->args);
  std::lock_guard<std::mutex> lk(g_calls_mu);
  if (f->detached) {
    net_value_clear(&f->result);
    delete f;
    return;
  }
  f->done = true;
  g_calls_cv.notify_all();
}

// Serves every queued call (on the home thread); how many. A thread of
// .NET calling APL in a loop makes its next call at once: the home thread
// waits a moment for it (taken without a request to the event loop, see
// g_home_serving) before going back to the loop.
int serve_calls(BridgeContext*) {
  int n = 0;
  for (;;) {
    ForeignCall* f = nullptr;
    {
      std::unique_lock<std::mutex> lk(g_calls_mu);
      if (g_calls.empty() && n > 0 && !g_calls_ended) {
        g_home_serving = true;
        lk.unlock();
        spin_briefly([] { return g_calls_length.load(std::memory_order_relaxed) != 0; });
        lk.lock();
        g_home_serving = false;
      }
      if (g_calls.empty()) return n;
      f = g_calls.front();
      g_calls.pop_front();
      calls_changed();
    }
    serve_one(f);
    ++n;
  }
}

// A helper thread of one depth of the home thread's calls.
struct PumpHelper {
  void (*job)(void*) = nullptr;
  void* ctx = nullptr;
  std::atomic<bool> done{false};  // set under g_calls_mu; read without it by the home thread spinning
  std::condition_variable given;      // a job given (the helper waits on it)
};
std::vector<PumpHelper*>& g_pump_helpers = *new std::vector<PumpHelper*>;

thread_local bool t_pump_helper = false;

void pump_helper_main(PumpHelper* h) {
  t_pump_helper = true;
  unblock_suspend_signals();
  std::unique_lock<std::mutex> lk(g_calls_mu);
  for (;;) {
    h->given.wait(lk, [h] { return h->job != nullptr; });
    auto job = h->job;
    lk.unlock();
    attach_thread(g_root);
    job(h->ctx);
    leave_after_call();
    lk.lock();
    h->job = nullptr;
    h->done = true;
    g_calls_cv.notify_all();
  }
}

// Runs f on the helper of this depth while the home thread serves calls.
template <class F>
void pump_run(F& f) {
  int depth = t_pump_depth++;
  struct Back {
    ~Back() { --t_pump_depth; }
  } back;
  std::unique_lock<std::mutex> lk(g_calls_mu);
  while (static_cast<int>(g_pump_helpers.size()) <= depth) {
    auto* h = new PumpHelper;
    g_pump_helpers.push_back(h);
    std::thread(pump_helper_main, h).detach();
  }
  PumpHelper* h = g_pump_helpers[static_cast<size_t>(depth)];
  h->ctx = &f;
  h->done = false;
  h->job = [](void* p) { (*static_cast<F*>(p))(); };
  h->given.notify_one();
  bool outer_pumping = g_home_pumping;
  for (;;) {
    g_home_pumping = true;
    if (!h->done && g_calls.empty()) {
      lk.unlock();
      spin_briefly([h] {
        return h->done.load(std::memory_order_acquire) || g_calls_length.load(std::memory_order_relaxed);
      });
      lk.lock();
    }
    g_calls_cv.wait(lk, [h] { return h->done || !g_calls.empty(); });
    if (h->done) break;
    ForeignCall* c = g_calls.front();
    g_calls.pop_front();
    calls_changed();
    g_home_pumping = false;
    lk.unlock();
    serve_one(c);
    lk.lock();
  }
  g_home_pumping = outer_pumping;
}

// A call into APL from a thread that is not home: queued, and waited for
// unless detached. The request that wakes the interpreter follows the
// queueing, so the call is served by whichever comes first.
// Once the interpreter has stopped for good, kCallEnded: the call is given
// up (freed here, or by its server should it still end it), and the caller
// stops for good (call_given_up); a call made after that: kCallRefused.
int queue_call(ForeignCall* f) {
  // A detached call may be served and freed as soon as it is queued:
  // nothing of it is read after that.
  const bool detached = f->detached;
  BridgeContext* context = &f->c->pub;
  bool pumped;
  {
    std::lock_guard<std::mutex> lk(g_calls_mu);
    if (g_calls_ended) {
      net_value_clear(&f->args);
      delete f;
      return kCallRefused;
    }
    g_calls.push_back(f);
    calls_changed();
    g_calls_cv.notify_all();
    // A helper running a call of the home thread is waited for by it, and
    // the home thread serves the queue meanwhile: no request to the event
    // loop while it waits there (one serving another call may be inside a
    // wait of APL's, which serves the loop), nor while it waits for a next
    // call in serve_calls.
    pumped = (t_pump_helper && g_home_pumping) || g_home_serving;
  }
  bool woken = pumped || (g_callbacks && g_callbacks->wake && g_callbacks->wake(context));
  // A call the home thread takes at once (from the helper it waits for, or
  // while it waits for a next call) is answered soon; other threads
  // (perhaps many, the home thread perhaps busy) sleep.
  if (pumped && !detached) spin_briefly([f] { return f->done.load(std::memory_order_acquire); });
  std::unique_lock<std::mutex> lk(g_calls_mu);
  if (!woken && t_pump_depth == 0) {
    // Nothing will serve it unless the home thread is waiting in a call.
    bool pumping = false;
    for (PumpHelper* h : g_pump_helpers) pumping = pumping || h->job;
    if (!pumping) {
      for (auto it = g_calls.begin(); it != g_calls.end(); ++it)
        if (*it == f) {
          g_calls.erase(it);
          calls_changed();
          if (detached) {
            net_value_clear(&f->args);
            delete f;
            return EV_DOMAIN;
          }
          f->ev = 1003;
          return 1003;
        }
    }
  }
  if (detached) return 0;
  ++g_calls_waiting;
  if (f->program) ++g_program_waiting;
  g_calls_cv.wait(lk, [f] { return f->done || g_calls_ended; });
  if (f->done) {
    --g_calls_waiting;
    if (f->program) --g_program_waiting;
    return f->ev;
  }
  auto queued = std::find(g_calls.begin(), g_calls.end(), f);
  if (queued != g_calls.end()) {
    g_calls.erase(queued);
    calls_changed();
    net_value_clear(&f->args);
    delete f;
  } else {
    f->detached = true;
  }
  return kCallEnded;
}

// A call queue_call gave up: a thread of ours stops for good, counted out
// of those waiting once it is out of the runtime; any other thread is
// counted out by its caller (call_left) as it returns.
void call_left(void* = nullptr) {
  std::lock_guard<std::mutex> lk(g_calls_mu);
  --g_calls_waiting;
  g_calls_cv.notify_all();
}
void call_given_up() {
  if (t_ours) stop_for_good(call_left, nullptr);
}

// A call refused after the end: a thread of ours stops for good; any other
// thread returns "ended".
void call_refused() {
  if (t_ours) stop_for_good(nullptr, nullptr);
}

// The interpreter's thread stops for good: every call waiting for it, and
// every later one, gives up; the callers waiting have stopped or returned
// when this returns (waited for at most 5 seconds), before the runtime's
// end aborts the threads it knows. The number of calls of exported members
// given up on the program's threads: the program's end waits for as many
// to be back in managed code (Export.Back), where an abort is raised
// safely.
int end_calls() {
  std::unique_lock<std::mutex> lk(g_calls_mu);
  g_calls_ended = true;
  int program = g_program_waiting;
  g_calls_cv.notify_all();
  g_calls_cv.wait_for(lk, std::chrono::seconds(5), [] { return g_calls_waiting == 0; });
  return program;
}


template <auto F>
struct Hop;
template <class R, class... A, R (*F)(A...)>
struct Hop<F> {
  static R call(A... a) {
    if (g_pump && on_home()) {
      if constexpr (std::is_void_v<R>) {
        auto f = [&] { F(a...); };
        pump_run(f);
        return;
      } else {
        R r{};
        auto f = [&] { r = F(a...); };
        pump_run(f);
        return r;
      }
    }
    if (!on_foreign_stack()) {
      InsideForCall inside;
      attach_thread(g_root);
      struct Depth {
        Depth() { ++t_depth; }
        ~Depth() {
          if (--t_depth == 0 && g_in_host && t_ours) leave_after_call();
          else if (t_depth == 0 && t_fibers) detach_thread();
        }
      } depth;
      return F(a...);
    }
    if (!t_fibers) {
      t_fibers = true;
      g_fibers = true;
      if (t_depth == 0 && g_in_host && t_ours) leave_after_call();
      else if (t_depth == 0) detach_thread();
    }
    // On the interpreter's thread the call moves to its own stack (so a
    // toolkit's .NET binding is called on the thread that runs the
    // toolkit), else to the helper thread.
    if (on_home() && g_callbacks && g_callbacks->own_stack) {
      bool moved = false;
      if constexpr (std::is_void_v<R>) {
        auto f = [&] {
          if (on_foreign_stack()) return;  // no room there
          moved = true;
          call(a...);
        };
        g_callbacks->own_stack([](void* p) { (*static_cast<decltype(f)*>(p))(); }, &f);
        if (moved) return;
      } else {
        R r{};
        auto f = [&] {
          if (on_foreign_stack()) return;
          moved = true;
          r = call(a...);
        };
        g_callbacks->own_stack([](void* p) { (*static_cast<decltype(f)*>(p))(); }, &f);
        if (moved) return r;
      }
    }
    if constexpr (std::is_void_v<R>) {
      auto f = [&] {
        attach_thread(g_root);
        F(a...);
      };
      helper_run(f);
    } else {
      R r{};
      auto f = [&] {
        attach_thread(g_root);
        r = F(a...);
      };
      helper_run(f);
      return r;
    }
  }
};

void take_failure(BridgeContext*, NetHandle** exception, char16_t* message) {
  *exception = t_exception;
  t_exception = nullptr;
  for (int k = 0; k < 256; ++k) message[k] = t_message[k];
  t_message[0] = 0;
}

struct Taken {
  Context* c;
  uint32_t keep = 0;  // a GC handle on the value made
  bool bad = false;
};

void take_result(void* ctx, const NetValue* v) {
  auto* t = static_cast<Taken*>(ctx);
  InsideForCall inside;  // the handler's value becomes managed objects
  MonoObject* o = to_managed(t->c, v, &t->bad);
  if (!t->bad && o) t->keep = mono_gchandle_new(o, false);
}

MonoString* string16(Context* c, const char16_t* s) {
  return mono_string_new_utf16(c->domain, reinterpret_cast<const mono_unichar2*>(s), static_cast<int32_t>(u16len(s)));
}

// Every handle in a value given back (the interpreter's result of an
// exported member: its handles are the caller's).
void drop_handles(NetValue* v) {
  if (v->tag == NV_HANDLE) {
    m7_release(nullptr, nullptr, v->handle);
    v->handle = nullptr;
    v->tag = NV_NULL;
  } else if (v->tag == NV_ARRAY && v->elem == 0 && v->data) {
    auto* items = static_cast<NetValue*>(v->data);
    for (int64_t k = 0; k < v->count; ++k) drop_handles(&items[k]);
  }
}

std::u16string text16(MonoString* s) {
  if (!s) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(mono_string_chars(s)),
                        static_cast<size_t>(mono_string_length(s)));
}

// Sink.Fire: an event's arguments to the interpreter's handler. On failure
// *error is its text (the managed side throws it to the raiser).
MonoObject* sink_fire(int64_t context, MonoString* fn, MonoArray* args, MonoString** error) {
  *error = nullptr;
  auto* c = reinterpret_cast<Context*>(context);
  if (!g_callbacks || !g_callbacks->run || !c || !c->pub.usable) {
    *error = mono_string_new(mono_domain_get(), "The interpreter takes no events now");
    return nullptr;
  }
  if (t_pump_helper) {
    // Raised inside a call the interpreter's thread waits for: its handler
    // runs there at once, as it would on that thread.
    auto* f = new (std::nothrow) ForeignCall;
    if (!f) {
      *error = mono_string_new(mono_domain_get(), "WS FULL");
      return nullptr;
    }
    f->c = c;
    f->kind = 0;
    f->fn = text16(fn);
    if (from_managed(c, reinterpret_cast<MonoObject*>(args), &f->args)) {
      net_value_clear(&f->args);
      delete f;
      *error = mono_string_new(mono_domain_get(), "The event's arguments cannot be given to APL");
      return nullptr;
    }
    MonoDomain* was = mono_domain_get();
    int ev = queue_call(f);
    if (ev == kCallEnded) call_given_up();
    if (ev == kCallRefused) call_refused();
    if (mono_domain_get() != was) mono_domain_set(was, false);
    if (ev == kCallEnded || ev == kCallRefused) {
      *error = mono_string_new(mono_domain_get(), "The APL interpreter has ended");
      if (ev == kCallEnded) call_left();
      return nullptr;
    }
    MonoObject* r = nullptr;
    if (ev) {
      f->message[255] = 0;
      *error = string16(c, f->message[0] ? f->message : u"The APL handler failed");
    } else if (f->result.tag != NV_NONE) {
      bool bad = false;
      r = to_managed(c, &f->result, &bad);
      if (bad) *error = mono_string_new(mono_domain_get(), "The APL handler's result cannot be given to .NET");
    }
    drop_handles(&f->result);
    net_value_clear(&f->result);
    delete f;
    return r;
  }
  NetValue a{};
  int ev = from_managed(c, reinterpret_cast<MonoObject*>(args), &a);
  if (ev) {
    *error = mono_string_new(mono_domain_get(), "The event's arguments cannot be given to APL");
    return nullptr;
  }
  std::u16string name(reinterpret_cast<const char16_t*>(mono_string_chars(fn)),
                      static_cast<size_t>(mono_string_length(fn)));
  Taken t{c};
  char16_t message[256] = {0};
  // The handler may call into other domains: the raiser's comes back.
  MonoDomain* was = mono_domain_get();
  {
    OutsideForRun outside;
    ev = g_callbacks->run(&c->pub, name.c_str(), &a, take_result, &t, message, 256);
  }
  if (mono_domain_get() != was) mono_domain_set(was, false);
  net_value_clear(&a);  // its handles were taken over
  MonoObject* r = t.keep ? mono_gchandle_get_target(t.keep) : nullptr;
  if (t.keep) mono_gchandle_free(t.keep);
  if (ev) {
    message[255] = 0;
    *error = string16(c, message[0] ? message : u"The APL handler failed");
    return nullptr;
  }
  if (t.bad) *error = mono_string_new(mono_domain_get(), "The APL handler's result cannot be given to .NET");
  return r;
}

int m2_is_event(BridgeContext* b, STarvok*, NetHandle* object, NetHandle* type, const char16_t* name) {
  Context* c = ctx_of(b);
  enter(c);
  void* argv[3] = {target(object), target(type), string16(c, name)};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->is_event, argv, &exc);
  return !exc && r && *static_cast<uint8_t*>(mono_object_unbox(r)) ? 1 : 0;
}

int m11_add_handler(BridgeContext* b, STarvok*, NetHandle* object, const char16_t* event, const char16_t* fn,
                    int replace) {
  Context* c = ctx_of(b);
  enter(c);
  MonoObject* o = target(object);
  if (!o) return EV_DOMAIN;
  int64_t word = reinterpret_cast<int64_t>(c);
  MonoBoolean rep = replace ? 1 : 0;
  void* argv[5] = {o, string16(c, event), string16(c, fn), &word, &rep};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->add_handler, argv, &exc);
  NetValue none{};
  int ev = result_of(c, r, exc, &none);
  net_value_clear(&none);
  return ev;
}

// ---------------------------------------------------------------- exported classes

// One member of an exported class run by the interpreter: kind 1 a method
// (its value in *out), 2 a new instance (its key in out->i), 3 an instance
// let go (nobody waits). On the home thread it runs at once; from any other
// thread it is queued. On failure *error is the text the managed side
// throws.
int exported_member(int64_t context, int kind, MonoString* cls, int64_t instance, MonoString* fn, MonoArray* args,
                    NetValue* out, MonoString** error) {
  *error = nullptr;
  auto* c = reinterpret_cast<Context*>(context);
  if (!g_callbacks || !g_callbacks->member || !c || !c->pub.usable) {
    if (kind != 3) *error = mono_string_new(mono_domain_get(), "The interpreter takes no calls now");
    return 1;
  }
  auto* f = new (std::nothrow) ForeignCall;
  if (!f) {
    if (kind != 3) *error = mono_string_new(mono_domain_get(), "WS FULL");
    return 1;
  }
  f->c = c;
  f->kind = kind;
  f->instance = instance;
  f->cls = text16(cls);
  f->fn = text16(fn);
  if (args && from_managed(c, reinterpret_cast<MonoObject*>(args), &f->args)) {
    net_value_clear(&f->args);
    delete f;
    *error = mono_string_new(mono_domain_get(), "The arguments cannot be given to APL");
    return 1;
  }
  MonoDomain* was = mono_domain_get();
  int ev;
  if (on_home()) {
    {
      OutsideForRun outside;
      serve_one(f);
    }
    ev = f->ev;
  } else {
    f->detached = kind == 3;
    f->program = kind != 3 && !t_ours;
    ev = queue_call(f);
    if (kind == 3) return 0;  // freed by whoever serves it
    if (ev == kCallEnded) call_given_up();
    if (ev == kCallRefused) call_refused();
    if (ev == kCallEnded || ev == kCallRefused) {
      if (mono_domain_get() != was) mono_domain_set(was, false);
      *error = mono_string_new(mono_domain_get(), "The APL interpreter has ended");
      if (ev == kCallEnded) call_left();
      return 1;
    }
  }
  if (mono_domain_get() != was) mono_domain_set(was, false);
  *out = f->result;
  f->result = NetValue{};
  if (ev && kind != 3) {
    f->message[255] = 0;
    *error = string16(c, f->message[0] ? f->message : u"The APL function failed");
  }
  delete f;
  return ev;
}

// An exported member's request of kind `kind` and its answer as a .NET
// object (null for none), or null with *error set; `cannot` says why an
// answer .NET cannot hold is refused.
MonoObject* exported_answer(int64_t context, int kind, MonoString* cls, int64_t instance, MonoString* fn,
                            MonoArray* args, MonoString** error, const char* cannot) {
  NetValue out{};
  if (exported_member(context, kind, cls, instance, fn, args, &out, error)) {
    drop_handles(&out);
    net_value_clear(&out);
    return nullptr;
  }
  auto* c = reinterpret_cast<Context*>(context);
  bool bad = false;
  MonoObject* r = out.tag == NV_NONE ? nullptr : to_managed(c, &out, &bad);
  drop_handles(&out);
  net_value_clear(&out);
  if (bad) *error = mono_string_new(mono_domain_get(), cannot);
  return r;
}

MonoObject* export_call(int64_t context, MonoString* cls, int64_t instance, MonoString* fn, MonoArray* args,
                        MonoString** error) {
  return exported_answer(context, 1, cls, instance, fn, args, error,
                         "The APL function's result cannot be given to .NET");
}

int64_t export_make(int64_t context, MonoString* cls, MonoArray* args, MonoString** error) {
  NetValue out{};
  int ev = exported_member(context, 2, cls, 0, nullptr, args, &out, error);
  int64_t key = !ev && out.tag == NV_INT ? out.i : 0;
  drop_handles(&out);
  net_value_clear(&out);
  if (!ev && !key) *error = mono_string_new(mono_domain_get(), "The APL instance could not be made");
  return key;
}

void export_drop(int64_t context, int64_t instance) {
  MonoString* error = nullptr;
  NetValue out{};
  exported_member(context, 3, nullptr, instance, nullptr, nullptr, &out, &error);
  net_value_clear(&out);
}

// ComInterface.Call: a member of a COM interface held by .NET, called by
// name through the interpreter's conversion of values. No C++ exception
// leaves here: the managed caller sees *error instead.
MonoObject* com_call(int64_t context, int64_t pointer, MonoString* name, MonoArray* args, MonoString** error) noexcept {
  *error = nullptr;
  auto* c = reinterpret_cast<Context*>(context);
  const char* fail = nullptr;
  MonoObject* r = nullptr;
  try {
    NetValue a{}, out{};
    char16_t message[256] = {0};
    int ev = 0;
    if (!g_callbacks || !g_callbacks->com_call || !c || !c->pub.usable || !pointer)
      fail = "The COM interface cannot be called now";
    else if (from_managed(c, reinterpret_cast<MonoObject*>(args), &a))
      fail = "The arguments cannot be given to COM";
    if (!fail) {
      std::u16string n = text16(name);
      MonoDomain* was = mono_domain_get();
      {
        OutsideForRun outside;
        ev = g_callbacks->com_call(&c->pub, reinterpret_cast<void*>(pointer), n.c_str(), &a, &out, message, 256);
      }
      if (mono_domain_get() != was) mono_domain_set(was, false);
      drop_handles(&a);
      net_value_clear(&a);
      if (ev) {
        message[255] = 0;
        *error = string16(c, message[0] ? message : u"The COM call failed");
      } else if (out.tag != NV_NONE) {
        bool bad = false;
        r = to_managed(c, &out, &bad);
        if (bad) fail = "The COM call's result cannot be given to .NET";
      }
      drop_handles(&out);
      net_value_clear(&out);
    }
  } catch (...) {
    fail = "WS FULL";
    r = nullptr;
  }
  if (fail) *error = mono_string_new(mono_domain_get(), fail);
  return *error ? nullptr : r;
}

// ComInterface's finaliser (the collector's thread): the release goes to
// the interpreter's thread; nothing else is touched here.
void com_drop(int64_t pointer) noexcept {
  if (pointer && g_callbacks && g_callbacks->com_release) g_callbacks->com_release(reinterpret_cast<void*>(pointer));
}

// A ComInterface taking over a reference to a COM interface.
NetHandle* com_wrap(BridgeContext* b, STarvok*, void* iface) {
  Context* c = ctx_of(b);
  if (!c->com_make || !iface) return nullptr;
  int64_t word = reinterpret_cast<int64_t>(c), p = reinterpret_cast<int64_t>(iface);
  void* args[2] = {&word, &p};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->com_make, args, &exc);
  return exc || !r ? nullptr : handle_new(c, r);
}

void* com_pointer(BridgeContext* b, STarvok*, NetHandle* h) {
  Context* c = ctx_of(b);
  MonoObject* o = target(h);
  if (!o || !c->com_class || !c->com_field || mono_object_get_class(o) != c->com_class) return nullptr;
  int64_t p = 0;
  mono_field_get_value(o, c->com_field, &p);
  return reinterpret_cast<void*>(p);
}

// 91: Binding.Make(context, description): the list of a binding.
int m91_bind(BridgeContext* b, STarvok*, const NetValue* description, NetValue* result) {
  Context* c = ctx_of(b);
  *result = NetValue{};
  enter(c);
  bool bad = false;
  MonoObject* d = to_managed(c, description, &bad);
  if (bad || !d) return EV_DOMAIN;
  Kept keep(d);
  int64_t word = reinterpret_cast<int64_t>(c);
  void* args[2] = {&word, keep.get()};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->bind_make, args, &exc);
  int ev = result_of(c, r, exc, result);
  // A list's requests may come from a thread that a .NET method the
  // interpreter called waits for: from now on such calls let the
  // interpreter's thread serve them meanwhile, as exported classes do.
  if (!ev) g_pump = true;
  return ev;
}

// 92: Binding.Changed(list, name, count).
int m92_changed(BridgeContext* b, STarvok*, NetHandle* list, const char16_t* name, int64_t count) {
  Context* c = ctx_of(b);
  enter(c);
  if (!target(list)) return EV_DOMAIN;
  MonoString* n = string16(c, name);
  void* args[3] = {target(list), n, &count};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->bind_changed, args, &exc);
  NetValue none{};
  int ev = result_of(c, r, exc, &none);
  drop_handles(&none);
  net_value_clear(&none);
  return ev;
}

// Binding.Request: a bound list's request to the interpreter (served as
// exported_member kind 4, queued from other threads); its answer, or null
// with *error set.
MonoObject* binding_request(int64_t context, MonoArray* args, MonoString** error) {
  return exported_answer(context, 4, nullptr, 0, nullptr, args, error, "The APL answer cannot be given to .NET");
}

// 19: builds the in-memory assembly `name` from class descriptions; its
// handle in *assembly.
// Method 19 and 27: the managed Export.Build, in memory (file null) or
// written to the file. Its result, or an event number.
int export_build(Context* c, const char16_t* name, const NetValue* classes, const char16_t* file, MonoObject** out,
                 const uint8_t* image = nullptr, int64_t length = 0, const char16_t* library = nullptr) {
  *out = nullptr;
  enter(c);
  bool bad = false;
  MonoObject* list = to_managed(c, classes, &bad);
  if (bad || !list || !c->export_build) return EV_DOMAIN;
  Kept keep(list);
  MonoArray* bytes = nullptr;
  if (image && length >= 0 && length < (int64_t{1} << 31)) {
    bytes = mono_array_new(c->domain, mono_get_byte_class(), static_cast<uintptr_t>(length));
    if (!bytes) return EV_WSFULL;
    if (length) std::memcpy(mono_array_addr_with_size(bytes, 1, 0), image, static_cast<size_t>(length));
  }
  Kept keep_bytes(bytes);
  int64_t word = reinterpret_cast<int64_t>(c);
  void* argv[6] = {&word, string16(c, name), list, file ? string16(c, file) : nullptr, bytes,
                   library ? string16(c, library) : nullptr};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, c->export_build, argv, &exc);
  if (exc) return escaped(c, exc);
  if (is_failure(c, r)) return failure_event(c, r);
  if (!r) return EV_DOMAIN;
  *out = r;
  return 0;
}

// 19: builds the in-memory assembly `name` from class descriptions; its
// handle in *assembly.
int m19_export(BridgeContext* b, STarvok*, const char16_t* name, const NetValue* classes, NetHandle** assembly) {
  Context* c = ctx_of(b);
  *assembly = nullptr;
  MonoObject* r = nullptr;
  if (int ev = export_build(c, name, classes, nullptr, &r)) return ev;
  *assembly = handle_new(c, r);
  g_pump = true;
  return 0;
}

// 27: the same assembly written to a file.
int m27_save(BridgeContext* b, STarvok*, const char16_t* name, const NetValue* classes, const char16_t* file,
             const uint8_t* image, int64_t length, const char16_t* library) {
  Context* c = ctx_of(b);
  MonoObject* r = nullptr;
  int ev = export_build(c, name, classes, file, &r, image, length, library);
  if (!ev) g_pump = true;
  return ev;
}

// 34 and 39: Metadata.Load(file) and Metadata.OfType(name).
int metadata_call(Context* c, MonoMethod* m, const char16_t* text, NetValue* result) {
  *result = NetValue{};
  enter(c);
  void* args[1] = {string16(c, text)};
  MonoObject* exc = nullptr;
  MonoObject* r = invoke(c, m, args, &exc);
  return result_of(c, r, exc, result);
}

int m34_metadata(BridgeContext* b, STarvok*, const char16_t* file, NetValue* result) {
  Context* c = ctx_of(b);
  return metadata_call(c, c->meta_load, file, result);
}

int m39_type_metadata(BridgeContext* b, STarvok*, const char16_t* name, NetValue* result) {
  Context* c = ctx_of(b);
  return metadata_call(c, c->meta_type, name, result);
}

MonoMethod* method(Context* c, const char* name, int n) {
  return mono_class_get_method_from_name(c->core, name, n);
}

void add_internal_calls() {
  mono_add_internal_call("Tarvok.Bridge.Sink::Fire", reinterpret_cast<const void*>(sink_fire));
  mono_add_internal_call("Tarvok.Bridge.Export::Call", reinterpret_cast<const void*>(export_call));
  mono_add_internal_call("Tarvok.Bridge.Export::Make", reinterpret_cast<const void*>(export_make));
  mono_add_internal_call("Tarvok.Bridge.Export::Drop", reinterpret_cast<const void*>(export_drop));
  mono_add_internal_call("Tarvok.Bridge.Binding::Request", reinterpret_cast<const void*>(binding_request));
  mono_add_internal_call("Tarvok.Bridge.ComInterface::Call", reinterpret_cast<const void*>(com_call));
  mono_add_internal_call("Tarvok.Bridge.ComInterface::Drop", reinterpret_cast<const void*>(com_drop));
}

bool start_runtime() {
  if (g_root) return true;
  if (MonoDomain* running = mono_get_root_domain()) {
    // Inside a .NET program (the interpreter hosted by it): its runtime,
    // its root domain.
    g_root = running;
    g_in_host = true;
    find_runtime_signals();
    show_stops_on_own_stack();
    attach_thread(g_root);
    add_internal_calls();
    return true;
  }
  if (!std::getenv("MONO_THREADS_SUSPEND")) setenv("MONO_THREADS_SUSPEND", "preemptive", 0);
  // The runtime's own native helper (libmono-native, behind Guid, files and
  // Reflection.Emit) finds the runtime's functions among the global
  // symbols: this module was opened with local ones.
  if (Dl_info info{}; dladdr(reinterpret_cast<void*>(&mono_jit_init_version), &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  mono_config_parse(nullptr);
  g_root = mono_jit_init_version("tarvok", "v4.0.30319");
  t_attached = g_root != nullptr;
  if (g_root) {
    find_runtime_signals();
    show_stops_on_own_stack();
    unblock_suspend_signals();
    add_internal_calls();
  }
  return g_root != nullptr;
}

}  // namespace bridge

EXPORT int TarvokBridgeVersion(void) { return TARVOK_BRIDGE_VERSION; }

namespace bridge {

BridgeContext* init_bridge(STarvok* st, const char16_t* domain_name, uint64_t* domain_word) {
  if (!start_runtime()) return nullptr;
  if (st) g_callbacks = static_cast<NetCallbacks*>(st->fields[STARVOK_NET_CALLBACKS]);
  std::string name = domain_name ? utf8_of(domain_name) : "Tarvok" + std::to_string(++g_counter);
  // Hosted, the first context serves the program's own domain, where the
  // types of the assembly that started the interpreter live.
  bool own_domain = g_in_host && !g_host_context;
  MonoDomain* d = own_domain ? g_root : mono_domain_create_appdomain(const_cast<char*>(name.c_str()), nullptr);
  if (!d) return nullptr;
  mono_domain_set(d, false);
  std::string file = module_folder() + "/Tarvok.Bridge.dll";
  MonoAssembly* as = nullptr;
  if (own_domain) {
    // The program loaded the managed half already (its types refer to it).
    if (MonoAssemblyName* an = mono_assembly_name_new("Tarvok.Bridge")) {
      as = mono_assembly_loaded(an);
      mono_assembly_name_free(an);
    }
  }
  if (!as) as = mono_domain_assembly_open(d, file.c_str());
  if (!as) {
    mono_domain_set(g_root, false);
    if (!own_domain) mono_domain_unload(d);
    std::fprintf(stderr, "tarvok: bridge: cannot load %s\n", file.c_str());
    return nullptr;
  }
  auto* c = new (std::nothrow) Context();
  if (!c) return nullptr;
  if (g_context_count < 4096) g_contexts[g_context_count++] = c;
  c->domain = d;
  c->domain_id = mono_domain_get_id(d);
  if (own_domain) g_host_context = c;
  MonoImage* img = mono_assembly_get_image(as);
  c->core = mono_class_from_name(img, "Tarvok.Bridge", "Core");
  c->failure = mono_class_from_name(img, "Tarvok.Bridge", "Failure");
  c->void_class = mono_class_from_name(img, "Tarvok.Bridge", "Void");
  c->member_ref = mono_class_from_name(img, "Tarvok.Bridge", "MemberRef");
  if (c->member_ref) {
    c->f_fast = mono_class_get_field_from_name(c->member_ref, "Fast");
    c->f_fast_arg = mono_class_get_field_from_name(c->member_ref, "FastArg");
    c->f_fast_ret = mono_class_get_field_from_name(c->member_ref, "FastRet");
  }
  if (!c->core || !c->failure || !c->void_class || !c->member_ref) {
    delete c;
    return nullptr;
  }
  c->make_using = method(c, "MakeUsing", 1);
  c->find_type = method(c, "FindType", 2);
  c->member = method(c, "Member", 3);
  c->type_of = method(c, "TypeOf", 1);
  c->call = method(c, "Call", 5);
  c->type_class = mono_class_from_name(mono_get_corlib(), "System", "Type");
  c->call_typed = method(c, "CallTyped", 6);
  c->set = method(c, "Set", 5);
  c->create = method(c, "New", 5);
  c->default_member = method(c, "DefaultMember", 1);
  c->text = method(c, "Text", 1);
  c->ex_message = method(c, "ExceptionMessage", 1);
  c->fail_event = method(c, "FailureEvent", 1);
  c->fail_error = method(c, "FailureError", 1);
  c->fail_message = method(c, "FailureMessage", 1);
  c->new_exception = method(c, "NewException", 1);
  c->type_name = method(c, "TypeName", 1);
  c->class_of = method(c, "ClassOf", 1);
  c->shape_of = method(c, "ShapeOf", 1);
  c->flatten = method(c, "Flatten", 1);
  c->reshape = method(c, "Reshape", 2);
  c->dyadic = method(c, "Dyadic", 3);
  c->monadic = method(c, "Monadic", 2);
  c->same = method(c, "Same", 2);
  c->grade = method(c, "Grade", 2);
  c->enumerator = method(c, "Enumerator", 1);
  c->next = method(c, "Next", 1);
  c->dispose = method(c, "Dispose", 1);
  c->cast = method(c, "Cast", 2);
  c->domain_obj = method(c, "Domain", 0);
  c->raise = method(c, "Raise", 3);
  c->is_namespace = method(c, "IsNamespace", 2);
  c->is_event = method(c, "IsEvent", 3);
  c->add_handler = method(c, "AddHandler", 5);
  if (MonoClass* ex = mono_class_from_name(img, "Tarvok.Bridge", "Export")) {
    c->export_build = mono_class_get_method_from_name(ex, "Build", 6);
    c->export_ended = mono_class_get_method_from_name(ex, "Ended", 0);
    // Assemblies written by method 27 find this domain's context here.
    if (MonoMethod* serve = mono_class_get_method_from_name(ex, "Serve", 1)) {
      int64_t word = reinterpret_cast<int64_t>(c);
      void* argv[1] = {&word};
      MonoObject* exc = nullptr;
      invoke(c, serve, argv, &exc);
    }
  }
  if (MonoClass* tables = mono_class_from_name(img, "Tarvok.Bridge", "Tables")) {
    c->table_write = mono_class_get_method_from_name(tables, "Write", 6);
    c->table_read = mono_class_get_method_from_name(tables, "Read", 3);
  }
  if (MonoClass* binding = mono_class_from_name(img, "Tarvok.Bridge", "Binding")) {
    c->bind_make = mono_class_get_method_from_name(binding, "Make", 2);
    c->bind_changed = mono_class_get_method_from_name(binding, "Changed", 3);
  }
  if (MonoClass* com = mono_class_from_name(img, "Tarvok.Bridge", "ComInterface")) {
    c->com_make = mono_class_get_method_from_name(com, "Make", 2);
    c->com_class = com;
    c->com_field = mono_class_get_field_from_name(com, "pointer");
  }
  if (MonoClass* meta = mono_class_from_name(img, "Tarvok.Bridge", "Metadata")) {
    c->meta_load = mono_class_get_method_from_name(meta, "Load", 1);
    c->meta_type = mono_class_get_method_from_name(meta, "OfType", 1);
  }
  BridgeContext& p = c->pub;
  p.usable = 1;
  p.m0_flags = Hop<m0_flags>::call;
  p.m7_release = Hop<m7_release>::call;
  p.m16_find_type = Hop<m16_find_type>::call;
  p.m35_using = Hop<m35_using>::call;
  p.m5_member = Hop<m5_member>::call;
  p.m9_call = Hop<m9_call>::call;
  p.m15_set = Hop<m15_set>::call;
  p.m32_new = Hop<m32_new>::call;
  p.m4_type_of = Hop<m4_type_of>::call;
  p.m42_message = Hop<m42_message>::call;
  p.m48_text = Hop<m48_text>::call;
  p.m29_exception = Hop<m29_exception>::call;
  p.m43_same = Hop<m43_same>::call;
  p.m46_dup = Hop<m46_dup>::call;
  p.m52_grade = Hop<m52_grade>::call;
  p.m54_enum = Hop<m54_enum>::call;
  p.m55_next = Hop<m55_next>::call;
  p.m57_dyadic = Hop<m57_dyadic>::call;
  p.m58_monadic = Hop<m58_monadic>::call;
  p.m36_cast = Hop<m36_cast>::call;
  p.m77_default = Hop<m77_default>::call;
  p.m79_class = Hop<m79_class>::call;
  p.m93_domain = Hop<m93_domain>::call;
  p.m94_dispose = Hop<m94_dispose>::call;
  p.live_handles = Hop<live_handles>::call;
  p.m63_call_typed = Hop<m63_call_typed>::call;
  p.m24_raise = Hop<m24_raise>::call;
  p.m17_namespace = Hop<m17_namespace>::call;
  p.m2_is_event = Hop<m2_is_event>::call;
  p.take_failure = Hop<take_failure>::call;
  p.leave_thread = leave_thread;
  p.callbacks_begin = callbacks_begin;
  p.callbacks_end = callbacks_end;
  p.m11_add_handler = Hop<m11_add_handler>::call;
  p.m19_export = Hop<m19_export>::call;
  p.m27_save = Hop<m27_save>::call;
  p.serve_calls = serve_calls;
  p.m59_own_type = Hop<m59_own_type>::call;
  p.give_back = give_back;
  p.com_wrap = Hop<com_wrap>::call;
  p.com_pointer = Hop<com_pointer>::call;
  if (c->table_write && c->table_read) {
    p.m87_table_write = Hop<m87_table_write>::call;
    p.m88_table_read = Hop<m88_table_read>::call;
  }
  if (c->bind_make && c->bind_changed) {
    p.m91_bind = Hop<m91_bind>::call;
    p.m92_changed = Hop<m92_changed>::call;
  }
  if (c->meta_load && c->meta_type) {
    p.m34_metadata = Hop<m34_metadata>::call;
    p.m39_type_metadata = Hop<m39_type_metadata>::call;
  }
  if (domain_word) *domain_word = reinterpret_cast<uint64_t>(c);
  return &c->pub;
}

int get_domain_id(STarvok*, NetHandle* domain) {
  if (!domain || domain->magic != MAGIC) return -1;
  return domain->domain_id;
}

// Unloads the domain of the context a domain word names. Handles of it
// that are still out keep their records (their objects are gone with the
// domain); their release frees the records.
int bin_domain(STarvok*, void* word, int) {
  if (!word || !g_root) return 0;
  auto* c = reinterpret_cast<Context*>(*static_cast<uint64_t*>(word));
  if (!c || !c->pub.usable || c == g_host_context) return 0;  // the host's own domain stays
  c->pub.usable = 0;
  mono_domain_set(g_root, false);
  MonoObject* exc = nullptr;
  mono_domain_try_unload(c->domain, &exc);
  *static_cast<uint64_t*>(word) = 0;
  return exc ? 0 : 1;
}

}  // namespace bridge

EXPORT BridgeContext* InitBridge(STarvok* st, const char16_t* domain_name, uint64_t* domain_word) {
  if (!g_home_known) {
    g_home = pthread_self();
    g_home_known = true;
  }
  return Hop<init_bridge>::call(st, domain_name, domain_word);
}
EXPORT int GetAppDomainID(STarvok* st, NetHandle* domain) { return Hop<get_domain_id>::call(st, domain); }
EXPORT int BinAppDomain(STarvok* st, void* word, int own) { return Hop<bin_domain>::call(st, word, own); }
namespace bridge {
void exit_application(int) {
  Context* c = g_host_context;
  if (!c || !c->export_ended) return;
  enter(c);
  MonoObject* exc = nullptr;
  invoke(c, c->export_ended, nullptr, &exc);
}
}  // namespace bridge
EXPORT void ExitApplication(int code) { Hop<exit_application>::call(code); }

// The program hosting the interpreter ends: from now on a thread of ours
// leaves the runtime wholly after its call. With `stopping`, called by the
// interpreter's thread as it stops for good: the calls waiting for it give
// up, and it leaves the runtime itself (wholly, even inside a call: it
// never returns to it). The number of calls of exported members the
// program's threads gave up (see end_calls).
EXPORT int ProgramEnding(int stopping) {
  g_program_ends = true;
  if (!stopping) return 0;
  int program = end_calls();
  if (g_in_host && t_ours) leave_for_good();
  return program;
}

// A call into the interpreter was given up as the program ends: a thread
// of ours stops for good here (see stop_for_good), left(ctx) told once it
// is out of the runtime; any other thread returns, left(ctx) told first.
EXPORT void CallGivenUp(void (*left)(void*), void* ctx) {
  if (g_in_host && t_ours) stop_for_good(left, ctx);
  if (left) left(ctx);
}
