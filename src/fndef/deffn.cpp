// Fixing defined functions from their token lines, and their lines as text.
#include "fndef/deffn.h"

#include <cstring>

#include "engine/dfn.h"
#include "engine/engine.h"
#include "engine/fnlines.h"
#include "engine/ns.h"
#include "base/error.h"
#include "engine/state.h"
#include "engine/trigger.h"
#include "engine/aplmon.h"
#include "fndef/ctlwalk.h"
#include "fndef/dscan.h"
#include "fndef/keywords.h"
#include "fndef/scan.h"
#include "fndef/token.h"
#include "platform/console.h"
#include "struct/assign.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t MAX_LINES = 4095;
constexpr uint32_t BLOCK_LIMIT = 65536;

// The analysed header of a traditional function.
struct Header {
  uint32_t flags = 0;
  int32_t name = -1;
  std::vector<int32_t> results;
  int32_t left = -1, right = -1;
  std::vector<int32_t> right_strand;  // R←F (A B C): the right argument's items
  std::vector<int32_t> operands;  // an operator's operand names
  std::vector<int32_t> locals;
};

// Reads line 0's tokens. False when they are not a header:
//   [results ←] [left] name [right] followed by ;local parts
// results a name or a parenthesised list of names, in braces when the
// result is shy; left a name, in braces when it is optional; name the
// function's name or, for an operator, (operand name [operand]).
bool header_parse(Ref line, Header& h) {
  std::vector<Token> toks;
  tl_split(tl_tokens(line), tl_token_count(line), toks);
  std::vector<Token> t;
  for (Token k : toks) {
    if (k.code == TK_EOL || k.code == TK_WHITE || k.code == TK_NOP || k.code == TK_COMMENT) continue;
    if (k.code == TK_KEYWORD) {
      if (k.value == KW_DFN_OPEN) k.code = TK_HDR_OPEN;
      else if (k.value >= KW_DFN_CLOSE && k.value <= KW_DFN_CLOSE_OP2) k.code = TK_HDR_CLOSE;
      else return false;
    }
    t.push_back(k);
  }
  size_t semi = t.size();
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].code == TK_SEMICOLON) {
      semi = i;
      break;
    }
  size_t i = 0;
  auto at_code = [&](size_t k, uint8_t c) { return k < semi && t[k].code == c; };
  auto name_at = [&](size_t k) { return static_cast<int32_t>(t[k].value); };
  size_t arrow = semi;
  for (size_t k = 0; k < semi; ++k)
    if (t[k].code == TK_LEFT_ARROW) arrow = k;
  if (arrow < semi) {
    size_t a = 0, b = arrow;  // the result part, braces taken off
    if (at_code(0, TK_HDR_OPEN)) {
      if (arrow < 3 || t[arrow - 1].code != TK_HDR_CLOSE) return false;
      a = 1, b = arrow - 1;
      h.flags |= HDR_SHY;
    }
    if (b == a + 1 && at_code(a, TK_NAME)) {
      h.results.push_back(name_at(a));
    } else if (b >= a + 3 && at_code(a, TK_LEFT_PAREN) && t[b - 1].code == TK_RIGHT_PAREN) {
      for (size_t k = a + 1; k + 1 < b; ++k) {
        if (t[k].code != TK_NAME) return false;
        h.results.push_back(name_at(k));
      }
    } else {
      return false;
    }
    h.flags |= HDR_RESULT;
    i = arrow + 1;
  }
  // The left argument, optional in braces.
  bool opt_left = false;
  if (at_code(i, TK_HDR_OPEN)) {
    if (!at_code(i + 1, TK_NAME) || !at_code(i + 2, TK_HDR_CLOSE)) return false;
    h.left = name_at(i + 1);
    opt_left = true;
    i += 3;
  }
  // The rest: names, one parenthesised group of two or three (an operator).
  std::vector<int32_t> names;
  int group = -1;
  size_t glen = 0;
  while (i < semi) {
    if (t[i].code == TK_NAME) {
      names.push_back(name_at(i++));
      continue;
    }
    if (t[i].code != TK_LEFT_PAREN || group >= 0) return false;
    size_t k = i + 1;
    while (at_code(k, TK_NAME)) ++k;
    glen = k - i - 1;
    if (!at_code(k, TK_RIGHT_PAREN) || (glen != 2 && glen != 3)) return false;
    group = static_cast<int>(names.size());
    for (size_t j = i + 1; j < k; ++j) names.push_back(name_at(j));
    i = k + 1;
  }
  if (group >= 1 && names.size() - static_cast<size_t>(group) == glen && !opt_left && group <= 2) {
    // [left] name (A B C): the right argument's items are given to the
    // names of the last group.
    size_t before = static_cast<size_t>(group);
    h.name = names[before - 1];
    if (before == 2) h.left = names[0], h.flags |= HDR_LEFT;
    h.right_strand.assign(names.begin() + group, names.end());
    h.flags |= HDR_RIGHT;
  } else if (group >= 0) {
    // [left] (operand name [operand]) right: an operator takes a right
    // argument, and at most one left argument stands before the group.
    size_t before = static_cast<size_t>(group);
    if (names.size() - before - glen != 1 || before + opt_left > 1) return false;
    h.operands.push_back(names[before]);
    h.name = names[before + 1];
    if (glen == 3) h.operands.push_back(names[before + 2]), h.flags |= HDR_DYADIC_OP;
    h.flags |= HDR_OPERATOR | HDR_RIGHT;
    h.right = names.back();
    if (before == 1) h.left = names[0], h.flags |= HDR_LEFT;
  } else if (opt_left) {
    if (names.size() != 2) return false;
    h.name = names[0], h.right = names[1], h.flags |= HDR_RIGHT;
  } else {
    switch (names.size()) {
      case 1: h.name = names[0]; break;
      case 2: h.name = names[0], h.right = names[1], h.flags |= HDR_RIGHT; break;
      case 3: h.left = names[0], h.name = names[1], h.right = names[2], h.flags |= HDR_RIGHT | HDR_LEFT; break;
      default: return false;
    }
  }
  if (opt_left) h.flags |= HDR_LEFT | HDR_OPT_LEFT;
  for (size_t k = semi; k < t.size(); k += 2) {
    if (t[k].code != TK_SEMICOLON || k + 1 >= t.size()) return false;
    const Token& n = t[k + 1];
    if (n.code == TK_NAME)
      h.locals.push_back(static_cast<int32_t>(n.value));
    else if (n.code == TK_QSV)
      h.locals.push_back(LOCAL_SYSVAR + static_cast<int32_t>(n.value));
    else
      return false;
  }
  return true;
}

