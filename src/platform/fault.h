// Processor faults in foreign code: SIGSEGV, SIGBUS, SIGFPE and SIGILL, and
// SIGABRT raised by the code's own abort().
//
// A thread that runs code it does not trust arms a jump buffer of its own;
// a fault while it is armed leaves through siglongjmp to that buffer (the
// value is the signal number). A fault while nothing is armed goes where it
// would have gone without these handlers: to the handler installed before,
// or to the default action (the process ends); so does a SIGABRT sent by
// another process. The handlers run on an
// alternate stack of the faulting thread, so that a fault from an exhausted
// stack is caught too.
#pragma once
#include <signal.h>

#include <csetjmp>

namespace tv::platform {

// Gives a signal a handler of ours did not take to the handler installed
// before it (old), or to the default action: a fault happens again as the
// instruction is retried, a signal sent by someone is sent again.
void signal_pass_on(const struct sigaction& old, int sig, siginfo_t* si, void* uc);

// Installs the handlers (once), unblocks the five signals on the calling
// thread and gives it its alternate stack (once per thread). Call before
// arming on a thread.
void fault_prepare();

// Where a fault goes that no armed thread takes: fn writes its report and
// ends the process, or returns, and the fault is passed on as before.
// Installs the handlers (fault_prepare) on the calling thread too.
using FaultReport = void (*)(int sig, siginfo_t* si, void* uc);
void fault_report_on(FaultReport fn);

// Arms the calling thread with jb (null disarms); returns what was armed
// before, which the caller puts back when it is done.
sigjmp_buf* fault_arm(sigjmp_buf* jb);

}  // namespace tv::platform
