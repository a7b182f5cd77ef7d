// The Language Bar's elements.
#include "devtools/langbar.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <strings.h>

#include "com/userfiles.h"
#include "base/config.h"
#include "platform/keymap.h"
#include "platform/console.h"
#include "platform/utf8.h"
#include "gui/charkeys.h"
#include "text/base64.h"

namespace tv::devtools {

namespace {

const std::string kPrefix = "LanguageBar\\Elements\\";

// Removing "\r" lets a file with CR LF line ends parse like one with LF, as getline() cuts at "\n"
// alone; a string of nothing but blanks gives "".
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// "\n" in a stored help text is a line end, "\\" a backslash.
std::u32string help_from_stored(const std::string& v) {
  std::string lines;
  for (size_t i = 0; i < v.size(); ++i) {
    // Pairs are consumed from left to right, so a stored "\\n" (two backslashes, then n) gives one
    // backslash and an n, not a line end. A backslash before another character, or at the very
    // end, stays as it is.
    if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == 'n' || v[i + 1] == '\\')) {
      lines += v[i + 1] == 'n' ? "\r\n" : "\\";
      ++i;
    } else {
      lines += v[i];
    }
  }
  // Restores the final CR LF that help_to_stored() takes off: "a\nb" becomes two lines, each ended
  // by CR LF. An empty text stays empty, which langbar_lines() relies on to write no "help text"
  // line.
  if (!lines.empty() && (lines.size() < 2 || lines.compare(lines.size() - 2, 2, "\r\n") != 0)) lines += "\r\n";
  return utf8_decode(lines.c_str());
}

std::string help_to_stored(const std::u32string& text) {
  std::string out;
  std::string t = utf8_string(text);
  while (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.resize(t.size() - 2);
  for (size_t i = 0; i < t.size(); ++i) {
    // A CR LF pair must become a single "\n" mark, so the CR is dropped and the LF alone is
    // translated; a raw line end would split the settings line in two.
    if (t[i] == '\r') continue;
    if (t[i] == '\n') out += "\\n";
    else if (t[i] == '\\') out += "\\\\";
    else out += t[i];
  }
  return out;
}

// The number before a key name's colon; -1 when it has none.
bool key_number(const std::string& key, long long* n) {
  // Without a colon the result is false and *n is left untouched. With one, the digits up to the
  // first non-digit count: "012:rho" gives 12 and ":rho" gives 0.
  size_t colon = key.find(':');
  if (colon == std::string::npos) return false;
  *n = 0;
  for (size_t i = 0; i < colon; ++i) {
    if (key[i] < '0' || key[i] > '9') break;
    // Once the value has reached 1000000000 further digits are ignored, so a long run of digits
    // cannot overflow.
    if (*n < 1000000000) *n = *n * 10 + (key[i] - '0');
  }
  return true;
}

std::string name_part(const std::string& key) {
  // The first colon separates, so "002:a:b" gives "a:b".
  size_t colon = key.find(':');
  return colon == std::string::npos ? key : key.substr(colon + 1);
}

std::string key_text(int vk, int mods) {
  std::string s;
  if (mods & platform::KEY_CTRL) s += "Ctrl+";
  if (mods & platform::KEY_ALT) s += "Alt+";
  if (mods & platform::KEY_SHIFT) s += "Shift+";
  int c = platform::us_char_for_key(vk, false);
  // Only a visible ASCII character stands for itself. The space bar needs its word, and a key with
  // neither is shown by its number, such as "key 112".
  if (c > 32 && c < 127) return s + static_cast<char>(c);
  if (vk == platform::VK_SPACE) return s + "Space";
  return s + "key " + std::to_string(vk);
}

std::string base64(const std::u32string& s) {
  std::string u = utf8_string(s);
  // Room for the padded length, four characters for every three bytes begun: 4 bytes need (4 + 2)
  // / 3 * 4 = 8. The encoder's return value then sets the final length.
  std::string out((u.size() + 2) / 3 * 4, '\0');
  out.resize(base64_encode(out.data(), reinterpret_cast<const uint8_t*>(u.data()), u.size()));
  return out;
}

}  // namespace

