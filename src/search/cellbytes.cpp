// Major cells of simple arrays of one element type searched by their bytes:
// each cell hashed over its bytes (CRC-32C where the processor has it) and
// compared byte for byte. Serves index of on cells of three bytes or more
// whose types compare exactly, and the test I-beams of these routines.
#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "kernels/maxmin.h"
#include "ops/key.h"
#include "search/context.h"
#include "search/wordcell.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t ROW_HASH_SEED = 1999999973u;

// Holds slots, not pockets, because an allocation can move an array; its address is read again
// from the slot when needed. n and p count the table and probe cells, bytes is the size of one
// cell, and lead counts the probe's leading axes, which shape the result.
struct CellSides {
  Ref table_slot = 0, probe_slot = 0;
  uint64_t n = 0, p = 0, bytes = 0;
  uint32_t lead = 0;
  bool crc = true;
};

// Table and probe cells must be hashed the same way, so crc is fixed before a table is built and
// stays unchanged while it is used.
inline uint32_t cell_hash(const CellSides& s, const uint8_t* d) {
  return s.crc ? crc32c_hash(ROW_HASH_SEED, s.bytes, d) : bytes_hash(ROW_HASH_SEED, s.bytes, d);
}

// Byte comparison is exact, so real and complex numbers pass only when the caller vouches that no
// tolerance applies.
bool exact_type(uint32_t t, bool tolerance_free) {
  switch (t) {
    case ET_BOOLEAN:
    case ET_INT8:
    case ET_INT16:
    case ET_INT32:
    case ET_WCHAR8:
    case ET_WCHAR16:
    case ET_WCHAR32: return true;
    case ET_FLOAT64:
    case ET_CMPX: return tolerance_free;
    default: return false;
  }
}

// Accepts the sides: one element type, cells of a whole number of bytes.
bool accept(CellSides& s, bool floats) {
  Ref a = slot_pocket(s.table_slot), b = slot_pocket(s.probe_slot);
  if (!is_array(a) || !is_array(b) || pocket_kind(a) != KIND_SIMPLE || pocket_kind(b) != KIND_SIMPLE) return false;
  uint32_t t = pocket_etype(a);
  uint32_t ra = pocket_rank(a), rb = pocket_rank(b);
  // A scalar table side has no major cells. Floats need both the caller's consent and a zero ⎕CT.
  if (ra == 0 || t != pocket_etype(b) || !exact_type(t, floats && quad_ct() == 0)) return false;
  // The probe needs at least the axes of one table cell, which is ra - 1.
  if (rb + 1 < ra) return false;
  uint64_t per = 1;
  for (uint32_t k = 1; k < ra; ++k) per *= W(a, 3 + k);
  // Boolean cells must fill whole bytes so that each one starts on a byte boundary: 16 bits make a
  // 2-byte cell, 12 bits are refused.
  if (t == ET_BOOLEAN && per % 8) return false;
  s.bytes = t == ET_BOOLEAN ? per / 8 : per * kElementTypes[t].bytes;
  s.n = W(a, 3);
  // With a table of shape 5 4 and a probe of shape 2 3 4, ra is 2 and rb is 3, so lead is 2 and p
  // becomes 6; the trailing 4s must agree.
  s.lead = rb - (ra - 1);
  for (uint32_t k = 1; k < ra; ++k)
    if (W(a, 3 + k) != W(b, 3 + s.lead + k - 1)) return false;
  s.p = 1;
  for (uint32_t k = 0; k < s.lead; ++k) s.p *= W(b, 3 + k);
  return s.bytes != 0;
}

// The pointer holds only until the next allocation, so take it after the tables and results have
// been made.
const uint8_t* bytes_of(Ref slot) { return pocket_data_as<uint8_t>(slot_pocket(slot)); }

// The hash table of n slots (every one n, empty) in the work slot.
uint64_t table_alloc(Ref work, uint64_t n) {
  uint64_t m = hash_table_size(n ? n : 1);
  // The abandon is caught by search_run_strategy or by cellbytes_run, and both turn it into false.
  if (m > 0x40000000ull) search_abort();
  slot_set(work, pocket_alloc_fixed(ET_INT32, 1, static_cast<uint32_t>(m)));
  int32_t* t = pocket_data_as<int32_t>(slot_pocket(work));
  // Positions run from 0 to n - 1, so n can mark an empty slot without clashing with one.
  std::fill(t, t + m, static_cast<int32_t>(n));
  return m;
}

// Walks from the cell's slot: the position of the first equal table cell,
// inserted (insert set) when absent; n when absent and not inserted.
inline uint64_t walk(int32_t* t, uint64_t mask, const CellSides& s, const uint8_t* x, const uint8_t* cell, uint64_t self,
                     bool insert) {
  // Linear probing that stops only at an equal cell or an empty slot, so a lookup without
  // insertion relies on the table keeping a free slot. Masking relies on a size that is a power of
  // two.
  for (uint64_t h = cell_hash(s, cell) & mask;; h = (h + 1) & mask) {
    uint64_t k = static_cast<uint32_t>(t[h]);
    if (k == s.n) {
      if (insert) t[h] = static_cast<int32_t>(self);
      return insert ? self : s.n;
    }
    if (std::memcmp(x + k * s.bytes, cell, s.bytes) == 0) return k;
  }
}

