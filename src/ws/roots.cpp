#include "ws/roots.h"

#include "ws/compact.h"

namespace tv {

LocalRoots::LocalRoots(uint32_t n) : n_(n), saved_top_(g_rootstack_top), live_(true) {
  records_ = rootstack_alloc(LOCALROOT_WORDS * (n ? n : 1));
  for (uint32_t k = 0; k < n; ++k) {
    Ref r = slot(k);
    W(r, 3) = 1;  // linked
    W(r, 4) = g_local_head;
    g_local_head = r;
  }
}

void LocalRoots::release() {
  if (!live_) return;
  live_ = false;
  if (n_ == 0) return;
  // Still linked unless the error path cut the chain below us.
  if (W(slot(0), 3) == 1) locals_release_to(slot(0));
}

LocalRoots::~LocalRoots() {
  release();
  g_rootstack_top = saved_top_;
}

LocalAccessor::LocalAccessor() : saved_top_(g_rootstack_top) { rec_ = rootstack_alloc(ACC_WORDS); }

LocalAccessor::~LocalAccessor() { g_rootstack_top = saved_top_; }

}  // namespace tv
