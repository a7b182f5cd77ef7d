/*
 * Holds the table through which system calls are made, and a way to make a chosen call fail.
 * Callers reach the live table g_sys through sys(). Normally it equals kRealSys; sys_fail_nth
 * copies it to g_through and puts a counting Step in every entry. Each Step takes one from the
 * shared count g_left, then either passes the call on to g_through or fails it with g_err. The
 * counters are atomic, but the tables are plain data, so swap them only while no other thread is
 * making calls.
 */
#include "platform/sys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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
// open, fcntl and ioctl are variadic, so a pointer with fixed arguments cannot hold them directly;
// these wrappers give them the table's signature.
int sys_open(const char* path, int flags, unsigned mode) { return ::open(path, flags, static_cast<mode_t>(mode)); }
int sys_fchmod(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)); }
int sys_ftruncate(int fd, long length) { return ::ftruncate(fd, length); }
int sys_fcntl(int fd, int cmd, long arg) { return ::fcntl(fd, cmd, arg); }
int sys_eventfd(unsigned v, int f) { return ::eventfd(v, f); }
long sys_send(int fd, const void* p, unsigned long n, int f) { return ::send(fd, p, n, f); }
long sys_recv(int fd, void* p, unsigned long n, int f) { return ::recv(fd, p, n, f); }
long sys_sendto(int fd, const void* p, unsigned long n, int f, const struct sockaddr* to, unsigned len) {
  return ::sendto(fd, p, n, f, to, len);
}
long sys_recvfrom(int fd, void* p, unsigned long n, int f, struct sockaddr* from, unsigned* len) {
  return ::recvfrom(fd, p, n, f, from, len);
}
long sys_lseek(int fd, long at, int whence) { return ::lseek(fd, at, whence); }
int sys_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int sys_mkdir(const char* path, unsigned mode) { return ::mkdir(path, static_cast<mode_t>(mode)); }
int sys_chmod(const char* path, unsigned mode) { return ::chmod(path, static_cast<mode_t>(mode)); }
int sys_pidfd_open(int pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }

// Designated initializers must follow the order in which Sys declares its members. A new entry
// needs a line here and one in steps_put, or its calls go uncounted.
constexpr Sys kRealSys = {
    .epoll_create1 = ::epoll_create1,
    .epoll_ctl = ::epoll_ctl,
    .epoll_wait = ::epoll_wait,
    .timerfd_create = ::timerfd_create,
    .timerfd_settime = ::timerfd_settime,
    .eventfd = sys_eventfd,
    .read = sys_read,
    .write = sys_write,
    .pread = sys_pread,
    .pwrite = sys_pwrite,
    .open = sys_open,
    .close = ::close,
    .fstat = ::fstat,
    .fsync = ::fsync,
    .fdatasync = ::fdatasync,
    .fchmod = sys_fchmod,
    .ftruncate = sys_ftruncate,
    .rename = ::rename,
    .unlink = ::unlink,
    .fcntl = sys_fcntl,
    .lseek = sys_lseek,
    .ioctl = sys_ioctl,
    .poll = ::poll,
    .dup2 = ::dup2,
    .stat = ::stat,
    .lstat = ::lstat,
    .mkdir = sys_mkdir,
    .chmod = sys_chmod,
    .link = ::link,
    .renameat2 = ::renameat2,
    .readlink = ::readlink,
    .mkostemp = ::mkostemp,
    .send = sys_send,
    .recv = sys_recv,
    .sendto = sys_sendto,
    .recvfrom = sys_recvfrom,
    .socketpair = ::socketpair,
    .socket = ::socket,
    .bind = ::bind,
    .listen = ::listen,
    .accept4 = ::accept4,
    .connect = ::connect,
    .shutdown = ::shutdown,
    .getsockopt = ::getsockopt,
    .setsockopt = ::setsockopt,
    .getsockname = ::getsockname,
    .mmap = ::mmap,
    .munmap = ::munmap,
    .mprotect = ::mprotect,
    .madvise = ::madvise,
    .msync = ::msync,
    .pipe2 = ::pipe2,
    .spawn = ::posix_spawn,
    .pidfd_open = sys_pidfd_open,
    .dlopen = ::dlopen,
    .dlsym = ::dlsym,
    .dlclose = ::dlclose,
};
// Initialized at compile time, so constructors of static objects can already call through it.
constinit Sys g_sys = kRealSys;

// What the entries did before sys_fail_nth put its counting ones in.
Sys g_through = kRealSys;
// Calls left up to and including the one to fail; 0 means no counting.
std::atomic<int64_t> g_left{0};
std::atomic<int> g_err{0};
// Points only at string literals, so the pointer stays valid after the failure.
std::atomic<const char*> g_failed{""};
// True while g_sys holds the Step entries.
bool g_stepping = false;
// sys_fail_from: the calls after the nth fail too (g_stuck once it came).
bool g_sticky = false;
std::atomic<bool> g_stuck{false};

