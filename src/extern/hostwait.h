// Waits of host commands and byte ports on a descriptor, through the one
// event loop: other work of the loop goes on, and an interrupt ends the wait
// at once. Interrupts are held off while a host command runs: the caller
// decides what a weak or a strong one does to what it waits for.
#pragma once
#include <cstdint>

namespace tv {

enum class FdWait { ready, deadline, weak, strong };

// Until fd is ready for the events (loop::EV_READ, EV_WRITE; a hang-up or
// an error counts as ready), the deadline (loop nanoseconds, loop::kNever
// for none) or an interrupt. A descriptor the loop cannot watch is ready at
// once.
FdWait wait_ready(int fd, uint32_t events, int64_t deadline_ns);
inline FdWait wait_readable(int fd, int64_t deadline_ns) { return wait_ready(fd, 1, deadline_ns); }

// Takes the interrupt that ended a wait (its words cleared, so the wait can
// go on): true when it was strong.
bool interrupt_take();
// Gives a taken interrupt back, weak or strong: the engine reports it at its
// next poll.
void interrupt_give_back(bool strong);

}  // namespace tv
