/*
 * Holds the state and rules of the dialog for binding options, apart from any drawing. The
 * constructor copies the options into editable fields and builds the list of check boxes that
 * suits the output type; set_check then keeps dependent boxes and the server command line in step.
 * The caller's options are not touched until ok has checked the files and writes a complete result
 * to out.
 */
#include "devtools/bindopts.h"

namespace tv::devtools {

// The order carries meaning: ok warns about a command line for modes below 2, which are the first
// two rows.
const char32_t* const BindOptionsDialog::kIsolationTexts[kIsolationModes] = {
    U"Each host process has a single workspace",
    U"Each AppDomain has its own workspace",
    U"Each assembly has its own workspace",
    U"Each assembly attempts to use local bridge and interpreter libraries",
};

BindOptionsDialog::BindOptionsDialog(const BindOptions& o, std::u32string folder, std::u32string workspace)
    : options_(o), folder_(std::move(folder)), workspace_(std::move(workspace)),
      command_line_(o.command_line.begin(), o.command_line.end()), icon_(o.icon.begin(), o.icon.end()),
      key_file_(o.key_file.begin(), o.key_file.end()) {
  set_isolation(o.isolation);
  int t = o.type;
  bool library = t == 0 || t == 1, assembly = t == 2, server = t == 4;
  checks_ = {
      {BO_CONSOLE, kConsoleFlag, U"Console application", (o.flags & kConsoleFlag) != 0, !server && !library && !assembly},
      {BO_RUNTIME, kRuntimeFlag, U"Use the run-time engine", (o.flags & kRuntimeFlag) != 0, true},
      {BO_MANIFEST, kManifestFlag, U"Include the manifest", (o.flags & kManifestFlag) != 0, !server && !assembly},
  };
  // The signing boxes exist only for an assembly. For other types checked(BO_SIGN) is false and ok
  // passes the signing flags through as they came.
  if (assembly) {
    bool sign = (o.flags & kSignFlag) != 0;
    checks_.push_back({BO_SIGN, kSignFlag, U"Sign the assembly with a strong-name key file", sign, true});
    checks_.push_back({BO_DELAY_SIGN, kDelaySignFlag, U"Delay signing", (o.flags & kDelaySignFlag) != 0, sign});
  }
  // This has to follow the filling of checks_, because checked reads the run-time box from there.
  // A command line that was already given is kept.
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
  // Taken before any change, since it tells which executable the command line may start with now.
  bool was_runtime = checked(BO_RUNTIME);
  for (Check& c : checks_)
    if (c.control == control && c.enabled) c.checked = on;
  // Ticking the console box also ticks the run-time box.
  if (control == BO_CONSOLE && checked(BO_CONSOLE))
    for (Check& c : checks_)
      if (c.control == BO_RUNTIME) c.checked = true;
  // The key-file group follows the signing box.
  bool sign = checked(BO_SIGN);
  for (Check& c : checks_)
    if (c.control == BO_DELAY_SIGN) c.enabled = sign;
  // A server program's command line follows the run-time box when it
  // starts with the other executable.
  bool runtime = checked(BO_RUNTIME);
  if (type() == 4 && runtime != was_runtime) {
    std::u32string other = executable(was_runtime);
    // The name must end the text or be followed by a blank. Otherwise "tarvok" would match the
    // start of "tarvokrt", and ticking the run-time box would turn that into "tarvokrtrt".
    if (command_line_.compare(0, other.size(), other) == 0 &&
        (command_line_.size() == other.size() || command_line_[other.size()] == U' '))
      command_line_ = executable(runtime) + command_line_.substr(other.size());
  }
}

std::u32string BindOptionsDialog::ok(const std::function<bool(const std::u32string&)>& exists, BindOptions* out,
                                     std::u32string* warning) const {
  // Both file checks come before the first write, so on an error out and warning keep their
  // contents. An empty result means success.
  if (key_file_enabled() && !exists(key_file_)) return U"Specified key file does not exist";
  if (icon_enabled() && !icon_.empty() && !exists(icon_)) return U"Specified icon file does not exist";
  *out = options_;
  if (command_line_enabled()) out->command_line.assign(command_line_.begin(), command_line_.end());
  if (icon_enabled()) out->icon.assign(icon_.begin(), icon_.end());
  if (assembly()) {
    out->key_file.assign(key_file_.begin(), key_file_.end());
    out->isolation = isolation_;
  }
  // The warning does not stop the dialog from succeeding; it is set to empty text when there is
  // nothing to say.
  if (warning)
    *warning = assembly() && !command_line_.empty() && isolation_ < 2
                   ? U"The command line for a .Net assembly should only be set for an \"Isolation Mode\" of "
                     U"\"Assembly\" or \"Local\",or for an \"Isolation Mode\" of \"AppDomain\" when only a "
                     U"single Tarvok assembly will be loaded into the AppDomain."
                   : U"";
  // Only the flags that have a box are set or cleared; other bits of the original options survive.
  for (const Check& c : checks_) out->flags = c.checked ? out->flags | c.flag : out->flags & ~c.flag;
  // The run-time box can be unticked while the console box stays ticked, so the rule that a
  // console application uses the run-time engine is applied once more here.
  if (out->flags & kConsoleFlag) out->flags |= kRuntimeFlag;
  return U"";
}

}  // namespace tv::devtools
