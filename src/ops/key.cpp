// The key operator ⌸: argument checks, recognition of the operand, the APL
// texts, the group numbering (also I-beam 1100) and the counting paths.
#include "ops/key.h"

#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/magic.h"
#include "engine/state.h"
#include "fndef/token.h"
#include "kernels/maxmin.h"
#include "ops/fnvalue.h"
#include "ops/key_map.h"
#include "ops/reduce.h"
#include "search/search.h"
#include "sort/grade.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "sysfn/ibeam.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr Ref SL = sys_slot(SLOT_LEFT), SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

enum : uint32_t {
  TOK_PLUS = 2, TOK_MAX = 6, TOK_MIN = 7, TOK_OR = 15, TOK_AND = 16, TOK_EQ = 21, TOK_NE = 24,
  TOK_TALLY = 31, TOK_CATENATE = 33, TOK_ENCLOSE = 50, TOK_UNION = 52, TOK_JOT = 56, TOK_SLASH = 64,
  TOK_SLASH_FIRST = 65, TOK_LEFT = 82, TOK_RIGHT = 83,
  IDIOM_ALPHA = 261, IDIOM_ALPHA_OMEGA = 263,
  NO_FN = 0,
};

int g_last_path = KP_DEFINITION;

// ---- the APL texts ------------------------------------------------------------
// A monadic call runs as the dyadic one with ⍵ as keys and ⍳≢⍵ as values,
// so every text is dyadic.

enum KeyText : uint32_t {
  KT_DEFINITION,
  KT_UNIQUE_VECTOR,
  KT_UNIQUE_CELLS,
  KT_GROUPS_VECTOR,
  KT_GROUPS_CELLS,
  KT_GROUPS_ML1,
  KT_GROUPS_ML3,
  KT_COUNT_KEY_VECTOR,
  KT_COUNT_KEY_ROWS,
  KT_COUNT_KEY_CELLS,
  KT_INDEX_BOOL_ONE,
  KT_INDEX_BOOL_ZERO,
  KT_DISTINCT_ROWS,
  KT_DISTINCT_CELLS,
  KT_REDUCE_BOOL_ONE,
  KT_REDUCE_BOOL_ZERO,
  KT_GROUPS_TOLERANT,
  KT_COUNT_KEY_TOLERANT,
  KT_COUNT,
};

constexpr uint32_t KEY_TEXT_ID = 27000;

// ORDER KeyText
constexpr MagicSource kTexts[KT_COUNT] = {
    // Groups along the first axis where the stable grade of ⍺⍳⍺ changes;
    // distinct keys with their cells enclosed; f applied dyadically to each.
    {KEY_TEXT_ID + KT_DEFINITION,
     "key←{⍺ ⍺⍺{⍺ ⍺⍺ ⍵}{⎕ml←1 ⋄ j←⍋i←⍳⍨⍺ ⋄ ↑(⊂[1↓⍳⍴⍴⍺]((⍳≢i)=⍳⍨i)⌿⍺)⍺⍺¨(2≠/¯1,i[j])⊂[⎕io]⍵⌷⍨⊂j}⍵}"},
    {KEY_TEXT_ID + KT_UNIQUE_VECTOR, "key←{∪⍺}"},
    {KEY_TEXT_ID + KT_UNIQUE_CELLS, "key←{((⍳≢⍺)=⍺⍳⍺)⌿⍺}"},
    {KEY_TEXT_ID + KT_GROUPS_VECTOR, "key←{(∪⍺),⍪⍺{⊂⍵}⌸⍵}"},
    {KEY_TEXT_ID + KT_GROUPS_CELLS, "key←{(⊂[1↓⍳⍴⍴⍺]((⍳≢⍺)=⍺⍳⍺)⌿⍺),⍪⍺{⊂⍵}⌸⍵}"},
    {KEY_TEXT_ID + KT_GROUPS_ML1, "key←{i←1100⌶⍺ ⋄ j←⍋i ⋄ (2≠/¯1,i[j])⊂[⎕io]⍵⌷⍨⊂j}"},
    {KEY_TEXT_ID + KT_GROUPS_ML3, "key←{⎕ml←1 ⋄ i←1100⌶⍺ ⋄ j←⍋i ⋄ (2≠/¯1,i[j])⊂[⎕io]⍵⌷⍨⊂j}"},
    {KEY_TEXT_ID + KT_COUNT_KEY_VECTOR, "key←{(∪⍺),⍪⍺{≢⍵}⌸⍵}"},
    {KEY_TEXT_ID + KT_COUNT_KEY_ROWS, "key←{(((⍳≢⍺)=⍺⍳⍺)⌿⍺),⍪⍺{≢⍵}⌸⍵}"},
    {KEY_TEXT_ID + KT_COUNT_KEY_CELLS, "key←{(⊂[1↓⍳⍴⍴⍺]((⍳≢⍺)=⍺⍳⍺)⌿⍺),⍪⍺{≢⍵}⌸⍵}"},
    {KEY_TEXT_ID + KT_INDEX_BOOL_ONE, "key←{∧/⍺:,⊂⍵ ⋄ (⍺/⍵)((~⍺)/⍵)}"},
    {KEY_TEXT_ID + KT_INDEX_BOOL_ZERO, "key←{~∨/⍺:,⊂⍵ ⋄ ((~⍺)/⍵)(⍺/⍵)}"},
    {KEY_TEXT_ID + KT_DISTINCT_ROWS, "key←{⍺{⍺,(≢∪)⍵}⌸⍵}"},
    {KEY_TEXT_ID + KT_DISTINCT_CELLS, "key←{⍺{⍺((≢∪)⍵)}⌸⍵}"},
    {KEY_TEXT_ID + KT_REDUCE_BOOL_ONE,
     "key←{∧/⍺:(1,1↓⍴⍵)⍴⍺⍺ ⍵ ⋄ (⍺⍺ ⍺⌿⍵),[⎕io-0.5]⍺⍺(~⍺)⌿⍵}"},
    {KEY_TEXT_ID + KT_REDUCE_BOOL_ZERO,
     "key←{~∨/⍺:(1,1↓⍴⍵)⍴⍺⍺ ⍵ ⋄ (⍺⍺(~⍺)⌿⍵),[⎕io-0.5]⍺⍺ ⍺⌿⍵}"},
    // Float keys under ⎕CT are grouped through neighbours in their order, which
    // can make more groups than ∪ keeps keys (1 1+0.9E¯14×1 2): the first
    // key of each group goes with it.
    {KEY_TEXT_ID + KT_GROUPS_TOLERANT, "key←{i←1100⌶⍺ ⋄ (((⍳≢i)=i⍳i)/⍺),⍪⍺{⊂⍵}⌸⍵}"},
    {KEY_TEXT_ID + KT_COUNT_KEY_TOLERANT, "key←{i←1100⌶⍺ ⋄ (((⍳≢i)=i⍳i)/⍺),⍪⍺{≢⍵}⌸⍵}"},
};

