// ⎕NA: binding entry points of shared libraries as APL functions.
//
// ⎕NA parses and compiles the descriptor, loads the library once (every
// function of one library shares its handle pocket; the last one to go
// closes it), looks up the entry point, prepares the call interface and
// fixes the function under its name. Nothing of a failed ⎕NA remains: the
// native record is made last and the name is set only when all went well.
#include "extern/extern.h"

#include <cstring>
#include <cerrno>
#include <memory>
#include <string>

#include "engine/bcforeign.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/events.h"
#include "engine/fnlines.h"
#include "engine/state.h"
#include "extern/ffilib.h"
#include "extern/hostcmd.h"
#include "extern/nabind.h"
#include "extern/nacallback.h"
#include "extern/nacompile.h"
#include "extern/naservices.h"
#include "extern/naparse.h"
#include "fndef/scan.h"
#include "platform/dynlib.h"
#include "struct/assign.h"
#include "struct/structutil.h"
#include "sysfn/dispatch.h"
#include "sysfn/dmx.h"
#include "sysfn/ibeam.h"
#include "sysfn/names.h"
#include "text/utf.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

namespace {

constexpr int MSG_NO_LIBRARY = 324;
constexpr int MSG_NO_ENTRY = 326;
constexpr int MSG_FN_GONE = 35;

// ---------------------------------------------------------------- libraries

struct NaLibrary {
  void* handle;
  uint32_t number = 0;  // its handle number
};

// The native records calls found last, by their handle numbers: a call
// whose function still names the record and the library it was found with
// takes it without looking either up. An entry goes when either number is
// let go (a number is never named again once its object is gone).
struct BoundSeen {
  uint32_t bound = 0, library = 0;
  const NaBound* b = nullptr;
};
constexpr uint32_t kBoundSeen = 16;
constexpr uint32_t kLibraryNumberWord = 5;  // of a library's handle pocket (ws/handles.h)
BoundSeen g_seen[kBoundSeen];

void seen_forget(uint32_t bound, uint32_t library) {
  for (BoundSeen& s : g_seen)
    if ((bound && s.bound == bound) || (library && s.library == library)) s = BoundSeen{};
}

void library_close(void* object) {
  auto* lib = static_cast<NaLibrary*>(object);
  seen_forget(0, lib->number);
  platform::dl_close(lib->handle);
  delete lib;
}

std::string utf8_of(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = 0;
    int n = utf16_decode_char(&c, reinterpret_cast<const uint16_t*>(s.data()) + i, s.size() - i);
    if (n <= 0) {
      c = 0xFFFD;
      n = 1;
    }
    i += static_cast<size_t>(n);
    uint8_t buf[8];
    int k = utf8_encode_char(c, buf);
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(k > 0 ? k : 0));
  }
  return out;
}

std::u32string u32_of(const std::u16string& s) { return std::u32string(s.begin(), s.end()); }

// The library's handle pocket (a new reference): the one already loaded
// under exactly this name, or a new one.
Ref library_get(const std::u16string& name) {
  const std::u32string want = u32_of(name);
  for (Ref x = handle_list(HANDLE_LIBRARY); x; x = is_pocket_ref(W(x, 3)) ? W(x, 3) : 0) {
    if (!handle_pocket_usable(x) || !is_pocket_ref(W(x, 4))) continue;
    if (pocket_chars(W(x, 4)) == want) {
      pocket_ref(x);
      return x;
    }
  }
  std::string file = utf8_of(name);
  if (file.find('\0') != std::string::npos) TV_SIGNAL(EN_DOMAIN, 0, "na", 300);
  std::string error;
  int cause = ENOENT;
  void* h = platform::dl_open(file.c_str(), &error, &cause);
  if (!h) {
    // A plain name without an extension is also tried as NAME.so.
    size_t slash = file.rfind('/');
    if (slash == std::string::npos && file.find('.') == std::string::npos) {
      std::string ignored;
      h = platform::dl_open((file + ".so").c_str(), &ignored);
    }
  }
  if (!h) {
    std::u16string e(error.begin(), error.end());
    MsgArg args[2] = {MsgArg(name.c_str()), MsgArg(e.c_str())};
    dmx_pending_args(args, 2);
    // FILE ERROR n: the cause the loader met (2 only for a file not found).
    signal_error_at(100 + cause, MSG_NO_LIBRARY, cause, "na", 301);
  }
  // A library that wants the interpreter's services is given them once.
  if (void* get = platform::dl_symbol(h, "TarvokGetInterpreterFunctions")) {
    int rc = reinterpret_cast<int (*)(const void*)>(get)(na_services_table());
    if (rc) {
      platform::dl_close(h);
      TV_SIGNAL(rc > 0 && rc < 1000 ? rc : EN_DOMAIN, 0, "na", 303);
    }
  }
  auto* lib = new NaLibrary{h};
  uint32_t number = handle_new(lib, library_close);
  if (!number) {
    library_close(lib);
    TV_SIGNAL(EN_LIMIT, 0, "na", 302);
  }
  lib->number = number;
  LocalRoots r(1);
  Ref text = chars_pocket(want);
  r.set(0, text);
  Ref p = handle_pocket_new(HANDLE_LIBRARY, number);  // the caller's and the list's
  W(p, 4) = r.take(0);
  return p;
}