inline uint32_t label_bits(uint32_t value) { return (value & 0xFF) << 8 | ((value >> 8) & 0xF) << 4; }
inline uint32_t label_of(uint32_t word) { return ((word >> 8) & 0xFF) | ((word >> 4) & 0xF) << 8; }

inline bool is_dfn_close(const Token& k) {
  return k.code == TK_KEYWORD && k.value >= KW_DFN_CLOSE && k.value <= KW_DFN_CLOSE_OP2;
}
// Tokens that neither run nor end anything: blanks, comments and the
// markers of idioms.
inline bool is_filler(const Token& k) {
  return k.code == TK_WHITE || k.code == TK_NOP || k.code == TK_COMMENT || k.code == TK_IDIOM;
}

// A dfn header, name←{…, where the brace is not closed on line 0 or closes
// it (blanks and a comment aside); *name receives the name's LineList
// index and *brace the token position of the left brace's code byte. A
// traditional header with an optional left argument, R←{L} F R, has more
// after its brace.
bool dfn_header(Ref line0, uint32_t* name, uint32_t* brace) {
  std::vector<Token> toks;
  tl_split(tl_tokens(line0), tl_token_count(line0), toks);
  std::vector<Token> t;
  for (const Token& k : toks)
    if (k.code != TK_EOL && !is_filler(k)) t.push_back(k);
  if (t.size() < 3 || t[0].code != TK_NAME || t[1].code != TK_LEFT_ARROW || t[2].code != TK_KEYWORD ||
      t[2].value != KW_DFN_OPEN)
    return false;
  int depth = 0;
  for (size_t i = 2; i < t.size(); ++i) {
    if (t[i].code != TK_KEYWORD) continue;
    if (t[i].value == KW_DFN_OPEN) ++depth;
    if (is_dfn_close(t[i]) && --depth == 0) {
      if (i + 1 != t.size()) return false;
      break;
    }
  }
  *name = t[0].value;
  *brace = t[2].last;
  return true;
}

