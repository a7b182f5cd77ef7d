// The processor's identification words, read once (cpu_features_detect, at
// start-up) and the instruction-set features the kernels choose by.
#pragma once
#include <cstdint>

namespace tv::platform {

// Leaf 1 (signature, brand word, features in ECX, in EDX), leaf 7 subleaf 0
// (EAX, EBX, ECX, EDX; kept as read) and the XCR0 word of the state the
// operating system saves (0 without OSXSAVE).
struct CpuWords {
  uint32_t max_leaf = 0;
  uint32_t leaf1[4] = {};
  uint32_t leaf7[4] = {};
  uint64_t xcr0 = 0;
};

void cpu_features_detect();
// The words (read on first use when detection has not run yet).
const CpuWords& cpu_words();

enum class Cpu {
  SSE2, SSE41, SSE42, POPCNT, AVX, FMA, AVX2, BMI, BMI2,
  AVX512F, AVX512BW, AVX512VL, AVX512VBMI2, AVX512VNNI,
};
// Whether the processor has the feature and, for the wide registers, the
// operating system keeps their state. TARVOK_CPU=portable or avx2 caps what
// it answers (SSE2 alone, or nothing of AVX-512), so that every kernel's
// narrower forms can be run and tested on a wider processor.
bool cpu_has(Cpu f);

}  // namespace tv::platform
