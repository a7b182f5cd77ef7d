// The Workspace Explorer's type-library page as a model: a tree rooted at
// "TypeLibs" through which the libraries registered on the machine and those
// read into the workspace are browsed (co-classes, interfaces, event sets,
// enumerations, methods, properties and events), and the rows of the list
// that shows what the selected item holds. Items keep only their texts: the
// records behind an item are found again from the texts of the item and its
// parents, so an item whose library went shows nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devtools/wstree.h"

namespace tv::devtools {

// Item kinds of the page (the Explorer's range 256 to 511).
enum : int {
  TLV_ROOT = 257, TLV_REGISTERED = 307, TLV_REGISTERED_LIB = 308, TLV_LOADED = 310, TLV_LIBRARY = 311,
  TLV_ENUMS = 313, TLV_COCLASSES = 314, TLV_OBJECTS = 315, TLV_EVENT_SETS = 316, TLV_ENUM = 317, TLV_COCLASS = 318,
  TLV_COCLASS_INTERFACES = 319, TLV_COCLASS_EVENT_SETS = 320, TLV_INTERFACE = 321, TLV_EVENT_SET = 322,
  TLV_EVENTS = 323, TLV_METHODS = 324, TLV_EVENT = 325, TLV_METHOD = 326, TLV_PROPERTIES = 327, TLV_PROPERTY = 328,
  // Under a namespace of the Explorer that is an OLE object: its methods
  // and properties, from its class's interface.
  TLV_OLE_METHOD = 273, TLV_OLE_METHODS = 293, TLV_OLE_PROPERTIES = 294,
};

// The page's kinds lie between its root and the last property item.
inline bool is_tlib_kind(int kind) { return kind >= TLV_ROOT && kind <= TLV_PROPERTY; }

// What the list shows for an item: column titles with their widths in
// pixels (an untitled column has an empty title), and rows of texts.
struct TlibListView {
  std::vector<std::pair<std::u32string, int>> columns;
  std::vector<std::vector<std::u32string>> rows;
};

class TlibBrowser {
 public:
  TlibBrowser();
  TreeItem& root() { return *root_; }
  // Fill an item's children from the libraries as they are now; false
  // (nothing added) when its records are no longer there.
  bool expand(TreeItem& item);
  // "Loaded Libraries" in step with the chain: an item for every library
  // without one (Unknown Types too), none for a library gone.
  void refresh_loaded();
  // The list of the item.
  TlibListView list(const TreeItem& item) const;
  // The page's menu on an item, each after ask(question) answered yes: a
  // registered library (308) read into the workspace; a registered or
  // loaded library (308, 311) unloaded, one still in use only after a
  // second yes. False when nothing changed; the page follows on a change.
  using Ask = std::function<bool(const std::u32string& question)>;
  bool load(const TreeItem& item, const Ask& ask);
  bool unload(const TreeItem& item, const Ask& ask);
  // A namespace item of the Explorer (its path the item's) that is an OLE
  // object gets "[Methods]" and "[Properties]" (each once, as its
  // interface has members of the kind); false when it is none.
  static bool ole_folders(TreeItem& space);
  // The help of the item's library (Help on the list): its help file
  // opened (a box says so when it is not there); false when it has none.
  static bool help(const TreeItem& item);
  // Whether the page has anything to show: a library registered or loaded.
  static bool has_libraries();
  // The settings key of the list's column layout for an item kind.
  static std::string column_key(int kind) { return "Explorer\\TLIBView" + std::to_string(kind); }
  // The column layout of a kind's list: the widths a saved layout gives
  // ("w1,w2,..." of as many columns as the list has), else the list's own.
  static std::vector<int> column_widths(const TlibListView& v, const char* saved);
  static std::string layout_text(const std::vector<int>& widths);
  // The lists of entries (libraries, enumerations, classes, constants) are
  // sorted by a column; a description (a library's attributes, a member's
  // parts) keeps its order.
  static bool sorted_kind(int kind);
  static void sort_rows(TlibListView& v, size_t column, bool descending);

 private:
  std::unique_ptr<TreeItem> root_;
};

// A registered library and locale as the registry lists them (each
// TypeLib\{GUID}\version\locale key whose locale is all digits).
struct RegisteredLibrary {
  std::string guid, version, title;
  int locale = 0;
};
std::vector<RegisteredLibrary> registered_libraries();

}  // namespace tv::devtools
