// Whether the tests run in the sanitizer tree (the environment variable
// TARVOK_SANITIZED, set by that pass). There every process is several times
// slower, and what the release pass already covers is not run again: the
// moving-block runs and the kernels' multi-megabyte results.
#pragma once
#include <cstdlib>

namespace tv::test {

inline bool sanitized_run() {
  static const bool on = [] {
    const char* s = std::getenv("TARVOK_SANITIZED");
    return s && *s && *s != '0';
  }();
  return on;
}

}  // namespace tv::test