// The call as key_apply set it up: keys in the left slot; for a monadic
// call the right slot still holds ⍵ (the keys) until a text needs ⍳≢⍵.
bool g_monadic = false;

void values_for_text() {
  if (!g_monadic) return;
  g_monadic = false;
  Ref k = slotp(SLOT_LEFT);
  const uint32_t m = W(k, 3);
  const int io = quad_io();
  const bool wide = static_cast<uint64_t>(m) + static_cast<uint64_t>(io) > 2147483648ull;
  Ref v = pocket_alloc(wide ? ET_FLOAT64 : ET_INT32, 1, m);
  if (wide) {
    double* d = pocket_data_as<double>(v);
    for (uint32_t i = 0; i < m; ++i) d[i] = static_cast<double>(i) + io;
  } else {
    int32_t* d = pocket_data_as<int32_t>(v);
    for (uint32_t i = 0; i < m; ++i) d[i] = static_cast<int32_t>(i) + io;
  }
  slot_set(SR, v);
}

int run_text(KeyText t) {
  values_for_text();
  g_last_path = t == KT_DEFINITION ? KP_DEFINITION : KP_TEXT;
  return magic_fn_run(kTexts[t]);
}

// ---- recognising the operand ----------------------------------------------------

struct KeyOperandShape {
  uint32_t f1 = NO_FN;  // applied to the group
  uint32_t f0 = NO_FN;  // written before f1
  int column = KEY_NONE;
};

// One-byte tokens of primitive functions and operators.
bool is_primitive(uint32_t t) {
  return (t >= 2 && t <= 12) || (t >= 14 && t <= 24) || (t >= 30 && t <= 56) || (t >= 64 && t <= 67) ||
         (t >= 71 && t <= 75) || (t >= 82 && t <= 85) || t == 89;
}

// The tokens between a dfn's braces, in source order, blanks left out; false
// when a token other than a primitive, ⍺, ⍵ or a parenthesis appears.
bool dfn_tokens(Ref d, std::vector<uint32_t>& out) {
  Ref body = W(d, DFR_BODY);
  if (!is_pocket_ref(body)) return false;
  const uint8_t* t = at<uint8_t>(body);
  const uint32_t open = W(d, DFR_OPEN), close = W(d, DFR_CLOSE);
  if (!open || close <= open) return false;
  uint32_t last = close - token_size(t, close);
  std::vector<uint32_t> rev;
  while (last > open) {
    Token k;
    token_read(t, last, k);
    const uint32_t size = token_size(t, last);
    if (!size || size > last) return false;
    switch (k.code) {
      case TK_WHITE: break;
      case TK_META:
        if (k.value > 1) return false;
        rev.push_back(k.value == 0 ? 'a' : 'w');
        break;
      case TK_LEFT_PAREN: rev.push_back('('); break;
      case TK_RIGHT_PAREN: rev.push_back(')'); break;
      default:
        if (!is_primitive(k.code)) return false;
        rev.push_back(0x10000 + k.code);
        break;
    }
    last -= size;
  }
  if (last != open) return false;
  out.assign(rev.rbegin(), rev.rend());
  return true;
}

bool reducing(uint32_t f1) { return f1 == TOK_UNION || f1 == TOK_SLASH || f1 == TOK_SLASH_FIRST; }

// Table R1 (and ⍺ alone, ⍺⍵: the unique keys and the keys with their groups).
bool recognise_dfn(Ref d, KeyOperandShape& s, uint32_t& idiom) {
  std::vector<uint32_t> k;
  if (!dfn_tokens(d, k)) return false;
  auto prim = [](uint32_t v) { return v >= 0x10000 ? v - 0x10000 : NO_FN; };
  // ⍺,X or ⍺(X) around the body X that applies to ⍵.
  size_t b = 0, e = k.size();
  if (e == 1 && k[0] == 'a') return idiom = IDIOM_ALPHA, true;
  if (e == 2 && k[0] == 'a' && k[1] == 'w') return idiom = IDIOM_ALPHA_OMEGA, true;
  if (e >= 2 && k[0] == 'a' && prim(k[1]) == TOK_CATENATE) {
    s.column = KEY_CATENATED;
    b = 2;
  } else if (e >= 3 && k[0] == 'a' && k[1] == '(' && k[e - 1] == ')') {
    s.column = KEY_STRANDED;
    b = 2;
    --e;
  }
  if (e - b == 2 && k[e - 1] == 'w' && (prim(k[b]) == TOK_TALLY || (prim(k[b]) == TOK_ENCLOSE && s.column == KEY_NONE))) {
    s.f1 = prim(k[b]);
    return true;
  }
  if (e - b == 3 && k[e - 1] == 'w' && prim(k[b]) && reducing(prim(k[b + 1]))) {
    s.f0 = prim(k[b]);
    s.f1 = prim(k[b + 1]);
    return true;
  }
  return false;
}

