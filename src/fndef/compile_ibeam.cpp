// I-beam 400: the compile options and the per-function services of the
// bytecode compiler. The compile-option word keeps its bits 1 to 3 for
// 400⌶ (1 compile after ⎕FX and the ∇ editor, 2 dfn operators when
// applied, 4 dfn records when made); bit 0 and the rest belong to others.
// Dfns and defined functions are compiled (fndef/bytecode.h).
#include "fndef/compile.h"

#include <string>
#include <vector>

#include "base/error.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "engine/state.h"
#include "engine/dfn.h"
#include "fndef/bytecode.h"
#include "fndef/deffn.h"
#include "struct/assign.h"
#include "struct/structutil.h"
#include "sysfn/ibeam.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t kOptionShift = 1, kOptionMask = 7u << kOptionShift;

// The one element of a value as an integer: LENGTH ERROR when it has
// another number of elements, DOMAIN ERROR when it is not an integer.
int32_t one_integer(Ref v) {
  if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v)) || pocket_count(v) != 1)
    TV_SIGNAL(EN_LENGTH, 0, "optimise", 1);
  return ibeam_int_of(v);
}

// The bytecode of a function value, 0 for none.
Ref bytecode_of(Ref fn) {
  if (is_dfn_record(fn)) return bc_code_of(fn);
  if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN || block_words(fn) <= DF_CODE) return 0;
  return is_pocket_ref(W(fn, DF_CODE)) ? W(fn, DF_CODE) : 0;
}

void discard(Ref fn) {
  if (is_dfn_record(fn)) {
    bc_discard(fn);
    return;
  }
  if (bytecode_of(fn)) release_word(fn + 4 * DF_CODE);
}

// Compile fn; the reasons it was not compiled as a matrix of four columns
// (event number, line, 0, text), 0 rows when it was or when there is no
// function.
Ref compile_listing(Ref fn, Ref ns) {
  std::vector<BcReason> reasons;
  // The callbacks the namespace holds (quadNC, quadAT, getValue).
  LocalRoots cb(BC_CALLBACK_ROOTS);
  bool callbacks = false;
  if (fn && ns_of_ref(ns)) {
    cb.hold(0, fn);
    pocket_ref(ns);
    cb.set(4, ns);  // (while the space frame is made)
    si_push_space_frame();
    ns_switch(ns_of_ref(cb.get(4)));
    static const char16_t* const kNames[] = {u"quadNC", u"quadAT", u"getValue"};
    for (uint32_t i = 0; i < 3; ++i) {
      bool valid = false;
      const Ref sym = ns_lookup_path(kNames[i], &valid);
      if (valid && sym) cb.set(1 + i, symbol_function(sym));
      callbacks |= cb.get(1 + i) != 0;
    }
    si_pop_space_frame();
    slot_release(cb.slot(4));
    fn = cb.get(0);
  }
  LocalRoots* const with = callbacks ? &cb : nullptr;
  if (is_dfn_record(fn)) {
    if (!bc_code_of(fn)) bc_compile_dfn(fn, &reasons, with);
  } else if (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN) {
    if (!bytecode_of(fn)) bc_compile_deffn(fn, &reasons, with);
  }
  const uint32_t n = static_cast<uint32_t>(reasons.size());
  if (n == 0) return matrix_alloc(ET_BOOLEAN, 0, 4);
  LocalRoots r(1);
  r.set(0, matrix_alloc(ET_NESTED, n, 4));
  for (uint32_t i = 0; i < 4 * n; ++i) pocket_data_as<uint32_t>(r.get(0))[i] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const BcReason& g = reasons[i];
    // Each item is stored as it is made (the next allocation may move it).
    for (uint32_t k = 0; k < 4; ++k) {
      const Ref item = k == 3 ? chars_pocket(g.text.substr(0, 100)) : scalar_int(k == 0 ? g.en : k == 1 ? static_cast<int32_t>(g.line) : 0);
      pocket_data_as<uint32_t>(r.get(0))[4 * i + k] = item;
    }
  }
  return r.take(0);
}

// The function a name (dotted names allowed) stands for, or 0.
Ref function_named(const std::u32string& text) {
  size_t a = text.find_first_not_of(U' '), b = text.find_last_not_of(U' ');
  if (a == std::u32string::npos) return 0;
  std::u16string name;
  for (size_t i = a; i <= b; ++i) {
    const char32_t c = text[i];
    if (c >= 0x10000) return 0;
    name.push_back(static_cast<char16_t>(c));
  }
  bool valid = false;
  const Ref sym = ns_lookup_path(name, &valid);
  if (!valid || !sym) return 0;
  const uint32_t cls = name_class(sym);
  if (cls != NC_FUNCTION && cls != NC_OPERATOR) return 0;
  Ref fn = W(sym, 5);
  // A dfn named by assignment is held in a plain function value.
  if (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION && W(fn, 4) == 0 && is_dfn_record(W(fn, 3)))
    fn = W(fn, 3);
  return fn;
}

