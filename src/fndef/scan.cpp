// The tokeniser.
//
// The text is copied out of the workspace into native memory first and the
// token bytes are built natively (TokenLineWriter), so nothing the scan
// holds moves when looking names up or interning constants allocates, and
// nothing is ever written into or past the argument's array. Every position
// is bounded by the text's length: U+0000 is an ordinary (non-APL)
// character, not an end mark.
#include "fndef/scan.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/state.h"
#include "engine/aplmon.h"
#include "fndef/ctlwalk.h"
#include "fndef/idiom.h"
#include "fndef/keywords.h"
#include "fndef/token.h"
#include "format/decconv.h"
#include "format/numscan.h"
#include "base/syserror.h"
#include "struct/assign.h"
#include "sysfn/quadnames.h"
#include "ws/accessor.h"
#include "ws/arena.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

int32_t g_scan_open_parens = 0;
int32_t g_scan_open_brackets = 0;
bool g_scan_open_quote = false;

// ---------------------------------------------------------------- classes

uint32_t char_class(char32_t c) {
  if (c >= U'0' && c <= U'9') return CC_DIGIT;
  if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'_') return CC_NAME;
  if ((c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDD) || (c >= 0xDF && c <= 0xF6) ||
      (c >= 0xF8 && c <= 0xFC) || c == 0xFE || c == U'∆' || c == U'⍙' || (c >= 0x24B6 && c <= 0x24CF))
    return CC_NAME;
  switch (c) {
    case U'+': return 2;
    case U'-': return 3;
    case U'×': return 4;
    case U'÷': return 5;
    case U'⌈': return 6;
    case U'⌊': return 7;
    case U'*': return 8;
    case U'⍟': return 9;
    case U'|': case U'∣': return 10;
    case U'!': return 11;
    case U'○': return 12;
    case U'~': return 14;
    case U'∨': return 15;
    case U'^': case U'∧': return 16;
    case U'⍱': return 17;
    case U'⍲': return 18;
    case U'<': return 19;
    case U'≤': return 20;
    case U'=': return 21;
    case U'≥': return 22;
    case U'>': return 23;
    case U'≠': return 24;
    case U'≡': return 30;
    case U'≢': return 31;
    case U'⍴': return 32;
    case U',': return 33;
    case U'⍪': return 34;
    case U'⍳': return 35;
    case U'↑': return 36;
    case U'↓': return 37;
    case U'?': return 38;
    case U'⍒': return 39;
    case U'⍋': return 40;
    case U'⍉': return 41;
    case U'⌽': return 42;
    case U'⊖': return 43;
    case U'∊': return 44;
    case U'⊥': return 45;
    case U'⊤': return 46;
    case U'⍎': return 47;
    case U'⍕': return 48;
    case U'⌹': return 49;
    case U'⊂': return 50;
    case U'⊃': return 51;
    case U'∪': return 52;
    case U'∩': return 53;
    case U'⍷': return 54;
    case U'⌷': return 55;
    case U'∘': return 56;
    case U'→': return 57;
    case U'⍞': return 60;
    case U'/': return 64;
    case U'⌿': return 65;
    case U'\\': return 66;
    case U'⍀': return 67;
    case U'¨': return 71;
    case U'⍣': return 72;
    case U'&': return 73;
    case U'⍨': return 74;
    case U'⌶': return 75;
    case U'⊣': return 82;
    case U'⊢': return 83;
    case U'⍠': return 84;
    case U'⍤': return 85;
    case U'⌸': return 89;
    case U';': return 100;
    case U'⍬': return 107;
    case U'\'': return CC_QUOTE;
    case U'⎕': return CC_QUAD;
    case U':': return CC_COLON;
    case U'¯': return CC_HIGH_MINUS;
    case U'∇': case U'⍵': case U'⍺': return CC_META;
    case U'⍝': return CC_LAMP;
    case U'⋄': return CC_DIAMOND;
    case U'.': return CC_DOT;
    case U'#': return CC_HASH;
    case U'←': return CC_ASSIGN;
    case U'{': return CC_BRACE_OPEN;
    case U'}': return CC_BRACE_CLOSE;
    case U'(': case U')': case U'[': case U']': return CC_BRACKET;
    default: return CC_OTHER;
  }
}

namespace {

inline char32_t char_at(const void* text, uint32_t width, size_t i) {
  switch (width) {
    case TEXT_W16: return static_cast<const char16_t*>(text)[i];
    case TEXT_W32: return static_cast<const char32_t*>(text)[i];
    default: return static_cast<const uint8_t*>(text)[i];
  }
}
inline size_t width_bytes(uint32_t width) { return width == TEXT_W16 ? 2 : width == TEXT_W32 ? 4 : 1; }
inline bool is_blank(char32_t c) { return c == U' ' || c == U'\t'; }

}  // namespace

