// Outlines from paired keywords.
#include "editor/outline.h"

#include "editor/colour.h"
#include "fndef/keywords.h"
#include "fndef/lexer.h"

namespace tv::editor {

namespace {

// Turns the keyword pairs of a text into a flat list of nodes, and answers questions about that
// list. outline_build colours the lines, pairs the keywords, and makes one node for each accepted
// opener, with its end taken from the partner and its name from the source line. The nodes come in
// the order the blocks open; outline_innermost and outline_container_path depend on that order.
// outline_member_template stands apart and only composes text for a new member.
bool block_kind(uint8_t k) {
  switch (k) {
    case KW_IF: case KW_WHILE: case KW_REPEAT: case KW_FOR: case KW_SELECT: case KW_DFN_OPEN: case KW_TRAP:
    case KW_HOLD: case KW_WITH: case KW_CLASS: case KW_NAMESPACE: case KW_PROPERTY: case KW_FIELD: case KW_DEL:
    case KW_INCLUDE: case KW_SECTION: case KW_INTERFACE:
      return true;
    default: return false;
  }
}

// The first name after column `from` of a line.
std::u32string name_after(const std::u32string& line, size_t from) {
  // from must not lie beyond the end of the line, or substr throws; at the end, or with no name
  // left, the result is empty.
  size_t i = from;
  while (i < line.size() && !lex_name_start(line[i])) ++i;
  size_t e = i;
  while (e < line.size() && lex_name_char(line[e])) ++e;
  return line.substr(i, e - i);
}

}  // namespace

std::vector<OutlineNode> outline_build(const std::vector<std::u32string>& lines, uint32_t edit_type) {
  std::vector<std::vector<uint8_t>> classes = colour_text_lines(lines, edit_type);
  std::vector<CsKeyword> kws = cs_pair(classes);
  std::vector<OutlineNode> out;
  // The lines of traditional functions: a dfn inside one is no member.
  std::vector<std::pair<uint32_t, uint32_t>> functions;
  for (size_t r = 0; r < kws.size(); ++r)
    if (kws[r].code == KW_DEL && kws[r].partner > static_cast<int32_t>(r))
      functions.push_back({kws[r].line, kws[kws[r].partner].line});
  auto in_function = [&](uint32_t line) {
    for (auto [a, b] : functions)
      if (a <= line && line <= b) return true;
    // With edit type 1 the whole text counts as one function, so no dfn in it gets a node.
    return edit_type == 1;
  };
  for (size_t r = 0; r < kws.size(); ++r) {
    if (kws[r].code == KW_DFN_OPEN && in_function(kws[r].line)) continue;
    const CsKeyword& k = kws[r];
    if (!block_kind(k.code)) continue;
    bool alone = k.partner == static_cast<int32_t>(r);
    // Openers without a partner are dropped, except fields and includes, which stand on one line
    // and need no closer.
    if (k.partner < 0 && k.code != KW_FIELD && k.code != KW_INCLUDE) continue;
    // block_kind looks only at the code, so the partner's index has to tell an opener from a
    // closer: a partner earlier in the list means this keyword closes.
    if (k.partner >= 0 && !alone && static_cast<size_t>(k.partner) < r) continue;  // a closer
    OutlineNode n{U"", static_cast<int32_t>(k.line), static_cast<int32_t>(k.line), k.start, k.start, k.code, k.code};
    if (k.partner >= 0 && !alone) {
      const CsKeyword& e = kws[k.partner];
      n.end_line = static_cast<int32_t>(e.line);
      n.end_column = e.start;
      n.end_kind = e.code;
      // A dfn closed on its own line inside another on that line: no node.
      if (k.code == KW_DFN_OPEN && e.line == k.line) {
        // An earlier dfn on this line whose partner lies beyond r is still open here. In f←{{⍵}⍵}
        // the braces pair as 0 with 3 and 1 with 2, so the dfn at 1 lies inside the one at 0 and
        // is skipped.
        bool inner = false;
        for (size_t q = 0; q < r; ++q)
          if (kws[q].code == KW_DFN_OPEN && kws[q].line == k.line && kws[q].partner > static_cast<int32_t>(r)) inner = true;
        if (inner) continue;
      }
    }
    const std::u32string& text = lines[k.line];
    switch (k.code) {
      case KW_DEL: {
        // The name is looked up in the text behind the ∇, so t.start counts from there and k.start
        // + 1 has to be added back.
        LexToken t = header_fn_name(text.substr(k.start + 1));
        if (t.kind) n.name = text.substr(k.start + 1 + t.start, t.length);
        break;
      }
      case KW_DFN_OPEN: {
        LexToken t = header_fn_name(text);
        if (t.kind == LEX_DFN_NAME) n.name = text.substr(t.start, t.length);
        break;
      }
      case KW_CLASS: case KW_NAMESPACE: case KW_INTERFACE: case KW_SECTION: case KW_PROPERTY: case KW_FIELD:
        n.name = name_after(text, k.start + k.length);
        if (k.code == KW_FIELD) {
          // Past the access words: the field's name is the last name before ← or the end.
          size_t stop = text.find(U'←', k.start);
          // For ":Field Public Count←0" the head is ":Field Public Count", and walking back over
          // name characters from its end gives Count.
          std::u32string head = text.substr(0, stop == std::u32string::npos ? text.size() : stop);
          size_t e = head.find_last_not_of(U' ');
          size_t b = e;
          while (b != std::u32string::npos && b > 0 && lex_name_char(head[b - 1])) --b;
          n.name = e == std::u32string::npos ? U"" : head.substr(b, e - b + 1);
        }
        break;
      default: break;
    }
    out.push_back(std::move(n));
  }
  return out;
}

// Nested blocks open later, so the latest start wins, and on equal start lines the later node. The
// result is null when no node fits, and otherwise points into list, so it lasts only while list is
// unchanged.
const OutlineNode* outline_innermost(const std::vector<OutlineNode>& list, int32_t line, int kind) {
  const OutlineNode* best = nullptr;
  for (const OutlineNode& n : list)
    if (n.start_line <= line && line <= n.end_line && (kind < 0 || n.kind == kind) &&
        (!best || n.start_line >= best->start_line))
      best = &n;
  return best;
}

std::u32string outline_container_path(const std::vector<OutlineNode>& list, int32_t line) {
  std::u32string path;
  for (const OutlineNode& n : list) {
    if (n.kind != KW_CLASS && n.kind != KW_NAMESPACE && n.kind != KW_INTERFACE) continue;
    if (n.start_line <= line && line <= n.end_line) path += (path.empty() ? U"" : U".") + n.name;
  }
  return path;
}

// Kind 61 with number 12 gives "r←Method12 args", word_at 2 and word_length 6, the digits not
// counted. Either pointer may be null; for an unknown kind neither is written.
std::u32string outline_member_template(int kind, int number, size_t* word_at, size_t* word_length) {
  const char32_t* word = kind == 50    ? U"Class"
                         : kind == 56  ? U"Property"
                         : kind == 60  ? U"Field"
                         : kind == 61  ? U"Method"
                         : kind == 254 ? U"Operator"
                         : kind == 255 ? U"Constructor"
                                       : nullptr;
  if (!word) return U"";
  std::u32string w = word, digits;
  int v = number < 0 ? -number : number;
  // Digits come out lowest first, so each goes in front; the do loop gives 0 its one digit.
  do digits.insert(digits.begin(), static_cast<char32_t>(U'0' + v % 10));
  while (v /= 10);
  if (number < 0) digits.insert(digits.begin(), U'-');
  std::u32string head = kind == 61 || kind == 254 ? U"r←" : U"";
  std::u32string tail = kind == 61 || kind == 254 || kind == 255 ? U" args" : U"";
  if (word_at) *word_at = head.size();
  if (word_length) *word_length = w.size();
  return head + w + digits + tail;
}

}  // namespace tv::editor
