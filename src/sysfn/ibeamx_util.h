// What the experimental I-beam kernels share: argument checks and readers.
#pragma once
#include <cstdint>

#include "base/error.h"
#include "sysfn/values.h"
#include "ws/constants.h"
#include "ws/pocket.h"

namespace tv::ibx {

inline constexpr const char* LOC = "ibeamx";

[[noreturn]] inline void fail(int en, int line) { TV_SIGNAL(en, 0, LOC, line); }
inline void need_left(bool dyadic) {
  if (!dyadic) TV_SIGNAL(EN_SYNTAX, 23, LOC, 1);
}
inline void no_left(bool dyadic) {
  if (dyadic) TV_SIGNAL(EN_SYNTAX, 24, LOC, 2);
}

inline Ref arg(uint32_t k) { return slot_pocket(sys_slot(k)); }
inline void result_set(Ref v) { slot_set(sys_slot(SLOT_RESULT), v); }

inline bool is_small_int_type(uint32_t et) { return et == ET_INT8 || et == ET_INT16 || et == ET_INT32; }
inline bool simple_of(Ref p) { return is_array_value(p) && pocket_kind(p) == KIND_SIMPLE; }
// A simple array of Boolean or 1-, 2- or 4-byte integers (literals are
// narrowed, so a kernel of 32-bit integers takes every narrower type too).
inline bool int_array(Ref p) {
  return simple_of(p) && (pocket_etype(p) == ET_BOOLEAN || is_small_int_type(pocket_etype(p)));
}
inline bool is_vector(Ref p) { return is_array_value(p) && pocket_rank(p) == 1; }
// A switch argument: the shared scalar 0 or 1 itself.
inline bool is_switch(Ref v) { return v == shared_zero() || v == shared_one(); }

// Element i of a simple Boolean or 1-, 2- or 4-byte integer array.
inline int64_t int_at(Ref p, uint32_t et, uint64_t i) {
  Ref d = pocket_data(p);
  switch (et) {
    case ET_BOOLEAN: return (at<uint8_t>(d)[i >> 3] >> (7 - (i & 7))) & 1;
    case ET_INT8: return at<int8_t>(d)[i];
    case ET_INT16: return at<int16_t>(d)[i];
    default: return at<int32_t>(d)[i];
  }
}
inline int64_t int_at(Ref p, uint64_t i) { return int_at(p, pocket_etype(p), i); }

inline Ref int32_vector(uint32_t n) { return array_alloc(ET_INT32, 1, &n); }

}  // namespace tv::ibx

namespace tv::ibx {
// The kernel families: each runs the entry of n and answers true, or answers
// false for a number that is not its own.
bool bool_kernels(int32_t n, bool dyadic);    // ibeamx_bool.cpp
bool reduce_kernels(int32_t n, bool dyadic);  // ibeamx_reduce.cpp
bool count_kernels(int32_t n, bool dyadic);   // ibeamx_count.cpp
bool bits_kernels(int32_t n, bool dyadic);    // ibeamx_bits.cpp
bool inner_kernels(int32_t n, bool dyadic);   // ibeamx_inner.cpp
bool select_kernels(int32_t n, bool dyadic);  // ibeamx_select.cpp
bool tagged_kernels(int32_t n, bool dyadic);  // ibeamx_tagged.cpp
bool search_kernels(int32_t n, bool dyadic);  // ibeamx_search.cpp
bool matrix_kernels(int32_t n, bool dyadic);  // ibeamx_matrix.cpp
}  // namespace tv::ibx
