/*
 * Builds the tree and list pages for browsing COM type libraries, both the loaded ones and those
 * in the registry. Tree items keep a kind, a text and a parent but no record; each use finds the
 * record again by climbing to the library and searching its chains by name, so an item's text must
 * stay exactly as it was made. expand fills an item's children on demand and list makes the table
 * shown for it. load and unload change the set of loaded libraries and then call refresh_loaded,
 * which brings an already expanded tree into line.
 */
#include "devtools/tlibview.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "com/client.h"
#include "com/hostctl.h"
#include "com/registry.h"
#include "com/tlbquery.h"
#include "com/tlbrec.h"
#include "com/variant.h"
#include "devtools/wsaccess.h"
#include "platform/utf16.h"
#include "gui/store.h"
#include "sysfn/values.h"
#include "ws/pocket.h"

namespace tv::devtools {

namespace tlibview {

using namespace tv::com;

// A loaded library with this title gets no entry when expand fills the "Loaded Libraries" folder.
const std::u32string kUnknownTypes = U"Unknown Types";

// Widens char by char without decoding, which suits ASCII text such as GUIDs, versions and
// numbers.
std::u32string u32(const std::string& s) { return std::u32string(s.begin(), s.end()); }

// Eight digits with leading zeros: 255 gives 0x000000ff. The ten characters and the terminator fit
// in the buffer.
std::u32string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return u32(b);
}

// The parent is a plain pointer; the parent's children list owns the item. Since items live on the
// heap, their addresses hold when that list grows.
std::unique_ptr<TreeItem> item(int kind, std::u32string text, bool button, TreeItem* parent) {
  auto i = std::make_unique<TreeItem>();
  i->kind = kind;
  i->text = std::move(text);
  i->button = button;
  i->parent = parent;
  return i;
}

// The search begins with the item itself, so an item of the wanted kind is its own answer.
const TreeItem* ancestor(const TreeItem* i, int kind) {
  for (; i; i = i->parent)
    if (i->kind == kind) return i;
  return nullptr;
}

// The library record of the item's "Loaded Libraries" entry: the n-th
// library of its title, n its place among siblings of the same text.
Ref library_of(const TreeItem& it) {
  const TreeItem* l = ancestor(&it, TLV_LIBRARY);
  if (!l) return 0;
  // Counts the earlier siblings with the same title. For the second of two items named "A", n is
  // 1, and the walk below passes the first "A" on the chain and returns the second. This relies on
  // siblings of one title standing in chain order.
  size_t n = 0;
  if (l->parent)
    for (const auto& s : l->parent->children) {
      if (s.get() == l) break;
      n += s->text == l->text;
    }
  // Word 3 of a record links to the next one. The name is compared before n is touched, so other
  // titles don't use up the count.
  for (Ref r = tlib_first_library(); r; r = W(r, 3))
    if (tlib_record_name(r) == l->text && n-- == 0) return r;
  return 0;
}

// The first record of that name wins. An empty chain gives 0.
Ref on_chain(Ref first, const std::u32string& name) {
  for (Ref r = first; r; r = W(r, 3))
    if (tlib_record_name(r) == name) return r;
  return 0;
}

// The chain of the library holding records of an item kind.
uint32_t chain_of(int kind) {
  // The numbers are slots of the library record, each the head of a chain. 0 means that the kind
  // names no record there, which tells record_of to go on climbing.
  switch (kind) {
    case TLV_INTERFACE: return 1;
    case TLV_ENUM: return 2;
    case TLV_COCLASS: return 3;
    case TLV_EVENT_SET: return 4;
    default: return 0;
  }
}

// The record an item names (a co-class, interface, event set or
// enumeration; for a member or folder, the nearest such above it).
Ref ole_record(const TreeItem& space) {
  // Goes from the item's path to its namespace, then to the object's handle and its interface
  // record. A step that finds nothing makes the result 0.
  Ref ns = space_of_path(WsTree::path(space));
  uint32_t h = ns ? gui::object_of_ns(ns) : 0;
  return h ? client_interface_record(h) : 0;
}

// Items below an OLE folder are settled first: they hang under a namespace item rather than a
// library, so their record comes from the object. TLV_PROPERTY occurs in both places, and only the
// parents tell which applies.
Ref record_of(const TreeItem& it) {
  for (const TreeItem* i = &it; i; i = i->parent)
    if ((i->kind == TLV_OLE_METHODS || i->kind == TLV_OLE_PROPERTIES) && i->parent) return ole_record(*i->parent);
  Ref lib = library_of(it);
  if (!lib) return 0;
  // A method item and its "Methods" folder have no chain, so the climb goes on to the interface,
  // whose text is looked up in slot 1 of the library. An interface listed below a co-class is
  // found the same way, before the climb reaches the co-class. Arriving at the library means the
  // item names no record.
  for (const TreeItem* i = &it; i; i = i->parent) {
    if (i->kind == TLV_LIBRARY) return 0;
    if (uint32_t c = chain_of(i->kind)) return on_chain(rec_slot(lib, c), i->text);
  }
  return 0;
}

// A row takes three slots (parameters, result type, names) and two data words (dispid, then
// flags). A missing table has no rows, so callers can loop over it unchecked.
uint32_t rows_of(Ref table) { return is_pocket_ref(table) ? rec_slot_count(table) / 3 : 0; }
// Entry 0 of the names is the member's own; parameter k has entry k + 1.
std::u32string row_name(Ref table, uint32_t r) { return tlib_name_at(rec_slot(table, 3 * r + 2), 0); }
int32_t row_dispid(Ref table, uint32_t r) { return static_cast<int32_t>(rec_data(table, 2 * r)); }
// A member with no result type text is shown as VT_VOID.
std::u32string row_result(Ref table, uint32_t r) {
  std::u32string t = tlib_type_text(rec_slot(table, 3 * r + 1), 0);
  return t.empty() ? U"VT_VOID" : t;
}
uint32_t row_params(Ref table, uint32_t r) {
  Ref p = rec_slot(table, 3 * r);
  return is_pocket_ref(p) ? rec_slot_count(p) : 0;
}

// The property tables in the order the page lists them.
constexpr struct {
  // Slot of the interface record that holds this table.
  uint32_t slot;
  const char32_t* type;     // the list's Type column
  const char32_t* heading;  // a property's description
} kPropertyTables[] = {
    {IF_PROPS, U"Property", U"Property:"},
    {IF_GETS, U"Get", U"Get:"},
    {IF_PUTS, U"Put", U"Put:"},
    {IF_PUTREFS, U"PutRef", U"PutRef:"},
};

// The member description: rows of two or three columns.
void describe_member(Ref table, uint32_t r, std::vector<std::vector<std::u32string>>& rows) {
  rows.push_back({U"Name", row_name(table, r)});
  rows.push_back({U"Help String", U""});
  rows.push_back({U"HelpID", hex8(0)});
  rows.push_back({U"DispID", hex8(static_cast<uint32_t>(row_dispid(table, r)))});
  rows.push_back({});
  rows.push_back({U"Result", row_result(table, r)});
  rows.push_back({});
  uint32_t n = row_params(table, r);
  // The flag word's bit 0x100 matters when no parameters are recorded: with it the page says they
  // are unknown until call time, without it the arguments section is left out.
  bool generated = rec_data(table, 2 * r + 1) & 0x100;
  if (!n && !generated) return;
  rows.push_back({U"Arguments:"});
  if (!n) {
    rows.push_back({U"Unknown until call time"});
    return;
  }
  Ref params = rec_slot(table, 3 * r);
  // The low byte counts the optional parameters, which are the last ones.
  uint32_t optional = rec_data(table, 2 * r + 1) & 0xFF;
  for (uint32_t k = 0; k < n; ++k) {
    // The upper half of each parameter's data word holds its PARAMFLAG bits.
    uint32_t flags = rec_data(params, k) >> 16;
    std::u32string attrs;
    auto add = [&](const char32_t* a) { attrs += (attrs.empty() ? U"" : U",") + std::u32string(a); };
    // With 4 parameters and 2 optional, k = 2 and k = 3 pass the test. A return value parameter
    // takes up its place in that count but doesn't get the tag.
    if (k + optional >= n && !(flags & PARAMFLAG_FRETVAL)) add(U"[Optional]");
    if (flags & PARAMFLAG_FIN) add(U"[in]");
    if (flags & PARAMFLAG_FOUT) add(U"[out]");
    if (flags & PARAMFLAG_FRETVAL) add(U"[result]");
    rows.push_back({tlib_name_at(rec_slot(table, 3 * r + 2), k + 1), tlib_type_text(params, k), attrs});
  }
}

// The row of a member item in its table (found by name), or false.
bool member_row(Ref table, const std::u32string& name, uint32_t& row) {
  // The first row of that name is taken. `row` is left as it was when there is none.
  for (uint32_t r = 0; r < rows_of(table); ++r)
    if (row_name(table, r) == name) {
      row = r;
      return true;
    }
  return false;
}

// Data words 5 and 6 are the major and minor version, so 1 and 0 give "1.0", the form used in the
// registry keys built here.
std::u32string library_version(Ref lib) {
  return u32(std::to_string(rec_data(lib, 5)) + "." + std::to_string(rec_data(lib, 6)));
}

// The registered library's model of a GUID and version text ("1.0").
std::shared_ptr<const TypeLib> model_of(const std::string& guid, const std::string& version, Guid* g, int* major,
                                        int* minor) {
  *major = -1, *minor = 0;
  // One converted number is enough: "2" sets major 2 and leaves minor at 0. If the GUID doesn't
  // parse, the version isn't read and major stays -1, so callers should use the numbers only with
  // a non-null result.
  if (!guid_parse(u32(guid), *g) || std::sscanf(version.c_str(), "%d.%d", major, minor) < 1) return nullptr;
  return tlib_registered_model(*g, *major, *minor);
}

void library_attributes(const std::string& guid, const std::string& version, std::vector<std::vector<std::u32string>>& rows) {
  // Title, file and help folder live under this key, the file in the win32 entry of locale 0. A
  // missing value shows as blank. The help file and context come from the registered model and are
  // blank and zero without one.
  std::string key = "TypeLib\\" + guid + "\\" + version;
  Guid g{};
  int major, minor;
  std::shared_ptr<const TypeLib> model = model_of(guid, version, &g, &major, &minor);
  rows.push_back({U"CLSID", u32(guid)});
  rows.push_back({U"Version", u32(version)});
  rows.push_back({U"FileName", u32(reg_get(key + "\\0\\win32").value_or(""))});
  rows.push_back({U"HelpDir", u32(reg_get(key + "\\helpdir").value_or(""))});
  rows.push_back({U"HelpFile", model ? utf32_of(model->helpfile) : U""});
  rows.push_back({U"HelpID", hex8(model ? static_cast<uint32_t>(model->helpcontext) : 0)});
}

// This text is also the key by which registered_of and list find the library again, so they must
// share this one format with expand.
std::u32string registered_text(const RegisteredLibrary& r) {
  return u32(r.title + ". (Version:" + r.version + ",Locale:" + std::to_string(r.locale) + ")");
}

// The question of the page's menu: the title, "Type Library" after it
// unless it ends so already (case ignored).
std::u32string library_question(const char32_t* verb, const std::u32string& title) {
  static const std::u32string kTail = U"type library";
  // A title shorter than the tail can't end with it, and the loop is then skipped, which keeps the
  // index from going below zero. Only ASCII capitals are folded. "Sample" asks about "the Sample
  // Type Library", while "Sample Type Library" is left as it is.
  bool ends = title.size() >= kTail.size();
  for (size_t i = 0; ends && i < kTail.size(); ++i) {
    char32_t c = title[title.size() - kTail.size() + i];
    ends = (c >= U'A' && c <= U'Z' ? c + 32 : c) == kTail[i];
  }
  return U"Do you want to " + std::u32string(verb) + U" the " + title + (ends ? U"" : U" Type Library") + U"?";
}

// The n-th registered library of the item's text, n its place among
// siblings of the same text.
bool registered_of(const TreeItem& it, RegisteredLibrary& out);

// "2.5" gives 2 and 5; "2" gives 2 and 0. strtol turns text without digits into 0 instead of
// throwing.
int version_part(const std::string& v, bool minor) {
  size_t dot = v.find('.');
  std::string part = minor ? (dot == std::string::npos ? "0" : v.substr(dot + 1)) : v.substr(0, dot);
  return static_cast<int>(std::strtol(part.c_str(), nullptr, 10));
}

}  // namespace tlibview

