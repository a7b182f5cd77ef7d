/*
 * Resolves each named setting to a text, number or size by trying several sources in turn, and
 * rewrites the settings file on request. A lookup tries the stored command line, then the
 * environment, then a cached map of the settings file, then a table of defaults, and hands back a
 * pointer into one shared buffer. The map is filled on first use and dropped by settings_reload,
 * which runs whenever the command line is replaced or a rewrite succeeds. Store the command line
 * and set the run-time flags before the first lookup, since both decide whether and from where the
 * file is loaded.
 */
#include "base/config.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <map>

#include "platform/console.h"
#include "platform/filereplace.h"
#include "platform/files.h"

namespace tv {

uint32_t g_runtime_flags = 0;
ConfigHook g_config_hook = nullptr;

bool g_hosted = false;

bool session_disabled() { return (g_runtime_flags & RT_NO_SESSION_UI) != 0; }

bool vorn_spawned() {
  // The first character is tested at once because the pointer may lead into the shared buffer,
  // which the next lookup overwrites. The static keeps the answer for the life of the process.
  static const bool spawned = [] {
    const char* v = getconfig("VORN_SPAWNED");
    return v && v[0] == '1';
  }();
  return spawned;
}

// The compiler fills in the date and time when it compiles this source, so rebuilding other
// sources alone leaves the text unchanged.
const char* build_created_text() { return "Created: " __DATE__ " at " __TIME__; }

namespace {

constexpr size_t kValueMax = 32767;
std::string g_buffer;
std::string g_command_line;

struct ConfigDefault {
  const char* name;
  const char* value;
};
// ORDER ConfigDefault
constexpr ConfigDefault kDefaults[] = {
    {"MAXWS", "16Mb"},     {"LOG_SIZE", "800"},
    {"TMP", ""},           {"MAPCHARS", "fc8bacf5aaa78eb7"},
    {"APLNID", "0"},       {"CONFIRM_SESSION_DELETE", "1"},
    {"LOG_FILE", "nul"},   {"TERM", "WIN"},
    {"WSPATH", "."},       {"AUTOFORMAT", "1"},
};

// Values longer than 32767 bytes are cut. The pointer returned stays good only until the next
// call, which reassigns the same string.
const char* keep(const std::string& v) {
  g_buffer.assign(v, 0, std::min(v.size(), kValueMax));
  return g_buffer.c_str();
}

std::string upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// ---- the settings file
bool g_settings_loaded = false;
std::string g_settings_path;
std::map<std::string, std::string> g_settings;  // upper-case name -> value
// Filled only when the insertion into g_settings succeeds, so both hold the same entries and a
// repeated name appears once, with its first value.
std::vector<std::pair<std::string, std::string>> g_settings_order;  // names as written, in file order
std::string g_settings_problem;  // why the file could not be used
constexpr size_t kSettingsMax = 1 << 20;

// Marks the settings as loaded before doing any work, so an early return counts too: a missing
// file or unknown home folder is not tried again until settings_reload clears the mark.
void settings_load() {
  if (g_settings_loaded) return;
  g_settings_loaded = true;
  g_settings.clear();
  g_settings_order.clear();
  g_settings_path.clear();
  g_settings_problem.clear();
  // Tested only while loading, so a later change of the flag has no effect on settings already
  // cached.
  if (session_disabled()) return;
  // INIFILE is taken from the command line or the environment only.
  char buf[1024];
  if (cmdline_value("INIFILE", buf, sizeof buf)) {
    g_settings_path = buf;
  } else if (const char* e = platform::os_getenv("INIFILE"); e && *e) {
    g_settings_path = e;
  } else {
    std::string home = platform::config_home();
    if (home.empty()) return;
    g_settings_path = home + "/tarvok/settings";
  }
  std::string text;
  // The path stays set when the file is missing, which lets settings_write start from an empty
  // list of lines and create the entry.
  switch (platform::file_read_small(g_settings_path.c_str(), kSettingsMax, &text)) {
    case platform::READ_NOT_REGULAR:
      g_settings_problem = "the settings file " + g_settings_path + " is not a regular file";
      return;
    case platform::READ_TOO_LARGE:
      g_settings_problem = "the settings file " + g_settings_path + " is larger than 1 MB";
      return;
    default:
      break;  // a missing or unreadable file holds no settings
  }
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    size_t eq = line.find('=', i);
    if (eq == std::string::npos) continue;
    // Blanks are trimmed around the name but kept in the value. For "  maxws = 64M", i is 2, eq is
    // 8 and end is 6, giving the name MAXWS and the value " 64M" with its leading blank.
    size_t end = line.find_last_not_of(" \t", eq == 0 ? 0 : eq - 1);
    if (end == std::string::npos || end < i) continue;
    std::string name = upper(line.substr(i, end + 1 - i));
    // The first line of a name wins.
    if (g_settings.emplace(name, line.substr(eq + 1)).second)
      g_settings_order.emplace_back(line.substr(i, end + 1 - i), line.substr(eq + 1));
  }
}

// The word is a slice of the command line with no terminator of its own, so the lengths must agree
// before len characters are compared; otherwise MAX would match MAXWS.
bool name_matches(const char* word, size_t len, const char* name) {
  return std::strlen(name) == len && strncasecmp(word, name, len) == 0;
}

}  // namespace

