// ⎕XML: the handler, its options, the matrix built from rows, and the
// matrix written back as text.
#include <cmath>
#include <cstring>
#include <string>

#include "base/error.h"
#include "format/display.h"
#include "ops/variant.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "sysfn/values.h"
#include "text/scratch.h"
#include "text/strings.h"
#include "text/xml.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

[[noreturn]] void fail_msg(int msgno, const std::u16string& pos, int line) {
  MsgArg arg(pos.c_str());
  dmx_pending_args(&arg, 1);
  TV_SIGNAL(EN_DOMAIN, msgno, "quadxml", line);
}

bool is_ws(uint32_t c) { return c == 9 || c == 10 || c == 13 || c == 32 || c == kLineSeparator; }

Ref chars_vector(const char32_t* s, size_t n) { return chars_vector_narrow(s, n); }

Ref empty_chars() {
  Ref e = shared_empty_char();
  pocket_ref(e);
  return e;
}

// The text of a simple character scalar or vector; false for anything else.
bool cell_text(Ref v, std::u32string& out) {
  if (!is_simple_char(v) || pocket_rank(v) > 1) return false;
  uint32_t n = pocket_count(v);
  out.resize(n);
  chars_copy(out.data(), WIDTH_CHAR32, at<char>(pocket_data(v)), static_cast<int>(pocket_etype(v)), n);
  return true;
}

bool is_numeric_scalar(Ref v) {
  double x = 0;
  return is_array_value(v) && pocket_kind(v) == KIND_SIMPLE && pocket_rank(v) == 0 && number_at(v, 0, x);
}

// ---- options ---------------------------------------------------------------

void options_from_left(XmlOptions& o) {
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  if (!is_pocket_ref(l)) return;
  auto bad = [] { fail_msg(107, u"", 10); };
  if (!is_array_value(l) || pocket_kind(l) != KIND_NESTED || pocket_rank(l) != 1) bad();
  uint32_t n = pocket_count(l);
  const Ref* items = at<Ref>(pocket_data(l));
  auto apply = [&](Ref name, Ref value) {
    std::u32string nm, v;
    if (!cell_text(name, nm) || !cell_text(value, v)) bad();
    int which = nm == U"whitespace" ? 0 : nm == U"markup" ? 1 : nm == U"unknown-entity" ? 2 : -1;
    if (which < 0) fail_msg(149, u"", 11);
    int val = v == U"preserve" ? 0 : v == U"strip" ? 1 : v == U"trim" ? 2 : v == U"replace" ? 3 : -1;
    if (val < 0) fail_msg(150, u"", 12);
    if (which == 0 && val <= 2) o.whitespace = val;
    else if (which == 1 && val <= 1) o.markup = val == 0;
    else if (which == 2 && (val == 0 || val == 3)) o.preserve_entities = val == 0;
    else fail_msg(150, u"", 13);
  };
  if (n && is_pocket_ref(items[0]) && pocket_kind(items[0]) == KIND_SIMPLE) {
    if (n != 2) bad();
    apply(items[0], items[1]);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref p = items[i];
    if (!is_array_value(p) || pocket_kind(p) != KIND_NESTED || pocket_rank(p) != 1 || pocket_count(p) != 2) bad();
    apply(at<Ref>(pocket_data(p))[0], at<Ref>(pocket_data(p))[1]);
  }
}

// ---- text to matrix --------------------------------------------------------

// Texts that repeat (tag and attribute names, short values) are made once
// and shared: a table from the text to the cell that holds its first copy.
// The table keeps cell positions rather than references, since the arrays
// may move while the matrix is built.
class SharedTexts {
 public:
  static constexpr uint32_t kLongest = 32;
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Where {
    uint32_t cell = kNone, attr = kNone;  // the matrix's cell, and the cell within its attribute matrix
  };

