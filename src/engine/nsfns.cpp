// ⎕NS ⎕CS ⎕DF ⎕EXPORT and ⍎ with a namespace on its left: paths and name
// lists given as arrays.
#include <cstring>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/dfn.h"
#include "platform/utf16.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/localise.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "fndef/scan.h"
#include "oo/oo.h"
#include "ops/fnvalue.h"
#include "struct/assign.h"
#include "sysfn/dispatch.h"
#include "sysfn/dmx.h"
#include "sysfn/ibeamx.h"
#include "sysfn/niladic.h"
#include "sysfn/sysvars.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

void (*g_ns_copy_begin)(Ref from, Ref to) = nullptr;
void (*g_ns_copy_object)(Ref from, Ref to) = nullptr;
void (*g_ns_copy_check)(Ref from, Ref place, bool fill) = nullptr;
void (*g_ns_copy_end)() = nullptr;


namespace {

constexpr uint32_t MAX_NAMES = 4095;

inline Ref slotv(uint32_t k) { return slot_pocket(sys_slot(k)); }

bool is_chars(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR);
}

bool valid_space_name(const std::u32string& s) {
  if (s.empty() || char_class(s[0]) != CC_NAME) return false;
  for (char32_t c : s)
    if (char_class(c) != CC_NAME && char_class(c) != CC_DIGIT) return false;
  return true;
}

std::u32string trim(const std::u32string& s) {
  size_t a = s.find_first_not_of(U' '), b = s.find_last_not_of(U' ');
  return a == std::u32string::npos ? U"" : s.substr(a, b - a + 1);
}

// A path's components: "#", "##", "⎕SE" or a name.
std::vector<std::u32string> path_split(Ref v) {
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "space", 1551);
  if (pocket_count(v) && !is_chars(v)) TV_SIGNAL(EN_DOMAIN, 0, "space", 1551);
  if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "space", 1561);
  std::u32string text = pocket_count(v) ? trim(pocket_chars(v)) : U"";
  std::vector<std::u32string> parts;
  if (text.empty()) return parts;
  size_t from = 0;
  for (;;) {
    size_t dot = text.find(U'.', from);
    std::u32string c = trim(text.substr(from, dot == std::u32string::npos ? std::u32string::npos : dot - from));
    if (c.empty()) TV_SIGNAL(EN_DOMAIN, 0, "space", 1816);
    if (c[0] == U'#' && c != U"#" && c != U"##") TV_SIGNAL(EN_DOMAIN, 0, "space", 1826);
    bool se = c.size() == 3 && c[0] == U'⎕' && (c[1] == U'S' || c[1] == U's') && (c[2] == U'E' || c[2] == U'e');
    if (c != U"#" && c != U"##" && !se && !valid_space_name(c)) TV_SIGNAL(EN_DOMAIN, 0, "space", 1837);
    parts.push_back(se ? U"⎕SE" : c);
    if (dot == std::u32string::npos) break;
    from = dot + 1;
  }
  // A leading # or ⎕SE is where the path starts, not a level below it.
  size_t levels = parts.size() - (parts[0] == U"#" || parts[0] == U"⎕SE" ? 1 : 0);
  if (levels > NS_MAX_DEPTH) TV_SIGNAL(EN_LIMIT, 0, "space", 1570);
  return parts;
}

// Walk the first n components from the current space, switching into each
// namespace reached (the caller brackets the walk with a space frame). With
// `create`, names without a value or holding a variable become namespaces.
// False when a component cannot be walked.
bool path_walk(const std::vector<std::u32string>& parts, size_t n, bool create, bool over_variables = true) {
  for (size_t i = 0; i < n; ++i) {
    const std::u32string& c = parts[i];
    Ref cur = ns_current();
    if (c == U"#") {
      ns_switch(ns_root());
    } else if (c == U"##") {
      if (!(W(cur, NSW_FLAGS) & (NSF_ROOT | NSF_SESSION)) && ns_parent(cur)) ns_switch(ns_parent(cur));
    } else if (c == U"⎕SE") {
      if (!ns_session()) return false;
      ns_switch(ns_session());
    } else {
      Ref sym = ns_symbol(cur, utf16_of(c), create);
      if (!sym) return false;
      uint32_t cls = symbol_class(sym);
      if ((cls == 9 || cls == 10) && ns_of_ref(W(sym, 5))) {
        ns_switch(ns_of_ref(W(sym, 5)));
      } else if (create && (cls == 0 || (cls == 2 && over_variables))) {
        LocalRoots r(1);
        r.set(0, ns_create(sym));
        ns_switch(r.get(0));
      } else {
        return false;
      }
    }
  }
  return true;
}

Ref text_result(const std::u32string& s) { return chars_pocket(s); }