void langbar_sort(std::vector<LangBarElement>& e) {
  std::stable_sort(e.begin(), e.end(), [](const LangBarElement& a, const LangBarElement& b) {
    long long na = 0, nb = 0;
    bool ca = key_number(a.key, &na), cb = key_number(b.key, &nb);
    // Keys of the two forms are kept apart before anything else is compared, which keeps the order
    // consistent: numbers are only compared with numbers, names with names.
    if (ca != cb) return ca;
    if (ca) return na < nb;
    return strcasecmp(a.key.c_str(), b.key.c_str()) < 0;
  });
}

std::vector<LangBarElement> langbar_parse(const std::string& text) {
  std::vector<LangBarElement> out;
  // Runs parallel to `out`, one flag per element, so both must grow together.
  std::vector<bool> has_char;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string l = trim(line);
    if (l.empty() || l[0] == '#') continue;
    size_t eq = l.find('=');
    // The prefix is matched without regard to case, and the "=" must come after it, so a value
    // that merely contains the prefix does not count.
    if (eq == std::string::npos || eq < kPrefix.size() || strncasecmp(l.c_str(), kPrefix.c_str(), kPrefix.size()) != 0)
      continue;
    std::string name = trim(l.substr(0, eq)), value = l.substr(eq + 1);
    size_t slash = name.rfind('\\');
    // The prefix itself ends in a backslash, so rfind() finds one in any case; if it is that one,
    // the line has no field part.
    if (slash < kPrefix.size()) continue;
    std::string key = name.substr(kPrefix.size(), slash - kPrefix.size()), field = name.substr(slash + 1);
    if (key.empty() || key.find('\\') != std::string::npos) continue;
    size_t i = 0;
    while (i < out.size() && out[i].key != key) ++i;
    if (i == out.size()) {
      out.push_back({});
      out.back().key = key;
      out.back().spacer = name_part(key) == "<blank>";
      has_char.push_back(false);
    }
    LangBarElement& e = out[i];
    std::u32string v = utf8_decode(value.c_str());
    if (strcasecmp(field.c_str(), "av char") == 0) {
      // Counted after decoding, so one character of several UTF-8 bytes passes; an empty or longer
      // value leaves the element without a character.
      if (v.size() == 1) {
        e.character = v[0];
        has_char[i] = true;
      }
    } else if (strcasecmp(field.c_str(), "display") == 0) {
      e.display = v;
    } else if (strcasecmp(field.c_str(), "description") == 0) {
      e.description = v;
    } else if (strcasecmp(field.c_str(), "help topic") == 0) {
      e.help_topic = v;
    } else if (strcasecmp(field.c_str(), "help text") == 0) {
      e.help_text = help_from_stored(value);
    }
  }
  std::vector<LangBarElement> kept;
  for (size_t i = 0; i < out.size(); ++i) {
    LangBarElement& e = out[i];
    if (e.spacer) {
      e.display.clear();
    } else {
      if (!has_char[i]) continue;
      if (e.display.empty()) e.display = std::u32string(1, e.character);
      if (e.description.empty()) {
        std::string n = name_part(e.key);
        // For key "002:rho" and the character ⍴ this gives "rho (⍴)".
        e.description = utf8_decode(n.c_str()) + U" (" + std::u32string(1, e.character) + U")";
      }
    }
    kept.push_back(std::move(e));
  }
  langbar_sort(kept);
  return kept;
}

std::vector<std::string> langbar_saved_keys(const std::vector<LangBarElement>& elements) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < elements.size(); ++i) {
    char num[16];
    // The old number is replaced by the position: the first element gets "002:", the second
    // "004:". This also keeps several spacers apart, since langbar_parse() would merge elements
    // with equal keys.
    std::snprintf(num, sizeof num, "%03zu:", 2 * (i + 1));
    keys.push_back(num + name_part(elements[i].key));
  }
  return keys;
}

