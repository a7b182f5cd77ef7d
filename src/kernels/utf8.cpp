// The choice of the UTF-8 block decoder.
#include "kernels/utf8.h"
#include "platform/cpu.h"

namespace tv {

namespace utf8_avx512 {
Utf8DecodeBlocks decoder(int width);
}

namespace {

bool detect() {
  using platform::Cpu, platform::cpu_has;
  return cpu_has(Cpu::AVX512F) && cpu_has(Cpu::AVX512BW) && cpu_has(Cpu::AVX512VL) && cpu_has(Cpu::AVX512VBMI2) &&
         cpu_has(Cpu::POPCNT);
}
bool g_on = detect();

}  // namespace

Utf8DecodeBlocks utf8_decode_kernel(int width) { return g_on ? utf8_avx512::decoder(width) : nullptr; }

void utf8_kernel_enable(bool on) { g_on = on && detect(); }

}  // namespace tv