std::vector<RegisteredLibrary> registered_libraries() {
  using namespace tlibview;
  std::vector<RegisteredLibrary> out;
  // The registry is read anew on each call, and a library registered for two locales gives two
  // entries.
  for (const std::string& guid : reg_subkeys("TypeLib"))
    for (const std::string& version : reg_subkeys("TypeLib\\" + guid))
      for (const std::string& locale : reg_subkeys("TypeLib\\" + guid + "\\" + version)) {
        // A version key also has subkeys that are not locales, such as FLAGS and HELPDIR; the
        // digit test drops them. Nine digits at most keep stoi within an int.
        if (locale.empty() || locale.size() > 9 || locale.find_first_not_of("0123456789") != std::string::npos) continue;
        RegisteredLibrary r;
        r.guid = guid;
        r.version = version;
        r.locale = std::stoi(locale);
        r.title = reg_get("TypeLib\\" + guid + "\\" + version).value_or("");
        out.push_back(std::move(r));
      }
  return out;
}

namespace tlibview {
bool registered_of(const TreeItem& it, RegisteredLibrary& out) {
  // Works as library_of does, counting earlier siblings of the same text and passing that many
  // matches. It depends on the registry listing its keys in the same order as when the tree was
  // filled.
  size_t n = 0;
  if (it.parent)
    for (const auto& s : it.parent->children) {
      if (s.get() == &it) break;
      n += s->text == it.text;
    }
  for (const RegisteredLibrary& r : registered_libraries())
    if (registered_text(r) == it.text && n-- == 0) {
      out = r;
      return true;
    }
  return false;
}
}  // namespace tlibview