std::string langbar_lines(const std::vector<LangBarElement>& elements) {
  std::vector<std::string> keys = langbar_saved_keys(elements);
  std::string out;
  for (size_t i = 0; i < elements.size(); ++i) {
    const LangBarElement& e = elements[i];
    std::string k = kPrefix + keys[i] + "\\";
    if (e.character) out += k + "av char=" + utf8_string(std::u32string(1, e.character)) + "\n";
    // Written even when empty: for a spacer this may be the only line, and without it the spacer
    // would vanish at the next load.
    out += k + "display=" + utf8_string(e.display) + "\n";
    if (!e.description.empty()) out += k + "description=" + utf8_string(e.description) + "\n";
    if (!e.help_topic.empty()) out += k + "help topic=" + utf8_string(e.help_topic) + "\n";
    if (!e.help_text.empty()) out += k + "help text=" + help_to_stored(e.help_text) + "\n";
  }
  return out;
}

void langbar_insert_spacer(std::vector<LangBarElement>& elements, size_t at) {
  LangBarElement e;
  // A key without a number is enough here, as langbar_saved_keys() numbers by position.
  // langbar_sort() on the unsaved list would move the spacer behind all numbered elements.
  e.key = "<blank>";
  e.spacer = true;
  elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(std::min(at, elements.size())), std::move(e));
}

bool langbar_move(std::vector<LangBarElement>& elements, size_t from, size_t to) {
  if (from >= elements.size() || to >= elements.size() || to == from || to == from + 1) return false;
  LangBarElement e = std::move(elements[from]);
  elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(from));
  // Erasing shifts everything after `from` down by one, so a later target shifts too: moving 0 to
  // 3 in a b c d inserts at 2 and gives b c a d.
  elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(to > from ? to - 1 : to), std::move(e));
  return true;
}

std::vector<LangBarElement> langbar_load() {
  std::string text;
  // The entries are turned back into settings text so that the settings and the installed file go
  // through the same parser.
  for (const auto& [name, value] : settings_entries_with_prefix(kPrefix.c_str())) text += name + "=" + value + "\n";
  return langbar_parse(text);
}

void langbar_save(const std::vector<LangBarElement>& elements) {
  settings_replace_prefix(kPrefix.c_str(), langbar_lines(elements));
}

std::vector<LangBarElement> langbar_defaults(const std::string& path) {
  // A file that cannot be opened yields empty text and so an empty list, which langbar_installed()
  // takes as the sign to try its next place.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return langbar_parse(s.str());
}

std::vector<LangBarElement> langbar_installed() {
  std::string p = platform::program_path();
  size_t k = p.rfind('/');
  std::string dir = k == std::string::npos ? "." : p.substr(0, k);
  for (const std::string& f : {dir + "/languagebar.settings", dir + "/../docs/languagebar.settings"}) {
    std::vector<LangBarElement> e = langbar_defaults(f);
    if (!e.empty()) return e;
  }
  return {};
}

std::vector<LangBarElement> langbar_current() {
  // Must come before langbar_load(), or the defaults it takes in would be missing from this
  // result. A bar with no elements left counts as unset and shows the installed set.
  com::refresh_language_bar_defaults_once();
  std::vector<LangBarElement> e = langbar_load();
  return e.empty() ? langbar_installed() : e;
}

std::u32string langbar_tip(const LangBarElement& e) {
  int k = key_for_char_or_user(e.character);
  // The low byte of the result is the key and the bits above it the modifiers; 0xFFFF has to be
  // ruled out before the split, since it would otherwise read as a key.
  std::string key = k == 0xFFFF || k <= 0 ? "Not available on this layout" : key_text(k & 0xFF, k >> 8);
  std::u32string tip = utf8_decode(("\r\nKeyboard: " + key + "\r\n\r\n").c_str()) + e.help_text;
  if (tip.size() > 1024) tip.resize(1024);
  return tip;
}

std::string langbar_xml(const std::vector<LangBarElement>& elements) {
  std::string out;
  // Base64 keeps "<" and "&" in the texts from breaking the markup. The character goes as its
  // code, 9076 for ⍴, and an element without one, such as a spacer, sends 0.
  for (const LangBarElement& e : elements)
    out += "<LanguageBarElement><desc>" + base64(e.description) + "</desc><chr>" +
           std::to_string(static_cast<uint32_t>(e.character)) + "</chr><text>" + base64(e.help_text) +
           "</text></LanguageBarElement>";
  return out;
}

}  // namespace tv::devtools
