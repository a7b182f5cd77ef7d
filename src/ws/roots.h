// Local roots: how native code holds pockets across calls that may allocate.
//
//   LocalRoots r(2);            // two records linked on the chain
//   r.set(0, pocket_alloc(...)); // the record owns the reference
//   r.hold(1, v);                // the record counts one more of v
//   Ref a = r.get(0);            // re-read after every allocation
//
// The records live on the root stack inside the reservation, so compaction
// rewrites them like any other root. The destructor releases what the records
// still hold; it is idempotent, because the error path may already have cut
// the chain back (locals_release_to) before the native frames unwind.
#pragma once
#include <cstdint>

#include "ws/accessor_rec.h"
#include "ws/pocket.h"
#include "ws/ws.h"

namespace tv {

class LocalRoots {
 public:
  // Inline: native code makes one or two at almost every call it runs.
  explicit LocalRoots(uint32_t n) : n_(n), saved_top_(g_rootstack_top), live_(true) {
    const uint32_t words = LOCALROOT_WORDS * (n ? n : 1);
    records_ = (g_rootstack_top + 15) & ~15u;
    const Ref top = records_ + 4 * words;
    if (top > g_rootstack_end || top < records_) rootstack_exhausted();
    g_rootstack_top = top;
    uint32_t* w = wp(records_);
    for (uint32_t i = 0; i < words; ++i) w[i] = 0;
    for (uint32_t k = 0; k < n; ++k) {
      Ref r = slot(k);
      W(r, 3) = 1;  // linked
      W(r, 4) = g_local_head;
      g_local_head = r;
    }
  }
  ~LocalRoots() {
    release();
    g_rootstack_top = saved_top_;
  }
  LocalRoots(const LocalRoots&) = delete;
  LocalRoots& operator=(const LocalRoots&) = delete;

  // The 3-word slot of record k (usable wherever a PocketSlot is expected).
  Ref slot(uint32_t k) const { return records_ + 4 * LOCALROOT_WORDS * k; }
  Ref get(uint32_t k) const { return W(slot(k), 0); }
  // Take over a reference, releasing what the record held.
  void set(uint32_t k, Ref p) { slot_set(slot(k), p); }
  // Hold a reference the caller keeps too: the record counts one of its own
  // (pin and store), releasing what it held.
  void hold(uint32_t k, Ref p) {
    pocket_ref(p);
    slot_set(slot(k), p);
  }
  // Hand the reference out; the record ends empty.
  Ref take(uint32_t k) {
    Ref p = W(slot(k), 0);
    W(slot(k), 0) = 0;
    W(slot(k), 1) = 0;
    W(slot(k), 2) = 0;
    return p;
  }
  // Release what the records hold and unlink them (at most once).
  void release() {
    if (!live_) return;
    live_ = false;
    if (n_ == 0) return;
    const Ref r = slot(0);
    if (n_ == 1 && g_local_head == r) {
      // One record on top of the chain (the common case): unlinked here.
      g_local_head = W(r, 4);
      W(r, 4) = W(r, 3) = W(r, 2) = W(r, 1) = 0;
      release_word(r);
      return;
    }
    release_chain();
  }

 private:
  void release_chain();
  Ref records_;
  uint32_t n_;
  Ref saved_top_;
  bool live_;
};

// An accessor record on the root stack (released with the scope).
class LocalAccessor {
 public:
  LocalAccessor();
  ~LocalAccessor();
  LocalAccessor(const LocalAccessor&) = delete;
  LocalAccessor& operator=(const LocalAccessor&) = delete;
  Ref ref() const { return rec_; }
  AccessorRec* operator->() const { return at<AccessorRec>(rec_); }

 private:
  Ref rec_;
  Ref saved_top_;
};

}  // namespace tv