// The names of a list argument: a simple vector is one name, a nested vector
// a list, a matrix its rows. Each is resolved (intermediate namespaces of a
// dotted name made) to its symbol; the symbols are returned (held by the
// tables they belong to) as a nested vector of symbols in `out`.
void names_resolve(Ref v, bool create_last, Ref out) {
  std::vector<std::u32string> names;
  if (!is_pocket_ref(v)) TV_SIGNAL(EN_DOMAIN, 0, "space", 1486);
  uint32_t k = pocket_kind(v);
  if (k == KIND_SIMPLE) {
    if (pocket_count(v) && !is_chars(v)) TV_SIGNAL(EN_DOMAIN, 0, "space", 1486);
    if (pocket_rank(v) > 2) TV_SIGNAL(EN_RANK, 0, "space", 1501);
    std::u32string s = pocket_count(v) ? pocket_chars(v) : U"";
    if (pocket_rank(v) == 2) {
      uint32_t rows = pocket_shape(v)[0], cols = pocket_shape(v)[1];
      for (uint32_t i = 0; i < rows; ++i) names.push_back(s.substr(size_t(i) * cols, cols));
    } else {
      names.push_back(s);
    }
  } else if (k == KIND_NESTED) {
    if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "space", 1501);
    uint32_t n = pocket_count(v);
    for (uint32_t i = 0; i < n; ++i) {
      Ref it = W(pocket_data(v), i);
      if (!is_pocket_ref(it) || pocket_kind(it) != KIND_SIMPLE || (pocket_count(it) && !is_chars(it)))
        TV_SIGNAL(EN_DOMAIN, 0, "space", 1522);
      if (pocket_rank(it) > 1) TV_SIGNAL(EN_RANK, 0, "space", 1501);
      names.push_back(pocket_count(it) ? pocket_chars(it) : U"");
    }
  } else {
    TV_SIGNAL(EN_DOMAIN, 0, "space", 1486);
  }
  if (names.size() == 1 && trim(names[0]).empty()) names.clear();
  if (names.size() > MAX_NAMES) TV_SIGNAL(EN_LIMIT, 0, "space", 1854);
  std::vector<std::vector<std::u32string>> paths;
  for (const std::u32string& s : names) {
    // Every path is checked before any namespace is made.
    LocalRoots hold(1);
    hold.set(0, chars_pocket(s));
    paths.push_back(path_split(hold.get(0)));
    if (paths.back().empty()) TV_SIGNAL(EN_DOMAIN, 0, "space", 1527);
    const std::u32string& last = paths.back().back();
    if (last == U"#" || last == U"##" || last == U"⎕SE") TV_SIGNAL(EN_DOMAIN, 0, "space", 1792);
  }
  slot_set(out, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(paths.size())));
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto& p = paths[i];
    si_push_space_frame();
    if (!path_walk(p, p.size() - 1, true)) TV_SIGNAL(EN_DOMAIN, 0, "space", 1527);
    Ref sym = ns_symbol(ns_current(), utf16_of(p.back()), create_last);
    pocket_ref(sym);
    W(pocket_data(slot_pocket(out)), static_cast<uint32_t>(i)) = sym;
    si_pop_space_frame();
  }
}

int64_t int_element(Ref v, uint32_t i) {
  Ref d = pocket_data(v);
  switch (pocket_etype(v)) {
    case ET_BOOLEAN: return at<uint8_t>(d)[i >> 3] >> (7 - (i & 7)) & 1;
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    case ET_INT32: return at<int32_t>(d)[i];
    case ET_FLOAT64: {
      double x = at<double>(d)[i];
      return x == 0 ? 0 : x == 1 ? 1 : -1;
    }
    default: return -1;
  }
}

// Which source classes a target class admits.
bool admits(uint32_t target, uint32_t source) {
  switch (target) {
    case 0: return true;
    case 2: case 8: case 9: case 10: case 15: return source == 2 || source == 9;
    case 3: case 4: case 7: return source == 3 || source == 4 || source == 7;
    case 14: return source == 14;
    default: return false;
  }
}

// Copy a name (its value and class) into the current namespace.
void copy_symbol(Ref sym) {
  LocalRoots r(1);
  r.hold(0, sym);
  uint32_t cls = symbol_class(sym);
  if (cls == 0 || (!is_pocket_ref(W(sym, 5)) && W(sym, 5) == 0)) TV_SIGNAL(EN_VALUE, 0, "space", 362);
  LocalRoots nm(1);
  nm.set(0, symbol_name(sym));
  std::u32string name = pocket_chars(nm.get(0));
  Ref target = ns_symbol(ns_current(), utf16_of(name), true);
  sym = r.get(0);
  if (target == sym) return;
  uint32_t tcls = symbol_class(target);
  if (!admits(tcls, cls)) TV_SIGNAL(EN_DOMAIN, 0, "space", 387);
  uint32_t v = W(sym, 5);
  pocket_ref(v);
  uint32_t old = W(target, 5);
  W(target, 5) = v;
  uint32_t c = cls == 1 ? 2 : cls;
  W(target, 2) = (W(target, 2) & ~(SYM_CLASS_MASK | SYM_VISIBLE)) | c << 12;
  pocket_release(old);
}

