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

#include "platform/crashio.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

class CrashIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvcrashXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string make(const std::string& name, const std::vector<uint8_t>& bytes, int age = 0) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    if (age) {
      auto t = fs::last_write_time(p);
      fs::last_write_time(p, t - std::chrono::hours(age));
    }
    return p;
  }
  std::string dir_;
};

TEST_F(CrashIoTest, ChecksumIsTheXorOfLittleEndianWords) {
  EXPECT_EQ(0x04030204u, platform::file_xor_checksum(make("five", {1, 2, 3, 4, 5}).c_str()));
  EXPECT_EQ(0u, platform::file_xor_checksum(make("empty", {}).c_str()));
  EXPECT_EQ(0u, platform::file_xor_checksum((dir_ + "/missing").c_str()));
  // Long enough for the wide lanes, with a tail of odd length.
  std::vector<uint8_t> big(4099);
  uint32_t want = 0;
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
  for (size_t i = 0; i < big.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < big.size(); ++k) w |= static_cast<uint32_t>(big[i + k]) << (8 * k);
    want ^= w;
  }
  EXPECT_EQ(want, platform::file_xor_checksum(make("big", big).c_str()));
}

TEST_F(CrashIoTest, ProcessorWordsAgreeWithTheCompiler) {
#if defined(__x86_64__)
  const auto& w = platform::cpu_words();
  __builtin_cpu_init();
  EXPECT_EQ(__builtin_cpu_supports("popcnt") != 0, (w.leaf1[2] >> 23 & 1) != 0);
  EXPECT_EQ(__builtin_cpu_supports("sse4.2") != 0, (w.leaf1[2] >> 20 & 1) != 0);
  EXPECT_EQ(__builtin_cpu_supports("sse2") != 0, (w.leaf1[3] >> 26 & 1) != 0);
  // AVX2 also needs the operating system to keep the wide registers.
  bool avx2 = (w.leaf7[1] >> 5 & 1) && (w.xcr0 & 6) == 6;
  EXPECT_EQ(__builtin_cpu_supports("avx2") != 0, avx2);
#endif
}

TEST_F(CrashIoTest, OnlyPrefixDigitsSuffixAreNumberedFiles) {
  make("core3.dmp", {1}, 1);
  make("core1.dmp", {1}, 5);
  make("score.dmp", {1}, 50);    // holds the prefix, is no numbered file
  make("core.dmp", {1}, 50);     // no digits
  make("core2x.dmp", {1}, 50);   // more than digits
  make("core9.dmpx", {1}, 50);   // another suffix
  fs::create_directory(dir_ + "/core7.dmp");  // no regular file
  uint64_t highest = 0;
  char oldest[64];
  EXPECT_EQ(2, platform::crash_numbered_files(dir_.c_str(), "core", ".dmp", &highest, oldest, sizeof oldest));
  EXPECT_EQ(3u, highest);
  EXPECT_STREQ("core1.dmp", oldest);
  EXPECT_EQ(-1, platform::crash_numbered_files((dir_ + "/none").c_str(), "core", ".dmp", &highest, oldest,
                                               sizeof oldest));
}

}  // namespace
}  // namespace tv
