#include "host/syserror.h"

#include <cstdio>
#include <cstdlib>

namespace tv {

int g_syserror_trapped = 0;

void (*g_syserror_hook)(int number, int code) = nullptr;

void syserror(int number, int code) {
  if (g_syserror_trapped) throw SysErrorTrap{number, code};
  std::fprintf(stderr, "Syserror: %i code: %i\n", number, code);
  std::fflush(stderr);
  if (auto hook = g_syserror_hook) {
    g_syserror_hook = nullptr;  // once, also when the hook itself fails
    hook(number, code);
  }
  std::_Exit(3);
}

}  // namespace tv
