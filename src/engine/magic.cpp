// Functions written in APL: the cache of fixed texts and the runner.
#include "engine/magic.h"

#include <string>
#include <vector>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/state.h"
#include "fndef/deffn.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// ORDER MagicId
constexpr MagicSource kSources[MAGIC_COUNT] = {
    {MAGIC_FACTORS,
     "factors←{\n"
     "  ⍺←2\n"
     "  ⍵<⍺×⍺:(⍵>1)/⍵\n"
     "  0=⍺|⍵:⍺,⍺ ∇ ⍵÷⍺\n"
     "  (⍺+1+⍺>2)∇ ⍵\n"
     "}"},
    // f⍤k: f applied to the cells of the ranks k names (one to three
    // numbers: monadic, left, right), the results mixed.
    {MAGIC_RANK_MONADIC,
     "rank←{\n"
     "  e←{0≤⍺:⍺⌊⍴⍴⍵ ⋄ 0⌈⍺+⍴⍴⍵}\n"
     "  c←{⊂[(-⍺ e ⍵)↑⍳⍴⍴⍵]⍵}\n"
     "  mx←{2>⎕ML:↑⍵ ⋄ ⊃⍵}\n"
     "  m l r←⌽3⍴⌽⍵⍵\n"
     "  mx ⍺⍺¨m c ⍵\n"
     "}"},
    {MAGIC_RANK_DYADIC,
     "rank←{\n"
     "  e←{0≤⍺:⍺⌊⍴⍴⍵ ⋄ 0⌈⍺+⍴⍴⍵}\n"
     "  c←{⊂[(-⍺ e ⍵)↑⍳⍴⍴⍵]⍵}\n"
     "  mx←{2>⎕ML:↑⍵ ⋄ ⊃⍵}\n"
     "  m l r←⌽3⍴⌽⍵⍵\n"
     "  x←l c ⍺\n"
     "  y←r c ⍵\n"
     "  ((⍴x)≡⍴y)⍱0=(⍴⍴x)⌊⍴⍴y:⎕SIGNAL 4+(⍴⍴x)≡⍴⍴y\n"
     "  mx x ⍺⍺¨y\n"
     "}"},
    // A function without a result gives none: the call is the dfn's one
    // statement.
    {MAGIC_DERIVED_MONADIC, "derived←{⍺⍺ ⍵}"},
    {MAGIC_DERIVED_DYADIC, "derived←{⍺ ⍺⍺ ⍵}"},
};

// The cache record: an internal record whose n slots hold the fixed
// functions (0 while not fixed), followed by n identities and n text hashes
// (plain words).
constexpr uint32_t CACHE_CODE = 209;
inline uint32_t cache_entries(Ref c) { return W(c, 4); }
inline uint32_t& cache_fn(Ref c, uint32_t i) { return W(c, 5 + i); }
inline uint32_t& cache_id(Ref c, uint32_t i) { return W(c, 5 + cache_entries(c) + i); }
inline uint32_t& cache_hash(Ref c, uint32_t i) { return W(c, 5 + 2 * cache_entries(c) + i); }

uint64_t g_fix_count = 0;

uint32_t text_hash(const char* s) {
  uint32_t h = 2166136261u;
  for (; *s; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 16777619u;
  return h;
}

std::u32string utf8_decode(const char* s, size_t n) {
  std::u32string out;
  for (size_t i = 0; i < n;) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    uint32_t cp, extra;
    if (c < 0x80) cp = c, extra = 0;
    else if ((c >> 5) == 6) cp = c & 0x1F, extra = 1;
    else if ((c >> 4) == 14) cp = c & 0x0F, extra = 2;
    else cp = c & 0x07, extra = 3;
    ++i;
    for (uint32_t k = 0; k < extra && i < n; ++k, ++i) cp = cp << 6 | (static_cast<uint8_t>(s[i]) & 0x3F);
    out.push_back(static_cast<char32_t>(cp));
  }
  return out;
}

std::vector<std::u32string> split_lines(const char* text) {
  std::vector<std::u32string> lines;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == '\n' || *p == 0) {
      lines.push_back(utf8_decode(start, static_cast<size_t>(p - start)));
      if (*p == 0) break;
      start = p + 1;
    }
  }
  return lines;
}

// The cache's entry for an identity, the record made or grown as needed.
// Returns the entry's index; the record is in the system word.
uint32_t cache_entry(uint32_t id) {
  Ref c = sysw(SW_MAGIC_CACHE);
  uint32_t n = 0;
  if (is_pocket_ref(c)) {
    n = cache_entries(c);
    for (uint32_t i = 0; i < n; ++i)
      if (cache_id(c, i) == id) return i;
  }
  // A new record with room for one more entry; the old one's entries move over.
  Ref z = record_new(CACHE_CODE, 3 * (n + 1), n + 1);
  c = sysw(SW_MAGIC_CACHE);
  for (uint32_t i = 0; i < n; ++i) {
    cache_fn(z, i) = cache_fn(c, i);
    cache_fn(c, i) = 0;  // the reference moves
    cache_id(z, i) = cache_id(c, i);
    cache_hash(z, i) = cache_hash(c, i);
  }
  cache_id(z, n) = id;
  sysw(SW_MAGIC_CACHE) = z;
  pocket_release(c);
  return n;
}

}  // namespace