// Links the keywords of a filled token block: one chain through every
// line, walked as a function's, so that each keyword holds its depth and
// links; then every line that ends inside a dfn (keyword 35, before a
// final separator) gets the offset of the last byte of the line after it,
// which is where the statement it begins ends. Nothing is allocated.
void block_link(Ref b) {
  uint8_t* d = at<uint8_t>(b);
  uint32_t n = block_line_count(b);
  std::vector<uint32_t> keywords;
  std::vector<uint32_t> goes_on;  // per line: its keyword 35, or 0
  std::vector<Token> toks;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t start = block_line_start(b, i);
    tl_split(d + start, block_line_end(b, i) - start + 1, toks);
    for (const Token& k : toks)
      if (k.code == TK_KEYWORD) keywords.push_back(start + k.last);
    size_t last = toks.size() - 1;
    if (last > 0 && toks[last].code == TK_DIAMOND) --last;
    const Token& k = toks[last];
    goes_on.push_back(k.code == TK_KEYWORD && k.value == KW_DFN_CONTINUED ? start + k.last : 0);
  }
  for (size_t j = 0; j < keywords.size(); ++j) {
    keyword_link_write(d, keywords[j], j + 1 < keywords.size() ? keywords[j + 1] : 0);
    d[keywords[j] - 4] = 0;
  }
  if (!keywords.empty()) keyword_walk(keywords[0], d, KWALK_FUNCTION);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t p = goes_on[i];
    if (!p) continue;
    uint32_t to = i + 1 < n ? block_line_end(b, i + 1) : 0;
    d[p - 6] = static_cast<uint8_t>(to >> 8);
    d[p - 5] = static_cast<uint8_t>(to);
  }
}

// The dfn record of a fixed block (held by the caller) whose line 0 is a
// dfn header with its left brace at block offset `open`; 0 when the last
// token of the last line (blanks and a comment aside) is not the right
// brace that pairs with it.
Ref dfn_fix(Ref block, uint32_t open, uint32_t name) {
  uint32_t n = block_line_count(block);
  uint32_t start = block_line_start(block, n - 1);
  std::vector<Token> toks;
  tl_split(at<uint8_t>(block + start), block_line_end(block, n - 1) - start + 1, toks);
  size_t last = toks.size() - 1;
  while (last > 0 && is_filler(toks[last])) --last;
  const uint8_t* d = at<uint8_t>(block);
  uint32_t close = start + toks[last].last;
  if (!is_dfn_close(toks[last]) || keyword_link_read(d, close) != open) return 0;
  uint32_t role = toks[last].value == KW_DFN_CLOSE ? 2 : toks[last].value == KW_DFN_CLOSE_OP1 ? 4 : 5;
  uint32_t first = keyword_link_read(d, open), depth = d[open - 4];
  LocalRoots r(2);
  r.hold(0, block);
  r.set(1, dfn_record_new(role));
  Ref text = symbol_name(W(sysw(SW_LINE_LIST), 3 + name));
  W(r.get(1), DFR_NAME) = text;
  Ref time = scalar_int(static_cast<int32_t>(platform::wall_clock_ns() / 1000000000));
  Ref rec = r.get(1);
  W(rec, DFR_FIX_TIME) = time;
  W(rec, DFR_BODY) = r.take(0);
  Ref list = sysw(SW_LINE_LIST);
  pocket_ref(list);
  W(rec, DFR_SYMBOLS) = list;
  W(rec, DFR_OPEN) = open;
  W(rec, DFR_CLOSE) = close;
  W(rec, DFR_START) = first;
  W(rec, DFR_DEPTH) = depth;
  return r.take(1);
}