// The counting entry in place of one of the table: the call whose turn it
// is fails, every other goes to the entry that was there.
// How a call fails: -1 and errno (a null pointer for the loader); answers
// the error number; has still been made (a close that fails has let the
// descriptor go all the same, as Linux does); answers MAP_FAILED.
enum class Fails { minus_one, answers_error, done_anyway, map_failed };
// Selected by a pointer to a member of Sys. The specialization below takes the result and argument
// types from that member, so call has exactly the signature the entry needs, and each entry gets
// its own name.
template <auto Entry, Fails kHow = Fails::minus_one>
struct Step;
template <typename R, typename... A, R (*Sys::*Entry)(A...), Fails kHow>
struct Step<Entry, kHow> {
  static inline const char* name = "";
  static R call(A... a) {
    if (!g_stuck.load()) {
      // left ends up as the value before this call's decrement, and a lost race reloads it, so
      // only one thread can see 1. With n = 3 the calls see 3, 2 and 1, and the third fails; later
      // calls see 0 and pass through.
      int64_t left = g_left.load();
      while (left > 0 && !g_left.compare_exchange_weak(left, left - 1)) {
      }
      if (left != 1) return (g_through.*Entry)(a...);
      g_failed = name;
      // From here on every Step skips the count and fails. g_failed keeps the name of the first
      // failure.
      if (g_sticky) g_stuck = true;
    }
    // Made before errno is set, so that the real call cannot overwrite the chosen error.
    if constexpr (kHow == Fails::done_anyway) (g_through.*Entry)(a...);
    int e = g_err.load();
    // Tested ahead of the pointer case, because mmap also returns a pointer but reports failure as
    // MAP_FAILED, not null.
    if constexpr (kHow == Fails::map_failed) {
      errno = e;
      return MAP_FAILED;
    } else if constexpr (std::is_pointer_v<R>) {
      errno = e;
      return nullptr;
    } else if constexpr (kHow == Fails::answers_error) {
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

// Covers the whole table. close, mmap and spawn name their own way to fail; dlopen and dlsym
// answer null through their pointer result.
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
  Step<&Sys::close, Fails::done_anyway>::put("close");
  TV_STEP(fstat);
  TV_STEP(fsync);
  TV_STEP(fdatasync);
  TV_STEP(fchmod);
  TV_STEP(ftruncate);
  TV_STEP(rename);
  TV_STEP(unlink);
  TV_STEP(fcntl);
  TV_STEP(lseek);
  TV_STEP(ioctl);
  TV_STEP(poll);
  TV_STEP(dup2);
  TV_STEP(stat);
  TV_STEP(lstat);
  TV_STEP(mkdir);
  TV_STEP(chmod);
  TV_STEP(link);
  TV_STEP(renameat2);
  TV_STEP(readlink);
  TV_STEP(mkostemp);
  TV_STEP(send);
  TV_STEP(recv);
  TV_STEP(sendto);
  TV_STEP(recvfrom);
  TV_STEP(socketpair);
  TV_STEP(socket);
  TV_STEP(bind);
  TV_STEP(listen);
  TV_STEP(accept4);
  TV_STEP(connect);
  TV_STEP(shutdown);
  TV_STEP(getsockopt);
  TV_STEP(setsockopt);
  TV_STEP(getsockname);
  Step<&Sys::mmap, Fails::map_failed>::put("mmap");
  TV_STEP(munmap);
  TV_STEP(mprotect);
  TV_STEP(madvise);
  TV_STEP(msync);
  TV_STEP(pipe2);
  Step<&Sys::spawn, Fails::answers_error>::put("spawn");
  TV_STEP(pidfd_open);
  TV_STEP(dlopen);
  TV_STEP(dlsym);
  TV_STEP(dlclose);
}

#undef TV_STEP

}  // namespace

Sys& sys() { return g_sys; }

// Unlike sys_fail_nth(0, 0), this also drops entries a test has replaced by hand.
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
  // Counting stops first, so no call fails while the tables change.
  g_left = 0;
  g_failed = "";
  g_sticky = false;
  g_stuck = false;
  // Takes the old Steps out before the copy below. Otherwise g_through would hold Steps that call
  // themselves without end. An entry replaced while counting was on is lost here.
  if (g_stepping) g_sys = g_through;
  g_stepping = false;
  if (n <= 0) return;
  // Keeps replacements made earlier: with a test's own read in place, calls that are not due to
  // fail still reach it.
  g_through = g_sys;
  g_err = err;
  steps_put();
  g_stepping = true;
  // Set last, so counting starts only once the error and all the entries are in place.
  g_left = n;
}

void sys_fail_from(int64_t n, int err) {
  sys_fail_nth(n, err);
  // Follows the call above because sys_fail_nth clears the flag.
  g_sticky = n > 0;
}

// Still true after a scenario has run means it made fewer than n calls, so stepping n further
// would reach nothing new.
bool sys_fail_pending() { return g_left.load() > 0; }

const char* sys_failed_entry() { return g_failed.load(); }

}  // namespace tv::platform
