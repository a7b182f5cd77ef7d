// Reverse and rotate. The argument is seen as n rows of m blocks of b
// elements around the axis; reverse moves whole blocks (or units of 1, 2, 4
// or 8 bytes), rotate copies two runs per row.
#include <array>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "kernels/reverse.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// Byte tables: the 8 bits reversed, and the bits reversed within each 2-bit
// and each 4-bit group.
struct BitTables {
  std::array<uint8_t, 256> r8, r2, r4;
  BitTables() {
    for (int v = 0; v < 256; ++v) {
      uint8_t a = 0, b = 0, c = 0;
      for (int i = 0; i < 8; ++i) {
        // Elements are stored with the first one in the top bit, so reversing elements mirrors
        // bits. For v = 0x12 (bits 1 and 4), r8 is 0x48, r2 is 0x21 and r4 is 0x84.
        int bit = v >> i & 1;
        a |= static_cast<uint8_t>(bit << (7 - i));
        b |= static_cast<uint8_t>(bit << ((i & ~1) + (1 - (i & 1))));
        c |= static_cast<uint8_t>(bit << ((i & ~3) + (3 - (i & 3))));
      }
      r8[v] = a;
      r2[v] = b;
      r4[v] = c;
    }
  }
};
const BitTables kBits;

// The argument as prim_reverse and prim_rotate see it: n is the product of the lengths before the
// axis, m the length along it, b the product of those after it.
struct Around {
  uint64_t n, m, b;
};
// Shape 2 3 4 with k = 1 gives n = 2, m = 3, b = 4. A scalar gives 1, 1, 1. The products are
// 64-bit, so positions built from them do not wrap at 32 bits.
Around around(Ref p, uint32_t k) {
  uint32_t r = pocket_rank(p);
  Around a{1, r ? W(p, 3 + k) : 1, 1};
  for (uint32_t i = 0; i < k; ++i) a.n *= W(p, 3 + i);
  for (uint32_t i = k + 1; i < r; ++i) a.b *= W(p, 3 + i);
  return a;
}

// The result: a new array of the argument's description and squeezed mark.
Ref alloc_like(Ref slot_with_arg) {
  Ref p = slot_pocket(slot_with_arg);
  // The shape goes through a stack copy because array_alloc can move pockets; the argument is read
  // again through its slot afterwards for the same reason.
  uint32_t sh[15];
  uint32_t r = pocket_rank(p);
  std::memcpy(sh, pocket_shape(p), 4 * r);
  Ref z = array_alloc(pocket_etype(p), r, sh);
  W(z, 2) |= type_word(slot_pocket(slot_with_arg)) & POCKET_SQUEEZED;
  slot_set(sys_slot(SLOT_RESULT), z);
  return z;
}

// Element i sits in byte i / 8, counted from the top bit: element 0 is mask 0x80, element 7 is
// mask 0x01.
inline bool get_bit(const uint8_t* s, uint64_t i) { return s[i >> 3] >> (7 - (i & 7)) & 1; }
inline void put_bit(uint8_t* d, uint64_t i, bool v) {
  uint8_t m = static_cast<uint8_t>(0x80u >> (i & 7));
  d[i >> 3] = v ? (d[i >> 3] | m) : (d[i >> 3] & ~m);
}

