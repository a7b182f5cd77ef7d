// Random bytes as rich text: read, written, and read and written again.
// The reader must take anything within its bounds, and a document's second
// round trip must give the same bytes as its first (what the writer emits
// the reader reads back unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv::gui;
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string once = rtf::write(rtf::read(in));
  rtf::Doc d = rtf::read(once);
  std::string twice = rtf::write(d);
  if (once != twice) {
    std::fprintf(stderr, "a second round trip differs:\n%s\n%s\n", once.c_str(), twice.c_str());
    std::abort();
  }
  // What the writer emits is 7-bit.
  for (char c : once)
    if (static_cast<unsigned char>(c) > 0x7F) std::abort();
  return 0;
}