NaLibrary* library_of(Ref lib) {
  if (!is_pocket_ref(lib) || tw_kind(type_word(lib)) != KIND_HANDLE || handle_subkind(lib) != HANDLE_LIBRARY)
    return nullptr;
  return static_cast<NaLibrary*>(handle_object(handle_pocket_number(lib)));
}

// ---------------------------------------------------------------- call interface

ffi_type* scalar_type(const NaItem* it) {
  switch (it->type) {
    case u'C': case u'T':
      return it->width == 1 ? ffi_lib().uint8 : it->width == 2 ? ffi_lib().uint16 : ffi_lib().uint32;
    case u'I':
      return it->width == 1 ? ffi_lib().sint8 : it->width == 2 ? ffi_lib().sint16
           : it->width == 4 ? ffi_lib().sint32 : ffi_lib().sint64;
    case u'U':
      return it->width == 1 ? ffi_lib().uint8 : it->width == 2 ? ffi_lib().uint16
           : it->width == 4 ? ffi_lib().uint32 : ffi_lib().uint64;
    case u'P': return ffi_lib().pointer;
    case u'F': return it->width == 4 ? ffi_lib().type_float : ffi_lib().type_double;
    case u'J': return ffi_lib().complex_double;
    default: return nullptr;  // D16 has no portable form by value
  }
}

uint32_t natural_align(const NaItem* it);

// A structure passed by value must be laid out as C lays it out: only then
// is the packed staging data the structure the library expects.
bool natural_layout(const NaItem* s) {
  uint64_t offset = 0;
  uint32_t align = 1;
  for (const NaItem* m : s->members) {
    if (m->type == NA_STRUCT && !natural_layout(m)) return false;
    uint32_t a = natural_align(m);
    if (!a || offset % a) return false;
    offset += static_cast<uint64_t>(m->array ? m->count : 1) * m->width;
    align = std::max(align, a);
  }
  return offset % align == 0;
}

uint32_t natural_align(const NaItem* it) {
  if (it->type == NA_STRUCT) {
    uint32_t a = 1;
    for (const NaItem* m : it->members) a = std::max(a, natural_align(m));
    return a;
  }
  if (it->type == u'J') return 8;
  if (it->type == u'D') return 16;
  return it->width;
}

ffi_type* struct_type(NaBound& b, const NaItem* s) {
  std::vector<ffi_type*> elems;
  for (const NaItem* m : s->members) {
    ffi_type* t = m->type == NA_STRUCT ? struct_type(b, m) : scalar_type(m);
    if (!t) TV_SIGNAL(EN_NONCE, 0, "na", 310);
    for (uint32_t k = 0; k < (m->array ? m->count : 1); ++k) elems.push_back(t);
  }
  elems.push_back(nullptr);
  b.elements.push_back(std::move(elems));
  ffi_type t{};
  t.type = FFI_TYPE_STRUCT;
  t.elements = b.elements.back().data();
  b.structs.push_back(t);
  return &b.structs.back();
}