// Reverses packed bits, choosing the widest unit the row layout permits. It is called for b not a
// multiple of 8, so blocks may start inside a byte.
void bool_reverse(const uint8_t* s, uint64_t n, uint64_t b, uint64_t m, uint8_t* d) {
  if (b == 1 && (m == 2 || m == 4 || m == 8)) {
    const auto& t = m == 2 ? kBits.r2 : m == 4 ? kBits.r4 : kBits.r8;
    // Rows of 2, 4 or 8 bits never cross a byte, so one lookup per byte reverses every row in it.
    // With m = 2 and n = 3 the six used bits stay in the first six places.
    for (uint64_t i = 0, e = (n * m + 7) / 8; i < e; ++i) d[i] = t[s[i]];
    return;
  }
  // Rows of whole bytes: taking the bytes from the end and mirroring each one reverses the row.
  if (b == 1 && m % 8 == 0) {
    uint64_t bytes = m / 8;
    for (uint64_t j = 0; j < n; ++j, s += bytes, d += bytes)
      for (uint64_t i = 0; i < bytes; ++i) d[i] = kBits.r8[s[bytes - 1 - i]];
    return;
  }
  if (b == 1) {
    for (uint64_t j = 0; j < n; ++j) {
      uint64_t row = j * m;
      for (uint64_t i = 0; i < m; ++i) put_bit(d, row + i, get_bit(s, row + m - 1 - i));
    }
    return;
  }
  for (uint64_t j = 0; j < n; ++j)
    for (uint64_t i = 0; i < m; ++i) {
      // Both positions are in bits, and bits_copy wants a byte address plus a bit offset, hence
      // the shift and the mask.
      uint64_t to = (j * m + i) * b, from = (j * m + m - 1 - i) * b;
      bits_copy(d + (to >> 3), to & 7, s + (from >> 3), from & 7, b);
    }
}

}  // namespace

void prim_reverse(int axis, int last) {
  uint32_t k = axis < 0 ? read_single_axis(last) : static_cast<uint32_t>(axis);
  Ref rs = sys_slot(SLOT_RIGHT);
  {
    // Opening the accessor fetches a special value or resolves a placeholder, so the slot holds
    // the final pocket before p is read. The slot's accessor word is cleared because the accessor
    // is local to this block.
    LocalAccessor a;
    acc_open(a.ref(), rs, 0);
    slot_accessor(rs) = 0;
  }
  Ref p = slot_pocket(rs);
  Around g = around(p, k);
  // Nothing changes place with at most one element or an axis of length 0 or 1, so the argument
  // itself becomes the result without a copy.
  if (pocket_count(p) <= 1 || g.m <= 1) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return;
  }
  Ref z = alloc_like(rs);
  // The allocation may have moved the argument, so p is taken from the slot again.
  p = slot_pocket(rs);
  uint32_t t = pocket_etype(p);
  Ref sd = pocket_data(p), zd = pocket_data(z);
  if (t == ET_NESTED) {
    for (uint64_t j = 0; j < g.n; ++j)
      for (uint64_t i = 0; i < g.m; ++i) elems_copy(zd, (j * g.m + i) * g.b, sd, (j * g.m + g.m - 1 - i) * g.b, g.b, t);
    return;
  }
  // Past this test Boolean blocks are a multiple of 8 bits, so every block starts on a byte and
  // can be moved as bytes.
  if (t == ET_BOOLEAN && g.b % 8) {
    bool_reverse(at<uint8_t>(sd), g.n, g.b, g.m, at<uint8_t>(zd));
    return;
  }
  // Block size in bytes: 16 Booleans make 2, and two int32 elements make 8. Sizes 1, 2, 4 and 8 go
  // to the kernel, others to memcpy.
  uint64_t block = t == ET_BOOLEAN ? g.b / 8 : g.b * et_bytes(t);
  switch (block) {
    case 1:
    case 2:
    case 4:
    case 8: reverse_rows(at<char>(zd), at<char>(sd), g.n, g.m, static_cast<unsigned>(block)); break;
    default: {
      char* d = at<char>(zd);
      const char* s = at<char>(sd);
      for (uint64_t j = 0; j < g.n; ++j)
        for (uint64_t i = 0; i < g.m; ++i)
          std::memcpy(d + (j * g.m + i) * block, s + (j * g.m + g.m - 1 - i) * block, block);
    }
  }
}

