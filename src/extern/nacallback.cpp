// Callback entry points, their binding and the guarded call.
#include "extern/nacallback.h"

#include <pthread.h>

#include <cfenv>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "base/error.h"
#include "extern/ffilib.h"
#include "engine/nested.h"
#include "engine/si.h"
#include "engine/state.h"
#include "extern/nabind.h"
#include "extern/naservices.h"
#include "base/config.h"
#include "base/syserror.h"
#include "platform/fault.h"
#include "sysfn/dmx.h"
#include "sysfn/syscmds.h"
#include "struct/assign.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/symtab.h"

namespace tv {

namespace {

constexpr uint32_t kSlots = 16, kMaxWords = 16;
// The array form ∇(<PP >PP) sits in the column after the word counts.
constexpr uint32_t kArrayForm = NA_CALLBACK_ARRAY;
constexpr int MSG_NOT_FUNCTION = 327;
constexpr int EN_EXTERNAL = 91;

// Synchronous calls in progress on this operating-system thread (only the
// interpreter thread makes them). The innermost call of the running APL
// thread is g_eng.na_call: a callback's APL may let another APL thread run,
// whose calls are its own.
thread_local int t_calls = 0;

NaCallFrame* active() { return t_calls > 0 ? static_cast<NaCallFrame*>(g_eng.na_call) : nullptr; }

// ---------------------------------------------------------------- parsing

bool blank(char16_t c) { return c == u' ' || c == u'\t'; }

bool letter_p(char16_t c) { return c == u'P' || c == u'p'; }

uint8_t form_of(const std::u16string& text, uint32_t open, uint32_t end) {
  // text[open] is '(' and text[end - 1] its ')'.
  std::vector<std::u16string> items;
  for (uint32_t i = open + 1; i + 1 < end;) {
    if (blank(text[i])) {
      ++i;
      continue;
    }
    uint32_t j = i;
    while (j + 1 < end && !blank(text[j])) ++j;
    items.push_back(text.substr(i, j - i));
    i = j;
  }
  // <PP >PP: the array form.
  auto pp = [](const std::u16string& t, char16_t dir) {
    return t.size() == 3 && t[0] == dir && letter_p(t[1]) && letter_p(t[2]);
  };
  if (items.size() == 2 && pp(items[0], u'<') && pp(items[1], u'>')) return kArrayForm;
  for (const std::u16string& t : items)
    if (t.size() != 1 || !letter_p(t[0])) return 0;
  return items.size() <= kMaxWords ? static_cast<uint8_t>(items.size()) : 0;
}

// ---------------------------------------------------------------- entry points

ffi_cif g_cifs[kArrayForm + 1];
ffi_type* g_arg_types[kMaxWords];
void* g_entries[kSlots][kArrayForm + 1];

// A callback that cannot run: one line on the error stream.
void refuse(const char* why) {
  std::fprintf(stderr, "⎕NA callback not run (it returns 0): %s\n", why);
  std::fflush(stderr);
}

// The callback's answer: a simple number of one element that is whole.
bool whole_value(Ref v, int64_t* out) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || pocket_count(v) != 1) return false;
  const Ref d = pocket_data(v);
  switch (pocket_etype(v)) {
    case ET_BOOLEAN: *out = (at<uint8_t>(d)[0] >> 7) & 1; return true;
    case ET_INT8: *out = at<int8_t>(d)[0]; return true;
    case ET_INT16: { int16_t x; std::memcpy(&x, at<char>(d), 2); *out = x; return true; }
    case ET_INT32: { int32_t x; std::memcpy(&x, at<char>(d), 4); *out = x; return true; }
    case ET_INT64: std::memcpy(out, at<char>(d), 8); return true;
    case ET_FLOAT64: {
      double x;
      std::memcpy(&x, at<char>(d), 8);
      if (!(x == std::trunc(x) && std::fabs(x) < 9.2e18)) return false;
      *out = static_cast<int64_t>(x);
      return true;
    }
    default: return false;
  }
}