  // A table of at most 4096 slots, fewer for a matrix of few rows: a small
  // text is not worth clearing a large table for.
  SharedTexts(const XmlParse& p, uint32_t rows) : p_(p) {
    while (slots_ < kMostSlots && slots_ < 2ull * rows) slots_ *= 2;
    table_.resize(slots_);
  }

  // Where the same text sits already (cell kNone if nowhere); remembers
  // `here` for it otherwise.
  Where find_or_note(XmlRange r, XmlTagForm form, Where here) {
    if (r.len > kLongest) return {};
    const uint32_t* s = p_.text.data() + r.at;
    uint32_t h = 2166136261u ^ form;
    for (uint32_t i = 0; i < r.len; ++i) h = (h ^ s[i]) * 16777619u;
    Entry& e = table_[h & (slots_ - 1)];
    if (e.where.cell != kNone && e.hash == h && e.len == r.len && e.form == form && same(s, p_.text.data() + e.at, r.len))
      return e.where;
    e = Entry{h, r.at, r.len, form, here};
    return {};
  }

 private:
  static constexpr uint32_t kMostSlots = 4096;
  struct Entry {
    uint32_t hash = 0;
    size_t at = 0;
    uint32_t len = 0;
    XmlTagForm form = XML_TAG_NAME;
    Where where;
  };
  // Short texts compare faster in line than through a library call.
  static bool same(const uint32_t* a, const uint32_t* b, uint32_t n) {
    uint32_t diff = 0;
    for (uint32_t i = 0; i < n; ++i) diff |= a[i] ^ b[i];
    return !diff;
  }
  const XmlParse& p_;
  uint32_t slots_ = 16;
  std::vector<Entry> table_;
};

template <class T>
void put_codes(T* d, const char* pre, size_t np, const uint32_t* s, uint32_t n, const char* suf, size_t ns) {
  for (size_t i = 0; i < np; ++i) *d++ = static_cast<T>(static_cast<uint8_t>(pre[i]));
  for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<T>(s[i]);
  d += n;
  for (size_t i = 0; i < ns; ++i) *d++ = static_cast<T>(static_cast<uint8_t>(suf[i]));
}

// A character vector of a range of the parse (a markup tag with its kind's
// characters around it), at the narrowest width that holds it.
Ref range_chars(const XmlParse& p, XmlRange r, XmlTagForm form) {
  const char* pre = XmlParse::prefix(form);
  const char* suf = XmlParse::suffix(form);
  size_t np = std::strlen(pre), ns = std::strlen(suf), n = np + r.len + ns;
  if (!n) return empty_chars();
  const uint32_t* s = p.text.data() + r.at;
  uint32_t top = 0;
  for (uint32_t i = 0; i < r.len; ++i) top |= s[i];
  uint32_t t = top < 256 ? ET_WCHAR8 : top < 65536 ? ET_WCHAR16 : ET_WCHAR32;
  Ref v = pocket_alloc(t, 1, static_cast<uint32_t>(n));
  void* d = at<char>(pocket_data(v));
  if (t == ET_WCHAR8) put_codes(static_cast<uint8_t*>(d), pre, np, s, r.len, suf, ns);
  else if (t == ET_WCHAR16) put_codes(static_cast<uint16_t*>(d), pre, np, s, r.len, suf, ns);
  else put_codes(static_cast<uint32_t*>(d), pre, np, s, r.len, suf, ns);
  return v;
}

// Fills the result matrix row by row. An element's type cell is written
// when the element ends.
class MatrixRows final : public XmlRowSink {
 public:
  using Where = SharedTexts::Where;

  MatrixRows(const XmlParse& p, LocalRoots& keep, uint32_t rows) : p_(p), keep_(keep), shared_(p, rows) {}

