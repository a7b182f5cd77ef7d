#include "fndef/fntext.h"

#include <cstring>

#include "engine/chain.h"
#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/nesting.h"
#include "fndef/deffn.h"
#include "fndef/dscan.h"
#include "fndef/keywords.h"
#include "fndef/scan.h"
#include "fndef/token.h"
#include "format/numtext.h"
#include "ops/fnvalue.h"
#include "sysfn/quadnames.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace {

// The symbol of a primitive function or operator code.
char32_t glyph_of(uint32_t code) {
  if (code == 68) return U'.';  // the dot is a number's or a name's elsewhere
  static const char32_t kGlyphs[] = U"+-×÷⌈⌊*⍟|!○~∨∧⍱⍲<≤=≥>≠≡≢⍴,⍪⍳↑↓?⍒⍋⍉⌽⊖∊⊥⊤⍎⍕⌹⊂⊃∪∩⍷⌷∘→←/⌿\\⍀.¨⍣&⍨⌶⊣⊢⍠⍤⌸";
  for (const char32_t* g = kGlyphs; *g; ++g)
    if (char_class(*g) == code) return *g;
  return 0;
}

// A dfn fixed from lines: its left brace is on line 0 of its own block
// (line 0 of a defined function is its header, which holds no dfn).
bool is_fixed_dfn(Ref d) {
  const Ref body = W(d, DFR_BODY);
  if (!is_token_block(body) || dfn_body_line(body, W(d, DFR_OPEN)) != 0) return false;
  // Its left brace is the first of line 0: a dfn written after it on that
  // line is one inside it.
  const uint32_t start = block_line_start(body, 0);
  std::vector<Token> toks;
  tl_split(at<uint8_t>(body + start), block_line_end(body, 0) - start + 1, toks);
  for (const Token& t : toks)
    if (t.code == TK_KEYWORD && t.value == KW_DFN_OPEN) return start + t.last == W(d, DFR_OPEN);
  return false;
}

// The dfn's text from brace to brace, one item per line of its body.
std::vector<std::u32string> dfn_brace_lines(Ref d) {
  Ref body = W(d, DFR_BODY);
  uint32_t open = W(d, DFR_OPEN), close = W(d, DFR_CLOSE);
  if (!is_pocket_ref(body) || close <= open || open < 5) return {};
  if (!is_token_block(body)) return {token_range_text(body, W(d, DFR_SYMBOLS), open - 4, close)};
  return block_lines(body, W(d, DFR_SYMBOLS), dfn_body_line(body, open), dfn_body_line(body, close), open - 4,
                     close);
}

// A dfn as part of a function value, on one line: its lines joined as
// statements.
bool dfn_text(Ref d, std::u32string& out) {
  std::vector<std::u32string> lines = dfn_brace_lines(d);
  if (lines.empty()) return false;
  std::u32string s = lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::u32string& l = lines[i];
    if (l.empty()) continue;
    if (s.back() != U'{' && l[0] != U'}') s += U" ⋄ ";
    s += l;
  }
  out += s;
  return true;
}

bool part_text(uint32_t fn, std::u32string& out);

// "⎕" and the name of a system function's token code.
bool quad_name_text(uint32_t code, std::u32string& out) {
  if (code < 112 || code > 239) return false;
  QuadNameEntry rec{nullptr, 239 - code, QNC_FUNCTION};
  if (!quadname_lookup(rec)) TV_SIGNAL(EN_NONCE, 0, "disp", 1201);
  out += U'⎕';
  for (const char16_t* p = rec.name; *p; ++p) out += char32_t(*p);
  return true;
}

// A dfn shown alone: listed when it has a name (an operator only when it
// does not fit one line: a one-line operator shows its text), or when it
// spans lines; false otherwise.
bool dfn_listing(Ref d, std::u32string& out) {
  bool text_if_one_line = !is_pocket_ref(W(d, DFR_NAME)) || dfn_role(d) != 2;
  std::vector<std::u32string> lines = dfn_lines(d);
  if (lines.empty() || (lines.size() == 1 && text_if_one_line)) return false;
  out += fn_listing(lines);
  return true;
}

}  // namespace

