#include "gui/charkeys.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <strings.h>
#include <iterator>
#include <vector>

#include "gui/keyname.h"
#include "base/config.h"
#include "platform/keymap.h"
#include "base/keys.h"

namespace tv {

namespace pk = platform;

namespace {

// ---- shortcuts: the rows the terminal's line editor serves, with their
// default keys. No row is assignable on the terminal, so none has an
// assigned key.
struct ShortcutRow {
  int32_t code;
  int vk, mods;
};
constexpr ShortcutRow kShortcuts[] = {
    {IC_ER, pk::VK_RETURN, 0},         {IC_UC, pk::VK_UP, 0},       {IC_DC, pk::VK_DOWN, 0},
    {IC_RC, pk::VK_RIGHT, 0},          {IC_LC, pk::VK_LEFT, 0},     {IC_RL, pk::VK_END, 0},
    {IC_LL, pk::VK_HOME, 0},           {IC_DI, pk::VK_DELETE, 0},   {IC_DB, pk::VK_BACK, 0},
    {IC_DB, pk::VK_BACK, pk::KEY_SHIFT}, {IC_HT, pk::VK_TAB, 0},
    // The editor's line keys.
    {IC_IN, pk::VK_INSERT, 0},         {IC_RW, pk::VK_RIGHT, pk::KEY_CTRL}, {IC_LW, pk::VK_LEFT, pk::KEY_CTRL},
    {IC_CT, pk::VK_DELETE, pk::KEY_SHIFT}, {IC_PT, pk::VK_INSERT, pk::KEY_SHIFT},
    // The terminal's interrupt key.
    {IC_WI, 'C', pk::KEY_CTRL},
};

int key_word(int vk, int mods) { return vk * 65536 + mods; }

// ---- character keys: one row per key, and two sorted copies.
struct CharKey {
  char32_t ch;
  int vk, mods;
};
std::vector<CharKey> g_by_key, g_by_char;
// A session's start leaves them to be read at the first key or check that
// needs them; before any, there are none.
bool g_pending = false;
void ensure_loaded() {
  if (g_pending) char_keys_load();
}

bool by_key_less(const CharKey& a, const CharKey& b) {
  return key_word(a.vk, a.mods) < key_word(b.vk, b.mods);
}
bool by_char_less(const CharKey& a, const CharKey& b) { return a.ch < b.ch; }

// A number in decimal or after "0x"; false for anything else.
bool parse_number(const std::string& s, uint64_t* out) {
  if (s.empty()) return false;
  int base = 10;
  size_t i = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    int c = std::tolower(static_cast<unsigned char>(s[i]));
    int d = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v * base + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFu) return false;
  }
  *out = v;
  return true;
}

bool same_word(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b + 1 - a);
}

// The US table shipped as docs/apl-keys.settings, compiled in: the keys of
// a user who has configured none.
constexpr char kShippedKeys[] =
#include "gui/aplkeys.inc"
    ;

// The name=value lines of the shipped table.
std::vector<std::pair<std::string, std::string>> shipped_keys() {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string text = kShippedKeys;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = trim(text.substr(at, nl - at));
    at = nl + 1;
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    out.emplace_back(trim(line.substr(0, eq)), line.substr(eq + 1));
  }
  return out;
}

// The keys of name=value lines whose names start with the prefix (in any case).
void add_char_keys(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& prefix) {
  for (const auto& [name, value] : lines) {
    uint64_t code;
    int vk, mods;
    if (name.size() <= prefix.size() || strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
    if (!parse_number(name.substr(prefix.size()), &code) || code == 0 || code > 0x10FFFF) continue;
    if (!char_key_value_parse(value, &vk, &mods)) continue;
    g_by_key.push_back({static_cast<char32_t>(code), vk, mods});
  }
}

}  // namespace

int32_t shortcut_code_for_key(int vk, int mods) {
  for (const ShortcutRow& r : kShortcuts)
    if (r.vk == vk && r.mods == mods) return r.code;
  return IC_ILLEGAL;
}

int32_t key_code_for_key(int vk, int mods) {
  constexpr int kF1 = 0x70;  // F1 .. F12: 0x70 .. 0x7B
  if (vk >= kF1 && vk < kF1 + 12) return -256 - (vk - kF1 + 1);
  return shortcut_code_for_key(vk, mods);
}