// Fixes the token lines held in the nested vector in `lines` (a slot)
// against the current LineList. Returns the defined function, the dfn
// record (a text whose header is name←{…), or 0.
Ref fixfn(Ref lines, bool keep_indent, uint32_t* bad_line) {
  AplmonItemScope timing(APLMON_ITEM_FIX, g_eng.aplmon);
  *bad_line = 0;
  Ref v = slot_pocket(lines);
  uint32_t n = pocket_count(v);
  if (n == 0) return 0;
  if (n > MAX_LINES) {
    *bad_line = MAX_LINES;  // the first line past the limit
    return 0;
  }
  Header h;
  uint32_t dfn_name = 0, dfn_brace = 0;
  bool dfn = dfn_header(W(pocket_data(v), 0), &dfn_name, &dfn_brace);
  if (!dfn && !header_parse(W(pocket_data(v), 0), h)) return 0;
  // The header's tokens; in a traditional header its braces (dfn keywords
  // to the tokeniser) become the one-byte marks of an optional part.
  std::vector<uint8_t> head;
  {
    Ref line0 = W(pocket_data(v), 0);
    const uint8_t* src = tl_tokens(line0);
    std::vector<Token> toks;
    tl_split(src, tl_token_count(line0), toks);
    for (const Token& k : toks) {
      if (k.code == TK_EOL) head.push_back(src[0]);
      else if (!dfn && k.code == TK_KEYWORD && k.value == KW_DFN_OPEN) head.push_back(TK_HDR_OPEN);
      else if (!dfn && k.code == TK_KEYWORD) head.push_back(TK_HDR_CLOSE);
      else head.insert(head.end(), src + k.first, src + k.last + 1);
    }
  }
  // The lines' own leading blanks, one byte a line after the last line.
  uint64_t bytes = 12 + 4ull * n + head.size() + (keep_indent ? n : 0);
  for (uint32_t i = 1; i < n; ++i) {
    bytes += tl_token_count(W(pocket_data(slot_pocket(lines)), i));
    if (bytes >= BLOCK_LIMIT) {
      *bad_line = i;  // line i takes the function past what a block holds
      return 0;
    }
  }
  if (bytes >= BLOCK_LIMIT) return 0;
  // Labels and the localisation record.
  std::vector<int32_t> rec;
  rec.push_back(static_cast<int32_t>(h.results.size()));
  rec.insert(rec.end(), h.results.begin(), h.results.end());
  rec.push_back(h.left);
  if (h.right_strand.empty()) {
    rec.push_back(h.right);
  } else {
    rec.push_back(RIGHT_STRAND);
    rec.push_back(static_cast<int32_t>(h.right_strand.size()));
    rec.insert(rec.end(), h.right_strand.begin(), h.right_strand.end());
  }
  // An operator's operands are localised with its locals.
  rec.push_back(static_cast<int32_t>(h.operands.size() + h.locals.size()));
  rec.insert(rec.end(), h.operands.begin(), h.operands.end());
  rec.insert(rec.end(), h.locals.begin(), h.locals.end());
  std::vector<int32_t> labels;
  for (uint32_t i = 1; i < n; ++i) {
    TokenLineHeader lh;
    tl_header_read(tl_data(W(pocket_data(slot_pocket(lines)), i)), lh);
    if (lh.label >= 0) labels.push_back(lh.label), labels.push_back(static_cast<int32_t>(i));
  }
  rec.push_back(static_cast<int32_t>(labels.size() / 2));
  rec.insert(rec.end(), labels.begin(), labels.end());

  LocalRoots r(2);
  r.set(0, getspace(3 + n + static_cast<uint32_t>((bytes - 12 - 4ull * n + 3) / 4)));
  Ref b = r.get(0);
  W(b, 1) = 1;
  W(b, 2) = KIND_TOKENS | n << 4 | 3u << 17 | (keep_indent ? BLOCK_OWN_INDENT : 0);
  if (!dfn) {
    r.set(1, pocket_alloc_fixed(ET_INT32, 1, static_cast<uint32_t>(rec.size())));
    std::memcpy(pocket_data_as<int32_t>(r.get(1)), rec.data(), 4 * rec.size());
  }
  // Nothing allocates from here until the lines are in place and linked.
  b = r.get(0);
  uint32_t pos = 12 + 4 * n;
  for (uint32_t i = 0; i < n; ++i) {
    Ref line = W(pocket_data(slot_pocket(lines)), i);
    uint32_t count = i == 0 ? static_cast<uint32_t>(head.size()) : tl_token_count(line);
    std::memcpy(at<uint8_t>(b + pos), i == 0 ? head.data() : tl_tokens(line), count);
    TokenLineHeader lh;
    tl_header_read(tl_data(line), lh);
    uint32_t label = i == 0 ? 112 + (dfn ? dfn_name : h.name) : lh.label >= 0 ? 112 + lh.label : 0;
    if (label >= 4096) label = 4095 - (label - 112);
    W(b, 3 + i) = (pos + count - 1) << 16 | label_bits(label);
    pos += count;
  }
  if (keep_indent) {
    for (uint32_t i = 0; i < n; ++i) {
      TokenLineHeader lh;
      tl_header_read(tl_data(W(pocket_data(slot_pocket(lines)), i)), lh);
      at<uint8_t>(b + pos)[i] = static_cast<uint8_t>(lh.leading < 256 ? lh.leading : 0);
    }
  }
  block_link(b);
  if (dfn) return dfn_fix(b, 12 + 4 * n + dfn_brace, dfn_name);
  Ref fn = getspace(DF_WORDS);
  std::memset(wp(fn) + 1, 0, 4 * (DF_WORDS - 1));
  W(fn, 1) = 1;
  W(fn, 2) = KIND_DEFFN | h.flags << 4 | 1u << 21 | 1u << DEFFN_EXPORT_SHIFT | 3u << 28;
  Ref list = sysw(SW_LINE_LIST);
  pocket_ref(list);
  W(fn, DF_LIST) = list;
  W(fn, DF_BLOCK) = r.take(0);
  W(fn, DF_LOCALS) = r.take(1);
  W(fn, DF_TIME) = static_cast<uint32_t>(platform::wall_clock_ns() / 1000000000);
  return fn;
}

}  // namespace

