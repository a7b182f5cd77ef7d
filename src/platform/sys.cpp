#include "platform/sys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <type_traits>

namespace tv::platform {

namespace {

long sys_read(int fd, void* p, unsigned long n) { return ::read(fd, p, n); }
long sys_write(int fd, const void* p, unsigned long n) { return ::write(fd, p, n); }
long sys_pread(int fd, void* p, unsigned long n, long at) { return ::pread(fd, p, n, at); }
long sys_pwrite(int fd, const void* p, unsigned long n, long at) { return ::pwrite(fd, p, n, at); }
int sys_open(const char* path, int flags, unsigned mode) { return ::open(path, flags, static_cast<mode_t>(mode)); }
int sys_fchmod(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }
int sys_ftruncate(int fd, long length) { return ::ftruncate(fd, length); }
int sys_fcntl(int fd, int cmd, long arg) { return ::fcntl(fd, cmd, arg); }
int sys_eventfd(unsigned v, int f) { return ::eventfd(v, f); }
long sys_send(int fd, const void* p, unsigned long n, int f) { return ::send(fd, p, n, f); }
long sys_recv(int fd, void* p, unsigned long n, int f) { return ::recv(fd, p, n, f); }
int sys_pidfd_open(int pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }

constexpr Sys kRealSys = {
    ::epoll_create1, ::epoll_ctl, ::epoll_wait, ::timerfd_create, ::timerfd_settime, sys_eventfd,
    sys_read,        sys_write,   sys_pread,    sys_pwrite,       sys_open,          ::close,
    ::fstat,         ::fsync,     ::fdatasync,  sys_fchmod,       sys_ftruncate,     ::rename,
    ::unlink,        sys_fcntl,
    sys_send,        sys_recv,    ::socketpair, ::socket,         ::bind,            ::listen,
    ::accept4,       ::connect,   ::pipe2,      ::posix_spawn,    sys_pidfd_open,
    ::dlopen,        ::dlsym,     ::dlclose,
};
constinit Sys g_sys = kRealSys;

// What the entries did before sys_fail_nth put its counting ones in.
Sys g_through = kRealSys;
std::atomic<int64_t> g_left{0};
std::atomic<int> g_err{0};
std::atomic<const char*> g_failed{""};
bool g_stepping = false;
// sys_fail_from: the calls after the nth fail too (g_stuck once it came).
bool g_sticky = false;
std::atomic<bool> g_stuck{false};

// The counting entry in place of one of the table: the call whose turn it
// is fails, every other goes to the entry that was there.
// kAnswersError: the call answers the error number rather than -1 and errno.
// kDoneAnyway: a failed call has still been made (a close that fails has let
// the descriptor go all the same, as Linux does).
template <auto Entry, bool kAnswersError = false, bool kDoneAnyway = false>
struct Step;
template <typename R, typename... A, R (*Sys::*Entry)(A...), bool kAnswersError, bool kDoneAnyway>
struct Step<Entry, kAnswersError, kDoneAnyway> {
  static inline const char* name = "";
  static R call(A... a) {
    if (!g_stuck.load()) {
      int64_t left = g_left.load();
      while (left > 0 && !g_left.compare_exchange_weak(left, left - 1)) {
      }
      if (left != 1) return (g_through.*Entry)(a...);
      g_failed = name;
      if (g_sticky) g_stuck = true;
    }
    if constexpr (kDoneAnyway) (g_through.*Entry)(a...);
    int e = g_err.load();
    if constexpr (std::is_pointer_v<R>) {
      errno = e;
      return nullptr;
    } else if constexpr (kAnswersError) {
      return e;
    } else {
      errno = e;
      return -1;
    }
  }
  static void put(const char* n) {
    name = n;
    g_sys.*Entry = call;
  }
};

#define TV_STEP(e) Step<&Sys::e>::put(#e)

void steps_put() {
  TV_STEP(epoll_create1);
  TV_STEP(epoll_ctl);
  TV_STEP(epoll_wait);
  TV_STEP(timerfd_create);
  TV_STEP(timerfd_settime);
  TV_STEP(eventfd);
  TV_STEP(read);
  TV_STEP(write);
  TV_STEP(pread);
  TV_STEP(pwrite);
  TV_STEP(open);
  Step<&Sys::close, false, true>::put("close");
  TV_STEP(fstat);
  TV_STEP(fsync);
  TV_STEP(fdatasync);
  TV_STEP(fchmod);
  TV_STEP(ftruncate);
  TV_STEP(rename);
  TV_STEP(unlink);
  TV_STEP(fcntl);
  TV_STEP(send);
  TV_STEP(recv);
  TV_STEP(socketpair);
  TV_STEP(socket);
  TV_STEP(bind);
  TV_STEP(listen);
  TV_STEP(accept4);
  TV_STEP(connect);
  TV_STEP(pipe2);
  Step<&Sys::spawn, true>::put("spawn");
  TV_STEP(pidfd_open);
  TV_STEP(dlopen);
  TV_STEP(dlsym);
  TV_STEP(dlclose);
}

#undef TV_STEP

}  // namespace

Sys& sys() { return g_sys; }

void sys_reset() {
  g_stepping = false;
  g_sticky = false;
  g_stuck = false;
  g_left = 0;
  g_failed = "";
  g_through = kRealSys;
  g_sys = kRealSys;
}

void sys_fail_nth(int64_t n, int err) {
  g_left = 0;
  g_failed = "";
  g_sticky = false;
  g_stuck = false;
  if (g_stepping) g_sys = g_through;
  g_stepping = false;
  if (n <= 0) return;
  g_through = g_sys;
  g_err = err;
  steps_put();
  g_stepping = true;
  g_left = n;
}

void sys_fail_from(int64_t n, int err) {
  sys_fail_nth(n, err);
  g_sticky = n > 0;
}

bool sys_fail_pending() { return g_left.load() > 0; }

const char* sys_failed_entry() { return g_failed.load(); }

}  // namespace tv::platform
