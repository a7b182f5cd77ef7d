// The ⎕FMT format-string reader. See fmtspec.h.
#include "format/fmtspec.h"

#include <cerrno>

#include "base/error.h"
#include "format/numscan.h"

namespace tv {

namespace {

constexpr char32_t SPEC_APL_MINUS = U'\u00AF';

inline bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The closing delimiter of an opening one, or 0.
char32_t closing_of(char32_t c) {
  switch (c) {
    case U'<': return U'>';
    case U'\u2282': return U'\u2283';  // ⊂ ⊃
    case U'\u00A8': return U'\u00A8';  // ¨
    case U'\u235E': return U'\u235E';  // ⍞
    case U'\u2395': return U'\u2395';  // ⎕
    default: return 0;
  }
}

int deco_of(char32_t c) {
  switch (c) {
    case U'M': return DECO_M;
    case U'N': return DECO_N;
    case U'P': return DECO_P;
    case U'Q': return DECO_Q;
    case U'R': return DECO_R;
    case U'S': return DECO_S;
    default: return -1;
  }
}

uint32_t flag_of(char32_t c) {
  switch (c) {
    case U'B': return FMT_B;
    case U'C': return FMT_C;
    case U'L': return FMT_L;
    case U'Z': return FMT_Z;
    default: return 0;
  }
}

// T, X and inserted texts format no value; next() uses this to tell whether starting the string
// over could ever format a column.
inline bool takes_values(char32_t pattern) {
  return pattern == U'A' || pattern == U'E' || pattern == U'F' || pattern == U'G' || pattern == U'I';
}

}  // namespace

FmtReader::FmtReader(const char32_t* spec, size_t length, bool decimal_rules)
    : spec_(spec), length_(length), decimal_rules_(decimal_rules) {}

void FmtReader::fail(int line) const { TV_SIGNAL(EN_FORMAT, 0, "fmt", line); }

// Leaves pos_ on the character returned, so callers accept it with a plain ++pos_. Blanks inside
// delimited texts are kept, because read_text scans those without peek.
char32_t FmtReader::peek() {
  while (pos_ < length_ && spec_[pos_] == U' ') ++pos_;
  return pos_ < length_ ? spec_[pos_] : 0;
}

bool FmtReader::read_number(int32_t& n) {
  // n stays unset on this path, so callers may use it only after a true result.
  if (!is_digit(peek())) return false;
  int32_t v = 0;
  // peek also skips blanks between digits, so "1 2" reads as 12.
  while (is_digit(peek())) {
    // Checked before multiplying: 1637 can still take a 9 and give 16379, which is MAX_NUMBER,
    // while 1638 followed by another digit fails. This also keeps v far from overflow.
    if (v > 1637) fail(136);
    v = v * 10 + int32_t(spec_[pos_++] - U'0');
  }
  n = v;
  return true;
}

void FmtReader::read_text(std::u32string& out) {
  const char32_t close = closing_of(peek());
  if (!close) fail(136);
  // The text runs to the first closing character, with no nesting or escape, and may be empty.
  const size_t start = ++pos_;
  while (pos_ < length_ && spec_[pos_] != close) ++pos_;
  if (pos_ >= length_) fail(136);
  out.assign(spec_ + start, pos_ - start);
  ++pos_;
}

void FmtReader::read_value_text() {
  // The value: a number in APL syntax read as a decimal, 0 when absent.
  FmtNumber value;
  const char32_t c = peek();
  if (!closing_of(c)) {
    size_t used = 0;
    // The scanner is given only the characters before the next opening delimiter, so the text
    // itself is never read as part of the number.
    size_t end = pos_;
    while (end < length_ && !closing_of(spec_[end])) ++end;
    const size_t len = end - pos_;
    static const char32_t minus[] = {SPEC_APL_MINUS}, point[] = {U'.'}, expo[] = {U'E', U'e'};
    static const NumScanLists lists{{{1, minus}, {1, point}, {2, expo}, {0, nullptr}, {0, nullptr}}};
    const NumValue v = numeric_scan_c32(&lists, spec_ + pos_, len, used, PRECISION_DECIMAL);
    if (errno != 0 || used == 0) fail(136);
    // Anything but blanks left between the number and its text makes read_text fail, since it
    // expects a delimiter next.
    pos_ += used;
    if (v.kind == ET_DECF_DPD)
      value = fmt_number_of_decimal(v.dec);
    else if (v.kind == ET_FLOAT64)
      value = fmt_number_of_double(v.real);
    else
      fail(136);
  }
  std::u32string text;
  read_text(text);
  // The table outlives the phrase, and a group or the whole string may be read many times;
  // skipping known values keeps it from growing on each pass.
  for (const FmtValueText& e : values_)
    if (fmt_number_equal(e.value, value)) return;  // the first text stays
  try {
    values_.push_back({value, std::move(text)});
  } catch (const std::bad_alloc&) {
    TV_SIGNAL(EN_LIMIT, 0, "fmt", 142);
  }
}

// The text is pairs of a default symbol and its replacement: "*?" finds k = 2 and puts "?" in the
// SYM_OVERFLOW slot. Replacements stay in symbols_ for later phrases, as read_phrase resets only
// phrase_.
void FmtReader::apply_symbols(const std::u32string& pairs) {
  if (pairs.size() % 2) fail(136);
  // Must keep the order of FmtSymbol, since the index found here is the slot written. The lookup
  // uses these defaults even after a symbol was replaced.
  static const char32_t kSymbols[8] = {U'9', U'Z', U'*', U'.', U',', U'_', U'0', U' '};
  bool replaced[8] = {};
  for (size_t i = 0; i < pairs.size(); i += 2) {
    int k = 0;
    while (k < 8 && kSymbols[k] != pairs[i]) ++k;
    if (k == 8 || replaced[k]) fail(136);
    const bool g = phrase_.pattern == U'G';
    // The digit selectors and the blank can be replaced only for G, zero and comma only outside G,
    // the point only for F; "*" and "_" go with any pattern that gets here.
    if ((k == SYM_DIGIT || k == SYM_ZDIGIT || k == SYM_BLANK) && !g) fail(136);
    if ((k == SYM_ZERO || k == SYM_COMMA) && g) fail(136);
    if (k == SYM_POINT && phrase_.pattern != U'F') fail(136);
    replaced[k] = true;
    symbols_.c[k] = pairs[i + 1];
  }
  // Tested after all pairs, so a swap such as "9ZZ9" passes.
  if (symbols_.c[SYM_DIGIT] == symbols_.c[SYM_ZDIGIT]) fail(136);
}

// Reads one phrase into phrase_ (groups are opened and closed on the way).
void FmtReader::read_phrase() {
  // Each "(" pushes a group and starts over, so "2(3(I5" opens two groups before its phrase.
  for (;;) {
    phrase_ = FmtPhrase{};
    int32_t repeat;
    const bool has_repeat = read_number(repeat);
    if (peek() == U'(') {
      if (has_repeat && repeat == 0) fail(136);
      if (int(groups_.size()) >= MAX_GROUPS) fail(136);
      ++pos_;
      // remaining includes the pass now starting, and pos_ is where next() jumps back to for
      // another one.
      groups_.push_back({has_repeat ? repeat : 1, pos_});
      continue;
    }
    if (has_repeat) phrase_.repeat = repeat;
    break;
  }
  char32_t c = peek();
  // An insertion keeps pattern 0 and returns without validate(); it takes neither repeat count nor
  // qualifiers.
  if (closing_of(c)) {
    if (phrase_.repeat >= 0) fail(136);
    read_text(phrase_.text);
    return;
  }
  // Qualifiers.
  for (;;) {
    c = peek();
    if (!c) fail(136);
    if (const uint32_t f = flag_of(c)) {
      if (phrase_.flags & f) fail(136);
      phrase_.flags |= f;
      ++pos_;
      continue;
    }
    if (c == U'K') {
      if (phrase_.flags & FMT_K) fail(136);
      phrase_.flags |= FMT_K;
      ++pos_;
      const char32_t m = peek();
      const bool negative = m == SPEC_APL_MINUS || m == U'-';
      if (negative) ++pos_;
      if (!read_number(phrase_.k)) fail(136);
      if (negative) phrase_.k = -phrase_.k;
      continue;
    }
    // Unlike the other qualifiers, O may occur several times in a phrase, each adding a value.
    if (c == U'O') {
      phrase_.flags |= FMT_O;
      ++pos_;
      read_value_text();
      continue;
    }
    const int deco = deco_of(c);
    if (deco >= 0) {
      if (phrase_.decos & (1u << deco)) fail(136);
      phrase_.decos |= 1u << deco;
      ++pos_;
      read_text(phrase_.deco[deco]);
      continue;
    }
    break;
  }
  // The pattern.
  switch (c) {
    case U'A':
    case U'I':
    case U'T':
    case U'E':
    case U'F':
      phrase_.pattern = c;
      ++pos_;
      if (!read_number(phrase_.w)) fail(136);
      if (c == U'E' || c == U'F') {
        if (peek() != U'.') fail(136);
        ++pos_;
        if (!read_number(phrase_.d)) fail(136);
      }
      break;
    case U'X': {
      phrase_.pattern = c;
      ++pos_;
      const char32_t m = peek();
      const bool negative = m == SPEC_APL_MINUS || m == U'-';
      if (negative) ++pos_;
      if (!read_number(phrase_.w)) fail(136);
      if (negative) phrase_.w = -phrase_.w;
      break;
    }
    case U'G':
      phrase_.pattern = c;
      ++pos_;
      read_text(phrase_.text);
      break;
    default:
      fail(136);
  }
  // Has to wait for the pattern, because the rules for qualifiers and symbols depend on it.
  validate();
}

void FmtReader::validate() {
  FmtPhrase& p = phrase_;
  // An unwritten count is -1 and passes; only a written 0 fails.
  if (p.repeat == 0) fail(136);
  const bool plain = p.pattern == U'A' || p.pattern == U'T' || p.pattern == U'X';
  if (plain && (p.flags || p.decos)) fail(136);
  if ((p.flags & FMT_L) && (p.flags & FMT_Z)) fail(136);
  if (p.pattern == U'G' && (p.flags & (FMT_L | FMT_Z))) fail(136);
  // Comes before fmt_phrase_limits, which is given the symbols.
  if (p.decos & (1u << DECO_S)) apply_symbols(p.deco[DECO_S]);
  if (p.pattern == U'G') {
    if (p.text.empty()) fail(136);
  }
  if (!fmt_phrase_limits(p, symbols_, decimal_rules_)) fail(136);
}

bool FmtReader::next(bool cycle) {
  // phrase_ is left as it was, so the caller sees the same phrase again without any reading.
  if (repeat_left_ > 0) {
    --repeat_left_;
    return true;
  }
  for (;;) {
    char32_t c = peek();
    // While after_phrase_ is set only ",", ")" or the end may follow; once it is clear, a phrase
    // or the end must.
    if (after_phrase_) {
      if (c == U',') {
        ++pos_;
        after_phrase_ = false;
        c = peek();
        if (c == U',' || c == U')') fail(136);  // an empty phrase
        continue;
      }
      if (c == U')') {
        if (groups_.empty()) fail(136);
        Group& g = groups_.back();
        ++pos_;
        // With "2(I3,X1)" the first ")" leaves 1 and rereads from I3; the second leaves 0, drops
        // the group and keeps after_phrase_ set, so a separator must follow.
        if (--g.remaining > 0) {
          pos_ = g.open;
          after_phrase_ = false;
        } else {
          groups_.pop_back();
        }
        continue;
      }
      if (c != 0) fail(136);
    }
    if (c == 0) {
      if (!groups_.empty()) fail(136);
      if (!cycle) return false;
      if (!any_value_) fail(136);  // nothing here could ever format a column
      pos_ = 0;
      after_phrase_ = false;
      continue;
    }
    if (c == U',' || c == U')') fail(136);
    read_phrase();
    after_phrase_ = true;
    if (takes_values(phrase_.pattern)) any_value_ = true;
    // This return is the first use: 3I5 leaves 2 more, and an unwritten count leaves 0.
    repeat_left_ = (phrase_.repeat > 0 ? phrase_.repeat : 1) - 1;
    return true;
  }
}

}  // namespace tv
