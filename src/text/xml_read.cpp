// ⎕XML text to rows: one forward pass writes every kept character and
// marker pairs (a 0 cell and a marker code) for structure into one buffer; a
// second pass applies the whitespace rules in place; a third walks the
// buffer into rows. Open elements are a stack on the heap, so nesting costs
// no machine stack.
#include <string>

#include "engine/error.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "text/xml.h"

namespace tv {

bool xml_is_char(uint32_t c, bool esc_allowed) {
  if (c >= 0x20) return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  return c == 9 || c == 10 || c == 13 || (c == 0x1B && esc_allowed);
}

bool xml_name_start(uint32_t c) {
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

struct XmlProbeFailed {};

struct Open {
  size_t name_pos, name_len;
  int mode;
};

class Reader {
 public:
  Reader(const char32_t* s, size_t n, const XmlOptions& o, bool probe)
      : s_(s), n_(n), o_(o), probe_(probe) {}

  std::vector<XmlRow> run() {
    buf_.reserve(n_ + 64);
    parse();
    whitespace_pass();
    return build_rows();
  }

 private:
  const char32_t* s_;
  size_t n_, i_ = 0;
  const XmlOptions& o_;
  bool probe_;  // a fault throws XmlProbeFailed instead of signalling
  int32_t line_ = 1, column_ = 0;
  bool after_cr_ = false;
  uint32_t c_ = 0;  // the character being examined (0: end of text)
  std::vector<uint32_t> buf_;
  std::vector<Open> open_;
  int declared_ = WS_STRIP;

  [[noreturn]] void fail(int msgno) {
    if (probe_) throw XmlProbeFailed{};
    std::u16string pos;
    if (i_ >= n_) {
      pos = u" at end of text";
    } else if (i_ == 1) {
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

  uint32_t next() {
    if (i_ >= n_) return c_ = 0;
    uint32_t c = s_[i_++];
    if (!xml_is_char(c, o_.preserve_entities)) fail(113);
    if (c == 13) {
      ++line_;
      column_ = 0;
      after_cr_ = true;
      return c_ = c;
    }
    if (c == 10) {
      if (!after_cr_) ++line_, column_ = 0;
    } else {
      ++column_;
    }
    after_cr_ = false;
    return c_ = c;
  }

  void mark(uint32_t m) {
    buf_.push_back(0);
    buf_.push_back(m);
  }
  void skip_ws() {
    while (is_ws(c_)) next();
  }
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
    if (!xml_name_start(c_)) return 0;
    while (xml_name_char(c_)) {
      buf_.push_back(c_);
      ++k;
      next();
    }
    return k;
  }

  void parse() {
    declared_ = o_.whitespace;
    next();
    for (;;) {
      if (open_.empty()) skip_ws();
      if (!c_) break;
      if (c_ == '<') {
        next();
        markup();
      } else {
        char_data();
      }
    }
    mark(M_END);
    if (!open_.empty()) fail(125);
  }

  void markup() {
    if (c_ == '/') {
      next();
      size_t at = buf_.size();
      size_t k = name();
      if (!k) fail(146);
      if (open_.empty()) fail(124);
      Open e = open_.back();
      open_.pop_back();
      if (e.name_len != k || !std::equal(buf_.begin() + static_cast<ptrdiff_t>(at), buf_.end(),
                                         buf_.begin() + static_cast<ptrdiff_t>(e.name_pos)))
        fail(124);
      skip_ws();
      if (c_ != '>') fail(117);
      buf_.resize(at);
      mark(M_ELEMENT_END);
      declare(outer_mode());
      next();
    } else if (c_ == '?') {
      if (o_.markup) mark(M_PI_OPEN);
      size_t at = buf_.size();
      uint32_t quote = 0, prev = 0;
      size_t depth = 0;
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
    mark(M_TAG_OPEN);
    size_t at = buf_.size();
    size_t k = name();
    if (!k) fail(146);
    int mode = -1;
    for (;;) {
      skip_ws();
      if (c_ == '/') {
        next();
        if (c_ != '>') fail(117);
        mark(M_TAG_CLOSE);
        mark(M_ELEMENT_END);
        next();
        return;
      }
      if (c_ == '>') {
        if (mode < 0) mode = outer_mode();
        open_.push_back({at, k, mode});
        declare(mode);
        mark(M_TAG_CLOSE);
        next();
        return;
      }
      mark(M_ATTR_SEP);
      size_t name_at = buf_.size();
      size_t len = name();
      if (!len) fail(118);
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
        if (c_ == '&') buf_.push_back(reference());
        else buf_.push_back(c_);
      }
      if (space) {
        std::u32string v(buf_.begin() + static_cast<ptrdiff_t>(value_at), buf_.end());
        if (v == U"default") mode = o_.whitespace;
        else if (v == U"preserve") mode = WS_PRESERVE;
        else fail(147);
      }
      next();
    }
  }

  void char_data() {
    if (open_.empty()) fail(148);
    int brackets = 0;
    while (c_ && c_ != '<') {
      if (c_ == '&') {
        buf_.push_back(reference());
        brackets = 0;
      } else {
        if (c_ == '>' && brackets >= 2) fail(119);
        brackets = c_ == ']' ? brackets + 1 : 0;
        buf_.push_back(c_);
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
        uint32_t d = c_ - '0' < 10u ? c_ - '0'
                     : base == 16 && (c_ | 32) - 'a' < 6u ? (c_ | 32) - 'a' + 10
                                                          : 99;
        if (d >= base) fail(121);
        v = v * base + d;
        if (v >= (1ull << 32)) fail(122);
      }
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
    buf_.push_back(0x1B);
    buf_.insert(buf_.end(), nm.begin(), nm.end());
    return ';';
  }

  void whitespace_pass() {
    int active = o_.whitespace, declared = o_.whitespace, state = 2;
    size_t w = 0, last = SIZE_MAX;
    bool after_end = false;
    for (size_t r = 0;;) {
      uint32_t ch = buf_[r];
      if (ch) {
        ++r;
        if (ch == 13 || ch == kLineSeparator) {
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
        if (state == 1) buf_[w++] = ' ';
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
        if (after_end) active = declared;
        continue;
      }
      if ((m == M_TAG_OPEN || m == M_ELEMENT_END) && declared == WS_TRIM && last != SIZE_MAX) w = last;
      buf_[w++] = 0;
      buf_[w++] = m;
      if (m == M_END) break;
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

  std::vector<XmlRow> build_rows() {
    std::vector<XmlRow> rows;
    // Each element or markup opens at most two rows (itself and the text
    // before it), so the rows are reserved once.
    size_t opens = 0;
    for (size_t r = 0; r + 1 < buf_.size(); ++r) {
      if (buf_[r]) continue;
      uint32_t m = buf_[++r];
      opens += m == M_TAG_OPEN || m == M_PI_OPEN || m == M_COMMENT_OPEN || m == M_DECL_OPEN;
    }
    rows.reserve(2 * opens + 1);
    struct Frame {
      size_t row;
      int32_t bits;
    };
    std::vector<Frame> stack;
    enum { AFTER_START, HOLDS_TEXT, OTHER } state = OTHER;
    int32_t d = 0;
    auto release_text = [&] {
      if (state != HOLDS_TEXT) return;
      XmlRow data;
      data.level = d;
      data.type = XML_DATA;
      data.data.swap(rows[stack.back().row].data);
      rows.push_back(std::move(data));
    };
    // The characters from r up to the next marker.
    auto run_at = [&](size_t& r) {
      size_t e = r;
      while (buf_[e]) ++e;
      std::u32string s(buf_.begin() + static_cast<ptrdiff_t>(r), buf_.begin() + static_cast<ptrdiff_t>(e));
      r = e;
      return s;
    };
    for (size_t r = 0;;) {
      if (buf_[r]) {
        std::u32string text = run_at(r);
        if (!stack.empty()) stack.back().bits |= XML_DATA;
        if (state == AFTER_START) {
          rows[stack.back().row].data = std::move(text);
          state = HOLDS_TEXT;
        } else {
          XmlRow data;
          data.level = d;
          data.type = XML_DATA;
          data.data = std::move(text);
          rows.push_back(std::move(data));
          state = OTHER;
        }
        continue;
      }
      uint32_t m = buf_[r + 1];
      r += 2;
      switch (m) {
        case M_END: return rows;
        case M_TAG_OPEN: {
          release_text();
          if (!stack.empty()) stack.back().bits |= XML_CHILD_ELEMENTS;
          if (d == INT32_MAX) {
            MsgArg arg(u"");
            dmx_pending_args(&arg, 1);
            TV_SIGNAL(EN_DOMAIN, 112, "quadxml", 2);
          }
          XmlRow e;
          e.level = d;
          e.tag = run_at(r);
          while (buf_[r + 1] == M_ATTR_SEP) {
            r += 2;
            e.attrs.push_back(run_at(r));
          }
          r += 2;  // the tag's close
          stack.push_back({rows.size(), XML_ELEMENT});
          rows.push_back(std::move(e));
          ++d;
          state = AFTER_START;
          break;
        }
        case M_ELEMENT_END:
          rows[stack.back().row].type = stack.back().bits;
          stack.pop_back();
          --d;
          state = OTHER;
          break;
        case M_PI_OPEN:
        case M_COMMENT_OPEN:
        case M_DECL_OPEN: {
          release_text();
          int32_t type = m == M_PI_OPEN ? XML_PI : m == M_COMMENT_OPEN ? XML_COMMENT : XML_MARKUP;
          if (!stack.empty()) stack.back().bits |= type;
          XmlRow x;
          x.level = d;
          x.type = type;
          std::u32string text = buf_[r] ? run_at(r) : std::u32string();
          r += 2;  // the closing marker
          x.tag = (m == M_PI_OPEN ? U"?" : m == M_COMMENT_OPEN ? U"!--" : U"!") + text +
                  (m == M_PI_OPEN ? U"?" : m == M_COMMENT_OPEN ? U"--" : U"");
          rows.push_back(std::move(x));
          state = OTHER;
          break;
        }
        default: break;
      }
    }
  }
};

}  // namespace

std::vector<XmlRow> xml_parse(const char32_t* text, size_t n, const XmlOptions& o) {
  return Reader(text, n, o, false).run();
}

bool xml_is_single_markup(const std::u32string& tag) {
  std::u32string text = U"<" + tag + U">";
  XmlOptions o;
  o.whitespace = WS_PRESERVE;
  o.markup = true;
  try {
    std::vector<XmlRow> rows = Reader(text.data(), text.size(), o, true).run();
    return rows.size() == 1 && (rows[0].type == XML_PI || rows[0].type == XML_COMMENT || rows[0].type == XML_MARKUP) &&
           rows[0].tag == tag;
  } catch (const XmlProbeFailed&) {
    return false;
  }
}

}  // namespace tv
