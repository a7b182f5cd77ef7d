// Hooks of the owner of mapped arrays (arrays whose data is a mapped file,
// outside the arenas) for the workspace's own operations: how many exist,
// and the release of them all, flushed, when the workspace that held them
// is replaced (a clear or a load). Null until the owner installs them.
#pragma once
#include <cstddef>

namespace tv {

extern size_t (*g_mapped_count)();
extern void (*g_mapped_drop_all)();

}  // namespace tv