ffi_type* arg_type(NaBound& b, const NaItem* it) {
  if (it->direction || it->type == NA_CALLBACK) return ffi_lib().pointer;
  if (it->type == NA_STRUCT) {
    if (!natural_layout(it)) TV_SIGNAL(EN_NONCE, 0, "na", 311);
    return struct_type(b, it);
  }
  ffi_type* t = scalar_type(it);
  if (!t) TV_SIGNAL(EN_NONCE, 0, "na", 312);
  return t;
}

// What this build does not call: a pocket handed back as the function's
// result.
void refuse_unbuilt(const NaParse& p) {
  if (p.result && p.result->type == NA_PP) TV_SIGNAL(EN_NONCE, 0, "na", 321);
  if (p.has_ordinal) TV_SIGNAL(EN_NONCE, 0, "na", 323);
}

// Whether a number item passed by value (or a result) is one the direct
// call converts: its conversion row, else CV_NONE.
uint8_t direct_number(const NaItem* it, bool result) {
  // A result is read back as an output ('>').
  if (!it || (it->direction && !result) || it->array || it->modifier) return CV_NONE;
  if (it->type != u'I' && it->type != u'U' && it->type != u'F' && it->type != u'P') return CV_NONE;
  const uint8_t c = na_conversion(it);
  // Wide integer results come back as decimals: the program makes them.
  if (result && (c == CV_I8 || c == CV_U8)) return CV_NONE;
  return c;
}

bool direct_form(const NaParse& p, uint8_t* conv) {
  if (p.args.size() > NaBound::kDirectArgs) return false;
  if (p.result && direct_number(p.result, true) == CV_NONE) return false;
  for (size_t k = 0; k < p.args.size(); ++k)
    if ((conv[k] = direct_number(p.args[k], false)) == CV_NONE) return false;
  return true;
}

// The native record of a parsed descriptor whose library is lib.
std::unique_ptr<NaBound> bind(const NaParse& p, const std::u16string& text, Ref lib, std::vector<uint8_t> program) {
  std::vector<uint8_t> callbacks = na_callback_forms(text, p);
  NaLibrary* l = library_of(lib);
  if (!l) TV_SIGNAL(EN_VALUE, MSG_FN_GONE, "na", 330);
  // Arrays handed over as PP are of no use to a library without the
  // services.
  if (p.pp && !platform::dl_symbol(l->handle, "TarvokGetInterpreterFunctions"))
    na_parse_error(text, u"PP: shared library must supply TarvokGetInterpreterFunctions()");
  void* entry = platform::dl_symbol(l->handle, p.entry.c_str());
  if (!entry) TV_SIGNAL(EN_VALUE, MSG_NO_ENTRY, "na", 331);
  auto b = std::make_unique<NaBound>();
  b->entry = entry;
  b->free_result = reinterpret_cast<void (*)(void*)>(platform::dl_symbol(l->handle, "FreeUsedTarvokResult"));
  b->program = std::move(program);
  b->nargs = static_cast<uint32_t>(p.args.size());
  b->async = p.async;
  na_callback_prepare(callbacks);
  b->callback_words = std::move(callbacks);
  for (const NaItem* a : p.args) {
    b->arg_types.push_back(arg_type(*b, a));
    if (a->type == NA_PP) ++b->pp_count;
  }
  ffi_type* rtype = ffi_lib().type_void;
  if (p.result) {
    b->has_result = true;
    b->result_code = na_conversion(p.result);
    // J16 and D16 results are refused when called.
    if (p.result->type != u'J' && p.result->type != u'D') rtype = scalar_type(p.result);
  }
  if (ffi_lib().prep_cif(&b->cif, FFI_DEFAULT_ABI, b->nargs, rtype, b->arg_types.data()) != FFI_OK)
    TV_SIGNAL(EN_NONCE, 0, "na", 332);
  b->direct = direct_form(p, b->direct_conv) && !b->async && b->callback_words.empty() && !b->pp_count;
  b->plain = na_plain_form(*b);
  b->library = handle_pocket_number(lib);
  return b;
}

void bound_free(void* object) {
  for (BoundSeen& s : g_seen)
    if (s.b == object) s = BoundSeen{};
  na_bound_release(static_cast<NaBound*>(object));
}

