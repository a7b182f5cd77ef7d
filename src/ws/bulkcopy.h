// Bulk routines: moving runs of elements between two accessors, converting
// on the way, or filling a run with one value. They work on raw cursors
// (block moves, eight Boolean elements per byte), never through the element
// routines. Both accessors advance by the elements moved.
#pragma once
#include <cstdint>

#include "ws/accessor.h"

namespace tv {

using BulkFn = void (*)(AccessorRec* dst, AccessorRec* src, uint32_t n);

// The routine for moving from src to dst: a fill of src's value when src has
// at most one element (acc_want placed it, or the prototype, in value), else
// a copy from src's cursor.
BulkFn acc_copier(const AccessorRec* dst, const AccessorRec* src);
inline void acc_copy(AccessorRec* dst, AccessorRec* src, uint32_t n) { acc_copier(dst, src)(dst, src, n); }

}  // namespace tv
