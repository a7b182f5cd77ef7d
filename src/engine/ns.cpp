// Namespaces: records, the current space, space frames, names and paths,
// and the release check that frees a namespace despite its cycles.
#include "engine/ns.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "fndef/scan.h"
#include "struct/assign.h"
#include "sysfn/sysvars.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/walk.h"

namespace tv {

bool (*g_ns_keep_hook)(Ref ns) = nullptr;
uint32_t (*g_ns_weak_holds)(Ref ns) = nullptr;
void (*g_ns_pending_run)() = nullptr;
bool (*g_ns_member_hidden)(Ref ns, Ref sym) = nullptr;
bool (*g_ns_name_guarded)(Ref node) = nullptr;
Ref (*g_ns_name_own)(Ref node, bool create) = nullptr;
Ref (*g_ns_code_space)() = nullptr;
Ref (*g_ns_name_seen)(Ref sym) = nullptr;
Ref (*g_ns_own_space)() = nullptr;
uint32_t (*g_ns_member_subclass)(Ref sym, uint32_t code) = nullptr;
uint32_t (*g_ns_space_subclass)(Ref ns) = nullptr;
std::u32string (*g_ns_unnamed_name)(Ref ns) = nullptr;
std::u32string (*g_ns_object_describe)(Ref ns) = nullptr;
bool (*g_ns_name_unset)(Ref ns, Ref node) = nullptr;
Ref (*g_ns_target_unset)(Ref ns, Ref sym) = nullptr;
bool (*g_ns_shown_text)(Ref ns, std::u32string* out) = nullptr;

namespace {

// A counted register takes v (one more reference); its old value goes.
void reg_set(uint32_t& reg, Ref v) {
  pocket_ref(v);
  Ref old = reg;
  reg = v;
  pocket_release(old);
}

// While an object of this class lives, ns is current; the space before
// comes back at its end. A space frame on the SI holds that space, so an
// error that cuts the SI back (and the local roots with it) restores it
// there; an error that only throws leaves the frame to the destructor.
class NativeSpace {
 public:
  explicit NativeSpace(Ref ns) : keep_(1) {
    keep_.hold(0, ns);
    si_push_space_frame();
    ns_switch(keep_.get(0));
  }
  ~NativeSpace() {
    if (keep_.get(0)) si_pop_space_frame();
  }
  NativeSpace(const NativeSpace&) = delete;
  NativeSpace& operator=(const NativeSpace&) = delete;

 private:
  LocalRoots keep_;
};

// ---------------------------------------------------------------- lifetime

bool g_checking = false;
// The space whose release check is running the object layer's hook (which
// may let go of counts of its reference record): not checked again inside.
Ref g_hooked = 0;

// Is ns (held only by its reference record) reachable from a holder outside
// its subtree? The pockets reachable from it without leaving the subtree are
// counted: what their counts hold beyond the pointers among them comes from
// outside. A reference record held from outside keeps its space: the parent
// link of a child that lives elsewhere (an unnamed child held by a variable
// of another space) is such a holder; the object store's hold on a GUI
// object's record is weak and does not count.
// The pockets met by the walk below, in the order met, with a count each;
// found again through an open-addressed index (one allocation per vector,
// however many pockets).
class WalkSet {
 public:
  WalkSet() : slots_(64, Slot{0, 0}) {
    keys_.reserve(32);
    counts_.reserve(32);
  }
  uint32_t size() const { return static_cast<uint32_t>(keys_.size()); }
  Ref key(uint32_t i) const { return keys_[i]; }
  // Empty again, its room kept (a large index made small again).
  void clear() {
    keys_.clear();
    counts_.clear();
    if (slots_.size() > 1024) slots_.assign(64, Slot{0, 0});
    else std::fill(slots_.begin(), slots_.end(), Slot{0, 0});
  }
  uint32_t& count(uint32_t i) { return counts_[i]; }
  // The index of p, entered with count `initial` when new; *fresh says so.
  uint32_t enter(Ref p, uint32_t initial, bool* fresh) {
    if (2 * (keys_.size() + 1) > slots_.size()) grow();
    Slot& s = slots_[slot_of(p)];
    *fresh = !s.index;
    if (*fresh) {
      keys_.push_back(p);
      counts_.push_back(initial);
      s = Slot{p, size()};
    }
    return s.index - 1;
  }
  // The index of p, or -1.
  int64_t find(Ref p) const {
    uint32_t h = slot_of(p);
    return slots_[h].index ? static_cast<int64_t>(slots_[h].index) - 1 : -1;
  }

