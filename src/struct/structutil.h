// Helpers private to the structural primitives: slot moves, raw element
// copies by element type, reading small integer lists through an accessor.
#pragma once
#include <cstdint>
#include <cstring>

#include "ws/accessor.h"
#include "ws/bitcopy.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/ws.h"

namespace tv {

// The slot `from` hands its pocket to `to` (whose content is released).
void slot_move(uint32_t to, uint32_t from);
// The result slot takes a new reference to p.
void result_set_ref(Ref p);
// A namespace reference or ⎕NULL held in the slot becomes the nested scalar
// that holds it, as an item of an array of them is held.
void ref_to_scalar(Ref slot);
// The reverse: a nested scalar holding a namespace reference or ⎕NULL is
// replaced by the item itself (the one form such a scalar takes as a value).
void scalar_to_ref(Ref slot);
// A namespace reference or ⎕NULL: a scalar item that is not an array.
bool is_ref_item(uint32_t p);

inline bool is_shared01(Ref p) { return p == shared_zero() || p == shared_one(); }
inline bool is_array(Ref p) { return is_pocket_ref(p) && kind_is_array(pocket_kind(p)); }

// Bits per element as a byte count (0 for Boolean).
inline uint32_t et_bytes(uint32_t t) { return kElementTypes[t].bytes; }

// Copy n elements of type t from element si of the data at src to element di
// of the data at dst; nested items gain a reference each.
inline void elems_copy(Ref dst, uint64_t di, Ref src, uint64_t si, uint64_t n, uint32_t t) {
  if (!n) return;
  if (t == ET_BOOLEAN) {
    bits_copy(at<uint8_t>(dst) + (di >> 3), di & 7, at<uint8_t>(src) + (si >> 3), si & 7, n);
    return;
  }
  uint32_t b = et_bytes(t);
  std::memmove(at<char>(dst) + di * b, at<char>(src) + si * b, n * b);
  if (t == ET_NESTED) {
    uint32_t* w = at<uint32_t>(dst) + di;
    for (uint64_t i = 0; i < n; ++i) pocket_ref(w[i]);
  }
}

// Fill n elements of type t at element di of dst with the fill of a simple
// array: zero, or blank for characters.
void fill_simple(Ref dst, uint64_t di, uint64_t n, uint32_t t);

// Copy n elements of type t, element si, si + step, ... of the data at src,
// to elements di, di + 1, ... of the data at dst; nested items gain a
// reference each.
void elems_gather(Ref dst, uint64_t di, Ref src, uint64_t si, uint64_t n, uint64_t step, uint32_t t);

// Read the array in `slot` (rank at most 1 unless rank_limit allows) through
// an accessor of the given kind into out (at most max values); returns the
// count, or max + 1 when there are more. The values are 64-bit integers for
// ACC_INT_BOUNDED, otherwise the accessor's 32-bit word.
uint32_t read_int_list(Ref slot, int kind, int64_t* out, uint32_t max, int errinfo, uint32_t* rank_out);

// Lends two system slots to a nested call: what they hold is kept aside
// (released if an error abandons the call) and emptied; give_back() puts it
// back, releasing what the call left there.
class LentSlots {
 public:
  LentSlots(Ref a, Ref b) : a_(a), b_(b) {
    keep_.set(0, slot_pocket(a));
    keep_.set(1, slot_pocket(b));
    clear(a);
    clear(b);
  }
  void give_back() {
    slot_set(a_, keep_.take(0));
    slot_set(b_, keep_.take(1));
  }

 private:
  static void clear(Ref s) { slot_pocket(s) = slot_interior(s) = slot_accessor(s) = 0; }
  LocalRoots keep_{2};
  Ref a_, b_;
};

}  // namespace tv
