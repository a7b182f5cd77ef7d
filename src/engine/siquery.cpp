// The SI as a list of levels: ⎕SI, ⎕XSI, ⎕LC, ⎕NSI, ⎕RSI, ⎕STACK and ⎕STATE.
//
// A level is a defined function's frame (running or suspended) or a dfn's
// record that is neither transparent nor a system text's (engine/magic.h);
// evaluated input and ⍎ are listed by
// ⎕STACK but are not levels.
#include "engine/siquery.h"

#include <string>
#include <vector>

#include "engine/dfn.h"
#include "base/error.h"
#include "engine/localise.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "fndef/deffn.h"
#include "ops/fnvalue.h"
#include "struct/assign.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

namespace {

struct Level {
  std::u32string name;
  uint32_t line;
  bool suspended;
  uint32_t depth;  // frames from the top: the level's frame
};

bool is_level(Ref f) {
  if (is_dfn_frame(f)) return dfn_is_level(f);
  if (frame_class(f) != SI_FUNCTION) return false;
  uint32_t code = frame_code(f);
  if (code != FN_RUNNING && code != FN_SUSPENDED) return false;
  Ref fn = W(f, FF_FUNCTION);
  return is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN;
}

std::vector<Level> levels() {
  std::vector<Level> out;
  uint32_t depth = 0;
  for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = frame_link(f), ++depth) {
    if (!is_level(f)) continue;
    if (is_dfn_frame(f))
      out.push_back({dfn_display_name(f), dfn_current_line(f), (W(f, DFR_FLAGS) & DFF_SUSPENDED) != 0, depth});
    else
      out.push_back({deffn_name(W(f, FF_FUNCTION)), W(f, FF_LINE), frame_code(f) == FN_SUSPENDED, depth});
  }
  return out;
}

Ref names_vector(const std::vector<Level>& ls, const std::u32string& prefix) {
  uint32_t n = static_cast<uint32_t>(ls.size());
  LocalRoots keep(1);
  Ref z = pocket_alloc(ET_NESTED, 1, n);
  for (uint32_t i = 0; i < (n ? n : 1); ++i) W(pocket_data(z), i) = 0;
  keep.set(0, z);
  if (n == 0) {
    W(pocket_data(keep.get(0)), 0) = chars_pocket(U"");
    return keep.take(0);
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref s = chars_pocket(prefix + ls[i].name);
    W(pocket_data(keep.get(0)), i) = s;
  }
  return keep.take(0);
}

Ref lines_vector(const std::vector<Level>& ls) {
  Ref z = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(ls.size()));
  for (size_t i = 0; i < ls.size(); ++i) pocket_data_as<int32_t>(z)[i] = static_cast<int32_t>(ls[i].line);
  return z;
}

// ⎕STACK: one row a listed frame, newest first: the function (or the
// marker text of evaluated input, ⍎ and a suspension) and its line.
// Visits the rows without allocating; fn is the row's function or 0.
template <class Visit>
void stack_rows(Visit visit) {
  for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = frame_link(f)) {
    if (is_level(f)) {
      bool dfn = is_dfn_frame(f);
      bool susp = dfn ? (W(f, DFR_FLAGS) & DFF_SUSPENDED) != 0 : frame_code(f) == FN_SUSPENDED;
      if (susp) visit(Ref(0), U"*", -1);
      visit(dfn ? f : W(f, FF_FUNCTION), U"", static_cast<int32_t>(dfn ? dfn_current_line(f) : W(f, FF_LINE)));
    } else if (frame_class(f) == SI_FUNCTION && frame_code(f) == FN_INPUT) {
      visit(Ref(0), U"⎕", -1);
    } else if (frame_class(f) == SI_FUNCTION && frame_code(f) == FN_EXECUTE) {
      visit(Ref(0), U"⍎", -1);
    }
  }
}

Ref stack_matrix() {
  std::vector<std::u32string> texts;
  std::vector<int32_t> lines;
  stack_rows([&](Ref, const char32_t* t, int32_t line) {
    texts.emplace_back(t);
    lines.push_back(line);
  });
  uint32_t n = static_cast<uint32_t>(texts.size());
  LocalRoots z(1);
  uint32_t shape[2] = {n, 2};
  z.set(0, array_alloc(ET_NESTED, 2, shape));
  // An empty matrix holds one item, its prototype.
  for (uint32_t i = 0; i < (n ? 2 * n : 1); ++i) W(pocket_data(z.get(0)), i) = 0;
  if (n == 0) {
    W(pocket_data(z.get(0)), 0) = chars_pocket(U"");
    return z.take(0);
  }
  uint32_t i = 0;
  stack_rows([&](Ref fn, const char32_t*, int32_t) {
    pocket_ref(fn);
    W(pocket_data(z.get(0)), 2 * i++) = fn;
  });
  for (i = 0; i < n; ++i) {
    if (!W(pocket_data(z.get(0)), 2 * i)) {
      Ref a = chars_pocket(texts[i]);
      W(pocket_data(z.get(0)), 2 * i) = a;
    }
    Ref l = lines[i] < 0 ? chars_pocket(U"") : scalar_int(lines[i]);
    W(pocket_data(z.get(0)), 2 * i + 1) = l;
  }
  return z.take(0);
}

