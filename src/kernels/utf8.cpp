// The choice of the UTF-8 block decoder.
#include "kernels/utf8.h"

namespace tv {

namespace utf8_avx512 {
Utf8DecodeBlocks decoder(int width);
}

namespace {

bool detect() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("popcnt");
}
bool g_on = detect();

}  // namespace

Utf8DecodeBlocks utf8_decode_kernel(int width) { return g_on ? utf8_avx512::decoder(width) : nullptr; }

void utf8_kernel_enable(bool on) { g_on = on && detect(); }

}  // namespace tv