// ⊢∘g: {g ⍵}.
bool recognise_tacit(Ref fv, KeyOperandShape& s) {
  if (W(fv, 4) != TOK_JOT || W(fv, 3) != TOK_RIGHT) return false;
  const uint32_t g = W(fv, 5);
  if (!is_pocket_ref(g)) {
    if (!is_primitive(g)) return false;
    s.f1 = g;
    return true;
  }
  if (pocket_kind(g) != KIND_FUNCTION) return false;
  if ((type_word(g) & FN_TRAIN) && W(g, 5)) return false;
  const uint32_t f0 = W(g, 3), f1 = W(g, 4);
  if (is_pocket_ref(f0) || is_pocket_ref(f1) || !is_primitive(f0) || !is_primitive(f1)) return false;
  s.f0 = f0;
  s.f1 = f1;
  return true;
}

// ---- paths ----------------------------------------------------------------------

uint32_t first_axis(Ref a) { return W(a, 3); }

// Elements of one major cell.
uint64_t cell_elements(Ref a) {
  uint64_t n = 1;
  for (uint32_t i = 1; i < pocket_rank(a); ++i) n *= W(a, 3 + i);
  return n;
}

// Bytes of one cell of n elements of type t, 0 when they are not whole bytes
// or not plain values.
uint64_t cell_width(uint32_t t, uint64_t n) {
  if (t == ET_NESTED) return 0;
  if (t == ET_BOOLEAN) return n % 8 ? 0 : n / 8;
  return n * kElementTypes[t].bytes;
}

uint32_t key_width(Ref k) {
  if (pocket_kind(k) != KIND_SIMPLE) return 0;
  const uint64_t w = cell_width(pocket_etype(k), cell_elements(k));
  return w <= 2 ? static_cast<uint32_t>(w) : 0;
}

// Keys that the group numbering joins by tolerant neighbours.
bool tolerant_float_keys(Ref k) {
  return pocket_kind(k) == KIND_SIMPLE && pocket_etype(k) == ET_FLOAT64 && quad_ct() != 0;
}

uint32_t bit_at(const uint8_t* d, uint64_t i) { return d[i >> 3] >> (7 - (i & 7)) & 1; }

// Counts (and the first key's value) of a Boolean key vector.
struct BoolCounts {
  uint32_t first, ones, zeros;
};
BoolCounts bool_counts(Ref k) {
  const uint32_t m = first_axis(k);
  const uint8_t* d = pocket_data_as<uint8_t>(k);
  const uint32_t ones = static_cast<uint32_t>(bits_count(d, m));
  return {bit_at(d, 0), ones, m - ones};
}

bool bool_vector(Ref k) { return pocket_kind(k) == KIND_SIMPLE && pocket_etype(k) == ET_BOOLEAN && pocket_rank(k) == 1; }

// Counts of the groups in order; the map is built by the caller.
void group_counts(const KeyMap& km, uint32_t m, int32_t* out) {
  std::memset(out, 0, 4 * km.groups);
  key_map_walk(km, [&](auto ord) {
    for (uint32_t i = 0; i < m; ++i) ++out[ord(i)];
  });
}

// The counts of an int32 key vector in the order of first occurrence. Keys
// whose values span no more than their count (and the cache) are counted in
// a table indexed by value, noting each distinct key's value as it first comes; others in an open
// hash table of the distinct keys and their ordinals, grown as they come.
// False, doing nothing, for any other keys and for keys of too many
// distinct values to hash here.
inline uint32_t at_span(int32_t v, int32_t lo) { return static_cast<uint32_t>(v) - static_cast<uint32_t>(lo); }

// The table indexed by value counts in bytes (a quarter of the cache a
// table of words takes: most of it stays in the nearer caches). A byte runs
// 1 … kByteTop; the key after kByteTop moves kByteTop to the word table
// `carry` and sets the byte to 1, so that a byte, once set, never reads
// zero again: a zero byte is a first occurrence. The word table is made at
// the first carry (keys that repeat fewer times never need it).
constexpr uint32_t kByteTop = 255;

struct ValueCounts {
  std::vector<uint8_t> low;
  std::vector<uint32_t> carry;
  uint32_t count(uint32_t at) const { return low[at] + (carry.empty() ? 0 : carry[at]); }
};

__attribute__((noinline)) void carry_byte(ValueCounts& t, uint32_t at) {
  if (t.carry.empty()) t.carry.assign(t.low.size(), 0);
  t.carry[at] += kByteTop;
}

// Keys taken a block at a time; a block in which fewer than one key in
// kRareFirst came first has the next block test for a first occurrence
// with a branch (guessed right but at the few) in place of writing every
// value. Random keys come first mostly early on.
constexpr uint32_t kCountBlock = 4096;
constexpr uint32_t kRareFirst = 32;