uint32_t bound_handle(std::unique_ptr<NaBound> b) {
  uint32_t h = handle_new(b.get(), bound_free);
  if (!h) TV_SIGNAL(EN_LIMIT, 0, "na", 333);
  b.release();
  return h;
}

std::u16string text_of(Ref v) {
  std::u32string s = pocket_chars(v);
  std::u16string out;
  for (char32_t c : s) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      uint16_t u[2];
      utf16_encode_char(c, u);
      out.push_back(static_cast<char16_t>(u[0]));
      out.push_back(static_cast<char16_t>(u[1]));
    }
  }
  return out;
}

bool is_char_array(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && kElementTypes[pocket_etype(v)].flags & ETF_CHAR;
}

bool valid_name(const std::u16string& n) {
  if (n.empty()) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    uint32_t c = char_class(n[i]);
    if (c != CC_NAME && (i == 0 || c != CC_DIGIT)) return false;
  }
  return true;
}

Ref program_pocket(const std::vector<uint8_t>& code) {
  Ref v = pocket_alloc(ET_CHAR8, 1, static_cast<uint32_t>(code.size()));
  std::memcpy(at<uint8_t>(pocket_data(v)), code.data(), code.size());
  return v;
}

// ---------------------------------------------------------------- ⎕NA

int quadna() {
  Ref right = slotp(SLOT_RIGHT);
  if (!is_char_array(right)) TV_SIGNAL(EN_DOMAIN, 0, "na", 340);
  if (pocket_rank(right) != 1) TV_SIGNAL(EN_RANK, 0, "na", 341);
  const std::u16string text = text_of(right);
  NaParse p;
  na_parse(text, &p);
  std::u16string name;
  if (Ref left = slotp(SLOT_LEFT)) {
    if (!is_char_array(left)) TV_SIGNAL(EN_DOMAIN, 0, "na", 342);
    if (pocket_rank(left) > 1) TV_SIGNAL(EN_RANK, 0, "na", 343);
    name = text_of(left);
  } else {
    if (p.has_ordinal) TV_SIGNAL(EN_VALUE, 0, "na", 344);
    name.assign(p.entry.begin(), p.entry.end());
  }
  if (!valid_name(name)) TV_SIGNAL(EN_DOMAIN, 0, "na", 345);
  if (Ref sym = symtab_lookup_utf16(name.c_str(), symbol_find_only)) {
    uint32_t cls = name_class(sym);
    if (cls != NC_NONE && cls != NC_FUNCTION && cls != NC_OPERATOR) TV_SIGNAL(EN_SYNTAX, 0, "na", 346);
  }
  refuse_unbuilt(p);
  std::vector<uint8_t> program = na_compile(p);
  LocalRoots r(4);
  r.set(0, library_get(p.library));
  std::unique_ptr<NaBound> bound = bind(p, text, r.get(0), program);
  r.set(1, chars_pocket(u32_of(text)));
  r.set(2, program_pocket(program));
  Ref sym = symtab_lookup_utf16(name.c_str(), symbol_create);
  if (!sym) TV_SIGNAL(EN_DOMAIN, 0, "na", 347);
  r.hold(3, sym);
  Ref fn = getspace(NA_WORDS);
  W(fn, 1) = 1;
  W(fn, 2) = NA_TYPE_WORD | (p.args.empty() ? 0 : NA_TAKES_ARG) | (p.result ? NA_HAS_RESULT : 0);
  W(fn, 3) = r.take(3);
  W(fn, 4) = r.take(0);
  W(fn, 5) = r.take(1);
  W(fn, 6) = r.take(2);
  W(fn, 7) = bound_handle(std::move(bound));
  W(fn, 8) = 0;
  // Nothing below allocates: the name takes the function.
  sym = W(fn, 3);
  Ref old = W(sym, 5);
  W(sym, 5) = fn;
  set_name_class(sym, NC_FUNCTION);
  pocket_release(old);
  slot_set(sys_slot(SLOT_RESULT), chars_pocket(u32_of(name)));
  pflag_set(FLAG_SHY, true);
  return 0;
}

