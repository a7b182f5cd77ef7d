// TARVOK_CPU caps the instruction sets the kernels choose from: the runs
// that force the portable and AVX2 paths (cpu-portable/..., cpu-avx2/...)
// check here that the cap took hold before the kernels' tests run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kernels/gemm.h"
#include "kernels/transpose8.h"
#include "kernels/utf8.h"
#include "kernels/vsort.h"
#include "platform/cpu.h"

namespace tv {
namespace {

TEST(CpuCap, KernelsChooseNoWiderThanTheCap) {
  const char* cap = std::getenv("TARVOK_CPU");
  if (!cap) GTEST_SKIP() << "no cap set";
  using platform::Cpu, platform::cpu_has;
  if (std::strcmp(cap, "portable") == 0) {
    for (Cpu f : {Cpu::SSE41, Cpu::POPCNT, Cpu::AVX, Cpu::AVX2, Cpu::FMA, Cpu::BMI2, Cpu::AVX512F})
      EXPECT_FALSE(cpu_has(f)) << static_cast<int>(f);
    EXPECT_EQ(transpose8_variant(), 0);
    EXPECT_EQ(vsort_variant(), 0);
    EXPECT_EQ(gemm_f64_variant(), 0);
    EXPECT_EQ(utf8_decode_variant(), 0);
  } else if (std::strcmp(cap, "avx2") == 0) {
    for (Cpu f : {Cpu::AVX512F, Cpu::AVX512BW, Cpu::AVX512VL, Cpu::AVX512VBMI2, Cpu::AVX512VNNI})
      EXPECT_FALSE(cpu_has(f)) << static_cast<int>(f);
    EXPECT_LE(transpose8_variant(), 1);
    EXPECT_LE(vsort_variant(), 1);
    EXPECT_LE(gemm_f64_variant(), 1);
    EXPECT_EQ(utf8_decode_variant(), cpu_has(Cpu::AVX2) ? 1 : 0);
  } else {
    GTEST_SKIP() << "TARVOK_CPU=" << cap << " caps nothing";
  }
  EXPECT_TRUE(cpu_has(Cpu::SSE2));
}

}  // namespace
}  // namespace tv
