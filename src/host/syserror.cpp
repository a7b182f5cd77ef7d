#include "host/syserror.h"

#include <cstdio>
#include <cstdlib>

namespace tv {

int g_syserror_trapped = 0;

void syserror(int number, int code) {
  if (g_syserror_trapped) throw SysErrorTrap{number, code};
  std::fprintf(stderr, "Syserror: %i code: %i\n", number, code);
  std::fflush(stderr);
  std::_Exit(3);
}

}  // namespace tv
