// Transpose. The argument is copied in the result's ravel order: trailing
// axes that stay in place become contiguous runs, two moving axes are copied
// tile by tile so that both sides stay in cache (8-byte items by the vector
// tile kernel where an argument axis is contiguous), and Boolean matrices whose
// sides are multiples of 8 go 8 × 8 bits at a time.
#include <cstring>

#include "base/error.h"
#include "kernels/transpose8.h"
#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/arena.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

struct U128 {
  uint64_t lo, hi;
};

struct Plan {
  uint32_t rank;        // moving result axes
  uint32_t len[15];     // their lengths
  uint64_t step[15];    // argument step of each, in runs
  uint64_t run;         // elements per run
};

constexpr uint64_t kTile = 32;

// Steps the index of the first `axes` moving axes, last fastest, and keeps
// off (in runs) in step; false once every index has wrapped.
bool next_index(uint32_t* idx, uint64_t& off, const Plan& p, uint32_t axes) {
  for (int k = static_cast<int>(axes) - 1; k >= 0; --k) {
    off += p.step[k];
    if (++idx[k] < p.len[k]) return true;
    off -= p.step[k] * p.len[k];
    idx[k] = 0;
  }
  return false;
}

// Tiled copy of a two-axis plan; T is the element (or run-free) unit.
template <class T>
void copy_2d(T* z, const T* a, const Plan& p) {
  uint64_t rows = p.len[0], cols = p.len[1], s0 = p.step[0], s1 = p.step[1];
  for (uint64_t i0 = 0; i0 < rows; i0 += kTile) {
    uint64_t i1 = i0 + kTile < rows ? i0 + kTile : rows;
    for (uint64_t j0 = 0; j0 < cols; j0 += kTile) {
      uint64_t j1 = j0 + kTile < cols ? j0 + kTile : cols;
      for (uint64_t i = i0; i < i1; ++i) {
        T* zr = z + i * cols;
        const T* ar = a + i * s0;
        for (uint64_t j = j0; j < j1; ++j) zr[j] = ar[j * s1];
      }
    }
  }
}

template <class T>
void copy_nd(T* z, const T* a, const Plan& p) {
  if (p.rank == 2) {
    copy_2d(z, a, p);
    return;
  }
  uint32_t inner = p.rank - 1;
  uint64_t n_in = p.len[inner], s_in = p.step[inner];
  uint32_t idx[15] = {};
  uint64_t off = 0;
  for (;;) {
    for (uint64_t j = 0; j < n_in; ++j) *z++ = a[off + j * s_in];
    if (!next_index(idx, off, p, inner)) return;
  }
}

// 8-byte items whose last two result axes swap a contiguous argument axis
// (⍉ of a matrix, or of each matrix of the last two axes): the vector tile
// kernel, one matrix at a time. False for other plans.
bool copy_swap8(uint64_t* z, const uint64_t* a, const Plan& p) {
  const uint32_t r = p.rank;
  if (r < 2 || p.step[r - 2] != 1) return false;
  const uint64_t rows = p.len[r - 2], cols = p.len[r - 1], block = rows * cols;
  uint32_t idx[15] = {};
  uint64_t off = 0;
  for (;;) {
    transpose8(z, cols, a + off, p.step[r - 1], cols, rows);
    z += block;
    if (!next_index(idx, off, p, r - 2)) return true;
  }
}

// Runs of several elements: byte copies of run × bytes.
void copy_runs(char* z, const char* a, const Plan& p, uint64_t bytes) {
  uint64_t rb = p.run * bytes;
  uint32_t idx[15] = {};
  uint64_t off = 0;
  for (;;) {
    std::memcpy(z, a + off * rb, rb);
    z += rb;
    if (!next_index(idx, off, p, p.rank)) return;
  }
}

void copy_bits(uint8_t* z, const uint8_t* a, const Plan& p) {
  uint32_t idx[15] = {};
  uint64_t off = 0, o = 0;
  for (;;) {
    for (uint64_t r = 0; r < p.run; ++r, ++o) {
      uint64_t i = off * p.run + r;
      uint8_t m = static_cast<uint8_t>(0x80u >> (o & 7));
      if (a[i >> 3] >> (7 - (i & 7)) & 1) z[o >> 3] |= m;
      else z[o >> 3] &= static_cast<uint8_t>(~m);
    }
    if (!next_index(idx, off, p, p.rank)) return;
  }
}

}  // namespace

