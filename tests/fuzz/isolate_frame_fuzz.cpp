// Random bytes from an isolate process: frames cut anywhere, of any length,
// kind and id, with payloads that may not read. The connection closes on
// what is wrong; nothing crashes and the workspace stays sound.
#include <cstddef>
#include <cstdint>

#include "host/install.h"
#include "base/syserror.h"
#include "threads/isolate.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/roots.h"
#include "ws/ws.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tv::g_maxws = 16ull << 20;
  tv::install_subsystems();
  tv::g_syserror_trapped = 0;
  tv::ws_clear_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  tv::isolate_replies_feed(data, size);
  tv::slots_release_all();
  tv::ws_check(1);
  return 0;
}
