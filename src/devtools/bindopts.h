// The options dialog of Create bound file as a model: the check boxes of
// the options record's flags, the command line and the icon file, laid out
// for the kind of bound file (which boxes are enabled), a console program
// implying the run-time engine, a server program's command line proposed
// and switched with the run-time box, and OK storing the choices into the
// record (refused while the icon file named does not exist). A .NET
// assembly also has its signing boxes, the key file (enabled while the
// assembly is signed) and the isolation mode.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "persist/bind.h"

namespace tv::devtools {

class BindOptionsDialog {
 public:
  // The check boxes and the flag each one sets.
  enum Control : int { BO_CONSOLE = 4099, BO_RUNTIME = 4101, BO_MANIFEST = 4128, BO_SIGN = 20480, BO_DELAY_SIGN = 20481 };
  static constexpr uint32_t kConsoleFlag = 0x2, kRuntimeFlag = 0x8, kManifestFlag = 0x20, kSignFlag = 0x40,
                            kDelaySignFlag = 0x80;
  // The isolation modes' texts, in order (the combo box's items).
  static constexpr int kIsolationModes = 4;
  static const char32_t* const kIsolationTexts[kIsolationModes];
  static constexpr const char* kIsolationWarningSetting = "IsolationAndCommandLineWarning";
  struct Check {
    int control;
    uint32_t flag;
    const char32_t* text;
    bool checked, enabled;
  };

  // `folder`: the installation folder; `workspace`: the workspace's full
  // file name (both for a server program's command line).
  BindOptionsDialog(const BindOptions& o, std::u32string folder, std::u32string workspace);
  int type() const { return options_.type; }
  const std::vector<Check>& checks() const { return checks_; }
  bool checked(int control) const;
  void set_check(int control, bool on);
  const std::u32string& command_line() const { return command_line_; }
  const std::u32string& icon() const { return icon_; }
  void set_command_line(std::u32string t) { command_line_ = std::move(t); }
  void set_icon(std::u32string t) { icon_ = std::move(t); }
  const std::u32string& key_file() const { return key_file_; }
  void set_key_file(std::u32string t) { key_file_ = std::move(t); }
  int isolation() const { return isolation_; }
  void set_isolation(int mode) {
    if (mode >= 0 && mode < kIsolationModes) isolation_ = mode;
  }
  bool assembly() const { return type() == 2; }
  // The key file and its Browse button: while the assembly is signed.
  bool key_file_enabled() const { return assembly() && checked(BO_SIGN); }
  bool command_line_enabled() const { return type() != 0 && type() != 1; }
  bool icon_enabled() const { return type() == 3 || type() == 5; }
  // A server program writes no file of its own to carry a version.
  bool version_enabled() const { return type() != 4; }
  // OK: empty, the choices then stored in `out`; else why the dialog stays.
  // `warning` (when given) receives the warning an assembly with a command
  // line gets under a shared isolation mode (the file is still written).
  std::u32string ok(const std::function<bool(const std::u32string&)>& exists, BindOptions* out,
                    std::u32string* warning = nullptr) const;

 private:
  std::u32string executable(bool runtime) const;
  BindOptions options_;
  std::u32string folder_, workspace_, command_line_, icon_, key_file_;
  int isolation_ = 0;
  std::vector<Check> checks_;
};

}  // namespace tv::devtools