size_t name_prefix_length(const void* text, uint32_t width, size_t n) {
  size_t i = 0;
  for (; i < n; ++i) {
    uint32_t k = char_class(char_at(text, width, i));
    if (k != CC_NAME && (i == 0 || k != CC_DIGIT)) break;
  }
  return i;
}

namespace {
const void* dotted_skip(const void* text, size_t length, uint32_t width, int, void*) {
  return static_cast<const uint8_t*>(text) + length * width_bytes(width);
}
}  // namespace

size_t scan_dotted_name(const void* text, size_t len, uint32_t width, DottedVisitor visitor, void* user) {
  const uint8_t* base = static_cast<const uint8_t*>(text);
  const size_t wb = width_bytes(width);
  size_t i = 0;
  for (;;) {
    const void* at_i = base + i * wb;
    size_t left = len - i;
    auto ch = [&](size_t k) { return k < left ? char_at(at_i, width, k) : char32_t(0); };
    bool dot_after = false;
    size_t clen = 0;
    int kind;
    if (left >= 2 && ch(0) == U'#' && ch(1) == U'#') {
      clen = 2;
      kind = DOT_PARENT;
    } else if (left >= 1 && ch(0) == U'#') {
      clen = 1;
      kind = DOT_ROOT;
    } else if (left >= 4 && ch(0) == U'⎕' && (ch(1) == U'S' || ch(1) == U's') &&
               (ch(2) == U'E' || ch(2) == U'e') && ch(3) == U'.') {
      clen = 3;
      kind = DOT_SE;
    } else {
      clen = name_prefix_length(at_i, width, left);
      if (!clen) return 0;
      kind = DOT_LAST;
    }
    dot_after = clen < left && ch(clen) == U'.';
    if (kind != DOT_LAST && !dot_after) return 0;  // # and ## need a dot
    if (kind == DOT_LAST && dot_after) kind = DOT_NAME_DOT;
    const void* next = visitor(at_i, clen, width, kind, user);
    size_t advanced = static_cast<size_t>(static_cast<const uint8_t*>(next) - base) / wb;
    if (advanced <= i || advanced > len) advanced = i + clen;
    i = advanced;
    if (kind == DOT_LAST) return i;
    if (i >= len || char_at(base, width, i) != U'.') return i;
    ++i;  // the dot; a component must follow
    if (i >= len) return 0;
  }
}

size_t scan_dotted_default(const void* text, uint32_t width, size_t len) {
  return scan_dotted_name(text, len, width, dotted_skip, nullptr);
}

int sysvar_number_of_text(const void* text, uint32_t width, size_t n) {
  if (n > QUADNAME_MAX_LEN) return -1;
  char32_t buf[QUADNAME_MAX_LEN];
  for (size_t i = 0; i < n; ++i) buf[i] = char_at(text, width, i);
  int row = quadname_find(buf, n);
  if (row < 0 || kQuadNames[row].cls != QNC_VARIABLE) return -1;
  return static_cast<int>(quadname_code(kQuadNames[row]));
}

// ---------------------------------------------------------------- scanner

namespace {

// The LineList reached 4095 entries.
struct ListFull {};

// The walk of the idiom tree over the tokens of a line. A token feeds its
// characters (a constant the character that stands for it); one that feeds
// nothing ends the walk. after_token() writes the marker of a completed
// phrase.
struct IdiomRecogniser {
  uint32_t state = 0;   // node of the tree; 0 the root
  int64_t start = -1;   // line position of the phrase's first token
  bool begins = false;  // this token began a phrase
  bool fed = false;     // this token fed the walk

  void reset() {
    state = 0;
    start = -1;
    begins = false;
  }
  void feed(char32_t c) { feed_seq(&c, 1); }
  // The characters of one token: a phrase may begin only at the first and
  // complete only at the last; a run that breaks off is tried once more
  // from the root.
  void feed_seq(const char32_t* s, size_t n) {
    fed = true;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool from_root = state == 0;
      uint32_t st = state;
      int32_t v = IDIOM_NONE;
      for (size_t i = 0; i < n; ++i) {
        v = idiom_tree_step(st, s[i]);
        if (v == IDIOM_NONE || (v == IDIOM_FIRST && i != 0)) {
          v = IDIOM_NONE;
          break;
        }
      }
      if (v != IDIOM_NONE) {
        state = st;
        if (v == IDIOM_FIRST) begins = true;
        return;
      }
      reset();
      if (from_root) return;
    }
  }
};

