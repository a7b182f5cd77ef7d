// Random bytes as a workspace image, read both ways a file is read: copied
// from (every name, as ⎕CY takes them) and loaded into the workspace. Each
// ends in a refusal or in values that pass the workspace check; a crash, a
// sanitizer report or a failed check is a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/error.h"
#include "fuzz_support.h"
#include "host/install.h"
#include "host/syserror.h"
#include "persist/copy.h"
#include "persist/wsfile.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/ws.h"

namespace {

using namespace tv;

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::interpreter_once();
  if (g_path.empty()) g_path = fuzz::temp_path("image_fuzz", "tws");
  ws_clear_init();
  if (fuzz::write_file(g_path, data, size)) {
    std::u32string name(g_path.begin(), g_path.end());
    try {
      ws_copy(name, nullptr, COPY_QUAD);
    } catch (const AplError&) {
    }
    slots_release_all();
    ws_check(1);
    std::remove(g_path.c_str());
  }
  ws_load_bytes(data, size);
  ws_check(1);
  return 0;
}
