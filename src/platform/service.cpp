/*
 * Ties a process run as a service to its surroundings: it sends datagrams to the socket named in
 * NOTIFY_SOCKET, turns signals into bytes on a pipe, and works on folders, files and child
 * commands. A signal travels from on_control through the pipe to control_signals_take, which must
 * be given the descriptor control_signals_install returned. The handler and the installer share
 * g_control_write, the pipe's write end.
 */
#include "platform/service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/fileview.h"
#include "platform/process.h"
#include "platform/sys.h"

namespace tv::platform {

namespace {

int g_control_write = -1;

void on_control(int sig) {
  // The write below may change errno, which the interrupted code may be about to read.
  int saved = errno;
  char c = sig == SIGTERM ? 1 : sig == SIGUSR1 ? 2 : 3;
  if (g_control_write >= 0) {
    // The pipe is non-blocking, so when it is full this code is dropped instead of the handler
    // hanging.
    ssize_t w = write(g_control_write, &c, 1);  // direct: a signal handler
    (void)w;
  }
  errno = saved;
}

// The length counts only the name's own bytes, because trailing zeros would belong to an abstract
// name: "@abc" gives the offset of sun_path plus 4. Empty, relative and overlong names are
// refused.
bool socket_address(const char* name, sockaddr_un* a, socklen_t* len) {
  size_t n = std::strlen(name);
  if (n == 0 || n >= sizeof a->sun_path) return false;
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path, name, n);
  if (name[0] == '@') a->sun_path[0] = 0;  // the abstract namespace
  else if (name[0] != '/') return false;
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
  return true;
}

}  // namespace

bool notify_available() {
  const char* s = std::getenv("NOTIFY_SOCKET");
  sockaddr_un a;
  socklen_t len;
  return s && socket_address(s, &a, &len);
}

bool notify_send(const std::string& text) {
  const char* s = std::getenv("NOTIFY_SOCKET");
  sockaddr_un a;
  socklen_t len;
  if (!s || !socket_address(s, &a, &len)) return false;
  int fd = sys().socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t w = sys().sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), len);
  sys().close(fd);
  return w == static_cast<ssize_t>(text.size());
}

int control_signals_install() {
  int p[2];
  if (sys().pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  // Set before the handlers go in, so the first signal already finds the pipe.
  g_control_write = p[1];
  struct sigaction sa {};
  sa.sa_handler = on_control;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGUSR1, SIGUSR2}) sigaction(sig, &sa, nullptr);
  return p[0];
}

std::vector<int> control_signals_take(int fd) {
  std::vector<int> out;
  char buf[64];
  for (;;) {
    ssize_t n = sys().read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) out.push_back(buf[i]);
  }
  return out;
}

bool is_superuser() { return geteuid() == 0; }

bool make_folders(const std::string& path) {
  // Starts at 1 to pass over a leading slash: "/a/b" makes "/a", then "/a/b". EEXIST also covers a
  // plain file, hence the stat at the end.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (sys().mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return sys().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int run_and_wait(const std::vector<std::string>& argv) {
  std::string file = path_lookup(argv[0]);
  if (file.empty()) return -1;
  std::vector<char*> v;
  for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    sys().dup2(2, 1);
    // The signal mask survives exec, so signals blocked here would stay blocked in the command.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(file.c_str(), v.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool write_file_replacing(const std::string& path, const std::string& text) {
  std::string tmp;
  int fd = temp_file_beside(path, &tmp);
  if (fd < 0) return false;
  // Flushed before the rename, so the name does not move to data still unwritten.
  bool ok = write_all(fd, text.data(), text.size()) && sys().fchmod(fd, 0644) == 0 && sys().fsync(fd) == 0;
  ok = sys().close(fd) == 0 && ok;
  ok = ok && sys().rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) sys().unlink(tmp.c_str());
  return ok;
}

bool remove_file(const std::string& path) { return sys().unlink(path.c_str()) == 0; }

std::string current_folder() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool daemonize() {
  pid_t pid = fork();
  if (pid < 0) return false;
  // _exit leaves out the exit handlers and the stdio buffers, of which the child holds copies.
  if (pid > 0) _exit(0);
  setsid();
  // A second fork: the daemon is no session leader and gets no terminal.
  pid = fork();
  if (pid > 0) _exit(0);
  int fd = sys().open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
  if (fd >= 0) {
    sys().dup2(fd, 0);
    sys().close(fd);
  }
  return true;
}

}  // namespace tv::platform