// The character a numeric constant feeds the idiom walk: 0, 1 and 0.5 (as
// U+00C1) when the constant is that scalar, else nothing (0).
bool dec_equals(const decconv::Dec128& x, double d) {
  if (decconv::dec_to_double(x) != d) return false;
  char a[40] = {}, b[40] = {};
  int pa = 0, pb = 0, sa = 0, sb = 0;
  decconv::dec_to_digits(x, 34, a, pa, sa);
  decconv::dec_to_digits(decconv::dec_from_double(d), 34, b, pb, sb);
  return pa == pb && sa == sb && std::memcmp(a, b, 34) == 0;
}
char32_t idiom_char_of_number(const NumValue& v) {
  for (auto [d, c] : {std::pair{0.0, U'0'}, std::pair{1.0, U'1'}, std::pair{0.5, U'\u00C1'}}) {
    if (v.kind == ET_DECF_DPD) {
      if (d == 0.0 ? decconv::dec_is_zero(v.dec) : dec_equals(v.dec, d)) return c;
    } else if (v.kind == ET_CMPX) {
      if (v.parts[0] == d && v.parts[1] == 0.0) return c;
    } else if (v.real == d) {
      return c;
    }
  }
  return 0;
}

constexpr uint32_t kMaxParenNesting = 256;

bool is_inner_product_left(uint8_t c) {
  if ((c >= 2 && c <= 12) || (c >= 14 && c <= 24) || (c >= 30 && c <= 55)) return true;
  switch (c) {
    case 82: case 83: case 56: case 57: case 58: case 59: case 60: case 64: case 65: case 66:
    case 67: case 71: case 74: case 75: case 84: case 85: case TK_QSF: case TK_QSO:
      return true;
    default:
      return false;
  }
}

class Scanner {
 public:
  Scanner(std::u32string text, const uint32_t* state, uint32_t* usage)
      : t_(std::move(text)), usage_(usage ? usage : local_usage_) {
    uint32_t depth = state ? state[0] : 0;
    depth_ = depth >= 256 ? 0 : depth;
    flags_ = state ? state[1] : 0;
    if (!usage) std::fill(local_usage_, local_usage_ + DFN_USAGE_WORDS, 0u);
  }

  Ref run();

 private:
  // Text access, bounded by the text's length.
  size_t n() const { return t_.size(); }
  char32_t ch(size_t k) const { return k < t_.size() ? t_[k] : char32_t(0); }
  bool has(size_t k) const { return k < t_.size(); }

  // The last token written (code byte as token_read reads it), 0 at the
  // eol; the markers of idioms are passed over.
  Token last_token() const {
    Token tk;
    uint32_t p = w_.pos();
    while (p > 3 && w_.bytes()[p - 1] == TK_IDIOM) p -= 3;
    if (p <= 1) {
      tk.code = TK_EOL;
      return tk;
    }
    token_read(w_.bytes().data(), p - 1, tk);
    return tk;
  }
  Token token_before(const Token& tk) const {
    Token b;
    if (tk.first <= 1) {
      b.code = TK_EOL;
      return b;
    }
    token_read(w_.bytes().data(), tk.first - 1, b);
    return b;
  }

  uint32_t entry_of(Ref node);
  bool dot_is_product(const Token& left) const;
  uint32_t intern_chars(const char32_t* s, size_t len, bool scalar);
  void error_token(const char32_t* s, size_t len) { w_.error_text(intern_chars(s, len, false)); }
  void error_char(char32_t c) { error_token(&c, 1); }

  void after_token();
  void number();
  bool number_run(int precision, std::vector<NumValue>& vals, size_t& end, size_t& bad_from, size_t& bad_len);
  void quote();
  void quad();
  void name();
  void colon();
  bool keyword();
  void meta();
  void assign();
  void brace(bool open);
  void bracket();
  void comment(uint32_t blanks);
  void diamond();
  void hash();
  void dot();

  std::u32string t_;
  size_t i_ = 0;
  TokenLineWriter w_;
  IdiomRecogniser idiom_;
  uint32_t local_usage_[DFN_USAGE_WORDS];
  uint32_t* usage_;
  uint32_t depth_ = 0;
  uint32_t stray_closes_ = 0;  // closes with no dfn open
  uint32_t flags_ = 0;
  bool cond_pending_ = false;
  bool mark_next_name_ = false;
  bool separator_seen_ = false;
  bool first_is_comment_ = false;
  bool ended_ = false;
  // Dotted chains.
  bool in_chain_ = false;
  uint32_t chain_start_ = 1;
  struct ChainSave {
    bool in_chain;
    uint32_t start;
    uint32_t paren;
  };
  std::vector<ChainSave> chains_;
  uint32_t rparen_at_ = 0;     // position of the last ) written
  uint32_t rparen_start_ = 0;  // and of its (
  // Indexing: for each [ open, the first byte of the name or chain it
  // indexes (kNoItem: something else); for the last ] written, the same.
  static constexpr uint32_t kNoItem = ~0u;
  std::vector<uint32_t> brackets_;
  uint32_t rbracket_at_ = 0;
  uint32_t rbracket_item_ = kNoItem;
};

