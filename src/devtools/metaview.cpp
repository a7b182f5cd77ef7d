/*
 * Builds a browsable tree of the loaded .NET metadata one level at a time and describes any item
 * of it as text. Items keep a kind, a text and a parent but no pointer to metadata, so expand()
 * and describe() find the records afresh through records_of(), which walks up the ancestors and
 * looks their texts up from the assembly down. That lets the tree outlive loads and unloads: an
 * item whose record is gone simply fails to resolve. After load() or unload(), refresh_loaded()
 * brings the list of assemblies in line and leaves the remaining branches open.
 */
#include "devtools/metaview.h"

#include <algorithm>

#include "dotnet/metadata.h"

namespace tv::devtools {

namespace metaview {

using namespace tv::dotnet;

constexpr size_t kTextLimit = 255;

std::unique_ptr<TreeItem> item(int kind, std::u32string text, bool button, TreeItem* parent) {
  auto i = std::make_unique<TreeItem>();
  i->kind = kind;
  // Cut before the item is placed, so add_sorted() orders and compares the text as it is stored.
  if (text.size() > kTextLimit) text.resize(kTextLimit);
  i->text = std::move(text);
  i->button = button;
  i->parent = parent;
  return i;
}

// Adds a child in text order; a text already there is not added twice.
void add_sorted(TreeItem& parent, int kind, const std::u32string& text, bool button) {
  auto c = item(kind, text, button, &parent);
  auto& kids = parent.children;
  // The binary search needs the children already sorted, which holds as long as every child of a
  // list is added through here.
  auto at = std::lower_bound(kids.begin(), kids.end(), c->text,
                             [](const std::unique_ptr<TreeItem>& k, const std::u32string& t) { return k->text < t; });
  // The new item is dropped and the old one kept, with its open branches; refresh_loaded() depends
  // on this when it adds all assemblies again.
  if (at != kids.end() && (*at)->text == c->text) return;
  kids.insert(at, std::move(c));
}

// The search starts at the item itself and stops at the innermost match. This matters below a
// "Base Class" folder, where class items are nested in class items.
const TreeItem* nearest(const TreeItem* i, int kind, int or_kind = -1) {
  for (; i; i = i->parent)
    if (i->kind == kind || i->kind == or_kind) return i;
  return nullptr;
}

// The records an item stands for, found again from the texts of the item
// and its ancestors.
struct Records {
  bool ok = true;  // false: an ancestor's record is gone
  // These point into the loaded metadata and are null where the item has no such ancestor. A load
  // or unload can invalidate them, so they are looked up for each request and not kept.
  const MetaAssembly* assembly = nullptr;
  const MetaModule* module = nullptr;
  const MetaNamespace* space = nullptr;
  const MetaClass* cls = nullptr;
  const MetaEnum* en = nullptr;
};

template <class T>
const T* named(const std::vector<T>& list, const std::u32string& text) {
  for (const T& t : list)
    if (t.name == text) return &t;
  return nullptr;
}

// A class of any loaded assembly by its name or its full name (a base
// class's item shows the full name).
const MetaClass* any_class(const std::u32string& text) {
  // The first match in loading order wins, and a bare name matches in any namespace.
  // "System.IO.Stream" finds the class Stream of the namespace System.IO; classes of the unnamed
  // namespace have no full form.
  for (const MetaAssembly& a : metadata_loaded())
    for (const MetaModule& m : a.modules)
      for (const MetaNamespace& n : m.namespaces)
        for (const MetaClass& c : n.classes)
          if (c.name == text || (n.name != kMetaUnnamed && n.name + U"." + c.name == text)) return &c;
  return nullptr;
}

Records records_of(const TreeItem& it, bool load) {
  Records r;
  const TreeItem* a = nearest(&it, MV_ASSEMBLY);
  const TreeItem* m = nearest(&it, MV_MODULE);
  const TreeItem* n = nearest(&it, MV_NAMESPACE);
  const TreeItem* t = nearest(&it, MV_CLASS, MV_ENUM);
  // Each level is looked up within the record of the level above, so a missing one ends the search
  // with ok false. An item that merely lies higher in the tree keeps ok true and leaves the deeper
  // records null.
  if (a && !(r.assembly = metadata_assembly(a->text))) return r.ok = false, r;
  if (m && !(r.assembly && (r.module = named(r.assembly->modules, m->text)))) return r.ok = false, r;
  if (n && !(r.module && (r.space = named(r.module->namespaces, n->text)))) return r.ok = false, r;
  if (!t) return r;
  if (t->kind == MV_ENUM) {
    // An enum is looked up in its own namespace only; there is no search elsewhere and no loading.
    if (!(r.space && (r.en = named(r.space->enums, t->text)))) r.ok = false;
    return r;
  }
  // A class: in its own namespace first, then anywhere; a type known
  // nowhere is loaded (its assembly's record gains it) and looked for again.
  if (r.space) r.cls = named(r.space->classes, t->text);
  // Needed for base classes: their items sit under the derived class, so `space` is the derived
  // class's namespace and need not contain `cls`.
  if (!r.cls) r.cls = any_class(t->text);
  // The second pass runs with `load` false, so a type still not found after loading ends with ok
  // false instead of repeating without end.
  if (!r.cls && load && metadata_load_type(t->text)) {
    // The load may have moved the records found above.
    Records again = records_of(it, false);
    return again;
  }
  if (!r.cls) r.ok = false;
  return r;
}

void lines(std::u32string& out, const char32_t* title, const std::vector<std::u32string>& texts) {
  // An empty list writes no title either, so describe() can pass every group without checking.
  if (texts.empty()) return;
  out += std::u32string(title) + U":\n";
  for (const std::u32string& t : texts) out += U"  " + t + U"\n";
}

template <class T>
std::vector<std::u32string> names(const std::vector<T>& list) {
  std::vector<std::u32string> out;
  for (const T& t : list) out.push_back(t.name);
  // Sorts a copy; the metadata keeps its own order.
  std::sort(out.begin(), out.end());
  return out;
}

// The leaves of a member group: their kind and texts.
struct Group {
  int group, leaf;
  std::vector<std::u32string> MetaClass::*texts;
  const char32_t* title;
};
// Both expand() and describe() run over this table, and its order is the order of the sections in
// a class's description. describe() lists the leaf kinds itself, so the leaf kind of a new row has
// to be added there as well.
constexpr Group kGroups[] = {
    {MV_CONSTRUCTORS, MV_CONSTRUCTOR, &MetaClass::constructors, U"Constructors"},
    {MV_METHODS, MV_METHOD, &MetaClass::methods, U"Methods"},
    {MV_FIELDS, MV_FIELD, &MetaClass::fields, U"Fields"},
    {MV_PROPERTIES, MV_PROPERTY, &MetaClass::properties, U"Properties"},
    {MV_EVENTS, MV_EVENT, &MetaClass::events, U"Events"},
};

}  // namespace metaview

// The root starts without children; "Loaded Metadata" appears at the first expand(), and until
// then refresh_loaded() has nothing to update.
MetaBrowser::MetaBrowser() : root_(metaview::item(MV_ROOT, U"MetaData", true, nullptr)) {}

bool MetaBrowser::expand(TreeItem& it) {
  using namespace metaview;
  // Destroys the whole branch below the item, so pointers to items in it are invalid afterwards.
  // When false is returned the list stays empty and `expanded` keeps its former value.
  it.children.clear();
  auto add = [&](int kind, const std::u32string& text, bool button) { add_sorted(it, kind, text, button); };
  switch (it.kind) {
    case MV_ROOT: add(MV_LOADED, U"Loaded Metadata", !metadata_loaded().empty()); break;
    case MV_LOADED:
      for (const MetaAssembly& a : metadata_loaded()) add(MV_ASSEMBLY, a.name, true);
      break;
    case MV_BASE: {
      // The class whose base this is: the nearest class above the folder.
      Records r = records_of(*it.parent, false);
      if (!r.ok || !r.cls || r.cls->base.empty()) return false;
      // Only the name is taken here. The base class is looked up, and loaded if necessary, when
      // its own item is expanded, and that item can then offer a further "Base Class" folder.
      add(MV_CLASS, r.cls->base, true);
      break;
    }
    default: {
      // Only expanding a class may load a type; the other kinds work with what is present.
      Records r = records_of(it, it.kind == MV_CLASS);
      // The cases below use their record without a null check. That rests on ok and on the shape
      // expand() gives the tree, where a module folder, for instance, always hangs below an
      // assembly.
      if (!r.ok) return false;
      switch (it.kind) {
        case MV_ASSEMBLY:
          if (!r.assembly->modules.empty()) add(MV_MODULES, U"Modules", true);
          break;
        case MV_MODULES:
          for (const MetaModule& m : r.assembly->modules) add(MV_MODULE, m.name, true);
          break;
        case MV_MODULE:
          if (!r.module->namespaces.empty()) add(MV_NAMESPACES, U"Namespaces", true);
          break;
        case MV_NAMESPACES:
          for (const MetaNamespace& n : r.module->namespaces) add(MV_NAMESPACE, n.name, true);
          break;
        case MV_NAMESPACE:
          if (!r.space->classes.empty()) add(MV_CLASSES, U"Classes", true);
          if (!r.space->enums.empty()) add(MV_ENUMS, U"Enums", true);
          break;
        case MV_CLASSES:
          for (const MetaClass& c : r.space->classes) add(MV_CLASS, c.name, true);
          break;
        case MV_ENUMS:
          for (const MetaEnum& e : r.space->enums) add(MV_ENUM, e.name, true);
          break;
        case MV_ENUM:
          if (!r.en->fields.empty()) add(MV_ENUM_FIELDS, U"Fields", true);
          break;
        case MV_ENUM_FIELDS:
          for (const std::u32string& f : r.en->fields) add(MV_ENUM_FIELD, f, false);
          break;
        case MV_CLASS:
          for (const Group& g : kGroups)
            if (!(r.cls->*g.texts).empty()) add(g.group, g.title, true);
          if (!r.cls->base.empty()) add(MV_BASE, U"Base Class", true);
          break;
        default: {
          // A member folder finds its row by kind and adds that row's leaves. A leaf matches no
          // row and returns false.
          const Group* g = nullptr;
          for (const Group& k : kGroups)
            if (k.group == it.kind) g = &k;
          if (!g || !r.cls) return false;
          for (const std::u32string& t : r.cls->*g->texts) add(g->leaf, t, false);
          break;
        }
      }
    }
  }
  it.expanded = true;
  return true;
}

void MetaBrowser::refresh_loaded() {
  using namespace metaview;
  TreeItem* loaded = nullptr;
  for (auto& c : root_->children)
    if (c->kind == MV_LOADED) loaded = c.get();
  if (!loaded) return;
  loaded->button = !metadata_loaded().empty();
  // A list not yet opened needs no repair, since expand() fills it from the current metadata.
  if (!loaded->expanded) return;
  auto& kids = loaded->children;
  // Only assemblies no longer loaded are removed; rebuilding the list would close the branches the
  // others have open.
  kids.erase(std::remove_if(kids.begin(), kids.end(),
                            [](const std::unique_ptr<TreeItem>& k) { return !metadata_assembly(k->text); }),
             kids.end());
  for (const MetaAssembly& a : metadata_loaded()) add_sorted(*loaded, MV_ASSEMBLY, a.name, true);
}

std::u32string MetaBrowser::describe(const TreeItem& it) const {
  using namespace metaview;
  std::u32string out;
  if (it.kind == MV_ROOT || it.kind == MV_LOADED) {
    lines(out, U"Loaded assemblies", names(metadata_loaded()));
    return out.empty() ? U"No .NET metadata is loaded.\n" : out;
  }
  bool leaf = it.kind == MV_METHOD || it.kind == MV_CONSTRUCTOR || it.kind == MV_FIELD || it.kind == MV_PROPERTY ||
              it.kind == MV_EVENT || it.kind == MV_ENUM_FIELD;
  // A leaf is answered from its own text, without a lookup, so this works even when its class is
  // gone.
  if (leaf) return it.text + U"\n";
  // Describing never loads anything: a base class whose type is not loaded yet gives an empty text
  // here.
  Records r = records_of(it, false);
  if (!r.ok) return U"";
  switch (it.kind) {
    case MV_ASSEMBLY: case MV_MODULES:
      out = U"Assembly " + r.assembly->name + U"\n\n";
      lines(out, U"Modules", names(r.assembly->modules));
      break;
    case MV_MODULE: case MV_NAMESPACES:
      out = U"Module " + r.module->name + U"\n\n";
      lines(out, U"Namespaces", names(r.module->namespaces));
      break;
    case MV_NAMESPACE: case MV_CLASSES: case MV_ENUMS:
      out = U"Namespace " + r.space->name + U"\n\n";
      lines(out, U"Classes", names(r.space->classes));
      lines(out, U"Enums", names(r.space->enums));
      break;
    case MV_ENUM: case MV_ENUM_FIELDS:
      out = U"Enum " + r.en->name + U"\n\n";
      lines(out, U"Fields", r.en->fields);
      break;
    case MV_BASE:
      // The nearest class above the folder is the derived one, so its `base` is the name wanted.
      if (r.cls) out = U"Base class " + r.cls->base + U"\n";
      break;
    default:
      if (!r.cls) break;
      out = U"Class " + r.cls->name + U"\n";
      if (!r.cls->base.empty()) out += U"Base class " + r.cls->base + U"\n";
      out += U"\n";
      // A class lists all its groups, a member folder only its own.
      for (const Group& g : kGroups)
        if (it.kind == MV_CLASS || it.kind == g.group) lines(out, g.title, r.cls->*g.texts);
      break;
  }
  return out;
}

bool MetaBrowser::load(const TreeItem& it, const std::u32string& file, std::u32string* error) {
  if (it.kind != MV_ROOT) return false;
  bool ok = dotnet::metadata_load_file(file, error);
  // Runs whether or not the load succeeded, so the tree follows the metadata in either case.
  refresh_loaded();
  return ok;
}

bool MetaBrowser::unload(const TreeItem& it) {
  if (it.kind != MV_ASSEMBLY) return false;
  bool ok = dotnet::metadata_unload(it.text);
  // This can destroy `it`, the item of the assembly just unloaded, so neither this method nor its
  // caller may use the item afterwards.
  refresh_loaded();
  return ok;
}

}  // namespace tv::devtools
