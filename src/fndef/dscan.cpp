// The detokeniser.
//
// Spacing: every item leaves a class word, and the next item is preceded by
// one blank when that class word has the item's test bit. So two names get a
// blank between them, a name and a primitive none, and a dot after a number
// is set apart so that it cannot read as a decimal point.
#include "fndef/dscan.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/state.h"
#include "fndef/keywords.h"
#include "fndef/token.h"
#include "format/numtext.h"
#include "engine/aplmon.h"
#include "base/syserror.h"
#include "sysfn/quadnames.h"
#include "ws/pocket.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

namespace {

// Test bits and class words of the items.
constexpr uint32_t kPrimTest = 0x04, kPrimClass = 0x08;
constexpr uint32_t kNameTest = 0x10, kNameClass = 0x1A;
constexpr uint32_t kNumTest = 0x02, kNumClass = 0x1B;
constexpr uint32_t kCharTest = 0x01, kCharClass = 0x0B;
constexpr uint32_t kDotClass = 0x02;
constexpr uint32_t kSeparatorClass = 0x1F;

// Texts longer than this (not counting ¯) that end in zeros are written in
// E-form; a negative setting stands for 17.
int e_magnitude() {
  static const int m = [] {
    int64_t v = config_int_bounded("APL_CODE_E_MAGNITUDE", 34, -1, 34);
    if (v < 0) return -17;
    return static_cast<int>(v < 2 ? 2 : v);
  }();
  return m;
}

void append16(std::u32string& out, const char16_t* s) {
  for (; *s; ++s) out.push_back(*s);
}

// Rewrites a long integral text that ends in zeros as digits E exponent.
void e_form_long(std::u32string& num) {
  int mag = e_magnitude();
  bool strict = mag > 0;  // a positive setting also asks that E-form be shorter
  size_t limit = static_cast<size_t>(mag < 0 ? -mag : mag);
  size_t from = !num.empty() && num[0] == U'¯' ? 1 : 0;
  size_t len = num.size() - from;
  if (len <= limit || num.back() != U'0' || num.find(U'E') != std::u32string::npos) return;
  std::u32string digits;
  long point_shift = 0;
  bool after_point = false;
  for (size_t k = from; k < num.size(); ++k) {
    if (num[k] == U'.') {
      after_point = true;
      continue;
    }
    digits.push_back(num[k]);
    if (after_point) ++point_shift;
  }
  size_t lead = 0;
  while (lead + 1 < digits.size() && digits[lead] == U'0') ++lead;
  digits.erase(0, lead);
  size_t zeros = 0;
  while (zeros + 1 < digits.size() && digits[digits.size() - 1 - zeros] == U'0') ++zeros;
  long exponent = static_cast<long>(digits.size()) - 1 - point_shift;
  digits.resize(digits.size() - zeros);
  std::u32string e = num.substr(0, from);
  e.push_back(digits[0]);
  if (digits.size() > 1) {
    e.push_back(U'.');
    e.append(digits, 1);
  }
  e.push_back(U'E');
  if (exponent < 0) e.push_back(U'¯');
  for (char32_t c : std::to_string(exponent < 0 ? -exponent : exponent)) e.push_back(c);
  if (strict && e.size() >= num.size()) return;
  num = e;
}

void number_text(std::u32string& out, double x) {
  NumberWidths w;
  std::u32string t;
  append16(t, format_double(x, 17, false, 0, w));
  e_form_long(t);
  out += t;
}

void decimal_text(std::u32string& out, decconv::Dec128 x) {
  NumberWidths w;
  std::u32string t;
  append16(t, format_decimal(x, 34, false, 0, w));
  e_form_long(t);
  out += t;
}

void int_text(std::u32string& out, int64_t v) {
  char16_t buf[24];
  int_to_wide(v, APL_MINUS, buf);
  std::u32string t;
  append16(t, buf);
  e_form_long(t);
  out += t;
}

// The items of a numeric constant, separated by one blank.
void numeric_text(std::u32string& out, Ref c) {
  uint32_t n = pocket_count(c);
  Ref d = pocket_data(c);
  for (uint32_t k = 0; k < n; ++k) {
    if (k) out.push_back(U' ');
    switch (pocket_etype(c)) {
      case ET_BOOLEAN: out.push_back((at<uint8_t>(d)[k >> 3] >> (7 - (k & 7))) & 1 ? U'1' : U'0'); break;
      case ET_INT8: int_text(out, at<int8_t>(d)[k]); break;
      case ET_INT16: int_text(out, at<int16_t>(d)[k]); break;
      case ET_INT32: int_text(out, at<int32_t>(d)[k]); break;
      case ET_INT64: int_text(out, at<int64_t>(d)[k]); break;
      case ET_FLOAT64: number_text(out, at<double>(d)[k]); break;
      case ET_CMPX: {
        double re = at<double>(d)[2 * k], im = at<double>(d)[2 * k + 1];
        number_text(out, re);
        if (im != 0) {
          out.push_back(U'J');
          number_text(out, im);
        }
        break;
      }
      case ET_DECF_DPD: decimal_text(out, at<decconv::Dec128>(d)[k]); break;
      default: syserror(116);
    }
  }
}

char32_t char_item(Ref c, uint32_t k) {
  Ref d = pocket_data(c);
  switch (pocket_etype(c)) {
    case ET_CHAR8:
    case ET_WCHAR8: return at<uint8_t>(d)[k];
    case ET_WCHAR16: return at<char16_t>(d)[k];
    case ET_WCHAR32: return at<char32_t>(d)[k];
    default: syserror(116);
  }
}

bool is_char_type(uint32_t t) { return t == ET_CHAR8 || t == ET_WCHAR8 || t == ET_WCHAR16 || t == ET_WCHAR32; }

// The raw characters of a text constant (error tokens, comments, script
// rests); an empty numeric vector is an empty text.
void raw_text(std::u32string& out, Ref c) {
  uint32_t n = pocket_count(c);
  if (!is_char_type(pocket_etype(c))) {
    if (n) syserror(116);
    return;
  }
  for (uint32_t k = 0; k < n; ++k) out.push_back(char_item(c, k));
}

class Writer {
 public:
  Writer(Ref list, DscanPut put, void* user) : list_(list), put_(put), user_(user) {}