// The LineList index of a node, adding it when the list does not hold it.
uint32_t Scanner::entry_of(Ref node) {
  Ref l = sysw(SW_LINE_LIST);
  if (!is_pocket_ref(l)) syserror(165);
  uint32_t count = tw_list_count(type_word(l));
  for (uint32_t k = 0; k < count; ++k)
    if (W(l, 3 + k) == node) return k;
  if (count >= LINELIST_MAX) throw ListFull{};
  return linelist_add(node);
}

// Interns a character constant (a scalar when asked and the text is one
// character) and returns its LineList index.
uint32_t Scanner::intern_chars(const char32_t* s, size_t len, bool scalar) {
  if (len > 0xFFFFFFFFu) TV_SIGNAL(EN_LIMIT, 0, "scan.c", __LINE__);
  bool one = scalar && len == 1;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_WCHAR32, one ? 0 : 1, static_cast<uint32_t>(one ? 1 : len)));
  char32_t* d = pocket_data_as<char32_t>(r.get(0));
  for (size_t k = 0; k < len; ++k) d[k] = s[k];
  Ref node = pocket_intern(INTERN_CREATE, r.get(0));
  return entry_of(node);
}

void Scanner::after_token() {
  Token last = last_token();
  if (in_chain_ && last.code != TK_NDOT) {
    uint32_t at = w_.pos();
    w_.nics(at - chain_start_);
    in_chain_ = false;
  }
  if (!in_chain_ && last.code != TK_NICS && last.code != TK_NDOT) {
    // A parenthesised item starts at its (.
    chain_start_ = last.code == TK_RIGHT_PAREN && last.first == rparen_at_ ? rparen_start_ : last.first;
  }
  if (!idiom_.fed) idiom_.reset();
  if (idiom_.begins) idiom_.start = last.first;
  idiom_.fed = idiom_.begins = false;
  const int32_t row = idiom_tree_value(idiom_.state);
  if (idiom_.start >= 0 && row >= 0) {
    // The marker covers the phrase's tokens, and a shorter phrase's marker
    // among them.
    const int64_t len = int64_t{w_.pos()} - idiom_.start;
    if (len > 255) TV_SIGNAL(EN_LIMIT, 0, "scan.c", __LINE__);
    w_.idiom(static_cast<uint8_t>(len), static_cast<uint8_t>(row));
  }
}

Ref Scanner::run() {
  size_t lead = 0;
  while (has(lead) && is_blank(ch(lead))) ++lead;
  w_.header().leading = lead < 256 ? static_cast<uint32_t>(lead) : 0;
  cond_pending_ = (flags_ & 0xFF) != 0;
  w_.header().script_check = static_cast<uint8_t>(flags_ >> 8);
  w_.header().carry[0] = static_cast<uint8_t>(flags_ >> 16);
  w_.header().carry[1] = static_cast<uint8_t>(flags_ >> 24);
  idiom_.reset();

  while (!ended_) {
    uint32_t blanks = 0;
    while (has(i_) && is_blank(ch(i_))) {
      ++i_;
      ++blanks;
    }
    char32_t c = ch(i_);
    // A character that ends an expression after a dangling namespace dot
    // ends the chain.
    if (in_chain_ && last_token().code == TK_NDOT &&
        (!has(i_) || c == U')' || c == U':' || c == U'[' || c == U']' || c == U'}' || c == U'→' ||
         c == U'⋄' || c == U'⍝'))
      in_chain_ = false;
    if (!has(i_)) break;
    uint32_t k = char_class(c);
    if (k == CC_OTHER) {
      error_char(c);
      ++i_;
      idiom_.reset();
    } else if (k < CC_DIGIT) {
      w_.code(static_cast<uint8_t>(k));
      idiom_.feed(c);
      ++i_;
    } else {
      switch (k) {
        case CC_DIGIT: case CC_HIGH_MINUS: number(); break;
        case CC_QUOTE: quote(); break;
        case CC_QUAD: quad(); break;
        case CC_NAME: name(); break;
        case CC_COLON: colon(); break;
        case CC_META: meta(); break;
        case CC_LAMP: comment(blanks); break;
        case CC_DIAMOND: diamond(); break;
        case CC_DOT:
          if (char_class(ch(i_ + 1)) == CC_DIGIT ||
              (ch(i_ + 1) == U'.' && char_class(ch(i_ + 2)) == CC_DIGIT))
            number();
          else
            dot();
          break;
        case CC_HASH: hash(); break;
        case CC_ASSIGN: assign(); break;
        case CC_BRACE_OPEN: brace(true); break;
        case CC_BRACE_CLOSE: brace(false); break;
        default: bracket(); break;
      }
    }
    after_token();
  }

  if (cond_pending_ && depth_ == 0) {
    w_.keyword(KW_COND_END);
    cond_pending_ = false;
  }
  if (depth_ > 0) w_.keyword(KW_DFN_CONTINUED);
  if (separator_seen_) w_.diamond();
  TokenLineHeader& h = w_.header();
  if (first_is_comment_) h.leading = 0;
  h.dfn_depth = depth_;
  h.stray_closes = static_cast<uint8_t>(stray_closes_);
  return w_.alloc();
}

