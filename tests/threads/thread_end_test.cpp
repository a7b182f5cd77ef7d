// A Ctrl-C that comes while an APL thread ends (its function has returned;
// its value goes to its future, to a ⎕TSYNC or to the session) is not taken
// there, where nothing could handle it: it stays pending and thread 0, the
// thread that runs next, is interrupted.
#include "platform/eventloop.h"
#include "support/engine_lines.h"
#include "threads/aplthreads.h"

namespace tv::test {
namespace {

class ThreadEndTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    loop::init();
    saved_enabled_ = g_interrupts_enabled;
    g_interrupts_enabled = 1;
    // The interrupt arrives as a thread's function returns, or as its
    // error is signalled.
    g_services.profile_event = [](int kind, Ref) {
      if (kind == 1 && thread_current_tid() != 0) g_interrupt_pending = 1;
    };
    dmx_before() = g_services.build_dmx;
    g_services.build_dmx = [](int en, int msgno, int oserr, const char* file, int line) {
      dmx_before()(en, msgno, oserr, file, line);
      if (thread_current_tid() != 0) g_interrupt_pending = 1;
    };
  }
  using DmxFn = void (*)(int, int, int, const char*, int);
  static DmxFn& dmx_before() {
    static DmxFn f = nullptr;
    return f;
  }
  void TearDown() override {
    g_services.build_dmx = dmx_before();
    g_interrupt_pending = 0;
    g_interrupts_enabled = saved_enabled_;
    EngineLinesTest::TearDown();
  }
  int saved_enabled_ = 0;
};

TEST_F(ThreadEndTest, AnInterruptAtAThreadsEndStaysForThreadZero) {
  struct Case {
    const char32_t* line;
    std::vector<std::string> shown;
  } cases[] = {
      // The result shown by the session.
      {U"t←f&5 ⋄ ⎕DL 0.05", {"5", "ERROR 1003"}},
      // The error of a future, kept with its message (thread 0 takes the
      // interrupt as it signals the FUTURE ERROR).
      {U"x←'g'(2504⌶)0 ⋄ x", {"ERROR 86"}},
  };
  for (const Case& c : cases) {
    g_interrupt_pending = 0;
    engine_lines_shown().clear();
    run({U"{}⎕FX¨('r←f x' 'r←x')('r←g x' 'r←÷x')", c.line});
    EXPECT_EQ(c.shown, engine_lines_shown()) << utf8_string(c.line);
    EXPECT_EQ(0, g_interrupt_pending) << utf8_string(c.line);
  }
  g_interrupt_pending = 0;
  engine_lines_shown().clear();
  run({U"{0::⎕DMX.Message ⋄ x}0", U"⎕TNUMS"});
  EXPECT_EQ((std::vector<std::string>{"Divide by zero", "0"}), engine_lines_shown());
}

}  // namespace
}  // namespace tv::test