std::u32string fn_listing(const std::vector<std::u32string>& lines) {
  std::u32string out = U"     ∇" + lines[0];
  for (size_t i = 1; i < lines.size(); ++i) {
    std::u32string label = U"[";
    for (char c : std::to_string(i)) label += static_cast<char32_t>(c);
    label += U"]";
    label.resize(std::max<size_t>(label.size(), 6), U' ');
    out += U'\r' + label + lines[i];
  }
  return out + U"\r     ∇";
}

Ref value_dfn(uint32_t v) {
  if (is_dfn_record(v)) return v;
  if (!is_pocket_ref(v) || tw_kind(type_word(v)) != KIND_FUNCTION || (type_word(v) & FN_TRAIN)) return 0;
  if (W(v, 4) == 0 && is_dfn_record(W(v, 3))) return W(v, 3);
  if (is_dfn_record(W(v, 4)) && !W(v, 3) && !W(v, 5)) return W(v, 4);
  return 0;
}

std::vector<std::u32string> dfn_lines(Ref d) {
  LocalRoots r(1);
  r.hold(0, d);
  if (is_fixed_dfn(d)) {
    Ref body = W(d, DFR_BODY);
    return block_lines(body, W(d, DFR_SYMBOLS), 0, dfn_body_line(body, W(d, DFR_CLOSE)));
  }
  std::vector<std::u32string> lines = dfn_brace_lines(d);
  Ref name = W(r.get(0), DFR_NAME);
  if (!lines.empty() && is_pocket_ref(name)) lines[0] = pocket_chars(name) + U"←" + lines[0];
  return lines;
}

bool function_text(uint32_t fn, std::u32string& out) {
  // Shown alone, a function qualified by its namespace shows as the display
  // shows the function itself.
  if (is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION && W(fn, 4) == FC_QUALIFIED) return false;
  Ref d = value_dfn(fn);
  if (!d) return part_text(fn, out);
  LocalRoots r(1);
  r.hold(0, fn);
  return dfn_listing(d, out) || part_text(r.get(0), out);
}

