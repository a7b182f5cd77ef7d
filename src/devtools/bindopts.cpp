#include "devtools/bindopts.h"

namespace tv::devtools {

BindOptionsDialog::BindOptionsDialog(const BindOptions& o, std::u32string folder, std::u32string workspace)
    : options_(o), folder_(std::move(folder)), workspace_(std::move(workspace)),
      command_line_(o.command_line.begin(), o.command_line.end()), icon_(o.icon.begin(), o.icon.end()) {
  int t = o.type;
  bool library = t == 0 || t == 1, assembly = t == 2, server = t == 4;
  checks_ = {
      {BO_CONSOLE, kConsoleFlag, U"Console application", (o.flags & kConsoleFlag) != 0, !server && !library && !assembly},
      {BO_RUNTIME, kRuntimeFlag, U"Use the run-time engine", (o.flags & kRuntimeFlag) != 0, true},
      {BO_MANIFEST, kManifestFlag, U"Include the manifest", (o.flags & kManifestFlag) != 0, !server && !assembly},
  };
  if (server && command_line_.empty()) command_line_ = executable(checked(BO_RUNTIME)) + U" \"" + workspace_ + U"\"";
}

std::u32string BindOptionsDialog::executable(bool runtime) const {
  return folder_ + U"/" + (runtime ? U"tarvokrt" : U"tarvok");
}

bool BindOptionsDialog::checked(int control) const {
  for (const Check& c : checks_)
    if (c.control == control) return c.checked;
  return false;
}

void BindOptionsDialog::set_check(int control, bool on) {
  bool was_runtime = checked(BO_RUNTIME);
  for (Check& c : checks_)
    if (c.control == control && c.enabled) c.checked = on;
  if (control == BO_CONSOLE && checked(BO_CONSOLE))
    for (Check& c : checks_)
      if (c.control == BO_RUNTIME) c.checked = true;
  // A server program's command line follows the run-time box when it
  // starts with the other executable.
  bool runtime = checked(BO_RUNTIME);
  if (type() == 4 && runtime != was_runtime) {
    std::u32string other = executable(was_runtime);
    if (command_line_.compare(0, other.size(), other) == 0 &&
        (command_line_.size() == other.size() || command_line_[other.size()] == U' '))
      command_line_ = executable(runtime) + command_line_.substr(other.size());
  }
}

std::u32string BindOptionsDialog::ok(const std::function<bool(const std::u32string&)>& exists,
                                     BindOptions* out) const {
  if (icon_enabled() && !icon_.empty() && !exists(icon_)) return U"Specified icon file does not exist";
  *out = options_;
  if (command_line_enabled()) out->command_line.assign(command_line_.begin(), command_line_.end());
  if (icon_enabled()) out->icon.assign(icon_.begin(), icon_.end());
  for (const Check& c : checks_) out->flags = c.checked ? out->flags | c.flag : out->flags & ~c.flag;
  if (out->flags & kConsoleFlag) out->flags |= kRuntimeFlag;
  return U"";
}

}  // namespace tv::devtools