// The current namespace receives a copy of every name of src: values are
// shared (arrays are copied when changed), a namespace that src holds as
// its own named child is copied in turn as a child of the current one.
void clone_into(Ref src) {
  LocalRoots hold(1);
  hold.hold(0, src);
  ns_take_settings(ns_current(), src);
  std::vector<std::u16string> names;
  si_push_space_frame();
  ns_switch(hold.get(0));
  for (Ref sym = symtab_next(0); sym; sym = symtab_next(sym)) {
    uint32_t cls = symbol_class(sym);
    if (cls == 2 || cls == 3 || cls == 4 || cls == 9) names.push_back(symbol_text(sym));
  }
  si_pop_space_frame();
  for (const std::u16string& name : names) {
    Ref sym = ns_symbol(hold.get(0), name, false);
    if (!sym) continue;
    Ref child = symbol_class(sym) == 9 ? ns_of_ref(W(sym, 5)) : 0;
    bool own = child && ns_parent(child) == hold.get(0) && is_pocket_ref(W(child, NSW_NAME)) &&
               pocket_chars(W(child, NSW_NAME)) == std::u32string(name.begin(), name.end());
    if (!own) {
      copy_symbol(sym);
      continue;
    }
    LocalRoots c(2);
    c.hold(0, child);
    Ref target = ns_symbol(ns_current(), name, true);
    uint32_t tcls = symbol_class(target);
    if (tcls != 0 && tcls != 2 && tcls != 9) TV_SIGNAL(EN_DOMAIN, 0, "space", 387);
    c.set(1, ns_create(target));
    if (g_ns_copy_object && W(c.get(0), 9)) g_ns_copy_object(c.get(0), c.get(1));
    si_push_space_frame();
    ns_switch(c.get(1));
    clone_into(c.get(0));
    si_pop_space_frame();
  }
}

// ⎕NS with a namespace on the right: a copy of it, unnamed, or filling or
// made at the path on the left. A namespace that is an object is copied
// with its object made again (and those of its children): the copy's
// object is a child of the object nearest where the copy goes; a namespace
// filled takes the object unless it has one already.
int quadns_clone(bool dyadic) {
  Ref src = ns_of_ref(slotv(SLOT_RIGHT));
  if (W(src, NSW_FLAGS) & NSF_CLOSED) TV_SIGNAL(EN_DOMAIN, 0, "space", 440);
  if (W(src, NSW_FLAGS) & (NSF_ROOT | NSF_SESSION)) TV_SIGNAL(EN_DOMAIN, 0, "space", 443);
  // Classes, interfaces and instances are not copied; a namespace fixed
  // from a script is, as a plain one (its members without the script).
  if (ns_flags(src) & (NS_CLASS | NS_INTERFACE | NS_INSTANCE | NS_CAST_VIEW)) TV_SIGNAL(EN_NONCE, 0, "space", 450);
  const bool object = W(src, 9) != 0;
  LocalRoots hold(2);
  hold.hold(0, src);
  auto check = [&](Ref place, bool fill) {
    if (object && g_ns_copy_check) g_ns_copy_check(hold.get(0), place, fill);
  };
  auto copy = [&] {
    if (g_ns_copy_begin) g_ns_copy_begin(hold.get(0), ns_current());
    if (object && g_ns_copy_object) g_ns_copy_object(hold.get(0), ns_current());
    clone_into(hold.get(0));
    if (g_ns_copy_end) g_ns_copy_end();
  };
  si_push_space_frame();
  if (!dyadic) {
    check(ns_current(), false);
    hold.set(1, ns_create(0));
    ns_switch(hold.get(1));
    copy();
    si_pop_space_frame();
    slot_set(sys_slot(SLOT_RESULT), hold.take(1));
    return 0;
  }
  Ref left = slotv(SLOT_LEFT);
  if (Ref ns = ns_of_ref(left)) {
    if (W(ns, NSW_FLAGS) & (NSF_DETACHED | NSF_CLOSED)) TV_SIGNAL(EN_DOMAIN, 0, "space", 479);
    ns_switch(ns);
    if (ns_is_within(ns_current(), hold.get(0))) TV_SIGNAL(EN_DOMAIN, 0, "space", 479);  // a copy into itself
    check(ns_current(), true);
  } else {
    std::vector<std::u32string> parts = path_split(left);
    if (parts.empty()) TV_SIGNAL(EN_DOMAIN, 0, "space", 479);
    // An existing namespace is filled; else the path is made but its last
    // name, which names the copy.
    si_push_space_frame();
    bool exists = path_walk(parts, parts.size(), false);
    Ref reached = ns_current();
    hold.hold(1, reached);
    si_pop_space_frame();
    if (exists) {
      ns_switch(hold.get(1));
      if (ns_is_within(ns_current(), hold.get(0))) TV_SIGNAL(EN_DOMAIN, 0, "space", 479);
      check(ns_current(), true);
    } else {
      if (!path_walk(parts, parts.size() - 1, true)) TV_SIGNAL(EN_DOMAIN, 0, "space", 479);
      const std::u32string& last = parts.back();
      if (last == U"#" || last == U"##" || last == U"⎕SE") TV_SIGNAL(EN_DOMAIN, 0, "space", 479);
      Ref sym = ns_symbol(ns_current(), utf16_of(last), true);
      uint32_t cls = symbol_class(sym);
      if (cls != 0 && cls != 2) TV_SIGNAL(EN_DOMAIN, 0, "space", 264);
      if (ns_is_within(ns_current(), hold.get(0))) TV_SIGNAL(EN_DOMAIN, 0, "space", 479);
      check(ns_current(), false);
      hold.set(1, ns_create(ns_symbol(ns_current(), utf16_of(last), true)));
      ns_switch(hold.get(1));
    }
  }
  copy();
  LocalRoots res(1);
  res.set(0, text_result(ns_path(ns_current())));
  si_pop_space_frame();
  slot_set(sys_slot(SLOT_RESULT), res.take(0));
  pflag_set(FLAG_SHY, true);  // the target's name, for an expression that uses it
  return 0;
}

