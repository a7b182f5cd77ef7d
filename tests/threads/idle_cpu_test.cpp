// Waiting APL threads cost no processor time: a hundred threads in ⎕TGET
// for two seconds use well under a tenth of a second of it (no wait spins).
#include <sys/resource.h>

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

}  // namespace
}  // namespace tv::test
