// The system-command dispatcher. A line whose first non-blank character is
// ")" names one of 34 commands, in full (letters are taken in upper case).
// Eight are done here; the rest by the system-command handlers the layers
// below install in g_syscmd_handlers by row (base/syscmd.h).
#pragma once
#include <cstddef>
#include <string>

#include "base/syscmd.h"

namespace tv {

// Run the command in g_input_line. Returns 1.
int syscmd_dispatch();
// )NS and )CS (they need the namespace layer).
void syscmd_space_install();
// Row of a name (any case), READ excluded; -1 when none.
int syscmd_find(const std::u32string& name);
const char* syscmd_name(int row);

}  // namespace tv
