// Grade with a collating sequence, A⍋B and A⍒B.
//
// Each character of B is replaced by its coordinates in A (along every axis
// the smallest index at which it occurs; a character absent from A lies
// beyond every axis), and the keys are graded by the monadic driver: cells
// compare first by the last-axis coordinates of all their elements, then by
// the next axis, and so on to the first.
//
// A vector collating sequence of 16-bit characters bound with compose (A∘⍋,
// A∘⍒) is prepared on its first application: the derived function keeps a
// table of every 16-bit code's rank in A and becomes a prepared grade
// function, whose later applications compare through the table directly.
#include <bit>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/fnvalue.h"
#include "sort/grade.h"
#include "sort/grade_impl.h"
#include "sort/qsort.h"
#include "struct/structutil.h"
#include "ws/accessor.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t ABSENT = 0xFFFFFFFFu;
constexpr uint16_t UNRANKED = 0xFFFF;
constexpr uint32_t TABLE_SIZE = 65536;

// Open-addressed set of A's characters: 2^b slots, the slot of a character
// gives its row of coordinates.
struct CharSlots {
  uint32_t bits = 0, mask = 0;
  std::unique_ptr<uint32_t[]> slot;
  explicit CharSlots(uint64_t n) {
    bits = static_cast<uint32_t>(std::bit_width(n + n / 8 + 3));
    if (bits >= 32) TV_SIGNAL(EN_LIMIT, 0, "grade", 1077);
    mask = (1u << bits) - 1;
    slot.reset(new uint32_t[mask + 1u]);
    std::memset(slot.get(), 0xFF, 4ull * (mask + 1u));
  }
  uint32_t home(uint32_t c) const {
    uint32_t h = 0;
    for (uint32_t v = c; v; v >>= bits) h += v;
    return h & mask;
  }
  // The slot of c, or of the empty slot where it would go.
  uint32_t find(uint32_t c) const {
    uint32_t s = home(c);
    for (uint32_t t = 0; slot[s] != c && slot[s] != ABSENT; ++t) s = (s + t) & mask;
    return s;
  }
};

// The characters of the array in `slot` in ravel order, as read through a
// wchar32 accessor (numbers are DOMAIN ERROR when first read).
template <class F>
void each_char(Ref slot, F f) {
  LocalAccessor a;
  acc_open_want(a.ref(), slot, ET_WCHAR32);
  const uint32_t n = a->count;
  for (uint32_t i = 0; i < n; ++i) {
    acc_next(a.ref());
    f(i, a->value[0]);
  }
  slot_accessor(slot) = 0;
}

// Replaces B in the right slot by its key array and empties the left slot.
void collate_keys() {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  Ref a = slot_pocket(ls);
  const uint32_t k = pocket_rank(a);
  uint32_t ashape[15];
  std::memcpy(ashape, pocket_shape(a), 4 * k);
  CharSlots chars(pocket_count(a));
  // Row s of the map: the coordinates of the character in slot s, column j
  // along axis k-1-j; the last row is that of absent characters.
  const size_t rows = static_cast<size_t>(chars.mask) + 2;
  std::unique_ptr<uint32_t[]> map(new uint32_t[rows * k]);
  std::memset(map.get(), 0xFF, 4 * rows * k);
  uint32_t* absent = &map[(rows - 1) * k];
  for (uint32_t j = 0; j < k; ++j) absent[j] = ashape[k - 1 - j];
  uint32_t coord[15] = {};
  each_char(ls, [&](uint32_t, uint32_t c) {
    uint32_t s = chars.find(c);
    chars.slot[s] = c;
    uint32_t* row = &map[static_cast<size_t>(s) * k];
    for (uint32_t j = 0; j < k; ++j) row[j] = std::min(row[j], coord[k - 1 - j]);
    for (uint32_t ax = k; ax-- > 0;) {  // the odometer, last axis fastest
      if (++coord[ax] < ashape[ax]) break;
      coord[ax] = 0;
    }
  });
  slot_release(ls);
  Ref b = slot_pocket(rs);
  const uint32_t n = pocket_shape(b)[0], count = pocket_count(b);
  const uint32_t q = n ? count / n : 0;
  const uint32_t width = mul_checked(q, k);
  mul_checked(width, n);
  slot_set(sys_slot(SLOT_RESULT), matrix_alloc(ET_WCHAR32, n, width));
  each_char(rs, [&](uint32_t i, uint32_t c) {
    uint32_t s = chars.find(c);
    const uint32_t* row = chars.slot[s] == ABSENT ? absent : &map[static_cast<size_t>(s) * k];
    uint32_t* cell = pocket_data_as<uint32_t>(slotp(SLOT_RESULT)) + static_cast<size_t>(i / q) * width + i % q;
    for (uint32_t j = 0; j < k; ++j) cell[static_cast<size_t>(j) * q] = row[j];
  });
  result_to_right();
}

