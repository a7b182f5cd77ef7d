// The development tools' windows on the interpreter's side.
#include "devtools/toolwins.h"

#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "com/userfiles.h"
#include "devtools/classview.h"
#include "devtools/colourdlg.h"
#include "devtools/exportpage.h"
#include "devtools/exports.h"
#include "devtools/help.h"
#include "devtools/langbar.h"
#include "devtools/metaview.h"
#include "devtools/tlibview.h"
#include "base/config.h"
#include "devtools/netconfig.h"
#include "devtools/objpreview.h"
#include "devtools/objprops.h"
#include "devtools/settings.h"
#include "devtools/signatures.h"
#include "devtools/wsaccess.h"
#include "devtools/wsops.h"
#include "devtools/wssearch.h"
#include "devtools/wstree.h"
#include "editor/edit.h"
#include "editor/refactor.h"
#include "fndef/keywords.h"
#include "gui/backend/tools_screen.h"
#include "gui/popups.h"
#include "platform/utf8.h"
#include "gui/charkeys.h"

namespace tv::devtools {

namespace {

// The lines of a text joined by newlines (an empty text is one empty line).
std::vector<std::u32string> text_lines(const std::u32string& text) {
  std::vector<std::u32string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find(U'\n', at);
    if (nl == std::u32string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

using gui::ToolNode;

struct Act {
  int window, what, arg;
  std::u32string text;
};

// Tokens of ask_text's questions.
enum { ASK_NEW_NAMESPACE = 1, ASK_RENAME = 2, ASK_COPY = 3, ASK_MOVE = 4, ASK_SCHEME_NAME = 5, ASK_MEMBER = 6, ASK_GOTO = 7 };

// The colour dialog's fields on its first page; a colour row's field is
// kColourRowField + its row.
enum { COLOUR_SCHEME = 1, COLOUR_SAVE_AS = 2, COLOUR_DELETE = 3, COLOUR_SINGLE = 4, COLOUR_IDIOMS = 5, COLOUR_HOT_KEY = 6 };
constexpr int kColourRowField = 1000;

struct State {
  ToolsHost host;
  gui::ToolsEvents events;
  gui::ToolsScreen* scr = nullptr;
  std::deque<Act> acts;
  // The Explorer: its tree, the ids its nodes are shown by (a node's key is
  // its ancestors' texts and its own, "/" between), the node chosen and the
  // list of the namespace or folder chosen.
  WsTree tree;
  MetaBrowser meta;  // the .NET page, a third root
  // The type-library page, a root before it while a library is registered
  // or loaded; whether the list shows its rows (no names then).
  TlibBrowser tlib;
  bool tlib_shown = false;
  // The page's list: the kind shown (its column layout is saved under it
  // when another is shown or the window closes) and the column it is
  // sorted by.
  int tlib_kind = 0;
  size_t tlib_sort = 0;
  bool tlib_descending = false;
  // Its view mode (its menu's TC_VIEW_*): the same for every item while the
  // Explorer is open, details again when it opens anew.
  int tlib_mode = gui::TC_VIEW_DETAILS;
  std::map<std::u32string, int> ids;
  int next_id = 1;
  std::u32string chosen_key = U"/#";
  WsObjectList list;
  uint32_t list_mask = WS_MASK_ALL;
  bool list_shown = false;  // the right pane shows the list (not a text)
  ListColumn sort_column = LIST_NAME;
  bool descending = false;
  std::vector<std::u32string> chosen_names;  // short names chosen in the list
  std::u32string rename_from;
  // Insert Item: the member's kind, the class and the line it goes near.
  int insert_kind = 0;
  std::u32string insert_class;
  int32_t insert_line = 1;
  // Find Objects' results, in list order.
  std::vector<SearchHit> hits;
  std::vector<LangBarElement> glyphs;
  // The configuration dialog's values while it is open; its .NET page's
  // program configuration file: whether it is used, its text, and whether
  // the check box was changed.
  SettingsSheet sheet;
  bool net_use = false, net_use_changed = false;
  std::u32string net_text;
  // The name Object Properties shows.
  std::u32string props_name;
  // The export page whose member's parameter grid it shows (a list page
  // of a category of the object at page_owner, or a member's own page), over
  // the object's records.
  std::u32string page_owner;
  std::unique_ptr<ExportRecords> page_records;
  std::unique_ptr<ExportPage> page;
  // The colour dialog's rows while it is open.
  ColourDialog colours;
};

State& st() {
  static State s;
  return s;
}

int id_of(const std::u32string& key) {
  State& s = st();
  auto [it, fresh] = s.ids.try_emplace(key, s.next_id);
  if (fresh) ++s.next_id;
  return it->second;
}

TreeItem* item_of_key(const std::u32string& key) {
  State& s = st();
  if (TreeItem* f = tree_find_key(s.tree.root(), key)) return f;
  if (TreeItem* f = tree_find_key(s.meta.root(), key)) return f;
  if (TreeItem* f = tree_find_key(s.tlib.root(), key)) return f;
  return tree_find_key(s.tree.session(), key);
}

TreeItem* item_of_id(int id) {
  for (const auto& [key, n] : st().ids)
    if (n == id) return item_of_key(key);
  return nullptr;
}

void nodes_of(const TreeItem& item, int parent, std::vector<ToolNode>& out) {
  int id = id_of(tree_key_of(item));
  out.push_back(ToolNode{id, parent, item.text, item.kind, item.button || !item.children.empty(), item.expanded});
  if (item.expanded)
    for (const auto& c : item.children) nodes_of(*c, id, out);
}

gui::ToolField tool_field(int id, std::u32string label, bool check, std::u32string value, bool lines = false) {
  gui::ToolField f;
  f.id = id;
  f.label = std::move(label);
  f.check = check;
  f.value = std::move(value);
  f.lines = lines;
  return f;
}

bool is_folder(int kind) { return kind == WS_VARS_FOLDER || kind == WS_FNS_FOLDER; }
bool is_space(int kind) { return kind == WS_ROOT || kind == WS_SESSION || kind == WS_SPACE; }

// The namespace path a tree item's list shows (a folder: its namespace's).
std::u32string space_path(const TreeItem& item) {
  return is_folder(item.kind) && item.parent ? WsTree::path(*item.parent) : WsTree::path(item);
}

void status(int window, const std::u32string& text) {
  if (st().scr) st().scr->set_status(window, text);
}

// ---- the Explorer

void show_list(bool force) {
  State& s = st();
  std::vector<std::u32string> titles;
  for (const char* t : kListColumnTitles) titles.push_back(utf8_decode(t));
  std::vector<std::vector<std::u32string>> rows;
  for (size_t i = 0; i < s.list.items().size(); ++i) {
    std::vector<std::u32string> row;
    for (int c = 0; c < LIST_COLUMNS; ++c) row.push_back(s.list.text(i, static_cast<ListColumn>(c)));
    rows.push_back(std::move(row));
  }
  (void)force;
  s.scr->set_location(gui::TW_EXPLORER, s.list.location());
  s.scr->set_list(gui::TW_EXPLORER, titles, rows);
}

// The right pane for the node chosen: a namespace's or folder's list, or
// the object's text.
// The column widths of the type-library list shown, kept for its kind.
void save_tlib_layout() {
  State& s = st();
  if (!s.tlib_kind) return;
  std::vector<int> widths = s.scr->column_widths(gui::TW_EXPLORER);
  if (!widths.empty()) settings_write(TlibBrowser::column_key(s.tlib_kind), TlibBrowser::layout_text(widths));
}

void show_chosen(bool refill) {
  State& s = st();
  TreeItem* item = item_of_key(s.chosen_key);
  if (!item) {
    s.chosen_key = U"/#";
    item = &s.tree.root();
  }
  s.tlib_shown = false;
  int kind_was = s.tlib_kind;
  if (kind_was && kind_was != item->kind) save_tlib_layout();
  s.tlib_kind = 0;
  if (is_tlib_kind(item->kind)) {
    // The type-library page: what the item holds, as a list, sorted by the
    // first column until a title is clicked, its columns as wide as they
    // were last for the kind.
    TlibListView v = s.tlib.list(*item);
    if (kind_was != item->kind) s.tlib_sort = 0, s.tlib_descending = false;
    if (TlibBrowser::sorted_kind(item->kind)) TlibBrowser::sort_rows(v, s.tlib_sort, s.tlib_descending);
    std::vector<std::u32string> titles;
    for (const auto& c : v.columns) titles.push_back(c.first);
    // An item without a list (the root, a folder of members) shows nothing.
    if (titles.empty()) {
      s.scr->set_view_mode(gui::TW_EXPLORER, 0);
      s.scr->set_text(gui::TW_EXPLORER, U"", true);
    } else {
      s.scr->set_list(gui::TW_EXPLORER, titles, v.rows);
      s.scr->set_view_mode(gui::TW_EXPLORER, s.tlib_mode);
      if (kind_was != item->kind)
        s.scr->set_column_widths(gui::TW_EXPLORER,
                                 TlibBrowser::column_widths(v, settings_value(TlibBrowser::column_key(item->kind).c_str())));
      s.scr->set_text(gui::TW_EXPLORER, U"", false);
      s.tlib_kind = item->kind;
    }
    s.list_shown = false;
    s.tlib_shown = true;
    status(gui::TW_EXPLORER, item->text);
    show_object_preview(s.scr, gui::TW_EXPLORER, U"");
    return;
  }
  s.scr->set_view_mode(gui::TW_EXPLORER, 0);
  if (is_meta_kind(item->kind)) {
    // The .NET page: what the item holds, as text.
    s.scr->set_text(gui::TW_EXPLORER, s.meta.describe(*item), true);
    s.list_shown = false;
    status(gui::TW_EXPLORER, item->text);
    show_object_preview(s.scr, gui::TW_EXPLORER, U"");
    return;
  }
  if (is_space(item->kind) || is_folder(item->kind)) {
    uint32_t mask = item->kind == WS_VARS_FOLDER ? WS_MASK_VARS : item->kind == WS_FNS_FOLDER ? WS_MASK_FNS : WS_MASK_ALL;
    std::u32string path = space_path(*item);
    bool changed = path != s.list.location() || mask != s.list_mask;
    s.list_mask = mask;
    size_t n = s.list.fill(path, mask);
    if (changed || n || refill) {
      s.list.sort(s.sort_column, s.descending);
      show_list(true);
    }
    if (!s.list_shown) s.scr->set_text(gui::TW_EXPLORER, U"", false);
    s.list_shown = true;
    status(gui::TW_EXPLORER, path + U": " + utf8_decode(std::to_string(s.list.items().size()).c_str()) + U" objects");
  } else if (item->kind == WS_CLASS || is_structure_kind(item->kind)) {
    // The class's script, a member's lines chosen in it.
    const TreeItem* cls = item;
    while (cls->parent && cls->kind != WS_CLASS) cls = cls->parent;
    std::u32string text;
    for (const std::u32string& line : class_script(WsTree::path(*cls))) text += line + U"\n";
    s.scr->set_text(gui::TW_EXPLORER, text, true);
    if (item->first >= 0) s.scr->select_lines(gui::TW_EXPLORER, item->first, item->last);
    s.list_shown = false;
    status(gui::TW_EXPLORER, WsTree::path(*cls));
  } else {
    std::u32string path = WsTree::path(*item);
    s.scr->set_text(gui::TW_EXPLORER, object_view_text(path), true);
    s.list_shown = false;
    status(gui::TW_EXPLORER, object_tip_text(path));
  }
  show_object_preview(s.scr, gui::TW_EXPLORER, item->kind == WS_SPACE ? WsTree::path(*item) : U"", refill);
}

// The namespaces that are OLE objects get their member folders.
void ole_folders_in(TreeItem& item) {
  if (item.kind == WS_SPACE) TlibBrowser::ole_folders(item);
  if (item.expanded)
    for (auto& c : item.children) ole_folders_in(*c);
}

void show_tree() {
  State& s = st();
  ole_folders_in(s.tree.root());
  std::vector<ToolNode> nodes;
  nodes_of(s.tree.root(), 0, nodes);
  nodes_of(s.tree.session(), 0, nodes);
  if (TlibBrowser::has_libraries()) nodes_of(s.tlib.root(), 0, nodes);
  nodes_of(s.meta.root(), 0, nodes);
  s.scr->set_tree(gui::TW_EXPLORER, nodes, id_of(s.chosen_key));
}

void explorer_refresh() {
  State& s = st();
  if (!s.scr || !s.scr->shown(gui::TW_EXPLORER)) return;
  s.tree.refresh();
  s.meta.refresh_loaded();
  s.tlib.refresh_loaded();
  show_tree();
  show_chosen(false);
}

// Chooses the tree's node of a namespace path, opening its ancestors.
void choose_path(const std::u32string& path) {
  State& s = st();
  std::u32string p;
  TreeItem* item = nullptr;
  size_t at = 0;
  while (at <= path.size()) {
    size_t dot = path.find(U'.', at ? at : 1);
    std::u32string part = path.substr(at, dot == std::u32string::npos ? std::u32string::npos : dot - at);
    if (item) s.tree.expand(*item);
    item = s.tree.find_child(item, part);
    if (!item) return;
    if (dot == std::u32string::npos) break;
    at = dot + 1;
  }
  s.chosen_key = tree_key_of(*item);
  show_tree();
  show_chosen(true);
}

std::vector<std::u32string> chosen_full_names() {
  State& s = st();
  std::vector<std::u32string> out;
  if (s.tlib_shown) return out;  // the rows of a type library are no names
  for (const std::u32string& n : s.chosen_names) out.push_back(join_path(s.list.location(), n));
  if (out.empty() && !s.list_shown)
    if (TreeItem* item = item_of_key(s.chosen_key)) out.push_back(WsTree::path(*item));
  return out;
}

bool ask_replace(const std::u32string& dst, bool unsaved) {
  std::u32string q = dst + U" exists already. Replace it?";
  if (unsaved) q += U"\r\nIts edit window holds changes not yet fixed: they will be lost.";
  return gui::show_message_box(q, U"Confirm", gui::MB_YESNO, gui::ID_NO) == gui::ID_YES;
}

void after_change(const std::u32string& message) {
  status(gui::TW_EXPLORER, message);
  if (!message.empty()) return;
  st().chosen_names.clear();
  explorer_refresh();
}

void properties_open(const std::u32string& full);

// Insert Item on a class or a member of one: the name or header of a new
// member of the kind given is asked for.
void insert_member_ask(int kind) {
  State& s = st();
  const TreeItem* item = item_of_key(s.chosen_key);
  if (!item || (item->kind != WS_CLASS && !is_structure_kind(item->kind)))
    return status(gui::TW_EXPLORER, U"Choose a class or a member of one");
  const TreeItem* cls = item;
  while (cls->parent && cls->kind != WS_CLASS) cls = cls->parent;
  const char32_t* initial = nullptr;
  switch (kind) {
    case KW_DEL: initial = U"Method"; break;
    case KW_FIELD: initial = U"Field"; break;
    case KW_PROPERTY: initial = U"Property"; break;
    case KW_CLASS: initial = U"Nested"; break;
    case 255: initial = U"Make"; break;
    default: return;
  }
  s.insert_kind = kind;
  s.insert_class = WsTree::path(*cls);
  // Near the member chosen (inside its class), else in the outer class.
  s.insert_line = item->first >= 0 ? item->first : 1;
  s.scr->ask_text(gui::TW_EXPLORER, ASK_MEMBER, U"Insert Item", U"Enter new item name or header", initial);
}

// The member's lines go into an edit window on the class (opened, or the
// one open), before the first member of its kind in the class around the
// line chosen; the class changes when the window is fixed.
void insert_member(const std::u32string& text) {
  State& s = st();
  if (text.find_first_not_of(U' ') == std::u32string::npos) return status(gui::TW_EXPLORER, U"No name was given");
  // The class may have gone meanwhile: no window on a new name then.
  if (class_script(s.insert_class).empty())
    return status(gui::TW_EXPLORER, U"The object " + s.insert_class + U" does not exist.");
  int w = editor::edit_open(s.insert_class, 0);
  editor::EditRecord* r = w ? editor::edit_record(w) : nullptr;
  if (!r || r->read_only) return status(gui::TW_EXPLORER, U"Cannot edit " + s.insert_class);
  editor::MemberSkeleton m = editor::member_skeleton(s.insert_kind, text);
  // A constructor goes with the class's functions.
  int kind = s.insert_kind == 255 ? KW_DEL : s.insert_kind;
  int32_t at = editor::insert_member_lines(*r, s.insert_line, m.lines, kind, KW_CLASS, m.caret);
  status(gui::TW_EXPLORER, U"Inserted in the edit window of " + s.insert_class + U" at line " +
                               utf8_decode(std::to_string(at).c_str()));
}

// The .NET page's menu on the item chosen: an assembly file loaded (on
// the root), an assembly unloaded (on its item); the page follows.
void meta_command(int command, const std::u32string& file) {
  State& s = st();
  TreeItem* item = item_of_key(s.chosen_key);
  if (!item) return;
  if (command == gui::TC_META_LOAD) {
    std::u32string why;
    if (!s.meta.load(*item, file, &why) && item->kind == MV_ROOT)
      gui::show_message_box(U"The assembly could not be loaded. The error reported was: \"" + why + U"\"",
                            U"Load .NET Assembly", gui::MB_OK, gui::ID_OK);
  } else {
    s.meta.unload(*item);
  }
  // An unloaded assembly's item may have been the one chosen.
  if (!item_of_key(s.chosen_key)) s.chosen_key = tree_key_of(s.meta.root());
  show_tree();
  show_chosen(true);
}

// The type-library page's menu on the item chosen: a registered library
// loaded, a registered or loaded one unloaded, each after a question.
void tlib_command(int command) {
  State& s = st();
  TreeItem* item = item_of_key(s.chosen_key);
  if (!item || !is_tlib_kind(item->kind)) return;
  auto ask = [](const std::u32string& q) {
    return gui::show_message_box(q, U"Type Libraries", gui::MB_YESNO, gui::ID_YES) == gui::ID_YES;
  };
  if (!(command == gui::TC_TLIB_LOAD ? s.tlib.load(*item, ask) : s.tlib.unload(*item, ask))) return;
  if (!item_of_key(s.chosen_key)) s.chosen_key = tree_key_of(s.tlib.root());
  show_tree();
  show_chosen(true);
}

void explorer_command(int command, const std::u32string& text) {
  State& s = st();
  std::vector<std::u32string> names = chosen_full_names();
  switch (command) {
    case gui::TC_INSERT_MEMBER:
      insert_member_ask(static_cast<int>(std::strtol(utf8_string(text).c_str(), nullptr, 10)));
      return;
    case gui::TC_REFRESH: explorer_refresh(); return;
    case gui::TC_META_LOAD:
    case gui::TC_META_UNLOAD: return meta_command(command, text);
    case gui::TC_TLIB_LOAD:
    case gui::TC_TLIB_UNLOAD: return tlib_command(command);
    case gui::TC_VIEW_LARGE_ICONS:
    case gui::TC_VIEW_SMALL_ICONS:
    case gui::TC_VIEW_LIST:
    case gui::TC_VIEW_DETAILS:
      // The type-library list's menu: the list shown in that mode.
      if (!s.tlib_shown || !s.tlib_kind) return;
      s.tlib_mode = command;
      s.scr->set_view_mode(gui::TW_EXPLORER, command);
      return;
    case gui::TC_HELP:
      // On the type-library page: the help file of the library shown.
      if (TreeItem* item = item_of_key(s.chosen_key); item && s.tlib_shown && !TlibBrowser::help(*item))
        status(gui::TW_EXPLORER, U"No help for " + item->text);
      return;
    case gui::TC_EDIT:
      for (const std::u32string& n : names) editor::edit_open(n, 0);
      return;
    case gui::TC_PROPERTIES:
      if (!names.empty()) properties_open(names[0]);
      return;
    case gui::TC_NEW_NAMESPACE:
      s.scr->ask_text(gui::TW_EXPLORER, ASK_NEW_NAMESPACE, U"Get Namespace", U"New Namespace name:", s.list.location() + U".");
      return;
    case gui::TC_RENAME:
      if (names.size() != 1) return status(gui::TW_EXPLORER, U"Choose one name to rename");
      s.rename_from = names[0];
      s.scr->ask_text(gui::TW_EXPLORER, ASK_RENAME, U"Rename", U"New name:", short_name(names[0]));
      return;
    case gui::TC_COPY:
    case gui::TC_MOVE:
      if (names.empty()) return;
      s.scr->ask_text(gui::TW_EXPLORER, command == gui::TC_COPY ? ASK_COPY : ASK_MOVE, U"Get Namespace",
                      command == gui::TC_COPY ? U"Namespace to copy objects into:" : U"Namespace to move objects into:", U"#");
      return;
    case gui::TC_GOTO:
      s.scr->ask_text(gui::TW_EXPLORER, ASK_GOTO, U"Get Namespace", U"Namespace to go to:", s.list.location());
      return;
    case gui::TC_PRINT:
      if (!names.empty() && s.host.print_names) s.host.print_names(names);
      return;
    case gui::TC_DELETE:
      if (names.empty()) return;
      if (gui::show_message_box(U"Are you sure you want to delete these items", U"Delete Items", gui::MB_YESNO,
                                gui::ID_NO) != gui::ID_YES)
        return;
      after_change(objects_delete(names));
      return;
    default: return;
  }
}

void explorer_answer(int token, const std::u32string& text) {
  State& s = st();
  if (token == ASK_NEW_NAMESPACE) {
    std::u32string full = text.empty() || text[0] == U'#' || text[0] == U'⎕' ? text : join_path(s.list.location(), text);
    return after_change(namespace_create(full));
  }
  if (token == ASK_RENAME) return after_change(object_rename(s.rename_from, text, ask_replace));
  if (token == ASK_GOTO) {
    // A name from the list's namespace, else from the root or ⎕SE.
    std::u32string full = text.empty() || text[0] == U'#' || text[0] == U'⎕' ? text : join_path(s.list.location(), text);
    if (full != U"#" && !space_of_path(full))
      return status(gui::TW_EXPLORER, U"The object " + text + U" either does not exist or is not a namespace");
    return choose_path(full);
  }
  if (token == ASK_MEMBER) return insert_member(text);
  if (token == ASK_COPY || token == ASK_MOVE) {
    if (!space_of_path(text))
      return status(gui::TW_EXPLORER, U"The object " + text + U" either does not exist or is not a namespace");
    for (const std::u32string& n : chosen_full_names()) {
      std::u32string r = object_copy(n, join_path(text, short_name(n)), token == ASK_MOVE, ask_replace);
      if (!r.empty()) return after_change(r);
    }
    after_change(U"");
  }
}

// Names of the list dropped on a node of the tree: moved (copied with
// Ctrl) into the namespace of that node.
void explorer_drop(int node, const std::u32string& text) {
  std::vector<std::u32string> parts = text_lines(text);
  TreeItem* item = item_of_id(node);
  if (parts.size() < 3 || !item || !(is_space(item->kind) || is_folder(item->kind))) return;
  bool copy = parts[0] == U"1";
  std::u32string into = space_path(*item);
  for (size_t i = 2; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    std::u32string from = join_path(parts[1], parts[i]);
    std::u32string r = object_copy(from, join_path(into, parts[i]), !copy, ask_replace);
    if (!r.empty()) return after_change(r);
  }
  after_change(U"");
}

void explorer_act(const Act& a) {
  State& s = st();
  switch (a.what) {
    case gui::TA_DROP: explorer_drop(a.arg, a.text); return;
    case gui::TA_EXPAND:
      if (TreeItem* item = item_of_id(a.arg)) {
        if (is_meta_kind(item->kind)) s.meta.expand(*item);
        else if (is_tlib_kind(item->kind)) s.tlib.expand(*item);
        else s.tree.expand(*item);
        show_tree();
      }
      return;
    case gui::TA_SELECT_NODE:
      if (TreeItem* item = item_of_id(a.arg)) {
        s.chosen_key = tree_key_of(*item);
        s.chosen_names.clear();
        show_chosen(true);
      }
      return;
    case gui::TA_SELECT_ROWS: {
      s.chosen_names.clear();
      if (s.tlib_shown) return;
      size_t at = 0;
      while (!a.text.empty() && at <= a.text.size()) {
        size_t nl = a.text.find(U'\n', at);
        if (nl == std::u32string::npos) nl = a.text.size();
        s.chosen_names.push_back(a.text.substr(at, nl - at));
        at = nl + 1;
      }
      if (s.chosen_names.size() == 1) status(gui::TW_EXPLORER, object_tip_text(join_path(s.list.location(), s.chosen_names[0])));
      return;
    }
    case gui::TA_ACTIVATE_ROW: {
      if (s.tlib_shown) return;
      std::u32string full = join_path(s.list.location(), a.text);
      Ref sym = symbol_of_path(full);
      if (!sym) return status(gui::TW_EXPLORER, U"The object " + full + U" does not exist.");
      if (space_of_path(full)) return choose_path(full);
      editor::edit_open(full, 0);
      return;
    }
    case gui::TA_SORT:
      if (s.tlib_shown) {
        // A title clicked again turns the order round.
        s.tlib_descending = s.tlib_sort == static_cast<size_t>(a.arg) ? !s.tlib_descending : false;
        s.tlib_sort = static_cast<size_t>(a.arg);
        show_chosen(false);
        return;
      }
      s.descending = s.sort_column == static_cast<ListColumn>(a.arg) ? !s.descending : false;
      s.sort_column = static_cast<ListColumn>(a.arg);
      s.list.sort(s.sort_column, s.descending);
      show_list(true);
      return;
    case gui::TA_COMMAND: explorer_command(a.arg, a.text); return;
    case gui::TA_RENAME: {
      if (s.tlib_shown) return;
      size_t nl = a.text.find(U'\n');
      if (nl == std::u32string::npos) return;
      after_change(object_rename(join_path(s.list.location(), a.text.substr(0, nl)), a.text.substr(nl + 1), ask_replace));
      return;
    }
    case gui::TA_ANSWER: explorer_answer(a.arg, a.text); return;
    default: return;
  }
}

// ---- Find Objects

std::u32string kind_text(uint32_t cls) {
  switch (cls) {
    case 2: return U"Variable";
    case 3: return U"Function";
    case 4: return U"Operator";
    case 9: return U"Namespace";
    default: return U"";
  }
}

void find_run(const std::u32string& fields) {
  State& s = st();
  std::vector<std::u32string> f = text_lines(fields);
  // Named, look in, containing, owner, fixed from and to, kilobytes from
  // and to.
  f.resize(8);
  SearchSpec spec;
  spec.name_pattern = f[0];
  spec.start = f[1].empty() ? U"#" : f[1];
  spec.content_pattern = f[2];
  spec.options = SEARCH_IGNORE_CASE;
  std::u32string why;
  if (!search_spec_limits(f[3], f[4], f[5], f[6], f[7], &spec, &why)) return status(gui::TW_FIND, why);
  int code = 0;
  s.hits = search_collect(spec, &code);
  std::vector<std::vector<std::u32string>> rows;
  for (const SearchHit& h : s.hits)
    rows.push_back({h.name, h.location, kind_text(h.name_class), size_text(name_byte_size(h.full_name()), false)});
  s.scr->set_list(gui::TW_FIND, {U"Name", U"Location", U"Type", U"Size"}, rows);
  if (code) return status(gui::TW_FIND, search_error_text(code));
  status(gui::TW_FIND, utf8_decode(std::to_string(s.hits.size()).c_str()) + (s.hits.size() == 1 ? U" object found" : U" objects found"));
}

void find_act(const Act& a) {
  State& s = st();
  if (a.what == gui::TA_FIND) return find_run(a.text);
  if (a.what == gui::TA_ACTIVATE_ROW && a.arg >= 0 && static_cast<size_t>(a.arg) < s.hits.size()) {
    const SearchHit& h = s.hits[static_cast<size_t>(a.arg)];
    if (h.name_class == 9) {
      if (!s.scr->shown(gui::TW_EXPLORER)) tools_command(16441, U"", nullptr);
      return choose_path(h.full_name());
    }
    editor::edit_open(h.full_name(), 0);
  }
}

// ---- Object Properties

// The tab's title of an export list page of a category.
const char32_t* export_page_title(int cat) {
  return cat == EXPORT_METHODS ? U"Exported Methods" : cat == EXPORT_EVENTS ? U"Exported Events" : U"Exported Properties";
}

// The Properties page's fields of a function's stop and trace lines.
constexpr int PROPS_STOP_LINES = 1105, PROPS_TRACE_LINES = 1106;

// The sheet's pages for a name; false when it does not exist.
bool properties_pages(const std::u32string& full, std::vector<gui::ToolPage>* pages, std::u32string* title) {
  ObjectProperties p;
  if (!object_properties(full, &p)) return false;
  *title = p.full_name + U" Properties";
  for (const std::string& page : object_property_pages(full)) {
    gui::ToolPage pg;
    if (page == "PROPERTIES") {
      pg.title = U"Properties";
      pg.rows = {{U"Name", p.name}, {U"Full name", p.full_name}, {U"Type", p.kind}, {U"Description", p.description},
                 {U"Size", p.size}, {U"Modified on", p.modified}, {U"Modified by", p.author}};
      auto mark = [&](int id, const char32_t* label, int state) {
        gui::ToolField f;
        f.id = id;
        f.label = label;
        f.check = true;
        f.disabled = true;
        f.value = std::u32string(1, static_cast<char32_t>(U'0' + (state > 1 ? 2 : state)));
        pg.marks.push_back(std::move(f));
      };
      mark(112, U"Locked", p.locked);
      mark(113, U"External", p.external);
      mark(114, U"Shared", p.shared);
      mark(115, U"Exported", p.exported);
      mark(120, U"Monitored", p.monitored);
      // The lines that stop and those traced: a function's or operator's,
      // changed as ⎕STOP and ⎕TRACE change them.
      auto lines = [&](int id, const char32_t* label, const std::u32string& value) {
        gui::ToolField f;
        f.id = id;
        f.label = label;
        f.value = value;
        f.disabled = !p.function;
        pg.marks.push_back(std::move(f));
      };
      lines(PROPS_STOP_LINES, U"Stop on lines", p.stops);
      lines(PROPS_TRACE_LINES, U"Trace lines", p.traces);
    } else if (page == "DISPVALUE") {
      pg.title = U"Value";
      std::u32string mark = object_value_mark(full);
      pg.rows = {{U"", mark.empty() ? object_view_text(full) : mark}};
    } else if (page == "MONITOR") {
      pg.title = U"Monitor";
      pg.columns = {U"Line Number", U"Count", U"CPU time (ms)", U"Elapsed time (ms)"};
      pg.table = monitor_rows(full);
      pg.numbers = true;
      pg.buttons = {{U"Reset", gui::TC_MONITOR_RESET},
                    {U"Set All Lines", gui::TC_MONITOR_SET_ALL},
                    {U"Clear All Lines", gui::TC_MONITOR_CLEAR_ALL}};
    } else if (page == "EVENTS") {
      pg.title = U"Events";
      pg.columns = {U"Event", U"Action", U"Left Argument"};
      pg.table = event_rows(full);
      pg.buttons = {{U"Callback Properties", gui::TC_CALLBACK_PROPERTIES}};
    } else if (std::unique_ptr<ExportRecords> r = export_records(full)) {
      // The names exported, the candidates offered in the entry.
      int cat = page == "OLEFNS" || page == "NETFNS"         ? EXPORT_METHODS
                : page == "OLEEVENTS" || page == "NETEVENTS" ? EXPORT_EVENTS
                                                             : EXPORT_PROPERTIES;
      pg.title = export_page_title(cat);
      pg.columns = {U"Name"};
      for (const std::u32string& n : r->exported(cat)) pg.table.push_back({n});
      pg.entry = true;
      pg.choices = r->candidates(cat);
      pg.buttons = {{U"Add", gui::TC_EXPORT_ADD + 2 * cat}, {U"Remove", gui::TC_EXPORT_ADD + 2 * cat + 1}};
      // The chosen member's settings below the list (a function's or
      // event's signature with them).
      pg.params = true;
      const State& s = st();
      if (s.page && s.page->list_page() && s.page_owner == full && s.page->category() == cat)
        pg.chosen = s.page->shown();
    } else if (page == "XOLEFN" || page == "XNETFN") {
      pg.title = U"Signature";
      pg.params = true;
    } else if (page == "XOLEVAR" || page == "XNETVAR") {
      pg.title = U"Export";
      pg.params = true;
    }
    pages->push_back(std::move(pg));
  }
  return true;
}

// The member's settings as fields above its grid (their ids those of
// member_field_act), greyed while its Exported (Public) box is clear.
enum {
  EXF_TEXT = 451, EXF_NUMBER = 453, EXF_KIND = 455, EXF_TYPE = 458, EXF_STATIC = 470, EXF_OVERRIDABLE = 471,
  EXF_CONSTRUCTOR = 472, EXF_PROTECTED = 473
};
constexpr const char32_t* kExportKindNames[] = {U"Property Get", U"Property Put", U"Method", U"Web Method"};

void member_fields(const ExportPage& pg, bool net, std::vector<gui::ToolField>* out) {
  const ExportFields& f = pg.fields();
  bool off = !f.on;
  auto field = [&](int id, const char32_t* label, const std::u32string& value, bool disabled) {
    gui::ToolField x;
    x.id = id;
    x.label = label;
    x.value = value;
    x.disabled = disabled;
    out->push_back(std::move(x));
  };
  auto check = [&](int id, const char32_t* label, bool on) {
    field(id, label, on ? U"1" : U"0", off);
    out->back().check = true;
  };
  int cat = pg.category();
  // A .NET member's own page has neither help text nor number.
  if (!net) field(EXF_TEXT, U"Help text", f.text, off);
  if (!(net && !pg.list_page())) field(EXF_NUMBER, U"Number", f.number, off);
  field(EXF_TYPE, U"Type", f.type, off || !f.type_enabled);
  if (cat != EXPORT_METHODS) return;
  field(EXF_KIND, U"Kind", kExportKindNames[f.kind - 1], off);
  out->back().choices = {kExportKindNames[0], kExportKindNames[1], kExportKindNames[2]};
  if (!net) return;
  out->back().choices.push_back(kExportKindNames[3]);
  check(EXF_STATIC, U"_Static", f.is_static);
  check(EXF_OVERRIDABLE, U"_Overridable", f.overridable);
  check(EXF_CONSTRUCTOR, U"_Constructor", f.constructor);
  check(EXF_PROTECTED, U"Pro_tected", f.is_protected);
}

// A field of the member changed (TA_PARAM_CELL with arg minus its id).
void member_field_act(ExportPage& pg, int id, const std::u32string& text) {
  ExportFields f = pg.fields();
  bool on = text == U"1";
  switch (id) {
    case EXF_TEXT: f.text = text; break;
    case EXF_NUMBER: f.number = text; break;
    case EXF_TYPE: f.type = text; break;
    case EXF_STATIC: f.is_static = on; break;
    case EXF_OVERRIDABLE: f.overridable = on; break;
    case EXF_CONSTRUCTOR: f.constructor = on; break;
    case EXF_PROTECTED: f.is_protected = on; break;
    case EXF_KIND:
      for (int k = 0; k < 4; ++k)
        if (text == kExportKindNames[k]) f.kind = k + 1;
      break;
    default: return;
  }
  pg.edit(f);
}

// The parameter grid as the screen shows it, with the member's Exported
// (Public) box, which enables it.
void params_show() {
  State& s = st();
  gui::ToolParams p;
  if (s.page && !s.page->shown().empty()) {
    const ExportPage& pg = *s.page;
    const ParamGrid& g = pg.grid();
    bool on = pg.editor_enabled();
    p.member = pg.shown();
    for (size_t r = 0; r < g.rows().size(); ++r) {
      const ParamRow& row = g.rows()[r];
      p.rows.push_back({row.name, row.type, row.modifier, row.optional ? U"1" : U"0"});
      std::vector<int> e;
      for (int c = 0; c < 4; ++c) e.push_back(on ? g.editor(static_cast<int>(r), c) : PARAM_READ_ONLY);
      p.editors.push_back(std::move(e));
    }
    bool net = s.page_records->dotnet();
    p.types = signature_type_names(net);
    p.modifiers = signature_modifier_names(net, pg.category());
    p.current = g.current();
    for (int c = PARAM_ADD; on && c <= PARAM_DELETE_ALL; ++c)
      if (g.enabled(c)) p.enabled.push_back(c);
    p.box = net ? U"Public" : U"Exported";
    p.box_on = pg.fields().on;
    // The member's settings above its grid, on a list page as on the
    // member's own page; a property has no grid.
    member_fields(pg, net, &p.fields);
    p.grid = pg.category() != EXPORT_PROPERTIES;
  }
  s.scr->set_params(gui::TW_PROPS, p);
}

// The page of a category of the object at owner (a list page), or of the
// function at member_full alone; none when the object keeps no exports.
void page_open(const std::u32string& owner, int cat, const std::u32string& member_full) {
  State& s = st();
  s.page.reset();
  s.page_owner = owner;
  int member_cat = cat;
  s.page_records = with_header_signatures(
      member_full.empty() ? export_records(owner) : export_member_records(member_full, &member_cat), owner);
  if (s.page_records)
    s.page = std::make_unique<ExportPage>(*s.page_records, member_cat, member_full.empty() ? U"" : short_name(member_full));
}

// The member shown again as its records now give it.
void page_reload() {
  State& s = st();
  if (!s.page) return;
  if (s.page->list_page()) {
    std::u32string shown = s.page->shown();
    page_open(s.page_owner, s.page->category(), U"");
    if (s.page) s.page->select(shown);
  } else {
    std::u32string member = join_path(s.page_owner, s.page->shown());
    page_open(s.page_owner, EXPORT_METHODS, member);
  }
}

void properties_open(const std::u32string& full) {
  State& s = st();
  std::vector<gui::ToolPage> pages;
  std::u32string title;
  if (!properties_pages(full, &pages, &title)) {
    gui::show_message_box(U"One of the selected object(s) does not exist.", U"Object Properties", gui::MB_OK, gui::ID_OK);
    return;
  }
  s.props_name = full;
  s.page.reset();
  s.page_records.reset();
  s.page_owner.clear();
  if (!s.scr->show(gui::TW_PROPS, title, 200, 150, 420, 320)) return;
  s.scr->set_pages(gui::TW_PROPS, pages);
  // A function or variable of an exported object shows its own settings
  // at once.
  for (const gui::ToolPage& p : pages)
    if (p.params && p.columns.empty()) {
      page_open(parent_path(full), EXPORT_METHODS, full);
      params_show();
    }
}

// The parameter grid's acts: a member chosen (the changes of the one shown
// applied first), a cell edited, a row made current, a command of its
// menu, the Exported (Public) box, Apply.
void params_act(const Act& a) {
  State& s = st();
  if (a.what == gui::TA_MEMBER) {
    if (!s.page || !s.page->list_page() || s.page_owner != s.props_name || s.page->category() != a.arg) {
      // Another page's member: the changes of this one are kept first.
      if (s.page && s.page->changed() && !s.page->apply()) {
        status(gui::TW_PROPS, s.page->why());
        return params_show();
      }
      page_open(s.props_name, a.arg, U"");
    }
    else if (s.page->shown() == a.text)
      return;
    if (s.page && !s.page->select(a.text)) status(gui::TW_PROPS, s.page->why());
    return params_show();
  }
  if (!s.page || s.page->shown().empty()) return;
  ExportPage& pg = *s.page;
  switch (a.what) {
    case gui::TA_PARAM_ROW: pg.grid_current(a.arg); break;
    case gui::TA_PARAM_CELL: {
      if (a.arg == -1) {  // the Exported (Public) box
        ExportFields f = pg.fields();
        f.on = a.text == U"1";
        pg.edit(f);
        break;
      }
      if (a.arg < -1) {
        member_field_act(pg, -a.arg, a.text);
        // A text being typed is left be; a box or the kind greys others.
        if (-a.arg == EXF_TEXT || -a.arg == EXF_NUMBER || -a.arg == EXF_TYPE) return;
        break;
      }
      int row = a.arg / 4, column = a.arg % 4;
      if (row < 0 || row >= static_cast<int>(pg.grid().rows().size())) return;
      if (column == 3) {
        pg.grid_current(row);
        pg.grid_optional(a.text == U"1");
      } else {
        pg.grid_text(row, column, a.text);
      }
      break;
    }
    case gui::TA_PARAM_MENU: pg.grid_command(a.arg); break;
    case gui::TA_COMMAND:
      // The page's Apply: what was built from the records follows now.
      if (!pg.apply(true)) {
        status(gui::TW_PROPS, pg.why());
        break;
      }
      status(gui::TW_PROPS, U"");
      page_reload();
      break;
    default: return;
  }
  params_show();
}

// The sheet's pages shown again, and the parameter grid on its page.
void props_refresh() {
  State& s = st();
  std::vector<gui::ToolPage> pages;
  std::u32string title;
  if (!properties_pages(s.props_name, &pages, &title)) return;
  s.scr->set_pages(gui::TW_PROPS, pages);
  if (s.page) params_show();
}

// Add and Remove of an export page: text "ENTRY\nCHOSEN".
void exports_act(const Act& a) {
  State& s = st();
  std::unique_ptr<ExportRecords> r = export_records(s.props_name);
  if (!r) return status(gui::TW_PROPS, U"The object " + s.props_name + U" does not exist.");
  int cat = (a.arg - gui::TC_EXPORT_ADD) / 2;
  size_t nl = a.text.find(U'\n');
  std::u32string entry = a.text.substr(0, nl), chosen = nl == std::u32string::npos ? U"" : a.text.substr(nl + 1);
  std::u32string why;
  if ((a.arg - gui::TC_EXPORT_ADD) % 2 == 0) why = export_add(*r, cat, entry);
  else if (!chosen.empty()) export_remove(*r, cat, chosen);
  // The page's lists as they now are.
  if (s.page && s.page->list_page() && s.page->category() == cat) page_reload();
  props_refresh();
  status(gui::TW_PROPS, why);
}

// OK (keep): the changes of the export page shown are applied first, as
// before another member is shown; refused, the sheet stays open on that
// page, still changed, with the reason. Cancel closes it, applying nothing.
void properties_close(bool keep) {
  State& s = st();
  if (keep && s.page && s.page->changed() && !s.page->apply()) {
    std::vector<gui::ToolPage> pages;
    std::u32string title;
    if (properties_pages(s.props_name, &pages, &title)) {
      for (size_t i = 0; i < pages.size(); ++i) {
        const gui::ToolPage& p = pages[i];
        bool list = !p.columns.empty();
        if (p.params && (!list || (s.page->list_page() && p.title == export_page_title(s.page->category())))) {
          s.scr->show_form_page(gui::TW_PROPS, static_cast<int>(i));
          break;
        }
      }
    }
    status(gui::TW_PROPS, s.page->why());
    return params_show();
  }
  s.page.reset();
  s.page_records.reset();
  s.page_owner.clear();
  s.scr->close(gui::TW_PROPS);
}

void properties_act(const Act& a) {
  State& s = st();
  if (a.what == gui::TA_COMMAND && a.arg == gui::TC_CALLBACK_PROPERTIES) {
    // Text "\nEVENT": the chosen row's event.
    size_t nl = a.text.find(U'\n');
    std::u32string event = nl == std::u32string::npos ? U"" : a.text.substr(nl + 1);
    if (event.empty()) return;
    std::u32string callback = event_callback(s.props_name, event);
    if (callback.empty()) return status(gui::TW_PROPS, U"No function is bound to " + event + U".");
    return properties_open(callback);
  }
  if (a.what == gui::TA_COMMAND && (a.arg == gui::TC_OK || a.arg == gui::TC_CANCEL)) return properties_close(a.arg == gui::TC_OK);
  if (a.what == gui::TA_FIELD && (a.arg == PROPS_STOP_LINES || a.arg == PROPS_TRACE_LINES)) {
    if (!set_function_lines(s.props_name, a.arg == PROPS_STOP_LINES ? LINES_STOP : LINES_TRACE, a.text))
      status(gui::TW_PROPS, U"Line numbers are digits and blanks (of a function that is not locked).");
    return;
  }
  if (a.what == gui::TA_COMMAND && a.arg >= gui::TC_EXPORT_ADD && a.arg < gui::TC_EXPORT_ADD + 6) return exports_act(a);
  if ((a.what >= gui::TA_MEMBER && a.what <= gui::TA_PARAM_ROW) || (a.what == gui::TA_COMMAND && a.arg == gui::TC_APPLY))
    return params_act(a);
  if (a.what != gui::TA_COMMAND || a.arg < gui::TC_MONITOR_RESET || a.arg > gui::TC_MONITOR_CLEAR_ALL) return;
  MonitorCommand c = a.arg == gui::TC_MONITOR_RESET     ? MONITOR_RESET
                     : a.arg == gui::TC_MONITOR_SET_ALL ? MONITOR_SET_ALL
                                                        : MONITOR_CLEAR_ALL;
  if (!monitor_command(s.props_name, c)) return status(gui::TW_PROPS, U"The object " + s.props_name + U" does not exist.");
  props_refresh();
}

// ---- the Language Bar

void langbar_show() {
  State& s = st();
  std::vector<gui::ToolGlyph> g;
  for (const LangBarElement& e : s.glyphs) g.push_back({e.spacer ? U"" : e.display, e.description + langbar_tip(e)});
  s.scr->set_keys_tip(gui::TW_LANGBAR, U"Keyboard Shortcuts\n\n" + shortcut_list_text());
  s.scr->set_glyphs(gui::TW_LANGBAR, g);
}

void langbar_open() {
  State& s = st();
  s.glyphs = langbar_current();
  if (!s.scr->show(gui::TW_LANGBAR, U"Language Bar", 0, 0, 0, 0)) return;
  langbar_show();
  char where[16];
  config_str("Dock\\LanguageBar", "", where, sizeof where);
  s.scr->set_docked(gui::TW_LANGBAR, std::string(where) == "docked");
}

void config_open(int page);

// The bar's menu and dragging: the list changed is saved at once and shown
// again. Text: the button's index ("FROM\nTO" for a move).
void langbar_act(const Act& a) {
  State& s = st();
  if (a.what != gui::TA_COMMAND) return;
  if (a.arg == gui::TC_GLYPH_KEYS) return config_open(SETTING_KEYS_PAGE);
  std::vector<LangBarElement>& g = s.glyphs;
  std::string t = utf8_string(a.text);
  size_t at = std::strtoul(t.c_str(), nullptr, 10), nl = t.find('\n');
  if (a.arg != gui::TC_GLYPH_REVERT && at >= g.size()) return;
  switch (a.arg) {
    case gui::TC_GLYPH_SPACER: langbar_insert_spacer(g, at); break;
    case gui::TC_GLYPH_DELETE:
      if (gui::show_message_box(U"Are you sure?\nDelete Language Bar item \"" + g[at].description + U"?\"",
                                U"Language Bar", gui::MB_YESNO, gui::ID_NO) != gui::ID_YES)
        return;
      g.erase(g.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    case gui::TC_GLYPH_HELP: {
      if (g[at].spacer) return;
      std::u32string page = help_open(std::u32string(1, g[at].character));
      if (page.rfind(U"No help", 0) == 0 || page.rfind(U"Cannot open", 0) == 0)
        gui::show_message_box(page, U"Language Bar", gui::MB_OK, gui::ID_OK);
      return;
    }
    case gui::TC_GLYPH_REVERT: {
      if (gui::show_message_box(U"Are you sure you want to revert the Language Bar items to default values?",
                                U"Language Bar", gui::MB_YESNO, gui::ID_NO) != gui::ID_YES)
        return;
      // The machine's defaults, else the installed set.
      bool machine = com::refresh_language_bar_defaults();
      std::vector<LangBarElement> defaults = machine ? langbar_load() : langbar_installed();
      if (defaults.empty()) {
        gui::show_message_box(U"There was an error copying the language bar settings", U"Language Bar", gui::MB_OK,
                              gui::ID_OK);
        return;
      }
      g = std::move(defaults);
      break;
    }
    case gui::TC_GLYPH_MOVE:
      if (nl == std::string::npos || !langbar_move(g, at, std::strtoul(t.c_str() + nl + 1, nullptr, 10))) return;
      break;
    default: return;
  }
  langbar_save(g);
  langbar_show();
}

// ---- the configuration dialog

void config_open(int page) {
  State& s = st();
  s.sheet = SettingsSheet();
  s.sheet.load();
  std::vector<gui::ToolFormPage> pages(SETTING_PAGES);
  for (int p = 0; p < SETTING_PAGES; ++p) pages[static_cast<size_t>(p)].title = utf8_decode(kSettingPageTitles[p]);
  for (const SettingRow& r : settings_table()) {
    if (r.page < 0 || r.page >= SETTING_PAGES) continue;
    bool check = r.kind == SK_CHECK || r.kind == SK_BOOL;
    std::string v = s.sheet.value(r.id);
    // A folder list shows a folder a line.
    bool lines = r.kind == SK_FOLDERS;
    if (lines) v = setting_lines(v);
    gui::ToolField f = tool_field(r.id, utf8_decode(r.label) + U" (" + utf8_decode(r.key) + U")", check, utf8_decode(v.c_str()), lines);
    // A file, or one folder, may be chosen in the toolkit's chooser.
    std::string key = r.key;
    f.key = r.kind == SK_HOTKEY;
    if (r.kind == SK_FILE) f.browse = 2;
    else if (r.kind == SK_TEXT && key.size() >= 6 && key.compare(key.size() - 6, 6, "Folder") == 0) f.browse = 1;
    if (r.id == NETCFG_VERSION) {
      // The program configuration file: used when it is there; the version
      // and the text are greyed while it is not used.
      s.net_use = net_config_exists();
      f.choices = net_version_choices(f.value);
      f.disabled = !s.net_use;
    }
    pages[static_cast<size_t>(r.page)].fields.push_back(std::move(f));
    if (r.id == NETCFG_VERSION) {
      // Its text made for the version chosen.
      s.net_use_changed = false;
      s.net_text = net_config_text(utf8_decode(v.c_str()));
      auto& fields = pages[static_cast<size_t>(r.page)].fields;
      fields.push_back(tool_field(NETCFG_USE, U"Use a program configuration file (DotNetUseConfig)", true,
                                  s.net_use ? U"1" : U"0"));
      gui::ToolField text = tool_field(NETCFG_TEXT, U"Configuration text", false, s.net_text);
      text.block = true;
      text.disabled = !s.net_use;
      fields.push_back(std::move(text));
    }
  }
  if (!s.scr->show(gui::TW_CONFIG, U"Configuration", 180, 80, 560, 480)) return;
  s.scr->set_form(gui::TW_CONFIG, pages);
  s.scr->show_form_page(gui::TW_CONFIG, page);
  std::u32string problems;
  for (const std::string& p : s.sheet.problems()) problems += (problems.empty() ? U"" : U" ") + utf8_decode(p.c_str());
  status(gui::TW_CONFIG, problems);
}

// OK and Apply: the changed rows are checked, then written; a row that
// fails says why and nothing is written.
bool config_save() {
  State& s = st();
  std::string why = s.sheet.collect();
  if (!why.empty()) {
    status(gui::TW_CONFIG, utf8_decode(why.c_str()));
    return false;
  }
  bool restart = s.sheet.save();
  if (s.net_use_changed) {
    s.net_use_changed = false;
    net_config_save(s.net_use, s.net_text);
    restart = true;
  }
  if (restart)
    gui::show_message_box(U"Some of the changes take effect when the interpreter is next started.", U"Configuration",
                          gui::MB_OK, gui::ID_OK);
  status(gui::TW_CONFIG, U"");
  // The session's windows follow what takes effect at once.
  if (s.host.settings_saved) s.host.settings_saved();
  return true;
}

void config_act(const Act& a) {
  State& s = st();
  if (a.what == gui::TA_FIELD && (a.arg == NETCFG_USE || a.arg == NETCFG_TEXT)) {
    if (a.arg == NETCFG_USE) {
      s.net_use = a.text == U"1";
      s.scr->set_field_enabled(gui::TW_CONFIG, NETCFG_VERSION, s.net_use);
      s.scr->set_field_enabled(gui::TW_CONFIG, NETCFG_TEXT, s.net_use);
    } else {
      s.net_text = a.text;
    }
    s.net_use_changed = true;
    return;
  }
  if (a.what == gui::TA_FIELD && a.arg == NETCFG_VERSION) {
    // Another version: the file's text made again for it.
    s.sheet.set(a.arg, utf8_string(a.text));
    s.net_text = net_config_text(a.text);
    s.net_use_changed = true;
    s.scr->set_field(gui::TW_CONFIG, NETCFG_TEXT, s.net_text);
    return;
  }
  if (a.what == gui::TA_FIELD) {
    // A folder list's lines are stored with ";" between the folders.
    const SettingRow* row = setting_row_by_id(a.arg);
    std::string text = utf8_string(a.text);
    return s.sheet.set(a.arg, row && row->kind == SK_FOLDERS ? setting_from_lines(text) : text);
  }
  if (a.what != gui::TA_COMMAND) return;
  if (a.arg == gui::TC_APPLY) config_save();
  if ((a.arg == gui::TC_OK && config_save()) || a.arg == gui::TC_CANCEL) s.scr->close(gui::TW_CONFIG);
}

// ---- the colour dialog: a page of schemes, then a page of rows for each
// tab of colours (foreground and background buttons of each element)

void colours_show(int page) {
  State& s = st();
  std::vector<gui::ToolFormPage> pages(5);
  pages[0].title = U"Schemes";
  gui::ToolField scheme = tool_field(COLOUR_SCHEME, U"Scheme", false, utf8_decode(s.colours.scheme().c_str()));
  for (const std::string& n : scheme_names()) scheme.choices.push_back(utf8_decode(n.c_str()));
  if (scheme.choices.empty()) scheme.choices.push_back(U"");
  pages[0].fields.push_back(std::move(scheme));
  gui::ToolField hot = tool_field(COLOUR_HOT_KEY, U"Hot_key", false, utf8_decode(std::to_string(s.colours.hot_key()).c_str()));
  hot.key = true;
  pages[0].fields.push_back(std::move(hot));
  gui::ToolField save = tool_field(COLOUR_SAVE_AS, U"Save _As...", false, U"");
  save.button = true;
  gui::ToolField del = tool_field(COLOUR_DELETE, U"_Delete", false, U"");
  del.button = true;
  pages[0].fields.push_back(std::move(save));
  pages[0].fields.push_back(std::move(del));
  pages[0].fields.push_back(tool_field(COLOUR_SINGLE, U"Single background", true, s.colours.single_background() ? U"1" : U"0"));
  pages[0].fields.push_back(tool_field(COLOUR_IDIOMS, U"Show idioms", true, s.colours.show_idioms() ? U"1" : U"0"));
  const auto& e = colour_elements();
  for (size_t i = 0; i < e.size(); ++i) {
    if (!e[i].name && !e[i].background) continue;
    gui::ToolFormPage& p = pages[static_cast<size_t>(e[i].tab) + 1];
    if (p.title.empty()) p.title = utf8_decode(kColourTabs[e[i].tab]);
    // A background row after its element's foreground stands beside it.
    gui::ToolField f = tool_field(kColourRowField + static_cast<int>(i), e[i].name ? utf8_decode(e[i].name) : U"", false,
                                  utf8_decode(rgb_text(s.colours.colours()[i]).c_str()));
    f.colour = true;
    p.fields.push_back(std::move(f));
  }
  s.scr->set_form(gui::TW_COLOURS, pages);
  s.scr->show_form_page(gui::TW_COLOURS, page);
  status(gui::TW_COLOURS, U"");
}

void colours_open() {
  State& s = st();
  s.colours = ColourDialog();
  s.colours.open();
  if (!s.scr->show(gui::TW_COLOURS, U"Colours", 220, 100, 520, 520)) return;
  colours_show(0);
}

// The hot key shown becomes the chosen scheme's; when another scheme has
// it, the user says whether that one loses it.
void colours_store_hot_key() {
  State& s = st();
  std::u32string other = utf8_decode(s.colours.hot_key_taken().c_str());
  bool take = true;
  if (!other.empty()) {
    std::u32string mine = utf8_decode(s.colours.scheme().c_str());
    take = gui::show_message_box(U"The selected hotkey is already in use for ColorScheme " + other +
                                     U". Do you want to reset " + other + U"'s hotkey to nothing and use the hotkey for " +
                                     mine + U"?",
                                 U"Tarvok APL/V Colour Schemes", gui::MB_YESNO, gui::ID_NO) == gui::ID_YES;
  }
  s.colours.store_hot_key(take);
}

void colours_save_as(const std::u32string& name) {
  State& s = st();
  std::string n = utf8_string(name);
  if (ColourDialog::scheme_exists(n) &&
      gui::show_message_box(U"ColorScheme " + name + U" already exists. Do you want to overwrite it?",
                            U"Tarvok APL/V Colour Schemes", gui::MB_YESNO, gui::ID_NO) != gui::ID_YES)
    return;
  std::string why = s.colours.save_as(n);
  if (!why.empty()) return status(gui::TW_COLOURS, utf8_decode(why.c_str()));
  colours_store_hot_key();
  colours_show(0);
}

void colours_act(const Act& a) {
  State& s = st();
  if (a.what == gui::TA_ANSWER && a.arg == ASK_SCHEME_NAME) return colours_save_as(a.text);
  if (a.what == gui::TA_COMMAND) {
    if (a.arg == gui::TC_OK || a.arg == gui::TC_APPLY) {
      s.colours.apply();
      colours_store_hot_key();
      if (a.arg == gui::TC_APPLY) colours_show(0);
    }
    if (a.arg == gui::TC_OK || a.arg == gui::TC_CANCEL) s.scr->close(gui::TW_COLOURS);
    return;
  }
  if (a.what != gui::TA_FIELD) return;
  switch (a.arg) {
    case COLOUR_SCHEME: {
      // The hot key shown belongs to the scheme chosen before.
      colours_store_hot_key();
      std::string why = s.colours.choose_scheme(utf8_string(a.text));
      colours_show(0);
      return status(gui::TW_COLOURS, utf8_decode(why.c_str()));
    }
    case COLOUR_SAVE_AS:
      s.scr->ask_text(gui::TW_COLOURS, ASK_SCHEME_NAME, U"Tarvok APL/V Colour Schemes", U"Enter new scheme name",
                      utf8_decode(s.colours.scheme().c_str()));
      return;
    case COLOUR_DELETE: {
      std::u32string name = utf8_decode(s.colours.scheme().c_str());
      if (name.empty()) return status(gui::TW_COLOURS, U"No scheme is chosen");
      if (gui::show_message_box(U"Are you sure you want to delete color scheme " + name + U"?", U"Tarvok APL/V Colours",
                                gui::MB_YESNO, gui::ID_NO) != gui::ID_YES)
        return;
      s.colours.delete_scheme(s.colours.scheme());
      return colours_show(0);
    }
    case COLOUR_SINGLE:
      if (a.text == U"1" &&
          gui::show_message_box(U"Using a single background color will delete all background information from the "
                                U"current scheme. Continue ?",
                                U"Tarvok APL/V Colours", gui::MB_YESNO, gui::ID_NO) != gui::ID_YES)
        return colours_show(0);
      s.colours.set_single_background(a.text == U"1");
      return colours_show(0);
    case COLOUR_IDIOMS: s.colours.set_show_idioms(a.text == U"1"); return;
    case COLOUR_HOT_KEY:
      s.colours.set_hot_key(static_cast<uint32_t>(std::strtoul(utf8_string(a.text).c_str(), nullptr, 10)) & 0xFFFFFF);
      return;
    default: break;
  }
  Rgb c;
  size_t row = static_cast<size_t>(a.arg - kColourRowField);
  if (a.arg < kColourRowField || !rgb_of_text(utf8_string(a.text), &c) || !s.colours.set_colour(row, c)) return;
  const ColourElement& e = colour_elements()[row];
  // One background set them all: the page shows them again.
  if (s.colours.single_background() && e.tab == 0 && e.background) colours_show(1);
}

// ---- acts

// What an act does to the workspace ("delete"), empty for one that only
// reads it.
std::u32string changing_action(const Act& a) {
  // Another member chosen applies the changes of the one shown first.
  if (a.window == gui::TW_PROPS && a.what == gui::TA_MEMBER && st().page && st().page->changed())
    return U"change the signature";
  // OK applies the changes of the export page shown; Cancel none.
  if (a.window == gui::TW_PROPS && a.what == gui::TA_COMMAND && (a.arg == gui::TC_OK || a.arg == gui::TC_CANCEL))
    return a.arg == gui::TC_OK && st().page && st().page->changed() ? U"change the signature" : U"";
  if (a.window == gui::TW_PROPS && a.what == gui::TA_COMMAND && a.arg != gui::TC_CALLBACK_PROPERTIES)
    return a.arg == gui::TC_APPLY        ? U"change the signature"
           : a.arg >= gui::TC_EXPORT_ADD ? U"change the exports"
                                         : U"change the monitor";
  if (a.window == gui::TW_EXPLORER) {
    if (a.what == gui::TA_RENAME || (a.what == gui::TA_ANSWER && a.arg == ASK_RENAME)) return U"rename";
    if (a.what == gui::TA_DROP) return a.text.rfind(U"1", 0) == 0 ? U"copy" : U"move";
    // A member inserted goes into an edit window, not yet into the class.
    if (a.what == gui::TA_ANSWER && (a.arg == ASK_MEMBER || a.arg == ASK_GOTO)) return U"";
    if (a.what == gui::TA_ANSWER) return a.arg == ASK_NEW_NAMESPACE ? U"create namespace" : a.arg == ASK_MOVE ? U"move" : U"copy";
    if (a.what == gui::TA_COMMAND) {
      switch (a.arg) {
        case gui::TC_DELETE: return U"delete";
        case gui::TC_RENAME: return U"rename";
        case gui::TC_COPY: return U"copy";
        case gui::TC_MOVE: return U"move";
        case gui::TC_NEW_NAMESPACE: return U"create namespace";
        case gui::TC_PRINT: return U"print";
        default: break;
      }
    }
  }
  return U"";
}

void on_act(int window, int what, int arg, const std::u32string& text) {
  State& s = st();
  if (what == gui::TA_CLOSED) {
    if (window == gui::TW_EXPLORER) save_tlib_layout(), s.tlib_kind = 0, s.tlib_mode = gui::TC_VIEW_DETAILS;
    return;
  }
  if ((window == gui::TW_LANGBAR || window == gui::TW_EXPLORER) && what == gui::TA_DOCK) {
    // Where the bar or the Explorer goes is kept for the next start.
    settings_write(window == gui::TW_LANGBAR ? "Dock\\LanguageBar" : "Dock\\Explorer", arg ? "docked" : "floating");
    s.scr->set_docked(window, arg != 0);
    return;
  }
  if (window == gui::TW_LANGBAR && what == gui::TA_GLYPH) {
    // Typed as a key is: the session takes it when it reads.
    if (arg >= 0 && static_cast<size_t>(arg) < s.glyphs.size() && s.host.type)
      for (char32_t c : s.glyphs[static_cast<size_t>(arg)].display) s.host.type(c);
    return;
  }
  Act a{window, what, arg, text};
  bool busy = !s.host.at_prompt || !s.host.at_prompt();
  if (std::u32string action = changing_action(a); busy && !action.empty()) {
    status(window, refuse_while_busy(action, true));
    return;
  }
  s.acts.push_back(std::move(a));
  if (s.host.wake) s.host.wake();
}

bool ensure_screen(std::u32string* why) {
  State& s = st();
  if (s.scr) return true;
  s.events.act = on_act;
  std::string reason;
  s.scr = gui::tools_screen(&s.events, &reason);
  if (!s.scr && why) *why = utf8_decode(reason.c_str());
  return s.scr != nullptr;
}

}  // namespace

void tools_attach(const ToolsHost& host) { st().host = host; }

void tools_detach() {
  State& s = st();
  s.host = ToolsHost{};
  if (s.scr)
    for (int w : {gui::TW_EXPLORER, gui::TW_FIND, gui::TW_PROPS, gui::TW_LANGBAR, gui::TW_CONFIG, gui::TW_COLOURS})
      s.scr->close(w);
  s.acts.clear();
}

bool tools_command(int command, const std::u32string& name, std::u32string* why) {
  if (command != 16441 && command != 16443 && command != 16442 && command != 16672 && command != 16437 &&
      command != 16489 && command != 16448)
    return false;
  if (!ensure_screen(why)) return false;
  State& s = st();
  switch (command) {
    case 16441:
      if (!s.scr->show(gui::TW_EXPLORER, U"Workspace Explorer", 160, 100, 640, 420)) return false;
      {
        char where[16];
        config_str("Dock\\Explorer", "", where, sizeof where);
        s.scr->set_docked(gui::TW_EXPLORER, std::string(where) == "docked");
      }
      s.tree.expand(s.tree.root());
      s.meta.refresh_loaded();
      s.tlib.refresh_loaded();
      s.list_shown = false;
      show_tree();
      show_chosen(true);
      return true;
    case 16443: return s.scr->show(gui::TW_FIND, U"Find Objects", 200, 120, 520, 360);
    case 16442:
      if (name.empty()) {
        if (why) *why = U"Cursor does not select an object";
        return false;
      }
      properties_open(name[0] == U'#' || name[0] == U'⎕' ? name : join_path(U"#", name));
      return true;
    case 16437: config_open(0); return true;
    case 16489: config_open(SETTING_PRINT_PAGE); return true;
    case 16448: colours_open(); return true;
    default: langbar_open(); return true;
  }
}

void tools_serve() {
  State& s = st();
  while (!s.acts.empty()) {
    Act a = std::move(s.acts.front());
    s.acts.pop_front();
    if (!s.scr) continue;
    if (a.window == gui::TW_EXPLORER) explorer_act(a);
    else if (a.window == gui::TW_FIND) find_act(a);
    else if (a.window == gui::TW_CONFIG) config_act(a);
    else if (a.window == gui::TW_PROPS) properties_act(a);
    else if (a.window == gui::TW_COLOURS) colours_act(a);
    else if (a.window == gui::TW_LANGBAR) langbar_act(a);
  }
}

void tools_refresh() { explorer_refresh(); }

const gui::ToolsEvents* tools_use_screen(gui::ToolsScreen* screen) {
  State& s = st();
  s.events.act = on_act;
  s.scr = screen;
  s.tree = WsTree();
  s.meta = MetaBrowser();
  s.tlib = TlibBrowser();
  s.tlib_shown = false;
  s.tlib_mode = gui::TC_VIEW_DETAILS;
  s.ids.clear();
  s.chosen_key = U"/#";
  s.list = WsObjectList();
  s.list_shown = false;
  s.chosen_names.clear();
  s.acts.clear();
  return &s.events;
}

}  // namespace tv::devtools
