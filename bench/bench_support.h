// Set-up shared by the benchmarks: one workspace of the given size, made
// once per process, with every subsystem installed.
#pragma once
#include <cstdint>

#include "host/install.h"
#include "ws/arena.h"
#include "ws/compact.h"

namespace tv::bench {

inline void workspace_once(uint64_t maxws) {
  static bool done = false;
  if (done) return;
  g_maxws = maxws;
  install_subsystems();
  ws_clear_init();
  done = true;
}

}  // namespace tv::bench
