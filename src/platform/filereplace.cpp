/*
 * Writes all bytes to a sibling whose name carries the process id, then renames it over the
 * target. The close result counts too, since a delayed write error can surface there.
 */
#include "platform/filereplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/sys.h"

namespace tv::platform {

bool file_write_replace(const char* path, const std::string& bytes) {
  std::string tmp = std::string(path) + "." + std::to_string(getpid()) + ".tmp";
  int fd = sys().open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size();) {
    ssize_t n = sys().write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes is a failure, or the loop could spin forever.
    if (n <= 0) ok = false;
    else at += static_cast<size_t>(n);
  }
  ok = sys().close(fd) == 0 && ok;
  if (ok) ok = sys().rename(tmp.c_str(), path) == 0;
  if (!ok) sys().unlink(tmp.c_str());
  return ok;
}

}  // namespace tv::platform
