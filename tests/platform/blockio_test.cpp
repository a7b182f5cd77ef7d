// Positioned transfers and byte-range locks, two descriptors standing for
// two processes (each open file description holds its own locks).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/blockio.h"

namespace tv::platform {
namespace {

class BlockIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/blockioXXXXXX";
    a_ = mkstemp(tmpl);
    path_ = tmpl;
    b_ = open(path_.c_str(), O_RDWR);
    ASSERT_GE(a_, 0);
    ASSERT_GE(b_, 0);
  }
  void TearDown() override {
    close(a_);
    close(b_);
    unlink(path_.c_str());
  }
  int a_ = -1, b_ = -1;
  std::string path_;
};

TEST_F(BlockIoTest, TransfersAcrossBlocksAndShortAtEnd) {
  std::vector<char> out(300000);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7);
  ASSERT_EQ(fd_pwrite64(a_, out.data(), 200000, 10), 200000);
  EXPECT_EQ(fd_size64(a_), 200010);
  std::vector<char> in(300000);
  EXPECT_EQ(fd_pread64(a_, in.data(), 300000, 10), 200000);  // short: the end of the file
  EXPECT_EQ(0, std::memcmp(in.data(), out.data(), 200000));
  EXPECT_EQ(fd_pwrite64(a_, out.data(), 0, 0), 0);
  off_t pos = lseek(a_, 5, SEEK_SET);
  EXPECT_EQ(fd_set_length64(a_, 500000), 0);
  EXPECT_EQ(fd_size64(a_), 500000);
  EXPECT_EQ(lseek(a_, 0, SEEK_CUR), pos);
  EXPECT_EQ(fd_size64(-1), -1);
}

TEST_F(BlockIoTest, AFailedWriteGoesOnInSmallBlocks) {
  std::vector<char> out(300000);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 13 + 1);
  // The second transfer fails: one full block went, the rest goes in
  // 4096-byte blocks (168928 bytes: 42 of them).
  g_pwrite_calls = 0;
  g_pwrite_fail_nth = 2;
  EXPECT_EQ(fd_pwrite64(a_, out.data(), out.size(), 0), 300000);
  EXPECT_EQ(g_pwrite_calls, 1u + 1u + 42u);
  std::vector<char> in(out.size());
  EXPECT_EQ(fd_pread64(b_, in.data(), in.size(), 0), 300000);
  EXPECT_EQ(in, out);
  // A descriptor that cannot write fails in small blocks too.
  int ro = open(path_.c_str(), O_RDONLY);
  g_pwrite_calls = 0;
  EXPECT_EQ(fd_pwrite64(ro, out.data(), out.size(), 0), -1);
  EXPECT_EQ(g_pwrite_calls, 2u);
  close(ro);
  EXPECT_EQ(fd_pread64(b_, in.data(), in.size(), 0), 300000);
  EXPECT_EQ(in, out);
}

TEST_F(BlockIoTest, LockPrimitiveNeverWaits) {
  EXPECT_EQ(fd_lock_range(a_, 5, 0, 1), LOCK_BAD_TYPE);
  EXPECT_EQ(fd_lock_range(a_, 1, 64, 1), LOCK_OK);
  EXPECT_EQ(fd_lock_range(b_, 3, 64, 1), LOCK_OK);    // shared over shared
  EXPECT_EQ(fd_lock_range(b_, 2, 64, 1), LOCK_BUSY);  // exclusive over another's shared
  EXPECT_EQ(fd_lock_range(a_, 0, 64, 1), LOCK_OK);
  EXPECT_EQ(fd_lock_range(b_, 4, 64, 1), LOCK_OK);    // now b holds it alone
  EXPECT_EQ(fd_lock_range(a_, 1, 64, 1), LOCK_BUSY);
  EXPECT_EQ(fd_lock_range(-1, 1, 0, 1), 256 + EBADF);
}

TEST_F(BlockIoTest, TableKeepsRangesApart) {
  LockTable t, u;
  EXPECT_EQ(t.apply(a_, 2, 64, 1), LOCK_OK);
  EXPECT_EQ(t.apply(a_, 2, 65, 1), LOCK_OK);  // the kernel merges these two; the table does not
  EXPECT_EQ(t.apply(a_, 0, 64, 2), LOCK_NOT_HELD);
  EXPECT_EQ(t.apply(a_, 1, 64, 2), LOCK_NOT_HELD);  // would merge with the held ranges
  EXPECT_EQ(t.apply(a_, 0, 66, 1), LOCK_NOT_HELD);  // nobody holds it: an error, not a no-op
  EXPECT_EQ(t.apply(a_, 0, 64, 1), LOCK_OK);
  EXPECT_EQ(t.held(64, 1), 0);
  EXPECT_EQ(t.held(65, 1), 2);
  EXPECT_EQ(u.apply(b_, 2, 64, 1), LOCK_OK);    // released for real
  EXPECT_EQ(u.apply(b_, 2, 65, 1), LOCK_BUSY);  // still held by the other
  EXPECT_EQ(t.apply(a_, 1, 65, 1), LOCK_OK);    // downgraded in place
  EXPECT_EQ(t.held(65, 1), 1);
  EXPECT_EQ(u.apply(b_, 3, 65, 1), LOCK_OK);
  EXPECT_EQ(t.apply(a_, 9, 65, 1), LOCK_BAD_TYPE);
  close(a_);
  t.clear();  // closing the descriptor let go of everything
  EXPECT_TRUE(t.ranges().empty());
  a_ = open(path_.c_str(), O_RDWR);
  EXPECT_EQ(u.apply(b_, 4, 65, 1), LOCK_OK);
}

}  // namespace
}  // namespace tv::platform