Ref block_name_symbol(Ref block, Ref list) {
  uint32_t v = label_of(W(block, 3));
  uint32_t i = v >= 112 ? v - 112 : 4095 - v;
  return W(list, 3 + i);
}

Ref deffn_name_symbol(Ref fn) { return block_name_symbol(deffn_block(fn), W(fn, DF_LIST)); }

std::u32string deffn_name(Ref fn) {
  Ref sym = deffn_name_symbol(fn);
  std::u32string s;
  Ref a = symbol_name_address(sym);
  if (type_word(sym) & SYM_UTF16) {
    for (const char16_t* p = at<char16_t>(a); *p; ++p) s += *p;
  } else {
    for (const uint8_t* p = at<uint8_t>(a); *p; ++p) s += *p;
  }
  return s;
}

namespace {
// Dfn braces opened less those closed by the tokens from `from` to `to`
// (inclusive) of a body's bytes d; d[from - 1] stands in for the eol.
int32_t brace_balance(const uint8_t* d, uint32_t from, uint32_t to) {
  if (to < from) return 0;
  std::vector<Token> toks;
  tl_split(d + from - 1, to - from + 2, toks);
  int32_t n = 0;
  for (size_t k = 1; k < toks.size(); ++k) {
    if (toks[k].code != TK_KEYWORD) continue;
    if (toks[k].value == KW_DFN_OPEN) ++n;
    if (is_dfn_close(toks[k])) --n;
  }
  return n;
}
}  // namespace

std::u32string token_range_text(Ref body, Ref list, uint32_t from, uint32_t to, int32_t depth, uint32_t pos,
                                uint32_t* column, const DscanOptions* layout) {
  LocalRoots r(3);
  r.hold(0, body);
  r.hold(2, list);
  uint32_t count = to >= from ? to - from + 1 : 0;
  // The detokeniser spaces a guard by whether it stands inside a dfn: the
  // line carries the depth at its end.
  int32_t end_depth = depth + brace_balance(at<uint8_t>(body), from, to);
  r.set(1, pocket_alloc(ET_WCHAR8, 1, TL_HEADER_BYTES + 1 + count));
  body = r.get(0);
  uint8_t* d = pocket_data_as<uint8_t>(r.get(1));
  TokenLineHeader h;
  h.dfn_depth = end_depth > 0 ? static_cast<uint32_t>(end_depth) : 0;
  tl_header_write(d, h);
  d[TL_HEADER_BYTES] = TK_EOL;
  std::memcpy(d + TL_HEADER_BYTES + 1, at<uint8_t>(body + from), count);
  std::u32string text;
  DscanOptions opts;
  if (layout) opts = *layout;
  if (pos >= from && pos <= to) opts.position = pos - from + 1;
  uint32_t col = dscan(r.get(1), r.get(2), dscan_append, &text, opts);
  if (column) *column = opts.position ? col : 0;
  return text;
}

