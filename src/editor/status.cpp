// Status texts of edit windows.
#include "editor/status.h"

#include <ctime>
#include <utility>
#include <vector>

#include "editor/search.h"
#include "fndef/deffn.h"
#include "struct/assign.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/symtab.h"

namespace tv::editor {

namespace {

std::u32string ascii(const std::string& s) { return std::u32string(s.begin(), s.end()); }

// An empty or dotted name gives 0. edit_status_text then says New only when the record itself is
// marked new, and edit_value_text has no value to describe.
Ref symbol_named(const std::u32string& name) {
  if (name.empty() || name.find(U'.') != std::u32string::npos) return 0;
  std::u16string n(name.begin(), name.end());
  return symtab_lookup(n.data(), static_cast<uint32_t>(n.size()), 2, symbol_find_only, 0);
}

// The depth of an array (0 a simple scalar), without recursion; -1 when
// it holds too many items to walk here.
int depth_of(Ref v) {
  if (!is_pocket_ref(v)) return 0;
  // Without nested items there is nothing to walk: rank 0 gives depth 0, and a higher rank gives 1
  // even when the array is empty.
  if (pocket_kind(v) != KIND_NESTED) return pocket_rank(v) == 0 ? 0 : 1;
  int deepest = 1;
  // Each entry pairs a nested array with its own level. For a nested vector holding a nested
  // vector that holds a simple vector, levels 1 and 2 go on the stack and the simple vector makes
  // the depth 3.
  std::vector<std::pair<Ref, int>> todo{{v, 1}};
  size_t walked = 0;
  while (!todo.empty()) {
    auto [a, level] = todo.back();
    todo.pop_back();
    uint32_t n = pocket_count(a);
    // An array's items are counted before they are visited, so a huge one is given up unread; a
    // total of exactly 1000000 is still walked.
    if ((walked += n) > 1000000) return -1;
    // An empty nested array takes one turn with a 0 item, which is skipped, so it adds nothing
    // beyond its own level.
    for (uint32_t i = 0; i < std::max<uint32_t>(n, 1); ++i) {
      Ref it = n ? W(pocket_data(a), i) : 0;
      if (!is_pocket_ref(it)) continue;
      if (pocket_kind(it) == KIND_NESTED) {
        todo.push_back({it, level + 1});
        deepest = std::max(deepest, level + 1);
      } else if (pocket_rank(it) > 0) {
        deepest = std::max(deepest, level + 1);
      }
    }
  }
  return deepest;
}

}  // namespace

const char32_t* edit_type_name(uint32_t type) {
  switch (type) {
    case EDT_FUNCTION: return U"Function";
    case EDT_CHAR_MATRIX: return U"Character Array";
    case EDT_NUMERIC: return U"Numeric Array";
    case EDT_MIXED: return U"Mixed Array";
    case EDT_NESTED: return U"Nested Array";
    case EDT_OR: return U"Object Representation";
    case EDT_FILE: return U"File";
    case EDT_CHAR_VECTOR: return U"Character Vector";
    case EDT_NAMESPACE: return U"Namespace";
    case EDT_CLASS: return U"Class";
    case EDT_INTERFACE: return U"Interface";
    case EDT_SESSION: return U"Session";
    case EDT_SIGNATURE: return U"External Function";
    default: return U"Unknown";
  }
}

std::u32string edit_status_text(const EditRecord& r) {
  if (search_wrapped()) return U"  Search wrapped";
  std::u32string s = U" ";
  Ref sym = symbol_named(r.name);
  if (r.is_new || (sym && name_class(sym) == 0)) s += U"New ";
  // Modified hides Readonly, and an external function is not called Readonly. A new function with
  // changes reads " New Modified Function".
  if (r.buf.modified) s += U"Modified ";
  else if (r.read_only && r.type != EDT_SIGNATURE) s += U"Readonly ";
  return s + edit_type_name(r.type);
}

// The line counts from 0 but the total does not: the start of the last of ten lines reads " Pos:
// 9/10,0".
std::u32string edit_position_text(const EditRecord& r) {
  return U" Pos: " + ascii(std::to_string(r.buf.caret_line())) + U"/" + ascii(std::to_string(r.buf.line_count())) +
         U"," + ascii(std::to_string(r.buf.caret_column()));
}

// With room 40 and flags 2, the label leaves 24, an author "ann" leaves 21, and an 8-character
// date still fits after ": ".
std::u32string edit_saved_by_text(Ref fn, size_t room, uint32_t flags) {
  std::u32string s;
  // The label is 16 characters long, so this test leaves at least one and keeps the unsigned
  // subtraction from wrapping.
  if (room > 16 && (flags & 2)) {
    s = U" Last saved by: ";
    room -= s.size();
  }
  // Words 6 and 7 are read as author and time only past this test; anything else returns the label
  // alone, or an empty text.
  if (!is_pocket_ref(fn) || tw_kind(type_word(fn)) != KIND_DEFFN || !((type_word(fn) >> 21) & 1)) return s;
  Ref author = W(fn, 6);
  std::u32string who = is_pocket_ref(author) ? pocket_chars(author) : U"";
  // A name that does not fit is dropped whole, not cut.
  bool by_whom = !who.empty() && who.size() < room;
  if (by_whom) {
    s += who;
    room -= who.size();
  }
  auto when = static_cast<time_t>(W(fn, 7));
  // A zero time adds no date. The date needs more than two characters to spare: one of 8 goes in
  // with 11 left, but not with 10.
  if (room && when) {
    struct tm local {};
    localtime_r(&when, &local);
    char buf[96];
    size_t n = strftime(buf, sizeof buf, flags & 1 ? "%x %X" : "%x", &local);
    std::u32string date = ascii(std::string(buf, n));
    // The colon parts the author from the time: with no author the time
    // follows the label, or stands alone.
    if (date.size() + 2 < room) s += (by_whom ? U": " : U"") + date;
  }
  return s;
}

// A 3 by 4 simple matrix gives "Shape: 3x4 (Depth: 1)" with flags 15 and " 3x4 (1)" with flags 5.
std::u32string edit_value_text(const EditRecord& r, uint32_t flags) {
  // The shape comes from the symbol's value, not from the buffer, so it is withheld while the
  // buffer holds changes.
  if (r.buf.modified) return U"";
  Ref sym = symbol_named(r.name);
  Ref v = sym ? W(sym, 5) : 0;
  if (!is_pocket_ref(v) || !(pocket_kind(v) == KIND_SIMPLE || pocket_kind(v) == KIND_NESTED)) return U"";
  std::u32string s;
  if (flags & 2) s += U"Shape:";
  s += U" ";
  if (flags & 1) {
    uint32_t rank = pocket_rank(v);
    if (rank == 0) s += U"(scalar)1";
    for (uint32_t i = 0; i < rank; ++i) s += (i ? U"x" : U"") + ascii(std::to_string(pocket_shape(v)[i]));
  }
  if (flags & 4) {
    s += U" (";
    if (flags & 8) s += U"Depth: ";
    int d = depth_of(v);
    s += d < 0 ? U"N/A" : ascii(std::to_string(d));
    s += U")";
  }
  return s;
}

}  // namespace tv::editor