// ---------------------------------------------------------------- command line

[[gnu::cold]] std::string command_line_from_args(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    if (i > 1) line += ' ';
    // A word that already holds a quote is passed on untouched, since wrapping it would end the
    // quoted value early. WSPATH=/a b becomes WSPATH="/a b", which cmdline_value reads back as /a
    // b.
    if (w.find_first_of(" \t") == std::string::npos || w.find('"') != std::string::npos) {
      line += w;
      continue;
    }
    size_t eq = w.find('=');
    if (eq != std::string::npos)
      line += w.substr(0, eq + 1) + '"' + w.substr(eq + 1) + '"';
    else
      line += '"' + w + '"';
  }
  return line;
}

void config_set_command_line(const std::string& line) {
  g_command_line = line;
  // The new line may name another INIFILE, so the cached path and entries have to go.
  settings_reload();
}

const std::string& stored_command_line() { return g_command_line; }

size_t cmdline_value(const char* name, char* buf, size_t size) {
  if (size) buf[0] = 0;
  const std::string& s = g_command_line;
  // Searches by equals sign and walks back to the blank before it to find the name. In "ws
  // -MAXWS=64M" the sign is at 9, the word starts at 3, the dash moves the start to 4, and the
  // five characters MAXWS are compared.
  for (size_t eq = s.find('='); eq != std::string::npos; eq = s.find('=', eq + 1)) {
    size_t start = s.rfind(' ', eq == 0 ? 0 : eq - 1);
    start = start == std::string::npos || eq == 0 ? 0 : start + 1;
    // A blank right before the sign leaves an empty name, so "MAXWS =64M" does not set MAXWS here,
    // unlike in the settings file.
    if (eq > 0 && s[eq - 1] == ' ') start = eq;
    if (start < eq && (s[start] == '-' || s[start] == '/')) ++start;
    if (!name_matches(s.data() + start, eq - start, name)) continue;
    size_t v = eq + 1, e;
    if (v < s.size() && s[v] == '"') {
      ++v;
      e = s.find('"', v);
    } else {
      e = s.find(' ', v);
    }
    if (e == std::string::npos) e = s.size();
    // With size 0 the count is 0, so nothing is written to buf.
    size_t n = std::min<size_t>({e - v, kValueMax, size ? size - 1 : 0});
    std::memcpy(buf, s.data() + v, n);
    if (size) buf[n] = 0;
    return n;  // the first word of that name decides, also when empty
  }
  return 0;
}

// ---------------------------------------------------------------- settings file

const std::string& settings_path() {
  settings_load();
  return g_settings_path;
}

void settings_reload() {
  g_settings_loaded = false;
  g_settings.clear();
  g_settings_order.clear();
  g_settings_path.clear();
  g_settings_problem.clear();
}

std::string settings_problem() {
  settings_load();
  if (g_settings_problem.empty()) return "";
  return "Tarvok APL could not initialise because " + g_settings_problem + ".";
}

const char* settings_value(const char* name) {
  settings_load();
  auto it = g_settings.find(upper(name));
  return it == g_settings.end() ? nullptr : it->second.c_str();
}

std::vector<std::pair<std::string, std::string>> settings_with_prefix(const char* prefix) {
  settings_load();
  std::vector<std::pair<std::string, std::string>> out;
  std::string p = upper(prefix);
  // The map is sorted, so names sharing the prefix lie side by side and the walk can stop at the
  // first that differs. An empty prefix yields the whole map.
  for (auto it = g_settings.lower_bound(p); it != g_settings.end() && it->first.compare(0, p.size(), p) == 0; ++it)
    out.emplace_back(it->first, it->second);
  return out;
}

// The settings file's new text, written beside it and renamed over it (a
// failed write leaves it as it was), then read again.
static void settings_store(const std::string& path, const std::string& text) {
  // The path usually refers to g_settings_path, which the reload empties, so callers must not use
  // it after this call. When the write fails the cache is kept, still matching the unchanged file.
  if (platform::file_write_replace(path.c_str(), text)) settings_reload();
}

std::vector<std::pair<std::string, std::string>> settings_entries_with_prefix(const char* prefix) {
  settings_load();
  std::vector<std::pair<std::string, std::string>> out;
  size_t n = std::strlen(prefix);
  for (const auto& [name, value] : g_settings_order)
    if (name.size() >= n && strncasecmp(name.c_str(), prefix, n) == 0) out.emplace_back(name, value);
  return out;
}

