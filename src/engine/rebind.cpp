// A suspended defined function fixed again with another header: its
// suspended calls go on in the new definition with the new header's names
// local.
//
// Names are shallow-bound: a symbol holds the value seen at the top of the
// SI and each localisation frame the value below it. To change the names of
// one frame in the middle, every localisation on the SI is first swapped out
// (si_swap_locals: each frame then holds its own level's values and the
// symbols their global ones), the frames of the replaced calls are rebuilt
// on their own level's values, and everything is swapped back in:
//   - a name both headers localise keeps its local value (a label of the new
//     header takes its new line number);
//   - a name only the new header localises starts undefined, a label with its
//     line number, a system variable with the value it had at that level
//     (⎕TRAP empty);
//   - a name only the old header localised gets its outer value back.
// Everything that allocates happens before the swap, so the frames are never
// seen half changed. A frame whose entries are not those the old header
// makes (an operator's, a header naming a name twice, one localising ⎕SM or
// ⎕DMX differently) keeps its names as they are.
#include <cstring>
#include <vector>

#include "engine/fnlines.h"
#include "engine/localise.h"
#include "engine/si.h"
#include "fndef/deffn.h"
#include "struct/assign.h"
#include "sysfn/sysvars.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// A name a header localises: a token index into the function's LineList, or
// a system variable; a label carries its line.
struct HeaderName {
  int32_t index;  // LineList index, or -1 for a system variable
  uint32_t sysvar;
  int32_t line;  // a label's line, else 0
};

// A swapped-out entry's flags: the name's "localised" bit at its level.
constexpr uint32_t kLocalisedFlag = 1u << 30;

bool special_sysvar(uint32_t n) { return n == SYSVAR_TRAP || n == SYSVAR_SM || n == SYSVAR_DMX; }

// The names in the order the call localises them; false for a header whose
// frames are not rebuilt (an operator's).
bool header_names(Ref fn, std::vector<HeaderName>* out) {
  if (deffn_flags(fn) & HDR_OPERATOR) return false;
  Ref rec = W(fn, DF_LOCALS);
  const int32_t* d = pocket_data_as<int32_t>(rec);
  const uint32_t n = pocket_count(rec);
  uint32_t k = 0;
  auto next = [&]() -> int32_t { return k < n ? d[k++] : -1; };
  auto add = [&](int32_t i) {
    if (i >= LOCAL_SYSVAR)
      out->push_back({-1, static_cast<uint32_t>(i - LOCAL_SYSVAR), 0});
    else
      out->push_back({i, 0, 0});
  };
  for (int32_t c = next(); c > 0; --c) add(next());
  int32_t left = next(), right = next();
  if (left >= 0) add(left);
  if (right == RIGHT_STRAND) {
    for (int32_t c = next(); c > 0; --c) add(next());
  } else if (right >= 0) {
    add(right);
  }
  for (int32_t c = next(); c > 0; --c) add(next());
  for (int32_t c = next(); c > 0; --c) {
    int32_t i = next();
    out->push_back({i, 0, next()});
  }
  return true;
}

// The symbol of a header name; a system variable's node only when it exists.
Ref header_symbol(Ref fn, const HeaderName& h) {
  return h.index >= 0 ? deffn_symbol(fn, static_cast<uint32_t>(h.index)) : sysvar_symbol_if_made(h.sysvar);
}

inline Ref entry_at(Ref frame, uint32_t i) { return frame + 4 * (5 + LOCAL_ENTRY_WORDS * i); }

// One frame to rebuild: the function frame's depth from the top of the SI.
struct Target {
  uint32_t depth;
};

}  // namespace