// ⎕NS
int quadns_impl(bool dyadic) {
  Ref right = slotv(SLOT_RIGHT);
  if (ns_of_ref(right)) return quadns_clone(dyadic);
  si_push_space_frame();
  LocalRoots held(1);
  names_resolve(slotv(SLOT_RIGHT), false, held.slot(0));
  for (uint32_t i = 0; i < pocket_count(held.get(0)); ++i) {
    Ref s = W(pocket_data(held.get(0)), i);
    if (!s || symbol_class(s) == 0) TV_SIGNAL(EN_VALUE, 0, "space", 612);
    // A name would share the object of the namespace it holds: copying an
    // object goes by the namespace itself (⎕NS F), which makes it again.
    if (Ref ns = ns_of_ref(W(s, 5)); ns && W(ns, 9))
      TV_SIGNAL(EN_NONCE, 0, "space", 616);
  }
  LocalRoots res(1);
  if (dyadic) {
    Ref left = slotv(SLOT_LEFT);
    if (Ref ns = ns_of_ref(left)) {
      ns_switch(ns);
    } else if (!path_walk(path_split(left), path_split(left).size(), true)) {
      TV_SIGNAL(EN_DOMAIN, 0, "space", 574);
    }
  } else {
    LocalRoots r(1);
    r.set(0, ns_create(0));
    ns_switch(r.get(0));
    res.hold(0, r.get(0));
  }
  uint32_t n = pocket_count(held.get(0));
  for (uint32_t i = 0; i < n; ++i) copy_symbol(W(pocket_data(held.get(0)), i));
  if (dyadic) res.set(0, text_result(ns_path(ns_current())));
  si_pop_space_frame();
  slot_set(sys_slot(SLOT_RESULT), res.take(0));
  // A new unnamed space is always shown; a target's name only when used.
  if (dyadic) pflag_set(FLAG_SHY, true);
  return 0;
}
int quadns_monadic() { return quadns_impl(false); }
int quadns_dyadic() { return quadns_impl(true); }

bool listed(Ref list, Ref sym) {
  if (!list) return false;
  for (uint32_t i = 0, n = pocket_count(list); i < n; ++i)
    if (W(pocket_data(list), i) == sym) return true;
  return false;
}