// The space each level was called from, newest first: the space a
// qualified call (n.f) was made in, else the space current when the level
// was entered. Visits without allocating.
template <class Visit>
void level_spaces(Visit visit) {
  Ref tracked = ns_current();
  for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = frame_link(f)) {
    bool fn_frame = frame_class(f) == SI_FUNCTION && !is_dfn_frame(f);
    if (is_level(f)) {
      Ref from = fn_frame ? ns_of_ref(W(f, FF_SPACE)) : tracked;
      Ref g = frame_link(f);
      while (is_pocket_ref(g) && frame_class(g) == SI_LOCAL) g = frame_link(g);
      if (is_pocket_ref(g) && frame_class(g) == SI_RECORD && frame_code(g) == FC_QUALIFIED) from = ns_of_ref(W(g, 5));
      visit(from ? from : tracked);
    }
    if (fn_frame && ns_of_ref(W(f, FF_SPACE))) {
      tracked = ns_of_ref(W(f, FF_SPACE));
    } else if (frame_class(f) == SI_RECORD && (frame_code(f) == REC_SPACE_FRAME || frame_code(f) == FC_QUALIFIED) &&
               ns_of_ref(W(f, 5))) {
      tracked = ns_of_ref(W(f, 5));
    }
  }
}

// ⎕NSI (names) or ⎕RSI (references).
Ref level_space_vector(bool refs) {
  uint32_t n = 0;
  std::vector<std::u32string> paths;
  level_spaces([&](Ref ns) {
    ++n;
    if (!refs) paths.push_back(ns_path(ns));
  });
  LocalRoots z(1);
  z.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < (n ? n : 1); ++i) W(pocket_data(z.get(0)), i) = 0;
  if (n == 0) {
    // Empty: its prototype is an empty text (⎕NSI) or the root (⎕RSI).
    Ref proto = refs ? ns_root() : chars_pocket(U"");
    if (refs) pocket_ref(proto);
    W(pocket_data(z.get(0)), 0) = proto;
    return z.take(0);
  }
  if (refs) {
    uint32_t i = 0;
    level_spaces([&](Ref ns) {
      pocket_ref(ns);
      W(pocket_data(z.get(0)), i++) = ns;
    });
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      Ref t = chars_pocket(paths[i]);
      W(pocket_data(z.get(0)), i) = t;
    }
  }
  return z.take(0);
}

// The symbol named by a character scalar or vector (0 when it has none).
Ref state_symbol(Ref v) {
  uint32_t tw = type_word(v);
  if (!kind_is_array(tw_kind(tw)) || tw_kind(tw) != KIND_SIMPLE || !(kElementTypes[tw_etype(tw)].flags & ETF_CHAR))
    TV_SIGNAL(EN_DOMAIN, 0, "siwalk", 1014);
  if (tw_rank(tw) > 1) TV_SIGNAL(EN_RANK, 0, "siwalk", 1016);
  std::u32string name = pocket_chars(v);
  while (!name.empty() && name.back() == U' ') name.pop_back();
  while (!name.empty() && name.front() == U' ') name.erase(name.begin());
  for (uint32_t n = 0; n < SYSVAR_COUNT; ++n) {
    const char16_t* s = sysvar_name(n);
    std::u32string t;
    for (; s && *s; ++s) t += static_cast<char32_t>(*s);
    if (!t.empty() && t == name) return sysvar_symbol(n);
  }
  std::u16string u(name.begin(), name.end());
  return u.empty() ? 0 : symtab_find_text(u.data(), static_cast<uint32_t>(u.size()));
}

}  // namespace

Ref quadsi() { return names_vector(levels(), U""); }
Ref quadxsi() { return names_vector(levels(), U"#."); }
Ref quadlc() { return lines_vector(levels()); }

void si_lines() {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  double x = 0;
  if (!is_array_value(v)) TV_SIGNAL(EN_DOMAIN, 0, "siwalk", 63);
  if (pocket_rank(v) != 0) TV_SIGNAL(EN_RANK, 0, "siwalk", 62);
  if (!number_at(v, 0, x) || x != static_cast<double>(static_cast<int64_t>(x))) TV_SIGNAL(EN_DOMAIN, 0, "siwalk", 63);
  if (x < 0) TV_SIGNAL(EN_DOMAIN, 0, "siwalk", 65);
  std::vector<Level> ls = levels();
  if (x < static_cast<double>(ls.size())) ls.resize(static_cast<size_t>(x));
  slot_set(sys_slot(SLOT_RESULT), lines_vector(ls));
}
Ref quadstack() { return stack_matrix(); }

