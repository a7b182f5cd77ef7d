// Loading the bridge library, its version check, the default application
// domain and further domains (2018⌶ 2019⌶ 2101⌶), and the handle table's
// entries for library handles.
#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <string>

#include "dotnet/net.h"
#include "base/error.h"
#include "base/config.h"
#include "platform/console.h"
#include "platform/dynlib.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "sysfn/ibeam.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::dotnet {

namespace {

// Opens the bridge library when first needed, refuses one whose version is too low, and keeps the
// contexts of the application domains made with it. bridge_load tries the file once; a separate
// pending flag, set again by 2101⌶, has it make the default domain on the next call. Callers are
// given g_current, which 2018⌶ points to a new domain and 2019⌶ returns to g_default. Handles from
// the library get a number through net_handle_enter, and release_handle gives them back to the
// context they came from.
constexpr const char* kFile = "bridge141_unicode.so";

void* g_module = nullptr;
bool g_tried = false;
bool g_pending = false;
BridgeContext* g_default = nullptr;  // the default domain's context
BridgeContext* g_current = nullptr;  // thread 0's context (a 2018⌶ domain, or the default)
uint64_t g_domain_word = 0;
uint32_t g_flags = 0;
// Numbers the default domains, as 2101⌶ lets a new one follow an unloaded one: the first name ends
// in #0, the eleventh in #a.
int32_t g_counter = 0;
InitBridgeFn g_init = nullptr;
BinAppDomainFn g_bin = nullptr;
GetAppDomainIDFn g_domain_id = nullptr;
STarvok g_st{sizeof(STarvok), {}};

void report(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

std::string folder_of_program() {
  std::string p = platform::program_path();
  size_t k = p.rfind('/');
  return k == std::string::npos ? std::string(".") : p.substr(0, k);
}

// The library's file: TARVOK_MODULE_DIR, beside the program, then lib/tarvok.
std::string library_file() {
  // An empty variable counts as unset; a set one wins with no test that the file is there, so a
  // wrong folder shows up as a load error.
  if (const char* d = platform::os_getenv("TARVOK_MODULE_DIR"); d && *d) return std::string(d) + "/" + kFile;
  if (!g_bridge_folder.empty()) return g_bridge_folder + "/" + kFile;
  std::string here = folder_of_program() + "/" + kFile;
  if (platform::dl_is_loaded(here.c_str())) return here;
  if (FILE* f = std::fopen(here.c_str(), "rb")) {
    std::fclose(f);
    return here;
  }
  return folder_of_program() + "/../lib/tarvok/" + kFile;
}

// Runs fn under the guard against processor faults; false when one came.
template <class F>
bool guarded(F fn) {
  platform::fault_prepare();
  sigjmp_buf jb;
  // The buffer armed before is kept so that guards can nest. It is fetched ahead of sigsetjmp and
  // not changed later, so its value still holds when a fault jumps back.
  sigjmp_buf* before = platform::fault_arm(nullptr);
  if (sigsetjmp(jb, 1)) {
    platform::fault_arm(before);
    return false;
  }
  platform::fault_arm(&jb);
  fn();
  platform::fault_arm(before);
  return true;
}

void load_library() {
  std::string file = library_file();
  std::string err;
  errno = 0;
  void* lib = platform::dl_open(file.c_str(), &err);
  // Read at once, before building the message can change errno; it was zeroed above so that an
  // older error is not reported.
  int code = errno;
  if (!lib) {
    char head[64];
    std::snprintf(head, sizeof head, "0x%08x", static_cast<unsigned>(code));
    report("Could not load bridge interface library " + file + ". (Error " + head + ": \"" + err + "\")");
    return;
  }
  auto version = reinterpret_cast<TarvokBridgeVersionFn>(platform::dl_symbol(lib, "TarvokBridgeVersion"));
  int found = 0;
  // A library without the version function, or one that faults in it, counts as version 0.
  if (version && !guarded([&] { found = version(); })) found = 0;
  if (found < TARVOK_BRIDGE_VERSION) {
    report("The loaded bridge library (" + file + ") is of a lower version than required. Version 14.1." +
           std::to_string(found) + " was found but version 14.1." + std::to_string(TARVOK_BRIDGE_VERSION) +
           " or greater is needed.");
    platform::dl_close(lib);
    return;
  }
  // Set only once the version has passed, since a null g_module means no library everywhere else;
  // entry points the library lacks stay null, so g_init and g_bin are tested before use.
  g_module = lib;
  g_init = reinterpret_cast<InitBridgeFn>(platform::dl_symbol(lib, "InitBridge"));
  g_bin = reinterpret_cast<BinAppDomainFn>(platform::dl_symbol(lib, "BinAppDomain"));
  g_domain_id = reinterpret_cast<GetAppDomainIDFn>(platform::dl_symbol(lib, "GetAppDomainID"));
}

}  // namespace

// Read only during the single load attempt, so it has to be set before the first bridge_load.
std::string g_bridge_folder;

void bridge_exit_application() {
  if (!g_module) return;
  if (auto f = reinterpret_cast<ExitApplicationFn>(platform::dl_symbol(g_module, "ExitApplication"))) f(0);
}

int bridge_program_ending(bool stopping) {
  if (!g_module) return 0;
  auto f = reinterpret_cast<ProgramEndingFn>(platform::dl_symbol(g_module, "ProgramEnding"));
  return f ? f(stopping ? 1 : 0) : 0;
}

// Without a library function to take it over, left is run here at once with ctx.
void bridge_call_given_up(void (*left)(void*), void* ctx) {
  auto f = g_module ? reinterpret_cast<CallGivenUpFn>(platform::dl_symbol(g_module, "CallGivenUp")) : nullptr;
  if (f) f(left, ctx);
  else left(ctx);
}

namespace {

void functions_failed() { report("Could not load bridge interface functions. (Error 0x00000000: \"\")"); }

// A new context for a domain name (null: failed, reported).
BridgeContext* init_domain(const std::u16string& name, uint64_t* word) {
  BridgeContext* c = nullptr;
  if (!g_init || !guarded([&] { c = g_init(&g_st, name.c_str(), word); }) || !c) {
    functions_failed();
    return nullptr;
  }
  uint32_t flags = 0;
  if (c->m0_flags) c->m0_flags(c, &g_st, &flags);
  if (c == g_default || !g_default) g_flags = flags;
  return c;
}

void bridge_init() {
  if (!g_module) return;
  char name[96];
  // The first name is Tarvok141UnicodeDomain#0, or Tarvok141UnicodeRuntimeDomain#0 when
  // session_disabled() is true.
  std::snprintf(name, sizeof name, "Tarvok%i%iUnicode%sDomain#%x", 14, 1, session_disabled() ? "Runtime" : "",
                static_cast<unsigned>(g_counter));
  ++g_counter;
  std::u16string n(name, name + std::char_traits<char>::length(name));
  g_default = init_domain(n, &g_domain_word);
  g_current = g_default;
}

void release_handle(void* o) {
  auto* h = static_cast<NetHandle*>(o);
  if (h && h->context && h->context->m7_release) h->context->m7_release(h->context, &g_st, h);
}

// ---- I-beams

Ref right_value() { return slot_pocket(sys_slot(SLOT_RIGHT)); }

// 2101⌶: unload the default domain.
void ibeam_2101(bool) {
  int r = 0;
  if (g_module && g_bin && g_default) {
    // Done while the context still exists; a 2018⌶ domain that is current has its objects
    // forgotten too, as g_current is cleared below.
    objects_forget_context(g_default);
    if (g_current != g_default) objects_forget_context(g_current);
    guarded([&] { g_bin(&g_st, &g_domain_word, 1); });
    r = 1;
    g_default = g_current = nullptr;
  }
  // Set even with no default domain to unload, so 2101⌶ also gives a failed bridge_init another
  // try.
  if (g_module) g_pending = true;
  slot_set(sys_slot(SLOT_RESULT), scalar_int32(r));
}

}  // namespace

STarvok* starvok() { return &g_st; }

BridgeContext* bridge_load() {
  if (!g_tried) {
    g_tried = true;
    g_pending = true;
    load_library();
  }
  if (g_pending) {
    // Cleared before the attempt, so a failed bridge_init is not repeated on each call.
    g_pending = false;
    bridge_init();
  }
  return g_current && g_current->usable ? g_current : nullptr;
}

BridgeContext* bridge_current() { return g_current && g_current->usable ? g_current : nullptr; }

int64_t bridge_live_handles() {
  BridgeContext* c = g_current ? g_current : g_default;
  return c && c->live_handles ? c->live_handles(c) : -1;
}

// The table entry owns the handle from here on; when none can be had, the handle is released
// before the error is signalled, as the caller gets no number to release it by. Null gives 0, the
// number for no handle.
uint32_t net_handle_enter(NetHandle* h) {
  if (!h) return 0;
  uint32_t n = handle_new(h, release_handle);
  if (!n) {
    release_handle(h);
    TV_SIGNAL(EN_WS_FULL, 0, "complus", 10);
  }
  return n;
}

NetHandle* net_handle_of(uint32_t number) { return static_cast<NetHandle*>(handle_object(number)); }

BridgeContext* ctx_of(NetHandle* h) { return h && h->context && h->context->usable ? h->context : nullptr; }

// Two handles may be used together only within one domain; with one null the other decides, and
// with both null the result is null.
BridgeContext* ctx_of_pair(NetHandle* a, NetHandle* b) {
  if (a && b && a->context != b->context) TV_SIGNAL(EN_DOMAIN, 0, "complus", 60);
  return ctx_of(a ? a : b);
}

// 2018⌶: a further domain for the calling thread.
void ibeam_2018(bool) {
  Ref v = right_value();
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || !kElementTypes[pocket_etype(v)].char_class)
    TV_SIGNAL(EN_DOMAIN, 0, "complus", 20);
  if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "complus", 21);
  std::u32string name = pocket_chars(v).substr(0, 255);
  bridge_load();
  if (!g_module) TV_SIGNAL(EN_DOMAIN, 0, "complus", 22);
  std::u16string n;
  for (char32_t ch : name) n.push_back(static_cast<char16_t>(ch));
  uint64_t word = 0;
  BridgeContext* c = init_domain(n, &word);
  if (!c) TV_SIGNAL(EN_DOMAIN, 0, "complus", 23);
  g_current = c;
  NetHandle* d = c->m93_domain(c, &g_st);
  if (!d) TV_SIGNAL(EN_DOMAIN, 0, "complus", 24);
  uint32_t number = net_handle_enter(d);
  LocalRoots r(1);
  r.set(0, client_new(number));
  // Ties the domain's word to the client, from which 2019⌶ reads it to find what to unload.
  domain_word_bind(r.get(0), word);
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
}