// The words as APL numbers, exactly: integers when they all fit 32 bits,
// else floating-point numbers when they all fit 53 bits (every address).
Ref words_vector(uint32_t n, void** args) {
  int64_t w[kMaxWords];
  bool small = true, exact = true;
  for (uint32_t k = 0; k < n; ++k) {
    std::memcpy(&w[k], args[k], 8);
    small &= w[k] >= INT32_MIN && w[k] <= INT32_MAX;
    exact &= w[k] > -(int64_t{1} << 53) && w[k] < (int64_t{1} << 53);
  }
  if (small) {
    Ref v = pocket_alloc(ET_INT32, 1, n);
    int32_t* o = pocket_data_as<int32_t>(v);
    for (uint32_t k = 0; k < n; ++k) o[k] = static_cast<int32_t>(w[k]);
    return v;
  }
  if (exact) {
    Ref v = pocket_alloc(ET_FLOAT64, 1, n);
    double* o = pocket_data_as<double>(v);
    for (uint32_t k = 0; k < n; ++k) o[k] = static_cast<double>(w[k]);
    return v;
  }
  Ref v = pocket_alloc(ET_INT64, 1, n);
  std::memcpy(pocket_data_as<int64_t>(v), w, 8ull * n);
  return v;
}

// Runs the function in r.slot(0) on r.slot(1) into r.slot(2) above a ⎕NA
// record on the SI; an error it does not trap becomes the call's pending
// error (its message goes with it to the ⎕NA call).
void run_nested(LocalRoots& r) {
  int en = na_run_apl(r.slot(0), 0, r.slot(1), r.slot(2));
  if (en) {
    Ref rec = dmx_current();
    const bool same = is_pocket_ref(rec) && static_cast<int>(W(rec, DMX_EN)) == en;
    const int msgno = same ? static_cast<int>(W(rec, DMX_MSGNO)) : 0;
    // What ⎕SIGNAL gave (its properties, or its message) waits where the
    // error path takes it: nothing runs in this call before the ⎕NA call
    // signals the error.
    Ref given = same ? W(rec, DMX_SPEC) : 0;
    if (same && !is_pocket_ref(given)) given = W(rec, DMX_EM);
    if (is_pocket_ref(given)) {
      pocket_ref(given);
      Ref old = sysw(SW_PENDING_SIGNAL);
      sysw(SW_PENDING_SIGNAL) = given;
      pocket_release(old);
    }
    throw ForeignUnwind{en, msgno, 0, "na", 400};
  }
}

// Runs slot's function on the words; its integer result, else 0.
int64_t run_callback(NaCallFrame* c, uint32_t slot, uint32_t n, void** args) {
  LocalRoots r(3);  // 0 the function, 1 the words, 2 the result
  Ref fn = c->roots->get(c->base + slot);
  r.hold(0, fn);
  r.set(1, words_vector(n, args));
  pocket_squeeze(r.get(1));
  run_nested(r);
  int64_t out = 0;
  if (!whole_value(r.get(2), &out)) out = 0;
  return out;
}

// The array form: the argument is the array held in the root word at a, the
// result replaces the one in the root word at r (when r is given). Both must
// be words of roots the library holds (services or PP arguments).
void run_callback_array(NaCallFrame* c, uint32_t slot, void** args) {
  const uintptr_t a = *static_cast<uintptr_t*>(args[0]), out = *static_cast<uintptr_t*>(args[1]);
  const uintptr_t base = reinterpret_cast<uintptr_t>(g_ws_base);
  auto root = [base](uintptr_t p) -> Ref {
    if (p < base || p - base > 0xFFFFFFFFu) return 0;
    const Ref s = static_cast<Ref>(p - base);
    return na_root_known(s) ? s : 0;
  };
  const Ref in_root = root(a), out_root = out ? root(out) : 0;
  if (!in_root || (out && !out_root)) throw ForeignUnwind{EN_DOMAIN, 0, 0, "na", 406};
  const Ref v = W(in_root, 0);
  if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v))) throw ForeignUnwind{EN_DOMAIN, 0, 0, "na", 407};
  LocalRoots r(3);
  Ref fn = c->roots->get(c->base + slot);
  r.hold(0, fn);
  r.hold(1, v);
  run_nested(r);
  if (out_root && r.get(2)) slot_set(out_root, r.take(2));
}