void prim_rotate(int last) {
  uint32_t k = read_single_axis(last);
  Ref rs = sys_slot(SLOT_RIGHT);
  {
    LocalAccessor a;
    acc_open(a.ref(), rs, 0);
    slot_accessor(rs) = 0;
  }
  Ref ls = sys_slot(SLOT_LEFT);
  uint32_t arank, acount;
  {
    LocalAccessor a;
    acc_open(a.ref(), ls, 0);
    arank = static_cast<uint32_t>(a->rank);
    acount = static_cast<uint32_t>(a->count);
    slot_accessor(ls) = 0;
  }
  Ref p = slot_pocket(rs);
  uint32_t r = pocket_rank(p);
  // At least one entry, so that amt[0] exists even for an empty left argument.
  std::vector<int64_t> amt(acount ? acount : 1);
  {
    LocalAccessor a;
    acc_open(a.ref(), ls, 0);
    acc_want(a.ref(), ls, ACC_INT_BOUNDED, 0);
    for (uint32_t i = 0; i < acount; ++i) {
      // The accessor is stepped only for several values; a single value is read without stepping,
      // as in read_int_list.
      if (acount > 1) acc_next(a.ref());
      amt[i] = acc_int64(a.operator->());
    }
    slot_accessor(ls) = 0;
  }
  // An empty left argument counts as several. If it passes the shape test below, the right
  // argument is empty too and is returned unchanged.
  bool several = acount != 1;
  if (!several && amt[0] == 0) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return;
  }
  p = slot_pocket(rs);
  if (several) {
    // Several amounts must have the right argument's shape without axis k: for 2 3 4 rotated along
    // k = 1 the left shape is 2 4.
    if (arank + 1 != r) TV_SIGNAL(EN_RANK, 0, "mixed", 2370);
    Ref l = slot_pocket(ls);
    for (uint32_t i = 0, j = 0; i < r; ++i)
      if (i != k && W(l, 3 + j++) != W(p, 3 + i)) TV_SIGNAL(EN_LENGTH, 0, "mixed", 2383);
  }
  Around g = around(p, k);
  if (pocket_count(p) <= 1 || g.m == 0) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return;
  }
  Ref z = alloc_like(rs);
  p = slot_pocket(rs);
  uint32_t t = pocket_etype(p);
  Ref sd = pocket_data(p), zd = pocket_data(z);
  // Brings an amount into 0 to m - 1, with negative ones wrapping: for m = 5, 7 becomes 2 and -1
  // becomes 4. A zero m must be excluded first, as the test above does.
  auto reduce = [&](int64_t a) -> uint64_t {
    int64_t mm = static_cast<int64_t>(g.m);
    return static_cast<uint64_t>(((a % mm) + mm) % mm);
  };
  // One amount covers a whole row here, so each row is two runs. For abcde and rr = 2, cde is
  // copied to the front and ab after it.
  if (!several || k + 1 == r || g.b == 1) {
    for (uint64_t j = 0; j < g.n; ++j) {
      uint64_t rr = reduce(amt[several ? j : 0]);
      uint64_t row = j * g.m * g.b;
      elems_copy(zd, row, sd, row + rr * g.b, (g.m - rr) * g.b, t);
      elems_copy(zd, row + (g.m - rr) * g.b, sd, row, rr * g.b, t);
    }
    return;
  }
  for (uint64_t j = 0; j < g.n; ++j) {
    uint64_t row = j * g.m * g.b;
    for (uint64_t tt = 0; tt < g.b; ++tt) {
      // Each of the b columns in a row has its own amount, in the order of the left argument: row
      // j, column tt is amount j * b + tt.
      uint64_t rr = reduce(amt[j * g.b + tt]);
      for (uint64_t i = 0; i < g.m; ++i) {
        // This is (i + rr) modulo m without a division: for m = 5 and rr = 2, i = 2 reads 4 and i
        // = 3 reads 0.
        uint64_t from = i < g.m - rr ? i + rr : i - (g.m - rr);
        elems_copy(zd, row + i * g.b + tt, sd, row + from * g.b + tt, 1, t);
      }
    }
  }
}

}  // namespace tv