// ⎕CS inside a defined function: its localised names move to the new space,
// but for the symbols of `keep` (a nested vector of symbols, or 0).
void relocalise(Ref old_ns, Ref keep = 0) {
  LocalRoots kept(1);
  if (keep) {
    kept.hold(0, keep);
  }
  Ref fn = 0;
  std::vector<Ref> locals;
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f)) {
    if (is_dfn_frame(f)) TV_SIGNAL(EN_NONCE, 0, "space", 719);
    if (frame_class(f) == SI_FUNCTION && (frame_code(f) == FN_RUNNING || frame_code(f) == FN_SUSPENDED)) {
      fn = f;
      break;
    }
    if (frame_class(f) == SI_LOCAL) locals.push_back(f);
  }
  if (!fn) return;
  // The function's own localisations lie directly below its frame.
  locals.clear();
  for (Ref f = frame_link(fn); is_pocket_ref(f) && frame_class(f) == SI_LOCAL; f = frame_link(f)) locals.push_back(f);
  (void)old_ns;
  LocalRoots frames(static_cast<uint32_t>(locals.size() + 1));
  for (size_t i = 0; i < locals.size(); ++i) {
    frames.hold(static_cast<uint32_t>(i), locals[i]);
  }
  for (size_t k = 0; k < locals.size(); ++k) {
    uint32_t count = W(frames.get(static_cast<uint32_t>(k)), 4);
    for (uint32_t e = 0; e < count; ++e) {
      Ref entry = frames.get(static_cast<uint32_t>(k)) + 4 * (5 + LOCAL_ENTRY_WORDS * e);
      Ref old_sym = W(entry, 0);
      if (!is_pocket_ref(old_sym) || symbol_class(old_sym) == 15 || symbol_class(old_sym) == 9) continue;
      if (listed(kept.get(0), old_sym)) continue;
      LocalRoots nm(1);
      nm.set(0, symbol_name(old_sym));
      std::u32string name = pocket_chars(nm.get(0));
      Ref new_sym = ns_symbol(ns_current(), utf16_of(name), true);
      entry = frames.get(static_cast<uint32_t>(k)) + 4 * (5 + LOCAL_ENTRY_WORDS * e);
      old_sym = W(entry, 0);
      if (new_sym == old_sym) continue;
      // No allocation from here to the end of the entry.
      uint32_t new_prev = W(new_sym, 5);
      uint32_t nt = type_word(new_sym);
      uint32_t new_flags = (nt >> 12) & 0xF;
      if (nt & SYM_LOCALISED) new_flags |= 1u << 30;
      if (nt & SYM_KEPT) new_flags |= 1u << 31;
      uint32_t ot = type_word(old_sym);
      W(new_sym, 5) = W(old_sym, 5);
      W(new_sym, 2) = (nt & ~(SYM_CLASS_MASK | SYM_LOCALISED | SYM_KEPT)) | (ot & (SYM_CLASS_MASK | SYM_LOCALISED | SYM_KEPT));
      uint32_t flags = W(entry, 2);
      W(old_sym, 5) = W(entry, 1);
      uint32_t back = (ot & ~(SYM_CLASS_MASK | SYM_LOCALISED | SYM_KEPT)) | (flags & 0xF) << 12;
      if (flags & (1u << 30)) back |= SYM_LOCALISED;
      if (flags & (1u << 31)) back |= SYM_KEPT;
      W(old_sym, 2) = back;
      W(entry, 1) = new_prev;
      W(entry, 2) = (flags & 0xFF0) | new_flags;
      pocket_ref(new_sym);
      W(entry, 0) = new_sym;
      pocket_release(old_sym);
    }
  }
}

// The space a ⎕CS argument names (held on `out`): a reference, or a path
// from the current space.
void cs_target(Ref v, Ref out) {
  if (Ref ns = ns_of_ref(v)) {
    if (W(ns, NSW_FLAGS) & (NSF_DETACHED | NSF_CLOSED)) TV_SIGNAL(EN_DOMAIN, 0, "space", 663);
    pocket_ref(ns);
    slot_set(out, ns);
    return;
  }
  std::vector<std::u32string> parts = path_split(v);
  si_push_space_frame();
  if (!path_walk(parts, parts.size(), false)) TV_SIGNAL(EN_VALUE, 0, "space", 679);
  pocket_ref(ns_current());
  slot_set(out, ns_current());
  si_pop_space_frame();
}

// The frame of the defined function that dyadic ⎕CS changes the space of.
Ref calling_function() {
  for (Ref f = si_top(); is_pocket_ref(f) && !si_is_floor(f); f = frame_link(f)) {
    if (frame_class(f) != SI_FUNCTION) continue;
    if (frame_code(f) == FN_EXECUTE) TV_SIGNAL(EN_DOMAIN, 0, "space", 1201);
    if (frame_code(f) == FN_RUNNING || frame_code(f) == FN_SUSPENDED) return f;
  }
  TV_SIGNAL(EN_DOMAIN, 0, "space", 650);
}

