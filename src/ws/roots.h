// Local roots: how native code holds pockets across calls that may allocate.
//
//   LocalRoots r(2);            // two records linked on the chain
//   r.set(0, pocket_alloc(...)); // the record owns the reference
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
  explicit LocalRoots(uint32_t n);
  ~LocalRoots();
  LocalRoots(const LocalRoots&) = delete;
  LocalRoots& operator=(const LocalRoots&) = delete;

  // The 3-word slot of record k (usable wherever a PocketSlot is expected).
  Ref slot(uint32_t k) const { return records_ + 4 * LOCALROOT_WORDS * k; }
  Ref get(uint32_t k) const { return W(slot(k), 0); }
  // Take over a reference, releasing what the record held.
  void set(uint32_t k, Ref p) { slot_set(slot(k), p); }
  // Hand the reference out; the record ends empty.
  Ref take(uint32_t k) {
    Ref p = W(slot(k), 0);
    W(slot(k), 0) = 0;
    W(slot(k), 1) = 0;
    W(slot(k), 2) = 0;
    return p;
  }
  // Release what the records hold and unlink them (at most once).
  void release();

 private:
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