bool TlibBrowser::ole_folders(TreeItem& space) {
  using namespace tlibview;
  Ref r = ole_record(space);
  if (!r) return false;
  // A collapsed item just gets its expand button; the folders wait until it is opened.
  space.button = true;
  if (!space.expanded) return true;
  bool methods = rows_of(rec_slot(r, IF_METHODS)) != 0;
  bool props = rows_of(rec_slot(r, IF_PROPS)) || rows_of(rec_slot(r, IF_GETS)) || rows_of(rec_slot(r, IF_PUTS)) ||
               rows_of(rec_slot(r, IF_PUTREFS));
  // Repeated calls must not add a folder twice, and the children that the item already has are
  // kept.
  auto has = [&](int kind) {
    for (const auto& c : space.children)
      if (c->kind == kind) return true;
    return false;
  };
  if (methods && !has(TLV_OLE_METHODS)) space.children.push_back(item(TLV_OLE_METHODS, U"[Methods]", true, &space));
  if (props && !has(TLV_OLE_PROPERTIES)) space.children.push_back(item(TLV_OLE_PROPERTIES, U"[Properties]", true, &space));
  return true;
}

// The registry is searched only when no library is loaded.
bool TlibBrowser::has_libraries() { return com::tlib_first_library() != 0 || !registered_libraries().empty(); }

