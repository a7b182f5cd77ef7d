// The interpreter's folder a bound file stores as its resource
// BR_ENGINE_FOLDER (persist/bound.h), read from the open file with the
// trailer and each directory entry's bounds checked; "" when there is none
// or the file does not hold together. Used by the small launchers of bound
// files (the NativeExe launcher, the in-process server stub), which find the
// interpreter before any of it is loaded: programs of their own, which read
// the file with the system's calls directly.
#pragma once
#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "persist/bound.h"

namespace tv {

inline std::string bound_stored_folder(int fd) {
  off_t size = lseek(fd, 0, SEEK_END);
  uint8_t t[kBoundTrailer];
  if (size < static_cast<off_t>(sizeof t) || pread(fd, t, sizeof t, size - static_cast<off_t>(sizeof t)) != sizeof t ||
      std::memcmp(t + 24, kBoundMagic, 8) != 0)
    return "";
  uint64_t program, dir;
  uint32_t count;
  std::memcpy(&program, t, 8);
  std::memcpy(&dir, t + 8, 8);
  std::memcpy(&count, t + 16, 4);
  uint64_t end = static_cast<uint64_t>(size) - sizeof t;
  if (count > 4096 || program > dir || dir > end || end - dir != uint64_t{count} * kBoundEntry) return "";
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[kBoundEntry];
    if (pread(fd, e, sizeof e, static_cast<off_t>(dir + uint64_t{i} * sizeof e)) != sizeof e) return "";
    uint32_t type;
    uint64_t at, n;
    std::memcpy(&type, e, 4);
    std::memcpy(&at, e + 8, 8);
    std::memcpy(&n, e + 16, 8);
    if (type != BR_ENGINE_FOLDER || at > dir - program || n > dir - program - at || n > PATH_MAX) continue;
    std::string f(n, '\0');
    if (pread(fd, f.data(), n, static_cast<off_t>(program + at)) != static_cast<ssize_t>(n)) return "";
    return f;
  }
  return "";
}

}  // namespace tv
