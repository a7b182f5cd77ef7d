// Unix-domain sockets of the shared-variable conversations.
#include "platform/svsock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/sys.h"

namespace tv::svsock {

namespace {

// A folder level made 0700 when absent; true when it is then a directory of
// this user closed to everyone else.
bool private_dir(const std::string& path) {
  // An existing entry is no failure yet; the checks below decide whether it will do.
  if (platform::sys().mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow a symbolic link, so a link is refused even when it leads to a proper
  // directory.
  if (platform::sys().lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != getuid()) return false;
  // Any group or other bit counts: 0755 & 077 leaves 055, so the folder is narrowed to 0700.
  if (st.st_mode & 077) return platform::sys().chmod(path.c_str(), 0700) == 0;
  return true;
}

bool address_of(const std::string& path, sockaddr_un* a) {
  // Zeroing first supplies the terminator: a path must be shorter than sun_path, so at least one
  // zero byte follows it and callers can pass the full structure size.
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.size() >= sizeof a->sun_path) return false;
  std::memcpy(a->sun_path, path.data(), path.size());
  return true;
}

int new_socket() {
  int fd = platform::sys().socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd < 0 ? -errno : fd;
}

}  // namespace

std::string rendezvous_dir() {
  const char* run = getenv("XDG_RUNTIME_DIR");
  if (run && *run == '/') {
    std::string base = std::string(run) + "/tarvok";
    if (private_dir(base) && private_dir(base + "/sv")) return base + "/sv";
  }
  // Reached when the variable is unset or relative, or its folders fail private_dir. All users
  // share /tmp, so the user id keeps the names apart: user 1000 gets /tmp/tarvok-1000/sv.
  std::string base = "/tmp/tarvok-" + std::to_string(getuid());
  if (private_dir(base) && private_dir(base + "/sv")) return base + "/sv";
  return "";
}

std::string exe_name() {
  char buf[4096];
  ssize_t n = platform::sys().readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string s(buf, static_cast<size_t>(n));
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string.
  return s.substr(s.rfind('/') + 1);
}

std::string exe_path() {
  char buf[4096];
  ssize_t n = platform::sys().readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

long own_pid() { return static_cast<long>(getpid()); }
unsigned own_uid() { return static_cast<unsigned>(getuid()); }

int listen_at(const std::string& path) {
  sockaddr_un a;
  if (!address_of(path, &a)) return -ENAMETOOLONG;
  int fd = new_socket();
  if (fd < 0) return fd;
  // bind fails with EADDRINUSE on an existing name even if nobody listens there. The result is
  // ignored because the file is usually absent.
  platform::sys().unlink(path.c_str());
  if (platform::sys().bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || platform::sys().listen(fd, 16) != 0) {
    // Kept before close, which may overwrite errno.
    int e = errno;
    platform::sys().close(fd);
    return -e;
  }
  return fd;
}

int accept_peer(int fd) {
  // On Linux an accepted socket does not inherit the listener's non-blocking flag, so both flags
  // are asked for again.
  int c = platform::sys().accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return c < 0 ? -errno : c;
}

int connect_to(const std::string& path) {
  sockaddr_un a;
  if (!address_of(path, &a)) return -ENAMETOOLONG;
  int fd = new_socket();
  if (fd < 0) return fd;
  if (platform::sys().connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    platform::sys().close(fd);
    return -e;
  }
  return fd;
}

long peer_uid(int fd) {
  struct ucred c;
  socklen_t n = sizeof c;
  if (platform::sys().getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &n) != 0) return -errno;
  return static_cast<long>(c.uid);
}

// Gives 0 at the end of the stream and -EAGAIN when nothing is waiting; only an interrupted call
// is repeated.
long read_some(int fd, void* p, size_t n) {
  for (;;) {
    ssize_t r = platform::sys().read(fd, p, n);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR) return -errno;
  }
}

// May take fewer than n bytes, so the caller has to send the rest. A closed peer shows up as
// -EPIPE.
long write_some(int fd, const void* p, size_t n) {
  for (;;) {
    ssize_t r = platform::sys().send(fd, p, n, MSG_NOSIGNAL);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR) return -errno;
  }
}

int close_fd(int fd) { return platform::sys().close(fd) == 0 ? 0 : -errno; }
int remove_file(const std::string& path) { return platform::sys().unlink(path.c_str()) == 0 ? 0 : -errno; }

std::vector<std::string> socket_names(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The name needs something before the suffix: "12.sock" is kept, ".sock" alone is not.
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".sock") == 0) out.push_back(n);
  }
  closedir(d);
  return out;
}

}  // namespace tv::svsock
