// The class viewer's structure of a script.
#include "devtools/classview.h"

#include <algorithm>

#include "devtools/wsaccess.h"
#include "editor/edit.h"
#include "editor/outline.h"
#include "engine/ns.h"
#include "fndef/keywords.h"
#include "oo/oo.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv::devtools {

namespace classview {

using editor::OutlineNode;

// Whether node a lies inside node b (b opens before it and closes after).
bool inside(const OutlineNode& a, const OutlineNode& b) {
  // Columns decide when both nodes open or close on the same line. The start must be strictly
  // earlier while the ends may coincide, so a node is never inside itself and two nodes with the
  // same start never hold each other.
  bool opens_before = b.start_line < a.start_line || (b.start_line == a.start_line && b.start_column < a.start_column);
  bool closes_after = b.end_line > a.end_line || (b.end_line == a.end_line && b.end_column >= a.end_column);
  return opens_before && closes_after;
}

// Properties, functions and dfns count as holders although folders_of does not open them. A
// function written inside a property thus belongs to the property and stays out of the class's
// "[Methods]" folder.
bool holds_members(uint8_t k) {
  return k == KW_CLASS || k == KW_NAMESPACE || k == KW_INTERFACE || k == KW_SECTION || k == KW_PROPERTY ||
         k == KW_DEL || k == KW_DFN_OPEN;
}

// The innermost node around node i that may hold it; -1 for none.
int holder(const std::vector<OutlineNode>& nodes, size_t i) {
  int best = -1;
  for (size_t j = 0; j < nodes.size(); ++j) {
    if (j == i || !holds_members(nodes[j].kind) || !inside(nodes[i], nodes[j])) continue;
    // Of two holders around the node, the one lying inside the other is nearer. For a method in a
    // section in a class, the class may be found first and the section then replaces it.
    if (best < 0 || inside(nodes[j], nodes[static_cast<size_t>(best)])) best = static_cast<int>(j);
  }
  return best;
}

// Lowers A to Z only, which is enough for matching the ASCII statement words; other letters keep
// their code points.
std::u32string lower(std::u32string s) {
  for (char32_t& c : s)
    if (c >= U'A' && c <= U'Z') c += 32;
  return s;
}

// The statement words of a function's lines: ":access public" makes it
// public, ":implements constructor" a constructor, ":implements destructor"
// or ":implements trigger" neither a constructor nor a method.
struct Declared {
  bool is_public = false, constructor = false, other = false;
};
Declared declared(const std::vector<std::u32string>& lines, const OutlineNode& n) {
  Declared d;
  // The test against lines.size() keeps a node whose end lies past the last line from reading
  // beyond the script.
  for (int32_t l = n.start_line; l <= n.end_line && l < static_cast<int32_t>(lines.size()); ++l) {
    std::u32string t = lower(lines[static_cast<size_t>(l)]);
    size_t b = t.find_first_not_of(U" \t");
    // Only lines whose first non-blank character is a colon are looked at, so the word "public" in
    // a comment or an expression line does not count.
    if (b == std::u32string::npos || t[b] != U':') continue;
    t = t.substr(b);
    if (t.rfind(U":access", 0) == 0 && t.find(U"public") != std::u32string::npos) d.is_public = true;
    if (t.rfind(U":implements", 0) == 0) {
      if (t.find(U"constructor") != std::u32string::npos) d.constructor = true;
      else if (t.find(U"destructor") != std::u32string::npos || t.find(U"trigger") != std::u32string::npos) d.other = true;
    }
  }
  return d;
}

// Ties a folder's item kind to the kind of member it collects and the text it shows.
struct FolderKind {
  int folder, member;
  const char32_t* text;
};
// The order here is the order in which the folders appear, since folders_of walks this table from
// the top.
constexpr FolderKind kFolders[] = {
    {FOLDER_CONSTRUCTORS, MEMBER_CONSTRUCTOR, U"[Constructors]"}, {FOLDER_FIELDS, MEMBER_FIELD, U"[Fields]"},
    {FOLDER_PROPERTIES, MEMBER_PROPERTY, U"[Properties]"},       {FOLDER_METHODS, MEMBER_METHOD, U"[Methods]"},
    {FOLDER_CLASSES, MEMBER_CLASS, U"[Nested Classes]"},         {FOLDER_NAMESPACES, MEMBER_NAMESPACE, U"[Nested Namespaces]"},
    {FOLDER_DFNS, MEMBER_DFN, U"[Dfns]"},                        {FOLDER_SECTIONS, MEMBER_SECTION, U"[Sections]"},
};

// The member kind of a node (0: none).
int member_kind(const std::vector<std::u32string>& lines, const OutlineNode& n, bool* is_public) {
  *is_public = false;
  switch (n.kind) {
    case KW_FIELD: {
      // The access of a field is read from its first line alone, and only left of the assignment
      // arrow. In ":Field Public a←'private'" the part searched is ":field public a", so the
      // initial value cannot influence the result.
      std::u32string t = lower(lines[static_cast<size_t>(n.start_line)]);
      size_t stop = t.find(U'←');
      *is_public = t.substr(0, stop).find(U"public") != std::u32string::npos;
      return MEMBER_FIELD;
    }
    case KW_PROPERTY: return MEMBER_PROPERTY;
    case KW_DEL: {
      Declared d = declared(lines, n);
      *is_public = d.is_public;
      // Constructor wins when both flags are set. A destructor or trigger gives 0, which matches
      // no row of kFolders, so it appears in no folder.
      return d.constructor ? MEMBER_CONSTRUCTOR : d.other ? 0 : MEMBER_METHOD;
    }
    case KW_CLASS: return MEMBER_CLASS;
    case KW_NAMESPACE: return MEMBER_NAMESPACE;
    case KW_DFN_OPEN: return MEMBER_DFN;
    case KW_SECTION: return MEMBER_SECTION;
    default: return 0;
  }
}

// Builds the folders of one container by scanning all nodes once per folder kind and keeping those
// whose holder is the container. `holders` runs parallel to `nodes`, and `container` is an index
// into both, so neither vector may be reordered during the recursion.
std::vector<ClassNode> folders_of(const std::vector<std::u32string>& lines, const std::vector<OutlineNode>& nodes,
                                  const std::vector<int>& holders, int container) {
  std::vector<ClassNode> out;
  for (const FolderKind& f : kFolders) {
    ClassNode folder;
    folder.kind = f.folder;
    folder.text = f.text;
    for (size_t i = 0; i < nodes.size(); ++i) {
      // Only direct members pass: a method inside a section has the section as holder and shows up
      // when the section itself is expanded. Nodes without a name are left out.
      if (holders[i] != container || nodes[i].name.empty()) continue;
      bool is_public = false;
      if (member_kind(lines, nodes[i], &is_public) != f.member) continue;
      ClassNode m;
      m.kind = f.member;
      m.text = nodes[i].name;
      m.first = nodes[i].start_line;
      m.last = nodes[i].end_line;
      m.is_public = is_public;
      // The recursion ends because a holder strictly encloses its members, so each level works on
      // a smaller part of the script.
      if (f.member == MEMBER_CLASS || f.member == MEMBER_NAMESPACE || f.member == MEMBER_SECTION)
        m.children = folders_of(lines, nodes, holders, static_cast<int>(i));
      folder.children.push_back(std::move(m));
    }
    // A kind without members gets no folder at all, not an empty one.
    if (folder.children.empty()) continue;
    // Names compare by code point, so "Zed" comes before "add". Members with equal names keep
    // their outline order.
    std::stable_sort(folder.children.begin(), folder.children.end(),
                     [](const ClassNode& a, const ClassNode& b) { return a.text < b.text; });
    out.push_back(std::move(folder));
  }
  return out;
}

}  // namespace classview