// Counts d[b … e-1] into low (whose table has `size` items from lo), the
// distinct keys so far n: the new n, or UINT32_MAX where Checked and a key
// falls outside the table.
template <bool Checked, bool Branchy>
__attribute__((always_inline)) inline uint32_t count_block(const int32_t* d, uint32_t b, uint32_t e, int32_t lo,
                                                           ValueCounts& t, uint8_t* low, size_t size, int32_t* first,
                                                           uint32_t n) {
  for (uint32_t i = b; i < e; ++i) {
    const int32_t v = d[i];
    const uint32_t at = at_span(v, lo);
    if (Checked && __builtin_expect(at >= size, 0)) return UINT32_MAX;
    uint32_t c = low[at];
    if (Branchy) {
      if (__builtin_expect(c == 0, 0)) first[n++] = v;
    } else {
      // Without a branch (which would guess wrong at each first
      // occurrence): the value is written at every step and kept at a first one.
      first[n] = v;
      n += c == 0;
    }
    if (__builtin_expect(c == kByteTop, 0)) {
      carry_byte(t, at);
      c = 0;
    }
    low[at] = static_cast<uint8_t>(c + 1);
  }
  return n;
}

// Counts d[0 … m-1] into t, whose table covers lo … lo + t.low.size() - 1:
// the number of distinct keys, first[g] being the value of group g (first
// has room for one more than the table). Checked, a key outside the table
// stops it early, answering false.
// (Not inlined: its caller's lo and hi live in memory, which a byte store
// may alias, and would be read again at every step.)
template <bool Checked>
__attribute__((noinline)) bool int32_counts_by_value(const int32_t* d, uint32_t m, int32_t lo, ValueCounts& t,
                                                     int32_t* first, uint32_t& distinct) {
  uint32_t n = 0;
  uint8_t* low = t.low.data();
  const size_t size = t.low.size();
  bool rare = false;
  for (uint32_t b = 0; b < m; b += kCountBlock) {
    const uint32_t e = m - b < kCountBlock ? m : b + kCountBlock;
    const uint32_t before = n;
    n = rare ? count_block<Checked, true>(d, b, e, lo, t, low, size, first, n)
             : count_block<Checked, false>(d, b, e, lo, t, low, size, first, n);
    if (Checked && n == UINT32_MAX) return false;
    rare = (n - before) * kRareFirst < e - b;
  }
  distinct = n;
  return true;
}

// Keys with more distinct values than this would grow the table past the
// caches: they go to the general path, which sizes its table from the start.
constexpr size_t kHashedDistinctMax = size_t{1} << 14;

bool int32_counts_hashed(const int32_t* d, uint32_t m, std::vector<uint32_t>& counts) {
  // A key and its ordinal side by side: one line read per probe. Kept at
  // most a quarter full, so that a probe seldom goes past its first slot.
  struct Slot {
    int32_t key;
    uint32_t ord;
  };
  constexpr uint32_t kEmpty = UINT32_MAX;
  uint32_t bits = 10;
  std::vector<Slot> table(size_t{1} << bits, Slot{0, kEmpty});
  for (uint32_t i = 0; i < m; ++i) {
    const int32_t v = d[i];
    const uint32_t mask = (1u << bits) - 1;
    uint32_t h = (static_cast<uint32_t>(v) * 0x9E3779B1u) >> (32 - bits);
    Slot* t = table.data();
    while (t[h].ord != kEmpty && t[h].key != v) h = (h + 1) & mask;
    if (t[h].ord != kEmpty) {
      ++counts[t[h].ord];
      continue;
    }
    t[h] = Slot{v, static_cast<uint32_t>(counts.size())};
    counts.push_back(1);
    if (4 * counts.size() <= mask) continue;
    if (counts.size() > kHashedDistinctMax) return false;
    // A quarter full: twice the room, every key placed again.
    std::vector<Slot> old(std::move(table));
    ++bits;
    table.assign(size_t{1} << bits, Slot{0, kEmpty});
    const uint32_t grown = (1u << bits) - 1;
    for (const Slot& e : old) {
      if (e.ord == kEmpty) continue;
      uint32_t g = (static_cast<uint32_t>(e.key) * 0x9E3779B1u) >> (32 - bits);
      while (table[g].ord != kEmpty) g = (g + 1) & grown;
      table[g] = e;
    }
  }
  return true;
}

// Tables indexed by value no longer than this stay in the cache; beyond it
// the general path, whose table is sized from the keys, measured faster.
constexpr uint64_t kValueSpanMax = uint64_t{1} << 18;

// Keys at least this many are first counted in a table of 0 … this - 1
// with each key checked, sparing the pass that finds their least and
// greatest: most keys that many are counts, places or codes in it. A key
// outside gives up at once (the work done so far lost) for the usual way.
constexpr uint32_t kDirectSpan = kValueSpanMax;

// The counts of the distinct keys, first[0 … distinct - 1], into the result.
void counts_out(const ValueCounts& t, const int32_t* first, uint32_t distinct, int32_t lo) {
  Ref z = pocket_alloc(ET_INT32, 1, distinct);
  int32_t* out = pocket_data_as<int32_t>(z);
  for (uint32_t g = 0; g < distinct; ++g) out[g] = static_cast<int32_t>(t.count(at_span(first[g], lo)));
  slot_set(SZ, z);
}