bool TlibBrowser::load(const TreeItem& it, const Ask& ask) {
  using namespace tlibview;
  RegisteredLibrary r;
  // The question comes last, so the user isn't asked about an item that can't be matched to a
  // registered library.
  if (it.kind != TLV_REGISTERED_LIB || !registered_of(it, r) || !ask(library_question(U"load", u32(r.title)))) return false;
  Guid g;
  if (!guid_parse(u32(r.guid), g)) return false;
  std::string file = tlib_registered_file(g, version_part(r.version, false), version_part(r.version, true));
  // The tree is refreshed only after a successful load; with no file or a failed load it stays
  // untouched.
  if (file.empty() || !tlib_load_file(file)) return false;
  refresh_loaded();
  return true;
}

bool TlibBrowser::unload(const TreeItem& it, const Ask& ask) {
  using namespace tlibview;
  std::u32string title = it.text;
  Guid g{};
  int major = 0, minor = 0;
  // A registered item is turned into GUID and version before any question, so the later lookups
  // need neither the item nor the registry.
  if (it.kind == TLV_REGISTERED_LIB) {
    RegisteredLibrary r;
    if (!registered_of(it, r) || !guid_parse(u32(r.guid), g)) return false;
    major = version_part(r.version, false);
    minor = version_part(r.version, true);
    title = u32(r.title);
  } else if (it.kind != TLV_LIBRARY) {
    return false;
  }
  // Found again after each question: answering may have run anything.
  auto find = [&] { return it.kind == TLV_LIBRARY ? library_of(it) : tlib_find_library(g, major, minor); };
  // Nothing is asked when the library isn't loaded.
  if (!find() || !ask(library_question(U"unload", title))) return false;
  // A reference count above 1 is taken to mean that objects use the library, which calls for a
  // second consent.
  if (Ref lib = find(); !lib || (ref_count(lib) > 1 &&
                                 !ask(U"The " + title + U" is in use by objects in the workspace. Do you still want to unload it?")))
    return false;
  // The second question may also have run something, so the reference from before it can't be
  // used.
  Ref lib = find();
  if (!lib) return false;
  tlib_unload(lib);
  // This may delete the very item that `it` refers to, so nothing may read `it` from here on.
  refresh_loaded();
  return true;
}

TlibBrowser::TlibBrowser() : root_(tlibview::item(TLV_ROOT, U"TypeLibs", true, nullptr)) {}

