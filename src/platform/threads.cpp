/*
 * Wraps POSIX threads and unnamed semaphores. thread_start passes the function and its argument to
 * a detached thread in a heap record, which the trampoline copies and frees. The pthread calls
 * return their error number, while the sem_ calls leave it in errno, and both reach the caller as
 * a return value. A Semaphore must stay at one address from semaphore_init to semaphore_close.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tv::platform {

// native() treats the storage as a sem_t, so a larger sem_t has to stop the build.
static_assert(sizeof(sem_t) <= sizeof(Semaphore::storage));

namespace {
sem_t* native(Semaphore& s) { return reinterpret_cast<sem_t*>(s.storage); }

struct Start {
  void (*fn)(void*);
  void* arg;
};
void* trampoline(void* p) {
  Start s = *static_cast<Start*>(p);
  // Freed before fn runs, so a function that never returns does not keep the record.
  delete static_cast<Start*>(p);
  s.fn(s.arg);
  return nullptr;
}
}  // namespace

int processor_count() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

int thread_start(void (*fn)(void*), void* arg, size_t stack_bytes) {
  pthread_attr_t attr;
  int e = pthread_attr_init(&attr);
  if (e) return e;
  const size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
  // pthread_attr_setstacksize refuses sizes below this minimum.
  if (stack_bytes < least) stack_bytes = least;
  e = pthread_attr_setstacksize(&attr, stack_bytes);
  if (!e) e = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (!e) {
    auto* s = new Start{fn, arg};
    pthread_t t;
    // The thread starts with every signal blocked: interrupts and timers
    // are the interpreter thread's to take.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so the block must be in place before
    // pthread_create.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    e = pthread_create(&t, &attr, trampoline, s);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // No thread took over the record, so it is still owned here.
    if (e) delete s;
  }
  pthread_attr_destroy(&attr);
  return e;
}

void thread_set_name(const char* name) {
  // Linux refuses names over 15 bytes plus the NUL, so longer ones are cut.
  char n[16];
  std::snprintf(n, sizeof n, "%s", name);
  pthread_setname_np(pthread_self(), n);
}

void thread_park_for_good() {
  for (;;) pause();
}

size_t stack_bytes_left() {
  // The stack's low end, asked once per thread (asking reads the process's
  // memory map, far slower than a match).
  thread_local uintptr_t base = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr)) return uintptr_t{0};
    void* low = nullptr;
    size_t size = 0;
    int e = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    return e ? uintptr_t{0} : reinterpret_cast<uintptr_t>(low);
  }();
  if (!base) return static_cast<size_t>(1) << 30;
  char here = 0;
  // The stack grows downwards, so the distance from a local variable to the low end is what is
  // left.
  auto at = reinterpret_cast<uintptr_t>(&here);
  return at > base ? at - base : 0;
}

int semaphore_init(Semaphore& s, unsigned count) { return sem_init(native(s), 0, count) ? errno : 0; }

int semaphore_wait(Semaphore& s) {
  while (sem_wait(native(s)))
    if (errno != EINTR) return errno;
  return 0;
}

int semaphore_release(Semaphore& s) { return sem_post(native(s)) ? errno : 0; }

void semaphore_close(Semaphore& s) { sem_destroy(native(s)); }

}  // namespace tv::platform
