/*
 * Routes byte input and output by number: below kChannelFirst a call goes straight to the
 * platform's descriptor routines, from there up it goes through g_channels to a non-blocking
 * socket. channel_open fills a table entry, the fd_ calls look it up through socket_of, and
 * fd_close frees it. Since the sockets never block, reads and writes try first and wait in the
 * event loop only on EAGAIN.
 */
#include "extern/channel.h"

#include <cerrno>
#include <vector>

#include "platform/eventloop.h"
#include "platform/files.h"

namespace tv {

namespace {

// Channel k is number kChannelFirst + k; -1 marks a free entry.
std::vector<int> g_channels;

// With kChannelFirst 513, number 515 looks up entry 2; a freed entry or one past the table's end
// gives -1.
int socket_of(int d) {
  if (d < kChannelFirst) return -1;
  size_t k = static_cast<size_t>(d - kChannelFirst);
  return k < g_channels.size() ? g_channels[k] : -1;
}

}  // namespace

// Owns the socket from the call on: it is closed on failure too, so the caller must not close it
// again.
int channel_open(int socket_fd) {
  if (platform::os_set_nonblocking(socket_fd) < 0) {
    platform::os_close(socket_fd);
    return -1;
  }
  // The lowest free entry is reused, so a closed channel's number can later name another socket.
  for (size_t k = 0; k < g_channels.size(); ++k)
    if (g_channels[k] < 0) {
      g_channels[k] = socket_fd;
      return kChannelFirst + static_cast<int>(k);
    }
  if (g_channels.size() >= 65536) {
    platform::os_close(socket_fd);
    return -1;
  }
  g_channels.push_back(socket_fd);
  return kChannelFirst + static_cast<int>(g_channels.size() - 1);
}

bool channel_live(int d) { return socket_of(d) >= 0; }
int channel_socket(int d) { return socket_of(d); }

long fd_read(int d, void* buf, size_t n) {
  if (n == 0) return 0;
  int s = socket_of(d);
  if (s < 0) {
    if (d >= kChannelFirst || d < 0) {
      errno = EBADF;
      return -1;
    }
    return platform::os_read(d, buf, n);
  }
  for (;;) {
    long got = platform::os_recv(s, buf, n);
    // End of stream (0) and real errors leave here; only EAGAIN reaches the wait.
    if (got >= 0 || (errno != EAGAIN && errno != EINTR)) return got;
    if (errno == EINTR) continue;
    FdWait w = wait_readable(s, loop::kNever);
    if (w == FdWait::weak || w == FdWait::strong) {
      errno = EINTR;
      return -1;
    }
  }
}

long fd_write(int d, const void* buf, size_t n) {
  if (n == 0) return 0;
  int s = socket_of(d);
  if (s < 0 && (d >= kChannelFirst || d < 0)) {
    errno = EBADF;
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    long put = s >= 0 ? platform::os_send(s, p + done, n - done) : platform::os_write(d, p + done, n - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
      continue;
    }
    // A signal during the call just retries; an interrupt seen while waiting ends the write.
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      FdWait w = wait_ready(s >= 0 ? s : d, loop::EV_WRITE, loop::kNever);
      if (w == FdWait::weak || w == FdWait::strong) {
        errno = EINTR;
        return -1;
      }
      continue;
    }
    // A write of 0 bytes sets no errno, so one is supplied for the caller.
    if (put == 0) errno = EIO;
    return -1;
  }
  return static_cast<long>(n);
}

int64_t fd_seek(int d, int64_t offset, int origin) {
  if (d < 0 || d >= kChannelFirst) {
    errno = d < 0 ? EBADF : ESPIPE;
    return -1;
  }
  return platform::os_seek(d, offset, origin);
}

int fd_close(int d) {
  if (d < 0) {
    errno = EBADF;
    return -1;
  }
  int s = socket_of(d);
  if (s >= 0) {
    // Entries are marked free, not erased, since erasing would renumber the later channels.
    g_channels[static_cast<size_t>(d - kChannelFirst)] = -1;
    return platform::os_close(s);
  }
  if (d >= kChannelFirst) {
    errno = EBADF;
    return -1;
  }
  return platform::os_close(d);
}

long fd_available(int d) {
  int s = socket_of(d);
  if (s < 0) return -1;
  return platform::os_available(s);
}

FdWait fd_wait_readable(int d, int64_t deadline_ns) {
  int s = socket_of(d);
  return wait_readable(s >= 0 ? s : d, deadline_ns);
}

}  // namespace tv