bool TlibBrowser::expand(TreeItem& it) {
  using namespace tlibview;
  // The old children are destroyed first, so pointers to them are dead afterwards, even when the
  // expansion fails and returns false.
  it.children.clear();
  // Returns the new item so that the caller can set more on it, such as bold.
  auto add = [&](int kind, std::u32string text, bool button) -> TreeItem& {
    it.children.push_back(item(kind, std::move(text), button, &it));
    return *it.children.back();
  };
  switch (it.kind) {
    case TLV_ROOT:
      add(TLV_LOADED, U"Loaded Libraries", tlib_first_library() != 0);
      add(TLV_REGISTERED, U"Registered Libraries", true);
      break;
    case TLV_REGISTERED:
      for (const RegisteredLibrary& r : registered_libraries()) add(TLV_REGISTERED_LIB, registered_text(r), false);
      break;
    case TLV_LOADED:
      for (Ref l = tlib_first_library(); l; l = W(l, 3))
        if (tlib_record_name(l) != kUnknownTypes) add(TLV_LIBRARY, tlib_record_name(l), true);
      break;
    case TLV_LIBRARY: {
      Ref lib = library_of(it);
      if (!lib) return false;
      // Only chains with a first record get a folder, so an opened folder isn't empty.
      if (rec_slot(lib, 3)) add(TLV_COCLASSES, U"Object CoClasses", true);
      if (rec_slot(lib, 1)) add(TLV_OBJECTS, U"Objects", true);
      if (rec_slot(lib, 2)) add(TLV_ENUMS, U"Enums", true);
      if (rec_slot(lib, 4)) add(TLV_EVENT_SETS, U"Event Sets", true);
      break;
    }
    case TLV_ENUMS: case TLV_COCLASSES: case TLV_OBJECTS: case TLV_EVENT_SETS: {
      Ref lib = library_of(it);
      if (!lib) return false;
      // Gives each folder its chain slot in the library record and the kind of its children. The
      // keys are the four case labels above, so at() finds an entry.
      static const std::map<int, std::pair<uint32_t, int>> kFolders = {{TLV_ENUMS, {2, TLV_ENUM}},
                                                                       {TLV_COCLASSES, {3, TLV_COCLASS}},
                                                                       {TLV_OBJECTS, {1, TLV_INTERFACE}},
                                                                       {TLV_EVENT_SETS, {4, TLV_EVENT_SET}}};
      auto [chain, kind] = kFolders.at(it.kind);
      for (Ref r = rec_slot(lib, chain); r; r = W(r, 3)) {
        // The button shows whether opening the item would give any children. An enumeration keeps
        // false: its members appear on the list page instead of in the tree.
        bool button = false;
        if (kind == TLV_COCLASS) button = rec_slot(r, 1) || rec_slot(r, 2);
        if (kind == TLV_INTERFACE)
          button = rows_of(rec_slot(r, IF_METHODS)) || rows_of(rec_slot(r, IF_PROPS)) || rows_of(rec_slot(r, IF_GETS)) ||
                   rows_of(rec_slot(r, IF_PUTS));
        if (kind == TLV_EVENT_SET) button = rows_of(rec_slot(r, IF_METHODS));
        add(kind, tlib_record_name(r), button);
      }
      break;
    }
    case TLV_COCLASS: {
      Ref k = record_of(it);
      if (!k) return false;
      if (rec_slot(k, 1)) add(TLV_COCLASS_INTERFACES, U"Interfaces", true);
      if (rec_slot(k, 2)) add(TLV_COCLASS_EVENT_SETS, U"Event Sets", true);
      break;
    }
    case TLV_COCLASS_INTERFACES: case TLV_COCLASS_EVENT_SETS: {
      Ref k = record_of(it);
      if (!k) return false;
      bool events = it.kind == TLV_COCLASS_EVENT_SETS;
      // The co-class chains link records whose slot 0 points to the real interface or event set.
      // The target's own word 3 belongs to its library's chain, so the walk must follow the link
      // and not the target. Links without a target are passed over.
      for (Ref link = rec_slot(k, events ? 2 : 1); link; link = W(link, 3)) {
        Ref r = rec_slot(link, 0);
        if (!r) continue;
        bool button = events ? rows_of(rec_slot(r, IF_METHODS)) != 0
                             : rows_of(rec_slot(r, IF_METHODS)) || rows_of(rec_slot(r, IF_PROPS)) ||
                                   rows_of(rec_slot(r, IF_GETS)) || rows_of(rec_slot(r, IF_PUTS));
        add(events ? TLV_EVENT_SET : TLV_INTERFACE, tlib_record_name(r), button);
      }
      break;
    }
    case TLV_INTERFACE: {
      Ref r = record_of(it);
      if (!r) return false;
      if (rows_of(rec_slot(r, IF_METHODS))) add(TLV_METHODS, U"Methods", true);
      if (rows_of(rec_slot(r, IF_PROPS)) || rows_of(rec_slot(r, IF_GETS)) || rows_of(rec_slot(r, IF_PUTS)))
        add(TLV_PROPERTIES, U"Properties", true);
      break;
    }
    case TLV_EVENT_SET: {
      Ref r = record_of(it);
      if (!r) return false;
      if (rows_of(rec_slot(r, IF_METHODS))) add(TLV_EVENTS, U"Events", true);
      break;
    }
    case TLV_METHODS: case TLV_EVENTS: case TLV_OLE_METHODS: {
      Ref r = record_of(it);
      if (!r) return false;
      Ref table = rec_slot(r, IF_METHODS);
      int kind = it.kind == TLV_METHODS ? TLV_METHOD : it.kind == TLV_EVENTS ? TLV_EVENT : TLV_OLE_METHOD;
      // Dispid 0 is the default member in COM, shown in bold. Events are left plain.
      for (uint32_t k = 0; k < rows_of(table); ++k)
        add(kind, row_name(table, k), false).bold = kind != TLV_EVENT && row_dispid(table, k) == 0;
      break;
    }
    case TLV_PROPERTIES: case TLV_OLE_PROPERTIES: {
      Ref r = record_of(it);
      if (!r) return false;
      for (const auto& t : kPropertyTables) {
        Ref table = rec_slot(r, t.slot);
        for (uint32_t k = 0; k < rows_of(table); ++k) {
          std::u32string name = row_name(table, k);
          // A property that can be read and written has a row in both the Get and the Put table
          // but gets one item. Its bold state comes from the first table that has it.
          bool seen = false;
          for (const auto& c : it.children) seen |= c->text == name;
          if (!seen) add(TLV_PROPERTY, name, false).bold = row_dispid(table, k) == 0;
        }
      }
      break;
    }
    default: return false;
  }
  // Reached only on success, so a failed expansion doesn't mark the item as open.
  it.expanded = true;
  return true;
}

