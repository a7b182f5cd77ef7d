// ⎕AVU: stored form, validation, default table and the translation stack.
#include "sysfn/avu.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "sysfn/dmx.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/roots.h"

namespace tv {

// Keeps a 256-entry table between byte positions and character codes in two forms: a nested
// workspace value pairing the codes with a sorted index, and blocks on a linked stack that the
// translations read. avu_set_value validates codes and hands them to avu_index_build, avu_check
// accepts or upgrades what the variable's cell holds, and avu_push copies the current value into a
// new block. Because blocks are copies, a changed variable reaches an existing block only through
// avu_retop, and then only the top one.
const uint16_t kDefaultAvu[256] = {
    0,    8,    10,   13,   32,   12,   6,    7,    27,   9,    9014, 619,  37,   39,   9082, 9077,
    95,   97,   98,   99,   100,  101,  102,  103,  104,  105,  106,  107,  108,  109,  110,  111,
    112,  113,  114,  115,  116,  117,  118,  119,  120,  121,  122,  1,    2,    175,  46,   9068,
    48,   49,   50,   51,   52,   53,   54,   55,   56,   57,   3,    8866, 165,  36,   163,  162,
    8710, 65,   66,   67,   68,   69,   70,   71,   72,   73,   74,   75,   76,   77,   78,   79,
    80,   81,   82,   83,   84,   85,   86,   87,   88,   89,   90,   4,    5,    253,  183,  127,
    9049, 193,  194,  195,  199,  200,  202,  203,  204,  205,  206,  207,  208,  210,  211,  212,
    213,  217,  218,  219,  221,  254,  227,  236,  240,  242,  245,  123,  8364, 125,  8867, 9015,
    168,  192,  196,  197,  198,  9064, 201,  209,  214,  216,  220,  223,  224,  225,  226,  228,
    229,  230,  231,  232,  233,  234,  235,  237,  238,  239,  241,  91,   47,   9023, 92,   9024,
    60,   8804, 61,   8805, 62,   8800, 8744, 8743, 45,   43,   247,  215,  63,   8714, 9076, 126,
    8593, 8595, 9075, 9675, 42,   8968, 8970, 8711, 8728, 40,   8834, 8835, 8745, 8746, 8869, 8868,
    124,  59,   44,   9073, 9074, 9042, 9035, 9033, 9021, 8854, 9055, 9017, 33,   9045, 9038, 9067,
    9066, 8801, 8802, 243,  244,  246,  248,  34,   35,   30,   38,   180,  9496, 9488, 9484, 9492,
    9532, 9472, 9500, 9508, 9524, 9516, 9474, 64,   249,  250,  251,  94,   252,  96,   8739, 182,
    58,   9079, 191,  161,  8900, 8592, 8594, 9053, 41,   93,   31,   160,  167,  9109, 9054, 9059,
};

namespace {

AvuBlock* g_avu_top = nullptr;

[[noreturn]] void avu_fail(int en, int line, int msgno = 0) { TV_SIGNAL(en, msgno, "avu", line); }

bool is_stored_form(Ref v) {
  if (!is_array_value(v) || pocket_kind(v) != KIND_NESTED || pocket_rank(v) != 1 || pocket_count(v) != 2)
    return false;
  // Both words may be read here because the test above has established a nested vector of exactly
  // two items.
  Ref a = W(pocket_data(v), 0), b = W(pocket_data(v), 1);
  return is_array_value(a) && pocket_etype(a) == ET_INT32 && pocket_rank(a) == 1 && pocket_count(a) == 256 &&
         is_array_value(b) && pocket_etype(b) == ET_INT8 && pocket_rank(b) == 1 && pocket_count(b) == 256;
}

bool is_plain_codes(Ref v) {
  return is_array_value(v) && pocket_kind(v) == KIND_SIMPLE && pocket_etype(v) == ET_INT32 &&
         pocket_rank(v) == 1 && pocket_count(v) == 256;
}

void fill_block(AvuBlock* b, Ref stored) {
  const int32_t* c = at<int32_t>(pocket_data(W(pocket_data(stored), 0)));
  // The index is stored as int8 but read unsigned, so that positions 128 to 255 do not turn
  // negative.
  const uint8_t* x = at<uint8_t>(pocket_data(W(pocket_data(stored), 1)));
  for (int i = 0; i < 256; ++i) b->codes[i] = static_cast<uint32_t>(c[i]);
  std::memcpy(b->index, x, 256);
}

}  // namespace

// Replaces the code vector in slot by the pair of codes and index. Entry k of the index is the
// position of the k-th smallest code: codes 30, 10, 20 would give 1, 2, 0. avu_index_of depends on
// this order for its binary search.
void avu_index_build(Ref slot) {
  LocalRoots r(2);
  // The extra reference keeps the codes alive when slot_set later replaces the slot's content.
  pocket_ref(W(slot, 0));
  r.set(0, W(slot, 0));
  Ref idx = vector_alloc_fixed(ET_INT8, 256);
  r.set(1, idx);
  const int32_t* c = at<int32_t>(pocket_data(r.get(0)));
  uint8_t order[256];
  for (int i = 0; i < 256; ++i) order[i] = static_cast<uint8_t>(i);
  std::sort(order, order + 256, [c](uint8_t a, uint8_t b) { return c[a] < c[b]; });
  std::memcpy(at<uint8_t>(pocket_data(r.get(1))), order, 256);
  Ref form = pocket_alloc(ET_NESTED, 1, 2);
  // The roots give up the two vectors only after the pair is allocated, so both stay held during
  // that allocation.
  W(pocket_data(form), 0) = r.take(0);
  W(pocket_data(form), 1) = r.take(1);
  slot_set(slot, form);
}

// Builds the value in a local root, so out is untouched if a check fails. An argument that is not
// a pocket reference selects the default table.
void avu_set_value(Ref out) {
  LocalRoots r(1);
  r.set(0, vector_alloc_fixed(ET_INT32, 256));
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  int32_t* dst = at<int32_t>(pocket_data(r.get(0)));
  if (is_pocket_ref(v)) {
    if (!is_array_value(v)) avu_fail(EN_DOMAIN, 10);
    if (pocket_rank(v) != 1) avu_fail(EN_RANK, 11);
    if (pocket_count(v) != 256) avu_fail(EN_LENGTH, 12);
    if (pocket_kind(v) != KIND_SIMPLE) avu_fail(EN_DOMAIN, 13);
    for (uint32_t i = 0; i < 256; ++i) {
      double x;
      // Accepts whole numbers from 0 to 65535: 65.5 fails the comparison with its integer part,
      // 65536 the upper bound.
      if (!number_at(v, i, x) || x != static_cast<int32_t>(x) || x < 0 || x > 65535) avu_fail(EN_DOMAIN, 14);
      dst[i] = static_cast<int32_t>(x);
      // Codes must be distinct, since a repeated one would have two positions and no unique
      // reverse lookup.
      for (uint32_t k = 0; k < i; ++k)
        if (dst[k] == dst[i]) avu_fail(EN_DOMAIN, 15);
    }
  } else {
    for (int i = 0; i < 256; ++i) dst[i] = kDefaultAvu[i];
  }
  avu_index_build(r.slot(0));
  slot_set(out, r.take(0));
}

int avu_check() {
  Ref cell = sysvar_cell(SYSVAR_AVU);
  if (!cell) return 0;
  Ref v = W(cell, 0);
  if (is_stored_form(v)) return 1;
  if (!is_plain_codes(v)) return 0;
  // An older workspace's plain vector: upgraded in the cell.
  LocalRoots r(1);
  r.hold(0, v);
  avu_index_build(r.slot(0));
  // The cell is looked up afresh after the build, which allocates, and the old value is released
  // only once the cell holds the new one.
  cell = sysvar_cell(SYSVAR_AVU);
  Ref old = W(cell, 0);
  W(cell, 0) = r.take(0);
  pocket_release(old);
  return 1;
}

// Tries the current arena, then the main one, and signals a value error if neither has a usable
// table. No reference is added for the caller.
Ref avu_current() {
  if (avu_check()) return W(sysvar_cell(SYSVAR_AVU), 0);
  if (arena_current() != ARENA_MAIN) {
    int prev = arena_current();
    arena_switch(ARENA_MAIN);
    Ref v = avu_check() ? W(sysvar_cell(SYSVAR_AVU), 0) : 0;
    // Switching back comes before the result is tested, so the error below is also raised in the
    // caller's arena.
    arena_switch(prev);
    if (v) return v;
  }
  avu_fail(EN_VALUE, 40);
}

Ref avu_codes() { return W(pocket_data(avu_current()), 0); }

AvuBlock* avu_push() {
  // Fetched before the block is allocated, so an error here leaves the stack unchanged.
  Ref form = avu_current();
  AvuBlock* b = new AvuBlock;
  fill_block(b, form);
  b->link = g_avu_top;
  g_avu_top = b;
  return b;
}

void avu_pop() {
  AvuBlock* b = g_avu_top;
  if (!b) return;
  g_avu_top = b->link;
  delete b;
}

AvuBlock* avu_top() { return g_avu_top; }

AvuBlock* avu_stack_op(int op) {
  switch (op) {
    case AVU_PUSH: return avu_push();
    case AVU_POP: avu_pop(); return g_avu_top;
    case AVU_BOTTOM: {
      AvuBlock* b = g_avu_top;
      while (b && b->link) b = b->link;
      return b;
    }
    case AVU_POP_ALL:
      while (g_avu_top) avu_pop();
      return nullptr;
    default: return g_avu_top;
  }
}

// Refills the top block in place, so pointers to it stay valid.
AvuBlock* avu_retop() {
  if (avu_check() && g_avu_top) fill_block(g_avu_top, W(sysvar_cell(SYSVAR_AVU), 0));
  return g_avu_top;
}

// Binary search through the index, at most nine probes; a code that is absent signals an error
// instead of returning.
uint32_t avu_index_of(const AvuBlock* b, uint32_t cp) {
  int lo = 0, hi = 255;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    uint32_t pos = b->index[mid];
    uint32_t c = b->codes[pos];
    if (c == cp) return pos;
    if (c < cp) lo = mid + 1;
    else hi = mid - 1;
  }
  // The catalogue's placeholder takes the code point.
  MsgArg arg(static_cast<int64_t>(cp));
  dmx_pending_args(&arg, 1);
  avu_fail(92, 60, 36);
}

uint32_t avu_lookup(uint32_t cp) {
  AvuPush p;
  return avu_index_of(p.block(), cp);
}

uint32_t avu_code_at(uint32_t position) {
  AvuPush p;
  // The mask wraps the position into 0 to 255, so 256 reads entry 0.
  return p.block()->codes[position & 0xFF];
}

void avu_to_unicode(char16_t* dst, const uint8_t* src, size_t n) {
  AvuPush p;
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char16_t>(p.block()->codes[src[i]]);
}

}  // namespace tv