  void row(int32_t level, int32_t type, XmlTagForm form, XmlRange tag, XmlRange data,
           const std::vector<XmlRange>& attrs) override {
    uint32_t c = 5 * row_++;
    put(c, scalar_int(level));
    put(c + 1, text(tag, form, {c + 1, SharedTexts::kNone}));
    put(c + 2, text(data, XML_TAG_NAME, {c + 2, SharedTexts::kNone}));
    uint32_t k = static_cast<uint32_t>(attrs.size() / 2);
    if (!k && no_attrs_ != SharedTexts::kNone) {
      put(c + 3, fetch({no_attrs_, SharedTexts::kNone}));
    } else {
      // The attribute matrix is placed first, so a text shared from it is
      // found through the matrix like any other.
      put(c + 3, matrix_alloc(ET_NESTED, k, 2));
      std::memset(at<uint32_t>(pocket_data(cell(c + 3))), 0, 4ull * (k ? 2 * k : 1));
      if (!k) {
        Ref e = empty_chars();
        W(pocket_data(cell(c + 3)), 0) = e;
        no_attrs_ = c + 3;
      }
      for (uint32_t i = 0; i < 2 * k; ++i) {
        Ref v = text(attrs[i], XML_TAG_NAME, {c + 3, i});
        W(pocket_data(cell(c + 3)), i) = v;
      }
    }
    put(c + 4, scalar_int(type));
  }

  void element_type(size_t row, int32_t type) override {
    uint32_t c = 5 * static_cast<uint32_t>(row) + 4;
    Ref old = cell(c);
    put(c, 0);
    pocket_release(old);
    put(c, scalar_int(type));
  }

 private:
  const XmlParse& p_;
  LocalRoots& keep_;
  SharedTexts shared_;
  uint32_t row_ = 0;
  uint32_t no_attrs_ = SharedTexts::kNone;  // the cell of the shared empty attribute matrix

  Ref cell(uint32_t c) const { return W(pocket_data(keep_.get(0)), c); }
  void put(uint32_t c, Ref v) { W(pocket_data(keep_.get(0)), c) = v; }
  // The array at a place noted in the table.
  Ref fetch(Where w) const {
    Ref a = cell(w.cell);
    if (w.attr != SharedTexts::kNone) a = W(pocket_data(a), w.attr);
    pocket_ref(a);
    return a;
  }
  Ref text(XmlRange r, XmlTagForm form, Where here) {
    if (!r.len && form == XML_TAG_NAME) return empty_chars();
    Where w = shared_.find_or_note(r, form, here);
    return w.cell != SharedTexts::kNone ? fetch(w) : range_chars(p_, r, form);
  }
};

void parse_to_matrix(const XmlParse& p) {
  uint32_t n = static_cast<uint32_t>(xml_rows(p, nullptr));
  LocalRoots keep(1);
  keep.set(0, matrix_alloc(ET_NESTED, n, 5));
  std::memset(at<uint32_t>(pocket_data(keep.get(0))), 0, 4ull * (n ? 5 * n : 1));
  if (!n) {
    Ref e = shared_empty_num();
    pocket_ref(e);
    W(pocket_data(keep.get(0)), 0) = e;
  }
  MatrixRows sink(p, keep, n);
  xml_rows(p, &sink);
  slot_set(sys_slot(SLOT_RESULT), keep.take(0));
}

void text_to_matrix(const XmlOptions& o) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  XmlParse p;
  // The parse allocates nothing in the workspace, so it reads the argument
  // where it lies.
  xml_parse_into(at<char>(pocket_data(v)), static_cast<int>(pocket_etype(v)), pocket_count(v), o, p);
  parse_to_matrix(p);
}

// ---- matrix to text --------------------------------------------------------

thread_local std::string g_kept_out;

