// What base/syscmd.h declares: the command line and the handler table the
// layers above fill in, and the file argument's reading.
#include "base/syscmd.h"

#include "base/output.h"

namespace tv {

std::u32string g_input_line;
SysCmdHandler g_syscmd_handlers[SYSCMD_COUNT] = {};
std::string (*g_shell_to_session)(const std::string& command, bool* started) = nullptr;

bool syscmd_file_arg(size_t pos, std::u32string* out) {
  std::u32string a = pos < g_input_line.size() ? g_input_line.substr(pos) : U"";
  size_t b = a.find_first_not_of(U' ');
  size_t e = a.find_last_not_of(U' ');
  a = b == std::u32string::npos ? U"" : a.substr(b, e - b + 1);
  bool ok = a.find(U'⌷') == std::u32string::npos;
  if (ok && !a.empty() && a[0] == U'"') {
    ok = a.size() >= 3 && a.back() == U'"' && a.find(U'"', 1) == a.size() - 1 && a.size() - 2 <= 260;
    if (ok) a = a.substr(1, a.size() - 2);
  } else if (ok) {
    ok = a.find(U'"') == std::u32string::npos && a.find(U' ') == std::u32string::npos;
  }
  if (!ok) {
    print_text("unacceptable char\n");
    return false;
  }
  *out = a;
  return true;
}

}  // namespace tv
