// The Workspace Explorer's tree and object list as models, without a
// window: the tree shows "#" and "⎕SE", the namespaces below them and in
// each namespace the folders "[Vars]" and "[Fns/Ops]"; the object list
// shows the names of one namespace (or folder) with the texts of its
// columns. Both are kept in step with the workspace by a refresh that
// changes only what changed (an erased name loses its item, a new one gains
// one; nothing else is rebuilt). The GTK windows show these models; the
// remote IDE could serve the same.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tv::devtools {

// Item kinds of the tree. A class (WS_CLASS) shows the structure of its
// script (devtools/classview.h: folders and members of the kinds there).
enum : int {
  WS_ROOT = 0, WS_SESSION = 1, WS_VARIABLE = 12, WS_FUNCTION = 13, WS_OPERATOR = 14, WS_SPACE = 19,
  WS_VARS_FOLDER = 28, WS_FNS_FOLDER = 29, WS_CLASS = 768,
};
// Class masks of names shown (bit 1 << class).
constexpr uint32_t WS_MASK_VARS = 1u << 2, WS_MASK_FNS = (1u << 3) | (1u << 4), WS_MASK_SPACES = 1u << 9,
                   WS_MASK_ALL = WS_MASK_VARS | WS_MASK_FNS | WS_MASK_SPACES;

struct TreeItem {
  int kind = 0;
  std::u32string text;
  bool button = false;    // shows an expansion button
  bool expanded = false;
  bool bold = false;      // shown in bold (a type library's default member)
  int32_t first = -1, last = -1;  // a class member's lines in its script
  TreeItem* parent = nullptr;
  std::vector<std::unique_ptr<TreeItem>> children;  // in name order
};

// How the tree compares a typed name with an item's: two texts that begin
// with "⎕" without regard to case, any other exactly.
bool tree_name_equal(const std::u32string& a, const std::u32string& b);

// An item's key in the tree windows: its ancestors' texts and its own, each
// after a "/" (the same name in two places has two keys); and the item of
// a key at or below `item`, or null.
std::u32string tree_key_of(const TreeItem& item);
TreeItem* tree_find_key(TreeItem& item, const std::u32string& key);

class WsTree {
 public:
  // Without the class structure, a class is a namespace among the others
  // (kind WS_SPACE, always with a button): its folders and namespaces.
  explicit WsTree(bool class_structure = true);
  TreeItem& root() { return *roots_[0]; }
  TreeItem& session() { return *roots_[1]; }
  // The child of `parent` (null: the roots) named `text`, or null.
  TreeItem* find_child(TreeItem* parent, const std::u32string& text);
  // The item of a dotted path ("⎕se.a" finds ⎕SE's a); null when a part
  // is not in the tree.
  TreeItem* find_path(const std::u32string& path);
  // The full name of an item: its ancestors' texts joined by ".", folders
  // left out ("foo" in "[Fns/Ops]" of "#" is "#.foo").
  static std::u32string path(const TreeItem& item);
  // Fill an item's children (namespaces get their folders and namespaces,
  // folders their names, a class the folders of its script) and mark it
  // expanded.
  void expand(TreeItem& item);
  // Bring every item in step with the workspace: a name that went loses its
  // item and everything below it, a name that changed its class leaves the
  // folder that no longer fits, new names are merged into expanded items.
  void refresh();

 private:
  void refresh_item(TreeItem& item);
  std::unique_ptr<TreeItem> roots_[2];
  bool class_structure_ = true;
};

// One name of an object list.
struct ListItem {
  std::u32string name;
  int kind = 0;  // WS_VARIABLE, WS_FUNCTION, WS_OPERATOR or WS_SPACE
};
enum ListColumn { LIST_NAME, LIST_LOCATION, LIST_TYPE, LIST_DESCRIPTION, LIST_SIZE, LIST_MODIFIED, LIST_AUTHOR, LIST_COLUMNS };
extern const char* const kListColumnTitles[LIST_COLUMNS];

class WsObjectList {
 public:
  // Show the names of the namespace at `path` whose class is in the mask;
  // an item whose name is still there is kept as it is (its kind updated),
  // a name gone loses its item, a new one is inserted in name order. The
  // answer is the number of items inserted or removed.
  size_t fill(const std::u32string& path, uint32_t mask);
  const std::vector<ListItem>& items() const { return items_; }
  const std::u32string& location() const { return path_; }
  // The text of a column of item i.
  std::u32string text(size_t i, ListColumn column) const;
  // Sort by a column (name: code unit by code unit, "ab" before "abc";
  // size: by bytes); descending reverses.
  void sort(ListColumn column, bool descending);

 private:
  std::u32string path_;
  std::vector<ListItem> items_;
  bool by_name_ = true;  // in name order, ascending
};

}  // namespace tv::devtools