uint64_t bit_block_transpose(uint64_t x) {
  // Three swap stages on the 8 × 8 matrix, row i in byte 7 - i (most
  // significant byte first), column j at bit 7 - j of its row.
  uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

void transpose_to(const uint32_t* map_in) {
  Ref rs = sys_slot(SLOT_RIGHT);
  Ref p = slot_pocket(rs);
  uint32_t r = pocket_rank(p);
  uint32_t map[15];
  std::memcpy(map, map_in, 4 * r);
  uint32_t t = pocket_etype(p);
  Ref res = sys_slot(SLOT_RESULT);
  if (t == ET_BOOLEAN && r == 2 && map[0] == 1 && map[1] == 0 && W(p, 3) % 8 == 0 && W(p, 4) % 8 == 0) {
    uint32_t rows = W(p, 3), cols = W(p, 4);
    slot_set(res, matrix_alloc(ET_BOOLEAN, cols, rows));
    p = slot_pocket(rs);
    const uint8_t* a = pocket_data_as<uint8_t>(p);
    uint8_t* z = pocket_data_as<uint8_t>(slot_pocket(res));
    uint32_t rb = cols / 8, zb = rows / 8;
    for (uint32_t i = 0; i < rows; i += 8)
      for (uint32_t jb = 0; jb < rb; ++jb) {
        uint64_t x = 0;
        for (int k = 0; k < 8; ++k) x = x << 8 | a[(i + k) * rb + jb];
        x = bit_block_transpose(x);
        for (int k = 0; k < 8; ++k) z[(jb * 8 + k) * zb + i / 8] = static_cast<uint8_t>(x >> (56 - 8 * k));
      }
    return;
  }
  uint32_t zr = 0;
  for (uint32_t k = 0; k < r; ++k) zr = map[k] + 1 > zr ? map[k] + 1 : zr;
  uint32_t zlen[15];
  bool named[15] = {};
  for (uint32_t a = 0; a < zr; ++a) zlen[a] = 0xFFFFFFFFu;
  for (uint32_t k = 0; k < r; ++k) {
    named[map[k]] = true;
    if (W(p, 3 + k) < zlen[map[k]]) zlen[map[k]] = W(p, 3 + k);
  }
  for (uint32_t a = 0; a < zr; ++a)
    if (!named[a]) TV_SIGNAL(EN_RANK, 0, "transpose", 223);
  // Trailing argument axes that map to themselves form runs.
  uint32_t fixed = 0;
  uint64_t run = 1;
  while (fixed < r && map[r - 1 - fixed] == r - 1 - fixed) {
    run *= W(p, 3 + r - 1 - fixed);
    ++fixed;
  }
  if (fixed == r) {
    slot_move(SLOT_RESULT, SLOT_RIGHT);
    return;
  }
  uint64_t argn = pocket_count(p);
  slot_set(res, array_alloc(t, zr, zlen));
  p = slot_pocket(rs);
  Ref z = slot_pocket(res);
  uint64_t zn = pocket_count(z);
  if (zn == argn && (type_word(p) & POCKET_SQUEEZED)) W(z, 2) |= POCKET_SQUEEZED;
  if (zn == 0) {
    if (t == ET_NESTED) elems_copy(pocket_data(z), 0, pocket_data(p), 0, 1, t);
    return;
  }
  Plan plan{};
  plan.rank = zr - fixed;
  plan.run = run;
  uint64_t stride = 1;
  for (int k = static_cast<int>(r - fixed) - 1; k >= 0; --k) {
    plan.step[map[k]] += stride;
    stride *= W(p, 3 + static_cast<uint32_t>(k));
  }
  for (uint32_t a = 0; a < plan.rank; ++a) plan.len[a] = zlen[a];
  Ref ad = pocket_data(p), zd = pocket_data(z);
  if (t == ET_BOOLEAN) {
    copy_bits(at<uint8_t>(zd), at<uint8_t>(ad), plan);
  } else if (run > 1) {
    copy_runs(at<char>(zd), at<char>(ad), plan, et_bytes(t));
  } else {
    switch (et_bytes(t)) {
      case 1: copy_nd(at<uint8_t>(zd), at<uint8_t>(ad), plan); break;
      case 2: copy_nd(at<uint16_t>(zd), at<uint16_t>(ad), plan); break;
      case 4: copy_nd(at<uint32_t>(zd), at<uint32_t>(ad), plan); break;
      case 8:
        if (!copy_swap8(at<uint64_t>(zd), at<uint64_t>(ad), plan)) copy_nd(at<uint64_t>(zd), at<uint64_t>(ad), plan);
        break;
      default: copy_nd(at<U128>(zd), at<U128>(ad), plan); break;
    }
  }
  if (t == ET_NESTED) {
    uint32_t* w = at<uint32_t>(zd);
    for (uint64_t i = 0; i < zn; ++i) pocket_ref(w[i]);
    if (zn < argn) nested_to_simple(res);
  }
}

int prim_transpose() {
  Ref rs = sys_slot(SLOT_RIGHT);
  {
    LocalAccessor a;
    acc_open(a.ref(), rs, 0);
    slot_accessor(rs) = 0;
  }
  uint32_t r = pocket_rank(slot_pocket(rs));
  uint32_t map[15];
  if (slotp(SLOT_LEFT)) {
    int64_t v[16];
    uint32_t n = read_int_list(sys_slot(SLOT_LEFT), ET_INT16, v, 15, 0, nullptr);
    if (n != r) TV_SIGNAL(EN_LENGTH, 0, "transpose", 147);
    int io = quad_io();
    for (uint32_t i = 0; i < n; ++i) {
      int64_t e = v[i] - io;
      if (e < 0) TV_SIGNAL(EN_DOMAIN, 0, "transpose", 155);
      if (e >= r) TV_SIGNAL(EN_RANK, 0, "transpose", 156);
      map[i] = static_cast<uint32_t>(e);
    }
  } else {
    for (uint32_t i = 0; i < r; ++i) map[i] = r - 1 - i;
  }
  transpose_to(map);
  return 0;
}

}  // namespace tv
