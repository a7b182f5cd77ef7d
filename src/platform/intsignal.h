// The interrupt key's signal and the interrupt timer: the only places the
// interpreter learns of an interrupt while it runs. Their handlers set the
// interrupt words and wake the event loop, nothing else.
#pragma once
#include <cstdint>

namespace tv::platform {

// Install fn for the terminal's interrupt key (SIGINT) without restarting
// interrupted system calls, the signal not blocked while fn runs.
void interrupt_signal_install(void (*fn)(int));

// A one-shot timer on CLOCK_MONOTONIC whose real-time signal runs fn after
// ns nanoseconds, whatever the interpreter thread is doing (a long primitive
// polls nothing). A running one is replaced. False when the system refused.
bool interrupt_timer_start(int64_t ns, void (*fn)());
// Stops the timer; a signal of it still on its way is ignored. True when
// one was set.
bool interrupt_timer_stop();

}  // namespace tv::platform
