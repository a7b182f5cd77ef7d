// Random bytes as an array-image file mapped by the monadic ⎕MAP: each ends
// in an APL error or in an array that passes the workspace check and can be
// displayed; a crash, a sanitizer report or a failed check is a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "fuzz_support.h"
#include "files/map.h"
#include "format/display.h"
#include "host/install.h"
#include "base/syserror.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/ws.h"

namespace {

using namespace tv;

std::string g_path;

void show(Ref v) {
  slot_set(sys_slot(SLOT_RIGHT), v);
  DisplayOutput out;
  out.line = [](void*, int, const char32_t*, size_t, bool) {};
  out.interrupted = [](void*) { return false; };
  out.flush = [](void*, int) {};
  DisplayOptions o;
  o.output = &out;
  display_session_value(o);
  slot_release(sys_slot(SLOT_RIGHT));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::interpreter_once();
  if (g_path.empty()) g_path = fuzz::temp_path("map_fuzz", "img");
  ws_clear_init();
  if (!fuzz::write_file(g_path, data, size)) return 0;
  std::u32string name(g_path.begin(), g_path.end());
  slot_set(sys_slot(SLOT_RIGHT), chars_pocket(name));
  try {
    quadmap();
  } catch (const AplError&) {
  }
  slot_release(sys_slot(SLOT_RIGHT));
  Ref r = slot_pocket(sys_slot(SLOT_RESULT));
  slot_pocket(sys_slot(SLOT_RESULT)) = 0;
  if (is_pocket_ref(r)) {
    ws_check(1);
    try {
      show(r);
    } catch (const AplError&) {
    }
  }
  slots_release_all();
  ws_check(1);
  if (mapped_count()) std::abort();
  std::remove(g_path.c_str());
  return 0;
}