// The names of the right argument: a character vector or scalar is one
// name, the rows of a matrix or the items of a nested vector one each.
std::vector<std::u32string> names_of(Ref v, bool* several) {
  if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v))) TV_SIGNAL(EN_DOMAIN, 0, "optimise", 2);
  std::vector<std::u32string> names;
  const uint32_t r = pocket_rank(v);
  if (pocket_kind(v) == KIND_NESTED) {
    if (r > 1) TV_SIGNAL(EN_RANK, 0, "optimise", 3);
    *several = true;
    for (uint32_t i = 0; i < pocket_count(v); ++i) {
      const Ref x = pocket_data_as<uint32_t>(v)[i];
      if (!is_pocket_ref(x) || pocket_kind(x) != KIND_SIMPLE || !(kElementTypes[pocket_etype(x)].flags & ETF_CHAR) ||
          pocket_rank(x) > 1)
        TV_SIGNAL(EN_DOMAIN, 0, "optimise", 4);
      names.push_back(pocket_chars(x));
    }
    return names;
  }
  if (!(kElementTypes[pocket_etype(v)].flags & ETF_CHAR)) TV_SIGNAL(EN_DOMAIN, 0, "optimise", 5);
  if (r > 2) TV_SIGNAL(EN_RANK, 0, "optimise", 6);
  const std::u32string all = pocket_chars(v);
  if (r < 2) {
    names.push_back(all);
    return names;
  }
  *several = true;
  const uint32_t rows = W(v, 3), cols = W(v, 4);
  for (uint32_t i = 0; i < rows; ++i) names.push_back(all.substr(static_cast<size_t>(i) * cols, cols));
  return names;
}

void optimise_ibeam(bool dyadic) {
  int32_t mode = 0;
  if (dyadic) {
    const Ref left = slotp(SLOT_LEFT);
    if (is_pocket_ref(left) && is_ns_record(left)) {
      mode = 2;
    } else {
      mode = one_integer(left);
      if (mode < 0 || mode > 4) TV_SIGNAL(EN_DOMAIN, 0, "optimise", 7);
    }
  }
  const Ref right = slotp(SLOT_RIGHT);
  if (mode == 0) {
    const int32_t v = one_integer(right);
    if (v < 0 || v > 7) TV_SIGNAL(EN_DOMAIN, 0, "optimise", 8);
    const uint32_t old = sysw(SW_PLAIN82);
    sysw(SW_PLAIN82) = (old & ~kOptionMask) | static_cast<uint32_t>(v) << kOptionShift;
    slot_set(sys_slot(SLOT_RESULT), scalar_int(static_cast<int32_t>((old & kOptionMask) >> kOptionShift)));
    return;
  }
  if (mode == 3 && is_pocket_ref(right) && pocket_kind(right) == KIND_SIMPLE && pocket_rank(right) == 1 &&
      pocket_count(right) == 0) {
    // Every function's bytecode: the compiled functions are the dfns named
    // in the spaces; each call copies its record, so discarding the named
    // one is enough.
    bc_discard_all();
    slot_set(sys_slot(SLOT_RESULT), scalar_int(0));
    return;
  }
  bool several = false;
  const std::vector<std::u32string> names = names_of(right, &several);
  LocalRoots r(2);  // 0 the result, 1 the callback namespace
  if (dyadic && is_ns_record(slotp(SLOT_LEFT))) {
    r.hold(1, slotp(SLOT_LEFT));
  }
  const uint32_t n = static_cast<uint32_t>(names.size());
  if (several && mode != 3) {
    r.set(0, pocket_alloc(ET_NESTED, 1, n));
    for (uint32_t i = 0; i < (n ? n : 1); ++i) pocket_data_as<uint32_t>(r.get(0))[i] = 0;
    if (n == 0) {
      pocket_ref(shared_empty_num());
      pocket_data_as<uint32_t>(r.get(0))[0] = shared_empty_num();
    }
  }
  Ref item = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const Ref fn = function_named(names[i]);
    switch (mode) {
      case 1: item = scalar_int(bytecode_of(fn) ? 1 : 0); break;
      case 3: discard(fn); continue;
      case 2: item = compile_listing(fn, r.get(1)); break;
      default:
        if (bytecode_of(fn)) {
          item = chars_pocket(bc_dump(fn));
        } else {
          pocket_ref(shared_empty_char());
          item = shared_empty_char();
        }
        break;
    }
    if (!several) break;
    pocket_data_as<uint32_t>(r.get(0))[i] = item;
    item = 0;
  }
  if (mode == 3) {
    slot_set(sys_slot(SLOT_RESULT), scalar_int(0));
    return;
  }
  if (!several) {
    slot_set(sys_slot(SLOT_RESULT), item);
    return;
  }
  slot_set(sys_slot(SLOT_RESULT), r.take(0));
  if (n) nested_to_simple(sys_slot(SLOT_RESULT));
}

}  // namespace

void compile_on_fix(Ref fn) {
  if ((sysw(SW_PLAIN82) & 2) && is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN)
    bc_compile_deffn(fn, nullptr);
}

[[gnu::cold]] void compile_ibeam_install() {
  static bool done = false;
  if (done) return;
  done = true;
  ibeam_register(400, optimise_ibeam);
  // A clear workspace compiles nothing unless TARVOK_COMPILE gives it the
  // options 400⌶ would set (tests run the corpus so).
  ws_clear_register([] {
    static const uint32_t options = static_cast<uint32_t>(config_int_bounded("TARVOK_COMPILE", 0, 0, 7));
    sysw(SW_PLAIN82) = (sysw(SW_PLAIN82) & ~kOptionMask) | options << kOptionShift;
  });
}

bool function_compiled(const std::u32string& name) {
  Ref fn = function_named(name);
  return fn && bytecode_of(fn) != 0;
}

std::vector<CompileRefusal> function_refusals(const std::u32string& name) {
  std::vector<CompileRefusal> out;
  Ref fn = function_named(name);
  if (!fn || bytecode_of(fn)) return out;
  std::vector<BcReason> reasons;
  bc_refusals(fn, &reasons);
  for (const BcReason& g : reasons) out.push_back({g.line, g.text});
  return out;
}

}  // namespace tv