// Dyadic ⎕CS: the names of the list keep their local values in the space
// left; for the rest of the function's run each stands for the name of the
// new space (the old symbol, localised, becomes an alias of the new one).
void cs_with_list() {
  calling_function();
  LocalRoots held(3);
  names_resolve(slotv(SLOT_LEFT), true, held.slot(0));
  held.hold(1, ns_current());
  cs_target(slotv(SLOT_RIGHT), held.slot(2));
  Ref to = held.get(2);
  if (to == held.get(1)) return;
  // Both spaces are held: the function's names move, the listed ones stay.
  si_push_space_frame();
  ns_switch(held.get(2));
  relocalise(held.get(1), held.get(0));
  Ref f = si_top();
  si_top() = W(f, 3);
  W(f, 3) = 0;
  pocket_release(f);
  uint32_t n = pocket_count(held.get(0));
  LocalRoots targets(1);
  targets.set(0, pocket_alloc(ET_NESTED, 1, n));
  std::memset(at<uint32_t>(pocket_data(targets.get(0))), 0, 4ull * n);
  uint32_t aliases = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Ref old_sym = W(pocket_data(held.get(0)), i);
    std::u16string name = symbol_text(old_sym);
    Ref new_sym = ns_symbol(ns_current(), name, true);
    old_sym = W(pocket_data(held.get(0)), i);
    if (new_sym == old_sym) continue;
    pocket_ref(new_sym);
    W(pocket_data(targets.get(0)), i) = new_sym;
    ++aliases;
  }
  if (!aliases) return;
  shadow_frame_push(aliases);
  for (uint32_t i = 0; i < n; ++i) {
    Ref target = W(pocket_data(targets.get(0)), i);
    if (!target) continue;
    pocket_ref(target);
    shadow_one(W(pocket_data(held.get(0)), i), target, 13);
  }
  // The frame goes below the function's own frame: its return restores
  // the names.
  Ref frame = si_top();
  Ref fn = frame_link(frame);
  while (!(frame_class(fn) == SI_FUNCTION && (frame_code(fn) == FN_RUNNING || frame_code(fn) == FN_SUSPENDED)))
    fn = frame_link(fn);
  si_top() = frame_link(frame);
  W(frame, 3) = W(fn, 3);
  W(fn, 3) = frame;
}

// ⎕CS
int quadcs_impl(bool dyadic) {
  LocalRoots res(1);
  res.set(0, text_result(ns_path(ns_current())));
  if (dyadic) cs_with_list();
  else ns_change_space(slotv(SLOT_RIGHT));
  slot_set(sys_slot(SLOT_RESULT), res.take(0));
  pflag_set(FLAG_SHY, true);  // the space left, for an expression that uses it
  return 0;
}
int quadcs_monadic() { return quadcs_impl(false); }
int quadcs_dyadic() { return quadcs_impl(true); }

// ⎕DF
int quaddf_monadic() {
  Ref v = slotv(SLOT_RIGHT);
  Ref ns = ns_current();
  LocalRoots res(1);
  uint32_t old = W(ns, NSW_DF);
  res.set(0, is_pocket_ref(old) ? old : 0);
  if (is_pocket_ref(old)) pocket_ref(old);
  bool null = is_pocket_ref(v) && pocket_kind(v) == KIND_SPECIAL;
  if (!null && !is_chars(v) && !(is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && pocket_count(v) == 0 &&
                                 (kElementTypes[pocket_etype(v)].flags & ETF_CHAR)))
    TV_SIGNAL(EN_DOMAIN, 0, "space", 4064);
  ns = ns_current();
  uint32_t prev = W(ns, NSW_DF);
  if (null) {
    W(ns, NSW_DF) = 0;
  } else {
    pocket_ref(v);
    W(ns, NSW_DF) = v;
  }
  pocket_release(prev);
  if (!res.get(0)) res.set(0, null_value());  // ⎕NULL when there was none
  slot_set(sys_slot(SLOT_RESULT), res.take(0));
  pflag_set(FLAG_SHY, true);  // the form replaced, for an expression that uses it
  return 0;
}
int quaddf_dyadic() { TV_SIGNAL(EN_NONCE, 0, "space", 4055); }

// ⎕EXPORT
// The definition whose export state a function name holds: a dfn given a name
// is kept in a closed function value, a function's dfn record in its word 3
// (code 0), an operator's in its word 4 (word 3, the operand, empty).
uint32_t export_definition(Ref sym) {
  uint32_t cls = symbol_class(sym);
  if (cls != 3 && cls != 4) return 0;
  return fn_export_definition(W(sym, 5));
}

int quadexport_impl(bool dyadic) {
  LocalRoots held(1);
  names_resolve(slotv(SLOT_RIGHT), true, held.slot(0));
  uint32_t n = pocket_count(held.get(0));
  if (dyadic) {
    Ref l = slotv(SLOT_LEFT);
    if (!is_pocket_ref(l) || pocket_kind(l) != KIND_SIMPLE || pocket_rank(l) > 1) TV_SIGNAL(EN_RANK, 0, "space", 3551);
    uint32_t m = pocket_count(l);
    if (m != 1 && m != n) TV_SIGNAL(EN_LENGTH, 0, "space", 3553);
    for (uint32_t i = 0; i < n; ++i) {
      int64_t bit = int_element(l, m == 1 ? 0 : i);
      if (bit != 0 && bit != 1) TV_SIGNAL(EN_DOMAIN, 0, "space", 3552);
      uint32_t v = export_definition(W(pocket_data(held.get(0)), i));
      if (!v) continue;
      fn_export_set(v, static_cast<uint32_t>(bit));
    }
  }
  Ref z = pocket_alloc(ET_INT8, 1, n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t v = export_definition(W(pocket_data(held.get(0)), i));
    pocket_data_as<int8_t>(z)[i] = static_cast<int8_t>(v ? fn_export_state(v) & 1 : 0);
  }
  slot_set(sys_slot(SLOT_RESULT), z);
  // Setting the states gives them back only to an expression that uses them.
  if (dyadic) pflag_set(FLAG_SHY, true);
  return 0;
}
int quadexport_monadic() { return quadexport_impl(false); }
int quadexport_dyadic() { return quadexport_impl(true); }

