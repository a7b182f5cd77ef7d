// A flush to disk that fails while a file is restructured (compaction by
// ⎕FRESIZE, a transaction's start) is an error of the operation, and
// nothing is lost: each flush of the operation fails in turn, the
// operation reports it, and the file then holds every component, compacts
// and checks clean.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "support/file_dir.h"

namespace tv::test {
namespace {

// The nth flush to disk from now fails (0: none); flushes counts them.
int g_fail_flush = 0;
int g_flushes = 0;
int (*g_real_fdatasync)(int) = nullptr;

int counted_fdatasync(int fd) {
  if (++g_flushes == g_fail_flush) {
    errno = EIO;
    return -1;
  }
  return g_real_fdatasync(fd);
}

class RestructureFaultsTest : public FileDirTest {
 protected:
  void SetUp() override {
    FileDirTest::SetUp();
    g_real_fdatasync = platform::sys().fdatasync;
    platform::sys().fdatasync = counted_fdatasync;
  }
  void TearDown() override {
    platform::sys_reset();
    run({U"{}3320⌶ 0"});  // no transaction left for the tests after
    FileDirTest::TearDown();
  }
  static std::u32string num(long n) {
    std::u32string s;
    for (char ch : std::to_string(n)) s += static_cast<char32_t>(ch);
    return s;
  }
  // Runs the line with the nth flush failing; the flushes it made.
  int run_failing(int n, const std::u32string& line) {
    g_flushes = 0;
    g_fail_flush = n;
    run({line});
    g_fail_flush = 0;
    return g_flushes;
  }
};

TEST_F(RestructureFaultsTest, EveryFailedFlushOfACompactionIsAnErrorAndLosesNothing) {
  // Components of two sizes, the front dropped and every third one
  // replaced by a larger one: holes all over, blocks to slide and to park.
  const std::u32string want = U"({⍵∊5+3×⍳8:⍵+⍳300 ⋄ ⍵+⍳50+⍵|7}¨5+⍳25)≡⎕FREAD 1 (5+⍳25)";
  const std::vector<std::string> yes = {"1"};
  // Compaction flushes alike at every journaling level but 3's commits.
  for (int j : {0, 3}) {
    SCOPED_TRACE("J " + std::to_string(j));
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE("flush " + std::to_string(n));
      run({U"⎕FUNTIE ⎕FNUMS", U"_←{0::0 ⋄ ⍵ ⎕FERASE ⍵ ⎕FTIE 0}'f'",
           U"'f' (⎕FCREATE⍠'J' " + num(j) + U") 1 ⋄ {}{(⍵+⍳50+⍵|7) ⎕FAPPEND 1}¨⍳30 ⋄ {}⎕FDROP 1 5 ⋄ "
           U"{}{(⍵+⍳300) ⎕FREPLACE 1 ⍵}¨5+3×⍳8"});
      const int made = run_failing(n, U"E←{0::⎕EN ⋄ 0⊣⎕FRESIZE 1}0");
      if (made < n) {
        // Every flush of the compaction went through: it succeeded.
        EXPECT_EQ(std::vector<std::string>{"0"}, shown({U"E"}));
        break;
      }
      EXPECT_NE(std::vector<std::string>{"0"}, shown({U"E"})) << "a failed flush went unseen";
      // The tie and the file still hold every component.
      EXPECT_EQ(yes, shown({want}));
      run({U"⎕FUNTIE 1 ⋄ 'f' ⎕FTIE 1"});
      EXPECT_EQ(yes, shown({want}));
      // The next compaction finishes the job.
      EXPECT_EQ(yes, shown({U"1⊣⎕FRESIZE 1 ⋄ ⎕FUNTIE 1"}));
      EXPECT_EQ(std::vector<std::string>{""}, shown({U"⎕FCHK 'f'"}));
      run({U"'f' ⎕FTIE 1"});
      EXPECT_EQ(yes, shown({want}));
    }
    EXPECT_GE(n, 4) << "a compaction flushes at least three times";
  }
}

TEST_F(RestructureFaultsTest, EveryFailedFlushOfATransactionsStartIsAnError) {
  // A write outside the transaction to a file with B at J 2 and 3 first
  // copies the header for the transaction's readers, flushed before the
  // header says the copy holds the transaction's data.
  for (int j : {2, 3}) {
    SCOPED_TRACE("J " + std::to_string(j));
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE("flush " + std::to_string(n));
      run({U"⎕FUNTIE ⎕FNUMS ⋄ 3320⌶ 0", U"_←{0::0 ⋄ ⍵ ⎕FERASE ⍵ ⎕FTIE 0}'t'",
           U"'t' (⎕FCREATE⍠('B' 1)('J' " + num(j) + U")) 1 ⋄ {}{(⍳⍵) ⎕FAPPEND 1}¨⍳5 ⋄ {}3320⌶ 42"});
      const int made = run_failing(n, U"E←{0::⎕EN ⋄ 0⊣'six' ⎕FAPPEND 1}0");
      if (made < n) {
        EXPECT_EQ(std::vector<std::string>{"0"}, shown({U"E"}));
        break;
      }
      EXPECT_NE(std::vector<std::string>{"0"}, shown({U"E"})) << "a failed flush went unseen";
      // The file holds what was acknowledged, takes the append now, and
      // checks clean.
      run({U"3320⌶ 0 ⋄ ⎕FUNTIE 1 ⋄ 't' ⎕FTIE 1"});
      // (the failed append may have been made before its flush failed)
      EXPECT_EQ(std::vector<std::string>{"1"},
                shown({U"((⍳¨⍳5),(6<2⊃⎕FSIZE 1)/⊂'six')≡⎕FREAD 1 (⍳¯1+2⊃⎕FSIZE 1)"}));
      EXPECT_EQ(std::vector<std::string>{"1"}, shown({U"'seven'≡⎕FREAD 1 ('seven' ⎕FAPPEND 1)"}));
      run({U"⎕FUNTIE 1"});
      EXPECT_EQ(std::vector<std::string>{""}, shown({U"⎕FCHK 't'"}));
    }
    EXPECT_GE(n, 3);
  }
}

}  // namespace
}  // namespace tv::test