// A run of numbers separated by blanks, from i_. Fills vals and the end of
// the run; when the first field is not a number (or overflows even the
// wider precision), bad_from/bad_len give the characters to keep as text.
bool Scanner::number_run(int precision, std::vector<NumValue>& vals, size_t& end, size_t& bad_from,
                         size_t& bad_len) {
  vals.clear();
  size_t p = i_;
  end = i_;
  for (;;) {
    size_t used = 0;
    NumValue v = numeric_scan_c32(&apl_scan_lists(), t_.data() + p, n() - p, used, precision);
    int err = errno;
    if (err == ENOMEM) TV_SIGNAL(EN_LIMIT, 0, "scan.c", __LINE__);
    if (err == EINVAL) {
      if (vals.empty()) {
        bad_from = p;
        bad_len = used ? used : 1;
        return false;
      }
      break;  // this field starts the next token
    }
    if (err == ERANGE) {
      bad_from = i_;
      bad_len = p + used - i_;
      vals.clear();
      return false;
    }
    vals.push_back(v);
    p += used;
    end = p;
    // Another number follows after blanks?
    size_t q = p;
    while (has(q) && is_blank(ch(q))) ++q;
    if (q == p) break;
    char32_t c = ch(q);
    bool starts = char_class(c) == CC_DIGIT || c == U'¯' ||
                  (c == U'.' && char_class(ch(q + 1)) == CC_DIGIT);
    if (!starts) break;
    p = q;
  }
  bad_len = 0;
  return true;
}

void Scanner::number() {
  std::vector<NumValue> vals;
  size_t end = i_, bad_from = 0, bad_len = 0;
  int precision = quad_fr() == PRECISION_DECIMAL ? PRECISION_DECIMAL : PRECISION_DOUBLE;
  bool ok = number_run(precision, vals, end, bad_from, bad_len);
  if (!ok && bad_len && bad_from == i_ && precision == PRECISION_DOUBLE && errno == ERANGE) {
    // Beyond the double range: the whole run as decimals.
    ok = number_run(PRECISION_DECIMAL, vals, end, bad_from, bad_len);
  }
  if (!ok) {
    idiom_.reset();
    error_token(t_.data() + bad_from, bad_len);
    i_ = bad_from + bad_len;
    return;
  }
  uint32_t kind = ET_FLOAT64;
  for (const NumValue& v : vals) {
    if (v.kind == ET_CMPX) kind = ET_CMPX;
    else if (v.kind == ET_DECF_DPD && kind != ET_CMPX) kind = ET_DECF_DPD;
  }
  uint32_t count = static_cast<uint32_t>(vals.size());
  if (vals.size() > 0xFFFFFFFu) TV_SIGNAL(EN_LIMIT, 0, "scan.c", __LINE__);
  LocalRoots r(1);
  r.set(0, pocket_alloc(kind, count == 1 ? 0 : 1, count));
  Ref data = pocket_data(r.get(0));
  for (uint32_t k = 0; k < count; ++k) {
    const NumValue& v = vals[k];
    if (kind == ET_FLOAT64) {
      at<double>(data)[k] = v.real;
    } else if (kind == ET_DECF_DPD) {
      at<decconv::Dec128>(data)[k] = v.dec;
    } else {
      double re = v.kind == ET_CMPX ? v.parts[0] : v.kind == ET_DECF_DPD ? decconv::dec_to_double(v.dec) : v.real;
      double im = v.kind == ET_CMPX ? v.parts[1] : 0.0;
      at<double>(data)[2 * k] = re;
      at<double>(data)[2 * k + 1] = im;
    }
  }
  Ref node = pocket_intern(INTERN_CREATE, r.get(0));
  uint32_t idx = entry_of(node);
  if (char32_t c = count == 1 ? idiom_char_of_number(vals[0]) : 0)
    idiom_.feed(c);
  else
    idiom_.reset();
  if (count == 1)
    w_.scalar_const(idx);
  else
    w_.vector_const(idx);
  i_ = end;
}

