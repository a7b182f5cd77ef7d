// IPv4 sockets (see netsock.h).
#include "platform/netsock.h"
#include "platform/sys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv::netsock {

namespace {

// Both values are stored as given, with no htons or htonl, because callers already hold them in
// network byte order.
sockaddr_in make_addr(uint32_t addr, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = addr;
  a.sin_port = port;
  return a;
}

// Has to run straight after the failed call, before anything else changes errno. EIO stands in for
// an errno of 0, so a failure can't come back as 0 and pass for success.
int fail() { return -(errno ? errno : EIO); }

}  // namespace

int open_socket(bool udp) {
  // Both flags are set as the socket is made, so no child started by another thread can inherit
  // the descriptor in between.
  int fd = platform::sys().socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd < 0 ? fail() : fd;
}

int close_socket(int fd) { return platform::sys().close(fd) < 0 ? fail() : 0; }

int bind_to(int fd, uint32_t addr, uint16_t port, bool reuse) {
  // The option has to be set before bind, which is where the address conflict is judged.
  if (reuse) {
    int one = 1;
    platform::sys().setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in a = make_addr(addr, port);
  return platform::sys().bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ? fail() : 0;
}

int listen_on(int fd, int backlog) { return platform::sys().listen(fd, backlog) < 0 ? fail() : 0; }

int accept_from(int fd, uint32_t* addr, uint16_t* port) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  // On Linux an accepted socket doesn't inherit the listener's non-blocking mode, so the flags are
  // asked for again. A peer address shorter than sockaddr_in is reported as address 0 and port 0.
  int c = platform::sys().accept4(fd, reinterpret_cast<sockaddr*>(&a), &n, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (c < 0) return fail();
  *addr = n >= sizeof a ? a.sin_addr.s_addr : 0;
  *port = n >= sizeof a ? a.sin_port : 0;
  return c;
}

// The socket is non-blocking, so a stream connection usually gives −EINPROGRESS; once the socket
// turns writable, pending_error tells how it ended.
int connect_to(int fd, uint32_t addr, uint16_t port) {
  sockaddr_in a = make_addr(addr, port);
  return platform::sys().connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ? fail() : 0;
}

// Reading SO_ERROR also clears it: a second call gives 0 unless a new error has come up, so the
// caller must keep the first answer.
int pending_error(int fd) {
  int e = 0;
  socklen_t n = sizeof e;
  if (platform::sys().getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &n) < 0) return errno;
  return e;
}

int is_listening(int fd) {
  int v = 0;
  socklen_t n = sizeof v;
  if (platform::sys().getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &v, &n) < 0) return fail();
  return v != 0;
}

int socket_type(int fd) {
  int v = 0;
  socklen_t n = sizeof v;
  if (platform::sys().getsockopt(fd, SOL_SOCKET, SO_TYPE, &v, &n) < 0) return fail();
  // A socket of another type gives 0.
  return v == SOCK_STREAM ? 1 : v == SOCK_DGRAM ? 2 : 0;
}

int keep_alive(int fd) {
  int one = 1;
  return platform::sys().setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) < 0 ? fail() : 0;
}

// The udp flag picks the call; for a stream, addr and port are ignored. The count may be less than
// n on a stream, and a full send buffer gives −EAGAIN, so the caller keeps the unsent rest.
long send_to(int fd, const void* p, size_t n, uint32_t addr, uint16_t port, bool udp) {
  ssize_t k;
  if (udp) {
    sockaddr_in a = make_addr(addr, port);
    k = platform::sys().sendto(fd, p, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    k = platform::sys().send(fd, p, n, MSG_NOSIGNAL);
  }
  return k < 0 ? fail() : k;
}

// addr may be null, but when it is given port must be too, since both are written together.
long recv_from(int fd, void* p, size_t n, uint32_t* addr, uint16_t* port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ssize_t k = platform::sys().recvfrom(fd, p, n, 0, reinterpret_cast<sockaddr*>(&a), &len);
  if (k < 0) return fail();
  // Without a complete IPv4 sender address, as on a TCP stream, the caller's addr and port keep
  // their old values.
  if (addr && len >= sizeof a && a.sin_family == AF_INET) {
    *addr = a.sin_addr.s_addr;
    *port = a.sin_port;
  }
  return k;
}

long drop_urgent(int fd) {
  char c;
  ssize_t k = platform::sys().recv(fd, &c, 1, MSG_OOB);
  return k < 0 ? fail() : k;
}

// Peeks at one byte without taking it, so a later recv_from still gets it. On a stream, a result
// of 0 means the peer has finished sending and all its data was read.
int at_end(int fd) {
  char c;
  ssize_t k = platform::sys().recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (k == 0) return 1;
  // An empty queue on an open connection is not the end, so it gives 0 and not an error.
  if (k > 0 || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  return fail();
}

long bytes_waiting(int fd) {
  int n = 0;
  return platform::sys().ioctl(fd, FIONREAD, &n) < 0 ? fail() : n;
}

// Closes the sending half only: the peer sees the end of the stream, while recv_from still works
// here.
int shutdown_send(int fd) { return platform::sys().shutdown(fd, SHUT_WR) < 0 ? fail() : 0; }

int local_name(int fd, uint32_t* addr, uint16_t* port) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (platform::sys().getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) < 0) return fail();
  *addr = a.sin_addr.s_addr;
  *port = a.sin_port;
  return 0;
}

int peer_name(int fd, uint32_t* addr, uint16_t* port) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) < 0) return fail();
  *addr = a.sin_addr.s_addr;
  *port = a.sin_port;
  return 0;
}

std::string dotted(uint32_t addr) {
  char buf[INET_ADDRSTRLEN] = {0};
  in_addr a{};
  a.s_addr = addr;
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// Short forms are filled out: "127.1" gives 127.0.0.1. On false, addr is left unwritten.
bool parse_dotted(const std::string& text, uint32_t* addr) {
  in_addr a{};
  // inet_aton reads the same forms as inet_addr (a.b.c.d, a.b.c, a.b, a).
  if (!::inet_aton(text.c_str(), &a)) return false;
  *addr = a.s_addr;
  return true;
}

// Takes the first address in the resolver's list. addr is written only when 0 is returned.
int lookup_host(const std::string& name, uint32_t* addr) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0 || !res) {
    if (res) ::freeaddrinfo(res);
    return rc == EAI_NONAME ? 11001 : 11002;
  }
  *addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  return 0;
}

// The reentrant look-up keeps its strings in buf, so several resolver threads can run it at once.
// The port comes back in network byte order already and is passed on unswapped.
int lookup_service(const std::string& name, bool udp, uint16_t* port) {
  servent se{}, *out = nullptr;
  char buf[1024];
  if (::getservbyname_r(name.c_str(), udp ? "udp" : "tcp", &se, buf, sizeof buf, &out) != 0 || !out) return 11001;
  *port = static_cast<uint16_t>(out->s_port);
  return 0;
}

uint32_t first_interface_addr() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) < 0) return 0;
  uint32_t r = 0;
  for (ifaddrs* i = list; i && !r; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    r = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
  }
  ::freeifaddrs(list);
  return r;
}

uint32_t host_name_addr() {
  char name[256] = {0};
  // One byte less than the zeroed buffer is offered, so a name cut to fit still ends in NUL.
  if (::gethostname(name, sizeof name - 1) < 0) return 0;
  uint32_t a = 0;
  return lookup_host(name, &a) == 0 ? a : 0;
}

}  // namespace tv::netsock
