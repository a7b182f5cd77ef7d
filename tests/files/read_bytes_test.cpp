// ⎕FREAD reads the bytes a record needs: a small record takes one read of
// its own length (not a page), a larger one read after small ones takes
// its rest in one more read, and a large one is read whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sys.h"
#include "support/file_dir.h"

namespace tv::test {
namespace {

// The reads made and the bytes they asked for, counted while on.
bool g_counting = false;
long g_reads = 0, g_asked = 0;
long (*g_real_pread)(int, void*, unsigned long, long) = nullptr;

long counted_pread(int fd, void* p, unsigned long n, long off) {
  if (g_counting) {
    ++g_reads;
    g_asked += static_cast<long>(n);
  }
  return g_real_pread(fd, p, n, off);
}

class ReadBytesTest : public FileDirTest {
 protected:
  void SetUp() override {
    FileDirTest::SetUp();
    g_real_pread = platform::sys().pread;
    platform::sys().pread = counted_pread;
  }
  void TearDown() override {
    platform::sys_reset();
    FileDirTest::TearDown();
  }
  // The reads and bytes of one line.
  std::pair<long, long> reads_of(const std::u32string& line) {
    g_reads = g_asked = 0;
    g_counting = true;
    run({line});
    g_counting = false;
    return {g_reads, g_asked};
  }
  long number(const std::u32string& line) { return std::stol(shown({line}).at(0)); }
};

TEST_F(ReadBytesTest, AReadTakesWhatTheRecordNeeds) {
  {
    run({U"'f' ⎕FCREATE 1 ⋄ {}{(⍵+⍳10) ⎕FAPPEND 1}¨⍳20 ⋄ {}(100000+⍳700) ⎕FAPPEND 1 ⋄ {}(⍳100000) ⎕FAPPEND 1 ⋄ "
         U"{}{(⍵+⍳10) ⎕FAPPEND 1}¨⍳5 ⋄ ⎕FUNTIE 1",
         U"'f' ⎕FTIE 1"});
    const long small = number(U"⊃⎕FRDCI 1 2"), mid = number(U"⊃⎕FRDCI 1 21"), large = number(U"⊃⎕FRDCI 1 22");
    ASSERT_LT(small, 256);
    ASSERT_GT(mid, 2000);
    ASSERT_LT(mid, 4096);
    // The index blocks of both leaves are in the tie's cache after these.
    run({U"x←⎕FREAD 1 1", U"x←⎕FREAD 1 20"});
    // A small record after a small one: one read of its length.
    EXPECT_EQ(std::make_pair(1L, small), reads_of(U"x←⎕FREAD 1 2"));
    EXPECT_EQ(std::make_pair(1L, small), reads_of(U"x←⎕FREAD 1 3"));
    // A record of 2,800 bytes after a small one: its head, then its rest.
    EXPECT_EQ(std::make_pair(2L, mid), reads_of(U"x←⎕FREAD 1 21"));
    // A large one: no more than its own bytes and a head.
    const auto [n, bytes] = reads_of(U"x←⎕FREAD 1 22");
    EXPECT_LE(bytes, large + 4096);
    EXPECT_GE(bytes, large);
    (void)n;
    // Small again: at most a page, then its own length.
    EXPECT_GE(4096, reads_of(U"x←⎕FREAD 1 23").second);
    EXPECT_EQ(std::make_pair(1L, small), reads_of(U"x←⎕FREAD 1 24"));
    EXPECT_EQ(std::vector<std::string>{"1"}, shown({U"((100000+⍳700)(⍳100000)(1+⍳10)(2+⍳10))≡⎕FREAD 1 (21 22 23 24)"}));
  }
}

}  // namespace
}  // namespace tv::test