void on_callback(ffi_cif*, void* ret, void** args, void* user) {
  const auto id = reinterpret_cast<uintptr_t>(user);
  const uint32_t slot = static_cast<uint32_t>(id >> 8), n = static_cast<uint32_t>(id & 0xFF);
  int64_t out = 0;
  NaCallFrame* c = active();
  if (!c) {
    refuse("no call that passed it is in progress on this thread");
  } else if (slot >= c->count || c->words[slot] != n) {
    refuse("the call in progress bound no such callback");
  } else if (!c->pending) {
    // Nothing leaves into the library's frames: what fails is pending (and
    // the library gets 0).
    if (!na_entry_run([&] {
          if (n == kArrayForm) run_callback_array(c, slot, args);
          else out = run_callback(c, slot, n, args);
        }))
      out = 0;
  }
  std::memcpy(ret, &out, 8);
}

void* entry_for(uint32_t slot, uint32_t n) {
  if (void* e = g_entries[slot][n]) return e;
  static bool types_made = false;
  if (!types_made) {
    for (auto& t : g_arg_types) t = ffi_lib().uint64;
    types_made = true;
  }
  ffi_cif& cif = g_cifs[n];
  // The array form takes two addresses.
  const uint32_t nargs = n == kArrayForm ? 2 : n;
  if (!cif.arg_types && ffi_lib().prep_cif(&cif, FFI_DEFAULT_ABI, nargs, ffi_lib().sint64, g_arg_types) != FFI_OK)
    TV_SIGNAL(EN_LIMIT, 0, "na", 401);
  void* code = nullptr;
  auto* cl = static_cast<ffi_closure*>(ffi_lib().closure_alloc(sizeof(ffi_closure), &code));
  if (!cl) TV_SIGNAL(EN_LIMIT, 0, "na", 402);
  if (ffi_lib().prep_closure_loc(cl, &cif, on_callback, reinterpret_cast<void*>(uintptr_t{slot} << 8 | n), code) !=
      FFI_OK) {
    ffi_lib().closure_free(cl);
    TV_SIGNAL(EN_LIMIT, 0, "na", 403);
  }
  // Closures live as long as the process: a library may keep the address.
  g_entries[slot][n] = code;
  return code;
}

}  // namespace

namespace {

// The floating-point modes of the calling thread, put back after a fault
// left a library midway (its x87 stack and flags cleared). Only the two
// control words are read before a call: the whole environment costs more
// than a small call.
struct FpModes {
#if defined(__x86_64__)
  uint16_t cw = 0;
  uint32_t mxcsr = 0;
  void save() {
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  }
  void restore() const {
    __asm__ volatile("fninit");
    __asm__ volatile("fldcw %0" : : "m"(cw));
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  }
#else
  fenv_t env;
  void save() { fegetenv(&env); }
  void restore() const { fesetenv(&env); }
#endif
};

}  // namespace

// The guarded call proper: nothing here has a destructor, so a fault may
// jump back over the library's frames. 0, or the fault's signal.
namespace {
int armed_run(void (*fn)(void*), void* ctx) {
  sigjmp_buf jb;
  sigjmp_buf* outer = platform::fault_arm(nullptr);
  int sig = sigsetjmp(jb, 0);
  if (sig == 0) {
    platform::fault_arm(&jb);
    fn(ctx);
  }
  platform::fault_arm(outer);
  return sig;
}

struct FfiCall {
  ffi_cif* cif;
  void* entry;
  void* result;
  void** avalue;
};
void ffi_call_of(void* c) {
  // Loaded when the function was bound.
  const FfiCall& f = *static_cast<FfiCall*>(c);
  ffi_lib().call(f.cif, FFI_FN(f.entry), f.result, f.avalue);
}
}  // namespace

