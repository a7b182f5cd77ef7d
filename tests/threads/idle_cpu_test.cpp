// Waiting APL threads cost no processor time: a hundred threads in ⎕TGET
// for two seconds use well under a tenth of a second of it (no wait spins),
// and a wait inside a nested run (a constructor) blocks as any other does.
#include <sys/resource.h>

#include <chrono>

#include "platform/eventloop.h"
#include "support/engine_lines.h"

namespace tv::test {
namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class IdleCpuTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    loop::init();
  }
};

TEST_F(IdleCpuTest, AHundredThreadsInTgetUseAlmostNoProcessor) {
  run({U"t←{2 ⎕TGET 1}&¨⍳100"});
  const double before = cpu_seconds();
  run({U"≢⎕TSYNC t"});
  const double used = cpu_seconds() - before;
  EXPECT_EQ((std::vector<std::string>{"100"}), engine_lines_shown());
  EXPECT_LT(used, 0.1);
}

// Each wait lasts about half a second inside a constructor (a nested run of
// the engine) while another thread or a time-out ends it.
TEST_F(IdleCpuTest, WaitsInsideAConstructorBlockWithoutSpinning) {
  struct Case {
    const char* what;
    std::u32string setup;
    std::vector<std::u32string> body;
    std::vector<std::string> shown;
  } cases[] = {
      {"⎕TGET time-out", U"0", {U"⎕←⍴0.5 ⎕TGET 9"}, {"0"}},
      {"a future", U"w←{⎕DL 0.5 ⋄ 41} ⋄ fut←'w'(2504⌶)0", {U"⎕←#.fut+1"}, {"42"}},
      {"⎕TSYNC", U"0", {U"⎕←⎕TSYNC {⎕DL 0.5 ⋄ 7}&0"}, {"7"}},
      {":Hold", U"⎕FX 'r←HoldOn' ':Hold ''x''' '⎕DL 0.5' ':EndHold' 'r←0' ⋄ t←{HoldOn}&0",
       // The holder's result (0, shown as it ends) comes first.
       {U":Hold 'x'", U"⎕←'held'", U":EndHold"}, {"0", "held"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u32string fix = U"⎕FIX ':Class C' '∇make' ':Implements Constructor' ':Access Public'";
    for (const std::u32string& line : c.body) {
      fix += U" '";
      for (char32_t ch : line) fix += ch == U'\'' ? std::u32string(U"''") : std::u32string(1, ch);
      fix += U"'";
    }
    run({fix + U" '∇' ':EndClass'", c.setup});
    engine_lines_shown().clear();
    const double before = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    run({U"c←⎕NEW C"});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double used = cpu_seconds() - before;
    EXPECT_EQ(c.shown, engine_lines_shown());
    EXPECT_GE(wall, 0.4);
    EXPECT_LT(used, 0.1);
    run({U"⎕TKILL ⎕TNUMS~0 ⋄ ⎕EX 'C' 'c' 't'"});
  }
}

}  // namespace
}  // namespace tv::test