std::u32string block_line_text(Ref block, Ref list, uint32_t i, uint32_t pos, uint32_t* column) {
  int32_t depth = 0;
  for (uint32_t k = 0; k < i; ++k)
    depth += brace_balance(at<uint8_t>(block), block_line_start(block, k) + 1, block_line_end(block, k));
  return token_range_text(block, list, block_line_start(block, i) + 1, block_line_end(block, i), depth, pos,
                          column);
}

std::vector<std::u32string> block_lines(Ref block, Ref list, uint32_t first, uint32_t last, uint32_t from,
                                        uint32_t to) {
  LocalRoots r(2);
  r.hold(0, block);
  r.hold(1, list);
  std::vector<std::u32string> out;
  int32_t depth = 0;
  for (uint32_t k = 0; k <= last; ++k) {
    uint32_t a = block_line_start(r.get(0), k) + 1, b = block_line_end(r.get(0), k);
    if (k >= first) {
      uint32_t a1 = k == first && from ? from : a, b1 = k == last && to ? to : b;
      int32_t before = brace_balance(at<uint8_t>(r.get(0)), a, a1 - 1);
      out.push_back(token_range_text(r.get(0), r.get(1), a1, b1, depth + before));
    }
    depth += brace_balance(at<uint8_t>(r.get(0)), a, b);
  }
  return out;
}

std::u32string deffn_line_text(Ref fn, uint32_t i, uint32_t pos, uint32_t* column) {
  return block_line_text(deffn_block(fn), W(fn, DF_LIST), i, pos, column);
}

std::vector<std::u32string> deffn_lines(Ref fn) {
  // Control-structure bodies are indented by TabStops blanks a level; a
  // function fixed while AutoFormat was 0 keeps each line's own blanks.
  LocalRoots r(2);
  r.hold(0, fn);
  Ref list = W(fn, DF_LIST);
  r.hold(1, list);
  uint32_t n = deffn_line_count(fn);
  bool own = (type_word(deffn_block(fn)) & BLOCK_OWN_INDENT) != 0;
  int32_t level = 0;
  DscanOptions layout;
  layout.tab_stops = static_cast<uint32_t>(config_int_bounded("TabStops", 4, 0, 32));
  std::vector<std::u32string> out;
  int32_t depth = 0;
  for (uint32_t k = 0; k < n; ++k) {
    Ref block = deffn_block(r.get(0));
    uint32_t a = block_line_start(block, k) + 1, b = block_line_end(block, k);
    if (own) {
      layout.own_blanks = at<uint8_t>(block + block_line_end(block, n - 1) + 1)[k];
    } else {
      layout.indent_level = &level;
    }
    out.push_back(token_range_text(block, r.get(1), a, b, depth, 0, nullptr, &layout));
    depth += brace_balance(at<uint8_t>(deffn_block(r.get(0))), a, b);
  }
  return out;
}

bool keep_own_indent() { return config_int_bounded("AutoFormat", 1, 0, 1) == 0; }