 private:
  // A slot holds its key beside its index, so a probe reads one line.
  struct Slot {
    Ref key;
    uint32_t index;  // + 1, 0 empty
  };
  // p's slot, or the empty one where it would go.
  uint32_t slot_of(Ref p) const {
    uint32_t mask = static_cast<uint32_t>(slots_.size()) - 1;
    uint32_t h = (p * 2654435761u) >> 7 & mask;
    while (slots_[h].index && slots_[h].key != p) h = (h + 1) & mask;
    return h;
  }
  void grow() {
    slots_.assign(slots_.size() * 2, Slot{0, 0});
    for (uint32_t i = 0; i < size(); ++i) slots_[slot_of(keys_[i])] = Slot{keys_[i], i + 1};
  }
  std::vector<Ref> keys_;
  std::vector<uint32_t> counts_;
  std::vector<Slot> slots_;
};

namespace {

// The spaces a walk treats as one: the space checked first, then the
// spaces outside it that only it may hold (an instance made elsewhere and
// named in it, a space another of them names).
struct Tops {
  std::vector<Ref> spaces;
  bool within(Ref n) const {
    for (Ref t : spaces)
      if (ns_is_within(n, t)) return true;
    return false;
  }
};

// Whether the walk below may pass over a symbol node: a name of another
// live space's table hangs in that table, which reaches it from outside;
// an interned constant hangs in the constants' tree and holds a literal.
// Either would be marked live with all it reaches, and the answer is the
// same without it.
bool symbol_outside(Ref p, uint32_t t, const Tops& tops) {
  if (!(t & SYM_SECOND)) return (t & SYM_CLASS_MASK) == (CONST_NODE_TW & SYM_CLASS_MASK);
  Ref r = W(p, 6);
  Ref n = is_pocket_ref(r) && type_word(r) == NSREF_TYPE_WORD ? W(r, 3) : 0;
  return n && !tops.within(n);
}

// A defined function whose names are all such (a class's method that every
// instance holds): nothing it holds leads back into the subtree, so it
// counts as held from outside, which it is.
bool deffn_outside(Ref fn, const Tops& tops) {
  Ref list = W(fn, DF_LIST);
  if (!is_pocket_ref(list)) return false;
  uint32_t n = tw_list_count(type_word(list));
  bool named = false;
  for (uint32_t i = 0; i < n; ++i) {
    Ref e = W(list, 3 + i);
    if (!e) continue;
    if (!is_pocket_ref(e) || tw_kind(type_word(e)) != KIND_SYMBOL || !symbol_outside(e, type_word(e), tops))
      return false;
    named |= (type_word(e) & SYM_SECOND) != 0;
  }
  return named;
}

// One walk over the spaces of `tops` (see ns_held_from_outside): whether
// the first is held from outside them all. The live spaces outside them
// that the walk met (by a reference record or the space itself) are added
// to *met.
// The room a walk works in, kept between walks (a check runs at every
// drop of a space's count to one: a call into an instance makes three).
struct WalkRoom {
  WalkSet inner;  // pocket -> pointers to it from the set
  std::vector<uint32_t> live;
  std::vector<uint8_t> marked;
  std::vector<Ref> met;
};

bool held_walk(const Tops& tops, std::vector<Ref>* met, WalkRoom& room) {
  WalkSet& inner = room.inner;
  inner.clear();
  auto note = [&](Ref n) {
    if (n && size_word(n) < 0 && std::find(met->begin(), met->end(), n) == met->end()) met->push_back(n);
  };
  auto enter = [&](Ref p) -> bool {
    if (!is_pocket_ref(p) || size_word(p) >= 0) return false;
    uint32_t t = type_word(p);
    // A simple array reaches nothing: whoever holds it, no way back.
    if (tw_kind(t) == KIND_SIMPLE) return false;
    if (t == NS_TYPE_WORD && !tops.within(p)) {
      note(p);
      return false;
    }
    if (t == NSREF_TYPE_WORD) {
      Ref n = W(p, 3);
      if (!n || !tops.within(n)) {
        note(n);
        return false;
      }
    }
    if (tw_kind(t) == KIND_SYMBOL && symbol_outside(p, t, tops)) return false;
    if (tw_kind(t) == KIND_DEFFN && deffn_outside(p, tops)) return false;
    return true;
  };
  bool fresh;
  for (Ref t : tops.spaces) inner.enter(t, 0, &fresh);
  for (uint32_t i = 0; i < inner.size(); ++i) {
    // A namespace's block of system variables (shared with the space it was
    // made in until one changes) holds arrays only: no way back to a space.
    Ref cur = inner.key(i);
    Ref skip = type_word(cur) == NS_TYPE_WORD ? cur + 4 * NSW_SYSVARS : 0;
    pocket_children(
        [&](Ref field) {
          if (field == skip) return;
          Ref c = W(field, 0);
          if (!enter(c)) return;
          uint32_t k = inner.enter(c, 1, &fresh);
          if (!fresh) ++inner.count(k);
        },
        cur);
  }
  // Holders from outside, then everything they reach inside.
  std::vector<uint32_t>& live = room.live;
  std::vector<uint8_t>& marked = room.marked;
  live.clear();
  marked.assign(inner.size(), 0);
  for (uint32_t k = 0; k < inner.size(); ++k) {
    Ref p = inner.key(k);
    uint32_t weak = 0;
    if (type_word(p) == NSREF_TYPE_WORD && g_ns_weak_holds) weak = g_ns_weak_holds(W(p, 3));
    if (W(p, 1) > inner.count(k) + weak) {
      live.push_back(k);
      marked[k] = 1;
    }
  }
  for (size_t i = 0; i < live.size() && !marked[0]; ++i) {
    pocket_children(
        [&](Ref field) {
          int64_t k = inner.find(W(field, 0));
          if (k >= 0 && !marked[k]) {
            marked[k] = 1;
            live.push_back(static_cast<uint32_t>(k));
          }
        },
        inner.key(live[i]));
  }
  return marked[0] != 0;
}

// Whether n is named in its parent, that one in its own and so on up to
// the root, no link of the chain within the spaces of `tops`: then the
// root's names hold it from outside them, whatever they hold.
bool named_from_root(Ref n, const Tops& tops) {
  Ref root = ns_root();
  for (int depth = 0; depth < 64 && n != root; ++depth) {
    Ref parent = ns_parent(n);
    Ref name = W(n, NSW_NAME);
    if (!parent || tops.within(parent) || !is_pocket_ref(name) || pocket_kind(name) != KIND_SIMPLE) return false;
    std::u32string t = pocket_chars(name);
    std::u16string t16(t.begin(), t.end());
    Ref there = symtab_find_in(W(parent, NSW_SYMTAB), t16.data(), static_cast<uint32_t>(t16.size()), 2, true);
    if (!there || name_class(there) != NC_NSREF || W(there, 5) != W(n, NSW_REF)) return false;
    n = parent;
  }
  return n == root;
}

}  // namespace

bool ns_held_from_outside(Ref top) {
  // A space outside the subtree that the subtree reaches (an instance made
  // in the root and named only here) may be held by nothing but the
  // subtree: a space held only through such a one is not held. So when
  // the subtree looks held, the spaces it met are taken in with it and
  // the walk is made again (a few times at most); an ancestor never is.
  // Checks do not nest (see ns_release_check): one room serves them all.
  static WalkRoom& room = *new WalkRoom;
  Tops tops{{top}};
  for (int round = 0;; ++round) {
    std::vector<Ref>& met = room.met;
    met.clear();
    if (!held_walk(tops, &met, room)) return false;
    if (round == 3) return true;
    size_t before = tops.spaces.size();
    // A space the object store holds (a GUI object's, an instance a client
    // of the object holds) lives by that hold, which the walk does not
    // count: it stays outside, as does one the root's names reach.
    for (Ref n : met)
      if (!ns_is_within(top, n) && n != ns_session() && !(g_ns_weak_holds && g_ns_weak_holds(n)) &&
          tops.spaces.size() < 64 && !named_from_root(n, tops))
        tops.spaces.push_back(n);
    if (tops.spaces.size() == before) return true;
  }
}

// The live space other than ns whose names a function ns holds uses (a
// function a ⎕NS copy brought from there), when that space is no longer
// named where it was made; else 0.
Ref shared_function_home(Ref fn, Ref ns) {
  if (!is_pocket_ref(fn) || W(fn, 1) < 2) return 0;
  Ref body = tw_kind(type_word(fn)) == KIND_FUNCTION ? W(fn, 4) : fn;
  if (!is_pocket_ref(body) || tw_kind(type_word(body)) != KIND_DEFFN) return 0;
  Ref list = W(body, DF_LIST);
  if (!is_pocket_ref(list)) return 0;
  for (uint32_t i = 0, n = tw_list_count(type_word(list)); i < n; ++i) {
    Ref e = W(list, 3 + i);
    if (!is_pocket_ref(e) || tw_kind(type_word(e)) != KIND_SYMBOL || !(type_word(e) & SYM_SECOND)) continue;
    Ref r = W(e, 6);
    Ref home = is_pocket_ref(r) && type_word(r) == NSREF_TYPE_WORD ? W(r, 3) : 0;
    if (!home || size_word(home) >= 0 || home == ns || ns_is_within(home, ns) || W(home, NSW_REF) != r) return 0;
    // Still named in its parent: it stays, and nothing need be checked.
    Ref parent = ns_parent(home);
    Ref name = W(home, NSW_NAME);
    if (parent && is_pocket_ref(name)) {
      std::u32string t = pocket_chars(name);
      std::u16string t16(t.begin(), t.end());
      Ref there = symtab_find_in(W(parent, NSW_SYMTAB), t16.data(), static_cast<uint32_t>(t16.size()), 2, true);
      if (there && name_class(there) == NC_NSREF && W(there, 5) == r) return 0;
    }
    return home;
  }
  return 0;
}

// A space going that holds functions shared with another space (a ⎕NS
// copy of them) whose names belong there: that space may have been held by
// these alone, and no count of its own drops when they go. They are let go
// first, then that space's own check runs. Nothing here allocates.
void release_shared_functions(Ref ns) {
  Ref table = W(ns, NSW_SYMTAB);
  if (!is_pocket_ref(table)) return;
  Ref homes[16];
  int n = 0;
  for (Ref sym = symtab_next_in(table, 0); sym && n < 16; sym = symtab_next_in(table, sym)) {
    uint32_t nc = name_class(sym);
    if (nc != NC_FUNCTION && nc != NC_OPERATOR) continue;
    Ref home = shared_function_home(W(sym, 5), ns);
    if (!home) continue;
    Ref f = W(sym, 5);
    W(sym, 5) = 0;
    set_name_class(sym, 0);
    bool again = false;
    for (int k = 0; k < n; ++k) again |= homes[k] == home;
    if (!again) {
      ++W(home, 1);  // held until its check
      homes[n++] = home;
    }
    pocket_release(f);
  }
  for (int k = 0; k < n; ++k) pocket_release(homes[k]);
}

// Release check of a namespace whose count has dropped (still above 0).
int ns_release_check(Ref ns) {
  if (g_checking) return 1;
  Ref ref = W(ns, NSW_REF);
  if (!is_pocket_ref(ref) || W(ref, 3) != ns) return 1;  // being made
  // The innermost namespace of the chain that nothing but its reference
  // record holds and that nothing outside its subtree reaches. A space held
  // from outside keeps its ancestors (its parent link is such a holder), so
  // an inner space that goes must go first: then its parent is checked.
  Ref cand = 0;
  for (Ref a = ns; a && !cand; a = ns_parent(a)) {
    if (W(a, 1) != 1 || W(W(a, NSW_REF), 3) != a) continue;
    g_checking = true;
    bool held = ns_held_from_outside(a);
    g_checking = false;
    if (!held) cand = a;
  }
  if (!cand) return 1;
  if (cand != ns) {
    // The ancestor goes, and this namespace with it.
    ++W(cand, 1);
    pocket_release(cand);
    return 1;
  }
  if (g_ns_keep_hook) {
    Ref outer = g_hooked;
    g_hooked = ns;
    bool kept = g_ns_keep_hook(ns);
    g_hooked = outer;
    if (kept) return 1;
  }
  {
    Ref outer = g_hooked;
    g_hooked = ns;
    release_shared_functions(ns);
    g_hooked = outer;
  }
  // Break the cycle: the reference record is dead from now on.
  W(ref, 3) = 0;
  W(ns, 1) = 0;
  return 0;
}

// A reference record let go: when its space is then held by nothing but the
// record, the space's own check runs (the last child that lived elsewhere
// may have gone).
int nsref_release(Ref ref) {
  Ref ns = W(ref, 3);
  if (g_checking || ns == g_hooked || !is_pocket_ref(ns) || size_word(ns) >= 0 || W(ns, 1) != 1 || W(ns, NSW_REF) != ref) return 1;
  ++W(ns, 1);
  pocket_release(ns);
  return 1;
}

// ---------------------------------------------------------------- creation

Ref make_ns() {
  Ref cur = ns_current();
  if (cur && ns_depth(cur) >= NS_MAX_DEPTH) TV_SIGNAL(EN_LIMIT, 0, "space", 1978);
  LocalRoots r(3);
  Ref t = symtab_new();
  ++W(t, 1);
  r.set(0, t);
  Ref ref = getspace(5);
  std::memset(wp(ref) + 1, 0, 16);
  W(ref, 1) = 1;
  W(ref, 2) = NSREF_TYPE_WORD;
  r.set(1, ref);
  Ref ns = getspace(NS_WORDS);
  std::memset(wp(ns) + 1, 0, 4 * (NS_WORDS - 1));
  W(ns, 1) = 1;
  W(ns, 2) = NS_TYPE_WORD;
  W(ns, 4) = 8;
  r.set(2, ns);
  ns = r.get(2);
  ref = r.get(1);
  t = r.get(0);
  W(ref, 3) = ns;
  ++W(ns, 1);
  W(ns, NSW_REF) = ref;
  ++W(ref, 1);
  W(t, 6) = ref;
  ++W(ref, 1);
  W(ns, NSW_SYMTAB) = r.take(0);
  cur = ns_current();
  if (cur) {
    W(ns, NSW_PARENT) = W(cur, NSW_REF);
    pocket_ref(W(ns, NSW_PARENT));
  }
  W(ns, NSW_SYSVARS) = sysptr(SP_SYSVARS_C);
  pocket_ref(W(ns, NSW_SYSVARS));
  r.set(1, 0);
  return r.take(2);
}


void ns_name(Ref symbol, Ref ns, bool assign) {
  LocalRoots r(3);
  r.hold(0, symbol);
  r.hold(1, ns);
  r.set(2, symbol_name(symbol));
  ns = r.get(1);
  release_word(ns + 4 * NSW_NAME);
  W(ns, NSW_NAME) = r.take(2);
  if (!assign) return;
  symbol = r.get(0);
  Ref old = W(symbol, 5);
  pocket_ref(r.get(1));
  W(symbol, 5) = r.get(1);
  W(symbol, 2) = (W(symbol, 2) & ~(SYM_CLASS_MASK | SYM_VISIBLE)) | 9u << 12;
  pocket_release(old);
}

// ---------------------------------------------------------------- installation

void clear_step() {
  // The root adopts the table the symbol layer made.
  LocalRoots r(1);
  r.set(0, make_ns());
  Ref root = r.get(0);
  Ref fresh = W(root, NSW_SYMTAB);
  Ref table = sysptr(SP_SYMTAB);
  W(root, NSW_SYMTAB) = table;
  pocket_ref(table);
  release_word(table + 4 * 6);
  W(table, 6) = W(root, NSW_REF);
  pocket_ref(W(table, 6));
  pocket_release(fresh);
  W(root, NSW_FLAGS) |= NSF_ROOT;
  reg_set(sysw(SW_ROOT_NS), root);
  reg_set(sysptr(SP_CURRENT_NS), root);
  reg_set(sysptr(SP_SYSVARS_C), W(root, NSW_SYSVARS));
}

void session_create() {
  LocalRoots r(1);
  r.set(0, make_ns());
  Ref s = r.get(0);
  release_word(s + 4 * NSW_PARENT);
  W(s, NSW_PARENT) = 0;
  W(s, NSW_FLAGS) |= NSF_SESSION;
  Ref cell = sysvar_cell(SYSVAR_SE);
  if (!cell) return;
  release_word(cell);
  W(cell, 0) = r.take(0);
}

// The current namespace's block of system variables is its own before one
// of them changes.
void unshare_sysvars() {
  Ref b = sysptr(SP_SYSVARS_C);
  Ref ns = ns_current();
  // The register and the namespace's own word hold it: not shared.
  sysvar_block_unshare(ns && W(ns, NSW_SYSVARS) == b ? 2 : 1);
  ns = ns_current();
  if (ns) reg_set(W(ns, NSW_SYSVARS), sysptr(SP_SYSVARS_C));
}

}  // namespace

Ref ns_session() {
  Ref cell = sysvar_cell(SYSVAR_SE);
  return cell ? ns_of_ref(W(cell, 0)) : 0;
}

uint32_t ns_depth(Ref ns) {
  uint32_t d = 0;
  for (Ref p = ns_parent(ns); p; p = ns_parent(p)) ++d;
  return d;
}

bool ns_is_within(Ref q, Ref p) {
  for (uint32_t hops = 0; q && hops <= NS_MAX_DEPTH + 1; ++hops, q = ns_parent(q))
    if (q == p) return true;
  return false;
}

// One count of a namespace let go where it stays plainly held: its count
// stays above 1 and none of its ancestors is held by its reference record
// alone, so that the release check would find nothing to do. Otherwise the
// ordinary release, check and all.
void ns_let_go(Ref ns) {
  if (W(ns, 1) > 2 && size_word(ns) < 0) {
    bool plain = true;
    for (Ref a = ns_parent(ns); a && plain; a = ns_parent(a)) plain = W(a, 1) != 1;
    if (plain) {
      --W(ns, 1);
      return;
    }
  }
  pocket_release(ns);
}

// The table of the space left loses the register's count: only a count
// where the root keeps more than the one its first node gives it (the
// symbol layer would keep the table as it is then).
void table_let_go(Ref t) {
  if (is_pocket_ref(t) && size_word(t) < 0 && tw_kind(type_word(t)) == KIND_SYMBOL && !W(t, 4) &&
      block_words(t) != 6 && W(t, 1) > 2) {
    --W(t, 1);
    return;
  }
  pocket_release(t);
}

void ns_switch(Ref ns) {
  if (!ns || ns == ns_current()) return;
  // A register that holds already what it gets is left alone (spaces share
  // one block of system variables until one of them sets one).
  if (sysw(SW_THIS)) reg_set(sysw(SW_THIS), 0);
  if (const Ref t = W(ns, NSW_SYMTAB); sysptr(SP_SYMTAB) != t) {
    pocket_ref(t);
    const Ref left = sysptr(SP_SYMTAB);
    sysptr(SP_SYMTAB) = t;
    table_let_go(left);
  }
  if (sysptr(SP_SYSVARS_C) != W(ns, NSW_SYSVARS)) reg_set(sysptr(SP_SYSVARS_C), W(ns, NSW_SYSVARS));
  pocket_ref(ns);
  const Ref left = sysptr(SP_CURRENT_NS);
  sysptr(SP_CURRENT_NS) = ns;
  if (left) ns_let_go(left);
}

void si_push_space_frame() {
  Ref f = frame_push_record(REC_SPACE_FRAME, 2, 2);
  W(f, 5) = ns_current();
  pocket_ref(W(f, 5));
  W(f, 6) = sysw(SW_THIS);
  pocket_ref(W(f, 6));
}

void ns_restore_frame_words(Ref f, uint32_t ns_word, uint32_t this_word) {
  LocalRoots r(1);
  r.hold(0, f);
  ns_switch(ns_of_ref(W(f, ns_word)));
  f = r.get(0);
  reg_set(sysw(SW_THIS), W(f, this_word));
}

void ns_restore_frame(Ref f) { ns_restore_frame_words(f, 5, 6); }

void si_pop_space_frame() {
  // The frame stays on the SI while the space it holds comes back, and is
  // read from there again after (a release may run code that moves it).
  ns_switch(ns_of_ref(W(si_top(), 5)));
  const Ref self = W(si_top(), 6);
  if (sysw(SW_THIS) != self) reg_set(sysw(SW_THIS), self);
  // The space the frame held is current again: the register holds it too.
  const Ref back = W(si_top(), 5);
  if (back && back == ns_current()) {
    W(si_top(), 5) = 0;
    ns_let_go(back);
  }
  frame_pop();
}

Ref ns_create(Ref symbol) {
  LocalRoots r(2);
  if (symbol) {
    r.hold(1, symbol);
  }
  r.set(0, make_ns());
  if (symbol) ns_name(r.get(1), r.get(0), true);
  return r.take(0);
}

void ns_take_settings(Ref ns, Ref from) {
  Ref block = W(from, NSW_SYSVARS);
  pocket_ref(block);
  Ref old = W(ns, NSW_SYSVARS);
  W(ns, NSW_SYSVARS) = block;
  if (ns == ns_current()) reg_set(sysptr(SP_SYSVARS_C), block);
  pocket_release(old);
  Ref df = W(from, NSW_DF);
  pocket_ref(df);
  old = W(ns, NSW_DF);
  W(ns, NSW_DF) = df;
  pocket_release(old);
}

Ref ns_create_child(Ref parent, const char16_t* name, uint32_t length) {
  NativeSpace in(parent);
  Ref sym = symtab_lookup(name, length, 2, symbol_create, 0);
  return ns_create(sym);
}

Ref ns_create_unparented(uint32_t flags) {
  Ref ns = make_ns();
  release_word(ns + 4 * NSW_PARENT);
  W(ns, NSW_PARENT) = 0;
  W(ns, NSW_FLAGS) |= flags;
  return ns;
}

Ref ns_create_current(const char16_t* name, uint32_t length) {
  Ref sym = symtab_lookup(name, length, 2, symbol_create, 0);
  LocalRoots r(1);
  r.set(0, ns_create(sym));
  ns_switch(r.get(0));
  return r.take(0);
}

Ref ns_assign_new(const char16_t* name, uint32_t length, Ref value) {
  LocalRoots r(1);
  r.hold(0, value);
  Ref sym = symtab_lookup(name, length, 2, symbol_create, 0);
  value = r.take(0);
  Ref old = W(sym, 5);
  W(sym, 5) = value;
  uint32_t cls = 2;
  if (is_ns_ref(value)) cls = 9;
  W(sym, 2) = (W(sym, 2) & ~(SYM_CLASS_MASK | SYM_VISIBLE)) | cls << 12;
  // A repeated name gives back the value it held.
  pocket_release(old);
  return sym;
}

Ref ns_assign_in(Ref ns, const char16_t* name, uint32_t length, Ref value) {
  LocalRoots r(1);
  r.hold(0, value);
  NativeSpace in(ns);
  return ns_assign_new(name, length, r.get(0));
}

Ref ns_assign_item(const char16_t* name, uint32_t length, Ref nested, uint32_t index) {
  return ns_assign_new(name, length, W(pocket_data(nested), index - 1));
}

Ref ns_symbol(Ref ns, const std::u16string& name, bool create) {
  if (ns == ns_current())
    return symtab_lookup(name.data(), static_cast<uint32_t>(name.size()), 2, create ? symbol_create : symbol_find_only, 0);
  // A find allocates nothing: no space is made current for it.
  if (!create) return symtab_find_in(W(ns, NSW_SYMTAB), name.data(), static_cast<uint32_t>(name.size()), 2, true);
  NativeSpace in(ns);
  return symtab_lookup(name.data(), static_cast<uint32_t>(name.size()), 2, create ? symbol_create : symbol_find_only, 0);
}

Ref ns_symbol_by_node(Ref ns, Ref node, bool create) {
  if (!create) {
    // A find allocates nothing: no space is made current for it.
    return symtab_find_name_in(ns == ns_current() ? symtab_current() : W(ns, NSW_SYMTAB), node);
  }
  LocalRoots r(2);
  r.hold(1, ns);
  r.set(0, symbol_name(node));
  std::u32string s = pocket_chars(r.get(0));
  return ns_symbol(r.get(1), std::u16string(s.begin(), s.end()), create);
}

Ref ns_lookup_path(const std::u16string& text, bool* valid) {
  bool ignored = false;
  if (!valid) valid = &ignored;
  *valid = false;
  std::vector<std::u16string> parts;
  size_t from = 0;
  for (;;) {
    size_t dot = text.find(u'.', from);
    std::u16string c = text.substr(from, dot == std::u16string::npos ? std::u16string::npos : dot - from);
    size_t a = c.find_first_not_of(u' '), b = c.find_last_not_of(u' ');
    if (a == std::u16string::npos) return 0;
    parts.push_back(c.substr(a, b - a + 1));
    if (dot == std::u16string::npos) break;
    from = dot + 1;
  }
  if (parts.size() > NS_MAX_DEPTH) return 0;
  auto is_name = [](const std::u16string& c) {
    if (char_class(c[0]) != CC_NAME) return false;
    for (char16_t ch : c)
      if (char_class(ch) != CC_NAME && char_class(ch) != CC_DIGIT) return false;
    return true;
  };
  auto is_se = [](const std::u16string& c) {
    return c.size() == 3 && c[0] == u'⎕' && (c[1] == u'S' || c[1] == u's') && (c[2] == u'E' || c[2] == u'e');
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] != u"#" && parts[i] != u"##" && !is_se(parts[i]) && !is_name(parts[i])) return 0;
  if (!is_name(parts.back())) return 0;
  *valid = true;
  Ref ns = ns_current();
  for (size_t i = 0; i + 1 < parts.size() && ns; ++i) {
    const std::u16string& c = parts[i];
    if (c == u"#") {
      ns = ns_root();
    } else if (c == u"##") {
      if (!(W(ns, NSW_FLAGS) & (NSF_ROOT | NSF_SESSION)) && ns_parent(ns)) ns = ns_parent(ns);
    } else if (is_se(c)) {
      ns = ns_session();
    } else {
      Ref sym = ns_symbol(ns, c, false);
      if (sym && symbol_class(sym) && g_ns_member_hidden && g_ns_member_hidden(ns, sym)) sym = 0;
      uint32_t cls = sym ? symbol_class(sym) : 0;
      ns = (cls == 9 || cls == 10) ? ns_of_ref(W(sym, 5)) : 0;
    }
  }
  if (!ns) return 0;
  // A class's or instance's member is reached from outside as ref.name is.
  Ref sym = ns_symbol(ns, parts.back(), false);
  if (sym && symbol_class(sym) && g_ns_member_hidden && g_ns_member_hidden(ns, sym)) return 0;
  return sym;
}