  Ref entry(uint32_t i) const {
    if (!is_pocket_ref(list_) || i >= tw_list_count(type_word(list_))) syserror(44);
    return W(list_, 3 + i);
  }
  Ref constant(uint32_t i) const {
    Ref c = W(entry(i), 5);
    if (!is_pocket_ref(c)) syserror(116);
    return c;
  }

  void item(const std::u32string& s, uint32_t test, uint32_t leaves) { item(s, (cls_ & test) != 0, leaves, true); }
  void item(const std::u32string& s, bool blank, uint32_t leaves, bool) {
    if (pending_) {
      std::u32string b(pending_, U' ');
      emit(b, false);
      pending_ = 0;
    }
    if (mark_next_) {
      // The column where this token's own text starts, after its blank.
      marked_ = col_ + (blank ? 1 : 0);
      mark_next_ = false;
    }
    emit(s, blank);
    cls_ = leaves;
  }
  void mark_next() {
    if (marked_ == ~0u) mark_next_ = true;
  }
  uint32_t marked() const { return marked_; }
  void emit(const std::u32string& s, bool blank) {
    put_(user_, s.data(), static_cast<uint32_t>(s.size()), blank);
    col_ += static_cast<uint32_t>(s.size()) + (blank ? 1 : 0);
  }

  Ref list_;
  DscanPut put_;
  void* user_;
  uint32_t cls_ = 0;
  uint32_t pending_ = 0;
  uint32_t col_ = 0;
  bool mark_next_ = false;
  uint32_t marked_ = ~0u;
};

}  // namespace