std::u32string key_press_name(int vk, int mods, int32_t ch) {
  // A key that types a character is named by it: the key numbers of such
  // keys may be those of others (the period's is Delete's).
  if (ch >= 32 && ch <= 0x10FFFF) return std::u32string(1, static_cast<char32_t>(ch));
  int32_t code = mods == 0 && vk == pk::VK_ESCAPE ? IC_EP : mods == 0 && vk == pk::VK_TAB ? IC_HT : key_code_for_key(vk, mods);
  return code == IC_ILLEGAL ? U"" : keycode_text(code);
}

std::u32string shortcut_list_text() {
  std::u32string out;
  for (const ShortcutRow& r : kShortcuts) {
    if (!out.empty()) out += U"\n";
    out += keycode_text(r.code) + U"  " + gui::hotkey_name(static_cast<uint32_t>(r.mods * 256 + r.vk));
  }
  return out;
}

bool char_key_value_parse(const std::string& text, int* vk, int* mods) {
  std::string value = trim(text);
  uint64_t n;
  if (parse_number(value, &n)) {
    *vk = static_cast<int>(n & 0xFF);
    *mods = static_cast<int>(n >> 8 & 0xFF);
    return *vk != 0 && (*mods & ~7) == 0;
  }
  // Readable: modifiers joined by "+", then the key ("Alt++" is Alt with +).
  *mods = 0;
  size_t at = 0;
  for (;;) {
    size_t plus = value.find('+', at);
    if (plus == std::string::npos || plus + 1 == value.size()) break;
    if (plus == at) return false;
    std::string word = trim(value.substr(at, plus - at));
    if (same_word(word, "shift")) *mods |= pk::KEY_SHIFT;
    else if (same_word(word, "ctrl") || same_word(word, "control")) *mods |= pk::KEY_CTRL;
    else if (same_word(word, "alt")) *mods |= pk::KEY_ALT;
    else return false;
    at = plus + 1;
  }
  std::string key = at < value.size() && value.compare(at, std::string::npos, "+") == 0
                        ? std::string("+")
                        : trim(value.substr(at));
  int shift = 0;
  if (key.size() == 1 && pk::us_key_for_char(static_cast<unsigned char>(key[0]), vk, &shift)) {
    *mods |= shift;
    return true;
  }
  if (same_word(key, "space")) {
    *vk = pk::VK_SPACE;
    return true;
  }
  return false;
}

size_t char_keys_load() {
  g_pending = false;
  g_by_key.clear();
  g_by_char.clear();
  static const std::string prefix = "KEYBOARDSHORTCUTS\\CHARS\\";
  // The settings file's own keys, else the shipped table.
  add_char_keys(settings_with_prefix(prefix.c_str()), prefix);
  if (g_by_key.empty()) add_char_keys(shipped_keys(), prefix);
  g_by_char = g_by_key;
  std::stable_sort(g_by_key.begin(), g_by_key.end(), by_key_less);
  std::stable_sort(g_by_char.begin(), g_by_char.end(), by_char_less);
  return g_by_key.size();
}

void char_keys_unload() {
  g_pending = true;
  g_by_key.clear();
  g_by_char.clear();
}

size_t char_keys_count() {
  ensure_loaded();
  return g_by_key.size();
}

char32_t char_for_key(int vk, int mods) {
  ensure_loaded();
  CharKey want{0, vk, mods};
  auto it = std::lower_bound(g_by_key.begin(), g_by_key.end(), want, by_key_less);
  return it != g_by_key.end() && it->vk == vk && it->mods == mods ? it->ch : 0;
}

int key_for_char_or_user(char32_t ch) {
  ensure_loaded();
  CharKey want{ch, 0, 0};
  auto it = std::lower_bound(g_by_char.begin(), g_by_char.end(), want, by_char_less);
  if (it == g_by_char.end() || it->ch != ch) return 0xFFFF;
  return it->mods * 256 + it->vk;
}

std::string apl_keyboard_check(bool input_terminal) {
  if (!input_terminal || config_int("IgnoreKeyboardWarning", 0) != 0) return {};
  if (char_keys_count() != 0 || key_for_char_or_user(U'\u2373') != 0xFFFF) return {};
  return "The currently selected keyboard does not seem to support the entry of APL symbols. "
         "To type them, define character keys (KeyboardShortcuts\\chars\\...) in the settings "
         "file, as docs/apl-keys.settings does; IgnoreKeyboardWarning=1 hides this line.\n";
}

}  // namespace tv
