// The error path. Until the engine owns ⎕EN, ⎕DMX and the trap search, this
// releases the workspace state the error abandons and throws.
#include "engine/error.h"

namespace tv {

static ErrorHook g_error_hook = nullptr;

void set_error_hook(ErrorHook h) { g_error_hook = h; }
ErrorHook error_hook_get() { return g_error_hook; }

void signal_error_at(int en, int msgno, int oserr, const char* file, int line) {
  if (ErrorHook h = g_error_hook) {
    g_error_hook = nullptr;
    h(en);
  }
  throw AplError{en, msgno, oserr, file, line};
}

}  // namespace tv
