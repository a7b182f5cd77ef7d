// A fixture for tests that make files: each test runs in a fresh directory
// of its own under /tmp, which is removed once every file is untied.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/engine_lines.h"

namespace tv::test {

class FileDirTest : public EngineLinesTest {
 protected:
  void SetUp() override {
    EngineLinesTest::SetUp();
    char tmpl[] = "/tmp/tarvokfilesXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    ASSERT_EQ(0, chdir(dir_.c_str()));
  }
  void TearDown() override {
    run({U"⎕FUNTIE ⎕FNUMS", U"⎕NUNTIE ⎕NNUMS"});
    EngineLinesTest::TearDown();
    std::string cmd = "rm -rf " + dir_;
    (void)std::system(cmd.c_str());
  }
  // Runs the lines and returns what they showed.
  std::vector<std::string> shown(std::vector<std::u32string> lines) {
    engine_lines_shown().clear();
    run(std::move(lines));
    return engine_lines_shown();
  }
  std::string dir_;
};

}  // namespace tv::test