bool int32_counts(Ref k) {
  if (pocket_kind(k) != KIND_SIMPLE || pocket_etype(k) != ET_INT32 || pocket_rank(k) != 1) return false;
  const uint32_t m = first_axis(k);
  const int32_t* d = pocket_data_as<int32_t>(k);
  uint32_t distinct;
  if (m >= kDirectSpan) {
    ValueCounts t{std::vector<uint8_t>(kDirectSpan), {}};
    std::unique_ptr<int32_t[]> first(new int32_t[kDirectSpan + 1]);
    if (int32_counts_by_value<true>(d, m, 0, t, first.get(), distinct)) {
      counts_out(t, first.get(), distinct, 0);
      return true;
    }
  }
  int32_t lo, hi;
  maxmin_vector(ET_INT32, m, d, &lo, &hi);
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
  if (span <= m && span <= kValueSpanMax) {
    // The counts go from the table straight into the result.
    ValueCounts t{std::vector<uint8_t>(span), {}};
    std::unique_ptr<int32_t[]> first(new int32_t[span + 1]);
    int32_counts_by_value<false>(d, m, lo, t, first.get(), distinct);
    counts_out(t, first.get(), distinct, lo);
    return true;
  }
  std::vector<uint32_t> counts;
  if (!int32_counts_hashed(d, m, counts)) return false;
  Ref z = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(counts.size()));
  std::memcpy(pocket_data_as<int32_t>(z), counts.data(), 4 * counts.size());
  slot_set(SZ, z);
  return true;
}

int key_count_with_key(int column) {
  Ref k = slotp(SLOT_LEFT);
  const uint32_t m = first_axis(k);
  if (m == 0) {
    result_set_ref(shared_empty_num());
    return 1;
  }
  // A stranded key cell of a nested vector is the enclosed item, as the
  // definition passes it.
  if (pocket_rank(k) > 1 || (column != KEY_CATENATED && pocket_kind(k) == KIND_NESTED))
    return run_text(column == KEY_CATENATED ? KT_COUNT_KEY_ROWS : KT_COUNT_KEY_CELLS);
  if (pocket_kind(k) == KIND_SIMPLE && pocket_etype(k) == ET_BOOLEAN) {
    const BoolCounts c = bool_counts(k);
    const uint32_t rows = c.ones && c.zeros ? 2 : 1;
    Ref z = matrix_alloc(ET_INT32, rows, 2);
    int32_t* d = pocket_data_as<int32_t>(z);
    d[0] = static_cast<int32_t>(c.first);
    d[1] = static_cast<int32_t>(c.first ? c.ones : c.zeros);
    if (rows == 2) d[2] = static_cast<int32_t>(!c.first), d[3] = static_cast<int32_t>(c.first ? c.zeros : c.ones);
    slot_set(SZ, z);
    return 1;
  }
  const uint32_t t = pocket_kind(k) == KIND_SIMPLE ? pocket_etype(k) : ET_NESTED;
  if (t != ET_INT8 && t != ET_INT16) return run_text(tolerant_float_keys(k) ? KT_COUNT_KEY_TOLERANT : KT_COUNT_KEY_VECTOR);
  KeyMap km;
  key_map_build(km);
  Ref z = matrix_alloc(ET_INT32, static_cast<uint32_t>(km.groups), 2);
  std::vector<int32_t> counts(km.groups);
  k = slotp(SLOT_LEFT);
  group_counts(km, m, counts.data());
  int32_t* d = pocket_data_as<int32_t>(z);
  std::vector<uint8_t> seen(km.groups);
  for (uint32_t i = 0; i < m; ++i) {
    const int32_t v = t == ET_INT8 ? pocket_data_as<int8_t>(k)[i] : pocket_data_as<int16_t>(k)[i];
    const uint32_t g = static_cast<uint32_t>(km.table[t == ET_INT8 ? static_cast<uint8_t>(v) : static_cast<uint16_t>(v)]);
    if (seen[g]) continue;
    seen[g] = 1;
    d[2 * g] = v;
    d[2 * g + 1] = counts[g];
  }
  slot_set(SZ, z);
  return 1;
}

int key_count(int column) {
  if (column != KEY_NONE) {
    g_last_path = KP_COUNT_KEY;
    return key_count_with_key(column);
  }
  g_last_path = KP_COUNT;
  Ref k = slotp(SLOT_LEFT);
  const uint32_t m = first_axis(k);
  if (m == 0) {
    result_set_ref(shared_empty_num());
    return 1;
  }
  if (cell_elements(k) == 0) {
    slot_set(SZ, pocket_alloc(ET_INT32, 1, 1));
    pocket_data_as<int32_t>(slotp(SLOT_RESULT))[0] = static_cast<int32_t>(m);
    return 1;
  }
  if (bool_vector(k)) {
    const BoolCounts c = bool_counts(k);
    const uint32_t n = c.ones && c.zeros ? 2 : 1;
    Ref z = pocket_alloc(ET_INT32, 1, n);
    int32_t* d = pocket_data_as<int32_t>(z);
    d[0] = static_cast<int32_t>(c.first ? c.ones : c.zeros);
    if (n == 2) d[1] = static_cast<int32_t>(c.first ? c.zeros : c.ones);
    slot_set(SZ, z);
    return 1;
  }
  if (int32_counts(k)) return 1;
  KeyMap km;
  key_map_build(km);
  slot_set(SZ, pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(km.groups)));
  group_counts(km, m, pocket_data_as<int32_t>(slotp(SLOT_RESULT)));
  return 1;
}