void TlibBrowser::refresh_loaded() {
  using namespace tlibview;
  TreeItem* loaded = nullptr;
  for (auto& c : root_->children)
    if (c->kind == TLV_LOADED) loaded = c.get();
  // Until the root has been expanded there is no such entry, and expand will read the current
  // libraries then.
  if (!loaded) return;
  std::vector<std::u32string> titles;
  for (Ref l = tlib_first_library(); l; l = W(l, 3)) titles.push_back(tlib_record_name(l));
  loaded->button = !titles.empty();
  // A collapsed folder needs just its button, since opening it builds the children anew.
  if (!loaded->expanded) return;
  auto& kids = loaded->children;
  // Items beyond the number of libraries of their title go.
  std::map<std::u32string, size_t> left;
  // Counts the libraries of each title still without an item. With libraries A, A, B and items A,
  // C, the loop keeps A, removes C, and leaves one A and one B to append. Kept items hold on to
  // their own expanded children, which a full rebuild would lose.
  for (const auto& t : titles) ++left[t];
  for (auto i = kids.begin(); i != kids.end();) {
    auto at = left.find((*i)->text);
    if (at == left.end() || at->second == 0) {
      // erase gives the next position, so the iterator moves on by itself only when an item is
      // kept.
      i = kids.erase(i);
    } else {
      --at->second;
      ++i;
    }
  }
  // New items come after the kept ones in title order, not in chain order.
  for (const auto& [title, n] : left)
    for (size_t k = 0; k < n; ++k) kids.push_back(item(TLV_LIBRARY, title, true, loaded));
}

