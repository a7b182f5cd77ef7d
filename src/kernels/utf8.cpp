// The choice of the UTF-8 block decoder.
#include "kernels/utf8.h"
#include "platform/cpu.h"

namespace tv {

namespace utf8_avx512 {
extern const Utf8DecodeBlocks kDecoders[3];
}
namespace utf8_avx2 {
extern const Utf8DecodeBlocks kDecoders[3];
}

namespace {

int detect() {
  using platform::Cpu, platform::cpu_has;
  // Needs each feature the AVX-512 decoder is compiled for; if one is missing, AVX2 is tried next.
  if (cpu_has(Cpu::AVX512F) && cpu_has(Cpu::AVX512BW) && cpu_has(Cpu::AVX512VL) && cpu_has(Cpu::AVX512VBMI2) &&
      cpu_has(Cpu::POPCNT))
    return 2;
  if (cpu_has(Cpu::AVX2) && cpu_has(Cpu::BMI) && cpu_has(Cpu::POPCNT)) return 1;
  return 0;
}
int g_variant = detect();

}  // namespace

Utf8DecodeBlocks utf8_decode_kernel(int width) {
  // Widths 1, 2 and 4 become places 0, 1 and 2 in kDecoders; any other width gives -1 and so null.
  const int w = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : -1;
  if (w < 0 || !g_variant) return nullptr;
  return (g_variant == 2 ? utf8_avx512::kDecoders : utf8_avx2::kDecoders)[w];
}

int utf8_decode_variant() { return g_variant; }

// Turning it on detects afresh, so it cannot pick a form the processor lacks.
void utf8_kernel_enable(bool on) { g_variant = on ? detect() : 0; }

}  // namespace tv
