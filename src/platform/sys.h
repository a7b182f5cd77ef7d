// The one table of system calls: every call the platform makes that can
// fail on a resource (a descriptor, a process, memory in the kernel, room
// on a disk) goes through an entry here, so that a test can make any of
// them fail: replace one entry, or have the nth call through the table
// fail (sys_fail_nth) and step n through a scenario.
#pragma once
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/types.h>

#include <cstdint>

struct itimerspec;
struct stat;
struct sockaddr;
struct pollfd;

namespace tv::platform {

struct Sys {
  // the event loop
  int (*epoll_create1)(int);
  int (*epoll_ctl)(int, int, int, ::epoll_event*);
  int (*epoll_wait)(int, ::epoll_event*, int, int);
  int (*timerfd_create)(int, int);
  int (*timerfd_settime)(int, int, const struct itimerspec*, struct itimerspec*);
  int (*eventfd)(unsigned, int);
  // descriptors and files
  long (*read)(int, void*, unsigned long);
  long (*write)(int, const void*, unsigned long);
  long (*pread)(int, void*, unsigned long, long);
  long (*pwrite)(int, const void*, unsigned long, long);
  int (*open)(const char*, int, unsigned);
  int (*close)(int);
  int (*fstat)(int, struct stat*);
  int (*fsync)(int);
  int (*fdatasync)(int);
  int (*fchmod)(int, unsigned);
  int (*ftruncate)(int, long);
  int (*rename)(const char*, const char*);
  int (*unlink)(const char*);
  int (*fcntl)(int, int, long);
  long (*lseek)(int, long, int);
  int (*ioctl)(int, unsigned long, void*);
  int (*poll)(struct pollfd*, unsigned long, int);
  int (*dup2)(int, int);
  // names in folders
  int (*stat)(const char*, struct stat*);
  int (*lstat)(const char*, struct stat*);
  int (*mkdir)(const char*, unsigned);
  int (*chmod)(const char*, unsigned);
  int (*link)(const char*, const char*);
  int (*renameat2)(int, const char*, int, const char*, unsigned);
  long (*readlink)(const char*, char*, unsigned long);
  int (*mkostemp)(char*, int);
  // sockets
  long (*send)(int, const void*, unsigned long, int);
  long (*recv)(int, void*, unsigned long, int);
  long (*sendto)(int, const void*, unsigned long, int, const struct sockaddr*, unsigned);
  long (*recvfrom)(int, void*, unsigned long, int, struct sockaddr*, unsigned*);
  int (*socketpair)(int, int, int, int*);
  int (*socket)(int, int, int);
  int (*bind)(int, const struct sockaddr*, unsigned);
  int (*listen)(int, int);
  int (*accept4)(int, struct sockaddr*, unsigned*, int);
  int (*connect)(int, const struct sockaddr*, unsigned);
  int (*shutdown)(int, int);
  int (*getsockopt)(int, int, int, void*, unsigned*);
  int (*setsockopt)(int, int, int, const void*, unsigned);
  int (*getsockname)(int, struct sockaddr*, unsigned*);
  // memory (a failed mmap answers MAP_FAILED)
  void* (*mmap)(void*, unsigned long, int, int, int, long);
  int (*munmap)(void*, unsigned long);
  int (*mprotect)(void*, unsigned long, int);
  int (*madvise)(void*, unsigned long, int);
  int (*msync)(void*, unsigned long, int);
  // processes (spawn answers the error number, 0 when it started)
  int (*pipe2)(int*, int);
  int (*spawn)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*,
               char* const*);
  int (*pidfd_open)(int, unsigned);
  // the loader (a failure answers null)
  void* (*dlopen)(const char*, int);
  void* (*dlsym)(void*, const char*);
  int (*dlclose)(void*);
};

Sys& sys();
// Every entry back to the real call (and no failure pending).
void sys_reset();

// Tests: the nth call through the table from now fails with errno err
// (spawn answers err; mmap MAP_FAILED; dlopen and dlsym null), every other
// call goes through.
// n 0 stops counting. Calls are counted on every thread.
void sys_fail_nth(int64_t n, int err);
// The same, and every call after the nth fails too (a disk that stays full;
// a write retried in smaller pieces fails again). Stopped by sys_fail_nth(0, 0).
void sys_fail_from(int64_t n, int err);
// Whether the call sys_fail_nth asked to fail has not come yet.
bool sys_fail_pending();
// The entry that failed last under sys_fail_nth ("" when none did).
const char* sys_failed_entry();

}  // namespace tv::platform