std::u32string ns_display_name(Ref ns) {
  uint32_t f = W(ns, NSW_FLAGS);
  if (f & NSF_ROOT) return U"#";
  if (f & NSF_SESSION) return U"⎕SE";
  if (f & NSF_DMX) return U"[⎕DMX]";
  if ((f & NSF_JSON) && !is_pocket_ref(W(ns, NSW_NAME))) return U"[JSON object]";
  if (is_pocket_ref(W(ns, NSW_NAME))) return pocket_chars(W(ns, NSW_NAME));
  if (g_ns_unnamed_name && is_pocket_ref(W(ns, 10))) return g_ns_unnamed_name(ns);
  // An unnamed space that carries an object shows what the object is.
  if (g_ns_object_describe && W(ns, 9)) {
    std::u32string d = g_ns_object_describe(ns);
    if (!d.empty()) return U"[" + d + U"]";
  }
  return U"[Namespace]";
}

std::u32string ns_path(Ref ns) {
  std::vector<Ref> chain;
  for (Ref p = ns; p && chain.size() <= NS_MAX_DEPTH + 1; p = ns_parent(p)) chain.push_back(p);
  std::u32string out;
  bool rooted = W(chain.back(), NSW_FLAGS) & (NSF_ROOT | NSF_SESSION);
  if (!rooted) out.push_back(U'#');
  for (size_t i = chain.size(); i-- > 0;) {
    if (!out.empty()) out.push_back(U'.');
    const std::u32string name = ns_display_name(chain[i]);
    out.append(name.data(), name.size());
  }
  return out;
}

std::u32string ns_shown_text(Ref ns) {
  Ref df = W(ns, NSW_DF);
  if (is_pocket_ref(df)) return pocket_chars(df);
  std::u32string net;
  if (g_ns_shown_text && g_ns_shown_text(ns, &net)) return net;
  return ns_path(ns);
}

Ref null_value() {
  Ref p = getspace(4);
  W(p, 1) = 1;
  W(p, 2) = KIND_SPECIAL;
  W(p, 3) = 0;
  return p;
}

Ref ns_this() {
  Ref t = ns_of_ref(sysw(SW_THIS));
  return t ? t : ns_current();
}

[[gnu::cold]] void ns_install() {
  static bool done = false;
  if (done) return;
  done = true;
  set_record_release(REC_NAMESPACE, ns_release_check);
  set_record_release(REC_NSREF, nsref_release);
  ws_clear_register(clear_step);
  g_sysvar_owners.se_create = session_create;
  g_sysvar_owners.ns_unshare = unshare_sysvars;
}

}  // namespace tv