uint32_t dscan(Ref line, Ref list, DscanPut put, void* user, const DscanOptions& opts) {
  AplmonItemScope timing(APLMON_ITEM_DSCAN, g_eng.aplmon);
  if (!tl_is_current(line)) syserror(116);  // lines of the older layout are converted on load
  // Read the tokens into native memory first: writing never allocates, but
  // the sink may.
  std::vector<Token> toks;
  uint32_t n = tl_token_count(line);
  std::vector<uint8_t> bytes(tl_tokens(line), tl_tokens(line) + n);
  uint32_t end = opts.end ? opts.end + 1 : n;
  if (end > n) end = n;
  tl_split(bytes.data(), end, toks);

  Writer w(list, put, user);
  int32_t local_level = 0;
  int32_t* level = opts.indent_level ? opts.indent_level : &local_level;
  bool indent = opts.indent_level != nullptr && opts.start == 0;
  if (indent) w.pending_ = static_cast<uint32_t>(*level > 0 ? *level : 0) * opts.tab_stops;
  else if (opts.own_blanks > 0 && opts.start == 0) w.pending_ = static_cast<uint32_t>(opts.own_blanks);
  // The dfn depth at the start of what is written. The line's depth at its
  // start follows from its end depth, the braces it opens and closes, and the
  // closes the scanner found with no dfn open (they leave the depth at 0);
  // all of it counts modulo 256, as the scanner does. From there the braces
  // before the first written token are walked as the scanner walked them.
  int32_t dfn_depth = 0;
  {
    TokenLineHeader h;
    tl_header_read(tl_data(line), h);
    std::vector<Token> all;
    tl_split(bytes.data(), n, all);
    uint32_t d = h.dfn_depth - h.stray_closes;
    for (const Token& tk : all) {
      if (tk.code != TK_KEYWORD) continue;
      if (tk.value == KW_DFN_OPEN) --d;
      if (tk.value >= KW_DFN_CLOSE && tk.value <= KW_DFN_CLOSE_OP2) ++d;
    }
    d &= 0xFF;
    for (const Token& tk : all) {
      if (tk.first >= opts.start) break;
      if (tk.code != TK_KEYWORD) continue;
      if (tk.value == KW_DFN_OPEN) d = (d + 1) & 0xFF;
      if (tk.value >= KW_DFN_CLOSE && tk.value <= KW_DFN_CLOSE_OP2 && d > 0) --d;
    }
    dfn_depth = static_cast<int32_t>(d);
  }
  // (refs[i]).name reads as refs[i].name: the scanner makes the first into
  // the second, and the parentheses are not written.
  std::vector<uint32_t> hidden;
  {
    std::vector<Token> all;
    tl_split(bytes.data(), n, all);
    for (size_t k = 0; k + 4 < all.size(); ++k) {
      if (all[k].code != TK_LEFT_PAREN) continue;
      size_t m = k;
      for (int depth = 0; m < all.size(); ++m) {
        depth += all[m].code == TK_LEFT_PAREN ? 1 : all[m].code == TK_RIGHT_PAREN ? -1 : 0;
        if (!depth) break;
      }
      if (m + 1 >= all.size() || all[m + 1].code != TK_NDOT || all[m - 1].code != TK_RIGHT_BRACKET) continue;
      size_t j = m - 1;
      for (int depth = 0; j > k; --j) {
        depth += all[j].code == TK_RIGHT_BRACKET ? 1 : all[j].code == TK_AXIS ? -1 : 0;
        if (!depth) break;
      }
      const Token& item = all[k + 1];
      const bool one = j == k + 2 && (item.code == TK_NAME || item.code == TK_META);
      const bool chain = j > k + 2 && all[j - 1].code == TK_NICS && all[j - 1].first - all[j - 1].value == item.first;
      if (one || chain) {
        hidden.push_back(all[k].first);
        hidden.push_back(all[m].first);
      }
    }
  }
  bool first = true;
  for (size_t k = 0; k < toks.size(); ++k) {
    const Token& tk = toks[k];
    if (tk.code == TK_EOL || tk.first < opts.start) continue;
    if ((tk.code == TK_LEFT_PAREN || tk.code == TK_RIGHT_PAREN) &&
        std::find(hidden.begin(), hidden.end(), tk.first) != hidden.end()) {
      if (opts.position && tk.first <= opts.position && opts.position <= tk.last) w.mark_next();
      continue;
    }
    if (opts.position && tk.first <= opts.position && opts.position <= tk.last) w.mark_next();
    std::u32string s;
    switch (tk.code) {
      case TK_NAME: {
        Ref node = w.entry(tk.value);
        Ref a = symbol_name_address(node);
        if (type_word(node) & SYM_UTF16) {
          for (const char16_t* p = at<char16_t>(a); *p; ++p) s.push_back(*p);
        } else {
          for (const uint8_t* p = at<uint8_t>(a); *p; ++p) s.push_back(*p);
        }
        if (first && k + 1 < toks.size() && toks[k + 1].code == TK_COLON) {
          // A label: written at the line's start, the indentation after it.
          uint32_t pend = w.pending_;
          w.pending_ = 0;
          w.item(s, kNameTest, kNameClass);
          w.pending_ = pend;
        } else {
          w.item(s, kNameTest, kNameClass);
        }
        break;
      }
      case TK_QSF: case TK_QSV: case TK_QSC: case TK_QSO: {
        const char16_t* q = quadname_text(tk.value, quad_marker_class(tk.code));
        if (*q) append16(s, q);
        else s = U"⎕NONCE";
        w.item(s, kNameTest, kNameClass);
        break;
      }
      case TK_META: {
        static const char32_t* const kMeta[6] = {U"⍺", U"⍵", U"∇", U"⍺⍺", U"⍵⍵", U"∇∇"};
        s = tk.value < 6 ? kMeta[tk.value] : U"∇";
        w.item(s, kNameTest, kNameClass);
        break;
      }
      case TK_PSPACE: w.item(U"##", kNameTest, kNameClass); break;
      case TK_RSPACE: w.item(U"#", kNameTest, kNameClass); break;
      case TK_ZILDE: w.item(U"⍬", kNameTest, kNameClass); break;
      case TK_VECTOR_CONST:
      case TK_SCALAR_CONST: {
        Ref c = w.constant(tk.value);
        if (is_char_type(pocket_etype(c))) {
          s.push_back(U'\'');
          uint32_t m = pocket_count(c);
          for (uint32_t j = 0; j < m; ++j) {
            char32_t ch = char_item(c, j);
            s.push_back(ch);
            if (ch == U'\'') s.push_back(ch);
          }
          s.push_back(U'\'');
          w.item(s, kCharTest, kCharClass);
        } else {
          numeric_text(s, c);
          w.item(s, kNumTest, kNumClass);
        }
        break;
      }
      case TK_ERR:
        raw_text(s, w.constant(tk.value));
        w.item(s, kCharTest, kCharClass);
        break;
      case TK_OOATT:
        raw_text(s, w.constant(tk.value));
        w.item(s, false, kCharClass, true);
        break;
      case TK_COMMENT:
        s.push_back(U'⍝');
        raw_text(s, w.constant(tk.value));
        w.item(s, false, kCharClass, true);
        break;
      case TK_WHITE:
        w.item(std::u32string(tk.value, U' '), false, 0, true);
        break;
      case TK_DOT:
      case TK_NDOT:
        w.item(U".", w.cls_ == kNumClass, kDotClass, true);
        break;
      case TK_COLON: {
        uint32_t used = w.col_;
        uint32_t pend = w.pending_;
        w.pending_ = 0;
        w.item(U":", kPrimTest, kPrimClass);
        w.pending_ = pend > used + 1 ? pend - used - 1 : 0;
        break;
      }
      case TK_DIAMOND: {
        bool last = k + 1 == toks.size() && end == n;
        if (!last) w.item(U"⋄", true, kSeparatorClass, true);
        break;
      }
      case TK_KEYWORD: {
        KeywordRecord rec{nullptr, nullptr, tk.value, 0, nullptr};
        bool known = kw_lookup(rec);
        if (known && kw_own_step(rec) < 0 && indent) {
          if (*level > 0) --*level;
          if (first && w.pending_ >= opts.tab_stops) w.pending_ -= opts.tab_stops;
        }
        std::u32string text;
        if (known) append16(text, rec.display);
        else text = U":Nonce";
        uint32_t leaves = known ? rec.spacing >> 8 : 0x1F;
        // Outside a dfn a bare colon followed by a name would read back as
        // the keyword of that name: keep them apart.
        if (dfn_depth <= 0 && (tk.value == KW_DFN_GUARD || tk.value == KW_DFN_ERROR_GUARD)) leaves = 0x1F;
        if (!text.empty()) w.item(text, (w.cls_ & (rec.spacing & 0xFF)) != 0 || !known, leaves, true);
        if (tk.value == KW_DFN_OPEN) dfn_depth = (dfn_depth + 1) & 0xFF;
        if (tk.value >= KW_DFN_CLOSE && tk.value <= KW_DFN_CLOSE_OP2 && dfn_depth > 0) --dfn_depth;
        if (known && indent) *level += kw_next_step(rec);
        break;
      }
      case TK_IDIOM: case TK_NICS: case TK_ICS: case TK_NOP: case TK_LONG:
        break;
      default:
        if (tk.code < 112 && kTokenGlyphs[tk.code]) {
          s.push_back(kTokenGlyphs[tk.code]);
          // A name right after a bare ⎕ is set apart: ⎕ an must not read
          // back as the system name ⎕AN.
          w.item(s, kPrimTest, tk.code == TK_QUAD ? kNameClass : kPrimClass);
        }
        break;
    }
    if (tk.code != TK_IDIOM && tk.code != TK_NICS) first = false;
    if (opts.token_written) opts.token_written(user, tk.code, tk.value);
  }
  return w.marked() != ~0u ? w.marked() : w.col_;
}

void dscan_append(void* user, const char32_t* text, uint32_t count, bool blank_before) {
  auto* o = static_cast<std::u32string*>(user);
  if (blank_before) o->push_back(U' ');
  o->append(text, count);
}

std::u32string dscan_text(Ref line) {
  std::u32string out;
  dscan(line, sysw(SW_LINE_LIST), dscan_append, &out);
  return out;
}

}  // namespace tv
