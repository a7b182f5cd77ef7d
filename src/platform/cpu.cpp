// The processor's identification words.
#include "platform/cpu.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tv::platform {

namespace {

CpuWords g_words;
std::once_flag g_once;

void detect_cpu() {
#if defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return;
  g_words.max_leaf = a;
  __cpuid(1, a, b, c, d);
  g_words.leaf1[0] = a;
  g_words.leaf1[1] = b;
  g_words.leaf1[2] = c;
  g_words.leaf1[3] = d;
  if (g_words.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    g_words.leaf7[0] = a;
    g_words.leaf7[1] = b;
    g_words.leaf7[2] = c;
    g_words.leaf7[3] = d;
  }
  if (g_words.leaf1[2] & (1u << 27)) {  // OSXSAVE: XGETBV may be executed
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    g_words.xcr0 = static_cast<uint64_t>(hi) << 32 | lo;
  }
#endif
}

bool bit(uint32_t w, int n) { return (w >> n & 1) != 0; }

// The widest instruction set the kernels may choose, from TARVOK_CPU:
// "portable" (no processor-specific kernel), "avx2" (nothing of AVX-512),
// anything else or unset: all the processor has. Read once, before the
// first kernel chooses (some choose while the program is being loaded).
enum class Cap { Portable, Avx2, All };

Cap read_cap() {
  const char* v = std::getenv("TARVOK_CPU");
  if (!v) return Cap::All;
  if (std::strcmp(v, "portable") == 0) return Cap::Portable;
  if (std::strcmp(v, "avx2") == 0) return Cap::Avx2;
  return Cap::All;
}

Cap cap() {
  static const Cap c = read_cap();
  return c;
}

bool allowed(Cpu f) {
  switch (cap()) {
    case Cap::Portable: return f == Cpu::SSE2;
    case Cap::Avx2: return f < Cpu::AVX512F;
    case Cap::All: return true;
  }
  return true;
}

}  // namespace

void cpu_features_detect() { std::call_once(g_once, detect_cpu); }

const CpuWords& cpu_words() {
  cpu_features_detect();
  return g_words;
}

bool cpu_has(Cpu f) {
  const CpuWords& w = cpu_words();
  const uint32_t c1 = w.leaf1[2], d1 = w.leaf1[3], b7 = w.leaf7[1], c7 = w.leaf7[2];
  const bool avx_os = (w.xcr0 & 0x6) == 0x6;
  const bool avx512_os = (w.xcr0 & 0xE6) == 0xE6;
  if (!allowed(f)) return false;
  switch (f) {
    case Cpu::SSE2: return bit(d1, 26);
    case Cpu::SSE41: return bit(c1, 19);
    case Cpu::SSE42: return bit(c1, 20);
    case Cpu::POPCNT: return bit(c1, 23);
    case Cpu::AVX: return bit(c1, 28) && avx_os;
    case Cpu::FMA: return bit(c1, 12) && avx_os;
    case Cpu::AVX2: return bit(b7, 5) && avx_os;
    case Cpu::BMI: return bit(b7, 3);
    case Cpu::BMI2: return bit(b7, 8);
    case Cpu::AVX512F: return bit(b7, 16) && avx512_os;
    case Cpu::AVX512BW: return bit(b7, 30) && avx512_os;
    case Cpu::AVX512VL: return bit(b7, 31) && avx512_os;
    case Cpu::AVX512VBMI2: return bit(c7, 6) && avx512_os;
    case Cpu::AVX512VNNI: return bit(c7, 11) && avx512_os;
  }
  return false;
}

}  // namespace tv::platform
