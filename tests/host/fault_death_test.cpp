// A fault of the interpreter's own code, in a forked copy of this test: a
// null write writes an aplcore and ends with exit code 3; a second fault
// while the aplcore is being written ends the process at once, also with 3.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/syserror.h"
#include "support/ws_fixture.h"

namespace tv::test {
namespace {

class FaultDeath : public WsTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WsTest::SetUp();
    // The copy that dies is started anew by this process: it takes its
    // parent's folder, as it is.
    child_ = ::testing::internal::InDeathTestChild();
    dir_ = ::testing::TempDir() + "tarvok_fault_" + std::to_string(child_ ? getppid() : getpid());
    if (!child_) {
      ASSERT_EQ(0, system(("rm -rf " + dir_ + " && mkdir -p " + dir_).c_str()));
    }
  }
  void TearDown() override {
    if (!child_) {
      ASSERT_EQ(0, system(("rm -rf " + dir_).c_str()));
    }
    WsTest::TearDown();
  }
  // In the child: the aplcore goes to the test's folder, faults are ours.
  void arm() {
    if (chdir(dir_.c_str()) != 0) _exit(99);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    g_syserror_trapped = 0;
    syserror_prime();
  }
  std::string dir_;
  bool child_ = false;
};

[[gnu::noinline]] void null_write() {
  volatile int* volatile p = nullptr;  // read back: the write is not known to go to null
  *p = 1;
}

TEST_F(FaultDeath, NullWriteWritesAnAplcoreAndEndsWith3) {
  EXPECT_EXIT(
      {
        arm();
        null_write();
      },
      ::testing::ExitedWithCode(3), "Syserror: 999 code: [0-9]+\nAn aplcore file \".*/aplcore\" has been created.");
  std::ifstream in(dir_ + "/aplcore", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("!ExceptionCode:"), std::string::npos);
  EXPECT_NE(s.str().find("0x0000000b"), std::string::npos);
  EXPECT_NE(s.str().find("APLStack: END."), std::string::npos);
}

TEST_F(FaultDeath, AFaultWhileTheAplcoreIsWrittenEndsAtOnce) {
  // The aplcore's name is a FIFO nobody reads: its open waits, and another
  // thread's fault arrives meanwhile.
  if (!child_) {
    ASSERT_EQ(0, mkfifo((dir_ + "/aplcore").c_str(), 0600));
  }
  EXPECT_EXIT(
      {
        arm();
        static pthread_t main_thread = pthread_self();
        pthread_t t;
        pthread_create(
            &t, nullptr,
            [](void*) -> void* {
              usleep(200 * 1000);
              pthread_kill(main_thread, SIGSEGV);
              sleep(30);  // not reached when the handler ends the process
              return nullptr;
            },
            nullptr);
        null_write();
      },
      ::testing::ExitedWithCode(3), "^$");
}

}  // namespace
}  // namespace tv::test
