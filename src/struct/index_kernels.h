// The index kernels: the walk over a rectangular selection and the typed
// loops that move elements between an array and a selection. A selection is
// reduced to a constant offset and a list of descriptors, each a run of
// consecutive positions or an index vector (int8, int16 or int32, used where
// it lies) with the stride of its axis; adjacent elided axes are merged so
// that M[I;] copies each row as one run. The walk runs an odometer over the
// outer descriptors and hands the last one to the operation's loop, so the
// inner loop is one tight loop over raw storage per width.
#pragma once
#include <cstdint>
#include <cstring>

#include "ws/pocket.h"
#include "ws/ws.h"

namespace tv::index_detail {

struct Desc {
  uint32_t kind;    // 0 run, ET_INT8, ET_INT16 or ET_INT32
  Ref slot;         // the slot holding the index pocket (kind not 0)
  uint32_t count;   // values, or the run length
  int64_t stride;   // elements between consecutive positions of the axis
  int64_t origin;   // subtracted from each index value
};

struct Selection {
  uint32_t rank = 0;
  uint32_t shape[15] = {};
  uint64_t count = 1;
  int64_t offset = 0;
  uint32_t nd = 0;
  Desc d[15] = {};
};

// One loop over the last descriptor from `base`: op.one(position) for each,
// op.run(base, n) for a contiguous run.
template <class Op, class IX>
inline void index_loop(Op& op, int64_t b, const IX* ix, uint32_t n, int64_t stride) {
  if (stride == 1) {
    for (uint32_t k = 0; k < n; ++k) op.one(b + ix[k]);
  } else {
    for (uint32_t k = 0; k < n; ++k) op.one(b + static_cast<int64_t>(ix[k]) * stride);
  }
}

template <class Op>
inline void inner(Op& op, int64_t base, const Desc& d) {
  if (d.kind == 0) {
    if (d.stride == 1) {
      op.run(base, d.count);
    } else {
      for (uint32_t k = 0; k < d.count; ++k) op.one(base + static_cast<int64_t>(k) * d.stride);
    }
    return;
  }
  int64_t b = base - d.origin * d.stride;
  Ref data = pocket_data(W(d.slot, 0));
  switch (d.kind) {
    case ET_INT8: index_loop(op, b, at<int8_t>(data), d.count, d.stride); break;
    case ET_INT16: index_loop(op, b, at<int16_t>(data), d.count, d.stride); break;
    default: index_loop(op, b, at<int32_t>(data), d.count, d.stride); break;
  }
}

// Position k along descriptor d (0-based element offset along its axis).
inline int64_t desc_pos(const Desc& d, uint32_t k) {
  if (d.kind == 0) return k;
  Ref data = pocket_data(W(d.slot, 0));
  switch (d.kind) {
    case ET_INT8: return at<int8_t>(data)[k] - d.origin;
    case ET_INT16: return at<int16_t>(data)[k] - d.origin;
    default: return at<int32_t>(data)[k] - d.origin;
  }
}

// Every selected element in row-major order of the selection. Nothing in the
// walk allocates, so the operation may hold raw pointers into the workspace.
template <class Op>
void walk(const Selection& s, Op& op) {
  if (s.count == 0) return;
  if (s.nd == 0) {
    op.one(s.offset);
    return;
  }
  uint32_t nd = s.nd;
  const Desc& last = s.d[nd - 1];
  if (nd == 1) {
    inner(op, s.offset, last);
    return;
  }
  uint32_t ctr[15] = {};
  int64_t base[16];
  base[0] = s.offset;
  uint32_t from = 0;
  for (;;) {
    for (uint32_t j = from; j + 1 < nd; ++j) base[j + 1] = base[j] + desc_pos(s.d[j], ctr[j]) * s.d[j].stride;
    inner(op, base[nd - 1], last);
    int j = static_cast<int>(nd) - 2;
    while (j >= 0 && ++ctr[j] == s.d[j].count) ctr[j--] = 0;
    if (j < 0) return;
    from = static_cast<uint32_t>(j);
  }
}

// Sixteen-byte elements (complex, decimal).
struct E16 {
  uint64_t a, b;
};

// Gather: the selected elements of src into out, in order.
template <class T>
struct Gather {
  const T* src;
  T* out;
  void one(int64_t p) { *out++ = src[p]; }
  void run(int64_t p, uint32_t n) {
    std::memcpy(static_cast<void*>(out), src + p, sizeof(T) * n);
    out += n;
  }
};

struct GatherBits {
  const uint8_t* src;
  uint8_t* out;
  uint64_t at = 0;
  void put(uint32_t bit) {
    uint8_t m = static_cast<uint8_t>(0x80u >> (at & 7));
    if (bit) out[at >> 3] |= m;
    else out[at >> 3] &= static_cast<uint8_t>(~m);
    ++at;
  }
  void one(int64_t p) { put(src[p >> 3] >> (7 - (p & 7)) & 1); }
  void run(int64_t p, uint32_t n);
};

// Scatter: the values (or the one value repeated) into the selected places.
template <class T>
struct Scatter {
  T* dst;
  const T* src;
  bool single;
  void one(int64_t p) {
    dst[p] = *src;
    if (!single) ++src;
  }
  void run(int64_t p, uint32_t n) {
    if (single) {
      for (uint32_t k = 0; k < n; ++k) dst[p + k] = *src;
    } else {
      std::memcpy(static_cast<void*>(dst + p), src, sizeof(T) * n);
      src += n;
    }
  }
};

struct ScatterBits {
  uint8_t* dst;
  const uint8_t* src;
  bool single;
  uint64_t at = 0;
  void one(int64_t p) {
    uint32_t bit = src[at >> 3] >> (7 - (at & 7)) & 1;
    if (!single) ++at;
    uint8_t m = static_cast<uint8_t>(0x80u >> (p & 7));
    if (bit) dst[p >> 3] |= m;
    else dst[p >> 3] &= static_cast<uint8_t>(~m);
  }
  void run(int64_t p, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) one(p + k);
  }
};

// Nested scatter: each place releases its old item and holds the new one.
struct ScatterRefs {
  Ref* dst;
  const Ref* src;
  bool single;
  void one(int64_t p) {
    Ref old = dst[p];
    Ref v = *src;
    if (!single) ++src;
    pocket_ref(v);
    dst[p] = v;
    pocket_release(old);
  }
  void run(int64_t p, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) one(p + k);
  }
};

// Positions: the 1-based linear position of each selected element.
struct Positions {
  int32_t* out;
  void one(int64_t p) { *out++ = static_cast<int32_t>(p + 1); }
  void run(int64_t p, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) *out++ = static_cast<int32_t>(p + 1 + k);
  }
};

}  // namespace tv::index_detail
