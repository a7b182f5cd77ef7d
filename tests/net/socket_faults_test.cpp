// Two sockets of one interpreter talk over loopback (a listener, a client
// that connects, sends, is answered and closes) while every system call
// fails in turn: the nth call through the platform's table, n = 1, 2, ...
// until a run meets no failure. Each step gives the conversation or an
// error (an APL error or a TCPError event, on which the program lets both
// sockets go), never hangs, and leaves no descriptor open and no socket
// object behind.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/sys.h"
#include "support/descriptors.h"
#include "support/engine_lines.h"
#include "ws/util.h"

namespace tv::test {
namespace {

// Interrupts the lines when they have not ended by the deadline (a hang).
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mu_);
          if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
          fired_ = true;
          // Until the lines end: one interrupt may come while nothing waits.
          while (!cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; }))
            raise_strong_interrupt();
        }) {}
  // Whether it had to interrupt.
  bool finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false, fired_ = false;
  std::thread thread_;
};

class SocketFaultTest : public EngineLinesTest {};

TEST_F(SocketFaultTest, EverySystemCallOfAConversationMayFail) {
  run({U"{}⎕FX'r←srecv m' 'log,←⊂''server got: '',3⊃m' '{}2 ⎕NQ(⊃m)''TCPSend'' (''echo:'',3⊃m)' 'r←1'",
       U"{}⎕FX'conn m' 'log,←⊂''connected''' '{}2 ⎕NQ''C'' ''TCPSend'' ''hello'''",
       U"{}⎕FX'crecv m' 'log,←⊂''client got: '',3⊃m' '''C''⎕WS''TargetState'' ''Closed'''",
       U"{}⎕FX'closed m' 'log,←⊂''closed'''", U"{}⎕FX'err m' 'log,←⊂''error''' '⎕EX 2 1⍴''SC'''"});
  const std::vector<std::u32string> talk = {
      U"log←0⍴⊂''",
      U"'S'⎕WC'TCPSocket' ('LocalPort' 0) ('Event' ('TCPRecv' 'srecv')('TCPClose' 'closed')('TCPError' 'err'))",
      U"'C'⎕WC'TCPSocket' ('RemoteAddr' '127.0.0.1') ('RemotePort' ('S'⎕WG'LocalPort')) ('Event' ('TCPConnect' "
      U"'conn')('TCPRecv' 'crecv')('TCPClose' 'closed')('TCPError' 'err'))",
      U"{}⎕DQ(,'S')(,'C')",
      U"⎕EX 2 1⍴'SC'",
      U"↑log",
      U"⎕NC 2 1⍴'SC'",
  };
  // The log's rows, and no socket object left.
  const std::vector<std::string> heard = {"connected             ", "server got: hello     ", "client got: echo:hello",
                                          "closed                ", "closed                ", "0 0"};
  // The watchdog's interrupt reaches a ⎕DQ that waits.
  struct InterruptsOn {
    InterruptsOn() { g_interrupts_enabled = 1; }
    ~InterruptsOn() { g_interrupts_enabled = 0; }
  } interrupts_on;
  run(talk);
  ASSERT_EQ(heard, engine_lines_shown());
  const size_t before = open_descriptors();
  std::set<std::string> failed;
  int n = 1;
  for (;; ++n) {
    engine_lines_shown().clear();
    Watchdog watchdog(std::chrono::seconds(10));
    platform::sys_fail_nth(n, EIO);
    run(talk);
    const bool pending = platform::sys_fail_pending();
    const std::string entry = pending ? std::string() : platform::sys_failed_entry();
    platform::sys_fail_nth(0, 0);
    const bool hung = watchdog.finish();
    g_strong_interrupt = 0;  // one the watchdog raised after the lines ended
    g_interrupt_pending = 0;
    const std::vector<std::string> shown = engine_lines_shown();
    std::string said;
    for (const std::string& s : shown) said += "\n  " + s;
    EXPECT_FALSE(hung) << n << " " << entry << ": the conversation did not end within 10 s:" << said;
    if (entry.empty()) {
      EXPECT_EQ(heard, shown);
      break;
    }
    failed.insert(entry);
    // The whole conversation, or an error somewhere in it.
    ASSERT_FALSE(shown.empty()) << n << " " << entry;
    bool error = false;
    for (const std::string& s : shown) error = error || s.rfind("ERROR ", 0) == 0 || s.find("error") != std::string::npos;
    EXPECT_TRUE(error || shown == heard) << n << " " << entry << ":" << said;
    engine_lines_shown().clear();
    run({U"⎕EX 2 1⍴'SC'", U"⎕NC 2 1⍴'SC'"});
    EXPECT_EQ(std::vector<std::string>{"0 0"}, engine_lines_shown()) << n << " " << entry;
    EXPECT_EQ(before, open_descriptors()) << n << " " << entry;
  }
  for (const char* entry : {"socket", "bind", "listen", "connect", "accept4", "send", "recvfrom", "close", "epoll_ctl"})
    EXPECT_TRUE(failed.count(entry)) << entry;
}

}  // namespace
}  // namespace tv::test
