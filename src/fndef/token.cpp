// Token line layout: writing, reading back and rebasing keyword links.
#include "fndef/token.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "sysfn/quadnames.h"

namespace tv {

// A ⎕-name's class marker is the token that ends it in a line.
static_assert(QUAD_FN_MARK == TK_QSF && QUAD_VAR_MARK == TK_QSV &&
              QUAD_NILADIC_MARK == TK_QSC && QUAD_OP_MARK == TK_QSO);

// ORDER TokenCode
const char32_t kTokenGlyphs[112] = {
    0,     0,     U'+', U'-', U'×', U'÷', U'⌈', U'⌊', U'*', U'⍟',  // 0-9
    U'|',  U'!',  U'○', 0,    U'~', U'∨', U'∧', U'⍱', U'⍲', U'<',  // 10-19
    U'≤',  U'=',  U'≥', U'>', U'≠', 0,    0,    0,    0,    0,     // 20-29
    U'≡',  U'≢',  U'⍴', U',', U'⍪', U'⍳', U'↑', U'↓', U'?', U'⍒',  // 30-39
    U'⍋',  U'⍉',  U'⌽', U'⊖', U'∊', U'⊥', U'⊤', U'⍎', U'⍕', U'⌹',  // 40-49
    U'⊂',  U'⊃',  U'∪', U'∩', U'⍷', U'⌷', U'∘', U'→', U'←', U'⎕',  // 50-59
    U'⍞',  0,     0,    0,    U'/', U'⌿', U'\\', U'⍀', U'.', 0,    // 60-69
    0,     U'¨',  U'⍣', U'&', U'⍨', U'⌶', 0,    0,    0,    0,     // 70-79
    0,     0,     U'⊣', U'⊢', U'⍠', U'⍤', 0,    0,    0,    U'⌸',  // 80-89
    0,     0,     0,    0,    0,    0,    U'(', U')', U'[', U']',  // 90-99
    U';',  0,     0,    0,    0,    0,    U':', U'⍬', U'{', U'}',    // 100-109
    0,     0,                                                      // 110-111
};

namespace {

// Header words are stored low byte first whatever the host's byte order; wr32 below is the exact
// inverse. Token operands use the opposite order, see rd16be.
uint32_t token_rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Operand pairs inside tokens stand high byte first. The length in a diamond token is the
// exception: it is low byte first and is read by hand where it is needed.
uint32_t rd16be(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

[[noreturn]] void too_long() { TV_SIGNAL(EN_LIMIT, 0, "token", __LINE__); }

// Inline data bytes of an older-layout vector of n items.
uint32_t old_vector_bytes(uint8_t code, uint32_t n) {
  // Booleans are packed eight to a byte, rounded up: 9 items take (9 + 7) / 8 = 2 bytes. Callers
  // test the code with is_old_vector first, so the default case only meets 8-byte floats.
  switch (code) {
    case OTK_CHAR_VEC: return n;
    case OTK_BOOL_VEC: return (n + 7) / 8;
    case OTK_INT8_VEC: return n;
    case OTK_INT16_VEC: return 2 * n;
    case OTK_INT32_VEC: return 4 * n;
    default: return 8 * n;  // OTK_FLOAT64_VEC
  }
}

// Code 89 is the primitive ⌸ in the current layout, so it counts as a vector only when the caller
// says the bytes are in the older layout.
bool is_old_vector(uint8_t c, bool old_layout) {
  return c == OTK_CHAR_VEC || (c >= OTK_INT8_VEC && c <= OTK_FLOAT64_VEC) ||
         (old_layout && c == OTK_BOOL_VEC);
}

// Size of the token at `last` without a following long value.
uint32_t plain_size(const uint8_t* t, uint32_t last, bool old_layout) {
  uint8_t c = t[last];
  // Codes 82 to 85 carry inline numbers only in the older layout. In the current one they are the
  // primitives ⊣ ⊢ ⍠ ⍤ and must fall through to the one-byte default.
  if (old_layout) {
    switch (c) {
      case OTK_INT8: return 2;
      case OTK_INT16: return 3;
      case OTK_INT32: return 5;
      case OTK_FLOAT64: return 9;
      default: break;
    }
  }
  // The item count stands just left of the code, and the 2 covers count and code: three 16-bit
  // integers take 2 * 3 + 2 = 8 bytes.
  if (is_old_vector(c, old_layout)) return old_vector_bytes(c, t[last - 1]) + 2;
  switch (c) {
    case TK_QSF: case TK_QSV: case TK_QSC: case TK_QSO: case TK_META:
    case TK_VECTOR_CONST: case TK_SCALAR_CONST: case TK_WHITE:
    case TK_ERR_CLASSIC: case OTK_CHAR_SCALAR:
      return 2;
    case TK_COMMENT: case TK_OOATT: case TK_IDIOM: case TK_NDOT: case TK_NICS:
    case TK_ERR: case TK_LONG: case TK_DIAMOND:
      return 3;
    case TK_KEYWORD:
      // The keyword number stands just left of the code. Number 35 has a two-byte continuation
      // offset as well, hence 7 bytes instead of 5.
      return t[last - 1] == 35 ? 7 : 5;
    case TK_OOATT_CLASSIC: case TK_LAMP_CLASSIC:
      return t[last - 1] + 2u;
    default:
      return 1;
  }
}

}  // namespace

void tl_header_read(const uint8_t* d, TokenLineHeader& h) {
  uint32_t w0 = token_rd32(d);
  // The cast through int16_t turns a stored 0xFFFF back into -1, the value for a line without a
  // label.
  h.label = static_cast<int16_t>(w0 & 0xFFFF);
  h.kw_head = static_cast<uint16_t>(w0 >> 16);
  h.leading = token_rd32(d + 4);
  h.dfn_depth = token_rd32(d + 8);
  h.stray_closes = d[12];
  h.script_check = d[13];
  h.carry[0] = d[14];
  h.carry[1] = d[15];
}

void tl_header_write(uint8_t* d, const TokenLineHeader& h) {
  // Without the cast to uint16_t a label of -1 would sign-extend to 32 ones and wipe out kw_head
  // in the upper half.
  wr32(d, static_cast<uint16_t>(h.label) | uint32_t(h.kw_head) << 16);
  wr32(d + 4, h.leading);
  wr32(d + 8, h.dfn_depth);
  d[12] = h.stray_closes;
  d[13] = h.script_check;
  d[14] = h.carry[0];
  d[15] = h.carry[1];
}

// ---- writing ----

TokenLineWriter::TokenLineWriter() { bytes_.push_back(TK_EOL); }

// The shared range check for 16-bit operands: anything above 65535 signals LIMIT ERROR instead of
// losing its high bits.
void TokenLineWriter::push16be(uint32_t v) {
  if (v > TL_MAX16) too_long();
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
  bytes_.push_back(static_cast<uint8_t>(v));
}

void TokenLineWriter::code(uint8_t c) { bytes_.push_back(c); }

void TokenLineWriter::name(uint32_t index) {
  // Index 143 is the last to fit in one byte, as 112 + 143 = 255. Index 144 becomes 112, 0, 144,
  // 95; the trailing 95 tells a backward reader that this 112 is not the name with index 0.
  if (index < TK_NAME_SHORT_LIMIT) {
    bytes_.push_back(static_cast<uint8_t>(TK_NAME + index));
    return;
  }
  bytes_.push_back(TK_NAME);
  push16be(index);
  bytes_.push_back(TK_LONG);
}

// Values from 256 on keep their low byte in the token and the whole value
// in a long value after it.
void TokenLineWriter::with_long(uint8_t c, uint32_t value) {
  // A value of 300 is laid out as 44, c, 1, 44, 95. Walking back, a reader meets 95 first and
  // takes the full value from it, so the low byte before c is then ignored.
  if (value > TL_MAX16) too_long();
  bytes_.push_back(static_cast<uint8_t>(value));
  bytes_.push_back(c);
  if (value >= 256) {
    push16be(value);
    bytes_.push_back(TK_LONG);
  }
}

void TokenLineWriter::vector_const(uint32_t index) { with_long(TK_VECTOR_CONST, index); }
void TokenLineWriter::scalar_const(uint32_t index) { with_long(TK_SCALAR_CONST, index); }
// Clamping comes before the range check in with_long, so an overlong run of blanks is shortened
// and does not signal LIMIT ERROR.
void TokenLineWriter::white(uint32_t blanks) { with_long(TK_WHITE, std::min(blanks, TL_MAX16)); }

void TokenLineWriter::text_ref(uint8_t c, uint32_t index) {
  push16be(index);
  bytes_.push_back(c);
}
void TokenLineWriter::comment(uint32_t index) { text_ref(TK_COMMENT, index); }
void TokenLineWriter::error_text(uint32_t index) { text_ref(TK_ERR, index); }
void TokenLineWriter::script_rest(uint32_t index) { text_ref(TK_OOATT, index); }
void TokenLineWriter::ndot(uint32_t distance) { text_ref(TK_NDOT, distance); }
void TokenLineWriter::nics(uint32_t distance) { text_ref(TK_NICS, distance); }

void TokenLineWriter::quad(uint8_t c, uint8_t marker) {
  bytes_.push_back(c);
  bytes_.push_back(marker);
}

void TokenLineWriter::meta(uint8_t m) {
  bytes_.push_back(m);
  bytes_.push_back(TK_META);
}

void TokenLineWriter::idiom(uint8_t len, uint8_t k) {
  bytes_.push_back(len);
  bytes_.push_back(k);
  bytes_.push_back(TK_IDIOM);
}

void TokenLineWriter::diamond() {
  // The length excludes the diamond's own three bytes. With five token bytes written, pos() is 6
  // and stmt_start_ is 1, so 5 is stored; the next statement then starts at position 9.
  uint32_t len = pos() - stmt_start_;
  if (len > TL_MAX16) too_long();
  bytes_.push_back(static_cast<uint8_t>(len));
  bytes_.push_back(static_cast<uint8_t>(len >> 8));
  bytes_.push_back(TK_DIAMOND);
  stmt_start_ = pos();
}

void TokenLineWriter::keyword(uint8_t k) {
  bytes_.push_back(0);  // depth, filled by the control-structure walk
  if (k == 35) {
    bytes_.push_back(0);  // continuation offset, filled when the function is fixed
    bytes_.push_back(0);
  }
  // The old head is stored before it is replaced below, which chains the keywords of a line from
  // last to first. The first keyword stores 0, meaning that none precedes it.
  push16be(header_.kw_head);
  bytes_.push_back(k);
  bytes_.push_back(TK_KEYWORD);
  // pos() - 1 is the code byte just written. A five-byte keyword that opens the line ends at
  // position 5, so its link value is 5 + 32 = 37.
  uint32_t link = pos() - 1 + TL_LINK_BIAS;
  if (link > TL_MAX16) too_long();
  header_.kw_head = static_cast<uint16_t>(link);
}

Ref TokenLineWriter::alloc() const {
  // The sum is made in 64 bits so that a size beyond the 32-bit pocket count is caught before the
  // cast below narrows it.
  uint64_t n = uint64_t(TL_HEADER_BYTES) + bytes_.size();
  if (n > 0xFFFFFFFFull) too_long();
  Ref p = pocket_alloc(ET_WCHAR8, 1, static_cast<uint32_t>(n));
  uint8_t* d = pocket_data_as<uint8_t>(p);
  tl_header_write(d, header_);
  std::memcpy(d + TL_HEADER_BYTES, bytes_.data(), bytes_.size());
  return p;
}

// ---- reading ----

uint32_t token_size(const uint8_t* t, uint32_t last, bool old_layout) {
  // The shortest token with a long value is a four-byte name, and position 0 is the eol, so its 95
  // is at position 4 or later. Below that, t[last - 3] would be the eol or lie before the start.
  if (t[last] != TK_LONG || last < 4) return plain_size(t, last, old_layout);
  // This is the code the long value belongs to. A name adds one byte to the three of the long
  // value; constants and blanks add two, their low byte and code. For older vectors the item count
  // comes from the long value, not from the count byte.
  uint8_t base = t[last - 3];
  if (base == TK_NAME) return 4;
  if (base == TK_VECTOR_CONST || base == TK_SCALAR_CONST || base == TK_WHITE) return 5;
  if (is_old_vector(base, old_layout))
    return 5 + old_vector_bytes(base, rd16be(t + last - 2));
  return 3;
}

void token_read(const uint8_t* t, uint32_t last, Token& out) {
  // Clearing first leaves every field that the token kind does not use at 0.
  out = Token{};
  uint32_t size = token_size(t, last);
  out.last = last;
  out.first = last + 1 - size;
  uint8_t c = t[last];
  out.code = c;
  if (c >= TK_NAME) {
    out.code = TK_NAME;
    out.value = c - TK_NAME;
    return;
  }
  switch (c) {
    case TK_LONG:
      out.value = rd16be(t + last - 2);
      // The size already tells what the long value belongs to: 4 is a name and 5 a constant or
      // blanks. Otherwise the code stays TK_LONG.
      if (size == 4) {
        out.code = TK_NAME;
      } else if (size == 5) {
        out.code = t[last - 3];
      }
      return;
    case TK_QSF: case TK_QSV: case TK_QSC: case TK_QSO: case TK_META:
    case TK_VECTOR_CONST: case TK_SCALAR_CONST: case TK_WHITE: case TK_ERR_CLASSIC:
      out.value = t[last - 1];
      return;
    case TK_COMMENT: case TK_OOATT: case TK_NDOT: case TK_NICS: case TK_ERR:
      out.value = rd16be(t + last - 2);
      return;
    case TK_IDIOM:
      out.value = t[last - 2];
      out.extra = t[last - 1];
      return;
    case TK_DIAMOND:
      out.value = t[last - 2] | uint32_t(t[last - 1]) << 8;
      return;
    case TK_KEYWORD:
      out.value = t[last - 1];
      // The operands are found by distance from the code byte, so link and depth are at the same
      // places in both sizes. The continuation offset of keyword 35 takes the two leftmost bytes.
      out.extra = rd16be(t + last - 3);
      out.depth = t[last - 4];
      if (size == 7) out.cont = rd16be(t + last - 6);
      return;
    default:
      return;
  }
}

void tl_split(const uint8_t* t, uint32_t n, std::vector<Token>& out) {
  out.clear();
  // Signed and wide, so that n = 0 gives -1 and the loop does not run; the result is then an empty
  // list.
  int64_t p = static_cast<int64_t>(n) - 1;
  while (p > 0) {
    Token tok;
    token_read(t, static_cast<uint32_t>(p), tok);
    out.push_back(tok);
    p = static_cast<int64_t>(tok.first) - 1;
  }
  // The loop stops before position 0, so the eol is added by hand, with first and last left at 0.
  // Tokens were gathered from the end, and the reversal below puts the eol in front.
  if (n) {
    Token eol;
    eol.code = t[0];
    out.push_back(eol);
  }
  std::reverse(out.begin(), out.end());
}

namespace {

// Codes a current-layout line may hold (names are 112 and up).
bool known_code(uint8_t c) {
  if (c >= TK_NAME) return true;
  // Codes that the reader can step over but a current line may not hold are refused too, such as
  // the classic text tokens and TK_NOP. The eol is refused last, because it may stand only at the
  // start of a line.
  if (c == TK_END0 || c == TK_END1 || c == TK_OOATT_CLASSIC || c == 70 || c == TK_ICS || c == 80 ||
      c == 88 || (c >= 90 && c <= 93) || c == TK_LAMP_CLASSIC || c == TK_NOP || c == TK_ERR_CLASSIC ||
      c == 110)
    return false;
  return c != TK_EOL;
}

}  // namespace

bool token_lines_sound(const uint8_t* p, uint32_t bytes, const std::vector<TokenLineSpan>& lines,
                       const uint32_t* entries, uint32_t names, std::vector<uint32_t>* keyword_ends) {
  std::vector<uint32_t> keywords, links, conts, ends;
  auto bad_index = [&](uint32_t i) { return i >= names || !is_pocket_ref(entries[i]); };
  uint32_t after = 0;
  for (const TokenLineSpan& l : lines) {
    // Lines must come in ascending order without overlap, which `after` enforces. A line whose
    // last byte is its own eol is accepted as empty.
    if (l.eol < after || l.last < l.eol || l.last >= bytes || p[l.eol] != TK_EOL) return false;
    after = l.last + 1;
    ends.push_back(l.last);
    // Walking back from the last byte: a token's operands lie before its
    // code, and none may reach the eol byte.
    std::vector<uint32_t> phrase_starts, token_ends{l.eol};
    for (uint32_t q = l.last; q > l.eol;) {
      token_ends.push_back(q);
      uint8_t c = p[q];
      if (!known_code(c)) return false;
      // With the eol at 10 and q at 12, room is 2: a two-byte token fits in 11 and 12, while a
      // three-byte one would reach the eol. Each case tests this before it reads operands.
      uint32_t room = q - l.eol;  // bytes from the eol (excluded) to q (included)
      uint32_t size = 1;
      auto need = [&](uint32_t n) { return n <= room; };
      auto be16 = [&](uint32_t at) { return uint32_t(p[at]) << 8 | p[at + 1]; };
      switch (c) {
        case TK_QSF: case TK_QSV: case TK_QSC: case TK_QSO: case TK_META:
        case TK_VECTOR_CONST: case TK_SCALAR_CONST: case TK_WHITE:
          size = 2;
          if (!need(2)) return false;
          if ((c == TK_VECTOR_CONST || c == TK_SCALAR_CONST) && bad_index(p[q - 1])) return false;
          if (c == TK_META && p[q - 1] > 5) return false;
          break;
        case TK_COMMENT: case TK_OOATT: case TK_ERR:
          size = 3;
          if (!need(3) || bad_index(be16(q - 2))) return false;
          break;
        case TK_NDOT: case TK_NICS:
          size = 3;
          if (!need(3) || be16(q - 2) > room) return false;
          break;
        case TK_IDIOM:
          // An idiom's row, and its phrase made of whole tokens of the line.
          size = 3;
          // need(3) must come first, or room - 3 could wrap around below zero.
          if (!need(3) || p[q - 1] >= 60 || p[q - 2] > room - 3) return false;
          // This is the byte just before the phrase, which must be the end of another token or the
          // eol. For an idiom ending at 6 that covers 3 bytes after an eol at 0, it is 6 - 3 - 3 =
          // 0. The test waits until the line is walked, since those earlier tokens have not been
          // met yet.
          phrase_starts.push_back(q - 3 - p[q - 2]);
          break;
        case TK_DIAMOND:
          size = 3;
          if (!need(3) || (p[q - 2] | uint32_t(p[q - 1]) << 8) > room) return false;
          break;
        case TK_LONG: {
          if (!need(3)) return false;
          uint32_t v = be16(q - 2);
          size = 3;
          // room >= 4 keeps p[q - 3] clear of the eol. A long value that follows none of these
          // codes is accepted as a three-byte token, and its value is not checked as an index.
          if (room >= 4 && p[q - 3] == TK_NAME) {
            size = 4;
            if (bad_index(v)) return false;
          } else if (room >= 4 && (p[q - 3] == TK_VECTOR_CONST || p[q - 3] == TK_SCALAR_CONST ||
                                   p[q - 3] == TK_WHITE)) {
            size = 5;
            if (!need(5) || (p[q - 3] != TK_WHITE && bad_index(v))) return false;
          }
          break;
        }
        case TK_KEYWORD: {
          // Five bytes are assured before the keyword number is read, and only then can the longer
          // form be tested.
          if (!need(5)) return false;
          size = p[q - 1] == 35 ? 7 : 5;
          if (!need(size)) return false;
          keywords.push_back(q);
          // Zero links and continuations mean "none" and are not collected. The others are checked
          // after all lines are walked, because their targets may lie in another line.
          if (uint32_t link = be16(q - 3)) links.push_back(link);
          if (size == 7)
            if (uint32_t cont = be16(q - 6)) conts.push_back(cont);
          break;
        }
        default:
          if (c >= TK_NAME && bad_index(c - TK_NAME)) return false;
          break;
      }
      q -= size;
    }
    for (uint32_t at : phrase_starts)
      if (std::find(token_ends.begin(), token_ends.end(), at) == token_ends.end()) return false;
  }
  // Sorting serves the binary search below and the order promised for keyword_ends. Link values
  // are compared directly with offsets from p, so p has to be the start of the block.
  std::sort(keywords.begin(), keywords.end());
  for (uint32_t link : links)
    if (!std::binary_search(keywords.begin(), keywords.end(), link)) return false;
  for (uint32_t cont : conts)
    if (std::find(ends.begin(), ends.end(), cont) == ends.end()) return false;
  // Reached only when every check has passed; on failure the caller's vector is left as it was.
  if (keyword_ends) *keyword_ends = std::move(keywords);
  return true;
}

void keyword_links_rebase(uint8_t* start, uint8_t* last, int32_t delta, uint32_t skip,
                          bool old_layout) {
  auto shift = [delta](uint8_t* p) {
    uint32_t v = rd16be(p);
    if (!v) return;
    // Adding in 64 bits shows a result out of range before it is cut to two bytes. A result of 0
    // is refused as well, since it would read as "no keyword": 37 with a delta of -37 signals
    // LIMIT ERROR.
    int64_t r = int64_t(v) + delta;
    if (r <= 0 || r > TL_MAX16) too_long();
    p[0] = static_cast<uint8_t>(r >> 8);
    p[1] = static_cast<uint8_t>(r);
  };
  int64_t p = last - start;
  while (p >= 0) {
    uint32_t at = static_cast<uint32_t>(p);
    uint8_t c = start[at];
    // Operand bytes are stepped over with their token, so an operand that happens to be 103 is not
    // taken for an eol. With an eol at 40 and skip 16, the walk goes on at 23, the last byte of
    // the line before.
    if (c == TK_EOL) {
      p -= 1 + int64_t(skip);
      continue;
    }
    uint32_t size = token_size(start, at, old_layout);
    if (size > at + 1) break;  // a token cannot begin before the walk's start
    if (c == TK_KEYWORD) {
      shift(start + at - 3);
      if (size == 7) shift(start + at - 6);
    }
    p -= size;
  }
}

}  // namespace tv
