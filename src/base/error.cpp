// The error signal every layer calls. The engine installs what an error
// does inside a running interpreter (engine/error.cpp: ⎕DMX, the trap
// search, suspension); until then, and in a program without the engine,
// the error leaves by its one exception type at once.
#include "base/error.h"

namespace tv {

namespace {
ErrorSignal g_error_signal = nullptr;
}

void set_error_signal(ErrorSignal s) { g_error_signal = s; }

void signal_error_at(int en, int msgno, int oserr, const char* file, int line) {
  if (ErrorSignal s = g_error_signal) s(en, msgno, oserr, file, line);
  // The signal installed never returns; one that did is left here too.
  throw AplError{en, msgno, oserr, file, line};
}

}  // namespace tv