int na_call_armed(ffi_cif* cif, void* entry, void* result, void** avalue) {
  FfiCall c{cif, entry, result, avalue};
  return armed_run(ffi_call_of, &c);
}

int na_call_on_worker(ffi_cif* cif, void* entry, void* result, void** avalue) {
  platform::fault_prepare();
  FpModes fp;
  fp.save();
  int sig = na_call_armed(cif, entry, result, avalue);
  if (sig) fp.restore();
  return sig;
}

void na_fault_signal(bool worker, int sig) {
  if (config_int("ErrorOnExternalException", 0) != 0) TV_SIGNAL(EN_EXTERNAL, 0, "na", worker ? 421 : 420);
  syserror(worker ? 996 : 995, sig);
}

std::vector<uint8_t> na_callback_forms(const std::u16string& text, const NaParse& p) {
  std::vector<uint8_t> forms;
  for (auto [open, end] : p.callback_text) {
    uint8_t n = form_of(text, open, end);
    if (!n) na_parse_error(text, u"unsupported callback syntax");
    forms.push_back(n);
  }
  return forms;
}

void na_callback_prepare(const std::vector<uint8_t>& words) {
  for (size_t k = 0; k < words.size() && k < kSlots; ++k)
    if (words[k] && words[k] <= kArrayForm) entry_for(static_cast<uint32_t>(k), words[k]);
}

void* na_callback_bind(uint32_t k, uint8_t words, Ref v, LocalRoots& roots, uint32_t index) {
  if (k >= kSlots || words == 0 || words > kArrayForm) syserror(299);
  bool chars = is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && pocket_rank(v) <= 1 &&
               (kElementTypes[pocket_etype(v)].flags & ETF_CHAR);
  if (!chars) TV_SIGNAL(EN_DOMAIN, MSG_NOT_FUNCTION, "na", 410);
  std::u32string name = pocket_chars(v);
  std::u16string u(name.begin(), name.end());
  while (!u.empty() && u.back() == u' ') u.pop_back();
  while (!u.empty() && u.front() == u' ') u.erase(u.begin());
  Ref sym = u.empty() ? 0 : symtab_find_text(u.data(), static_cast<uint32_t>(u.size()));
  if (!sym || !is_pocket_ref(W(sym, 5))) TV_SIGNAL(EN_VALUE, MSG_NOT_FUNCTION, "na", 411);
  if (name_class(sym) != NC_FUNCTION) TV_SIGNAL(EN_DOMAIN, MSG_NOT_FUNCTION, "na", 412);
  Ref fn = W(sym, 5);
  void* address;
  if (is_na_function(fn)) {
    // The library calls the other library itself.
    address = na_entry_if_bound(fn);
    if (!address) TV_SIGNAL(EN_VALUE, MSG_NOT_FUNCTION, "na", 413);
  } else {
    address = entry_for(k, words);
  }
  roots.hold(index, fn);
  return address;
}

bool na_call_in_progress() { return active() != nullptr; }

int na_call_pending() {
  NaCallFrame* f = active();
  return f ? f->pending : 0;
}

