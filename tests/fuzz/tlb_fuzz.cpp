// Random bytes as a type-library file: the reader refuses them or reads a
// library, which the writer writes and the reader reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "com/tlb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv::com;
  TypeLib lib;
  if (!tlb_read(data, size, lib)) return 0;
  std::vector<uint8_t> again = tlb_write(lib);
  TypeLib back;
  if (!tlb_read(again.data(), again.size(), back)) std::abort();
  if (back.types.size() != lib.types.size()) std::abort();
  for (size_t i = 0; i < lib.types.size(); ++i)
    if (back.types[i].funcs.size() != lib.types[i].funcs.size() || back.types[i].vars.size() != lib.types[i].vars.size() ||
        back.types[i].name != lib.types[i].name.substr(0, 255))
      std::abort();
  return 0;
}
