// Random terminal bytes through the key decoders of the forms and of the
// windows, with lone-escape flushes mixed in: every code is a character or
// an input code, sequences stay bounded and mouse places are clamped.
//
// Input: bytes; a byte 0xFF flushes a begun sequence instead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "editor/termkeys.h"
#include "base/keydecode.h"
#include "base/keys.h"

namespace {

void check(int32_t code) {
  if (code == tv::IC_NONE) return;
  if (code >= 0 ? code > 0x10FFFF : code < -1000000) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tv::FormKeyDecoder forms;
  tv::editor::WindowKeyDecoder windows;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) {
      check(forms.flush_sequence());
      check(windows.flush_sequence());
      continue;
    }
    check(forms.decode_byte(data[i]));
    check(windows.decode_byte(data[i]));
    if (forms.mouse_row() < 0 || forms.mouse_row() > 9999 || forms.mouse_col() < 0 || forms.mouse_col() > 9999)
      std::abort();
  }
  check(forms.flush_sequence());
  check(windows.flush_sequence());
  return 0;
}