TlibListView TlibBrowser::list(const TreeItem& it) const {
  using namespace tlibview;
  TlibListView v;
  // Each pair is a column's heading and its default width, the width that column_widths falls back
  // on.
  auto cols = [&](std::initializer_list<std::pair<const char32_t*, int>> c) {
    for (auto& [t, w] : c) v.columns.emplace_back(t, w);
  };
  switch (it.kind) {
    case TLV_REGISTERED: {
      cols({{U"Name", 200}, {U"Loaded", 50}, {U"CLSID", 260}, {U"Version", 50}, {U"Locale", 50}});
      for (const RegisteredLibrary& r : registered_libraries()) {
        Guid g{};
        int major = -1, minor = 0;
        // "Yes" needs the GUID and the version to match a loaded library. The locale plays no
        // part, so each locale's row of that version shows it.
        bool loaded = guid_parse(u32(r.guid), g) && std::sscanf(r.version.c_str(), "%d.%d", &major, &minor) >= 1 &&
                      tlib_find_library(g, major, minor);
        v.rows.push_back({u32(r.title), loaded ? U"Yes" : U"", u32(r.guid), u32(r.version),
                          u32(std::to_string(r.locale))});
      }
      break;
    }
    case TLV_LOADED:
      cols({{U"Name", 200}, {U"Loaded", 50}, {U"CLSID", 260}, {U"Version", 100}});
      for (Ref l = tlib_first_library(); l; l = W(l, 3))
        v.rows.push_back({tlib_record_name(l), U"Yes", u32(guid_text(tlib_record_guid(l))), library_version(l)});
      break;
    case TLV_REGISTERED_LIB: {
      cols({{U"Attribute", 100}, {U"Value", 450}});
      for (const RegisteredLibrary& r : registered_libraries())
        if (registered_text(r) == it.text) {
          library_attributes(r.guid, r.version, v.rows);
          break;
        }
      break;
    }
    case TLV_LIBRARY: {
      cols({{U"Attribute", 100}, {U"Value", 450}});
      if (Ref lib = library_of(it)) {
        std::u32string version = library_version(lib);
        // The version is made of digits and a dot, so narrowing it loses nothing.
        library_attributes(guid_text(tlib_record_guid(lib)), std::string(version.begin(), version.end()), v.rows);
      }
      break;
    }
    case TLV_ENUMS: case TLV_COCLASSES: case TLV_OBJECTS: case TLV_EVENT_SETS: {
      bool enums = it.kind == TLV_ENUMS;
      if (enums) cols({{U"Name", 300}});
      else cols({{U"Name", 200}, {U"CLSID", 350}});
      Ref lib = library_of(it);
      uint32_t chain = enums ? 2 : it.kind == TLV_COCLASSES ? 3 : it.kind == TLV_OBJECTS ? 1 : 4;
      for (Ref r = lib ? rec_slot(lib, chain) : 0; r; r = W(r, 3)) {
        if (enums) v.rows.push_back({tlib_record_name(r)});
        else v.rows.push_back({tlib_record_name(r), u32(guid_text(tlib_record_guid(r)))});
      }
      break;
    }
    case TLV_ENUM: {
      cols({{U"Name", 200}, {U"Value", 60}, {U"Help", 200}});
      Ref e = record_of(it);
      Ref m = e ? rec_slot(e, 1) : 0;
      // The members are a matrix with three cells a row: name, help and value. Anything that isn't
      // of rank 2 counts as having no rows.
      uint32_t n = is_pocket_ref(m) && pocket_rank(m) == 2 ? pocket_count(m) / 3 : 0;
      for (uint32_t i = 0; i < n; ++i) {
        Ref name = W(pocket_data(m), 3 * i), help = W(pocket_data(m), 3 * i + 1), value = W(pocket_data(m), 3 * i + 2);
        double d = 0;
        // The value cell stays blank unless it holds exactly one number.
        bool number = is_pocket_ref(value) && pocket_count(value) == 1 && number_at(value, 0, d);
        // Values are shown unsigned, so -1 reads 4294967295. The step through int64_t is needed
        // because converting a negative double straight to an unsigned type is undefined.
        v.rows.push_back({is_pocket_ref(name) ? pocket_chars(name) : U"", number ? u32(std::to_string(static_cast<uint32_t>(static_cast<int64_t>(d)))) : U"",
                          is_pocket_ref(help) ? pocket_chars(help) : U""});
      }
      break;
    }
    case TLV_COCLASS: case TLV_INTERFACE: case TLV_EVENT_SET: {
      cols({{U"", 100}, {U"", 450}});
      Ref r = record_of(it);
      if (!r) break;
      v.rows.push_back({U"Name", tlib_record_name(r)});
      v.rows.push_back({U"CLSID", u32(guid_text(tlib_record_guid(r)))});
      v.rows.push_back({U"HelpString", U""});
      v.rows.push_back({U"HelpFile", U""});
      v.rows.push_back({U"HelpID", hex8(0)});
      // The counts below read the method and property tables, which a co-class record doesn't
      // have.
      if (it.kind == TLV_COCLASS) break;
      v.rows.push_back({});
      const std::pair<const char32_t*, uint32_t> counts[] = {
          {U"Properties:", IF_PROPS}, {U"Methods:", IF_METHODS}, {U"Gets:", IF_GETS}, {U"Puts:", IF_PUTS}, {U"Refs:", IF_PUTREFS}};
      for (auto [t, slot] : counts) v.rows.push_back({t, u32(std::to_string(rows_of(rec_slot(r, slot))))});
      break;
    }
    case TLV_METHODS: case TLV_EVENTS: case TLV_OLE_METHODS: {
      cols({{U"Name", 200}, {U"Result", 350}});
      Ref r = record_of(it);
      // With no record the table is 0, and rows_of makes the page empty.
      Ref table = r ? rec_slot(r, IF_METHODS) : 0;
      for (uint32_t k = 0; k < rows_of(table); ++k) v.rows.push_back({row_name(table, k), row_result(table, k)});
      break;
    }
    case TLV_PROPERTIES: case TLV_OLE_PROPERTIES: {
      cols({{U"Name", 150}, {U"Type", 100}, {U"Arg. count", 100}, {U"Result", 250}});
      Ref r = record_of(it);
      // Here each table gives its own row, so a property with Get and Put appears twice with
      // different types, though the tree shows it once.
      for (const auto& t : kPropertyTables) {
        Ref table = r ? rec_slot(r, t.slot) : 0;
        for (uint32_t k = 0; k < rows_of(table); ++k)
          v.rows.push_back({row_name(table, k), t.type, u32(std::to_string(row_params(table, k))), row_result(table, k)});
      }
      break;
    }
    case TLV_METHOD: case TLV_EVENT: case TLV_OLE_METHOD: {
      cols({{U"", 150}, {U"", 150}, {U"", 150}});
      Ref r = record_of(it);
      Ref table = r ? rec_slot(r, IF_METHODS) : 0;
      uint32_t row = 0;
      if (table && member_row(table, it.text, row)) describe_member(table, row, v.rows);
      break;
    }
    case TLV_PROPERTY: {
      cols({{U"", 150}, {U"", 150}, {U"", 150}});
      Ref r = record_of(it);
      if (!r) break;
      // Each table that has the property adds a block: a heading, the description and an empty row
      // to separate it from the next.
      for (const auto& t : kPropertyTables) {
        uint32_t row = 0;
        Ref table = rec_slot(r, t.slot);
        if (!table || !member_row(table, it.text, row)) continue;
        v.rows.push_back({t.heading});
        describe_member(table, row, v.rows);
        v.rows.push_back({});
      }
      break;
    }
    default: break;
  }
  return v;
}


