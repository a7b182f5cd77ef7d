// The folder list of the configuration dialog: an entry, a list of folders
// in order, and Add, Remove, Move Up and Move Down. Header only: the
// toolkit module's control keeps one of these, and the tests drive it
// without a window.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace tv::gui {

class DirList {
 public:
  // The folders of a text, one a line (empty lines and "\r" left out).
  static DirList of_lines(const std::string& text) {
    DirList d;
    std::string line;
    for (size_t i = 0; i <= text.size(); ++i) {
      char c = i < text.size() ? text[i] : '\n';
      if (c == '\r') continue;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (!line.empty()) d.folders_.push_back(line);
      line.clear();
    }
    return d;
  }
  // The folders, "\n" after each.
  std::string lines() const {
    std::string out;
    for (const std::string& f : folders_) out += f + "\n";
    return out;
  }
  const std::vector<std::string>& folders() const { return folders_; }
  int selected() const { return selected_; }
  void select(int i) { selected_ = i >= 0 && i < count() ? i : -1; }

  // A folder already listed is chosen; another goes first and is chosen.
  // False (nothing changed) for an empty text.
  bool add(const std::string& folder) {
    if (folder.empty()) return false;
    for (int i = 0; i < count(); ++i)
      if (folders_[static_cast<size_t>(i)] == folder) {
        selected_ = i;
        return false;
      }
    folders_.insert(folders_.begin(), folder);
    selected_ = 0;
    return true;
  }
  // The chosen folder goes; the one that took its place is chosen.
  bool remove() {
    if (!can_remove()) return false;
    folders_.erase(folders_.begin() + selected_);
    if (selected_ >= count()) selected_ = count() - 1;
    return true;
  }
  // The chosen folder changes place with the one above (by -1) or below
  // (by 1), and stays chosen; nothing at the top or the bottom.
  bool move(int by) {
    if (by < 0 ? !can_move_up() : !can_move_down()) return false;
    std::swap(folders_[static_cast<size_t>(selected_)], folders_[static_cast<size_t>(selected_ + by)]);
    selected_ += by;
    return true;
  }
  bool can_remove() const { return selected_ >= 0 && selected_ < count(); }
  bool can_move_up() const { return can_remove() && selected_ > 0; }
  bool can_move_down() const { return can_remove() && selected_ + 1 < count(); }

 private:
  int count() const { return static_cast<int>(folders_.size()); }
  std::vector<std::string> folders_;
  int selected_ = -1;
};

}  // namespace tv::gui
