/*
 * Fills a buffer from getrandom, looping until every byte has arrived, because a call can be
 * interrupted or deliver fewer than asked.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace tv::platform {

int random_bytes(void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno ? errno : EIO;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace tv::platform
