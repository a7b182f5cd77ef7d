// Random bytes, as an int8 vector, through the expanding sides of the
// compression I-beams: 0 2194⌶ (header and bytes, the array rebuilt when the
// header says it was serialised) and ¯n 219⌶ (bytes alone, for each method). Each ends in an APL error or
// in a value that passes the workspace check; the first byte chooses the
// operation and the expected length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "fuzz_support.h"
#include "text/compress.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  fuzz::interpreter_once();
  ws_clear_init();
  if (size == 0) return 0;
  uint8_t op = data[0];
  ++data;
  --size;
  Ref v = pocket_alloc(ET_INT8, 1, static_cast<uint32_t>(size));
  if (size) std::memcpy(pocket_data_as<uint8_t>(v), data, size);
  slot_set(sys_slot(SLOT_RIGHT), v);
  int method = 0, mode = 1;
  int64_t arg = -1;
  if (op % 4) {  // ¯n 219⌶: the bytes alone, with an expected length or none
    method = -(op % 4);
    mode = 0;
    arg = (op >> 2) == 63 ? -1 : op >> 2;
  }
  (void)zip_run_protected(sys_slot(SLOT_RIGHT), sys_slot(SLOT_RESULT), method, mode, arg);
  slot_release(sys_slot(SLOT_RIGHT));
  slot_release(sys_slot(SLOT_RESULT));
  ws_check(1);
  return 0;
}
