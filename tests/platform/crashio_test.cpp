// The program-file checksum, the processor words and the numbered files
// of a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cpu.h"
#include "platform/crashio.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Checks the checksum, processor-feature and numbered-file functions against files with known
// contents and ages. Each test gets its own temporary folder, which SetUp creates and TearDown
// deletes with everything in it. Tests fill that folder through make, which returns the full path
// to hand to the function under test.
class CrashIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvcrashXXXXXX";
    // mkdtemp overwrites the X's in tmpl with the real name, so dir_ may be copied only
    // afterwards.
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string make(const std::string& name, const std::vector<uint8_t>& bytes, int age = 0) {
    std::string p = dir_ + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the write is finished
    // before the time below is set back.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    if (age) {
      // A larger age means an older file; age counts hours back from the time just written.
      auto t = fs::last_write_time(p);
      fs::last_write_time(p, t - std::chrono::hours(age));
    }
    return p;
  }
  std::string dir_;
};

TEST_F(CrashIoTest, ChecksumIsTheXorOfLittleEndianWords) {
  // The short last word is padded with zeros: 0x04030201 ^ 0x00000005 = 0x04030204.
  EXPECT_EQ(0x04030204u, platform::file_xor_checksum(make("five", {1, 2, 3, 4, 5}).c_str()));
  // An empty file and a missing one both give 0, so the result alone can't tell them apart.
  EXPECT_EQ(0u, platform::file_xor_checksum(make("empty", {}).c_str()));
  EXPECT_EQ(0u, platform::file_xor_checksum((dir_ + "/missing").c_str()));
  // Long enough for the wide lanes, with a tail of odd length.
  std::vector<uint8_t> big(4099);
  uint32_t want = 0;
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
  // 4099 bytes make 1024 whole words and a tail of 3, whose missing top byte stays 0.
  for (size_t i = 0; i < big.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < big.size(); ++k) w |= static_cast<uint32_t>(big[i + k]) << (8 * k);
    want ^= w;
  }
  EXPECT_EQ(want, platform::file_xor_checksum(make("big", big).c_str()));
}

TEST_F(CrashIoTest, ProcessorFeaturesAgreeWithTheCompiler) {
#if defined(__x86_64__)
  using platform::Cpu;
  __builtin_cpu_init();
  const struct {
    Cpu f;
    bool compiler;
  } kCases[] = {
      {Cpu::SSE2, __builtin_cpu_supports("sse2") != 0},
      {Cpu::SSE41, __builtin_cpu_supports("sse4.1") != 0},
      {Cpu::SSE42, __builtin_cpu_supports("sse4.2") != 0},
      {Cpu::POPCNT, __builtin_cpu_supports("popcnt") != 0},
      {Cpu::AVX, __builtin_cpu_supports("avx") != 0},
      {Cpu::FMA, __builtin_cpu_supports("fma") != 0},
      {Cpu::AVX2, __builtin_cpu_supports("avx2") != 0},
      {Cpu::BMI, __builtin_cpu_supports("bmi") != 0},
      {Cpu::BMI2, __builtin_cpu_supports("bmi2") != 0},
      {Cpu::AVX512F, __builtin_cpu_supports("avx512f") != 0},
      {Cpu::AVX512BW, __builtin_cpu_supports("avx512bw") != 0},
      {Cpu::AVX512VL, __builtin_cpu_supports("avx512vl") != 0},
      {Cpu::AVX512VBMI2, __builtin_cpu_supports("avx512vbmi2") != 0},
      {Cpu::AVX512VNNI, __builtin_cpu_supports("avx512vnni") != 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.compiler, platform::cpu_has(c.f)) << static_cast<int>(c.f);
#endif
}

TEST_F(CrashIoTest, OnlyPrefixDigitsSuffixAreNumberedFiles) {
  make("core3.dmp", {1}, 1);
  make("core1.dmp", {1}, 5);
  // The decoys are 50 hours old, so one wrongly accepted would displace core1.dmp as the oldest,
  // besides raising the count.
  make("score.dmp", {1}, 50);    // holds the prefix, is no numbered file
  make("core.dmp", {1}, 50);     // no digits
  make("core2x.dmp", {1}, 50);   // more than digits
  make("core9.dmpx", {1}, 50);   // another suffix
  // Counting this directory would give 3 files and a highest number of 7.
  fs::create_directory(dir_ + "/core7.dmp");  // no regular file
  uint64_t highest = 0;
  char oldest[64];
  EXPECT_EQ(2, platform::crash_numbered_files(dir_.c_str(), "core", ".dmp", &highest, oldest, sizeof oldest));
  EXPECT_EQ(3u, highest);
  EXPECT_STREQ("core1.dmp", oldest);
  // A folder that can't be opened gives -1, distinct from a count.
  EXPECT_EQ(-1, platform::crash_numbered_files((dir_ + "/none").c_str(), "core", ".dmp", &highest, oldest,
                                               sizeof oldest));
}

}  // namespace
}  // namespace tv