// ---------------------------------------------------------------- calls

// The function's native record, binding it again from its descriptor when
// its library or record is gone (a workspace saved and loaded again).
// The function's native record where a call found it last and the
// function still names it and its library; else 0 (nothing is allocated).
[[gnu::always_inline]] inline const NaBound* bound_seen(Ref fn) {
  const uint32_t number = W(fn, 7);
  const Ref lib = W(fn, 4);
  const BoundSeen& seen = g_seen[number % kBoundSeen];
  if (number && number == seen.bound && is_pocket_ref(lib) && tw_kind(type_word(lib)) == KIND_HANDLE &&
      handle_subkind(lib) == HANDLE_LIBRARY && W(lib, kLibraryNumberWord) == seen.library)
    return seen.b;
  return nullptr;
}

const NaBound* bound_of(Ref fn) {
  if (const NaBound* b = bound_seen(fn)) return b;
  const uint32_t number = W(fn, 7);
  if (auto* b = static_cast<NaBound*>(handle_object(number))) {
    if (NaLibrary* l = library_of(W(fn, 4))) {
      g_seen[number % kBoundSeen] = BoundSeen{number, l->number, b};
      return b;
    }
  }
  LocalRoots r(2);
  r.hold(0, fn);
  Ref text = W(fn, 5);
  if (!is_char_array(text)) TV_SIGNAL(EN_VALUE, MSG_FN_GONE, "na", 350);
  NaParse p;
  const std::u16string descriptor = text_of(text);
  na_parse(descriptor, &p);
  refuse_unbuilt(p);
  std::vector<uint8_t> program = na_compile(p);
  r.set(1, library_get(p.library));
  std::unique_ptr<NaBound> b = bind(p, descriptor, r.get(1), program);
  fn = r.get(0);
  Ref prog = program_pocket(program);
  fn = r.get(0);
  Ref old_prog = W(fn, 6);
  W(fn, 6) = prog;
  pocket_release(old_prog);
  fn = r.get(0);
  Ref old_lib = W(fn, 4);
  W(fn, 4) = r.take(1);
  pocket_release(old_lib);
  fn = r.get(0);
  uint32_t old = W(fn, 7);
  NaBound* raw = b.get();
  W(fn, 7) = bound_handle(std::move(b));
  handle_detach(old);
  return raw;
}

}  // namespace

void* na_entry_if_bound(Ref fn) {
  auto* b = static_cast<NaBound*>(handle_object(W(fn, 7)));
  return b && library_of(W(fn, 4)) ? b->entry : nullptr;
}