namespace {

uint32_t type_word_of(uint32_t v) { return is_pocket_ref(v) ? type_word(v) : 0; }

// A part of a function value; a train there is put in parentheses when
// `paren` says so.
bool operand_text(uint32_t fn, std::u32string& out, bool paren) {
  paren = paren && is_pocket_ref(fn) && tw_kind(type_word(fn)) == KIND_FUNCTION && (type_word(fn) & 0x40);
  if (paren) out.push_back(U'(');
  if (!part_text(fn, out)) return false;
  if (paren) out.push_back(U')');
  return true;
}

// A function with an axis, f[k]: the axis numbers as they are written.
bool axis_text(uint32_t fn, uint32_t axis, std::u32string& out) {
  if (!is_pocket_ref(axis) || pocket_kind(axis) != KIND_SIMPLE || pocket_rank(axis) > 1) return false;
  uint32_t n = pocket_count(axis), et = pocket_etype(axis);
  if (!operand_text(fn, out, true)) return false;
  out.push_back(U'[');
  for (uint32_t i = 0; i < n; ++i) {
    double x;
    switch (et) {
      case ET_BOOLEAN: x = (pocket_data_as<uint8_t>(axis)[i / 8] >> (7 - i % 8)) & 1; break;
      case ET_INT8: x = pocket_data_as<int8_t>(axis)[i]; break;
      case ET_INT16: x = pocket_data_as<int16_t>(axis)[i]; break;
      case ET_INT32: x = pocket_data_as<int32_t>(axis)[i]; break;
      case ET_FLOAT64: x = pocket_data_as<double>(axis)[i]; break;
      default: return false;
    }
    if (i) out.push_back(U' ');
    NumberWidths w;
    for (const char16_t* c = format_double(x, 10, false, 0, w); *c; ++c) out.push_back(*c);
  }
  out.push_back(U']');
  return true;
}

// Parts nested deeper than this (a train of tens of thousands of
// functions) have no text: LIMIT ERROR, and so where the root stack or the
// machine stack has little room left (a thread's are small).
constexpr int kMaxPartDepth = 16384;
int g_part_depth = 0;

struct PartDepth {
  PartDepth() {
    if (g_part_depth >= kMaxPartDepth || nesting_too_deep()) TV_SIGNAL(EN_LIMIT, 0, "disp", 1202);
    ++g_part_depth;
  }
  ~PartDepth() { --g_part_depth; }
  PartDepth(const PartDepth&) = delete;
  PartDepth& operator=(const PartDepth&) = delete;
};

bool part_text(uint32_t fn, std::u32string& out) {
  if (!fn) return false;
  PartDepth depth;
  if (!is_pocket_ref(fn)) {
    char32_t g = fn < 112 ? glyph_of(fn) : 0;
    if (!g) return quad_name_text(fn, out);
    out.push_back(g);
    return true;
  }
  if (is_dfn_record(fn)) return dfn_text(fn, out);
  uint32_t t = type_word(fn);
  if (tw_kind(t) == KIND_DEFFN) {  // a defined function among the parts, by name
    out += deffn_name(fn);
    return true;
  }
  if (tw_kind(t) != KIND_FUNCTION) return false;
  // The parts are read again after each one is written: writing a dfn
  // allocates.
  LocalRoots r(1);
  r.hold(0, fn);
  auto part = [&r](uint32_t k) -> uint32_t { return W(r.get(0), k); };
  // Operators of an array of spaces have no one-line text (their items show
  // apart).
  if (is_operator_array(part(4))) return false;
  // An operator of another space shows as the operator.
  uint32_t code = operator_itself(part(4));
  if (uint32_t prim = prepared_primitive(fn)) {  // A∘⍋ or X∘⍳ keeping its table
    if (!operand_text(part(3), out, true)) return false;
    out.push_back(U'∘');
    out.push_back(glyph_of(prim));
    return true;
  }
  if (t & 0x40) {  // a train, as written: an item in parentheses there keeps them
    for (uint32_t k = 3; k <= 5 && part(k); ++k)
      if (!operand_text(part(k), out, (type_word_of(part(k)) & 0x80) != 0)) return false;
    return true;
  }
  if (code == 0) return part_text(part(3), out);
  // A function qualified by its namespace shows as the function; a function
  // array has no one-line text (its items show apart).
  if (code == FC_QUALIFIED) return part_text(part(3), out);
  if (code == FC_FN_ARRAY || code == FC_OP_ARRAY) return false;
  if (is_dfn_record(code)) {
    // A dfn operator with whatever operands it has.
    if (part(3) && !part_text(part(3), out)) return false;
    if (!dfn_text(operator_itself(part(4)), out)) return false;
    return !part(5) || part_text(part(5), out);
  }
  if (is_defined_operator(code)) {
    // A defined operator, by name, with whatever operands it has.
    if (part(3) && !part_text(part(3), out)) return false;
    if (part(3)) out.push_back(U' ');
    out += deffn_name(operator_itself(part(4)));
    if (!part(5)) return true;
    out.push_back(U' ');
    return part_text(part(5), out);
  }
  if (code == 98) return axis_text(part(3), part(5), out);
  char32_t g = code < 112 ? glyph_of(code) : 0;
  if (!g) return false;
  if (code == 68 && part(3) == 56) {  // outer product
    out += U"∘.";
    return part_text(part(5), out);
  }
  if (!operand_text(part(3), out, true)) return false;
  out.push_back(g);
  if (part(5)) return operand_text(part(5), out, true);
  return true;
}

}  // namespace

}  // namespace tv
