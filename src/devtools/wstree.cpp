// The Workspace Explorer's tree and object list.
#include "devtools/wstree.h"

#include <algorithm>

#include "devtools/classview.h"
#include "devtools/wsaccess.h"
#include "editor/describe.h"
#include "engine/ns.h"
#include "oo/oo.h"
#include "struct/assign.h"
#include "sysfn/names.h"
#include "ws/symtab.h"

namespace tv::devtools {

// Keeps two views of the workspace in step with its symbol tables: a tree filled on demand below
// the roots # and ⎕SE, and a flat list of the names in one namespace. Expanding a tree item reads
// the namespace or class script it stands for and merges what it finds into the item's children. A
// refresh runs from the roots down, merging new names into expanded items before it visits the
// children, which then drop out if their names are gone or no longer belong there. Items are found
// in the workspace by the path their texts spell. The list is filled by a merge that needs
// ascending name order, so filling undoes any other sort.
const char* const kListColumnTitles[LIST_COLUMNS] = {"Name", "Location", "Type", "Description", "Size",
                                                     "Modified on", "Modified by"};

namespace {

struct Name {
  std::u32string text;
  uint32_t cls;
};

int kind_of_class(uint32_t cls) {
  switch (cls) {
    case NC_VARIABLE: return WS_VARIABLE;
    case NC_FUNCTION: return WS_FUNCTION;
    case NC_OPERATOR: return WS_OPERATOR;
    case NC_NSREF: return WS_SPACE;
    default: return 0;
  }
}

// The names of a namespace whose class is in the mask, in name order.
// Reads only.
std::vector<Name> names_in(Ref space, uint32_t mask) {
  // Text and class are copied out, so a caller that needs the symbol looks the name up again.
  std::vector<Name> out;
  if (!space) return out;
  Ref root = W(space, NSW_SYMTAB);
  for (Ref s = symtab_next_in(root, 0); s; s = symtab_next_in(root, s)) {
    uint32_t c = name_class(s);
    // A class of 32 or more would shift past the mask's width, which C++ leaves undefined, so it
    // is ruled out before the shift.
    if (c >= 32 || !(mask & (1u << c))) continue;
    std::u16string t = symbol_text(s);
    out.push_back({std::u32string(t.begin(), t.end()), c});
  }
  return out;
}

// Stops at the first name that fits, which is enough to decide whether a button or a folder is
// shown. A null space has no names.
bool has_class(Ref space, uint32_t mask) {
  if (!space) return false;
  Ref root = W(space, NSW_SYMTAB);
  for (Ref s = symtab_next_in(root, 0); s; s = symtab_next_in(root, s)) {
    uint32_t c = name_class(s);
    if (c < 32 && (mask & (1u << c))) return true;
  }
  return false;
}

TreeItem* child_text(TreeItem& parent, const std::u32string& text) {
  for (auto& c : parent.children)
    if (c->text == text) return c.get();
  return nullptr;
}

// Insert (in name order) or find a child of that text, giving it the kind.
TreeItem& insert(TreeItem& parent, const std::u32string& text, int kind, bool button) {
  // An item already there keeps its button, children and expansion; only the kind is updated. The
  // button argument counts for a new item alone, so callers that must change it set it afterwards.
  if (TreeItem* c = child_text(parent, text)) {
    c->kind = kind;
    return *c;
  }
  auto item = std::make_unique<TreeItem>();
  item->kind = kind;
  item->text = text;
  item->button = button;
  item->parent = &parent;
  // The search relies on the children being sorted by code point, which each insertion here
  // preserves. In that order "[Vars]" comes after "Z" and before "a", so folders stand among the
  // names.
  auto at = std::lower_bound(parent.children.begin(), parent.children.end(), text,
                             [](const std::unique_ptr<TreeItem>& a, const std::u32string& t) { return a->text < t; });
  return **parent.children.insert(at, std::move(item));
}

// Destroys the item with all below it, so the caller must not touch it afterwards. A root has no
// parent and is left alone.
void remove(TreeItem& item) {
  TreeItem* p = item.parent;
  if (!p) return;
  p->children.erase(std::remove_if(p->children.begin(), p->children.end(),
                                   [&](const std::unique_ptr<TreeItem>& c) { return c.get() == &item; }),
                    p->children.end());
}

// The space an item of kind root, session or namespace stands for.
Ref item_space(const TreeItem& item) {
  if (item.kind == WS_ROOT) return ns_root();
  if (item.kind == WS_SESSION) return ns_session();
  // A folder would give its namespace's path here, since path() leaves out bracketed texts;
  // callers with a folder pass its parent instead.
  return space_of_path(WsTree::path(item));
}

void add_folders(TreeItem& item, Ref space) {
  // Both folders are added only when there is something to put in them, and an existing folder is
  // left as it is.
  if (has_class(space, WS_MASK_VARS)) insert(item, U"[Vars]", WS_VARS_FOLDER, true);
  if (has_class(space, WS_MASK_FNS)) insert(item, U"[Fns/Ops]", WS_FNS_FOLDER, true);
}

bool is_class_space(Ref ns) { return ns && (ns_flags(ns) & NS_CLASS); }

// Children of a namespace item or folder for the names of the mask (added
// when missing). A class shows a button when it has a script; shown as a
// namespace (no class structure), always.
void merge(TreeItem& item, Ref space, uint32_t mask, bool class_structure) {
  // Only adds or updates items; those whose names have gone are removed by refresh_item.
  for (const Name& n : names_in(space, mask)) {
    // Narrowing the text back to 16 bits loses nothing, as names_in widened it from 16-bit units.
    Ref ns = n.cls == NC_NSREF ? ns_of_ref(W(ns_symbol(space, std::u16string(n.text.begin(), n.text.end()), false), 5)) : 0;
    bool cls = is_class_space(ns);
    if (cls && class_structure) {
      TreeItem& c = insert(item, n.text, WS_CLASS, true);
      // Set after the insertion because an existing item would keep its old button. Once expanded,
      // the children built from the script decide; before that, having a script is enough.
      c.button = c.expanded ? !c.children.empty() : is_pocket_ref(class_info_item(ns, CI_SOURCE));
      continue;
    }
    TreeItem& c = insert(item, n.text, kind_of_class(n.cls), n.cls == NC_NSREF && (cls || has_class(ns, WS_MASK_ALL)));
    if (cls && !c.expanded) c.button = true;
  }
}

// Merges a class's structure into its item: an item still there keeps its
// expansion, one gone goes, a new one is inserted in name order.
void merge_structure(TreeItem& item, const std::vector<ClassNode>& nodes) {
  constexpr int kGone = 1023;
  // Every child is marked first; insert overwrites the mark with the node's kind for those still
  // in the structure, so whatever keeps it at the end has gone.
  for (auto& c : item.children) c->kind = kGone;
  for (const ClassNode& n : nodes) {
    TreeItem& c = insert(item, n.text, n.kind, false);
    c.first = n.first;
    c.last = n.last;
    merge_structure(c, n.children);
    c.button = !c.children.empty();
  }
  item.children.erase(std::remove_if(item.children.begin(), item.children.end(),
                                     [](const std::unique_ptr<TreeItem>& c) { return c->kind == kGone; }),
                      item.children.end());
}

}  // namespace

// Names that both start with ⎕ compare without regard to the case of a to z, so "⎕se" finds "⎕SE";
// other names must match exactly.
bool tree_name_equal(const std::u32string& a, const std::u32string& b) {
  if (!a.empty() && !b.empty() && a[0] == U'⎕' && b[0] == U'⎕') {
    if (a.size() != b.size()) return false;
    for (size_t i = 1; i < a.size(); ++i) {
      auto up = [](char32_t c) { return c >= U'a' && c <= U'z' ? c - 32 : c; };
      if (up(a[i]) != up(b[i])) return false;
    }
    return true;
  }
  return a == b;
}

WsTree::WsTree(bool class_structure) : class_structure_(class_structure) {
  roots_[0] = std::make_unique<TreeItem>();
  roots_[0]->kind = WS_ROOT;
  roots_[0]->text = U"#";
  roots_[0]->button = true;
  roots_[1] = std::make_unique<TreeItem>();
  roots_[1]->kind = WS_SESSION;
  roots_[1]->text = U"⎕SE";
  roots_[1]->button = true;
}

// A null parent means the search is among the two roots. Direct children are tried before the
// contents of folders.
TreeItem* WsTree::find_child(TreeItem* parent, const std::u32string& text) {
  if (!parent) {
    for (auto& r : roots_)
      if (tree_name_equal(r->text, text)) return r.get();
    return nullptr;
  }
  for (auto& c : parent->children)
    if (tree_name_equal(c->text, text)) return c.get();
  // A name inside a folder is found through its namespace's path.
  for (auto& c : parent->children)
    if (c->kind == WS_VARS_FOLDER || c->kind == WS_FNS_FOLDER)
      for (auto& g : c->children)
        if (tree_name_equal(g->text, text)) return g.get();
  return nullptr;
}

// Walks one dotted part at a time: "#.a.x" goes from the root to a, then to x, even when x sits in
// a's [Vars] folder. Nothing is expanded on the way, so a name not yet in the tree gives null, as
// does an empty path.
TreeItem* WsTree::find_path(const std::u32string& path) {
  TreeItem* item = nullptr;
  size_t from = 0;
  while (from < path.size()) {
    size_t dot = path.find(U'.', from);
    std::u32string part = path.substr(from, dot == std::u32string::npos ? std::u32string::npos : dot - from);
    item = find_child(item, part);
    if (!item || dot == std::u32string::npos) return item;
    from = dot + 1;
  }
  return item;
}

std::u32string WsTree::path(const TreeItem& item) {
  std::vector<const std::u32string*> parts;
  // Collected from the item up to its root, then joined in reverse. Bracketed texts are skipped,
  // so x under "#" and "[Vars]" gives "#.x".
  for (const TreeItem* i = &item; i; i = i->parent)
    if (i->text.empty() || i->text[0] != U'[') parts.push_back(&i->text);
  std::u32string out;
  for (size_t k = parts.size(); k-- > 0;) {
    if (!out.empty()) out += U".";
    out += *parts[k];
  }
  return out;
}

// May be run again on an expanded item: the merges keep the children still there, with their own
// expansion. Kinds that cannot hold children return before the item is marked expanded.
void WsTree::expand(TreeItem& item) {
  if (item.kind == WS_CLASS) {
    merge_structure(item, class_structure(class_script(path(item))));
  } else if (is_structure_kind(item.kind)) {
    // Built with its class.
  } else if (item.kind == WS_ROOT || item.kind == WS_SESSION || item.kind == WS_SPACE) {
    Ref space = item_space(item);
    add_folders(item, space);
    merge(item, space, WS_MASK_SPACES, class_structure_);
  } else if (item.kind == WS_VARS_FOLDER || item.kind == WS_FNS_FOLDER) {
    merge(item, item_space(*item.parent), item.kind == WS_VARS_FOLDER ? WS_MASK_VARS : WS_MASK_FNS, class_structure_);
  } else {
    return;
  }
  item.expanded = true;
  item.button = !item.children.empty();
}

void WsTree::refresh() {
  refresh_item(*roots_[0]);
  refresh_item(*roots_[1]);
}

// May destroy the item it is given, so a caller must not use the item after the call.
void WsTree::refresh_item(TreeItem& item) {
  int k = item.kind;
  // The type-library page's folders under an OLE object are its own.
  if (k >= 256 && k < 512) return;
  bool space_item = k == WS_ROOT || k == WS_SESSION;
  if (k == WS_VARS_FOLDER || k == WS_FNS_FOLDER) {
    Ref space = item_space(*item.parent);
    uint32_t mask = k == WS_VARS_FOLDER ? WS_MASK_VARS : WS_MASK_FNS;
    // Adds new names only; those that went are dropped when the children are refreshed below.
    if (item.expanded) merge(item, space, mask, class_structure_);
    // A folder stays when its names went; its button goes.
    item.button = has_class(space, mask);
  } else if (!space_item) {
    // The name is looked up afresh, as it may have been erased or given another class since the
    // item was made.
    Ref sym = symbol_of_path(path(item));
    uint32_t c = sym ? name_class(sym) : 0;
    int pk = item.parent ? item.parent->kind : -1;
    bool keep = c != 0;
    // A name that changed class leaves the folder it no longer fits: a variable redefined as a
    // function goes from [Vars], and the merge of [Fns/Ops] adds it there.
    if (c == NC_VARIABLE) keep = pk == WS_VARS_FOLDER || pk == WS_SPACE;
    if (c == NC_FUNCTION || c == NC_OPERATOR) keep = pk == WS_FNS_FOLDER || pk == WS_SPACE;
    if (c == NC_NSREF) keep = k == (class_structure_ && is_class_space(space_of_path(path(item))) ? WS_CLASS : WS_SPACE);
    if (!keep) {
      // The item no longer exists after this, so the return must follow at once.
      remove(item);
      return;
    }
    if (k == WS_CLASS) {
      // Its script may have changed: the structure again.
      if (item.expanded) expand(item);
      else item.button = !class_script(path(item)).empty();
      return;
    }
    // A function that became an operator stays in the same folder and only changes kind.
    if (c != NC_NSREF) item.kind = kind_of_class(c);
    space_item = c == NC_NSREF;
  }
  if (space_item) {
    Ref space = item_space(item);
    if (item.expanded) merge(item, space, WS_MASK_SPACES, class_structure_);
    item.button = has_class(space, WS_MASK_ALL);
    if (item.expanded) add_folders(item, space);
  }
  if (!item.expanded) return;
  // Children may go while they are walked: walk a list of them.
  std::vector<TreeItem*> kids;
  // The pointers stay good because a child's refresh takes at most that child out of this list.
  for (auto& c : item.children) kids.push_back(c.get());
  for (TreeItem* c : kids) refresh_item(*c);
}

// Returns how many items were inserted or removed; a changed kind alone is not counted. With a, c,
// d listed and b, c in the table, a is removed, b inserted, c kept and d cut off at the end, which
// gives 3.
size_t WsObjectList::fill(const std::u32string& path, uint32_t mask) {
  size_t changes = 0;
  if (path != path_) {
    changes += items_.size();
    items_.clear();
    path_ = path;
  }
  // The merge runs over the list in name order, as the table is walked.
  if (!by_name_) sort(LIST_NAME, false);
  Ref space = space_of_path(path);
  size_t i = 0;
  std::u32string name;
  if (space) {
    Ref root = W(space, NSW_SYMTAB);
    for (Ref s = symtab_next_in(root, 0); s; s = symtab_next_in(root, s)) {
      uint32_t c = name_class(s);
      if (c >= 32 || !(mask & (1u << c))) continue;
      // The name read where it lies.
      name.clear();
      // The name ends at a zero and is stored as 16-bit units or as bytes, told apart by the
      // symbol's type word.
      Ref a = symbol_name_address(s);
      if (type_word(s) & SYM_UTF16) {
        for (const char16_t* p = at<char16_t>(a); *p; ++p) name.push_back(*p);
      } else {
        for (const uint8_t* p = at<uint8_t>(a); *p; ++p) name.push_back(*p);
      }
      // Listed names that sort before the current one were not met in the table, so they have
      // gone.
      while (i < items_.size() && items_[i].name < name) {
        items_.erase(items_.begin() + static_cast<long>(i));
        ++changes;
      }
      if (i < items_.size() && items_[i].name == name) {
        items_[i].kind = kind_of_class(c);
      } else {
        items_.insert(items_.begin() + static_cast<long>(i), ListItem{name, kind_of_class(c)});
        ++changes;
      }
      ++i;
    }
  }
  // Whatever lies beyond the last name met has gone too; with no such namespace, i is 0 and the
  // whole list goes.
  changes += items_.size() - i;
  items_.resize(i);
  return changes;
}

// Apart from name and location, the columns are read from the workspace at each call, so they
// follow changes made since the list was filled.
std::u32string WsObjectList::text(size_t i, ListColumn column) const {
  if (i >= items_.size()) return U"";
  std::u32string full = join_path(path_, items_[i].name);
  switch (column) {
    case LIST_NAME: return items_[i].name;
    case LIST_LOCATION: return path_;
    case LIST_TYPE: {
      Ref sym = symbol_of_path(full);
      return sym ? editor::name_kind_text(sym) : U"";
    }
    case LIST_DESCRIPTION: {
      Ref sym = symbol_of_path(full);
      return sym ? editor::value_description(sym) : U"";
    }
    case LIST_SIZE: return size_text(name_byte_size(full), false);
    case LIST_MODIFIED: return fix_date_text(symbol_fix_time(symbol_of_path(full)), 0x4);
    case LIST_AUTHOR: return symbol_author(symbol_of_path(full));
    default: return U"";
  }
}

void WsObjectList::sort(ListColumn column, bool descending) {
  auto key = [&](const ListItem& a) -> std::u32string {
    // The index comes from the item's address, so the key must be given a reference into items_,
    // not a copy.
    return column == LIST_NAME ? a.name : text(static_cast<size_t>(&a - items_.data()), column);
  };
  std::vector<std::pair<std::u32string, ListItem>> keyed;
  std::vector<int64_t> sizes;
  for (const ListItem& a : items_) {
    keyed.emplace_back(key(a), a);
    // Sizes are compared as numbers, since as text 1000 would come before 900. Keys and sizes are
    // taken once, before sorting, so comparisons read nothing from the workspace.
    sizes.push_back(column == LIST_SIZE ? name_byte_size(join_path(path_, a.name)) : 0);
  }
  std::vector<size_t> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    bool less = column == LIST_SIZE ? sizes[a] < sizes[b] : keyed[a].first < keyed[b].first;
    bool more = column == LIST_SIZE ? sizes[b] < sizes[a] : keyed[b].first < keyed[a].first;
    // Equal keys fall back to ascending name, even when the order is descending.
    if (less == more) return keyed[a].second.name < keyed[b].second.name;
    return descending ? more : less;
  });
  std::vector<ListItem> out;
  for (size_t i : order) out.push_back(keyed[i].second);
  items_ = std::move(out);
  // Tells fill whether its merge can run on the list as it stands.
  by_name_ = column == LIST_NAME && !descending;
}

// Unlike path(), the key keeps the folders: x in the root's [Vars] is "/#/[Vars]/x".
std::u32string tree_key_of(const TreeItem& item) {
  return (item.parent ? tree_key_of(*item.parent) : std::u32string()) + U"/" + item.text;
}

TreeItem* tree_find_key(TreeItem& item, const std::u32string& key) {
  std::u32string k = tree_key_of(item);
  if (k == key) return &item;
  // Only a branch whose key leads to the wanted one is searched. The added slash keeps "/#/a" from
  // being taken for the start of "/#/ab".
  if (key.compare(0, k.size() + 1, k + U"/") != 0) return nullptr;
  for (auto& c : item.children)
    if (TreeItem* f = tree_find_key(*c, key)) return f;
  return nullptr;
}

}  // namespace tv::devtools