void si_rebind_locals(Ref old_fn, Ref new_fn) {
  LocalRoots fns(2);
  fns.hold(0, old_fn);
  fns.hold(1, new_fn);
  std::vector<HeaderName> old_names, new_names;
  if (!header_names(old_fn, &old_names) || !header_names(new_fn, &new_names)) return;
  // Nothing allocates until a call to rebuild is found: a system
  // variable's node is looked up without being made (one a frame localised
  // exists).
  std::vector<Ref> old_syms, new_syms;
  for (const HeaderName& h : old_names) old_syms.push_back(header_symbol(old_fn, h));
  for (const HeaderName& h : new_names) new_syms.push_back(h.index >= 0 ? header_symbol(new_fn, h) : 0);
  for (Ref s : old_syms)
    if (!s) return;
  auto has_duplicates = [](const std::vector<Ref>& v) {
    for (size_t a = 0; a < v.size(); ++a)
      for (size_t b = a + 1; b < v.size(); ++b)
        if (v[a] && v[a] == v[b]) return true;
    return false;
  };
  if (has_duplicates(old_syms) || has_duplicates(new_syms)) return;
  auto specials = [](const std::vector<HeaderName>& v) {
    uint32_t m = 0;
    for (const HeaderName& h : v)
      if (h.index < 0 && special_sysvar(h.sysvar)) m |= 1u << h.sysvar;
    return m;
  };
  // ⎕TRAP may differ (newly local, it starts empty); ⎕SM and ⎕DMX may not.
  if ((specials(old_names) ^ specials(new_names)) & ~(1u << SYSVAR_TRAP)) return;

  // The suspended calls of the old definition whose frame holds exactly what
  // its header localised.
  std::vector<Target> targets;
  uint32_t depth = 0;
  for (Ref f = si_top(); is_pocket_ref(f) && frame_class(f) != SI_BOTTOM; f = frame_link(f), ++depth) {
    if (frame_class(f) != SI_FUNCTION || frame_code(f) != FN_SUSPENDED || W(f, FF_FUNCTION) != old_fn) continue;
    Ref l = frame_link(f);
    if (!is_pocket_ref(l) || frame_class(l) != SI_LOCAL || W(l, 4) != old_syms.size()) continue;
    bool same = true;
    for (uint32_t i = 0; same && i < old_syms.size(); ++i) same = W(entry_at(l, i), 0) == old_syms[i];
    if (same) targets.push_back({depth});
  }
  if (targets.empty()) return;

  // Everything that allocates: the new header's system-variable nodes, a
  // new frame for each call and the labels' line numbers (shared by the
  // frames).
  for (const HeaderName& h : new_names)
    if (h.index < 0) sysvar_symbol(h.sysvar);
  const uint32_t n = static_cast<uint32_t>(new_names.size());
  LocalRoots made(static_cast<uint32_t>(targets.size() + new_names.size()));
  for (size_t t = 0; t < targets.size(); ++t) {
    const uint32_t words = 5 + LOCAL_ENTRY_WORDS * n;
    Ref p = getspace(words);
    std::memset(wp(p) + 1, 0, 4ull * (words - 1));
    W(p, 1) = 1;
    W(p, 2) = record_type_word(SI_LOCAL, 0);
    made.set(static_cast<uint32_t>(t), p);
  }
  for (uint32_t i = 0; i < n; ++i)
    if (new_names[i].line) {
      made.set(static_cast<uint32_t>(targets.size() + i), scalar_int(new_names[i].line));
    } else if (new_names[i].index < 0 && new_names[i].sysvar == SYSVAR_TRAP) {
      // The empty ⎕TRAP a call that newly localises it starts with.
      Ref empty = pocket_alloc(ET_NESTED, 1, 0);
      Ref proto = sysw(SW_EMPTY_NUM);
      pocket_ref(proto);
      W(pocket_data(empty), 0) = proto;
      made.set(static_cast<uint32_t>(targets.size() + i), empty);
    }
  // Blocks may have moved: the symbols again.
  old_fn = fns.get(0);
  new_fn = fns.get(1);
  new_syms.clear();
  for (const HeaderName& h : new_names) new_syms.push_back(header_symbol(new_fn, h));

  // No allocation from here to the swap back.
  si_swap_locals(0);
  // Swapped out, a frame's entries stand in reverse order and hold their own
  // level's values, with the names' classes at that level.
  size_t t = 0;
  depth = 0;
  for (Ref f = si_top(); t < targets.size() && is_pocket_ref(f); f = frame_link(f), ++depth) {
    if (depth != targets[t].depth) continue;
    Ref l = frame_link(f);
    Ref nf = made.take(static_cast<uint32_t>(t));
    ++t;
    const uint32_t old_n = W(l, 4);
    std::vector<bool> kept(old_n, false);
    // New entries in reverse header order, as the swapped-out frames hold them.
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t i = n - 1 - k;
      Ref sym = new_syms[i];
      Ref e = entry_at(nf, k);
      uint32_t m = old_n;
      for (uint32_t j = 0; j < old_n; ++j)
        if (W(entry_at(l, j), 0) == sym) m = j;
      Ref label = new_names[i].line ? made.get(static_cast<uint32_t>(targets.size() + i)) : 0;
      if (m < old_n) {
        // Local in both: the entry moves over.
        Ref o = entry_at(l, m);
        kept[m] = true;
        W(e, 0) = W(o, 0);
        W(e, 1) = W(o, 1);
        W(e, 2) = W(o, 2);
        W(o, 0) = W(o, 1) = 0;
        if (label) {
          pocket_ref(label);
          pocket_release(W(e, 1));
          W(e, 1) = label;
          W(e, 2) = (W(e, 2) & ~0xFu) | NC_VARIABLE;
        }
        continue;
      }
      W(e, 0) = sym;
      ++W(sym, 1);
      if (new_names[i].index < 0 && new_names[i].sysvar == SYSVAR_TRAP) {
        Ref v = made.get(static_cast<uint32_t>(targets.size() + i));
        pocket_ref(v);
        W(e, 1) = v;
        W(e, 2) = NC_SYSVAR;
      } else if (new_names[i].index < 0) {
        // A system variable starts with the value it has at this level: that
        // of the nearest frame below localising it, else the global one.
        Ref v = 0;
        bool found = false;
        for (Ref g = frame_link(l); !found && is_pocket_ref(g) && frame_class(g) != SI_BOTTOM; g = frame_link(g)) {
          if (frame_class(g) != SI_LOCAL) continue;
          for (uint32_t j = 0; j < W(g, 4); ++j)
            if (W(entry_at(g, j), 0) == sym) {
              v = W(entry_at(g, j), 1);
              found = true;
              break;
            }
        }
        if (!found) {
          Ref cell = sysvar_cell(new_names[i].sysvar);
          v = cell ? W(cell, 0) : 0;
        }
        pocket_ref(v);
        W(e, 1) = v;
        W(e, 2) = NC_SYSVAR;
      } else if (label) {
        pocket_ref(label);
        W(e, 1) = label;
        W(e, 2) = NC_VARIABLE | kLocalisedFlag;
      } else {
        W(e, 1) = 0;
        W(e, 2) = NC_NONE | kLocalisedFlag;
      }
    }
    W(nf, 4) = n;
    // Names the new header does not localise: their level's values go.
    for (uint32_t j = 0; j < old_n; ++j) {
      if (kept[j]) continue;
      Ref o = entry_at(l, j);
      Ref v = W(o, 1);
      Ref sym = W(o, 0);
      W(o, 0) = W(o, 1) = 0;
      pocket_release(v);
      if (ref_count(sym) > 1)
        --W(sym, 1);
      else
        pocket_release(sym);
    }
    W(l, 4) = 0;
    // The new frame takes the old one's place.
    W(nf, 3) = W(l, 3);
    W(l, 3) = 0;
    W(f, 3) = nf;
    pocket_release(l);
  }
  si_swap_locals(1);
  if (g_localise_hooks.fr_restored) g_localise_hooks.fr_restored();
  if (g_localise_hooks.using_restored) g_localise_hooks.using_restored();
}

}  // namespace tv