bool TlibBrowser::help(const TreeItem& it) {
  using namespace tlibview;
  std::string guid, version;
  RegisteredLibrary r;
  // A registered entry is tried first; otherwise the loaded library above the item counts. Items
  // below an object's OLE folders have neither, so there is no help for them.
  if (const TreeItem* reg = ancestor(&it, TLV_REGISTERED_LIB); reg && registered_of(*reg, r)) {
    guid = r.guid, version = r.version;
  } else if (Ref lib = library_of(it)) {
    std::u32string v = library_version(lib);
    guid = guid_text(tlib_record_guid(lib)), version.assign(v.begin(), v.end());
  } else {
    return false;
  }
  Guid g{};
  int major, minor;
  std::shared_ptr<const TypeLib> model = model_of(guid, version, &g, &major, &minor);
  // From here on the model exists, so the GUID and version were parsed and can be used for the
  // file lookup.
  if (!model || model->helpfile.empty()) return false;
  com::open_help_file(model->helpfile, tlib_registered_file(g, major, minor));
  return true;
}

// The saved text is taken whole or not at all. For three columns "200,50,260" is used, while
// "200,50" or "200,x,260" gives the defaults, so a layout saved for another set of columns can't
// be applied in part.
std::vector<int> TlibBrowser::column_widths(const TlibListView& v, const char* saved) {
  std::vector<int> widths;
  for (const auto& c : v.columns) widths.push_back(c.second);
  if (!saved) return widths;
  std::vector<int> mine;
  for (const char* p = saved; *p;) {
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    // No digits, zero, a negative width or one above 10000 rejects the text. A number too large
    // for long also ends here, as strtol returns the largest long.
    if (end == p || n <= 0 || n > 10000) return widths;
    mine.push_back(static_cast<int>(n));
    // Stepping over the comma lets a trailing one pass: "200," reads as a single width.
    p = *end == ',' ? end + 1 : end;
    if (*end && *end != ',') return widths;
  }
  return mine.size() == widths.size() ? mine : widths;
}

// Writes the form that column_widths reads: 200 and 50 become "200,50".
std::string TlibBrowser::layout_text(const std::vector<int>& widths) {
  std::string out;
  for (int w : widths) out += (out.empty() ? "" : ",") + std::to_string(w);
  return out;
}

// Description pages are left out because their headings and empty separator rows have meaning only
// in the order they were made.
bool TlibBrowser::sorted_kind(int kind) {
  switch (kind) {
    case TLV_REGISTERED:
    case TLV_LOADED:
    case TLV_ENUMS:
    case TLV_COCLASSES:
    case TLV_OBJECTS:
    case TLV_EVENT_SETS:
    case TLV_ENUM: return true;
    default: return false;
  }
}

void TlibBrowser::sort_rows(TlibListView& v, size_t column, bool descending) {
  if (column >= v.columns.size()) return;
  // Rows may be shorter than the column list; a missing cell sorts as empty text.
  auto text = [&](const std::vector<std::u32string>& r) { return column < r.size() ? r[column] : std::u32string(); };
  // Cells compare as text, so "100" comes before "50". Descending swaps the operands instead of
  // reversing the result, which keeps rows with equal cells in their earlier order in both
  // directions.
  std::stable_sort(v.rows.begin(), v.rows.end(), [&](const auto& a, const auto& b) {
    return descending ? text(b) < text(a) : text(a) < text(b);
  });
}

}  // namespace tv::devtools
