// ⎕XML text to rows: one forward pass writes every kept character and
// marker pairs (a 0 cell and a marker code) for structure into one buffer; a
// second pass applies the whitespace rules in place; a third walks the
// buffer into rows. Open elements are a stack on the heap, so nesting costs
// no machine stack.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "text/scratch.h"
#include "text/strings.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "text/xml.h"

namespace tv {

// A 0 is refused here, which lets the reader use 0 for the end of the text and as the cell that
// starts a marker.
bool xml_is_char(uint32_t c, bool esc_allowed) {
  if (c >= 0x20) return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  return c == 9 || c == 10 || c == 13 || (c == 0x1B && esc_allowed);
}

bool xml_name_start(uint32_t c) {
  // The or with 32 folds upper case onto lower, and the unsigned subtraction rejects codes below
  // the letters: "@" (64) becomes 96, and 96 - 97 wraps to a huge number that fails the test
  // against 26.
  if (c < 0x80) return c == ':' || c == '_' || (c | 32) - 'a' < 26u;
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool xml_name_char(uint32_t c) {
  return xml_name_start(c) || c == '-' || c == '.' || c - '0' < 10u || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

namespace {

// The code in the second cell of a marker pair. M_MODE_PRESERVE must stay the highest, because
// whitespace_pass takes any code from 11 up as a mode change (11 + mode) and drops it, so xml_rows
// never meets one.
enum Marker : uint32_t {
  M_END = 0,
  M_PI_OPEN = 1,
  M_PI_CLOSE = 2,
  M_COMMENT_OPEN = 3,
  M_COMMENT_CLOSE = 4,
  M_DECL_OPEN = 5,
  M_DECL_CLOSE = 6,
  M_TAG_OPEN = 7,
  M_TAG_CLOSE = 8,
  M_ELEMENT_END = 9,
  M_ATTR_SEP = 10,
  M_MODE_PRESERVE = 11,  // + mode
};

bool is_ws(uint32_t c) { return c == 9 || c == 10 || c == 13 || c == 32 || c == kLineSeparator; }

// Thrown instead of an error signal when xml_is_single_markup merely tries a text out.
struct XmlProbeFailed {};

// Writes codes into an XmlCodes; the codes written become its size when the
// parse is done.
class CodeBuf {
 public:
  explicit CodeBuf(XmlCodes& store) : store_(store), b_(store.data()), cap_(store.cap) {}
  void clear() { n_ = 0; }
  void reserve(size_t n) {
    if (n > cap_) grow_to(n);
  }
  void finish() { store_.size = n_; }
  size_t size() const { return n_; }
  void resize(size_t n) { n_ = n; }  // shrinks only
  uint32_t* begin() { return b_; }
  uint32_t* end() { return b_ + n_; }
  uint32_t& operator[](size_t i) { return b_[i]; }
  void push_back(uint32_t c) {
    if (n_ == cap_) grow_to(2 * cap_ + 64);
    b_[n_++] = c;
  }
  template <class T>
  void append(const T* first, const T* last) {
    size_t k = static_cast<size_t>(last - first);
    if (n_ + k > cap_) grow_to(2 * (n_ + k) + 64);
    uint32_t* w = b_ + n_;
    for (size_t i = 0; i < k; ++i) w[i] = static_cast<uint32_t>(first[i]);
    n_ += k;
  }

 private:
  // The store is told how much is in use before it grows, and the cached pointer is fetched again
  // because the cells may move. Callers therefore keep offsets into the buffer, not pointers,
  // across a push or an append.
  void grow_to(size_t n) {
    store_.size = n_;
    store_.grow_to(n);
    cap_ = n;
    b_ = store_.data();
  }
  XmlCodes& store_;
  uint32_t* b_;
  size_t cap_, n_ = 0;
};

// An element whose end tag has not come yet. The name stays where the start tag wrote it, so the
// end tag can be compared with it; mode is the whitespace mode for its content.
struct Open {
  size_t name_pos, name_len;
  int mode;
};

template <class T>
class XmlReader {
 public:
  XmlReader(const T* s, size_t n, const XmlOptions& o, bool probe, XmlParse& out)
      : s_(s), n_(n), o_(o), probe_(probe), buf_(out.text) {}

  // The reserve is a first guess: markers can need more than the 64 spare cells, and the buffer
  // then grows by itself. The whitespace pass relies on the closing M_END pair that parse writes.
  void run() {
    buf_.clear();
    buf_.reserve(n_ + 64);
    parse();
    whitespace_pass();
    buf_.finish();
  }

 private:
  const T* s_;
  size_t n_, i_ = 0;
  const XmlOptions& o_;
  bool probe_;  // a fault throws XmlProbeFailed instead of signalling
  int32_t line_ = 1, column_ = 0;
  // Set after a carriage return, so that a linefeed right behind it does not count as a second
  // line.
  bool after_cr_ = false;
  uint32_t c_ = 0;  // the character being examined (0: end of text)
  CodeBuf buf_;
  std::vector<Open> open_;
  // The mode last written as a marker; declare writes a new one only when the mode differs.
  int declared_ = WS_STRIP;

  // The position is that of the character last read, or the end or the
  // start of the text; with at_char always that character's (an invalid
  // character is named where it stands, also as the first or the last).
  [[noreturn]] void fail(int msgno, bool at_char = false) {
    // A probe leaves here, before any message is built or error signalled.
    if (probe_) throw XmlProbeFailed{};
    std::u16string pos;
    if (!at_char && i_ >= n_) {
      pos = u" at end of text";
    } else if (!at_char && i_ == 1) {
      pos = u" at start of text";
    } else {
      std::string t = " at character " + std::to_string(i_) + " (line " + std::to_string(line_) +
                      ", column " + std::to_string(column_) + ")";
      pos.assign(t.begin(), t.end());
    }
    MsgArg arg(pos.c_str());
    dmx_pending_args(&arg, 1);
    TV_SIGNAL(EN_DOMAIN, msgno, "quadxml", 1);
  }

  [[gnu::always_inline]] uint32_t next() {
    // i_ stays at n_, so further calls keep returning 0 and loops can test c_ for the end.
    if (i_ >= n_) return c_ = 0;
    uint32_t c = static_cast<uint32_t>(s_[i_++]);
    // One unsigned comparison covers 0x20 to 0xD7FF; a smaller code wraps around and goes to
    // next_other.
    if (c - 0x20 <= 0xD7FFu - 0x20) {
      ++column_;
      after_cr_ = false;
      return c_ = c;
    }
    return next_other(c);
  }
  // A character other than a printable one below the surrogates.
  uint32_t next_other(uint32_t c) {
    if (!xml_is_char(c, o_.preserve_entities)) {
      // The column is advanced before failing, so the message points at the invalid character
      // itself.
      ++column_;
      fail(113, true);
    }
    if (c == 13) {
      ++line_;
      column_ = 0;
      after_cr_ = true;
      return c_ = c;
    }
    // For CR LF the CR has already moved to the new line, so the LF changes neither line nor
    // column. In CR LF LF the second LF counts again, as after_cr_ was cleared.
    if (c == 10) {
      if (!after_cr_) ++line_, column_ = 0;
    } else {
      ++column_;
    }
    after_cr_ = false;
    return c_ = c;
  }

  // After c_ went into the buffer: the run of characters that follows it
  // and that `plain` accepts goes into the buffer too, straight from the
  // text. Such characters are printable, so they only move the column.
  template <class Plain>
  size_t append_run(Plain plain) {
    // c_ is left unchanged, so the caller must still call next() to reach the character after the
    // run. No validity or line check happens here, hence `plain` must accept nothing outside 0x20
    // to 0xD7FF.
    size_t j = i_;
    while (j < n_ && plain(static_cast<uint32_t>(s_[j]))) ++j;
    size_t k = j - i_;
    if (k) {
      buf_.append(s_ + i_, s_ + j);
      column_ += static_cast<int32_t>(k);
      after_cr_ = false;
      i_ = j;
    }
    return k;
  }
  static bool printable(uint32_t c) { return c >= 0x20 && c <= 0xD7FF; }
  static bool name_start(uint32_t c) {
    return c < 0x80 ? c == ':' || c == '_' || (c | 32) - 'a' < 26u : xml_name_start(c);
  }
  static bool name_char(uint32_t c) { return c < 0x80 ? ascii_name_char(c) : xml_name_char(c); }
  static bool ascii_name_char(uint32_t c) {
    return (c | 32) - 'a' < 26u || c - '0' < 10u || c == '_' || c == ':' || c == '-' || c == '.';
  }

  // Text cells are never 0, so a 0 met at a cell boundary always starts a pair; both later passes
  // depend on that.
  void mark(uint32_t m) {
    buf_.push_back(0);
    buf_.push_back(m);
  }
  void skip_ws() {
    while (is_ws(c_)) next();
  }
  // The mode of the innermost open element, or the caller's option at the top level.
  int outer_mode() const { return open_.empty() ? o_.whitespace : open_.back().mode; }
  void declare(int mode) {
    if (mode != declared_) {
      mark(M_MODE_PRESERVE + static_cast<uint32_t>(mode));
      declared_ = mode;
    }
  }
  // A Name from c_ into the buffer; its length.
  size_t name() {
    size_t k = 0;
    if (!name_start(c_)) return 0;
    while (name_char(c_)) {
      buf_.push_back(c_);
      // For "abc" the loop pushes "a", the run adds "bc", and k becomes 3 in one turn. A name
      // character beyond ASCII ends the run and is taken by the next turn.
      k += 1 + append_run(ascii_name_char);
      next();
    }
    return k;
  }

  void parse() {
    declared_ = o_.whitespace;
    next();
    for (;;) {
      // Blanks between top-level items never reach the buffer; inside an element they do, and
      // whitespace_pass decides on them.
      if (open_.empty()) skip_ws();
      if (!c_) break;
      if (c_ == '<') {
        next();
        markup();
      } else {
        char_data();
      }
    }
    // The end marker goes in even for an empty text, which so becomes zero rows.
    mark(M_END);
    if (!open_.empty()) fail(125);
  }

  void markup() {
    if (c_ == '/') {
      next();
      // The closing name is written to the buffer only to compare it with the open element's name;
      // the resize to `at` below takes it out again.
      size_t at = buf_.size();
      size_t k = name();
      if (!k) fail(146);
      if (open_.empty()) fail(124);
      Open e = open_.back();
      // Popped before the mode is declared, so that outer_mode() gives the parent's mode.
      open_.pop_back();
      if (e.name_len != k || !std::equal(buf_.begin() + static_cast<ptrdiff_t>(at), buf_.end(),
                                         buf_.begin() + static_cast<ptrdiff_t>(e.name_pos)))
        fail(124);
      skip_ws();
      if (c_ != '>') fail(117);
      buf_.resize(at);
      mark(M_ELEMENT_END);
      // The mode marker must follow M_ELEMENT_END: whitespace_pass trims the text before the end
      // tag by the old mode and switches to the new one just after it.
      declare(outer_mode());
      next();
    } else if (c_ == '?') {
      if (o_.markup) mark(M_PI_OPEN);
      size_t at = buf_.size();
      uint32_t quote = 0, prev = 0;
      size_t depth = 0;
      // The instruction ends at a ">" that is outside quotes, not paired with an inner "<", and
      // directly after a "?". prev starts at 0, so the opening "?" does not count: "<?>" is still
      // unfinished.
      for (;;) {
        next();
        if (!c_) fail(115);
        if (quote) {
          if (c_ == quote) quote = 0;
        } else if (c_ == '\'' || c_ == '"') {
          quote = c_;
        } else if (c_ == '<') {
          ++depth;
        } else if (c_ == '>') {
          if (depth) {
            --depth;
          } else if (prev == '?') {
            break;
          }
        }
        buf_.push_back(c_);
        prev = c_;
      }
      buf_.resize(buf_.size() - 1);  // the final "?"
      if (o_.markup) mark(M_PI_CLOSE);
      else buf_.resize(at);
      next();
    } else if (c_ == '!') {
      bang();
    } else {
      start_tag();
    }
  }

  void bang() {
    size_t at = buf_.size();
    if (o_.markup) mark(M_DECL_OPEN);
    size_t text_at = buf_.size();
    static constexpr char32_t kCdata[] = U"[CDATA[";
    bool cdata = true, comment = true;
    uint32_t quote = 0;
    size_t depth = 0;
    // The text is stored as a declaration until its first characters show otherwise: "--" (k = 1)
    // makes it a comment, "[CDATA[" (k = 6) a CDATA section. The resize to `at` then removes the
    // declaration marker and what was stored.
    for (size_t k = 0;; ++k) {
      next();
      if (!c_) fail(114);
      cdata = cdata && k < 7 && c_ == kCdata[k];
      comment = comment && k < 2 && c_ == '-';
      if (cdata && k == 6) {
        buf_.resize(at);
        return cdata_section();
      }
      if (comment && k == 1) {
        buf_.resize(at);
        return comment_body();
      }
      if (quote) {
        if (c_ == quote) quote = 0;
      } else if (c_ == '\'' || c_ == '"') {
        quote = c_;
      } else if (c_ == '<') {
        // Nested markup is counted: in "<!DOCTYPE a [<!ELEMENT b ANY>]>" the inner "<" raises
        // depth to 1, the first ">" lowers it to 0, and the last ">" ends the declaration.
        ++depth;
      } else if (c_ == '>') {
        if (!depth) break;
        --depth;
      }
      buf_.push_back(c_);
    }
    if (o_.markup) mark(M_DECL_CLOSE);
    else buf_.resize(text_at);
    next();
  }

  void comment_body() {
    size_t at = buf_.size();
    if (o_.markup) mark(M_COMMENT_OPEN);
    uint32_t prev = 0;
    for (;;) {
      next();
      if (!c_) fail(110);
      buf_.push_back(c_);
      // Two hyphens must be followed by ">". prev starts at 0, so the hyphens of the opening do
      // not count: "<!---->" is an empty comment, but "<!--->" is not closed.
      if (c_ == '-' && prev == '-') {
        next();
        if (c_ == '>') break;
        if (!c_) fail(110);
        fail(116);
      }
      prev = c_;
    }
    buf_.resize(buf_.size() - 2);  // the final "--"
    if (o_.markup) mark(M_COMMENT_CLOSE);
    else buf_.resize(at);
    next();
  }

  void cdata_section() {
    if (open_.empty()) fail(148);
    // No marker is written, so the section joins the text around it: "a<![CDATA[<]]>b" becomes the
    // single run "a<b", under the same whitespace rules. `at` keeps a "]" from before the section
    // out of the test for "]]>".
    size_t at = buf_.size();
    for (;;) {
      next();
      if (!c_) fail(111);
      buf_.push_back(c_);
      size_t m = buf_.size();
      if (c_ == '>' && m - at >= 3 && buf_[m - 2] == ']' && buf_[m - 3] == ']') break;
    }
    buf_.resize(buf_.size() - 3);
    next();
  }

  void start_tag() {
    // The layout that xml_rows expects is M_TAG_OPEN, the name, then M_ATTR_SEP before each
    // attribute name and each value, then M_TAG_CLOSE.
    mark(M_TAG_OPEN);
    size_t at = buf_.size();
    size_t k = name();
    if (!k) fail(146);
    // -1 means that no xml:space was given and the mode is inherited.
    int mode = -1;
    // The attribute names of this tag (offsets into the buffer): each may
    // appear once. A set takes over from the list when a tag has many.
    std::vector<std::pair<size_t, size_t>> seen;
    std::unordered_set<std::u32string> many;
    for (;;) {
      skip_ws();
      if (c_ == '/') {
        next();
        if (c_ != '>') fail(117);
        // An empty element is never pushed on open_, and its mode is not declared because it has
        // no content.
        mark(M_TAG_CLOSE);
        mark(M_ELEMENT_END);
        next();
        return;
      }
      if (c_ == '>') {
        if (mode < 0) mode = outer_mode();
        open_.push_back({at, k, mode});
        // Declared before M_TAG_CLOSE, the marker at which whitespace_pass puts the mode into
        // force; attribute values before it are unaffected.
        declare(mode);
        mark(M_TAG_CLOSE);
        next();
        return;
      }
      mark(M_ATTR_SEP);
      size_t name_at = buf_.size();
      size_t len = name();
      if (!len) fail(118);
      // The first 16 names are compared one by one. The 17th moves them into the set, which is
      // then no longer empty and serves the rest of the tag.
      if (many.empty() && seen.size() < 16) {
        for (auto [at2, len2] : seen)
          if (len2 == len && std::equal(buf_.begin() + static_cast<ptrdiff_t>(at2),
                                        buf_.begin() + static_cast<ptrdiff_t>(at2 + len2),
                                        buf_.begin() + static_cast<ptrdiff_t>(name_at)))
            fail(140);
        seen.push_back({name_at, len});
      } else {
        if (many.empty())
          for (auto [at2, len2] : seen) many.emplace(buf_.begin() + at2, buf_.begin() + at2 + len2);
        if (!many.emplace(buf_.begin() + name_at, buf_.end()).second) fail(140);
      }
      static constexpr char32_t kSpace[] = U"xml:space";
      bool space = len == 9 && std::equal(buf_.begin() + static_cast<ptrdiff_t>(name_at), buf_.end(), kSpace);
      skip_ws();
      if (c_ != '=') fail(126);
      next();
      skip_ws();
      mark(M_ATTR_SEP);
      uint32_t quote = c_;
      if (quote != '\'' && quote != '"') fail(127);
      size_t value_at = buf_.size();
      for (;;) {
        next();
        if (!c_) fail(128);
        if (c_ == '<') fail(129);
        if (c_ == quote) break;
        if (c_ == '&') {
          // reference() may itself write to the buffer; its result is pushed afterwards. That
          // result is not tested, so "&lt;" or a referenced quote can stand in a value.
          buf_.push_back(reference());
        } else {
          buf_.push_back(c_);
          append_run([quote](uint32_t c) { return printable(c) && c != quote && c != '<' && c != '&'; });
        }
      }
      if (space) {
        std::u32string v(buf_.begin() + static_cast<ptrdiff_t>(value_at), buf_.end());
        // "default" goes back to the caller's option, not to the mode of the enclosing element.
        if (v == U"default") mode = o_.whitespace;
        else if (v == U"preserve") mode = WS_PRESERVE;
        else fail(147);
      }
      next();
    }
  }

  void char_data() {
    if (open_.empty()) fail(148);
    // The number of "]" read in a row. A literal "]]>" in text is a fault, while "]]&gt;" passes,
    // because a reference resets the count.
    int brackets = 0;
    while (c_ && c_ != '<') {
      if (c_ == '&') {
        buf_.push_back(reference());
        brackets = 0;
      } else {
        if (c_ == '>' && brackets >= 2) fail(119);
        brackets = c_ == ']' ? brackets + 1 : 0;
        buf_.push_back(c_);
        // A run without "]" after anything but "]" cannot end a "]]>".
        if (!brackets) append_run([](uint32_t c) { return printable(c) && c != '<' && c != '&' && c != ']'; });
      }
      next();
    }
  }

  // After "&": the character the reference stands for (c_ is left on the
  // semicolon).
  uint32_t reference() {
    next();
    if (c_ == '#') {
      next();
      uint32_t base = 10;
      if (c_ == 'x') {
        base = 16;
        next();
      }
      if (c_ == ';') fail(122);
      uint64_t v = 0;
      for (; c_ != ';'; next()) {
        // A character that is no digit gives 99, which fails in either base. The 0 at the end of
        // the text does so too, so the loop cannot run on past it.
        uint32_t d = c_ - '0' < 10u ? c_ - '0'
                     : base == 16 && (c_ | 32) - 'a' < 6u ? (c_ | 32) - 'a' + 10
                                                          : 99;
        if (d >= base) fail(121);
        v = v * base + d;
        // Checked at each digit: v is below 2^32 before the step, so v * 16 + 15 fits in 64 bits.
        // "&#x41;" goes 4, then 4 * 16 + 1 = 65, the letter A.
        if (v >= (1ull << 32)) fail(122);
      }
      // This also refuses "&#0;", which would otherwise put a 0 cell into the text and be read as
      // a marker.
      if (!xml_is_char(static_cast<uint32_t>(v), o_.preserve_entities)) fail(123);
      return static_cast<uint32_t>(v);
    }
    if (!xml_name_start(c_)) fail(120);
    std::u32string nm;
    while (xml_name_char(c_)) {
      nm.push_back(static_cast<char32_t>(c_));
      next();
    }
    if (c_ != ';') fail(120);
    if (nm == U"quot") return '"';
    if (nm == U"amp") return '&';
    if (nm == U"apos") return '\'';
    if (nm == U"lt") return '<';
    if (nm == U"gt") return '>';
    if (!o_.preserve_entities) return '?';
    // The escape and the name are written here and the caller pushes the returned ";".
    buf_.push_back(0x1B);
    buf_.append(nm.data(), nm.data() + nm.size());
    return ';';
  }

  void whitespace_pass() {
    // state is 2 at the start of a run, where blanks are dropped, 0 after a written character, and
    // 1 when blanks were skipped after one.
    int active = o_.whitespace, declared = o_.whitespace, state = 2;
    // w never overtakes r: the one cell written without being read is the space for skipped
    // blanks, and at least one blank was skipped for it. `last` is the position after the last
    // non-blank since the last kept marker, SIZE_MAX for none.
    size_t w = 0, last = SIZE_MAX;
    bool after_end = false;
    for (size_t r = 0;;) {
      uint32_t ch = buf_[r];
      if (ch) {
        ++r;
        if (ch == 13 || ch == kLineSeparator) {
          // CR LF, CR and LF each become one separator. Reading buf_[r] ahead stays in range
          // because a marker pair follows any text.
          if (buf_[r] == 10) ++r;
          ch = kLineSeparator;
        } else if (ch == 10) {
          ch = kLineSeparator;
        }
        after_end = false;
        if (active != WS_PRESERVE && is_ws(ch)) {
          if (state == 0) state = 1;
          continue;
        }
        // Blanks between words become one space, and those before a marker are never written: when
        // stripping, "  a   b " becomes "a b".
        if (state == 1) buf_[w++] = ' ';
        // Trimming drops just the leading blanks this way; after the first non-blank the rest is
        // kept as it stands.
        if (active == WS_TRIM) active = WS_PRESERVE;
        buf_[w++] = ch;
        if (!is_ws(ch)) last = w;
        state = 0;
        continue;
      }
      uint32_t m = buf_[r + 1];
      r += 2;
      if (m >= M_MODE_PRESERVE) {
        declared = static_cast<int>(m - M_MODE_PRESERVE);
        // Right after an element's end the mode takes effect at once; within a start tag it waits
        // for M_TAG_CLOSE.
        if (after_end) active = declared;
        continue;
      }
      // Cuts the trailing blanks that trimming let through: "  a  b  " was written as "a  b  " and
      // w moves back to just after "b".
      if ((m == M_TAG_OPEN || m == M_ELEMENT_END) && declared == WS_TRIM && last != SIZE_MAX) w = last;
      buf_[w++] = 0;
      buf_[w++] = m;
      if (m == M_END) break;
      // Attribute values and the text of markup keep their blanks; a closing marker brings the
      // declared mode back.
      if (m == M_PI_OPEN || m == M_COMMENT_OPEN || m == M_DECL_OPEN || m == M_TAG_OPEN) {
        active = WS_PRESERVE;
        state = 2;
      } else if (m != M_ATTR_SEP) {
        active = declared;
        state = 2;
      }
      last = SIZE_MAX;
      after_end = m == M_ELEMENT_END;
    }
    buf_.resize(w);
  }
};

}  // namespace

namespace {

thread_local XmlCodes g_kept_text;

}  // namespace

XmlParse::XmlParse() { take_buffer(text, g_kept_text); }

XmlParse::~XmlParse() { give_buffer(text, g_kept_text); }

const char* XmlParse::prefix(XmlTagForm f) {
  // Indexed by XmlTagForm, so the order must match the enum, as in suffix.
  static const char* const kPrefix[] = {"", "?", "!--", "!"};
  return kPrefix[f];
}

const char* XmlParse::suffix(XmlTagForm f) {
  static const char* const kSuffix[] = {"", "?", "--", ""};
  return kSuffix[f];
}

std::u32string XmlParse::range_text(const XmlRange& r) const {
  std::u32string s(r.len, U'\0');
  for (uint32_t i = 0; i < r.len; ++i) s[i] = static_cast<char32_t>(text.data()[r.at + i]);
  return s;
}

// A comment holding x gives "!--x--", which is what stands between "<" and ">" in the text.
std::u32string XmlParse::tag_text(XmlTagForm f, const XmlRange& r) const {
  std::u32string s;
  for (const char* p = prefix(f); *p; ++p) s.push_back(static_cast<char32_t>(*p));
  s += range_text(r);
  for (const char* p = suffix(f); *p; ++p) s.push_back(static_cast<char32_t>(*p));
  return s;
}

// The first text of an element is its own data when nothing else follows it
// in that element; otherwise it is a row of its own after the element's.
size_t xml_rows(const XmlParse& p, XmlRowSink* sink) {
  const uint32_t* buf = p.text.data();
  struct Frame {
    size_t row;
    // Text that follows, child elements and markup add to bits after the row has gone out; a
    // difference from shown is reported at the element's end.
    int32_t bits, shown;  // the element's type, and the type its row was given
  };
  std::vector<Frame> stack;
  std::vector<XmlRange> attrs;
  size_t rows = 0;
  int32_t d = 0;
  // The characters from r up to the next marker.
  auto run_at = [&](size_t& r) {
    size_t e = r;
    while (buf[e]) ++e;
    XmlRange t{r, static_cast<uint32_t>(e - r)};
    r = e;
    return t;
  };
  auto emit = [&](int32_t type, XmlTagForm form, XmlRange tag, XmlRange data) {
    if (sink) sink->row(d, type, form, tag, data, attrs);
    ++rows;
  };
  for (size_t r = 0;;) {
    if (buf[r]) {
      XmlRange text = run_at(r);
      if (!stack.empty()) stack.back().bits |= XML_DATA;
      attrs.clear();
      emit(XML_DATA, XML_TAG_NAME, XmlRange{}, text);
      continue;
    }
    uint32_t m = buf[r + 1];
    r += 2;
    switch (m) {
      case M_END: return rows;
      case M_TAG_OPEN: {
        if (!stack.empty()) stack.back().bits |= XML_CHILD_ELEMENTS;
        // The level is an int32_t, so deeper nesting is refused before ++d could overflow.
        if (d == INT32_MAX) {
          MsgArg arg(u"");
          dmx_pending_args(&arg, 1);
          TV_SIGNAL(EN_DOMAIN, 112, "quadxml", 2);
        }
        XmlRange tag = run_at(r);
        attrs.clear();
        while (buf[r + 1] == M_ATTR_SEP) {
          r += 2;
          attrs.push_back(run_at(r));
        }
        r += 2;  // the tag's close
        int32_t bits = XML_ELEMENT;
        XmlRange own;
        // Looks ahead without moving r. "<a>x</a>" gives one row of type 1 + 4 = 5. For
        // "<a>x<b/></a>" the row of a goes out with type 1, x gets its own row, and the end of a
        // reports 1 + 4 + 2 = 7.
        if (buf[r]) {
          size_t e = r;
          XmlRange text = run_at(e);
          if (buf[e + 1] == M_ELEMENT_END) {
            own = text;
            bits |= XML_DATA;
            r = e;
          }
        }
        // rows is still the index of the row about to be emitted, so this must come before emit.
        stack.push_back({rows, bits, bits});
        emit(bits, XML_TAG_NAME, tag, own);
        ++d;
        break;
      }
      case M_ELEMENT_END:
        if (sink && stack.back().bits != stack.back().shown) sink->element_type(stack.back().row, stack.back().bits);
        stack.pop_back();
        --d;
        break;
      case M_PI_OPEN:
      case M_COMMENT_OPEN:
      case M_DECL_OPEN: {
        int32_t type = m == M_PI_OPEN ? XML_PI : m == M_COMMENT_OPEN ? XML_COMMENT : XML_MARKUP;
        if (!stack.empty()) stack.back().bits |= type;
        XmlTagForm form = m == M_PI_OPEN ? XML_TAG_PI : m == M_COMMENT_OPEN ? XML_TAG_COMMENT : XML_TAG_DECL;
        // Markup without text still gets its row, with an empty range.
        XmlRange text = buf[r] ? run_at(r) : XmlRange{r, 0};
        r += 2;  // the closing marker
        attrs.clear();
        emit(type, form, text, XmlRange{});
        break;
      }
      default: break;
    }
  }
}

void xml_parse_into(const void* text, int width, size_t n, const XmlOptions& o, XmlParse& out) {
  switch (width) {
    case WIDTH_CHAR8: XmlReader<uint8_t>(static_cast<const uint8_t*>(text), n, o, false, out).run(); break;
    case WIDTH_CHAR16: XmlReader<uint16_t>(static_cast<const uint16_t*>(text), n, o, false, out).run(); break;
    // Any other width code is read as 4-byte characters.
    default: XmlReader<uint32_t>(static_cast<const uint32_t*>(text), n, o, false, out).run(); break;
  }
}

namespace {

// Rows as strings.
class RowsOf final : public XmlRowSink {
 public:
  RowsOf(const XmlParse& p, std::vector<XmlRow>& rows) : p_(p), rows_(rows) {}
  void row(int32_t level, int32_t type, XmlTagForm form, XmlRange tag, XmlRange data,
           const std::vector<XmlRange>& attrs) override {
    // Rows arrive in order, so a row's number is its index in the vector, which element_type
    // relies on.
    XmlRow& x = rows_.emplace_back();
    x.level = level;
    x.type = type;
    // A data row has an empty tag; an empty comment still gets its surrounding characters,
    // "!----".
    x.tag = tag.len || form != XML_TAG_NAME ? p_.tag_text(form, tag) : std::u32string();
    x.data = p_.range_text(data);
    for (const XmlRange& a : attrs) x.attrs.push_back(p_.range_text(a));
  }
  void element_type(size_t row, int32_t type) override { rows_[row].type = type; }

 private:
  const XmlParse& p_;
  std::vector<XmlRow>& rows_;
};

std::vector<XmlRow> rows_of(const XmlParse& p) {
  std::vector<XmlRow> rows;
  RowsOf sink(p, rows);
  xml_rows(p, &sink);
  return rows;
}

}  // namespace

std::vector<XmlRow> xml_parse(const char32_t* text, size_t n, const XmlOptions& o) {
  XmlParse p;
  xml_parse_into(text, WIDTH_CHAR32, n, o, p);
  return rows_of(p);
}

bool xml_is_single_markup(const std::u32string& tag) {
  std::u32string text = U"<" + tag + U">";
  XmlOptions o;
  // Blanks must survive for the comparison with the tag. Line ends are still unified, so a tag
  // with a linefeed reads back with code 13 and is refused.
  o.whitespace = WS_PRESERVE;
  o.markup = true;
  try {
    XmlParse p;
    XmlReader<char32_t>(text.data(), text.size(), o, true, p).run();
    std::vector<XmlRow> rows = rows_of(p);
    // The row count refuses a tag such as "!--a--><!--b--", which reads as two comments.
    return rows.size() == 1 && (rows[0].type == XML_PI || rows[0].type == XML_COMMENT || rows[0].type == XML_MARKUP) &&
           rows[0].tag == tag;
  } catch (const XmlProbeFailed&) {
    return false;
  }
}

}  // namespace tv