void Scanner::quote() {
  std::u32string s;
  size_t p = i_ + 1;
  for (;;) {
    if (!has(p)) {
      // No closing quote: the rest of the line is kept as text.
      g_scan_open_quote = true;
      error_token(t_.data() + i_, n() - i_);
      i_ = n();
      ended_ = true;
      idiom_.reset();
      return;
    }
    if (ch(p) == U'\'') {
      if (ch(p + 1) == U'\'' && has(p + 1)) {
        s.push_back(U'\'');
        p += 2;
        continue;
      }
      break;
    }
    s.push_back(ch(p));
    ++p;
  }
  if (s.empty())
    idiom_.feed_seq(U"''", 2);
  else if (s == U" ")
    idiom_.feed_seq(U"' '", 3);
  else
    idiom_.reset();
  w_.scalar_const(intern_chars(s.data(), s.size(), true));
  i_ = p + 1;
}

void Scanner::quad() {
  size_t len = name_prefix_length(t_.data() + i_ + 1, TEXT_W32, n() - i_ - 1);
  if (len == 0) {
    w_.code(TK_QUAD);
    idiom_.feed(U'⎕');
    ++i_;
    return;
  }
  int row = len <= QUADNAME_MAX_LEN ? quadname_find(t_.data() + i_ + 1, len) : -1;
  bool ok = row >= 0 && quadname_tokenises(kQuadNames[row]) &&
            !(kQuadNames[row].cls == QNC_VARIABLE && quadname_code(kQuadNames[row]) == 40);
  if (!ok) {
    // The ⎕ is kept as text and the name follows as an ordinary name.
    error_char(U'⎕');
    mark_next_name_ = true;
    ++i_;
    idiom_.reset();
    return;
  }
  std::u32string fed(1, U'⎕');
  for (const char16_t* s = kQuadNames[row].name; *s; ++s) fed += *s;
  idiom_.feed_seq(fed.data(), fed.size());
  w_.quad(static_cast<uint8_t>(quadname_code(kQuadNames[row])), quad_class_marker(kQuadNames[row].cls));
  i_ += 1 + len;
}

void Scanner::name() {
  size_t len = name_prefix_length(t_.data() + i_, TEXT_W32, n() - i_);
  if (len > 0xFFFFFFFu) TV_SIGNAL(EN_LIMIT, 0, "scan.c", __LINE__);
  Ref node = symtab_lookup(t_.data() + i_, static_cast<uint32_t>(len), 4, symbol_create, 0);
  w_.name(entry_of(node));
  i_ += len;
  idiom_.reset();
  if (mark_next_name_) {
    mark_next_name_ = false;
    error_char(U' ');
  }
}

void Scanner::colon() {
  Token last = last_token();
  bool at_statement_start = last.code == TK_EOL || last.code == TK_DIAMOND || last.code == TK_COLON;
  if (depth_ > 0 || w_.header().kw_head != 0 || at_statement_start) {
    if (keyword()) return;
    // Refused: the colon alone is the guard keyword.
    w_.keyword(KW_DFN_GUARD);
    if (depth_ == 0) mark_next_name_ = true;
    ++i_;
    return;
  }
  if (last.code == TK_NAME && last.first == 1) {
    w_.header().label = static_cast<int16_t>(last.value);
    w_.code(TK_COLON);
    ++i_;
    return;
  }
  error_char(U':');
  ++i_;
}

// Reads the keyword after the colon at i_; false when it is refused.
bool Scanner::keyword() {
  size_t from = i_ + 1;
  size_t len;
  if (ch(from) == U':' && has(from)) {
    len = 1;
  } else {
    len = name_prefix_length(t_.data() + from, TEXT_W32, n() - from);
  }
  if (len >= 32) return false;
  int row = kw_find_typed(t_.data() + from, len);
  if (row < 0) return false;
  uint32_t code = kw_code(kKeywords[row]);
  if (depth_ > 0 && (code < KW_DFN_OPEN || code > KW_DFN_CONTINUED)) return false;
  w_.keyword(static_cast<uint8_t>(code));
  i_ = from + len;
  if (depth_ == 0 && (code == KW_ELSEIF || code == KW_CASE || code == KW_CASELIST)) cond_pending_ = true;
  if (kw_keeps_rest_of_line(code)) {
    w_.script_rest(intern_chars(t_.data() + i_, n() - i_, false));
    i_ = n();
    ended_ = true;
  }
  return true;
}

