// Waits of host commands and byte ports on a descriptor, through the one
// event loop: other work of the loop goes on, and an interrupt ends the wait
// at once. Interrupts are held off while a host command runs: the caller
// decides what a weak or a strong one does to what it waits for.
#pragma once
#include <cstdint>

namespace tv {

enum class FdWait { ready, deadline, weak, strong };

// Until fd is readable (or has hung up), the deadline (loop nanoseconds,
// loop::kNever for none) or an interrupt. A descriptor the loop cannot
// watch is ready at once.
FdWait wait_readable(int fd, int64_t deadline_ns);

// Takes the interrupt that ended a wait (its words cleared, so the wait can
// go on): true when it was strong.
bool interrupt_take();
// Gives a taken strong interrupt back: the engine reports it at its next poll.
void interrupt_give_back();

}  // namespace tv
