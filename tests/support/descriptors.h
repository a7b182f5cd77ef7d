// How many descriptors the process holds (for tests that check a failure
// left none open).
#pragma once

#include <dirent.h>

#include <cstddef>

namespace tv::test {

inline size_t open_descriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace tv::test