// Monadic {⊂⍵}: the ⎕IO-origin positions of each distinct key, a counting
// sort cut by one partitioned enclose.
int key_index_groups() {
  g_last_path = KP_INDEX_GROUPS;
  Ref k = slotp(SLOT_LEFT);
  const uint32_t m = first_axis(k);
  if (bool_vector(k)) return run_text(bit_at(pocket_data_as<uint8_t>(k), 0) ? KT_INDEX_BOOL_ONE : KT_INDEX_BOOL_ZERO);
  KeyMap km;
  key_map_build(km);
  const int io = quad_io();
  // int32 positions unless the last one passes 2^31−1.
  const bool wide = static_cast<uint64_t>(m) - 1 + static_cast<uint64_t>(io) > 2147483647ull;
  LocalRoots r(2);
  r.set(0, pocket_alloc(ET_BOOLEAN, 1, m));
  std::memset(pocket_data_as<uint8_t>(r.get(0)), 0, (m + 7) / 8);
  r.set(1, pocket_alloc(wide ? ET_FLOAT64 : ET_INT32, 1, m));
  std::vector<uint64_t> cursor(km.groups, 0);
  key_map_walk(km, [&](auto ord) {
    for (uint32_t i = 0; i < m; ++i) ++cursor[ord(i)];
  });
  // Start of each group in order of first appearance (group numbers are
  // ordinals of first appearance).
  uint64_t s = 0;
  uint8_t* marks = pocket_data_as<uint8_t>(r.get(0));
  for (uint64_t g = 0; g < km.groups; ++g) {
    const uint64_t c = cursor[g];
    cursor[g] = s;
    if (s < m) marks[s >> 3] |= static_cast<uint8_t>(0x80u >> (s & 7));
    s += c;
  }
  Ref ix = r.get(1);
  key_map_walk(km, [&](auto ord) {
    if (wide) {
      double* d = pocket_data_as<double>(ix);
      for (uint32_t i = 0; i < m; ++i) d[cursor[ord(i)]++] = static_cast<double>(i) + io;
    } else {
      int32_t* d = pocket_data_as<int32_t>(ix);
      for (uint32_t i = 0; i < m; ++i) d[cursor[ord(i)]++] = static_cast<int32_t>(i) + io;
    }
  });
  LentSlots lent(SL, SR);
  slot_set(SL, r.take(0));
  slot_set(SR, r.take(1));
  prim_partitioned_enclose();
  lent.give_back();
  return 1;
}

// The bytes of cell i (width w: 1, 2 or 4) as an unsigned number.
inline uint32_t cell_bits(const uint8_t* d, uint64_t i, uint32_t w) {
  switch (w) {
    case 1: return d[i];
    case 2: {
      uint16_t v;
      std::memcpy(&v, d + 2 * i, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, d + 4 * i, 4);
      return v;
    }
  }
}

bool admitted_width(uint64_t w) { return w == 1 || w == 2 || w == 4; }

// {≢∪⍵} and its key columns: distinct (group, value) pairs counted by one
// hash set over the cells.
int key_count_distinct(int column) {
  g_last_path = KP_DISTINCT;
  if (g_monadic) {
    if (column != KEY_NONE) return 0;
    return key_count(KEY_NONE);
  }
  Ref k = slotp(SLOT_LEFT), v = slotp(SLOT_RIGHT);
  const uint32_t m = first_axis(k);
  if (m == 0 && column != KEY_NONE) {
    slot_set(SZ, matrix_alloc(ET_BOOLEAN, 0, 2));
    return 1;
  }
  const KeyText column_text = column == KEY_CATENATED ? KT_DISTINCT_ROWS : KT_DISTINCT_CELLS;
  if (pocket_rank(k) > 1 && column != KEY_NONE) return run_text(column_text);
  const bool ks = pocket_kind(k) == KIND_SIMPLE, vs = pocket_kind(v) == KIND_SIMPLE;
  // ∪ takes vectors only: a ⍵ of higher rank runs the definition (and its
  // RANK ERROR).
  const uint64_t wk = ks ? cell_width(pocket_etype(k), cell_elements(k)) : 0;
  const uint64_t wv = vs && pocket_rank(v) == 1 ? cell_width(pocket_etype(v), 1) : 0;
  bool admitted = admitted_width(wk) && admitted_width(wv);
  if (column != KEY_NONE && admitted) admitted = (kElementTypes[pocket_etype(k)].flags & ETF_NUMERIC) != 0;
  if (!admitted) return column != KEY_NONE ? run_text(column_text) : 0;
  if (m == 0) {
    slot_set(SZ, pocket_alloc(ET_INT32, 1, 0));
    return 1;
  }
  KeyMap km;
  key_map_build(km);
  std::vector<int32_t> counts(km.groups, 0);
  const uint64_t h = hash_table_size(m);
  std::vector<uint64_t> table(h, ~uint64_t{0});
  const uint32_t width = static_cast<uint32_t>(wv);
  v = slotp(SLOT_RIGHT);
  const uint8_t* vd = pocket_data_as<uint8_t>(v);
  key_map_walk(km, [&](auto ord) {
    for (uint32_t i = 0; i < m; ++i) {
      const uint32_t g = static_cast<uint32_t>(ord(i));
      const uint64_t pair = static_cast<uint64_t>(g) << 32 | cell_bits(vd, i, width);
      uint64_t s = (static_cast<uint32_t>(g * 2838338383u) ^ static_cast<uint32_t>(pair * 4119833u)) & (h - 1);
      while (table[s] != ~uint64_t{0} && table[s] != pair) s = (s + 1) & (h - 1);
      if (table[s] == pair) continue;
      table[s] = pair;
      ++counts[g];
    }
  });
  if (column == KEY_NONE) {
    Ref z = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(km.groups));
    std::memcpy(pocket_data_as<int32_t>(z), counts.data(), 4 * km.groups);
    slot_set(SZ, z);
    return 1;
  }
  // Rows (key, count): a key vector of 1, 2 or 4 bytes per key.
  Ref z = matrix_alloc(ET_INT32, static_cast<uint32_t>(km.groups), 2);
  k = slotp(SLOT_LEFT);
  const uint32_t kt = pocket_etype(k);
  std::vector<uint8_t> seen(km.groups, 0);
  int32_t* d = pocket_data_as<int32_t>(z);
  key_map_walk(km, [&](auto ord) {
    for (uint32_t i = 0; i < m; ++i) {
      const uint32_t g = static_cast<uint32_t>(ord(i));
      if (seen[g]) continue;
      seen[g] = 1;
      d[2 * g] = kt == ET_INT8 ? pocket_data_as<int8_t>(k)[i]
                 : kt == ET_INT16 ? pocket_data_as<int16_t>(k)[i]
                                  : pocket_data_as<int32_t>(k)[i];
      d[2 * g + 1] = counts[g];
    }
  });
  slot_set(SZ, z);
  return 1;
}

