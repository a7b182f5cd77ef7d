// Faults on file views. A file that another process cuts short leaves the
// pages of a view past its new end with nothing behind them, and touching
// them raises SIGBUS. The views are listed here as guarded ranges; a fault
// inside one is answered on an alternate stack by placing zeroed private
// pages over the rest of the range, so that the touching instruction
// completes, and by noting the fault, which its owner turns into an error
// at its next chance (mapguard_take). The zeroed pages then become
// inaccessible, so a later touch faults again (SIGSEGV) and is noted again:
// nothing reads the zeros as if they were the file's.
//
// Faults outside every range go to the handler that was there before.
// Only the interpreter thread adds and removes ranges; the handler may run
// on any thread.
#pragma once
#include <cstdint>

namespace tv::platform {

// Installs the handlers of SIGBUS and SIGSEGV (once); notify runs inside
// the handler after a fault was noted and may only set a flag (null keeps
// the one given before).
void mapguard_install(void (*notify)());
// A guarded range, by its start; false when the table is full. A range
// whose owner asks after its own faults (own) is not counted by
// mapguard_take and wakes nobody: mapguard_take_range answers for it.
bool mapguard_add(void* at, uint64_t bytes, bool own = false);
void mapguard_remove(void* at);
// Whether a fault was noted since the last call; the pages zeroed for it
// are made inaccessible.
bool mapguard_take();
// Whether a fault was noted in the own range that starts at at since the
// last call, as mapguard_take; costs one load while none was.
bool mapguard_take_range(void* at);

}  // namespace tv::platform