bool na_entry_guard(void (*fn)(void*), void* ctx) noexcept {
  ForeignUnwind e{};
  try {
    fn(ctx);
    return true;
  } catch (const ForeignUnwind& x) {
    e = x;
  } catch (const AplError& x) {
    e = ForeignUnwind{x.en, x.msgno, x.oserr, x.file, x.line};
  } catch (const EngineExit& x) {
    g_eng.leave_code = x.code;
    e = ForeignUnwind{RUN_LEAVE, 0, 0, "na", 404};
  } catch (...) {
    e = ForeignUnwind{EN_WS_FULL, 0, 0, "na", 405};
  }
  if (NaCallFrame* f = active(); f && !f->pending) {
    f->pending = e.en;
    f->pending_msgno = e.msgno;
    f->pending_oserr = e.oserr;
    f->pending_file = e.file;
    f->pending_line = e.line;
  }
  return false;
}

size_t na_call_services_mark() {
  NaCallFrame* f = active();
  return f ? f->services_mark : 0;
}

namespace {

// APL run from inside a library: its errors are APL errors there and its
// faults are not the library's.
template <class F>
int run_inside(F&& run) {
  Ref rec = frame_push_record(REC_NA_FRAME, 2, 0);
  W(rec, 6) = 65;
  const int saved_calls = g_eng.foreign_calls;
  g_eng.foreign_calls = 0;
  sigjmp_buf* armed = platform::fault_arm(nullptr);
  int en = run();
  platform::fault_arm(armed);
  g_eng.foreign_calls = saved_calls;
  frame_pop();
  return en;
}

}  // namespace

int na_run_apl(Ref fn, Ref left, Ref right, Ref result) {
  return run_inside([&] { return apl_run_fn(fn, left, right, result); });
}

int na_run_apl_text(const std::u32string& text, Ref result) {
  return run_inside([&] { return apl_run_text(text, result, true); });
}

bool na_call_pp_root(Ref s) {
  for (NaCallFrame* f = active(); f; f = f->outer) {
    if (!f->pp_count) continue;
    const Ref first = f->roots->slot(f->pp_base), last = f->roots->slot(f->pp_base + f->pp_count - 1);
    if (s >= first && s <= last && (s - first) % (4 * LOCALROOT_WORDS) == 0) return true;
  }
  return false;
}

namespace {
uint64_t g_calls_made = 0;
}  // namespace

uint64_t na_calls_made() { return g_calls_made; }

void na_call_guarded(ffi_cif* cif, void* entry, void* result, void** avalue, NaCallFrame& frame) {
  FfiCall c{cif, entry, result, avalue};
  na_calls_guarded(ffi_call_of, &c, frame);
}

void na_calls_guarded(void (*calls)(void*), void* ctx, NaCallFrame& frame) {
  ++g_calls_made;
  platform::fault_prepare();
  FpModes fp;
  fp.save();
  frame.outer = static_cast<NaCallFrame*>(g_eng.na_call);
  g_eng.na_call = &frame;
  ++t_calls;
  ++g_eng.foreign_calls;
  const size_t roots = na_services_mark();
  frame.services_mark = roots;
  // Nothing is thrown through the library: its callbacks and services keep
  // what fails as frame.pending.
  const int sig = armed_run(calls, ctx);
  --g_eng.foreign_calls;
  g_eng.na_call = frame.outer;
  --t_calls;
  // Roots the library did not give back go now.
  na_services_release_to(roots);
  if (sig) {
    fp.restore();
    // The fault is the error now: what a callback's ⎕SIGNAL left goes.
    if (frame.pending) {
      Ref old = sysw(SW_PENDING_SIGNAL);
      sysw(SW_PENDING_SIGNAL) = 0;
      pocket_release(old);
    }
    na_fault_signal(false, sig);
  }
  if (const int en = frame.pending) {
    if (en == RUN_LEAVE) run_pass_leave();
    if (en == EN_RESET) {
      // )RESET inside a callback: this level is cleared now (or its run
      // ends the same way, when a callback of an outer call runs it).
      si_reset();
      throw AplError{EN_RESET, 0, 0, "na", 408};
    }
    signal_error_at(en, frame.pending_msgno, frame.pending_oserr, frame.pending_file, frame.pending_line);
  }
}

}  // namespace tv
