// Building a nested result item by item from the argument in the right
// slot (split, enclose with an axis, partition and partitioned enclose).
#pragma once
#include <cstring>

#include "struct/structural.h"
#include "struct/structutil.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

// The argument's prototype (the argument stays in the right slot), with a
// reference of the caller's.
inline Ref argument_prototype() {
  Ref res = sys_slot(SLOT_RESULT);
  LocalRoots hold(1);
  hold.set(0, slot_pocket(res));
  slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  prototype_of();
  Ref proto = slot_pocket(res);
  slot_pocket(res) = 0;
  slot_set(res, hold.take(0));
  return proto;
}

// Items cut from the argument in the right slot: each item is allocated with
// the given shape and filled by `fill`, then stored in the next position of
// the nested result held in keep's record 0. A nested item is simplified
// where its elements allow, and an empty nested item holds `proto`.
class ItemBuilder {
 public:
  ItemBuilder(uint32_t rank, const uint32_t* shape, uint32_t item_rank, const uint32_t* item_shape)
      : keep_(2), item_rank_(item_rank) {
    std::memcpy(item_shape_, item_shape, 4 * item_rank);
    Ref p = slotp(SLOT_RIGHT);
    type_ = pocket_etype(p);
    keep_.set(0, array_alloc(ET_NESTED, rank, shape));
    Ref z = keep_.get(0);
    uint32_t n = pocket_count(z);
    std::memset(at<uint32_t>(pocket_data(z)), 0, 4ull * (n ? n : 1));
  }
  uint32_t type() const { return type_; }
  void set_proto(Ref proto) { keep_.set(1, proto); }
  // The next items' length along axis a.
  void set_item_length(uint32_t a, uint32_t len) { item_shape_[a] = len; }
  // A new item; copy(item data, argument data, count) fills it.
  template <class F>
  void add(F&& copy) {
    Ref item = array_alloc(type_, item_rank_, item_shape_);
    Ref z = keep_.get(0);
    uint32_t n = pocket_count(item);
    if (type_ == ET_NESTED && n == 0) {
      Ref proto = keep_.get(1);
      pocket_ref(proto);
      W(pocket_data(item), 0) = proto;
    } else {
      copy(pocket_data(item), pocket_data(slotp(SLOT_RIGHT)), n);
    }
    if (type_ == ET_NESTED && n) {
      LocalRoots h(1);
      h.set(0, item);
      nested_to_simple(h.slot(0));
      item = h.take(0);
      z = keep_.get(0);
    }
    W(pocket_data(z), pos_++) = item;
  }
  // An item of fill elements: zeros or blanks, or the prototype.
  void add_fill() {
    add([&](Ref d, Ref, uint32_t n) {
      if (type_ != ET_NESTED) {
        fill_simple(d, 0, n, type_);
        return;
      }
      Ref proto = keep_.get(1);
      for (uint32_t i = 0; i < n; ++i) W(d, i) = proto;
      W(proto, 1) += n;
    });
  }
  // The result into the result slot.
  void finish() { slot_set(sys_slot(SLOT_RESULT), keep_.take(0)); }

 private:
  LocalRoots keep_;
  uint32_t item_rank_, item_shape_[15], type_ = 0, pos_ = 0;
};

}  // namespace tv