int key_reduce(int column, uint32_t f0) {
  g_last_path = KP_REDUCE;
  if (column != KEY_NONE) return 0;
  Ref k = slotp(SLOT_LEFT), v = slotp(SLOT_RIGHT);
  if (first_axis(k) == 0 || cell_elements(k) == 0) return 0;
  if (bool_vector(k)) return run_text(bit_at(pocket_data_as<uint8_t>(k), 0) ? KT_REDUCE_BOOL_ONE : KT_REDUCE_BOOL_ZERO);
  if (pocket_kind(v) != KIND_SIMPLE || cell_elements(v) == 0) return 0;
  return key_reduce_kernels(f0);
}

// Table R2.
int key_native(const KeyOperandShape& s) {
  const bool dyadic = !g_monadic;
  switch (s.f1) {
    case TOK_TALLY:
      return s.f0 == NO_FN ? key_count(s.column) : 0;
    case TOK_ENCLOSE:
      if (s.f0 != NO_FN) return 0;
      if (!dyadic) return key_index_groups();
      return run_text(quad_ml() > 2 ? KT_GROUPS_ML3 : KT_GROUPS_ML1);
    case TOK_UNION:
      return s.f0 == TOK_TALLY ? key_count_distinct(s.column) : 0;
    case TOK_SLASH:
      if (pocket_rank(slotp(SLOT_RIGHT)) != 1 || !dyadic) return 0;
      return key_reduce(s.column, s.f0);
    case TOK_SLASH_FIRST:
      return dyadic ? key_reduce(s.column, s.f0) : 0;
    default:
      return 0;
  }
}

bool is_array_arg(Ref p) { return is_array(p) && pocket_rank(p) >= 1; }

}  // namespace

int key_last_path() { return g_last_path; }

int key_apply() {
  Ref cf = curfn();
  Ref r = slotp(SLOT_RIGHT), l = slotp(SLOT_LEFT);
  if (!is_array_arg(r)) TV_SIGNAL(EN_RANK, 0, "key", 866);
  if (l) {
    if (!is_array_arg(l)) TV_SIGNAL(EN_RANK, 0, "key", 869);
    if (first_axis(l) != first_axis(r)) TV_SIGNAL(EN_LENGTH, 0, "key", 870);
  }
  pocket_squeeze(l ? l : r);
  g_monadic = !l;
  if (g_monadic) {
    pocket_ref(r);
    slot_set(SL, r);
  }
  const uint32_t f = W(cf, 3);
  // ⌸ with no operand (⌸⍵, (⌸)⍵) has nothing to run the key definition with.
  if (!f) TV_SIGNAL(EN_SYNTAX, 0, "key", 886);
  KeyOperandShape s;
  uint32_t idiom = 0;
  bool known = false;
  if (!is_pocket_ref(f)) {
    idiom = f == TOK_LEFT ? IDIOM_ALPHA : f;
  } else if (!operand_is_function(f)) {
    TV_SIGNAL(EN_SYNTAX, 0, "key", 886);
  } else if (is_dfn_record(f)) {
    known = recognise_dfn(f, s, idiom);
  } else if (pocket_kind(f) == KIND_FUNCTION) {
    known = recognise_tacit(f, s);
  }
  if (idiom == IDIOM_ALPHA) return run_text(pocket_rank(slotp(SLOT_LEFT)) > 1 ? KT_UNIQUE_CELLS : KT_UNIQUE_VECTOR);
  if (idiom == IDIOM_ALPHA_OMEGA) {
    Ref k = slotp(SLOT_LEFT);
    if (pocket_rank(k) > 1 || pocket_kind(k) == KIND_NESTED) return run_text(KT_GROUPS_CELLS);
    return run_text(tolerant_float_keys(k) ? KT_GROUPS_TOLERANT : KT_GROUPS_VECTOR);
  }
  if (known) {
    const int rc = key_native(s);
    if (rc == 1) {
      g_monadic = false;
      op_finish(1);
      return 0;
    }
    if (rc) return rc;
  }
  return run_text(KT_DEFINITION);
}

// ---- group numbers --------------------------------------------------------------

