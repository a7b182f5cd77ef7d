// Ports and processors on descriptors the test makes: a terminal (openpty)
// is back in its own mode after an error that came while ⎕ARBIN had it raw,
// a read that blocks ends on an interrupt with the bytes read so far, and an
// interrupt that waits before a processor's call sends nothing.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>

#include "platform/eventloop.h"
#include "platform/process.h"
#include "platform/sys.h"
#include "platform/utf8.h"
#include "support/descriptors.h"
#include "support/engine_lines.h"
#include "ws/util.h"

namespace tv::test {
namespace {

std::u32string u32(const std::string& s) { return utf8_decode(s.c_str()); }

class ArbTest : public EngineLinesTest {};

TEST_F(ArbTest, TerminalModeIsRestoredAfterAnError) {
  int master = -1, slave = -1;
  ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
  struct termios before {};
  ASSERT_EQ(0, tcgetattr(slave, &before));
  ASSERT_TRUE(before.c_lflag & ICANON);
  // The port is raw while the data (256: no byte) is checked: DOMAIN ERROR.
  run({u32("(1 " + std::to_string(slave) + ") ⎕ARBIN 256")});
  ASSERT_EQ(std::vector<std::string>{"ERROR 11"}, engine_lines_shown());
  struct termios after {};
  ASSERT_EQ(0, tcgetattr(slave, &after));
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
  EXPECT_EQ(before.c_oflag, after.c_oflag);
  close(master);
  close(slave);
}

TEST_F(ArbTest, BlockedReadEndsOnInterrupt) {
  ASSERT_TRUE(loop::init());
  int p[2];
  ASSERT_EQ(0, pipe(p));
  ASSERT_EQ(2, write(p[1], "AB", 2));
  // An interrupt arrives while the read waits for the rest of its 10 bytes,
  // as the interrupt key's handler raises it.
  std::thread key([] {
    usleep(100000);
    raise_weak_interrupt();
  });
  run({u32("(10 " + std::to_string(p[0]) + ") ⎕ARBIN ⍬")});
  key.join();
  EXPECT_EQ(std::vector<std::string>{"65 66"}, engine_lines_shown());
  close(p[0]);
  close(p[1]);
}

// A port on a FIFO: a limit of 10 takes 10 bytes while more wait, the rest
// at the writer's end; a terminator list ends the read at its first byte.
TEST_F(ArbTest, FifoReadsUpToTheLimitOrTheEnd) {
  ASSERT_TRUE(loop::init());
  char dir[] = "/tmp/arbfifoXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/f";
  ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
  int rd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  int wr = open(path.c_str(), O_WRONLY);
  ASSERT_GE(rd, 0);
  ASSERT_GE(wr, 0);
  ASSERT_EQ(18, write(wr, "ab\ncd\r0123456789AB", 18));
  const std::string fd = std::to_string(rd);
  run({u32("((13 10) " + fd + ") ⎕ARBIN ⍬"), u32("((13 10) " + fd + ") ⎕ARBIN ⍬"),
       u32("(10 " + fd + ") ⎕ARBIN ⍬")});
  close(wr);
  run({u32("(10 " + fd + ") ⎕ARBIN ⍬")});
  EXPECT_EQ((std::vector<std::string>{"97 98 10", "99 100 13", "48 49 50 51 52 53 54 55 56 57", "65 66"}),
            engine_lines_shown());
  close(rd);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace tv::test

namespace tv::test {
namespace {

// Lines run with the nth call through the platform's table made to fail.
class FailingCallTest : public EngineLinesTest {
 protected:
  // The entry that failed; "" when the lines met no failure.
  std::string run_failing(int n, std::vector<std::u32string> lines) {
    engine_lines_shown().clear();
    platform::sys_fail_nth(n, EIO);
    run(std::move(lines));
    bool pending = platform::sys_fail_pending();
    std::string entry = platform::sys_failed_entry();
    platform::sys_fail_nth(0, 0);
    return pending ? std::string() : entry;
  }
};

class ApCallTest : public FailingCallTest {};

// An interrupt that waits when a processor's function is called ends the
// call with INTERRUPT before anything is sent: the next call is answered
// in step.
TEST_F(ApCallTest, InterruptPendingBeforeTheCallSendsNothing) {
  ASSERT_TRUE(loop::init());
  run({u32(std::string("'") + TARVOK_APTEST + "' ⎕CMD ''")});
  ASSERT_EQ(std::vector<std::string>{}, engine_lines_shown());
  g_interrupts_enabled = 1;
  raise_strong_interrupt();
  run({U"echo 1"});
  g_interrupts_enabled = 0;
  EXPECT_EQ(std::vector<std::string>{"ERROR 1003"}, engine_lines_shown());
  engine_lines_shown().clear();
  run({U"echo 2", U"⎕EX¨'echo' 'args' 'both' 'none' 'die' 'hang' 'greet'"});
  EXPECT_EQ((std::vector<std::string>{"2", " 1  1  1  1  1  1  1 "}), engine_lines_shown());
  // The processor ends at the end of its input, and the loop collects it.
  const int64_t deadline = loop::deadline_after_ms(5000);
  while (platform::processes_pending() && loop::wait(deadline) == loop::Wait::ready) {
  }
  EXPECT_EQ(0, platform::processes_pending());
}

// A processor that never answers does not hold the interpreter: a strong
// interrupt while the call waits ends the processor as lost, the call gives
// INTERRUPT, its functions leave their names and no process is left.
TEST_F(ApCallTest, StrongInterruptEndsAProcessorThatNeverAnswers) {
  ASSERT_TRUE(loop::init());
  run({u32(std::string("'") + TARVOK_APTEST + "' ⎕CMD ''")});
  ASSERT_EQ(std::vector<std::string>{}, engine_lines_shown());
  g_interrupts_enabled = 1;
  std::thread key([] {
    usleep(200000);
    raise_strong_interrupt();
  });
  run({U"hang 0"});
  key.join();
  g_interrupts_enabled = 0;
  EXPECT_EQ(std::vector<std::string>{"ERROR 1003"}, engine_lines_shown());
  engine_lines_shown().clear();
  run({U"⎕NC 'hang' 'echo' 'greet'"});
  EXPECT_EQ(std::vector<std::string>{"0 0 0"}, engine_lines_shown());
  const int64_t deadline = loop::deadline_after_ms(5000);
  while (platform::processes_pending() && loop::wait(deadline) == loop::Wait::ready) {
  }
  EXPECT_EQ(0, platform::processes_pending());
}

// Every system call of a command fails in turn (the nth call through the
// platform's table, n = 1, 2, ... until the command meets no failure): the
// command answers its line or an APL error, never hangs, and leaves no
// descriptor open and no child behind.
class ShellTest : public FailingCallTest {};

TEST_F(ShellTest, EverySystemCallOfACommandMayFail) {
  ASSERT_TRUE(loop::init());
  const std::vector<std::string> abc{"abc"}, error{"ERROR 11"};
  run({U"⊃⎕SH 'echo abc'"});
  ASSERT_EQ(abc, engine_lines_shown());
  size_t before = open_descriptors();
  std::set<std::string> failed;
  int n = 1;
  for (;; ++n) {
    std::string entry = run_failing(n, {U"⊃⎕SH 'echo abc'"});
    if (entry.empty()) {
      EXPECT_EQ(abc, engine_lines_shown());
      break;
    }
    failed.insert(entry);
    // What could not start, or whose output could not be read, is an
    // error; a failure the command can do without leaves its line.
    bool must_fail = entry == "pipe2" || entry == "spawn" || entry == "read";
    EXPECT_EQ(must_fail ? error : engine_lines_shown() == error ? error : abc, engine_lines_shown()) << n << " " << entry;
    const int64_t deadline = loop::deadline_after_ms(5000);
    while (platform::processes_pending() && loop::wait(deadline) == loop::Wait::ready) {
    }
    EXPECT_EQ(0, platform::processes_pending()) << n << " " << entry;
    EXPECT_EQ(before, open_descriptors()) << n << " " << entry;
  }
  for (const char* entry : {"pipe2", "spawn", "close", "read", "epoll_ctl", "epoll_wait", "pidfd_open"})
    EXPECT_TRUE(failed.count(entry)) << entry;
}

// A command the shell cannot find or run did not start: DOMAIN ERROR, as
// for one that cannot be started at all. One that ran and wrote before a
// later part was not found gives what it wrote; a status of its own is no
// error.
TEST_F(ShellTest, ACommandNotFoundIsAnError) {
  ASSERT_TRUE(loop::init());
  const struct {
    const char32_t* line;
    std::vector<std::string> shown;
  } kCases[] = {
      {U"⎕SH 'tarvok-no-such-command'", {"ERROR 11"}},
      {U"⎕CMD 'tarvok-no-such-command 2>/dev/null'", {"ERROR 11"}},
      {U"⎕SH '/dev/null'", {"ERROR 11"}},  // there, but not a program
      {U"⎕SH 'echo a; tarvok-no-such-command'", {" a "}},
      {U"⍴⎕SH 'exit 3'", {"0"}},
  };
  for (const auto& k : kCases) {
    engine_lines_shown().clear();
    run({k.line});
    EXPECT_EQ(k.shown, engine_lines_shown()) << utf8_string(k.line);
  }
  const int64_t deadline = loop::deadline_after_ms(5000);
  while (platform::processes_pending() && loop::wait(deadline) == loop::Wait::ready) {
  }
  EXPECT_EQ(0, platform::processes_pending());
}

// The same for a processor: started, called over its socket and let go,
// with each system call failing in turn. Each step answers what the
// processor answers or an APL error, and leaves no process behind.
TEST_F(ApCallTest, EverySystemCallOfAProcessorsCallMayFail) {
  ASSERT_TRUE(loop::init());
  const std::u32string start = u32(std::string("'") + TARVOK_APTEST + "' ⎕CMD ''");
  size_t before = open_descriptors();
  std::set<std::string> failed;
  int n = 1;
  for (;; ++n) {
    std::string entry = run_failing(n, {start, U"echo 7"});
    std::vector<std::string> shown = engine_lines_shown();
    ASSERT_FALSE(shown.empty()) << n << " " << entry;
    EXPECT_TRUE(shown.back() == "7" || shown.back().rfind("ERROR ", 0) == 0) << n << " " << entry << ": " << shown.back();
    run({U"⎕EX¨'echo' 'args' 'both' 'none' 'die' 'hang' 'greet'"});
    const int64_t deadline = loop::deadline_after_ms(5000);
    while (platform::processes_pending() && loop::wait(deadline) == loop::Wait::ready) {
    }
    EXPECT_EQ(0, platform::processes_pending()) << n << " " << entry;
    EXPECT_EQ(before, open_descriptors()) << n << " " << entry;
    if (entry.empty()) {
      EXPECT_EQ(std::vector<std::string>{"7"}, shown);
      break;
    }
    failed.insert(entry);
  }
  // Which calls come later depends on when the processor answers.
  for (const char* entry : {"socketpair", "fcntl", "spawn", "recv"}) EXPECT_TRUE(failed.count(entry)) << entry;
}

}  // namespace
}  // namespace tv::test