void Scanner::meta() {
  char32_t c = ch(i_);
  bool twice = ch(i_ + 1) == c && has(i_ + 1);
  uint8_t m;
  uint32_t bit = 0;
  if (c == U'∇') {
    m = twice ? 5 : 2;
  } else if (c == U'⍵') {
    m = twice ? 4 : 1;
    bit = twice ? DFN_USES_WW : DFN_USES_OMEGA;
  } else {
    m = twice ? 3 : 0;
    bit = twice ? DFN_USES_AA : DFN_USES_ALPHA;
  }
  usage_[depth_] |= bit;
  w_.meta(m);
  const char32_t fed[2] = {c, c};
  idiom_.feed_seq(fed, twice ? 2 : 1);
  i_ += twice ? 2 : 1;
}

void Scanner::assign() {
  idiom_.feed(U'←');
  ++i_;
  Token last = last_token();
  if (last.code == TK_META && last.value == 0 && last.last == last.first + 1) {
    w_.truncate(last.first);
    w_.keyword(KW_DFN_ALPHA_DEF);
    usage_[depth_] |= DFN_ALPHA_DEFAULT;
    return;
  }
  w_.code(TK_LEFT_ARROW);
}

void Scanner::brace(bool open) {
  idiom_.feed(ch(i_));
  ++i_;
  if (open) {
    w_.keyword(KW_DFN_OPEN);
    depth_ = (depth_ + 1) & 0xFF;
    usage_[depth_] = 0;
    return;
  }
  uint32_t u = usage_[depth_];
  w_.keyword(u & DFN_USES_WW ? KW_DFN_CLOSE_OP2 : u & DFN_USES_AA ? KW_DFN_CLOSE_OP1 : KW_DFN_CLOSE);
  if (depth_ > 0) --depth_;
  else ++stray_closes_;
}

void Scanner::bracket() {
  char32_t c = ch(i_);
  idiom_.feed(c);
  ++i_;
  switch (c) {
    case U'(':
      if (chains_.size() >= kMaxParenNesting) TV_SIGNAL(EN_LIMIT, 0, "scan.c", __LINE__);
      chains_.push_back({in_chain_, chain_start_, w_.pos()});
      in_chain_ = false;
      ++g_scan_open_parens;
      w_.code(TK_LEFT_PAREN);
      return;
    case U')': {
      Token last = last_token();
      if (last.code == TK_LEFT_PAREN) {
        w_.truncate(last.first);
        error_char(U'(');
      }
      w_.code(TK_RIGHT_PAREN);
      --g_scan_open_parens;
      if (!chains_.empty()) {
        ChainSave s = chains_.back();
        chains_.pop_back();
        in_chain_ = s.in_chain;
        // A parenthesised item may start a chain: ( is its first byte.
        chain_start_ = in_chain_ ? s.start : s.paren;
        rparen_at_ = w_.pos() - 1;
        rparen_start_ = s.paren;
      }
      return;
    }
    case U'[': {
      ++g_scan_open_brackets;
      Token last = last_token();
      uint32_t item = kNoItem;
      if (last.code == TK_NAME || last.code == TK_META) item = last.first;
      if (last.code == TK_NICS) item = last.first - last.value;
      brackets_.push_back(item);
      w_.code(TK_AXIS);
      return;
    }
    default:
      --g_scan_open_brackets;
      w_.code(TK_RIGHT_BRACKET);
      rbracket_at_ = w_.pos() - 1;
      rbracket_item_ = kNoItem;
      if (!brackets_.empty()) {
        rbracket_item_ = brackets_.back();
        brackets_.pop_back();
      }
      return;
  }
}

void Scanner::comment(uint32_t blanks) {
  if (blanks) {
    if (w_.pos() == 1) first_is_comment_ = true;
    w_.white(blanks);
  } else if (w_.pos() == 1) {
    first_is_comment_ = true;
  }
  size_t from = i_ + 1, to = n();
  while (to > from && is_blank(ch(to - 1))) --to;
  w_.comment(intern_chars(t_.data() + from, to - from, false));
  i_ = n();
  ended_ = true;
  idiom_.reset();
}

void Scanner::diamond() {
  ++i_;
  if (cond_pending_ && depth_ == 0) {
    w_.keyword(KW_COND_END);
    cond_pending_ = false;
  }
  if (depth_ > 0) {
    w_.keyword(KW_DFN_DIAMOND);
    idiom_.feed(U'⋄');
    return;
  }
  w_.diamond();
  separator_seen_ = true;
  idiom_.reset();
}

void Scanner::hash() {
  bool twice = ch(i_ + 1) == U'#' && has(i_ + 1);
  w_.code(twice ? TK_PSPACE : TK_RSPACE);
  i_ += twice ? 2 : 1;
  idiom_.reset();
}