namespace {

// The function's native record, the function and its argument held in
// r's first two records.
const NaBound* held(LocalRoots& r, Ref fn, Ref arg) {
  r.hold(0, fn);
  r.hold(1, arg);
  return bound_of(fn);
}

Ref call(Ref fn, Ref arg) {
  // (the caller holds fn and arg; a record found where it was is used
  // before anything is allocated)
  if (const NaBound* b = bound_seen(fn); b && !bc_foreign_waiting()) return na_run(*b, fn, arg);
  LocalRoots r(2);
  const NaBound* b = held(r, fn, arg);
  // A call a compiled run made before it gave up is not made again.
  if (Ref z = 0; bc_foreign_waiting() && bc_foreign_take(W(r.get(0), 7), r.get(1), &z)) return z;
  // The record stays while the call runs: the function is held.
  return na_run(*b, r.get(0), r.get(1));
}

// A call from compiled code (g_bc_foreign_call): of a synchronous ⎕NA
// function without callbacks (any other is left to the interpreter, 0),
// its outcome kept for the interpreter should the run give up later.
bool compiled_makes(const NaBound& b) { return !b.async && b.callback_words.empty() && bc_foreign_room(); }

// The call of compiled_call, its outcome kept (fn and arg are held by the
// caller, and nothing is allocated before the call).
Ref compiled_made(const NaBound& b, Ref fn, Ref arg) {
  const size_t at = bc_foreign_begin(W(fn, 7), arg);
  const uint64_t before = na_calls_made();
  Ref z;
  try {
    z = na_run(b, fn, arg);
  } catch (const AplError& e) {
    // (an error before the library was called leaves nothing to keep)
    bc_foreign_finish(at, 0, na_calls_made() != before ? e.en : -1);
    throw;
  }
  bc_foreign_finish(at, z, 0);
  return z;
}

Ref compiled_call(Ref fn, Ref arg) {
  // (inside a library's callback the interpreter makes the call: its
  // errors leave through the library's frames)
  if (!is_na_function(fn) || block_words(fn) < NA_WORDS || g_eng.foreign_calls > 0) return 0;
  const uint32_t tw = type_word(fn);
  if (!(tw & NA_TAKES_ARG) && !is_pocket_ref(arg)) arg = 0;
  if (const NaBound* b = bound_seen(fn); b && !bc_foreign_waiting()) return compiled_makes(*b) ? compiled_made(*b, fn, arg) : 0;
  LocalRoots r(2);
  const NaBound* b = held(r, fn, arg);
  if (!compiled_makes(*b)) return 0;
  if (Ref z = 0; bc_foreign_waiting() && bc_foreign_take(W(r.get(0), 7), r.get(1), &z)) return z;
  return compiled_made(*b, r.get(0), r.get(1));
}

// Each of a ⎕NA function of an integer on a simple integer array: the
// calls made one after another on the elements, bound once, their results
// an int32 array of the argument's shape (0, nothing called, for any other
// function or argument, or one not bound now: the items then go one by one).
Ref extfn_int_map(Ref fn, Ref arg) {
  if (!is_na_function(fn) || block_words(fn) < NA_WORDS) return 0;
  const auto* b = static_cast<const NaBound*>(handle_object(W(fn, 7)));
  if (!b || !library_of(W(fn, 4)) || !na_int_items_fit(*b, arg)) return 0;
  uint32_t shape[15];
  const uint32_t rank = pocket_rank(arg);
  if (rank > 15) return 0;
  std::memcpy(shape, pocket_shape(arg), 4 * rank);
  LocalRoots r(3);
  r.hold(0, fn);
  r.hold(1, arg);
  r.set(2, array_alloc(ET_INT32, rank, shape));
  // The record stays while the calls run: the function is held.
  na_int_items(*b, r.get(1), at<int32_t>(pocket_data(r.get(2))));
  return r.take(2);
}

// An item of each of a ⎕NA function called directly (g_services.extfn_item),
// the function held by each's record and the argument by its slot.
bool extfn_item(Ref fn) {
  if (!is_na_function(fn) || block_words(fn) < NA_WORDS || bc_foreign_waiting()) return false;
  const NaBound* b = bound_seen(fn);
  if (!b || !b->direct) return false;
  const uint32_t tw = type_word(fn);
  Ref arg = slotp(SLOT_RIGHT);
  if (!(tw & NA_TAKES_ARG) && !is_pocket_ref(arg)) arg = 0;
  Ref v = na_run(*b, fn, arg);
  slot_set(sys_slot(SLOT_RESULT), v);
  if (!(tw & NA_HAS_RESULT) && pocket_kind(v) == KIND_SIMPLE && pocket_count(v) == 0) pflag_set(FLAG_SHY, true);
  slot_release(sys_slot(SLOT_RIGHT));
  return true;
}

bool is_processor_function(Ref fn) { return ((type_word(fn) >> 20) & 0xF) == 0; }

int extfn_apply(Ref fn) {
  if (is_processor_function(fn)) return ap_apply(fn, false);
  if (!is_na_function(fn)) TV_SIGNAL(EN_NONCE, 0, "na", 360);
  if (slotp(SLOT_LEFT)) TV_SIGNAL(EN_SYNTAX, MSG_NO_LEFT, "na", 361);
  Ref arg = slotp(SLOT_RIGHT);
  const uint32_t tw = type_word(fn);  // fn may move while the call allocates
  if (!(tw & NA_TAKES_ARG) && !is_pocket_ref(arg)) arg = 0;
  Ref v = call(fn, arg);
  slot_set(sys_slot(SLOT_RESULT), v);
  if (!(tw & NA_HAS_RESULT) && pocket_kind(v) == KIND_SIMPLE && pocket_count(v) == 0) pflag_set(FLAG_SHY, true);
  return 0;
}

int extfn_value(Ref fn) {
  if (is_processor_function(fn)) return ap_apply(fn, true);
  if (!is_na_function(fn)) TV_SIGNAL(EN_NONCE, 0, "na", 362);
  const uint32_t tw = type_word(fn);  // fn may move while the call allocates
  Ref v = call(fn, 0);
  slot_set(sys_slot(SLOT_RESULT), v);
  if (!(tw & NA_HAS_RESULT) && pocket_kind(v) == KIND_SIMPLE && pocket_count(v) == 0) pflag_set(FLAG_SHY, true);
  return 0;
}

// The release of a function: its native record goes with it.
int extfn_release(Ref fn) {
  if (is_na_function(fn) && block_words(fn) >= NA_WORDS) {
    uint32_t h = W(fn, 7);
    W(fn, 7) = 0;
    handle_detach(h);
  }
  return 0;
}

// ---------------------------------------------------------------- 950⌶ and events

void library_list(bool) {
  Ref right = slotp(SLOT_RIGHT);
  if (!is_pocket_ref(right) || !kind_is_array(pocket_kind(right)) || pocket_rank(right) != 1)
    TV_SIGNAL(EN_RANK, 0, "na", 370);
  if (pocket_count(right) != 0) TV_SIGNAL(EN_LENGTH, 0, "na", 371);
  std::vector<std::u32string> names;
  for (Ref x = handle_list(HANDLE_LIBRARY); x; x = is_pocket_ref(W(x, 3)) ? W(x, 3) : 0)
    if (handle_pocket_usable(x) && is_pocket_ref(W(x, 4))) names.push_back(pocket_chars(W(x, 4)));
  if (names.empty()) {
    Ref e = sysw(SW_EMPTY_NUM);
    pocket_ref(e);
    slot_set(sys_slot(SLOT_RESULT), e);
    return;
  }
  LocalRoots r(1);
  const uint32_t n = static_cast<uint32_t>(names.size());
  Ref v = pocket_alloc(ET_NESTED, 1, n);
  Ref zero = sysw(SW_ZERO);
  for (uint32_t k = 0; k < n; ++k) W(pocket_data(v), k) = zero;
  W(zero, 1) += n;
  r.set(0, v);
  for (uint32_t k = 0; k < n; ++k) {
    Ref s = chars_pocket(names[n - 1 - k]);  // oldest first
    Ref d = pocket_data(r.get(0)) + 4 * k;
    Ref old = W(d, 0);
    W(d, 0) = s;
    pocket_release(old);
  }
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
}

// After a workspace is loaded its ⎕NA functions belong to another run:
// their names become undefined.
[[gnu::cold]] void external_event(int type) {
  // At the end every native object still named (libraries, native records,
  // auxiliary processors) is let go.
  if (type == EV_SHUTDOWN) handles_drop_all();
  if (type != EV_WS_UPGRADED) return;
  std::vector<Ref> syms;
  blocks_each_used(
      [](Ref b, void* arg) -> Ref {
        if (tw_kind(type_word(b)) == KIND_SYMBOL && block_words(b) > 5 && is_pocket_ref(W(b, 5)) &&
            is_na_function(W(b, 5)))
          static_cast<std::vector<Ref>*>(arg)->push_back(b);
        return 0;
      },
      &syms);
  for (Ref s : syms) symbol_clear_value(s);
  ap_workspace_loaded();
}

}  // namespace

[[gnu::cold]] void extern_install() {
  static bool done = false;
  if (done) return;
  done = true;
  sysfn_install(u"NA", quadna, quadna);
  ibeam_register(950, library_list, IBEAM_MONADIC);
  set_kind_release(KIND_EXTFN, extfn_release);
  event_hook_set(HOOK_EXTERNAL, external_event);
  g_services.extfn_apply = extfn_apply;
  g_services.extfn_value = extfn_value;
  g_services.extfn_int_map = extfn_int_map;
  g_services.extfn_item = extfn_item;
  g_bc_foreign_call = compiled_call;
  hostcmd_install();
  ap_install();
  arb_install();
}

}  // namespace tv