std::vector<std::u32string> si_level_texts(uint32_t limit, bool* too_many) {
  *too_many = false;
  uint32_t frames = 0;
  for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = frame_link(f))
    if (++frames >= limit) {
      *too_many = true;
      return {};
    }
  std::vector<std::u32string> out;
  std::vector<Level> ls = levels();
  for (auto it = ls.rbegin(); it != ls.rend(); ++it) {
    std::string n = std::to_string(it->line);
    out.push_back(it->name + U"[" + std::u32string(n.begin(), n.end()) + U"]" + (it->suspended ? U"*" : U""));
  }
  return out;
}
Ref quadnsi() { return level_space_vector(false); }
Ref quadrsi() { return level_space_vector(true); }

// ⎕STATE name: per level, whether the level localises the name and the
// state of the name's function there; then the name class and the value
// the name had at each localising level.
int quadstate() {
  LocalRoots keep(5);
  Ref sym = state_symbol(slot_pocket(sys_slot(SLOT_RIGHT)));
  keep.hold(4, sym);
  std::vector<Level> ls = levels();
  uint32_t n = static_cast<uint32_t>(ls.size());
  std::vector<uint8_t> localised(n, 0);
  std::vector<int32_t> state(n, 0);
  std::vector<int16_t> classes;
  // The value the name has now belongs to the newest localising level; each
  // localisation frame keeps the value outside it. Visits them without
  // allocating.
  auto walk = [&](auto visit) {
    Ref s = keep.get(4);
    if (!s) return;
    uint32_t depth = 0, li = 0;
    Ref current = W(s, 5);
    uint32_t cls = name_class(s);
    for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = frame_link(f), ++depth) {
      while (li < n && ls[li].depth < depth) ++li;
      if (frame_class(f) != SI_LOCAL) continue;
      // A localisation frame belongs to the nearest level above it.
      uint32_t owner = li == 0 ? n : li - 1;
      for (uint32_t e = W(f, 4); e-- > 0;) {
        Ref entry = f + 4 * (5 + LOCAL_ENTRY_WORDS * e);
        if (W(entry, 0) != s) continue;
        visit(owner, cls, current);
        current = W(entry, 1);
        cls = W(entry, 2) & 0xF;
      }
    }
  };
  walk([&](uint32_t owner, uint32_t cls, Ref) {
    if (owner < n) localised[owner] = 1;
    classes.push_back(cls == NC_SYSVAR ? -1 : static_cast<int16_t>(cls));
  });
  if (sym) {
    Ref fn = W(keep.get(4), 5);
    if (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_DEFFN) {
      uint32_t d = 0, li = 0;
      for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM && li < n; f = frame_link(f), ++d) {
        if (ls[li].depth != d) continue;
        state[li++] = si_fn_state(f, fn);
      }
    }
  }
  uint32_t m = static_cast<uint32_t>(classes.size());
  Ref vals = pocket_alloc(ET_NESTED, 1, m);
  for (uint32_t i = 0; i < (m ? m : 1); ++i) W(pocket_data(vals), i) = 0;
  keep.set(3, vals);
  uint32_t k = 0;
  walk([&](uint32_t, uint32_t, Ref v) {
    if (!is_pocket_ref(v) || !kind_is_array(tw_kind(type_word(v)))) v = 0;
    pocket_ref(v);
    W(pocket_data(keep.get(3)), k++) = v;
  });
  for (uint32_t i = 0; i < (m ? m : 1); ++i) {
    if (W(pocket_data(keep.get(3)), i)) continue;
    Ref e = m ? chars_pocket(U"") : sysw(SW_EMPTY_NUM);
    if (!m) pocket_ref(e);
    W(pocket_data(keep.get(3)), i) = e;
  }
  Ref a = pocket_alloc(ET_BOOLEAN, 1, n);
  for (uint32_t i = 0; i < (n + 7) / 8; ++i) pocket_data_as<uint8_t>(a)[i] = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (localised[i]) pocket_data_as<uint8_t>(a)[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  keep.set(0, a);
  Ref b = pocket_alloc(ET_INT32, 1, n);
  for (uint32_t i = 0; i < n; ++i) pocket_data_as<int32_t>(b)[i] = state[i];
  keep.set(1, b);
  Ref c = pocket_alloc(ET_INT16, 1, m);
  for (uint32_t i = 0; i < m; ++i) pocket_data_as<int16_t>(c)[i] = classes[i];
  keep.set(2, c);
  Ref z = pocket_alloc(ET_NESTED, 1, 4);
  for (uint32_t i = 0; i < 4; ++i) W(pocket_data(z), i) = keep.take(i);
  slot_set(sys_slot(SLOT_RESULT), z);
  return 0;
}

}  // namespace tv
