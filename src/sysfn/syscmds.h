// System commands of the system-function layer (the session's table rows
// that it does not carry out itself).
#pragma once
#include <string>
#include <vector>

namespace tv {

// Installs the command handlers in the session's table.
void syscmds_install();
// )RESET: clears the SI of the running level; inside a ⎕NA callback's run it
// ends that run with EN_RESET instead (the ⎕NA call calls it again once the
// library has returned).
void si_reset();
// Names in columns of 8 within ⎕PW, on the terminal stream; indented, every
// line starts 8 blanks in.
void list_in_columns(const std::vector<std::u16string>& names, bool indent = false);

}  // namespace tv
