/*
 * Wraps the process-level services of the system: signal handlers, floating-point flags, clocks,
 * sleeping and child processes. A child is started on a pipe, detached, or with an inherited
 * channel; the first and last stay children of this process and have to be collected with
 * process_reap. process_reap_later does that through the event loop, holding each unfinished child
 * in a list until its process descriptor reports the exit. Spawn failures return -1 with an error
 * number in err.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <cstring>

#include "platform/eventloop.h"
#include "platform/sys.h"

extern char** environ;

namespace tv::platform {

// Returns 0 when the signal was ignored before, 1 when it was not, and -1 on failure. The old
// handler is not kept, so a caller that wants to respect an ignored signal must act on the 0.
int signal_install(int sig, SignalFn fn) {
  struct sigaction sa {}, old{};
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  // SA_NODEFER leaves the signal unblocked while its handler runs, so the handler can be entered
  // again. SA_RESTART is not set, so blocking calls may end with EINTR.
  sa.sa_flags = SA_NODEFER;
  if (sigaction(sig, &sa, &old) != 0) return -1;
  return old.sa_handler == SIG_IGN ? 0 : 1;
}

// The flags are sticky: they pile up until cleared. Each call therefore reports what was raised in
// this thread since the last one.
int fp_flags_take() {
  int f = std::fetestexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  return f;
}

void fp_traps_enable(bool on) {
  if (on)
    feenableexcept(FE_INVALID | FE_DIVBYZERO);
  else
    fedisableexcept(FE_ALL_EXCEPT);
}

uint64_t clock_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

namespace {

// 0 means that the clock could not be read; thread_cpu_ns_quick relies on that.
int64_t clock_read(clockid_t id) {
  struct timespec ts;
  if (clock_gettime(id, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int64_t monotonic_ns() { return clock_read(CLOCK_MONOTONIC); }
int64_t thread_cpu_ns() { return clock_read(CLOCK_THREAD_CPUTIME_ID); }
int64_t process_cpu_ns() { return clock_read(CLOCK_PROCESS_CPUTIME_ID); }

namespace {

// The longest stretch, 50 microseconds, that is estimated from the monotonic clock before the
// thread clock is read again.
constexpr int64_t kQuickSpanNs = 50000;

struct QuickCpu {
  int64_t mono = -1;  // monotonic reading when the thread clock was last read
  int64_t cpu = 0;    // that thread clock reading
  int64_t ahead = 0;  // how far the last reading ran ahead of the thread clock
  int64_t last = 0;   // the last reading given
};
// One per thread, since the thread clocks differ; this also spares any locking.
thread_local QuickCpu t_quick;

}  // namespace

// Estimates the thread's processor time by adding elapsed monotonic time to the last true reading,
// as if the thread had run throughout. It can so run ahead of the thread clock, and the excess is
// paid back slowly to keep readings from falling.
int64_t thread_cpu_ns_quick() {
  QuickCpu& q = t_quick;
  int64_t m = monotonic_ns();
  int64_t d = m - q.mono;
  if (q.mono < 0 || d < 0 || d > kQuickSpanNs) {
    int64_t c = thread_cpu_ns();
    if (c == 0) return 0;
    // Example: the last reading was 130 and the thread clock says 100, so ahead is 30 and this
    // call gives 130 again. After 20 more, owed is 30 - 10 = 20 and the result 140; after 60,
    // nothing is owed and it is 160.
    q.ahead = q.last > c ? q.last - c : 0;
    q.mono = m;
    q.cpu = c;
    d = 0;
  }
  // Rises at least half as fast as the monotonic clock, and starts each span
  // at or above the last reading.
  int64_t owed = q.ahead - d / 2;
  q.last = q.cpu + d + (owed > 0 ? owed : 0);
  return q.last;
}

// Sleeps in slices of at most 20 ms and asks stop before each, so a stop request waits about that
// long at worst. The time left is recomputed from a fixed end, so a nanosleep cut short by a
// signal doesn't shorten the whole.
void sleep_ns(int64_t ns, bool (*stop)()) {
  int64_t end = monotonic_ns() + ns;
  for (;;) {
    if (stop && stop()) return;
    int64_t left = end - monotonic_ns();
    if (left <= 0) return;
    int64_t step = left < 20000000 ? left : 20000000;
    struct timespec ts{static_cast<time_t>(step / 1000000000), static_cast<long>(step % 1000000000)};
    nanosleep(&ts, nullptr);
  }
}

uint32_t user_id() { return static_cast<uint32_t>(getuid()); }

void kill_self() {
  raise(SIGKILL);
  _exit(137);
}

// The child's result is cut to its low seven bits, so 200 comes back as 72. A child ended by a
// signal gives -1. _exit skips the exit handlers and buffered output that the child copied from
// its parent.
int run_in_child(int (*fn)(void*), void* arg) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) _exit(fn(arg) & 0x7F);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- child processes ------------------------------------------------------------

namespace {

// Directories usually pass the X_OK test as well, hence the check for a regular file.
bool executable_file(const std::string& path) {
  struct stat st;
  return sys().stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The pointers borrow the strings' own storage: argv must outlive the result and stay unchanged.
// The closing null is what exec and spawn need to find the end.
std::vector<char*> argv_of(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// The child starts with the default handling of the signals the interpreter
// catches or ignores, nothing blocked, in a process group of its own.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t def, none;
    sigemptyset(&def);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&def, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    // Without these flags, posix_spawn ignores the values set above.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

}  // namespace

// A name with a slash is tested as it stands and not searched for. An empty PATH element means the
// current directory: with "/a::/b", the name x is tried as /a/x, ./x and /b/x. Returns an empty
// string when nothing fits.
std::string path_lookup(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return executable_file(name) ? name : std::string();
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    size_t len = (colon == std::string::npos ? dirs.size() : colon) - start;
    std::string file;
    if (len == 0)
      file.push_back('.');
    else
      file.append(dirs, start, len);
    file.push_back('/');
    file.append(name);
    if (executable_file(file)) return file;
    if (colon == std::string::npos) return {};
    start = colon + 1;
  }
}

int spawn_piped(const std::vector<std::string>& argv, int* out_fd, int* err) {
  *out_fd = -1;
  std::string file = argv.empty() ? std::string() : path_lookup(argv[0]);
  if (file.empty()) {
    *err = ENOENT;
    return -1;
  }
  int p[2];
  if (sys().pipe2(p, O_CLOEXEC) != 0) {
    *err = errno;
    return -1;
  }
  SpawnAttr attr;
  FileActions fa;
  // The copy on descriptor 1 loses close-on-exec, so the child keeps it as standard output while
  // both original ends close at the exec.
  posix_spawn_file_actions_adddup2(&fa.fa, p[1], 1);
  std::vector<char*> v = argv_of(argv);
  pid_t pid = 0;
  int rc = sys().spawn(&pid, file.c_str(), &fa.fa, &attr.attr, v.data(), environ);
  // The parent must drop its write end, or reading out_fd would never reach the end after the
  // child exits.
  sys().close(p[1]);
  if (rc != 0) {
    sys().close(p[0]);
    *err = rc;
    return -1;
  }
  *out_fd = p[0];
  return pid;
}

// Forks twice: the middle process exits at once, so the program is no child of this process and
// needs no process_reap. A close-on-exec pipe brings back the program's pid, and an errno too if
// the exec fails.
int spawn_detached(const std::vector<std::string>& argv, int* err) {
  std::string file = argv.empty() ? std::string() : path_lookup(argv[0]);
  if (file.empty()) {
    *err = ENOENT;
    return -1;
  }
  // Built before the fork because allocating memory isn't async-signal-safe in the child.
  std::vector<char*> v = argv_of(argv);
  int p[2];
  if (sys().pipe2(p, O_CLOEXEC) != 0) {
    *err = errno;
    return -1;
  }
  pid_t mid = fork();
  if (mid < 0) {
    *err = errno;
    sys().close(p[0]);
    sys().close(p[1]);
    return -1;
  }
  if (mid == 0) {
    // Only async-signal-safe calls from here on.
    setsid();
    pid_t pid = fork();
    if (pid == 0) {
      struct sigaction sa {};
      sa.sa_handler = SIG_DFL;
      for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGHUP, SIGCHLD}) sigaction(sig, &sa, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execv(file.c_str(), v.data());
      int e = errno;
      // The pid went first; the exec's failure follows it.
      if (sys().write(p[1], &e, sizeof e) < 0) _exit(127);
      _exit(127);
    }
    // A failed second fork sends -1, which the parent turns into ECHILD.
    int32_t id = pid;
    ssize_t w = sys().write(p[1], &id, sizeof id);
    _exit(w == sizeof id ? 0 : 1);
  }
  // With this copy closed, the read loop ends once the middle process has exited and the exec has
  // closed the last write end.
  sys().close(p[1]);
  int32_t words[2] = {-1, 0};
  size_t got = 0;
  while (got < sizeof words) {
    ssize_t n = sys().read(p[0], reinterpret_cast<char*>(words) + got, sizeof words - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  sys().close(p[0]);
  int status = 0;
  // The middle process exits right after its write, so this wait is short; without it a zombie
  // would remain.
  while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got < sizeof(int32_t) || words[0] <= 0) {
    *err = ECHILD;
    return -1;
  }
  // Four bytes mean that the exec went through, eight that it failed.
  if (got == sizeof words) {
    *err = words[1];
    return -1;
  }
  return words[0];
}

int spawn_with_channel(const std::string& path, const std::vector<std::string>& argv, int fd, int child_fd,
                       const char* env_name, const std::string& env_value, int* err) {
  std::vector<std::string> env;
  const size_t name_len = strlen(env_name);
  for (char** e = environ; e && *e; ++e) {
    // Drops an inherited setting of the same name, so the child finds only the new value. The '='
    // test keeps longer names that merely begin with env_name.
    if (strncmp(*e, env_name, name_len) == 0 && (*e)[name_len] == '=') continue;
    env.emplace_back(*e);
  }
  env.push_back(std::string(env_name) + "=" + env_value);
  std::vector<char*> ev = argv_of(env);
  std::vector<char*> v = argv_of(argv);
  SpawnAttr attr;
  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.fa, fd, child_fd);
  pid_t pid = 0;
  int rc = sys().spawn(&pid, path.c_str(), &fa.fa, &attr.attr, v.data(), ev.data());
  if (rc != 0) {
    *err = rc;
    return -1;
  }
  return pid;
}

// The descriptor becomes readable when the process ends, which lets the event loop wait for it.
int process_exit_fd(int pid) {
  int fd = sys().pidfd_open(pid, 0);
  if (fd < 0) return -1;
  sys().fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// Never blocks: -1 means still running. A death by signal gives 128 plus its number, so SIGKILL
// gives 137. A pid that is no child of ours, or was already collected, gives 0, so that callers
// stop waiting for it.
int process_reap(int pid) {
  int status = 0;
  pid_t r;
  do r = waitpid(pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return r < 0 && errno == ECHILD ? 0 : -1;
}

namespace {

// Children the loop waits for, reachable from here until they are collected.
struct Reaper {
  int pid, fd, watch;
  Reaper* next;
};
Reaper* g_reapers = nullptr;

void reaper_ready(int, uint32_t, void* ctx) noexcept {
  auto* r = static_cast<Reaper*>(ctx);
  if (process_reap(r->pid) < 0) return;
  // The watch goes before the descriptor is closed, since its number may be reused at once.
  loop::unwatch(r->watch);
  sys().close(r->fd);
  for (Reaper** p = &g_reapers; *p; p = &(*p)->next)
    if (*p == r) {
      *p = r->next;
      break;
    }
  delete r;
}

}  // namespace

void process_reap_later(int pid) {
  // A child that has already ended is collected here and needs no watch.
  if (pid <= 0 || process_reap(pid) >= 0) return;
  int fd = process_exit_fd(pid);
  if (fd < 0) return;
  auto* r = new Reaper{pid, fd, 0, g_reapers};
  r->watch = loop::watch(fd, loop::EV_READ, reaper_ready, r);
  if (!r->watch) {
    sys().close(fd);
    delete r;
    return;
  }
  g_reapers = r;
}

int processes_pending() {
  int n = 0;
  for (Reaper* r = g_reapers; r; r = r->next) ++n;
  return n;
}

void process_group_signal(int pid, int sig) {
  // Zero or a negative pid would make kill address our own group or many processes.
  if (pid <= 0) return;
  // The negative number addresses the group, which a child started with SpawnAttr leads. One from
  // spawn_detached leads none, so the group signal fails and the process alone is signalled.
  if (kill(-pid, sig) != 0) kill(pid, sig);
}

void process_signal(int pid, int sig) {
  if (pid > 0) kill(pid, sig);
}

// Signal 0 only tests; EPERM means that the process exists but belongs to someone else. An ended
// child counts as alive until it is collected.
bool process_alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

int process_id() { return static_cast<int>(getpid()); }

void standard_streams_to_null() {
  int fd = sys().open("/dev/null", O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return;
  sys().dup2(fd, 0);
  sys().dup2(fd, 1);
  sys().dup2(fd, 2);
  // If a standard stream was closed before, open may have returned 0, 1 or 2 itself, which has to
  // stay open.
  if (fd > 2) sys().close(fd);
}

bool socket_pair(int fds[2]) { return sys().socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0; }

// Quotes may open and close inside a word and are dropped: a"b c"d is the one word ab cd. An
// unclosed quote runs to the end of the line.
std::vector<std::string> command_line_words(const std::string& line) {
  std::vector<std::string> out;
  std::string w;
  // any records that a word has begun, even without characters, so "" yields an empty word while
  // repeated blanks yield none.
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) out.push_back(w);
      w.clear();
      any = false;
    } else {
      w += c;
      any = true;
    }
  }
  if (any) out.push_back(w);
  return out;
}

}  // namespace tv::platform
