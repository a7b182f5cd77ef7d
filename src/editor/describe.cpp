// Name descriptions and header shapes.
#include "editor/describe.h"

#include <algorithm>
#include <vector>

#include "editor/edit.h"
#include "editor/local.h"
#include "engine/dfn.h"
#include "engine/ns.h"
#include "fndef/deffn.h"
#include "fndef/fntext.h"
#include "oo/oo.h"
#include "struct/assign.h"
#include "ws/pocket.h"

namespace tv::editor {

namespace {

// Describes names in short texts and packs the features of a function header into a word of bits.
// name_info looks a name up and first tries to open a window on a function, operator or namespace;
// when none opens it falls back on value_description, which builds its text from the shape and
// element type, the header line or the kind. A window it opened belongs to the NameInfo until
// name_info_release closes it. header_shape stands apart and works from the header text alone.
const char32_t* element_word(uint32_t et) {
  switch (et) {
    case ET_CHAR8: case ET_WCHAR8: case ET_WCHAR16: case ET_WCHAR32: return U"char";
    case ET_BOOLEAN: return U"bool";
    case ET_INT8: case ET_INT16: case ET_INT32: case ET_INT64: return U"int";
    case ET_FLOAT64: return U"double";
    case ET_NESTED: return U"nested";
    case ET_CMPX: return U"complex";
    case ET_RATS: return U"rational";
    case ET_DECF_DPD: return U"decimal";
    default: return U"";
  }
}

std::u32string decimal(uint64_t v) {
  std::u32string s;
  // The body runs once even for 0, which gives "0". Digits come lowest first, so each goes in
  // front.
  do s.insert(s.begin(), static_cast<char32_t>(U'0' + v % 10));
  while (v /= 10);
  return s;
}

// The first line of a function's listing, before its locals and comment.
std::u32string header_of(Ref v) {
  std::vector<std::u32string> lines;
  if (Ref d = value_dfn(v)) lines = dfn_lines(d);
  else if (tw_kind(type_word(v)) == KIND_DEFFN) {
    // A function with this bit set shows the word instead of its header.
    if (type_word(v) & 0x100000) return U"Locked";
    lines = deffn_lines(v);
  }
  if (lines.empty()) return U"";
  std::u32string h = lines[0];
  // Cuts at whichever comes first, and keeps the whole line when neither occurs: r←f x;a ⍝ note
  // becomes r←f x.
  h = h.substr(0, std::min(h.find(U';'), h.find(U'⍝')));
  h.erase(h.find_last_not_of(U' ') + 1);
  return h;
}

}  // namespace

std::u32string name_kind_text(Ref sym) {
  uint32_t nc = name_class(sym);
  if (nc == NC_NSREF) {
    // Instances and classes share the name class of plain namespaces, so the flags are tested
    // before the table is used.
    Ref ns = ns_of_ref(W(sym, 5));
    if (ns && (ns_flags(ns) & NS_INSTANCE)) return U"Instance";
    if (ns && (ns_flags(ns) & NS_CLASS)) return U"Class";
  }
  static const char32_t* const kWords[16] = {U"Undefined", U"Label", U"Variable", U"Function", U"Operator", U"",
                                             U"",          U"Method", U"Property", U"Namespace", U"", U"", U"",
                                             U"",          U"",       U"Session"};
  return kWords[nc & 15];
}

std::u32string value_description(Ref sym, size_t capacity) {
  std::u32string out;
  uint32_t nc = name_class(sym);
  Ref v = W(sym, 5);
  if (nc == 1) {
    out = U"Label ";
  } else if ((nc == NC_VARIABLE || nc == 8) && is_pocket_ref(v) &&
             (pocket_kind(v) == KIND_SIMPLE || pocket_kind(v) == KIND_NESTED)) {
    uint32_t rank = pocket_rank(v);
    if (rank == 0) {
      out = U"Scalar ";
    } else {
      // A 2 by 3 integer matrix gives "2x3 int", a vector of 5 characters "5 char".
      for (uint32_t i = 0; i < rank; ++i) out += (i ? U"x" : U"") + decimal(pocket_shape(v)[i]);
      out += U" ";
    }
    out += element_word(pocket_etype(v));
  } else if ((nc == NC_FUNCTION || nc == NC_OPERATOR || nc == 7) && is_pocket_ref(v)) {
    out = header_of(v);
  } else if (nc == NC_NSREF) {
    out = name_kind_text(sym);
  }
  // capacity leaves room for a terminator, so 101 allows 100 characters. 0 is handled first
  // because capacity - 1 would wrap.
  if (capacity == 0) return U"";
  if (out.size() > capacity - 1) out.resize(capacity - 1);
  return out;
}

uint32_t header_shape(const std::u32string& header) {
  HeaderParts h = header_parts(header);
  if (!h.valid) return 0;
  if (h.dfn) return 0x67D;
  // Bits are added to this base: r←a f b adds 0x4, 0x8 and 0x20, giving 0x42D.
  uint32_t bits = 0x401;
  if (!h.right.empty() || !h.right_strand.empty()) bits |= 0x4;
  if (!h.right_strand.empty()) bits |= 0x800;
  if (!h.left.empty()) bits |= 0x8;
  if (h.optional_left) bits |= 0x10;
  if (!h.result.empty()) bits |= 0x20;
  if (h.shy) bits |= 0x40;
  // A parenthesis before the arrow sets the bit even for a single result name; one after the arrow
  // does not count.
  if (h.result.size() > 1 || (!h.result.empty() && header.find(U'(') < header.find(U'←'))) bits |= 0x1000;
  if (!h.left_operand.empty()) bits |= 0x80;
  if (!h.right_operand.empty()) bits |= 0x100;
  // The left argument may not also be a right argument.
  std::vector<std::u32string> rights = h.right_strand;
  if (!h.right.empty()) rights.push_back(h.right);
  if (!h.left.empty() && std::find(rights.begin(), rights.end(), h.left) != rights.end()) return 0;
  // A local named twice, or as an argument, is not numbered as fixing expects.
  std::vector<std::u32string> seen = rights;
  for (const std::u32string& l : h.locals) {
    // System names may repeat without setting the bit.
    if (l[0] == U'⎕') continue;
    if (std::find(seen.begin(), seen.end(), l) != seen.end()) {
      bits |= 0x2;
      break;
    }
    seen.push_back(l);
  }
  return bits;
}

NameInfo name_info(const std::u32string& text) {
  NameInfo info;
  if (text.empty() || text.size() > 1024) return info;
  std::u16string t16;
  for (char32_t c : text) {
    // Such a character does not fit one char16_t, so the name is not looked up.
    if (c > 0xFFFF) return info;
    t16.push_back(static_cast<char16_t>(c));
  }
  bool valid = false;
  Ref sym = ns_lookup_path(t16, &valid);
  if (!valid || !sym) return info;
  uint32_t nc = name_class(sym);
  if (nc == NC_FUNCTION || nc == NC_OPERATOR || nc == NC_NSREF) {
    if (int w = edit_open(text, 0)) {
      info.opened = true;
      info.window = w;
      return info;
    }
  }
  if (nc == 0) return info;
  info.name_class = 1;
  info.name = text;
  info.description = value_description(sym, 101);
  return info;
}

void name_info_release(NameInfo& info) {
  // The record is checked because the window may have been closed meanwhile. Resetting info makes
  // a second release do nothing.
  if (info.opened && info.window && edit_record(info.window)) edit_close(info.window);
  info = NameInfo{};
}

}  // namespace tv::editor
