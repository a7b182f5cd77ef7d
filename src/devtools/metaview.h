// The Workspace Explorer's .NET page as a model: a tree rooted at
// "MetaData" whose "Loaded Metadata" lists the assemblies read through the
// bridge (dotnet/metadata.h), down to their modules, namespaces, classes
// and enumerations, and each class's constructors, methods, fields,
// properties, events and base class. Items keep only their texts: the
// records behind an item are found again from the texts of the item and its
// ancestors, so an unloaded assembly leaves items that show nothing until
// the next refresh removes them. A base class not yet loaded is loaded on
// demand when its item is opened.
#pragma once
#include <string>

#include "devtools/wstree.h"

namespace tv::devtools {

// Item kinds of the page (the Explorer's range 512 to 767).
enum : int {
  MV_ROOT = 512, MV_LOADED = 513, MV_ASSEMBLY = 514, MV_MODULES = 515, MV_MODULE = 516, MV_CLASSES = 517,
  MV_CLASS = 518, MV_NAMESPACES = 519, MV_NAMESPACE = 520, MV_ENUMS = 521, MV_ENUM = 522, MV_METHODS = 523,
  MV_METHOD = 524, MV_CONSTRUCTORS = 525, MV_CONSTRUCTOR = 526, MV_ENUM_FIELDS = 527, MV_ENUM_FIELD = 528,
  MV_FIELDS = 529, MV_FIELD = 530, MV_PROPERTIES = 531, MV_PROPERTY = 532, MV_EVENTS = 533, MV_EVENT = 534,
  MV_BASE = 535, MV_LAST = 767,
};
inline bool is_meta_kind(int kind) { return kind >= MV_ROOT && kind <= MV_LAST; }

class MetaBrowser {
 public:
  MetaBrowser();
  TreeItem& root() { return *root_; }
  // Fills an item's children from the metadata as it is now, sorted by
  // text; false (nothing added) when its records are no longer there. A
  // class item whose class is known nowhere has its type loaded first.
  bool expand(TreeItem& item);
  // "Loaded Metadata" in step with the list: its expansion button while
  // the list is not empty, an item for every assembly without one, none for
  // an assembly gone.
  void refresh_loaded();
  // The text the right pane shows for an item: a class's members, an
  // assembly's modules, a member's whole signature.
  std::u32string describe(const TreeItem& item) const;
  // The commands of the item's menu: load an assembly (on the root only)
  // and unload one (on an assembly item only); each refreshes the page. A
  // load that fails gives its reason.
  bool load(const TreeItem& item, const std::u32string& file, std::u32string* error);
  bool unload(const TreeItem& item);

 private:
  std::unique_ptr<TreeItem> root_;
};

}  // namespace tv::devtools
