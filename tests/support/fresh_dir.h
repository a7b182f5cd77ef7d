// A test's folder named by its process number, made empty first: the
// number of a process long gone comes round again, and what that process
// left there (a registry, settings, workspaces) would be read as this
// test's own. `drop_dir` takes it away when the test is done, so that runs
// do not leave thousands of folders behind.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tv::test {

inline void fresh_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
}

inline void drop_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace tv::test
