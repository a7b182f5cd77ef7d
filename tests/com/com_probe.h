// A probe I-beam for the COM tests: APL lines hand it a value, the test's
// function converts it and may leave a value to show.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "support/engine_lines.h"
#include "sysfn/ibeam.h"

namespace tv::test {

constexpr int32_t kProbeIbeam = 77001;

inline std::function<Ref(Ref)>& com_probe() {
  static std::function<Ref(Ref)> f;
  return f;
}

inline void com_probe_service(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  Ref r = com_probe()(v);
  if (r) slot_set(sys_slot(SLOT_RESULT), r);
}

class ComTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    ibeam_register(kProbeIbeam, com_probe_service);
  }
  void TearDown() override {
    com_probe() = nullptr;
    EngineLinesTest::TearDown();
  }
  // What the lines show, one string per line.
  std::vector<std::string> lines(std::vector<std::u32string> l) {
    engine_lines_shown().clear();
    run(std::move(l));
    return engine_lines_shown();
  }
  // The lines shown for probing the value of expr with f.
  std::vector<std::string> probe(const std::u32string& expr, std::function<Ref(Ref)> f,
                                 std::vector<std::u32string> before = {}) {
    com_probe() = std::move(f);
    before.push_back(U"77001⌶" + expr);
    return lines(before);
  }
};

}  // namespace tv::test