// 2019⌶: unload a domain made by 2018⌶.
void ibeam_2019(bool) {
  uint64_t word = domain_word_of(right_value());
  int r = 0;
  auto* c = reinterpret_cast<BridgeContext*>(word);
  // The word doubles as the context's address; the default domain is refused, with result 0, since
  // 2101⌶ unloads that one.
  if (word && g_bin && c != g_default) {
    objects_forget_context(c);
    if (!guarded([&] { r = g_bin(&g_st, &word, 0); })) r = 0;
    domain_word_clear(right_value());
    if (g_current == c) g_current = g_default;
  }
  slot_set(sys_slot(SLOT_RESULT), scalar_int32(r));
}

// 2102⌶: what the library keeps for the workspace, two numbers: its live
// handles (GC handles) and the entries of the handle table in use (¯1 for
// the first without a library).
void ibeam_2102(bool) {
  Ref z = pocket_alloc(ET_FLOAT64, 1, 2);
  pocket_data_as<double>(z)[0] = static_cast<double>(bridge_live_handles());
  pocket_data_as<double>(z)[1] = static_cast<double>(handles_in_use());
  pocket_squeeze(z);
  slot_set(sys_slot(SLOT_RESULT), z);
}

// Only registers the I-beams; the library stays unopened until something calls bridge_load.
[[gnu::cold]] void loader_install() {
  ibeam_register(2102, ibeam_2102, IBEAM_MONADIC);
  ibeam_register(2101, ibeam_2101, IBEAM_MONADIC);
  ibeam_register(2018, ibeam_2018, IBEAM_MONADIC);
  ibeam_register(2019, ibeam_2019, IBEAM_MONADIC);
}

}  // namespace tv::dotnet
