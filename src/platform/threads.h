// Operating-system threads and counting semaphores.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv::platform {

// The number of processors the system reports (at least 1).
int processor_count();

// Starts a detached thread running fn(arg) with a stack of at least
// stack_bytes and every signal blocked. 0, or the system's error number.
int thread_start(void (*fn)(void*), void* arg, size_t stack_bytes);

// Names the calling thread as the system lists it (at most 15 bytes kept).
void thread_set_name(const char* name);

// The calling thread stops for good: it sleeps until the process ends,
// running nothing but the handlers of signals it takes.
[[noreturn]] void thread_park_for_good();

// Bytes of the calling thread's stack still free below the caller's frame
// (a large figure when the system does not say).
size_t stack_bytes_left();

// A counting semaphore. Each call answers 0, or the system's error number.
struct Semaphore {
  alignas(8) unsigned char storage[32];
};
int semaphore_init(Semaphore& s, unsigned count);
int semaphore_wait(Semaphore& s);     // waits for ever (interruptions retried)
int semaphore_release(Semaphore& s);  // by one
void semaphore_close(Semaphore& s);

}  // namespace tv::platform
