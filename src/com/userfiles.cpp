// The Language Bar's machine-wide defaults and the user's files folder.
#include "com/userfiles.h"

#include <strings.h>

#include <fstream>
#include <set>
#include <vector>

#include "base/config.h"
#include "platform/files.h"

namespace tv::com {

namespace userfiles_detail {

constexpr const char* kLangBarPrefix = "LanguageBar\\";

// An unset variable and one set to nothing both come back as an empty string, so callers need only
// one test.
std::string env(const char* name) {
  const char* v = platform::os_getenv(name);
  return v ? std::string(v) : std::string();
}

// Whatever exists and is not a folder passes; a path that stat fails on does not. The buffer has
// one unit for each byte plus one, which is enough because UTF-8 text never needs more UTF-16
// units than it has bytes.
bool is_regular_file(const std::string& path) {
  std::u16string p(path.size() + 1, u'\0');
  p.resize(platform::utf8_to_utf16(p.data(), p.size(), path.c_str()));
  platform::FileStat st{};
  if (platform::os_stat(p.c_str(), &st) != 0) return false;
  return !platform::stat_is_dir(st);
}

std::string trim_blanks(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A value of user-dirs.dirs: "$HOME/x" or "/x" in double quotes.
std::string user_dirs_value(std::string v, const std::string& home) {
  v = trim_blanks(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  // The five characters of $HOME are replaced: with a home of /home/u, "$HOME/Docs" gives
  // /home/u/Docs. Without a home the value is unusable and comes back empty.
  if (v.rfind("$HOME", 0) == 0) return home.empty() ? std::string() : home + v.substr(5);
  return !v.empty() && v[0] == '/' ? v : std::string();
}

}  // namespace userfiles_detail

std::string machine_settings_path() {
  using namespace userfiles_detail;
  std::string dirs = env("XDG_CONFIG_DIRS");
  if (dirs.empty()) dirs = "/etc/xdg";
  size_t at = 0;
  // The limit is inclusive so that an empty last entry ends the loop normally: for "/a:" the
  // second pass starts at 3, the size, gets an empty name and stops because no colon follows.
  while (at <= dirs.size()) {
    size_t colon = dirs.find(':', at);
    std::string d = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    // Only absolute folders count; a relative one is ignored.
    if (!d.empty() && d[0] == '/') {
      std::string f = d + (d.back() == '/' ? "" : "/") + "tarvok/settings";
      if (is_regular_file(f)) return f;
    }
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return {};
}

bool refresh_language_bar_defaults_from(const std::string& machine_file) {
  using namespace userfiles_detail;
  if (machine_file.empty() || !is_regular_file(machine_file)) return false;
  std::ifstream in(machine_file);
  if (!in) return false;
  const size_t n = std::char_traits<char>::length(kLangBarPrefix);
  std::string lines, line;
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos || line[a] == '#') continue;
    size_t eq = line.find('=', a);
    // At least one character must stand between the prefix and the equals sign, so a bare
    // "LanguageBar\=" is skipped. The prefix itself matches in either case.
    if (eq == std::string::npos || eq - a <= n || strncasecmp(line.c_str() + a, kLangBarPrefix, n) != 0) continue;
    std::string name = trim_blanks(line.substr(a, eq - a)), key = name;
    // Only the key for spotting duplicates is folded, and only in ASCII letters:
    // "LanguageBar\Size" and "languagebar\size" count as one name, while the line kept is written
    // with its own spelling.
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (!seen.insert(key).second) continue;
    lines += name + "=" + line.substr(eq + 1) + "\n";
  }
  // Nothing has been written up to here, so a machine file without usable lines leaves the user's
  // entries as they were.
  if (lines.empty() || settings_path().empty()) return false;
  settings_replace_prefix(kLangBarPrefix, lines);
  return true;
}

bool refresh_language_bar_defaults() { return refresh_language_bar_defaults_from(machine_settings_path()); }

bool seed_language_bar_defaults_from(const std::string& machine_file) {
  // The user's own elements (their order, their spacers) are never replaced
  // at start: only Revert to Defaults does that.
  if (!settings_entries_with_prefix("LanguageBar\\Elements\\").empty()) return false;
  return refresh_language_bar_defaults_from(machine_file);
}

void refresh_language_bar_defaults_once() {
  static bool done = false;
  if (done) return;
  // Set before the attempt, so a start that finds no machine file is not tried again in this
  // process.
  done = true;
  seed_language_bar_defaults_from(machine_settings_path());
}

std::string documents_folder() {
  using namespace userfiles_detail;
  if (std::string d = env("XDG_DOCUMENTS_DIR"); !d.empty() && d[0] == '/') return d;
  std::string home = env("HOME");
  std::string config = env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is treated as if it were unset.
  if (config.empty() || config[0] != '/') config = home.empty() ? std::string() : home + "/.config";
  if (!config.empty()) {
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      std::string t = trim_blanks(line);
      if (t.rfind("XDG_DOCUMENTS_DIR=", 0) != 0) continue;
      // A line whose value cannot be used does not end the search; a later line may still supply
      // the folder.
      std::string v = user_dirs_value(t.substr(18), home);
      // "$HOME/" alone means the documents are the home folder itself.
      if (!v.empty()) return v.size() > 1 && v.back() == '/' ? v.substr(0, v.size() - 1) : v;
    }
  }
  return home.empty() ? std::string("/tmp") : home + "/Documents";
}

const std::string& user_files_folder() {
  using namespace userfiles_detail;
  static const std::string folder = documents_folder() + "/Tarvok APL 14.1 Unicode Files";
  return folder;
}

}  // namespace tv::com