std::vector<ClassNode> class_structure(const std::vector<std::u32string>& lines) {
  using namespace classview;
  std::vector<OutlineNode> nodes = editor::outline_build(lines, editor::EDT_CLASS);
  std::vector<int> holders(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) holders[i] = holder(nodes, i);
  // The first class, namespace or interface without a holder is the root, and any later one beside
  // it is ignored. The root itself is not returned, only its folders.
  for (size_t i = 0; i < nodes.size(); ++i)
    if (holders[i] < 0 && (nodes[i].kind == KW_CLASS || nodes[i].kind == KW_NAMESPACE || nodes[i].kind == KW_INTERFACE))
      return folders_of(lines, nodes, holders, static_cast<int>(i));
  return {};
}

std::vector<std::u32string> class_script(const std::u32string& full_name) {
  std::vector<std::u32string> lines;
  Ref ns = space_of_path(full_name);
  if (!ns || !(ns_flags(ns) & NS_CLASS)) return lines;
  Ref src = class_info_item(ns, CI_SOURCE);
  // The source is taken only when it is a nested array, one item for each line; anything else
  // gives an empty list, as a missing class does.
  if (!is_pocket_ref(src) || pocket_kind(src) != KIND_NESTED) return lines;
  uint32_t n = pocket_count(src);
  for (uint32_t i = 0; i < n; ++i) {
    Ref it = W(pocket_data(src), i);
    // An item that is not simple text becomes an empty line instead of being dropped, so the line
    // numbers of the outline still match the script.
    lines.push_back(is_simple_char(it) ? pocket_chars(it) : U"");
  }
  return lines;
}

}  // namespace tv::devtools