// A dot that no namespace reference can stand before or after: after the }
// of a dfn or before a {. After a name it is a chain, even before a
// primitive's symbol (ns.⍳ is ⍳ run in ns); f.g and f.× are read as an inner
// product when the line runs if f names a function then: what f is may
// change after the line is read.
bool Scanner::dot_is_product(const Token& left) const {
  if (left.code == TK_KEYWORD)
    return left.value == KW_DFN_CLOSE || left.value == KW_DFN_CLOSE_OP1 || left.value == KW_DFN_CLOSE_OP2;
  size_t k = i_;
  while (k < n() && is_blank(ch(k))) ++k;
  return k < n() && ch(k) == U'{';
}

void Scanner::dot() {
  ++i_;
  Token last = last_token();
  if (last.code == TK_RIGHT_BRACKET && last.first == rbracket_at_ && rbracket_item_ != kNoItem &&
      !dot_is_product(last) && w_.insert_code(rbracket_item_, TK_LEFT_PAREN)) {
    // refs[i].name is (refs[i]).name: the indexed item is the chain's first
    // link, in parentheses the detokeniser leaves out.
    w_.code(TK_RIGHT_PAREN);
    rparen_at_ = w_.pos() - 1;
    rparen_start_ = rbracket_item_;
    chain_start_ = rbracket_item_;
    rbracket_item_ = kNoItem;
    w_.ndot(w_.pos() - chain_start_);
    in_chain_ = true;
    idiom_.reset();
    return;
  }
  Token left = last.code == TK_NICS ? token_before(last) : last;
  if (is_inner_product_left(left.code) || (last.code != TK_NICS && dot_is_product(left))) {
    w_.code(TK_DOT);
    idiom_.feed(U'.');
    return;
  }
  if (last.code == TK_NICS) {
    chain_start_ = last.first - last.value;
    w_.truncate(last.first);
  }
  uint32_t at = w_.pos();
  w_.ndot(at - chain_start_);
  in_chain_ = true;
  idiom_.reset();
}

}  // namespace

int scan(const uint32_t* state, uint32_t* usage) {
  AplmonItemScope timing(APLMON_ITEM_SCAN, g_eng.aplmon);
  g_scan_open_parens = 0;
  g_scan_open_brackets = 0;
  g_scan_open_quote = false;
  Ref s = sys_slot(SLOT_RIGHT);
  if (!slot_pocket(s)) syserror(41);
  if (is_pocket_ref(slot_pocket(s)) && tw_kind(type_word(slot_pocket(s))) == KIND_SPECIAL &&
      g_acc_special_force)
    g_acc_special_force(s);
  Ref v = slot_pocket(s);
  if (!is_pocket_ref(v) || tw_kind(type_word(v)) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "scan.c", __LINE__);
  uint32_t n = pocket_count(v);
  std::u32string text(n, U' ');
  Ref d = pocket_data(v);
  switch (pocket_etype(v)) {
    case ET_CHAR8:
    case ET_WCHAR8:
      for (uint32_t k = 0; k < n; ++k) text[k] = at<uint8_t>(d)[k];
      break;
    case ET_WCHAR16:
      for (uint32_t k = 0; k < n; ++k) text[k] = at<char16_t>(d)[k];
      break;
    case ET_WCHAR32:
      for (uint32_t k = 0; k < n; ++k) text[k] = at<char32_t>(d)[k];
      break;
    default:
      if (n) TV_SIGNAL(EN_DOMAIN, 0, "scan.c", __LINE__);
      text.clear();
  }

  // Interrupts are held while the line is scanned.
  struct HoldInterrupts {
    int saved = g_interrupt_pending;
    HoldInterrupts() { g_interrupt_pending = 0; }
    ~HoldInterrupts() { g_interrupt_pending = saved | g_interrupt_pending; }
  } hold;

  slot_release(sys_slot(SLOT_FIRST));
  Ref line;
  try {
    Scanner sc(std::move(text), state, usage);
    line = sc.run();
  } catch (const ListFull&) {
    return SCAN_LIST_FULL;
  }
  slot_set(sys_slot(SLOT_FIRST), line);
  if (g_interrupt_pending && g_interrupts_enabled) {
    g_interrupt_pending = 0;  // delivered here, not again
    TV_SIGNAL(EN_INTERRUPT, 0, "scan.c", __LINE__);
  }
  return SCAN_OK;
}

int scan_session_line() {
  linelist_new();
  int r = scan(nullptr, nullptr);
  // A session line with an unbalanced quote runs nothing: it is given back
  // for correction (a stored function line keeps the error token).
  if (r == SCAN_OK && g_scan_open_quote) {
    slot_release(sys_slot(SLOT_FIRST));
    r = SCAN_OPEN_QUOTE;
  }
  // The index marks must not outlive the scan: the line runs next.
  linelist_trim();
  if (r == SCAN_OK) line_link_dfns(slot_pocket(sys_slot(SLOT_FIRST)));
  return r;
}

[[gnu::cold]] void scan_install() { g_services.scan_line = scan_session_line; }

}  // namespace tv
