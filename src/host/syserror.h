// System errors: impossible internal states. The report names the number and
// the code; the process ends with exit code 3. Tests may install a catcher.
#pragma once

namespace tv {

struct SysErrorTrap {
  int number;
  int code;
};

// When set (by ws_check_trapped and by tests), syserror throws SysErrorTrap
// instead of ending the process.
extern int g_syserror_trapped;

[[noreturn]] void syserror(int number, int code = 0);

// Told of a system error before the process ends (the remote development
// environment hears of it and its token file goes).
extern void (*g_syserror_hook)(int number, int code);

}  // namespace tv
