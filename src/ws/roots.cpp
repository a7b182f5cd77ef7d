#include "ws/roots.h"

#include "ws/compact.h"

namespace tv {

void LocalRoots::release_chain() {
  // Still linked unless the error path cut the chain below us.
  if (W(slot(0), 3) == 1) locals_release_to(slot(0));
}

LocalAccessor::LocalAccessor() : saved_top_(g_rootstack_top) { rec_ = rootstack_alloc(ACC_WORDS); }

LocalAccessor::~LocalAccessor() { g_rootstack_top = saved_top_; }

}  // namespace tv
