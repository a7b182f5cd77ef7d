/*
 * Keeps a list of workspace names, newest first and without repeats as names are added, and stores
 * it under numbered settings keys. Position in the list ties the parts together: it is the key's
 * number, the number in the menu caption and the offset of the menu command that reopens the
 * workspace.
 */
#include "devtools/gui_recent.h"

#include <algorithm>
#include <cstdio>

#include "gui/popups.h"
#include "base/config.h"
#include "platform/keymap.h"
#include "platform/utf8.h"

namespace tv {

void RecentWorkspaces::set_capacity(int n) {
  // 0 is valid and turns the list off; a value outside 0 to 99 becomes 10.
  capacity_ = n < 0 || n >= 100 ? 10 : static_cast<size_t>(n);
  if (names_.size() > capacity_) names_.resize(capacity_);
}

void RecentWorkspaces::load() {
  set_capacity(config_int("files\\file_stack_size", 10));
  names_.clear();
  for (size_t i = 0; i < capacity_; ++i) {
    std::string key = "files\\last_ws" + std::to_string(i);
    const char* v = settings_value(key.c_str());
    // The first missing or empty key ends the list, so names stored after a gap are not read.
    if (!v || !*v) break;
    names_.push_back(utf8_decode(v));
  }
}

void RecentWorkspaces::save() const {
  for (size_t i = 0; i < names_.size(); ++i) {
    std::string v;
    for (char32_t c : names_[i]) utf8_append(v, c);
    gui::settings_write("files\\last_ws" + std::to_string(i), v);
  }
}

void RecentWorkspaces::add(const std::u32string& name) {
  if (name.empty() || capacity_ == 0) return;
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it != names_.end()) names_.erase(it);
  // With capacity 3, adding D to A, B, C gives D, A, B; adding B instead gives B, A, C.
  names_.insert(names_.begin(), name);
  if (names_.size() > capacity_) names_.resize(capacity_);
}

std::u32string recent_item_caption(const std::u32string& name, size_t index) {
  std::u32string n;
  for (char32_t c : name) {
    if (c == U'&') n += U'&';  // an & of the name is no mnemonic
    n += c;
  }
  // Indexes 0 to 9 get a number: "R&D" at 0 reads "&1 R&&D".
  if (index >= 10) return n;
  std::string d = std::to_string(index + 1);
  return U"&" + std::u32string(d.begin(), d.end()) + U" " + n;
}

std::u32string recent_choice_line(const RecentWorkspaces& recent, int command, int mods) {
  if (command < RECENT_FIRST_COMMAND || command - RECENT_FIRST_COMMAND >= static_cast<int>(recent.names().size())) return {};
  const std::u32string& name = recent.names()[static_cast<size_t>(command - RECENT_FIRST_COMMAND)];
  // Quoted only when the name contains a blank.
  bool quote = name.find(U' ') != std::u32string::npos;
  return std::u32string((mods & platform::KEY_SHIFT) ? U")XLOAD " : U")LOAD ") + (quote ? U"\"" + name + U"\"" : name);
}

}  // namespace tv