// ⍎ with a namespace (or its path) on the left: the text runs there.
int execute_dyadic() {
  Ref left = slotv(SLOT_LEFT);
  Ref target = ns_of_ref(left);
  if (!target) {
    // While the timed-execute switch is on, passes and repetitions on the
    // left time the tokenising of the text.
    if (ibeamx_timed_execute() && is_pocket_ref(left) && pocket_kind(left) == KIND_SIMPLE &&
        (kElementTypes[pocket_etype(left)].flags & ETF_NUMERIC)) {
      time_expression();
      slot_release(sys_slot(SLOT_LEFT));
      slot_release(sys_slot(SLOT_RIGHT));
      return 0;
    }
    if (!is_chars(left)) TV_SIGNAL(EN_DOMAIN, 0, "stack", 1650);
    std::vector<std::u32string> parts = path_split(left);
    si_push_space_frame();
    bool ok = path_walk(parts, parts.size(), false);
    target = ns_current();
    LocalRoots keep(1);
    keep.hold(0, target);
    si_pop_space_frame();
    if (!ok) TV_SIGNAL(EN_VALUE, 0, "stack", 1651);
    Ref rec = frame_push_record(69, 2, 2);
    W(rec, 5) = ns_current();
    pocket_ref(W(rec, 5));
    W(rec, 6) = sysw(SW_THIS);
    pocket_ref(W(rec, 6));
    ns_switch(keep.get(0));
  } else {
    Ref rec = frame_push_record(69, 2, 2);
    W(rec, 5) = ns_current();
    pocket_ref(W(rec, 5));
    W(rec, 6) = sysw(SW_THIS);
    pocket_ref(W(rec, 6));
    ns_switch(ns_of_ref(slotv(SLOT_LEFT)));
  }
  slot_release(sys_slot(SLOT_LEFT));
  return g_prim_monadic[47]();
}

// ⎕DMX read as a namespace: its properties, as the record holds them now,
// are variables of a namespace of its own that the record keeps.
Ref dmx_namespace_build(Ref record) {
  LocalRoots r(3);
  r.hold(2, record);
  r.set(0, ns_create_unparented(NSF_DMX));
  for (uint32_t index : kDmxCreationOrder) {
    r.set(1, dmx_property_of(r.get(2), index));
    const char16_t* name = kDmxPropertyNames[index];
    ns_assign_in(r.get(0), name, static_cast<uint32_t>(std::char_traits<char16_t>::length(name)), r.get(1));
  }
  return r.take(0);
}

}  // namespace

uint32_t fn_export_definition(Ref v) {
  if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION) {
    if (W(v, 4) == FC_HOLDER && is_dfn_record(W(v, 3))) v = W(v, 3);
    else if (W(v, 3) == 0 && is_dfn_record(W(v, 4))) v = W(v, 4);
  }
  if (is_dfn_record(v) || (is_pocket_ref(v) && pocket_kind(v) == KIND_DEFFN)) return v;
  return 0;
}

uint32_t fn_export_state(Ref def) {
  if (is_dfn_record(def)) return (W(def, DFR_FLAGS) & DFF_EXPORT_MASK) >> DFF_EXPORT_SHIFT;
  return (W(def, 2) & DEFFN_EXPORT_MASK) >> DEFFN_EXPORT_SHIFT;
}

void fn_export_set(Ref def, uint32_t state) {
  if (is_dfn_record(def))
    W(def, DFR_FLAGS) = (W(def, DFR_FLAGS) & ~DFF_EXPORT_MASK) | (state << DFF_EXPORT_SHIFT & DFF_EXPORT_MASK);
  else
    W(def, 2) = (W(def, 2) & ~DEFFN_EXPORT_MASK) | (state << DEFFN_EXPORT_SHIFT & DEFFN_EXPORT_MASK);
}