class Writer {
 public:
  explicit Writer(const XmlOptions& o) : o_(o) { take_buffer(out_, g_kept_out); }
  ~Writer() { give_buffer(out_, g_kept_out); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void run() {
    Ref m = right();
    if (!is_array_value(m) || pocket_rank(m) < 1 || pocket_rank(m) > 2) fail_msg(108, u"", 20);
    uint32_t rank = pocket_rank(m);
    // An empty matrix of any kind has no rows to write.
    if (rank == 2 && !pocket_shape(m)[0] && pocket_shape(m)[1] >= 3 && pocket_shape(m)[1] <= 5) {
      slot_set(sys_slot(SLOT_RESULT), result());
      return;
    }
    if (pocket_kind(m) != KIND_NESTED) fail_msg(108, u"", 20);
    cols_ = rank == 1 ? pocket_shape(m)[0] : pocket_shape(m)[1];
    rows_ = rank == 1 ? 1 : pocket_shape(m)[0];
    if (cols_ < 3 || cols_ > 5) fail_msg(109, u"", 21);
    for (row_ = 0; row_ < rows_; ++row_) write_row();
    close_to(0);
    slot_set(sys_slot(SLOT_RESULT), result());
  }

 private:
  struct OpenElement {
    size_t name_at;  // in names_
    int mode;
  };
  const XmlOptions& o_;
  uint32_t rows_ = 0, cols_ = 0, row_ = 0;
  // The text written: a byte a character while every character fits one.
  std::string out_;
  std::u32string wide_out_;
  bool wide_ = false;
  size_t column_ = 0;
  int last_width_ = 0;
  int64_t prev_level_ = -1;
  std::vector<OpenElement> open_;
  std::u32string names_;  // the open elements' names, one after another
  // The texts of the cells of the row being written.
  std::u32string tag_, data_, name_, value_;

  static Ref right() { return slot_pocket(sys_slot(SLOT_RIGHT)); }
  Ref cell(uint32_t c) const { return W(pocket_data(right()), row_ * cols_ + c); }

  [[noreturn]] void fail(int msgno) {
    std::string t = " in row " + std::to_string(static_cast<int64_t>(row_) + quad_io());
    fail_msg(msgno, std::u16string(t.begin(), t.end()), 22);
  }

  void put(uint32_t c) {
    if (c < 256 && !wide_) out_.push_back(static_cast<char>(c));
    else put_wide(c);
    column_ = c == kLineSeparator ? 0 : column_ + 1;
  }
  void put_wide(uint32_t c) {
    if (!wide_) {
      wide_out_.resize(out_.size());
      for (size_t i = 0; i < out_.size(); ++i) wide_out_[i] = static_cast<uint8_t>(out_[i]);
      wide_ = true;
    }
    wide_out_.push_back(static_cast<char32_t>(c));
  }
  Ref result() const {
    if (wide_) return chars_vector(wide_out_.data(), wide_out_.size());
    Ref v = pocket_alloc(ET_WCHAR8, 1, static_cast<uint32_t>(out_.size()));
    if (!out_.empty()) std::memcpy(at<char>(pocket_data(v)), out_.data(), out_.size());
    return v;
  }
  void put(const char* s) {
    while (*s) put(static_cast<uint8_t>(*s++));
  }
  int mode() const { return open_.empty() ? o_.whitespace : open_.back().mode; }

  void indent(int adjust, bool end_tag) {
    if (mode() == WS_PRESERVE) return;
    int width = 2 * (static_cast<int>(open_.size()) - adjust);
    if (width > 60) width = 60;
    if (width < 0) width = 0;
    if (end_tag && width >= last_width_) return;
    last_width_ = width;
    if (out_.empty() && wide_out_.empty()) return;
    put(kLineSeparator);
    for (int i = 0; i < width; ++i) put(' ');
  }

  void close_to(size_t k) {
    while (open_.size() > k) {
      size_t at = open_.back().name_at;
      open_.pop_back();
      indent(0, true);
      put("</");
      for (size_t i = at; i < names_.size(); ++i) put(names_[i]);
      names_.resize(at);
      put('>');
    }
  }

  // A numeric scalar as monadic ⍕ shows it (the session's ⎕PP untouched).
  std::u32string number_text(Ref v) {
    LocalRoots keep(2);
    Ref rs = sys_slot(SLOT_RIGHT);
    keep.set(0, slot_pocket(rs));
    slot_pocket(rs) = 0;
    keep.set(1, slot_pocket(sys_slot(SLOT_RESULT)));
    slot_pocket(sys_slot(SLOT_RESULT)) = 0;
    pocket_ref(v);
    slot_set(rs, v);
    DisplayOptions opts;
    opts.pp = 17;
    format_value(opts);
    std::u32string s;
    Ref r = slot_pocket(sys_slot(SLOT_RESULT));
    cell_text(r, s);
    slot_set(sys_slot(SLOT_RESULT), keep.take(1));
    slot_set(rs, keep.take(0));
    return s;
  }

  // A text cell (a numeric scalar made text); false for anything else.
  bool text_or_number(Ref v, std::u32string& s) {
    if (is_numeric_scalar(v)) {
      s = number_text(v);
      return true;
    }
    return cell_text(v, s);
  }

  void write_row() {
    // Level.
    Ref lv = cell(0);
    if (!is_numeric_scalar(lv)) fail(130);
    double x = 0;
    number_at(lv, 0, x);
    if (x != std::floor(x) || std::fabs(x) > 2147483647.0) TV_SIGNAL(EN_DOMAIN, 0, "quadxml", 23);
    int64_t level = static_cast<int64_t>(x);
    if (level < 0) fail(131);
    if (prev_level_ < 0 && level != 0) fail(132);
    if (prev_level_ >= 0 && level > prev_level_ + 1) fail(133);
    int64_t saved_level = prev_level_;
    prev_level_ = level;
    close_to(static_cast<size_t>(level));
    // Tag.
    std::u32string& tag = tag_;
    if (!cell_text(cell(1), tag)) fail(134);
    bool opened = false;
    if (!tag.empty()) {
      indent(0, false);
      put('<');
      if (tag[0] == '!' || tag[0] == '?') {
        if (!xml_is_single_markup(tag)) fail(146);
        for (char32_t c : tag) put(c);
        put('>');
      } else {
        if (!xml_name_start(tag[0])) fail(146);
        for (char32_t c : tag)
          if (!xml_name_char(c)) fail(146);
        for (char32_t c : tag) put(c);
        int m = mode();
        open_.push_back({names_.size(), m});
        names_ += tag;
        opened = true;
      }
    }
    if (cols_ >= 4) attributes(opened);
    // A row with neither a tag nor data, outside every element, is no
    // part of a document: its tag is what is wrong.
    if (tag.empty() && open_.empty() && is_array_value(cell(2)) && pocket_count(cell(2)) == 0) fail(146);
    if (opened) put('>');
    else prev_level_ = saved_level;
    data(opened);
    if (cols_ == 5 && !is_numeric_scalar(cell(4))) fail(145);
  }

  void attributes(bool opened) {
    Ref a = cell(3);
    if (!is_array_value(a)) fail(135);
    if (a == shared_empty_num()) return;
    if (pocket_rank(a) >= 1 && pocket_shape(a)[0] == 0) return;
    if (pocket_rank(a) == 0) {
      double x = 0;
      if (pocket_kind(a) == KIND_SIMPLE && number_at(a, 0, x) && x == 0) return;
      fail(135);
    }
    if (pocket_kind(a) != KIND_NESTED || pocket_rank(a) > 2) fail(135);
    uint32_t cols = pocket_rank(a) == 1 ? pocket_shape(a)[0] : pocket_shape(a)[1];
    uint32_t n = pocket_rank(a) == 1 ? 1 : pocket_shape(a)[0];
    if (cols != 2) fail(136);
    if (!opened) fail(137);
    for (uint32_t i = 0; i < n; ++i) {
      put(' ');
      std::u32string &name = name_, &value = value_;
      if (!cell_text(W(pocket_data(cell(3)), 2 * i), name)) fail(138);
      if (name.empty()) fail(139);
      if (!xml_name_start(name[0])) fail(140);
      for (char32_t c : name)
        if (!xml_name_char(c)) fail(140);
      for (char32_t c : name) put(c);
      put("=\"");
      if (!text_or_number(W(pocket_data(cell(3)), 2 * i + 1), value)) fail(141);
      if (name == U"xml:space") {
        if (value == U"default") open_.back().mode = o_.whitespace;
        else if (value == U"preserve") open_.back().mode = WS_PRESERVE;
        else fail(142);
      }
      uint32_t prev = 0;
      for (char32_t c : value) {
        if (!xml_is_char(c, o_.preserve_entities)) fail(147);
        put_escaped(c, prev, true);
      }
      put('"');
    }
  }

  // Character c of an element's text or (quoted) an attribute's value, the
  // markup characters as entities (a quote too within an attribute) and a
  // line feed as a line end, but for one after a carriage return (prev: the
  // character before c, which c then becomes).
  void put_escaped(uint32_t c, uint32_t& prev, bool attribute) {
    const bool after_cr = c == 10 && prev == 13;
    prev = c;
    if (after_cr) return;
    switch (c) {
      case '&': put("&amp;"); break;
      case '<': put("&lt;"); break;
      case '>': put("&gt;"); break;
      case '"':
        if (attribute) put("&quot;");
        else put(c);
        break;
      case 10: put(13); break;
      case 0x1B: put('&'); break;
      default: put(c);
    }
  }

  void data(bool opened) {
    std::u32string& d = data_;
    if (!text_or_number(cell(2), d)) fail(143);
    if (d.empty()) return;
    if (open_.empty()) fail(148);
    int m = mode();
    size_t b = 0, e = d.size();
    if (m != WS_PRESERVE) {
      while (b < e && is_ws(d[b])) ++b;
      while (e > b && is_ws(d[e - 1])) --e;
      if (b == e) return;
    }
    if (!opened) indent(0, false);
    bool gap = false;
    uint32_t prev = 0;
    for (size_t i = b; i < e; ++i) {
      uint32_t c = d[i];
      if (!xml_is_char(c, o_.preserve_entities)) fail(144);
      if (m == WS_STRIP && is_ws(c)) {
        gap = true;
        prev = c;
        continue;
      }
      if (gap) {
        if (column_ < 70) put(' ');
        else indent(opened ? 1 : 0, false);
        gap = false;
      }
      put_escaped(c, prev, false);
    }
  }
};

}  // namespace