// Grades B (right slot, 8- or 16-bit characters) through a prepared table.
void grade_collate_table(Ref table, int32_t direction) {
  LocalRoots keep(1);
  keep.hold(0, table);
  Ref b = slotp(SLOT_RIGHT);
  const uint32_t n = pocket_shape(b)[0];
  const uint32_t r = n ? pocket_count(b) / n : 0;
  const int32_t io = quad_io();
  slot_set(sys_slot(SLOT_RESULT), pocket_alloc(ET_INT32, 1, n));
  int32_t* p = pocket_data_as<int32_t>(slotp(SLOT_RESULT));
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<int32_t>(i);
  b = slotp(SLOT_RIGHT);
  const uint16_t* rank = pocket_data_as<uint16_t>(keep.get(0));
  auto by = [&](auto unit) {
    using U = decltype(unit);
    const U* d = pocket_data_as<U>(b);
    index_sort(p, n, [d, r, rank, direction](int32_t x, int32_t y) {
      const U* u = d + static_cast<size_t>(x) * r;
      const U* v = d + static_cast<size_t>(y) * r;
      for (uint32_t e = 0; e < r; ++e) {
        uint16_t a = rank[u[e]], c = rank[v[e]];
        if (a != c) return direction > 0 ? a < c : c < a;
      }
      return x < y;
    });
  };
  if (r) {
    if (pocket_etype(b) == ET_WCHAR16) by(uint16_t{});
    else by(uint8_t{});
  }
  if (io)
    for (uint32_t i = 0; i < n; ++i) p[i] += io;
}

bool table_usable(uint32_t table) {
  return is_pocket_ref(table) && pocket_kind(table) == KIND_SIMPLE && pocket_data_as<uint16_t>(table)[0] != UNRANKED;
}

bool narrow_chars(Ref b) { return pocket_etype(b) == ET_WCHAR8 || pocket_etype(b) == ET_WCHAR16; }

// The derived function being applied, when the innermost SI frame is
// compose applying A∘⍋ (or A∘⍒) with the A now in the left slot.
Ref compose_function(int32_t direction) {
  Ref top = si_top();
  if (!is_pocket_ref(top) || frame_class(top) != SI_RECORD || frame_code(top) != FC_COMPOSE) return 0;
  Ref fn = W(top, 5);
  if (!is_pocket_ref(fn) || pocket_kind(fn) != KIND_FUNCTION || W(fn, 4) != FC_COMPOSE) return 0;
  if (W(fn, 5) != (direction > 0 ? TOK_GRADE_UP : TOK_GRADE_DOWN)) return 0;
  if (W(fn, 3) != slotp(SLOT_LEFT)) return 0;
  return fn;
}

// Builds the table of A (a wchar16 vector or one-row matrix) and turns the
// derived function into a prepared grade function that keeps it.
Ref collate_table16(Ref fn, int32_t direction) {
  LocalRoots keep(1);
  keep.hold(0, fn);
  Ref table = vector_alloc_fixed(ET_INT16, TABLE_SIZE);
  fn = keep.get(0);
  W(fn, 5) = table;
  W(fn, 4) = direction > 0 ? FC_GRADE_PREPARED_UP : FC_GRADE_PREPARED_DOWN;
  uint16_t* rank = pocket_data_as<uint16_t>(table);
  std::memset(rank, 0xFF, 2 * TABLE_SIZE);
  Ref a = slotp(SLOT_LEFT);
  const uint16_t* d = pocket_data_as<uint16_t>(a);
  uint32_t next = 0;
  for (uint32_t i = 0, n = pocket_count(a); i < n; ++i) {
    if (rank[d[i]] != UNRANKED) continue;
    rank[d[i]] = static_cast<uint16_t>(next++);
    if (next == UNRANKED) {
      std::memset(rank, 0xFF, 2 * TABLE_SIZE);
      return table;
    }
  }
  for (uint32_t c = 0; c < TABLE_SIZE; ++c)
    if (rank[c] == UNRANKED) rank[c] = static_cast<uint16_t>(next);
  return table;
}

int grade_collate(int32_t direction) {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  for (Ref s : {ls, rs}) {
    LocalAccessor acc;
    acc_open(acc.ref(), s, 0);
    slot_accessor(s) = 0;
  }
  Ref a = slot_pocket(ls), b = slot_pocket(rs);
  if (pocket_kind(a) != KIND_SIMPLE || pocket_kind(b) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "grade", 1369);
  if (pocket_rank(a) == 0 || pocket_rank(b) == 0) TV_SIGNAL(EN_RANK, 0, "grade", 1370);
  if (Ref fn = compose_function(direction)) {
    if (pocket_etype(a) != ET_WCHAR16) pocket_squeeze(a);
    const uint32_t ra = pocket_rank(a);
    if (pocket_etype(a) == ET_WCHAR16 && (ra == 1 || (ra == 2 && pocket_shape(a)[0] == 1)) && narrow_chars(b)) {
      Ref table = collate_table16(fn, direction);
      if (table_usable(table)) {
        grade_collate_table(table, direction);
        return 0;
      }
    }
  }
  collate_keys();
  grade_main(direction);
  return 0;
}

}  // namespace

int prim_grade_up_collate() { return grade_collate(1); }
int prim_grade_down_collate() { return grade_collate(-1); }

int grade_prepared(int32_t direction) {
  if (slotp(SLOT_LEFT)) TV_SIGNAL(EN_SYNTAX, 24, "grade", 1347);
  Ref rs = sys_slot(SLOT_RIGHT);
  {
    LocalAccessor acc;
    acc_open(acc.ref(), rs, 0);
    slot_accessor(rs) = 0;
  }
  Ref b = slot_pocket(rs);
  if (pocket_kind(b) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "grade", 1348);
  if (pocket_rank(b) == 0) TV_SIGNAL(EN_RANK, 0, "grade", 1349);
  Ref fn = curfn();
  if (narrow_chars(b) && table_usable(W(fn, 5))) {
    grade_collate_table(W(fn, 5), direction);
    return 0;
  }
  Ref a = W(fn, 3);
  pocket_ref(a);
  slot_set(sys_slot(SLOT_LEFT), a);
  collate_keys();
  grade_main(direction);
  slot_release(sys_slot(SLOT_LEFT));
  return 0;
}

}  // namespace tv
