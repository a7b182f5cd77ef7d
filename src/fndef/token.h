// Token lines: the tokenised form in which every line of APL is executed.
//
// A token line is a simple rank-1 wchar8 array: a 16-byte header, then the
// token bytes. Token position 0 (array data byte 16) always holds the eol
// token 103; the other tokens follow in source order. Every token ends with
// its code byte, and its operand bytes stand to the left of the code, so a
// reader walking from the end towards the start meets each code first and
// knows how many bytes to step over. Names and constants are not stored in
// the line: it holds indexes into the LineList of its function.
//
// A link value counts bytes from the start of the array block: the byte at
// token position p has link value p + TL_LINK_BIAS.
//
// This format is saved inside workspaces; no code or layout may change.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ws/pocket.h"

namespace tv {

// Token codes. Names in quotes in the comments are the token names shown by
// diagnostic output.
enum TokenCode : uint8_t {
  TK_END0 = 0,  // end of data (read, never written)
  TK_END1 = 1,
  TK_PLUS = 2,  // + - × ÷ ⌈ ⌊ * ⍟ | ! ○
  TK_MINUS = 3,
  TK_TIMES = 4,
  TK_DIVIDE = 5,
  TK_UPSTILE = 6,
  TK_DOWNSTILE = 7,
  TK_STAR = 8,
  TK_LOG = 9,
  TK_STILE = 10,
  TK_SHRIEK = 11,
  TK_CIRCLE = 12,
  TK_COMMENT = 13,  // "(lamp uni)": hi, lo, 13
  // As the engine's function code (never as a byte of a line), 13 is the
  // fused scalar function *○ that the idiom "*○" produces.
  TK_FUSED_POWER_CIRCLE = 13,
  TK_TILDE = 14,    // ~ ∨ ∧ ⍱ ⍲ < ≤ = ≥ > ≠
  TK_OR = 15,
  TK_AND = 16,
  TK_NOR = 17,
  TK_NAND = 18,
  TK_LESS = 19,
  TK_LESS_EQ = 20,
  TK_EQUAL = 21,
  TK_GREATER_EQ = 22,
  TK_GREATER = 23,
  TK_NOT_EQUAL = 24,
  TK_OOATT_CLASSIC = 25,  // "(ooatt classic)": n text bytes, n, 25 (read only)
  TK_OOATT = 26,          // "(ooatt uni)": hi, lo, 26
  TK_IDIOM = 27,          // "(idiom)": len, k, 27
  TK_NDOT = 28,           // "(ndot)": hi, lo, 28
  TK_NICS = 29,           // "(nics)": hi, lo, 29
  TK_MATCH = 30,          // ≡ ≢ ⍴ , ⍪ ⍳ ↑ ↓ ? ⍒ ⍋ ⍉ ⌽ ⊖ ∊ ⊥ ⊤ ⍎ ⍕ ⌹ ⊂ ⊃ ∪ ∩ ⍷ ⌷
  TK_SQUAD = 55,
  TK_JOT = 56,
  TK_RIGHT_ARROW = 57,
  TK_LEFT_ARROW = 58,
  TK_QUAD = 59,
  TK_QUOTE_QUAD = 60,
  TK_QSF = 61,  // "(qsf)": c, 61   system function
  TK_QSV = 62,  // "(qsv)": c, 62   system variable
  TK_QSC = 63,  // "(qsc)": c, 63   niladic system name
  TK_SLASH = 64,  // / ⌿ \ ⍀
  TK_SLASH_BAR = 65,
  TK_SLOPE = 66,
  TK_SLOPE_BAR = 67,
  TK_DOT = 68,
  TK_QSO = 69,  // c, 69   system operator
  TK_EACH = 71,  // ¨ ⍣ & ⍨ ⌶
  TK_POWER_OP = 72,
  TK_SPAWN = 73,
  TK_COMMUTE = 74,
  TK_IBEAM = 75,
  TK_META = 76,       // "metatoken": m, 76
  TK_PSPACE = 77,     // "(pspace)" ##
  TK_RSPACE = 78,     // "(rspace)" #
  TK_ICS = 79,        // "(ics)" (read, written as nothing)
  TK_ERR = 81,        // "(err uni)": hi, lo, 81
  TK_LEFT_TACK = 82,  // ⊣ ⊢ ⍠ ⍤
  TK_RIGHT_TACK = 83,
  TK_VARIANT = 84,
  TK_RANK = 85,
  TK_VECTOR_CONST = 86,  // "(constant)": i, 86
  TK_SCALAR_CONST = 87,  // "(primconst)": i, 87
  TK_KEY = 89,           // ⌸
  TK_WHITE = 94,         // "(white)": n, 94
  TK_LONG = 95,          // "(lv tok)": hi, lo, 95
  TK_LEFT_PAREN = 96,
  TK_RIGHT_PAREN = 97,
  TK_AXIS = 98,  // [
  TK_RIGHT_BRACKET = 99,
  TK_SEMICOLON = 100,
  TK_LAMP_CLASSIC = 101,  // n text bytes, n, 101 (read only)
  TK_DIAMOND = 102,       // lo, hi, 102
  TK_EOL = 103,
  TK_NOP = 104,          // read, written as nothing
  TK_ERR_CLASSIC = 105,  // i, 105 (read only)
  TK_COLON = 106,        // colon after a label
  TK_ZILDE = 107,
  TK_HDR_OPEN = 108,   // { of an optional part of a fixed function's header
  TK_HDR_CLOSE = 109,  // } closing it
  TK_KEYWORD = 111,  // 0, hi, lo, k, 111 (7 bytes for keyword 35)
  TK_NAME = 112,     // names: 112 + LineList index, or 112, hi, lo, 95
};
constexpr uint32_t TK_NAME_SHORT_LIMIT = 144;  // indexes below this take one byte
static_assert(TK_NAME + TK_NAME_SHORT_LIMIT == 256, "one-byte names fill the codes from TK_NAME up");

// Older headerless layout of 8-bit editions: codes that differ.
enum OldTokenCode : uint8_t {
  OTK_CHAR_SCALAR = 80,  // i, 80  (⎕AV index)
  OTK_INT8 = 82,         // v, 82
  OTK_INT16 = 83,        // 2 bytes, 83
  OTK_INT32 = 84,        // 4 bytes, 84
  OTK_FLOAT64 = 85,      // 8 bytes, 85
  OTK_CHAR_VEC = 88,     // data, n, code (+ long value when n > 255)
  OTK_BOOL_VEC = 89,
  OTK_INT8_VEC = 90,
  OTK_INT16_VEC = 91,
  OTK_INT32_VEC = 92,
  OTK_FLOAT64_VEC = 93,
};

// The glyph of each one-byte primitive or punctuation token, 0 for others.
extern const char32_t kTokenGlyphs[112];

// Header, data bytes 0 to 15.
constexpr uint32_t TL_HEADER_BYTES = 16;
// Link value of token position 0: the array data starts 16 bytes into the
// block and the tokens 16 bytes after that.
constexpr uint32_t TL_LINK_BIAS = 32;
constexpr uint32_t TL_MAX16 = 65535;

struct TokenLineHeader {
  int16_t label = -1;         // LineList index of the label name, -1 for none
  uint16_t kw_head = 0;       // link value of the last keyword's code byte
  uint32_t leading = 0;       // blanks before the first token (0 when >= 256)
  uint32_t dfn_depth = 0;     // dfn braces open at the end of the line, mod 256
  uint8_t stray_closes = 0;   // closing braces met with no dfn open, mod 256
  uint8_t script_check = 0;   // offer keywords to the class-script checker
  uint8_t carry[2] = {0, 0};  // carried unchanged from the caller's state
};
void tl_header_read(const uint8_t* data, TokenLineHeader& h);
void tl_header_write(uint8_t* data, const TokenLineHeader& h);

// Builds a line in native memory; tl_alloc makes the pocket. Every 16-bit
// field is checked: a line that would need more than 65535 signals LIMIT
// ERROR. The writer does not decide where separators and implied keywords
// go; it only lays bytes out.
class TokenLineWriter {
 public:
  TokenLineWriter();
  TokenLineHeader& header() { return header_; }
  // Token position the next token's first byte will take.
  uint32_t pos() const { return static_cast<uint32_t>(bytes_.size()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

  void code(uint8_t c);                // one-byte token
  void name(uint32_t index);           // LineList index
  void vector_const(uint32_t index);   // 86
  void scalar_const(uint32_t index);   // 87
  void white(uint32_t blanks);         // 94, clamped to 65535
  void comment(uint32_t index);        // 13
  void error_text(uint32_t index);     // 81
  void script_rest(uint32_t index);    // 26
  void quad(uint8_t code, uint8_t marker);
  void meta(uint8_t m);                // 0 ⍺, 1 ⍵, 2 ∇, 3 ⍺⍺, 4 ⍵⍵, 5 ∇∇
  void ndot(uint32_t distance);        // from the chain's first byte to this token's
  void nics(uint32_t distance);
  void idiom(uint8_t len, uint8_t k);  // covers the len bytes before it
  void diamond();                      // closes the statement since the last one
  void keyword(uint8_t k);             // links to the previous keyword of the line
  // Drops the bytes from token position p on: only the tokeniser's
  // replacements of its last token use it, never across a keyword or a
  // separator.
  void truncate(uint32_t p) { bytes_.resize(p > 1 ? p : 1); }
  // Puts a one-byte token in at token position p, moving what follows; false
  // (nothing done) when a keyword lies after p, whose links would move.
  bool insert_code(uint32_t p, uint8_t c) {
    if (p < 1 || p > pos() || header_.kw_head >= p + TL_LINK_BIAS) return false;
    bytes_.insert(bytes_.begin() + p, c);
    return true;
  }

  Ref alloc() const;  // the finished line as a new pocket

 private:
  void push16be(uint32_t v);
  void with_long(uint8_t code, uint32_t value);
  void text_ref(uint8_t code, uint32_t index);
  std::vector<uint8_t> bytes_;
  TokenLineHeader header_;
  uint32_t stmt_start_ = 1;  // first byte of the open statement
};

// One token read back.
struct Token {
  uint32_t first = 0;  // token position of its first byte
  uint32_t last = 0;   // token position of its code byte
  uint8_t code = 0;    // code byte; every name reads as TK_NAME
  uint32_t value = 0;  // index, count, ⎕-name code, meta, distance, length or keyword code
  uint32_t extra = 0;  // idiom: its number; keyword: link; long value alone: 0
  uint32_t depth = 0;  // keyword: the depth byte
  uint32_t cont = 0;   // keyword 35: the continuation offset
};

// Bytes taken by the token whose code byte is at position `last` of the
// token bytes t, a long value that follows a name or constant included.
// The older layout gives codes 80 to 93 their inline meanings.
uint32_t token_size(const uint8_t* t, uint32_t last, bool old_layout = false);
// Reads the current-layout token whose code byte is at `last`.
void token_read(const uint8_t* t, uint32_t last, Token& out);

// Access to a token line pocket.
inline const uint8_t* tl_data(Ref line) { return pocket_data_as<uint8_t>(line); }
inline uint8_t* tl_tokens(Ref line) { return pocket_data_as<uint8_t>(line) + TL_HEADER_BYTES; }
inline uint32_t tl_token_count(Ref line) { return pocket_count(line) - TL_HEADER_BYTES; }
// A free-standing line is in the current layout unless its first data byte
// is the eol (the older lines had no header).
inline bool tl_is_current(Ref line) { return pocket_count(line) && tl_data(line)[0] != TK_EOL; }

// Reads all tokens of the token bytes t[0..n) into `out` in source order.
void tl_split(const uint8_t* t, uint32_t n, std::vector<Token>& out);

// Whether the current-layout token bytes of a pocket (a token block or a
// token line read from outside) can be walked as the engine walks them.
// p is the pocket's first byte and bytes its length; lines gives, in
// order, the pocket offsets of each line's eol byte and of its last byte;
// entries and names are the items of the LineList the tokens index. Every
// token must lie inside its line with a known code, every index name a
// pocket of the list,
// every statement length and distance inside the line, every keyword link
// on a keyword of the pocket and every continuation on a line's end. The
// offsets of the keywords' code bytes go to keyword_ends, sorted.
struct TokenLineSpan {
  uint32_t eol;
  uint32_t last;
};
bool token_lines_sound(const uint8_t* p, uint32_t bytes, const std::vector<TokenLineSpan>& lines,
                       const uint32_t* entries, uint32_t names, std::vector<uint32_t>* keyword_ends = nullptr);

// Adds delta to every keyword link (and continuation offset) in the bytes
// from start to last, walking back from last; at each eol it also steps
// over `skip` bytes. A zero link means "no keyword" and stays zero.
void keyword_links_rebase(uint8_t* start, uint8_t* last, int32_t delta, uint32_t skip,
                          bool old_layout = false);

}  // namespace tv