namespace {

// Options bound by ⍠: Whitespace (Preserve, Strip, Trim), Markup (Preserve,
// Strip) and UnknownEntity (Preserve, Replace).
void variant_option(int index, Ref value, void* data) {
  static const VariantOption kWhitespace[] = {{1, U"Preserve"}, {2, U"Strip"}, {3, U"Trim"}, {0, nullptr}};
  static const VariantOption kMarkup[] = {{1, U"Preserve"}, {2, U"Strip"}, {0, nullptr}};
  static const VariantOption kEntity[] = {{1, U"Preserve"}, {4, U"Replace"}, {0, nullptr}};
  auto* o = static_cast<XmlOptions*>(data);
  switch (index) {
    case 1: o->whitespace = variant_value(kWhitespace, value) - 1; break;
    case 2: o->markup = variant_value(kMarkup, value) == 1; break;
    default: o->preserve_entities = variant_value(kEntity, value) == 1; break;
  }
}

const VariantOption kXmlOptions[] = {{1, U"Whitespace"}, {2, U"Markup"}, {3, U"UnknownEntity"}, {0, nullptr}};

}  // namespace

int quadxml() {
  XmlOptions o;
  variant_apply(variant_derived(), kXmlOptions, false, variant_option, &o);
  options_from_left(o);
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_simple_char(v) && pocket_rank(v) == 1) text_to_matrix(o);
  else Writer(o).run();
  slot_release(sys_slot(SLOT_LEFT));
  return 0;
}

}  // namespace tv
