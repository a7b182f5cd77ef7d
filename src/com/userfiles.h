// Two services of the installation: the Language Bar's machine-wide
// defaults and the user's own folder for this version.
//
// The machine-wide settings file is tarvok/settings in the first folder of
// $XDG_CONFIG_DIRS that holds one (/etc/xdg when the variable is unset or
// empty). When it holds lines under "LanguageBar\", they replace every
// "LanguageBar\" line of the user's settings file: at start only while the
// user has no Language Bar elements yet, and whenever the user reverts the
// bar to its defaults.
#pragma once
#include <string>

namespace tv::com {

// The machine-wide settings file, or empty when there is none.
std::string machine_settings_path();
// Copy the machine's "LanguageBar\…" lines over the user's (the user's
// lines under that prefix go first; of two machine lines of one name the
// first counts). False, and nothing touched, when the machine file is
// missing or holds no such line, or when the user has no settings file.
bool refresh_language_bar_defaults();
bool refresh_language_bar_defaults_from(const std::string& machine_file);
// The same, but only while the user's settings hold no Language Bar
// element: once the user has a bar of their own, it is kept.
bool seed_language_bar_defaults_from(const std::string& machine_file);
// seed_language_bar_defaults_from the machine file, once per process (the
// Language Bar calls it as it opens).
void refresh_language_bar_defaults_once();

// The user's documents folder: $XDG_DOCUMENTS_DIR, else the
// XDG_DOCUMENTS_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs ("$HOME/…" and
// absolute paths), else $HOME/Documents.
std::string documents_folder();
// "<documents>/Tarvok APL 14.1 Unicode Files", worked out at the first call
// and kept: later calls give the same text whatever changes meanwhile. The
// folder is not created.
const std::string& user_files_folder();

}  // namespace tv::com