namespace {

// Entry i of an index vector of type t.
inline int64_t index_at(uint32_t t, Ref d, uint64_t i) {
  switch (t) {
    case ET_BOOLEAN: return bit_at(at<uint8_t>(d), i);
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    case ET_INT32: return at<int32_t>(d)[i];
    default: return static_cast<int64_t>(at<double>(d)[i]);
  }
}

// The keys (left slot) put in the right slot too for a primitive; the right
// slot's content waits aside and comes back.
template <class Fn>
void with_keys_on_right(Fn prim) {
  LocalRoots keep(1);
  keep.set(0, slot_take(SR));
  Ref k = slotp(SLOT_LEFT);
  pocket_ref(k);
  slot_set(SR, k);
  prim();
  slot_set(SR, keep.take(0));
}

// Group numbers from a grade, for float64 keys under ⎕CT: a key joins the
// group of the first key (in order of appearance) it is tolerantly equal to
// and reaches through a run of unnumbered, tolerantly equal sorted
// neighbours.
uint64_t group_ids_tolerant() {
  Ref k = slotp(SLOT_LEFT);
  const uint32_t m = first_axis(k);
  if (cell_elements(k) > 1) TV_SIGNAL(EN_NONCE, 0, "key", 110);
  {
    LocalRoots keep(1);
    keep.set(0, slot_take(SR));
    pocket_ref(k);
    slot_set(SR, k);
    prim_grade_up();
    slot_set(SR, keep.take(0));
  }
  LocalRoots r(1);
  r.set(0, slot_take(SZ));
  const bool wide = m > 2147483647u;
  Ref z = pocket_alloc(wide ? ET_FLOAT64 : ET_INT32, 1, m);
  std::vector<int64_t> inv(m), ids(m, -1);
  const double ct = quad_ct();
  const int io = quad_io();
  const uint32_t gt = pocket_etype(r.get(0));
  const Ref gd = pocket_data(r.get(0));
  std::vector<uint32_t> grade(m);
  for (uint32_t i = 0; i < m; ++i) {
    grade[i] = static_cast<uint32_t>(index_at(gt, gd, i) - io);
    inv[grade[i]] = i;
  }
  const double* x = pocket_data_as<double>(slotp(SLOT_LEFT));
  int64_t c = 0;
  for (uint32_t i = 0; i < m; ++i) {
    if (ids[i] != -1) continue;
    ids[i] = c;
    const double v = x[i];
    const int64_t s = inv[i];
    for (int64_t p = s + 1; p < m && ids[grade[p]] == -1 && tolerant_eq(v, x[grade[p]], ct); ++p) ids[grade[p]] = c;
    for (int64_t p = s - 1; p >= 0 && ids[grade[p]] == -1 && tolerant_eq(v, x[grade[p]], ct); --p) ids[grade[p]] = c;
    ++c;
  }
  if (wide) {
    double* d = pocket_data_as<double>(z);
    for (uint32_t i = 0; i < m; ++i) d[i] = static_cast<double>(ids[i]);
  } else {
    int32_t* d = pocket_data_as<int32_t>(z);
    for (uint32_t i = 0; i < m; ++i) d[i] = static_cast<int32_t>(ids[i]);
  }
  slot_set(SZ, z);
  return static_cast<uint64_t>(c);
}

}  // namespace

uint64_t key_group_ids() {
  Ref k = slotp(SLOT_LEFT);
  const uint32_t m = first_axis(k);
  if (m == 0) {
    result_set_ref(shared_empty_num());
    return 0;
  }
  if (pocket_kind(k) == KIND_SIMPLE && pocket_etype(k) == ET_FLOAT64 && quad_ct() != 0 && cell_elements(k) != 0)
    return group_ids_tolerant();
  with_keys_on_right([] { prim_index_of(); });
  LocalRoots r(1);
  r.set(0, slot_take(SZ));
  const int io = quad_io();
  const bool wide = m > 2147483647u;
  Ref z = pocket_alloc(wide ? ET_FLOAT64 : ET_INT32, 1, m);
  const uint32_t t = pocket_etype(r.get(0));
  const Ref d = pocket_data(r.get(0));
  uint64_t c = 0;
  auto fill = [&](auto* out, const auto* in) {
    for (uint32_t p = 0; p < m; ++p) {
      const int64_t i = static_cast<int64_t>(in[p]) - io;
      out[p] = i == p ? static_cast<std::remove_reference_t<decltype(*out)>>(c++) : out[i];
    }
  };
  auto by_type = [&](auto* out) {
    switch (t) {
      case ET_INT8: fill(out, at<int8_t>(d)); break;
      case ET_INT16: fill(out, at<int16_t>(d)); break;
      case ET_INT32: fill(out, at<int32_t>(d)); break;
      default: fill(out, at<double>(d)); break;
    }
  };
  if (wide) by_type(pocket_data_as<double>(z));
  else by_type(pocket_data_as<int32_t>(z));
  slot_set(SZ, z);
  return c;
}

void key_map_build(KeyMap& km) {
  Ref k = slotp(SLOT_LEFT);
  const uint32_t m = first_axis(k);
  km.width = key_width(k);
  if (km.width) {
    km.table.assign(km.width == 1 ? 256 : 65536, -1);
    const uint8_t* d = pocket_data_as<uint8_t>(k);
    int32_t g = 0;
    for (uint32_t i = 0; i < m; ++i) {
      int32_t& e = km.table[cell_bits(d, i, km.width)];
      if (e < 0) e = g++;
    }
    km.groups = static_cast<uint64_t>(g);
    return;
  }
  km.groups = key_group_ids();
  km.ids.set(0, slot_take(SZ));
}

uint64_t hash_table_size(uint64_t n) {
  if (n == 0) return 2;
  const uint64_t v = (n - 1) | 64;
  return uint64_t{4} << (63 - __builtin_clzll(v));
}

namespace {

void ibeam_key_ids(bool dyadic) {
  if (dyadic) TV_SIGNAL(EN_DOMAIN, 0, "key", 197);
  Ref v = slotp(SLOT_RIGHT);
  if (!is_array(v)) TV_SIGNAL(EN_DOMAIN, 0, "key", 198);
  if (pocket_rank(v) == 0) TV_SIGNAL(EN_RANK, 0, "same", 2445);
  pocket_ref(v);
  slot_set(SL, v);
  key_group_ids();
  slot_release(SL);
}

}  // namespace

[[gnu::cold]] void key_install() { ibeam_register(1100, ibeam_key_ids); }

}  // namespace tv