Ref ns_path_search(Ref node, Ref* home) {
  Ref cell = sysvar_cell(SYSVAR_PATH);
  if (!cell || !is_chars(W(cell, 0)) || pocket_count(W(cell, 0)) == 0) return 0;
  std::u32string path = pocket_chars(W(cell, 0));
  LocalRoots r(2);
  r.set(0, symbol_name(node));
  const std::u16string name = utf16_of(pocket_chars(r.get(0)));
  auto found = [&](Ref ns) -> Ref {
    Ref sym = ns_symbol(ns, name, false);
    return sym && symbol_class(sym) != 0 ? sym : 0;
  };
  size_t from = 0;
  while (from < path.size()) {
    size_t end = path.find(U' ', from);
    if (end == std::u32string::npos) end = path.size();
    std::u32string entry = path.substr(from, end - from);
    from = end + 1;
    if (entry.empty()) continue;
    if (entry == U"↑") {
      // The parents of the current space, nearest first.
      for (Ref p = ns_parent(ns_current()); p; p = ns_parent(p)) {
        if (Ref sym = found(p)) {
          *home = p;
          return sym;
        }
      }
      continue;
    }
    std::vector<std::u32string> parts;
    bool ok = true;
    for (size_t a = 0; ok;) {
      size_t dot = entry.find(U'.', a);
      std::u32string c = entry.substr(a, dot == std::u32string::npos ? std::u32string::npos : dot - a);
      ok = c == U"#" || c == U"##" || c == U"⎕SE" || valid_space_name(c);
      parts.push_back(c);
      if (dot == std::u32string::npos) break;
      a = dot + 1;
    }
    if (!ok || parts.size() > NS_MAX_DEPTH) continue;  // names nothing: passed over
    si_push_space_frame();
    ok = path_walk(parts, parts.size(), false);
    r.hold(1, ns_current());
    si_pop_space_frame();
    if (!ok) continue;
    if (Ref sym = found(r.get(1))) {
      *home = r.get(1);
      return sym;
    }
  }
  return 0;
}

int ns_space_command(const std::u32string& arg, bool create, std::u32string* path) {
  std::vector<std::u32string> parts;
  std::u32string text = trim(arg);
  for (size_t from = 0; !text.empty();) {
    size_t dot = text.find(U'.', from);
    std::u32string c = trim(text.substr(from, dot == std::u32string::npos ? std::u32string::npos : dot - from));
    bool se = c.size() == 3 && c[0] == U'⎕' && (c[1] == U'S' || c[1] == U's') && (c[2] == U'E' || c[2] == U'e');
    if (c != U"#" && c != U"##" && !se && !valid_space_name(c)) return SPACE_BAD_NAME;
    parts.push_back(se ? U"⎕SE" : c);
    if (dot == std::u32string::npos) break;
    from = dot + 1;
  }
  if (parts.size() > NS_MAX_DEPTH) TV_SIGNAL(EN_LIMIT, 0, "space", 1570);
  if (parts.empty() && !create) parts.push_back(U"#");
  si_push_space_frame();
  if (!path_walk(parts, parts.size(), create, false)) {
    si_pop_space_frame();
    return create ? SPACE_NAME_EXISTS : SPACE_MISSING;
  }
  *path = ns_path(ns_current());
  if (create) {
    si_pop_space_frame();
  } else {
    // The space reached stays current.
    LocalRoots keep(1);
    keep.hold(0, ns_current());
    si_pop_space_frame();
    ns_switch(keep.get(0));
  }
  return SPACE_DONE;
}

void ns_change_space(Ref v) {
  LocalRoots to(1);
  cs_target(v, to.slot(0));
  ns_change_to(to.get(0));
}

void ns_change_to(Ref ns) {
  Ref before = ns_current();
  if (ns == before) return;
  LocalRoots keep(1);
  keep.hold(0, ns);
  si_push_space_frame();
  ns_switch(keep.get(0));
  relocalise(before);
  // The space frame goes without restoring: the new space stays.
  Ref f = si_top();
  si_top() = W(f, 3);
  W(f, 3) = 0;
  pocket_release(f);
}

[[gnu::cold]] void nsfns_install() {
  g_dmx_namespace_build = dmx_namespace_build;
  sysfn_install(u"NS", quadns_monadic, quadns_dyadic);
  sysfn_install(u"CS", quadcs_monadic, quadcs_dyadic);
  sysfn_install(u"DF", quaddf_monadic, quaddf_dyadic);
  sysfn_install(u"EXPORT", quadexport_monadic, quadexport_dyadic);
  g_prim_dyadic[47] = execute_dyadic;
  g_assign_fix_function = fnq_fix_for_target;
  g_assign_qualified = assign_qualified;
  g_niladic_owners[49] = [] {  // ⎕THIS
    Ref v = ns_this();
    pocket_ref(v);
    return v;
  };
  g_niladic_owners[47] = null_value;  // ⎕NULL
  ns_install();
}


Ref ns_copy_object_space(Ref src) {
  LocalRoots hold(2);
  hold.hold(0, src);
  hold.set(1, ns_create(0));
  si_push_space_frame();
  ns_switch(hold.get(1));
  if (g_ns_copy_begin) g_ns_copy_begin(hold.get(0), hold.get(1));
  if (g_ns_copy_object) g_ns_copy_object(hold.get(0), hold.get(1));
  clone_into(hold.get(0));
  if (g_ns_copy_end) g_ns_copy_end();
  si_pop_space_frame();
  return hold.take(1);
}

}  // namespace tv