void settings_replace_prefix(const char* prefix, const std::string& lines) {
  const std::string& path = settings_path();
  if (path.empty()) return;
  size_t n = std::strlen(prefix);
  std::vector<std::string> kept;
  {
    // The inner block closes the stream before the file is replaced.
    std::ifstream in(path);
    std::string l;
    while (std::getline(in, l)) {
      size_t a = l.find_first_not_of(" \t");
      // Only lines with an equals sign can be dropped; comments and other text pass through even
      // if they begin with the prefix.
      if (a != std::string::npos && l[a] != '#' && l.find('=') != std::string::npos && l.size() >= a + n &&
          strncasecmp(l.c_str() + a, prefix, n) == 0)
        continue;
      kept.push_back(l);
    }
  }
  std::string text;
  for (const std::string& l : kept) text += l + '\n';
  settings_store(path, text + lines);
}

// ---------------------------------------------------------------- lookup

const char* config_default(const char* name) {
  // The comparison is exact, so a default is found only under its upper-case spelling, though the
  // other sources ignore case.
  for (const ConfigDefault& d : kDefaults)
    if (std::strcmp(d.name, name) == 0) return d.value;
  return nullptr;
}

bool config_names_no_file(const char* value) {
  return value == nullptr || *value == 0 || strcasecmp(value, "nul") == 0;
}

size_t embedded_maxws(char* buf, size_t size) {
  if (size == 0) return 0;
  // An empty MAXWS= on the command line returns 0 and falls through to the host's own setting.
  if (size_t n = cmdline_value("MAXWS", buf, size)) return n;
  buf[0] = 0;
  if (!g_hosted) return 0;
  std::string prog = platform::program_path();
  size_t slash = prog.rfind('/');
  std::string key = "Embedded\\" + (slash == std::string::npos ? prog : prog.substr(slash + 1)) + "\\MAXWS";
  const char* v = settings_value(key.c_str());
  if (!v || !*v) return 0;
  size_t n = std::min(std::strlen(v), size - 1);
  std::memcpy(buf, v, n);
  buf[n] = 0;
  return n;
}

const char* config_lookup(const char* name) {
  // Sized once: filling 32 KB on every lookup made each one cost as much as
  // a small file operation.
  static std::string scratch(kValueMax + 1, '\0');
  // MAXWS takes its own road so that a host's setting from the file comes ahead of the
  // environment; for other names the environment wins over the file.
  if (strcasecmp(name, "MAXWS") == 0) {
    if (size_t n = embedded_maxws(scratch.data(), scratch.size())) return keep(scratch.substr(0, n));
  } else if (size_t n = cmdline_value(name, scratch.data(), scratch.size())) {
    // A zero length means absent or empty, so NAME= on the command line does not blank out a value
    // from a later source.
    return keep(scratch.substr(0, n));
  }
  // Names of settings are one in any case, in the environment as on the
  // command line and in the settings file.
  if (const char* e = platform::os_getenv_nocase(name); e && *e) return keep(e);
  std::string v;
  if (strcasecmp(name, "TARVOK") == 0) {
    if (const char* s = settings_value("TARVOK")) v = s;
    if (v.empty()) {
      std::string prog = platform::program_path();
      size_t slash = prog.rfind('/');
      if (slash != std::string::npos) v = prog.substr(0, slash);
    }
  } else if (strcasecmp(name, "INIFILE") == 0) {
    // Reached when neither the command line nor the environment gave a value, so this reports the
    // path the loader settled on.
    if (!session_disabled()) v = settings_path();
  } else if (const char* s = settings_value(name)) {
    v = s;
  }
  // An empty value in the settings file counts as none and gives way to the default. An empty
  // default, as for TMP, ends as null.
  if (v.empty())
    if (const char* d = config_default(name)) v = d;
  return v.empty() ? nullptr : keep(v);
}

const char* getconfig(const char* name) {
  // Only null makes the hook pass; an empty text from it is final. config_int and config_str call
  // config_lookup directly and so bypass the hook, while config_size goes through here.
  if (g_config_hook)
    if (const char* h = g_config_hook(name)) return h;
  if (const char* v = config_lookup(name)) return v;
  return config_default(name);  // "" for TMP
}

int config_int(const char* name, int def) {
  const char* v = config_lookup(name);
  if (!v || !*v) return def;
  while (*v == ' ' || *v == '\t') ++v;
  bool neg = *v == '-';
  if (*v == '-' || *v == '+') ++v;
  int64_t x = 0;
  for (; *v >= '0' && *v <= '9'; ++v) {
    x = x * 10 + (*v - '0');
    // Capping after each digit also keeps the next multiplication within 64 bits. 99999999999
    // gives 2147483647, and with a minus sign -2147483647.
    if (x > INT32_MAX) x = INT32_MAX;  // saturate rather than wrap
  }
  return static_cast<int>(neg ? -x : x);
}