const MagicSource& magic_source(MagicId id) { return kSources[id]; }

uint64_t magic_fix_count() { return g_fix_count; }

Ref magic_fn(const MagicSource& src) {
  uint32_t hash = text_hash(src.text);
  uint32_t i = cache_entry(src.id);
  Ref c = sysw(SW_MAGIC_CACHE);
  if (cache_fn(c, i) && cache_hash(c, i) == hash) return cache_fn(c, i);
  // Not fixed yet, or fixed from another text under this identity.
  uint32_t bad = 0;
  ++g_fix_count;
  // The fixing routine uses the argument slots: the arguments wait aside.
  LocalRoots args(2);
  for (uint32_t k = 0; k < 2; ++k) {
    Ref s = sys_slot(SLOT_LEFT + k);
    args.set(k, slot_pocket(s));
    slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0;
  }
  Ref fn = fix_lines(split_lines(src.text), &bad);
  for (uint32_t k = 0; k < 2; ++k) slot_set(sys_slot(SLOT_LEFT + k), args.take(k));
  c = sysw(SW_MAGIC_CACHE);
  release_word(c + 4 * (5 + i));
  cache_fn(c, i) = 0;
  if (!fn) TV_SIGNAL(EN_DOMAIN, 0, "magic", 1);
  if (is_dfn_record(fn)) W(fn, DFR_FLAGS) |= DFF_MAGIC;
  cache_fn(c, i) = fn;
  cache_hash(c, i) = hash;
  return fn;
}

int magic_fn_run(const MagicSource& src) {
  LocalRoots r(1);
  Ref fn = magic_fn(src);
  r.hold(0, fn);
  if (is_dfn_record(fn) && dfn_role(fn) != 2) {
    // An operator: it takes the operands of the derived function that asked.
    Ref p = fn_pocket_new(0);
    Ref cf = curfn();
    bool derived = is_pocket_ref(cf) && tw_kind(type_word(cf)) == KIND_FUNCTION;
    W(p, 4) = r.take(0);
    if (derived) {
      W(p, 3) = W(cf, 3);
      pocket_ref(W(p, 3));
      W(p, 5) = W(cf, 5);
      pocket_ref(W(p, 5));
    }
    r.set(0, p);
  }
  uint32_t old = curfn();
  curfn() = r.take(0);
  pocket_release(old);
  return ACT_CALL;
}

bool derived_calls_defined(Ref fn) {
  std::vector<Ref> todo{fn};
  bool top = true;
  while (!todo.empty()) {
    Ref f = todo.back();
    todo.pop_back();
    // Plain wrappers (a function given a name) are looked through.
    while (is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION && W(f, 4) == 0 && !(type_word(f) & FN_TRAIN))
      f = W(f, 3);
    if (!is_pocket_ref(f)) continue;
    const uint32_t k = tw_kind(type_word(f));
    if (is_dfn_record(f) || k == KIND_DEFFN) {
      if (!top) return true;  // an operand the engine calls
      continue;
    }
    if (k != KIND_FUNCTION) continue;
    // A dfn operator's or defined operator's derived function is itself a
    // call the engine makes.
    const Ref op = W(f, 4);
    if (is_pocket_ref(op) && (is_dfn_record(op) || tw_kind(type_word(op)) == KIND_DEFFN)) {
      if (!top) return true;
      continue;
    }
    if (type_word(f) & FN_TRAIN) return true;
    top = false;
    todo.push_back(W(f, 3));
    todo.push_back(W(f, 5));
  }
  return false;
}

int derived_run_in_dfn(Ref fn) {
  LocalRoots r(1);
  r.hold(0, fn);
  Ref w = fn_pocket_new(0);
  W(w, 3) = r.take(0);
  Ref old = curfn();
  curfn() = w;
  pocket_release(old);
  return magic_fn_run(kSources[slot_pocket(sys_slot(SLOT_LEFT)) ? MAGIC_DERIVED_DYADIC : MAGIC_DERIVED_MONADIC]);
}

Ref text_lines(const char* utf8) {
  std::vector<std::u32string> lines = split_lines(utf8);
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(lines.size())));
  for (size_t i = 0; i < lines.size(); ++i) {
    Ref line = chars_pocket(lines[i]);
    W(pocket_data(r.get(0)), static_cast<uint32_t>(i)) = line;
  }
  return r.take(0);
}

int display_class(Ref v) {
  if (!is_pocket_ref(v)) return 0;
  uint32_t t = type_word(v);
  uint32_t k = tw_kind(t);
  if (k == KIND_SIMPLE) return (kElementTypes[tw_etype(t)].flags & ETF_CHAR) ? 4 : 5;
  if (is_dfn_record(v)) return 19;
  if (k == KIND_NESTED && tw_rank(t) == 0) {
    Ref item = W(v, 3);
    if (is_pocket_ref(item) && (type_word(item) == 0x50F5 || type_word(item) == 0x58D5)) return 8;
  }
  if (t == 0x50F5 || t == 0x58D5) return 8;
  return 0;
}

}  // namespace tv