template <class R>
void index_run(const CellSides& s, Ref work, int io) {
  // The table is allocated first, and only then are the raw pointers below taken.
  uint64_t m = table_alloc(work, s.n);
  int32_t* t = pocket_data_as<int32_t>(slot_pocket(work));
  const uint8_t* x = bytes_of(s.table_slot);
  const uint8_t* y = bytes_of(s.probe_slot);
  R* z = pocket_data_as<R>(slot_pocket(sys_slot(SLOT_RESULT)));
  // When both arguments are one pocket, a single pass builds and answers: cells A B A give 0 1 0
  // before the origin is added, since walk returns the earlier position for the third.
  if (slot_pocket(s.table_slot) == slot_pocket(s.probe_slot)) {
    for (uint64_t i = 0; i < s.n; ++i) z[i] = static_cast<R>(walk(t, m - 1, s, x, x + i * s.bytes, i, true) + io);
    return;
  }
  for (uint64_t i = 0; i < s.n; ++i) walk(t, m - 1, s, x, x + i * s.bytes, i, true);
  // A missing cell yields n from walk, hence n + io, the not-found answer of index of.
  for (uint64_t j = 0; j < s.p; ++j) z[j] = static_cast<R>(walk(t, m - 1, s, x, y + j * s.bytes, 0, false) + io);
}

void index_into(const CellSides& s, Ref work, int io) {
  // The result pocket must already be in its slot; its element type decides the width written.
  switch (pocket_etype(slot_pocket(sys_slot(SLOT_RESULT)))) {
    case ET_INT8: index_run<int8_t>(s, work, io); break;
    case ET_INT16: index_run<int16_t>(s, work, io); break;
    default: index_run<int32_t>(s, work, io); break;
  }
}

// The first occurrences among the table's cells: f(i, first).
template <class F>
void nub(const CellSides& s, Ref work, F&& f) {
  uint64_t m = table_alloc(work, s.n);
  int32_t* t = pocket_data_as<int32_t>(slot_pocket(work));
  const uint8_t* x = bytes_of(s.table_slot);
  // A cell is the first of its kind exactly when walk hands back its own index. Calls to f come in
  // ascending order of i, which the bit packing and the compacting copy depend on.
  for (uint64_t i = 0; i < s.n; ++i) f(i, walk(t, m - 1, s, x, x + i * s.bytes, i, true) == i);
}

// Bits must arrive in order from j = 0 with acc starting at 0; the first goes to the high end of
// its byte. With a total of 10, byte 0 is written at j = 7 and the last two bits are shifted left
// by 6 at j = 9.
void pack_bits(uint8_t* out, uint64_t j, uint32_t& acc, bool bit, uint64_t total) {
  acc = acc << 1 | bit;
  if ((j & 7) == 7) {
    out[j >> 3] = static_cast<uint8_t>(acc);
    acc = 0;
  } else if (j + 1 == total) {
    out[j >> 3] = static_cast<uint8_t>(acc << (7 - (j & 7)));
  }
}

}  // namespace

uint32_t bytes_hash(uint32_t h, uint64_t b, const uint8_t* d) {
  uint64_t x = h;
  uint64_t k = 0;
  for (; k + 8 <= b; k += 8) {
    uint64_t v;
    // Copied because a cell need not start at an aligned address.
    std::memcpy(&v, d + k, 8);
    x = (x ^ v) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
  }
  for (; k < b; ++k) x = (x ^ d[k]) * 0x100000001B3ull;
  // The upper half is folded in because callers keep only the low bits as a slot number.
  return static_cast<uint32_t>(x ^ (x >> 32));
}

// False leaves the search to the driver's next choice. The table is not kept between calls, so
// prepared searches are declined.
bool cellbytes_index_of(SearchContext& c) {
  if (c.prepared || c.cell_length == 1) return false;
  CellSides s{c.table.slot, c.keys.slot};
  // Float cells compare by their bytes: only the primitive's exact types.
  if (!accept(s, false) || s.bytes < 3 || s.n + c.io > 0x7FFFFFFFull) return false;
  s.crc = true;
  return search_run_strategy(c, STRATEGY_CELLS, [&] { index_into(s, c.work.slot(0), c.io); });
}

