// The system commands as the layers below the session reach them: the
// commands' rows, the handler table they fill in (the session's dispatcher,
// session/syscmd.h, runs a command by its row) and the command line the
// handlers read.
#pragma once
#include <cstddef>
#include <string>

namespace tv {

constexpr int SYSCMD_COUNT = 34;
enum SysCmdRow : int {
  SC_CLEAR = 0, SC_CMD = 1, SC_CONTINUE = 2, SC_COPY = 3, SC_CS = 4, SC_DROP = 5, SC_ED = 6,
  SC_ERASE = 7, SC_EVENTS = 8, SC_FNS = 9, SC_LIB = 10, SC_LOAD = 11, SC_METHODS = 12, SC_NS = 13,
  SC_OBS = 14, SC_OBJECTS = 15, SC_OFF = 16, SC_OPS = 17, SC_PCOPY = 18, SC_PROPS = 19, SC_READ = 20,
  SC_RESET = 21, SC_SAVE = 22, SC_SH = 23, SC_SI = 24, SC_SINL = 25, SC_HOLDS = 26, SC_TID = 27,
  SC_VARS = 28, SC_WSID = 29, SC_XLOAD = 30, SC_CLASSES = 31, SC_INTERFACES = 32, SC_SIC = 33,
};

// The session input line of the command (the prompt's blanks included).
extern std::u32string g_input_line;
// Handlers of the system-function layer: given the position after the
// command word in g_input_line. Rows done here are left empty. A row
// without a handler is NONCE ERROR; )OFF has a default that ends the
// interpreter with exit code 0.
using SysCmdHandler = void (*)(size_t pos, int row);
extern SysCmdHandler g_syscmd_handlers[SYSCMD_COUNT];
// )SH and )CMD with a command (set by the host-command layer): the output
// goes into the session line by line; the text returned ("line too long")
// is reported. *started is false when the command could not be started.
extern std::string (*g_shell_to_session)(const std::string& command, bool* started);

// The file argument of DROP and LIB: unquoted, trimmed. False (after
// printing "unacceptable char") when it is refused.
bool syscmd_file_arg(size_t pos, std::u32string* out);

}  // namespace tv
