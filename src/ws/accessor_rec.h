// The accessor record as the memory manager sees it. Accessors registered on a
// slot live inside the reservation (shared accessors, root stack), so that
// compaction can move their cursor and data with the pocket they read.
#pragma once
#include <cstdint>

#include "ws/ws.h"

namespace tv {

struct AccessorRec {
  uint32_t value[4];  // current element; word 0 a borrowed item when kind is nested
  Ref cursor;         // next element's bytes (Boolean: the byte holding the next bit)
  Ref data;           // first element
  uint32_t routine;   // index of the element routine
  int32_t kind;       // AccessorKind
  int32_t type;       // ElementType of the array
  int32_t rank;
  int32_t errinfo;
  int32_t count;
  uint32_t mask;      // Boolean bit within the byte at cursor
  uint32_t shape[15];
};
static_assert(sizeof(AccessorRec) == 28 * 4);
constexpr uint32_t ACC_WORDS = sizeof(AccessorRec) / 4;
constexpr uint32_t ACC_W_CURSOR = 4, ACC_W_DATA = 5, ACC_W_KIND = 7;

// The shared left, right and result accessors.
constexpr Ref shared_accessor(int k) { return 0x14000 + k * ACC_WORDS * 4; }
constexpr Ref ACC_LEFT = shared_accessor(0);
constexpr Ref ACC_RIGHT = shared_accessor(1);
constexpr Ref ACC_RESULT = shared_accessor(2);

// Namespace records and their reference records (record type words).
constexpr uint32_t TW_NSREF = 0x50F5;
constexpr uint32_t TW_NAMESPACE = 0x58D5;
constexpr uint32_t NS_REF_WORD = 8;  // a namespace's reference record

// The pocket whose bytes an accessor registered on a slot holding p reads:
// p itself, except for a namespace, which reads as the link word of its
// reference record. Cursor and data are kept relative to this pocket while
// blocks move or the slot is saved.
inline Ref acc_data_pocket(Ref p) {
  return is_pocket_ref(p) && (type_word(p) & 0xFFFF) == TW_NAMESPACE ? W(p, NS_REF_WORD) : p;
}

}  // namespace tv