// False means the sides were not accepted, one was empty, or the table would be too large; the
// result slot is then not to be used.
bool cellbytes_run(int op, int variant) {
  Ref ls = sys_slot(SLOT_LEFT), rs = sys_slot(SLOT_RIGHT);
  bool dyadic = slot_pocket(ls) != 0;
  if (op == 2 || op == 3 || op == 4) TV_SIGNAL(EN_NONCE, 0, "ix", 269 + op);
  CellSides s;
  s.crc = variant <= 1;
  switch (op) {
    case 0:
    case 8:
      s.table_slot = ls;
      s.probe_slot = rs;
      break;
    // Membership looks the left cells up among the right ones, so the sides change places.
    case 1:
      s.table_slot = rs;
      s.probe_slot = ls;
      break;
    default: s.table_slot = s.probe_slot = rs; break;
  }
  if ((op == 0 || op == 1 || op == 8) && !dyadic) TV_SIGNAL(EN_SYNTAX, 0, "ix", 109);
  if (!accept(s, true) || s.n == 0 || s.p == 0) return false;
  LocalRoots work(1);
  Ref res = sys_slot(SLOT_RESULT);
  try {
    switch (op) {
      case 0: {
        uint32_t shape[15];
        // The shape is copied out first, since the allocation may move the array it comes from.
        std::memcpy(shape, pocket_shape(slot_pocket(s.probe_slot)), 4ull * s.lead);
        if (s.n + quad_io() > 0x7FFFFFFFull) return false;
        slot_set(res, array_alloc(ET_INT32, s.lead, shape));
        index_into(s, work.slot(0), quad_io());
        break;
      }
      case 1: {
        uint32_t shape[15];
        std::memcpy(shape, pocket_shape(slot_pocket(s.probe_slot)), 4ull * s.lead);
        slot_set(res, array_alloc(ET_BOOLEAN, s.lead, shape));
        uint64_t m = table_alloc(work.slot(0), s.n);
        int32_t* t = pocket_data_as<int32_t>(work.get(0));
        const uint8_t* x = bytes_of(s.table_slot);
        const uint8_t* y = bytes_of(s.probe_slot);
        for (uint64_t i = 0; i < s.n; ++i) walk(t, m - 1, s, x, x + i * s.bytes, i, true);
        uint8_t* out = pocket_data_as<uint8_t>(slot_pocket(res));
        uint32_t acc = 0;
        for (uint64_t j = 0; j < s.p; ++j)
          pack_bits(out, j, acc, walk(t, m - 1, s, x, y + j * s.bytes, 0, false) != s.n, s.p);
        break;
      }
      case 5: {
        uint64_t count = 0;
        nub(s, work.slot(0), [&](uint64_t, bool f) { count += f; });
        slot_set(res, scalar_int(static_cast<int32_t>(count)));
        break;
      }
      case 6: {
        Ref a = slot_pocket(s.table_slot);
        uint32_t rank = pocket_rank(a), shape[15];
        std::memcpy(shape, pocket_shape(a), 4ull * rank);
        // Allocated for the case where every cell is distinct, then cut down once the number kept
        // is known.
        slot_set(res, array_alloc(pocket_etype(a), rank, shape));
        uint64_t kept = 0;
        nub(s, work.slot(0), [&](uint64_t i, bool f) {
          if (!f) return;
          std::memcpy(pocket_data_as<uint8_t>(slot_pocket(res)) + kept * s.bytes, bytes_of(s.table_slot) + i * s.bytes,
                      s.bytes);
          ++kept;
        });
        Ref z = slot_pocket(res);
        if (kept != s.n) {
          uint64_t per = 1;
          for (uint32_t k = 1; k < rank; ++k) per *= W(z, 3 + k);
          // The block is cut to kept × per elements, then the first axis is corrected; the other
          // axes stay. Shape 5 4 with 3 cells kept becomes 3 4, or 12 elements.
          block_shrink(z, pocket_words(pocket_etype(z), rank, static_cast<uint32_t>(kept * per)));
          W(z, 3) = static_cast<uint32_t>(kept);
        }
        break;
      }
      case 7: {
        slot_set(res, pocket_alloc(ET_BOOLEAN, 1, static_cast<uint32_t>(s.n)));
        uint32_t acc = 0;
        nub(s, work.slot(0), [&](uint64_t i, bool f) {
          pack_bits(pocket_data_as<uint8_t>(slot_pocket(res)), i, acc, f, s.n);
        });
        break;
      }
      default: {  // 8: the table itself
        uint64_t m = table_alloc(work.slot(0), s.n);
        if (slot_pocket(s.table_slot) == slot_pocket(s.probe_slot)) {
          int32_t* t = pocket_data_as<int32_t>(work.get(0));
          const uint8_t* x = bytes_of(s.table_slot);
          for (uint64_t i = 0; i < s.n; ++i) walk(t, m - 1, s, x, x + i * s.bytes, i, true);
        }
        // The result is the raw slot array: positions, with n in the empty slots.
        slot_set(res, work.take(0));
        break;
      }
    }
  } catch (const SearchAbandon&) {
    // The result may have been allocated before the table was refused, so it is dropped here.
    slot_release(res);
    return false;
  }
  return true;
}

}  // namespace tv