Ref fix_lines(const std::vector<std::u32string>& texts, uint32_t* bad_line, bool keep_indent) {
  *bad_line = 0;
  if (texts.empty()) return 0;
  if (texts.size() > MAX_LINES) {
    *bad_line = MAX_LINES;
    return 0;
  }
  // The caller's token line and LineList are set aside while the lines are
  // tokenised into the first slot and a LineList of the function's own.
  LocalRoots r(3);
  Ref ls = line_slot();
  uint32_t saved_offset = slot_pocket(ls) && slot_interior(ls) ? slot_interior(ls) - slot_pocket(ls) : 0;
  r.set(0, slot_pocket(ls));
  slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  r.set(1, sysw(SW_LINE_LIST));
  sysw(SW_LINE_LIST) = 0;
  linelist_new();
  uint32_t n = static_cast<uint32_t>(texts.size());
  r.set(2, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(2)), i) = 0;
  Ref fn = 0;
  // A dfn's depth goes on from line to line, and so does what it uses (⍺⍺
  // or ⍵⍵ on one line makes the right brace on another an operator's).
  uint32_t state[2] = {0, 0};
  std::vector<uint32_t> usage(DFN_USAGE_WORDS, 0);
  uint32_t i = 0;
  for (; i < n; ++i) {
    const std::u32string& t = texts[i];
    Ref cv = pocket_alloc(ET_WCHAR32, 1, static_cast<uint32_t>(t.size()));
    std::memcpy(pocket_data_as<char32_t>(cv), t.data(), 4 * t.size());
    slot_set(sys_slot(SLOT_RIGHT), cv);
    int rc = scan(state, usage.data());
    slot_release(sys_slot(SLOT_RIGHT));
    if (rc != SCAN_OK) break;
    Ref line = slot_pocket(ls);
    TokenLineHeader h;
    tl_header_read(tl_data(line), h);
    state[0] = h.dfn_depth;
    W(pocket_data(r.get(2)), i) = line;
    slot_pocket(ls) = slot_interior(ls) = slot_accessor(ls) = 0;
  }
  if (i == n) {
    linelist_trim();
    fn = fixfn(r.slot(2), keep_indent, bad_line);
  } else {
    *bad_line = i;
  }
  linelist_free();
  slot_release(ls);
  sysw(SW_LINE_LIST) = r.take(1);
  Ref back = r.take(0);
  slot_pocket(ls) = back;
  slot_interior(ls) = back ? back + saved_offset : 0;
  return fn;
}

void (*g_fn_bound_hook)() = nullptr;
bool (*g_fx_member_hook)(Ref, const std::vector<std::u32string>&, uint32_t*) = nullptr;

bool deffn_bind(Ref fn, Ref symbol) {
  bool dfn = is_dfn_record(fn);
  Ref sym = symbol ? symbol : dfn ? block_name_symbol(W(fn, DFR_BODY), W(fn, DFR_SYMBOLS)) : deffn_name_symbol(fn);
  uint32_t cls = name_class(sym);
  if (cls != NC_NONE && cls != NC_FUNCTION && cls != NC_OPERATOR) return false;
  bool op = dfn ? dfn_role(fn) != 2 : (deffn_flags(fn) & HDR_OPERATOR) != 0;
  pocket_ref(fn);
  Ref value = fn;
  if (dfn && op) {
    // An operator dfn is bound the way an assignment binds it: as an
    // operator value that waits for its operands.
    LocalRoots r(1);
    r.set(0, fn);
    LocalRoots s(1);
    if (symbol) {
      s.hold(0, symbol);
    }
    value = fn_pocket_new(0);
    fn = r.take(0);
    W(value, 4) = fn;
    sym = symbol ? s.get(0) : block_name_symbol(W(fn, DFR_BODY), W(fn, DFR_SYMBOLS));
  }
  Ref old = W(sym, 5);
  // A definition fixed over another keeps its export state; a new one is
  // exported.
  Ref old_def = fn_export_definition(old);
  fn_export_set(fn, old_def ? fn_export_state(old_def) : 1);
  W(sym, 5) = value;
  set_name_class(sym, op ? NC_OPERATOR : NC_FUNCTION);
  if (is_pocket_ref(old)) {
    // Suspended calls go on in the new definition; that may move blocks, so
    // the old value and the function are held across it.
    LocalRoots keep(2);
    keep.set(0, old);
    keep.hold(1, fn);
    Ref old_fn = tw_kind(type_word(old)) == KIND_FUNCTION ? W(old, 4) : old;
    si_redefine(old_fn, tw_kind(type_word(value)) == KIND_FUNCTION ? W(value, 4) : value);
    old = keep.take(0);
    fn = keep.get(1);
  }
  pocket_release(old);
  if (!dfn && !op) trigger_watch(fn);
  if (cls == NC_NONE && g_fn_bound_hook) g_fn_bound_hook();
  return true;
}

}  // namespace tv