size_t config_str(const char* name, const char* def, char* buf, size_t cap) {
  if (cap == 0) return 0;
  const char* v = config_lookup(name);
  // The default also applies where the built-in one is empty, as for TMP. The copy in the caller's
  // buffer outlives later lookups.
  if (!v) v = def ? def : "";
  size_t n = std::min(std::strlen(v), cap - 1);
  std::memcpy(buf, v, n);
  buf[n] = 0;
  return n;
}

// ---------------------------------------------------------------- start-up sizes

bool startup_scan(const char* text, size_t limit, std::string* kept) {
  kept->clear();
  bool comment = false;
  size_t counted = 0;
  for (const char* p = text; *p && *p != '\n'; ++p) {
    if (*p == ' ' || *p == '\t') continue;
    // Blanks are skipped before this test and so never count. "16 M # note" keeps "16M".
    if (counted == limit) return false;  // also a comment character after a full value
    if (*p == '#') comment = true;
    if (comment) continue;
    kept->push_back(*p);
    ++counted;
  }
  return true;
}

// Writes *out only when it returns true. "16Mb" has two digits and two more characters, the b is
// dropped, M gives 1048576, and the result is 16777216.
bool config_size(uint64_t min, uint64_t def, char unit, const char* name, uint64_t* out) {
  const char* v = getconfig(name);
  if (!v || !*v) {
    *out = def;
    return true;
  }
  std::string kept;
  if (!startup_scan(v, 20, &kept)) return false;
  uint64_t value = 0;
  size_t digits = 0;
  for (char c : kept) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return false;  // digits beyond 32 bits are a bad value, never wrapped
    ++digits;
  }
  // Digits, then at most a unit and a B: anything else (a sign, an
  // exponent, a stray letter) is a bad value, never read as another size.
  if (!kept.empty() && digits == 0) return false;
  if (kept.size() > digits + 2) return false;
  // Of two characters after the digits the last must be a B: "16KB" passes and "16KK" fails here,
  // while "16BB" fails in the switch below.
  if (kept.size() == digits + 2 && kept.back() != 'B' && kept.back() != 'b') return false;
  if (kept.empty()) {
    *out = def;
    return true;
  }
  size_t last = kept.size() - 1;
  bool trailing_b = kept[last] == 'B' || kept[last] == 'b';
  if (trailing_b) {
    if (last == 0) return false;
    --last;
  }
  char letter = kept[last];
  if (letter >= '0' && letter <= '9') {
    if (trailing_b) return false;  // "16B"
    letter = unit;
  }
  uint64_t mult;
  switch (letter) {
    case 'K': case 'k': mult = 1ull << 10; break;
    case 'M': case 'm': mult = 1ull << 20; break;
    case 'G': case 'g': mult = 1ull << 30; break;
    default: return false;  // T, P, E never fit; any other letter is not a unit
  }
  // The value is below 2^32 and the unit at most 2^30, so the product fits 64 bits and the next
  // test sees its true size. 3G passes; 4G is exactly 2^32 and fails.
  uint64_t bytes = value * mult;
  if (bytes > UINT32_MAX) return false;
  *out = bytes < min ? min : bytes;
  return true;
}

// Division drops the remainder: 1048576 bytes read "1024 KB", and 2621440 bytes, two and a half
// megabytes, read "2 MB".
std::string format_size(uint64_t bytes) {
  if (bytes <= 1048576) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes / 1048576) + " MB";
}

// Write NAME=value into the settings file, replacing a line of that name
// (comments and order kept); the file is written beside and renamed over.
void settings_write(const std::string& name, const std::string& value) {
  const std::string& path = settings_path();
  if (path.empty()) return;
  std::vector<std::string> lines;
  {
    std::ifstream in(path);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
  }
  auto upper = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
  };
  bool replaced = false;
  // The loop does not stop at a match: every line of that name gets the new value, including the
  // first, which is the one the loader uses.
  for (std::string& l : lines) {
    size_t eq = l.find('=');
    size_t a = l.find_first_not_of(" \t");
    if (eq == std::string::npos || a == std::string::npos || l[a] == '#') continue;
    std::string key = l.substr(a, eq - a);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (upper(key) == upper(name)) {
      l = name + "=" + value;
      replaced = true;
    }
  }
  // A name not yet in the file goes at its end, after the existing lines.
  if (!replaced) lines.push_back(name + "=" + value);
  std::string text;
  for (const std::string& l : lines) text += l + '\n';
  settings_store(path, text);
}

}  // namespace tv
