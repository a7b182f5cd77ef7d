// The output hooks of base/output.h: defined here, set by the layers above
// (the session, a host program, a service's run).
#include "base/output.h"

namespace tv {

void (*g_before_session_output)() = nullptr;
void (*g_status_forward)(const std::u16string& text, int category) = nullptr;
int (*g_unattended_exit)() = nullptr;
void (*g_session_queue_line)(const std::u32string& line) = nullptr;

}  // namespace tv
