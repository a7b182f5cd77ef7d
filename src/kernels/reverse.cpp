// Portable reversal of rows and the choice between variants.
#include "kernels/reverse.h"

#include <cstring>

#include "kernels/maxmin.h"
#include "platform/cpu.h"

namespace tv {

namespace reverse_avx2 {
// Declared here by hand, as is the AVX-512 one, so the signatures must stay in step with the
// definitions in the variant files.
void reverse(void* d, const void* s, uint64_t rows, uint64_t m, unsigned width);
}
namespace reverse_avx512 {
void reverse(void* d, const void* s, uint64_t rows, uint64_t m, unsigned width);
}

namespace {

// T supplies only the item size; the bytes are never interpreted.
template <class T>
void portable(void* dst, const void* src, uint64_t rows, uint64_t m) {
  char* d = static_cast<char*>(dst);
  const char* s = static_cast<const char*>(src);
  // Items may sit at addresses narrower than their width.
  for (uint64_t j = 0; j < rows; ++j, d += m * sizeof(T), s += m * sizeof(T))
    for (uint64_t i = 0; i < m; ++i) std::memcpy(d + i * sizeof(T), s + (m - 1 - i) * sizeof(T), sizeof(T));
}

int detect() {
  // Both features are required because the AVX-512 variant is compiled for both.
  if (platform::cpu_has(platform::Cpu::AVX512F) && platform::cpu_has(platform::Cpu::AVX512BW)) return 2;
  return platform::cpu_has(platform::Cpu::AVX2) ? 1 : 0;
}
const int g_best = detect();

}  // namespace

// Reports what the processor supports, even while processor_kernels_enable(false) makes
// reverse_rows take the portable path.
int reverse_variant() { return g_best; }

bool reverse_rows_by(int path, void* dst, const void* src, uint64_t rows, uint64_t m, unsigned width) {
  // Paths are numbered by rising requirements, so one comparison rejects any the processor lacks.
  if (path > g_best) return false;
  if (path == 2) {
    reverse_avx512::reverse(dst, src, rows, m, width);
  } else if (path == 1) {
    reverse_avx2::reverse(dst, src, rows, m, width);
  } else {
    switch (width) {
      case 1: portable<uint8_t>(dst, src, rows, m); break;
      case 2: portable<uint16_t>(dst, src, rows, m); break;
      case 4: portable<uint32_t>(dst, src, rows, m); break;
      // Any width other than 1, 2 or 4 is handled as 8.
      default: portable<uint64_t>(dst, src, rows, m); break;
    }
  }
  return true;
}

void reverse_rows(void* dst, const void* src, uint64_t rows, uint64_t m, unsigned width) {
  // The path is 0 or g_best, so the call is never refused.
  reverse_rows_by(processor_kernels_enabled() ? g_best : 0, dst, src, rows, m, width);
}

}  // namespace tv
