/*
 * Keeps a flat list of key and value pairs in a text file and answers tree questions by comparing
 * key prefixes. Nothing is cached: each lookup or change reads the whole file through load(), and
 * a change edits that list in memory and hands it to store(), which replaces the file. Names
 * compare without regard to ASCII case; an update keeps the spelling already in the file. The
 * state held between calls is the path override, which registry_path() consults first.
 */
#include "com/registry.h"


#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"

namespace tv::com {

namespace {
std::string g_file;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::vector<std::pair<std::string, std::string>> load() {
  std::vector<std::pair<std::string, std::string>> r;
  std::ifstream in(registry_path());
  std::string l;
  while (std::getline(in, l)) {
    // The first '=' splits the line, so a value may contain '=' itself. A file that cannot be
    // opened reads as an empty registry.
    size_t eq = l.find('=');
    if (eq == std::string::npos || l.empty() || l[0] == '#') continue;
    r.emplace_back(l.substr(0, eq), l.substr(eq + 1));
  }
  return r;
}

bool store(const std::vector<std::pair<std::string, std::string>>& kv) {
  std::string path = registry_path();
  if (path.empty()) return false;
  std::string dir = path.substr(0, path.rfind('/'));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // In the same directory, so the rename stays on one file system and swaps the file in one step.
  // The process id keeps two processes off the same temporary name.
  std::string tmp = path + ".new" + std::to_string(platform::process_id());
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    for (const auto& [k, v] : kv) out << k << '=' << v << '\n';
    // Brings out a late write error, such as a full disk, before the rename can replace the good
    // file.
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}
}  // namespace

std::string registry_path() {
  if (!g_file.empty()) return g_file;
  std::string home = platform::config_home();
  return home.empty() ? std::string() : home + "/tarvok/com/registry";
}

void reg_use_file(const std::string& path) { g_file = path; }

std::optional<std::string> reg_get(const std::string& key) {
  std::string k = upper(key);
  for (const auto& [name, value] : load())
    if (upper(name) == k) return value;
  return std::nullopt;
}

bool reg_set(const std::string& key, const std::string& value) {
  if (key.find('=') != std::string::npos || key.find('\n') != std::string::npos || value.find('\n') != std::string::npos)
    return false;
  auto kv = load();
  std::string k = upper(key);
  bool done = false;
  for (auto& [name, v] : kv)
    if (upper(name) == k) {
      v = value;
      done = true;
    }
  if (!done) kv.emplace_back(key, value);
  return store(kv);
}

std::vector<std::string> reg_subkeys(const std::string& key) {
  // The closing backslash limits matches to whole path parts: TypeLib does not match TypeLibX\1.0.
  std::string prefix = upper(key) + "\\";
  std::vector<std::string> out, seen;
  for (const auto& [name, value] : load()) {
    std::string u = upper(name);
    if (u.size() <= prefix.size() || u.compare(0, prefix.size(), prefix) != 0) continue;
    size_t end = name.find('\\', prefix.size());
    std::string sub = name.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
    std::string su = upper(sub);
    if (sub.empty() || std::find(seen.begin(), seen.end(), su) != seen.end()) continue;
    seen.push_back(su);
    out.push_back(sub);
  }
  return out;
}

bool reg_delete_tree(const std::string& key) {
  auto kv = load();
  std::string k = upper(key);
  std::vector<std::pair<std::string, std::string>> keep;
  for (auto& e : kv) {
    std::string u = upper(e.first);
    if (u == k || u.rfind(k + "\\", 0) == 0) continue;
    keep.push_back(e);
  }
  return store(keep);
}

}  // namespace tv::com
