// The workspaces most recently loaded or saved, newest first: offered at
// the end of the menu that holds [WSLoad] (commands 0x7000 + position) and
// kept in the settings file as files\last_ws0, files\last_ws1 ... The
// number of places is files\file_stack_size (default 10; a value below 0
// or of 100 or more gives 10).
//
// Names are compared exactly: WS and ws are two files.
#pragma once
#include <string>
#include <vector>

namespace tv {

constexpr int RECENT_FIRST_COMMAND = 0x7000;

class RecentWorkspaces {
 public:
  // The places and names from the settings (the names up to the first
  // missing or empty one).
  void load();
  // Every name to the settings file.
  void save() const;
  // The name goes to the front (moved there when it is in the list; else
  // the oldest makes room).
  void add(const std::u32string& name);
  const std::vector<std::u32string>& names() const { return names_; }
  size_t capacity() const { return capacity_; }
  void set_capacity(int n);

 private:
  std::vector<std::u32string> names_;
  size_t capacity_ = 10;
};

// A menu item's caption: "&1 name" .. "&10 name", then the name alone.
std::u32string recent_item_caption(const std::u32string& name, size_t index);

// The line a choice of the menu runs: ")LOAD name", or with Shift held
// (mods bit 1) ")XLOAD name", which leaves the latent expression unrun; a
// name with a blank is quoted. Empty for a command of no place in the list.
std::u32string recent_choice_line(const RecentWorkspaces& recent, int command, int mods);

}  // namespace tv
