// Error signalling. signal_error never returns: it records the event and
// leaves through the error path's one exception type, which only the engine
// loop (or a protected boundary such as a test harness) catches.
#pragma once
#include <cstdint>

namespace tv {

enum ErrorNumber : int {
  EN_WS_FULL = 1,
  EN_SYNTAX = 2,
  EN_INDEX = 3,
  EN_RANK = 4,
  EN_LENGTH = 5,
  EN_VALUE = 6,
  EN_FORMAT = 7,
  EN_LIMIT = 10,
  EN_DOMAIN = 11,
  EN_NONCE = 16,
  EN_NO_PROCESS = 76,  // a process could not be made (the cause: the OS error)
  EN_TRAP = 84,
  EN_NO_RESULT = 85,  // text run through 85⌶ gave no result
  EN_FUTURE = 86,
  EN_INTERNAL = 99,
  EN_INTERRUPT = 1003,
  EN_LEAVE = 32769,
  EN_FATAL = 32770,
  // )RESET typed inside a ⎕NA callback's run: that run ends, the library
  // returns, and the ⎕NA call carries the reset on (sysfn/syscmds.h).
  EN_RESET = 32771,
};

// Event numbers of the file errors (native files, mapped arrays, ⎕R and ⎕S
// on tied files).
enum FileEvent : int {
  EN_FILE_TIE = 18, EN_FILE_ACCESS = 19, EN_FILE_FULL = 21, EN_FILE_NAME = 22,
  EN_FILE_DAMAGED = 23, EN_FILE_SYSTEM = 26, EN_FILE_SYSTEM_TIES = 30, EN_FILE_TIE_QUOTA = 31,
  EN_FILE_NO_SPACE = 34, EN_TRANSLATION = 92, EN_TIMEOUT = 1006,
};

// The error path's jump. Carries what signal_error was given.
struct AplError {
  int en;         // event number
  int msgno;      // message number (0 for none)
  int oserr;      // operating-system error information (0 for none)
  const char* file;
  int line;
};

// While a synchronous ⎕NA call is in foreign code (g_eng.foreign_calls above 0),
// an error leaves the library's frames by this instead: nothing is cut or
// reported, and the call signals the error again where it was made. A
// callback sets the count to 0 while its APL runs.
struct ForeignUnwind {
  int en;
  int msgno;
  int oserr;
  const char* file;
  int line;
};

// Hook run once with the event number before the jump (native tidy-up).
using ErrorHook = void (*)(int en);
void set_error_hook(ErrorHook h);
ErrorHook error_hook_get();

// Run when an interrupt (1002, 1003) is signalled in the running thread,
// before the trap search: what other processes compute for it stops too.
// Sends, allocates nothing.
extern void (*g_interrupt_signalled)();

[[noreturn]] void signal_error_at(int en, int msgno, int oserr, const char* file, int line);

// What an error does inside the interpreter: the engine installs it at
// start-up (engine_error_install). It never returns. Without one,
// signal_error_at throws AplError at once (base alone, start-up).
using ErrorSignal = void (*)(int en, int msgno, int oserr, const char* file, int line);
void set_error_signal(ErrorSignal s);

// A fault noted outside the engine (a signal handler) asks for an interrupt
// and is reported as its own error where the interrupt is taken: the source
// gives that error's event and message number, or false when none waits.
using DeferredError = bool (*)(int* en, int* msgno);
void set_deferred_error(DeferredError source);

// ⎕SIGNAL's event leaves the level that signalled it: the n frames on top
// go, and the error's location (⎕DM, ⎕DMX.DM) becomes the caller's line.
void signal_raise_in_caller(int n);

}  // namespace tv

// signal_error(EN, msgno, "location", line): the location names the reporting
// module as ⎕DMX's InternalLocation shows it.
#define TV_SIGNAL(en, msgno, file, line) ::tv::signal_error_at((en), (msgno), 0, (file), (line))
