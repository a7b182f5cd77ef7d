// Stream channels for isolates (see isochan.h).
#include "platform/isochan.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sys.h"

namespace tv::platform {

namespace {

// No name lookup happens here: apart from the literal "localhost", a host must parse as a dotted
// address.
bool ipv4_of(const std::string& host, in_addr* out) {
  if (host == "localhost") {
    out->s_addr = htonl(INADDR_LOOPBACK);
    return true;
  }
  return inet_pton(AF_INET, host.c_str(), out) == 1;
}

bool is_loopback(const in_addr& a) { return (ntohl(a.s_addr) >> 24) == 127; }

}  // namespace

long chan_read_some(int fd, void* buf, size_t n) {
  for (;;) {
    // MSG_DONTWAIT covers this call alone, so the descriptor itself may still be in blocking mode.
    ssize_t got = sys().recv(fd, buf, n, MSG_DONTWAIT);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    return -2;
  }
}

// After false, part of the data may already have been sent, since the loop advances past each
// partial send.
bool chan_write_all(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n) {
    ssize_t put = sys().send(fd, p, n, MSG_NOSIGNAL);
    if (put > 0) {
      p += put;
      n -= static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pf{fd, POLLOUT, 0};
      // A timeout or a hang-up both lead back to send, which either makes progress or reports the
      // real error.
      if (sys().poll(&pf, 1, 1000) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

int chan_dup_above(int fd, int min) { return sys().fcntl(fd, F_DUPFD_CLOEXEC, min); }

void chan_close(int fd) {
  if (fd >= 0) sys().close(fd);
}

bool chan_nonblocking(int fd) {
  int fl = sys().fcntl(fd, F_GETFL, 0);
  // Reading the flags first keeps those already set; they belong to the open socket, so duplicates
  // of fd become non-blocking too.
  return fl >= 0 && sys().fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

int chan_listen(const std::string& host, int port, bool allow_remote, int* bound) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (!ipv4_of(host, &a.sin_addr) || port < 0 || port > 65535) return -1;
  if (!allow_remote && !is_loopback(a.sin_addr)) return -1;
  a.sin_port = htons(static_cast<uint16_t>(port));
  int s = sys().socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  sys().setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof a;
  // getsockname overwrites a with the address really bound, which is how a request for port 0
  // yields the port the kernel chose.
  if (sys().bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || sys().listen(s, SOMAXCONN) != 0 ||
      sys().getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    sys().close(s);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return s;
}

int chan_accept(int listener, bool* loopback) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  for (;;) {
    int c = sys().accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (c >= 0) {
      *loopback = a.sin_family == AF_INET && is_loopback(a.sin_addr);
      return c;
    }
    if (errno != EINTR) return -1;
  }
}

int chan_connect(const std::string& host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 is refused here, whereas chan_listen takes it as a request for any free port.
  if (!ipv4_of(host, &a.sin_addr) || port <= 0 || port > 65535) return -1;
  a.sin_port = htons(static_cast<uint16_t>(port));
  int s = sys().socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  for (;;) {
    if (sys().connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    if (errno != EINTR) break;
  }
  sys().close(s);
  return -1;
}

void chan_die_with_parent() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Checked after the prctl: a parent that ended before it triggers no signal, and only the
  // changed parent id reveals that.
  if (::getppid() == 1) ::_exit(0);
}

}  // namespace tv::platform

namespace tv::platform {
void chan_env_clear(const char* name) { ::unsetenv(name); }

// When the open fails, *out keeps its old content.
bool chan_read_small_file(const std::string& path, std::string* out, size_t cap) {
  int fd = sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  out->clear();
  char buf[512];
  while (out->size() < cap) {
    ssize_t got = sys().read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out->append(buf, static_cast<size_t>(got));
  }
  sys().close(fd);
  // Whole blocks can overshoot: with cap 600, two reads of 512 give 1024 bytes, cut back to 600.
  if (out->size() > cap) out->resize(cap);
  return true;
}
}  // namespace tv::platform
