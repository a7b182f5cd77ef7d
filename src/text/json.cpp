// JSON import and export. The reader never recurses: open arrays and
// objects are a stack on the heap, and the text is read first into rows
// (level, name, type, value); the APL value of the format asked for is then
// built from the rows with a stack of values held in the workspace. The
// writer walks the value with a stack of open containers likewise.
#include "text/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "fndef/scan.h"
#include "sysfn/dmx.h"
#include "sysfn/ibeam.h"
#include "sysfn/messages.h"
#include "sysfn/values.h"
#include "text/scratch.h"
#include "text/strings.h"
#include "text/utf.h"
#include "text/xml.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr int kMsgLeft = 41, kMsgRight = 42;

[[noreturn]] void fail(int en, int msgno, int line) { TV_SIGNAL(en, msgno, "json", line); }

[[noreturn]] void fail_at(int msgno, size_t offset, int line) {
  std::u16string pos;
  if (offset) {
    std::string t = " at offset " + std::to_string(offset);
    pos.assign(t.begin(), t.end());
  }
  MsgArg arg(pos.c_str());
  dmx_pending_args(&arg, 1);
  fail(EN_DOMAIN, msgno, line);
}

Ref chars_value(std::u32string_view s) {
  if (s.empty()) {
    Ref e = shared_empty_char();
    pocket_ref(e);
    return e;
  }
  return chars_vector_narrow(s.data(), s.size());
}

Ref empty_num() {
  Ref e = shared_empty_num();
  pocket_ref(e);
  return e;
}

// ⊂'true' or ⊂'false', the words held at 4 bytes a character.
Ref json_bool(bool b) {
  const char* w = b ? "true" : "false";
  uint32_t n = static_cast<uint32_t>(std::strlen(w));
  LocalRoots keep(1);
  keep.set(0, pocket_alloc_fixed(ET_WCHAR32, 1, n));
  for (uint32_t i = 0; i < n; ++i) at<uint32_t>(pocket_data(keep.get(0)))[i] = static_cast<uint8_t>(w[i]);
  Ref s = pocket_alloc(ET_NESTED, 0, 1);
  W(pocket_data(s), 0) = keep.take(0);
  return s;
}

// Whether v is ⊂'true' (1), ⊂'false' (0), or neither (−1).
int bool_of(Ref v) {
  if (!is_array_value(v) || pocket_kind(v) != KIND_NESTED || pocket_rank(v) != 0) return -1;
  Ref item = W(pocket_data(v), 0);
  if (!is_simple_char(item) || pocket_rank(item) != 1) return -1;
  uint32_t n = pocket_count(item);
  const void* d = at<char>(pocket_data(item));
  int w = static_cast<int>(pocket_etype(item));
  if (n == 4 && chars_cmp(d, w, "true", 0, 4) == 0) return 1;
  if (n == 5 && chars_cmp(d, w, "false", 0, 5) == 0) return 0;
  return -1;
}

bool valid_name(const std::u32string& s) {
  return !s.empty() && name_prefix_length(s.data(), TEXT_W32, s.size()) == s.size();
}

// ---- reading ----------------------------------------------------------------

// The rows and the pool are kept from one read to the next: filling fresh
// memory would cost more than the reading.
thread_local JRows g_kept_rows;


template <class Ch>
class Reader {
 public:
  Reader(const Ch* s, size_t n) : s_(s), n_(n) {
    take_buffer(out_.rows, g_kept_rows.rows);
    take_buffer(out_.pool, g_kept_rows.pool);
    // One row a value: at most one more than the separators and openers.
    // Names and strings are no longer than the text.
    size_t rows = 1;
    for (size_t i = 0; i < n; ++i) rows += s[i] == ',' || s[i] == '[' || s[i] == '{';
    out_.rows.reserve(rows);
    out_.pool.reserve(n);
  }

  JRows run() {
    value();
    skip_ws();
    if (i_ < n_) fail_at(409, i_ + 1, 1);
    return std::move(out_);
  }

 private:
  const Ch* s_;
  size_t n_;
  size_t i_ = 0;
  JRows out_;
  std::vector<char> open_;
  uint32_t pending_at_ = 0, pending_len_ = 0;
  bool named_ = false;

  uint32_t at(size_t i) const { return static_cast<uint32_t>(s_[i]); }
  void skip_ws() {
    while (i_ < n_ && (at(i_) == 9 || at(i_) == 10 || at(i_) == 13 || at(i_) == 32)) ++i_;
  }
  uint32_t peek() {
    if (i_ >= n_) fail(EN_DOMAIN, 408, 2);
    return at(i_);
  }
  [[noreturn]] void bad(int msgno) { fail_at(msgno, i_ + 1, 3); }

  JRow& add(int type) {
    JRow& r = out_.rows.emplace_back();
    r.level = static_cast<int32_t>(open_.size());
    r.type = static_cast<uint8_t>(type);
    if (named_) {
      r.name_at = pending_at_;
      r.name_len = pending_len_;
      named_ = false;
    }
    return r;
  }

  // One value, and then the rest of every container it completes.
  void value() {
    for (;;) {
      skip_ws();
      uint32_t c = peek();
      bool opened = false;
      if (c == '"') {
        uint32_t len, start = string(&len);
        JRow& r = add(JSON_STRING);
        r.text_span[0] = start;
        r.text_span[1] = len;
      } else if (c == '[' || c == '{') {
        add(c == '[' ? JSON_ARRAY : JSON_OBJECT);
        ++i_;
        skip_ws();
        if (peek() == (c == '[' ? ']' : '}')) {
          ++i_;
        } else {
          open_.push_back(static_cast<char>(c));
          opened = true;
          if (c == '{') member();
        }
      } else if (c == 't' || c == 'f' || c == 'n') {
        const char* w = c == 't' ? "true" : c == 'f' ? "false" : "null";
        for (const char* p = w; *p; ++p) {
          if (peek() != static_cast<uint8_t>(*p)) bad(410);
          ++i_;
        }
        if (c == 'n') {
          add(JSON_NULL);
        } else {
          add(JSON_BOOLEAN).truth = c == 't';
        }
      } else {
        double x = number();
        add(JSON_NUMBER).number = x;
      }
      if (opened) continue;
      // Close what this value completes.
      for (;;) {
        if (open_.empty()) return;
        skip_ws();
        uint32_t d = peek();
        char kind = open_.back();
        if (d == ',') {
          ++i_;
          if (kind == '{') member();
          break;
        }
        if (d == (kind == '[' ? ']' : '}')) {
          ++i_;
          open_.pop_back();
          continue;
        }
        bad(kind == '[' ? 416 : 417);
      }
    }
  }

  void member() {
    skip_ws();
    uint32_t len, start = string(&len);
    skip_ws();
    if (peek() != ':') bad(417);
    ++i_;
    pending_at_ = start;
    pending_len_ = len;
    named_ = true;
  }

  uint32_t hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      uint32_t c = peek();
      uint32_t d = c - '0' < 10u ? c - '0' : (c | 32) - 'a' < 6u ? (c | 32) - 'a' + 10 : 99;
      if (d > 15) bad(414);
      v = v << 4 | d;
      ++i_;
    }
    return v;
  }

  // A string's characters appended to the pool: where they start, and
  // their count in *len.
  uint32_t string(uint32_t* len) {
    if (peek() != '"') bad(413);
    ++i_;
    std::u32string& t = out_.pool;
    size_t start = t.size();
    if (start > 0xFFFFFFFFu) TV_SIGNAL(EN_LIMIT, 0, "json", 40);
    for (;;) {
      // A run of plain characters at once.
      size_t j = i_;
      while (j < n_ && at(j) >= 0x20 && at(j) != '"' && at(j) != '\\') ++j;
      t.append(s_ + i_, s_ + j);
      i_ = j;
      uint32_t c = peek();
      if (c < 0x20) bad(413);
      ++i_;
      if (c == '"') {
        *len = static_cast<uint32_t>(t.size() - start);
        return static_cast<uint32_t>(start);
      }
      c = peek();
      ++i_;
      switch (c) {
        case '"': case '/': case '\\': t.push_back(static_cast<char32_t>(c)); break;
        case 'b': t.push_back(8); break;
        case 'f': t.push_back(12); break;
        case 'n': t.push_back(10); break;
        case 'r': t.push_back(13); break;
        case 't': t.push_back(9); break;
        case 'u': {
          uint32_t v = hex4();
          if (v >= 0xDC00 && v <= 0xDFFF) bad(415);
          if (v >= 0xD800 && v <= 0xDBFF) {
            if (peek() != '\\') bad(415);
            ++i_;
            if (peek() != 'u') bad(415);
            ++i_;
            uint32_t lo = hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) bad(415);
            v = ((v - 0xD800) << 10) + (lo - 0xDC00) + 0x10000;
          }
          t.push_back(static_cast<char32_t>(v));
          break;
        }
        default: bad(413);
      }
    }
  }

  // The number text, converted once with correct rounding.
  double number() {
    size_t start = i_;
    auto digit = [&] { return i_ < n_ && at(i_) - '0' < 10u; };
    if (peek() == '-') ++i_;
    uint32_t c = peek();
    if (c == '0') {
      ++i_;
    } else if (c - '1' < 9u) {
      while (digit()) ++i_;
    } else {
      bad(i_ == start ? 410 : 411);
    }
    if (i_ < n_ && at(i_) == '.') {
      ++i_;
      peek();
      if (!digit()) bad(411);
      while (digit()) ++i_;
    }
    if (i_ < n_ && (at(i_) | 32) == 'e') {
      ++i_;
      if (peek() == '+' || at(i_) == '-') ++i_;
      peek();
      if (!digit()) bad(411);
      while (digit()) ++i_;
    }
    // Every character of the text is ASCII by now.
    char small[64];
    std::string big;
    size_t len = i_ - start;
    char* text = small;
    if (len >= sizeof small) {
      big.resize(len);
      text = big.data();
    }
    for (size_t k = 0; k < len; ++k) text[k] = static_cast<char>(s_[start + k]);
    double x = 0;
    auto r = std::from_chars(text, text + len, x);
    if (r.ec == std::errc::result_out_of_range) {
      // Beyond the double range, or below it (then 0 or a subnormal).
      std::string z(text, len);
      x = std::strtod(z.c_str(), nullptr);
      if (std::isinf(x)) fail_at(412, i_, 4);
    }
    return x;
  }
};

// A stack of values in the workspace (a nested vector with room to spare).
class ValueStack {
 public:
  ValueStack() : keep_(2) { grow(32); }
  uint32_t size() const { return n_; }
  void push(Ref v) {
    if (n_ == cap_) {
      keep_.set(1, v);
      grow(2 * cap_);
      v = keep_.take(1);
    }
    W(pocket_data(keep_.get(0)), n_++) = v;
  }
  Ref at_(uint32_t i) const { return W(pocket_data(keep_.get(0)), i); }
  void set(uint32_t i, Ref v) { W(pocket_data(keep_.get(0)), i) = v; }
  // Room for `more` values: pushing them allocates nothing.
  void reserve(uint32_t more) {
    if (cap_ - n_ < more) grow(std::max(2 * cap_, n_ + more));
  }
  // The values from `from` on, moved into a new array of the given shape.
  Ref take_from(uint32_t from, uint32_t rank, const uint32_t* shape) {
    Ref a = array_alloc(ET_NESTED, rank, shape);
    uint32_t k = n_ - from;
    Ref d = pocket_data(a), s = pocket_data(keep_.get(0));
    std::memcpy(at<uint32_t>(d), at<uint32_t>(s) + from, 4ull * k);
    std::memset(at<uint32_t>(s) + from, 0, 4ull * k);
    n_ = from;
    return a;
  }
  Ref take_top() {
    Ref v = at_(--n_);
    set(n_, 0);
    return v;
  }
  // Releases the values from `from` on.
  void drop_from(uint32_t from) {
    while (n_ > from) pocket_release(take_top());
  }

 private:
  LocalRoots keep_;
  uint32_t n_ = 0, cap_ = 0;

  void grow(uint32_t cap) {
    Ref a = pocket_alloc(ET_NESTED, 1, cap);
    std::memset(at<uint32_t>(pocket_data(a)), 0, 4ull * cap);
    if (n_) {
      Ref old = keep_.get(0);
      std::memcpy(at<uint32_t>(pocket_data(a)), at<uint32_t>(pocket_data(old)), 4ull * n_);
      std::memset(at<uint32_t>(pocket_data(old)), 0, 4ull * n_);
    }
    keep_.set(0, a);
    cap_ = cap;
  }
};

Ref scalar_value(const JRows& rows, const JRow& r) {
  switch (r.type) {
    case JSON_NUMBER: {
      Ref p = scalar_float(r.number);
      pocket_squeeze(p);
      return p;
    }
    case JSON_STRING: return chars_value(rows.text(r));
    case JSON_BOOLEAN: return json_bool(r.truth);
    case JSON_NULL: return null_value();
    default: return empty_num();
  }
}

// Whether every item of the array at row i is a number.
bool all_numbers(const JRows& rows, size_t i) {
  int32_t level = rows[i].level;
  size_t j = i + 1;
  for (; j < rows.size() && rows[j].level > level; ++j)
    if (rows[j].type != JSON_NUMBER || rows[j].level != level + 1) return false;
  return j > i + 1 && j - i - 1 <= 0x7FFFFFFF;
}

// Format 0: arrays become vectors, objects namespaces. An object's
// namespace is made when the object opens, as a child of the space current
// then, and is current while its members are read, so that an object inside
// it becomes its child; its members are assigned when it closes.
Ref build_direct(const JRows& rows) {
  ValueStack values;
  std::vector<const JRow*> names;  // the member row of each value held, or null
  struct Open {
    int32_t level;
    uint32_t start;  // the first item or member on the stack
    bool object;
    const JRow* name;  // an array's member row, or null
  };
  std::vector<Open> open;
  auto push = [&](Ref v, const JRow& r) {
    values.push(v);
    names.push_back(!open.empty() && open.back().object ? &r : nullptr);
  };
  auto close = [&] {
    Open o = open.back();
    open.pop_back();
    if (o.object) {
      for (uint32_t i = o.start; i < values.size(); ++i) {
        std::u32string m = json_mangle_name(std::u32string(rows.name(*names[i])));
        std::u16string m16(m.begin(), m.end());
        ns_assign_new(m16.data(), static_cast<uint32_t>(m16.size()), values.at_(i));
      }
      values.drop_from(o.start);
      names.resize(values.size());
      si_pop_space_frame();
    } else {
      uint32_t k = values.size() - o.start;
      LocalRoots keep(1);
      keep.set(0, values.take_from(o.start, 1, &k));
      names.resize(values.size());
      nested_to_simple(keep.slot(0));
      values.push(keep.take(0));
      names.push_back(o.name);
    }
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const JRow& r = rows[i];
    while (!open.empty() && open.back().level >= r.level) close();
    bool has_items = i + 1 < rows.size() && rows[i + 1].level > r.level;
    if (r.type == JSON_OBJECT) {
      Ref ns = ns_create(0);
      W(ns, NSW_FLAGS) |= NSF_JSON;
      push(ns, r);
      if (has_items) {
        si_push_space_frame();
        ns_switch(values.at_(values.size() - 1));
        open.push_back({r.level, values.size(), true, nullptr});
      }
    } else if (r.type == JSON_ARRAY && has_items && all_numbers(rows, i)) {
      // A vector of numbers is made at once, not item by item.
      size_t j = i + 1;
      while (j < rows.size() && rows[j].level > r.level) ++j;
      uint32_t k = static_cast<uint32_t>(j - i - 1);
      Ref vec = pocket_alloc(ET_FLOAT64, 1, k);
      double* d = pocket_data_as<double>(vec);
      for (uint32_t m = 0; m < k; ++m) d[m] = rows[i + 1 + m].number;
      pocket_squeeze(vec);
      push(vec, r);
      i = j - 1;
    } else if (r.type == JSON_ARRAY && has_items) {
      open.push_back({r.level, values.size(), false, !open.empty() && open.back().object ? &r : nullptr});
    } else {
      push(scalar_value(rows, r), r);
    }
  }
  while (!open.empty()) close();
  return values.take_top();
}

Ref build_flat(const JRows& rows) {
  uint32_t n = static_cast<uint32_t>(rows.size());
  LocalRoots keep(1);
  keep.set(0, matrix_alloc(ET_NESTED, n, 4));
  std::memset(at<uint32_t>(pocket_data(keep.get(0))), 0, 16ull * n);
  for (uint32_t i = 0; i < n; ++i) {
    const JRow& r = rows[i];
    Ref v[4];
    W(pocket_data(keep.get(0)), 4 * i) = scalar_int(r.level);
    v[1] = chars_value(rows.name(r));
    W(pocket_data(keep.get(0)), 4 * i + 1) = v[1];
    v[2] = scalar_value(rows, r);
    W(pocket_data(keep.get(0)), 4 * i + 2) = v[2];
    W(pocket_data(keep.get(0)), 4 * i + 3) = scalar_int(r.type);
  }
  return keep.take(0);
}

// Format 2: each container's rows gathered into its own 3-column matrix.
Ref build_nested(const JRows& rows) {
  ValueStack cells;  // name, value, type of each row not yet gathered
  struct Open {
    int32_t level;
    uint32_t start;  // the container's own cells
  };
  std::vector<Open> open;
  auto gather = [&](uint32_t from) {
    uint32_t shape[2] = {(cells.size() - from) / 3, 3};
    LocalRoots keep(1);
    keep.set(0, cells.take_from(from, 2, shape));
    if (!shape[0]) W(pocket_data(keep.get(0)), 0) = empty_num();
    return keep.take(0);
  };
  auto close = [&] {
    uint32_t start = open.back().start;
    open.pop_back();
    Ref m = gather(start + 3);
    pocket_release(cells.at_(start + 1));
    cells.set(start + 1, m);
  };
  for (const JRow& r : rows.rows) {
    while (!open.empty() && open.back().level >= r.level) close();
    if (r.type == JSON_OBJECT || r.type == JSON_ARRAY) open.push_back({r.level, cells.size()});
    cells.push(chars_value(rows.name(r)));
    cells.push(scalar_value(rows, r));
    cells.push(scalar_int(r.type));
  }
  while (!open.empty()) close();
  return gather(0);
}

std::u32string argument_text(Ref v) {
  if (!is_simple_char(v)) fail(EN_DOMAIN, kMsgRight, 7);
  uint32_t rank = pocket_rank(v);
  if (rank > 2) fail(EN_RANK, kMsgRight, 8);
  uint32_t n = pocket_count(v);
  std::u32string all(n, U'\0');
  chars_copy(all.data(), WIDTH_CHAR32, at<char>(pocket_data(v)), static_cast<int>(pocket_etype(v)), n);
  if (rank < 2) return all;
  uint32_t rows = pocket_shape(v)[0], cols = pocket_shape(v)[1];
  std::u32string s;
  s.reserve(n + rows);
  for (uint32_t r = 0; r < rows; ++r) {
    s.append(all, static_cast<size_t>(r) * cols, cols);
    s.push_back(13);
  }
  return s;
}

// Integers of the left argument (at most `most`), each from 0 to its top.
void left_options(int* out, int most, const int* top) {
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  if (!is_pocket_ref(l)) return;
  if (!is_array_value(l)) fail(EN_DOMAIN, kMsgLeft, 9);
  if (pocket_rank(l) > 1) fail(EN_RANK, kMsgLeft, 10);
  uint32_t n = pocket_count(l);
  if (n > static_cast<uint32_t>(most)) fail(EN_LENGTH, kMsgLeft, 11);
  for (uint32_t i = 0; i < n; ++i) {
    double x = 0;
    Ref item = l;
    uint32_t k = i;
    if (pocket_kind(l) == KIND_NESTED) {
      item = W(pocket_data(l), i);
      k = 0;
      if (!is_array_value(item) || pocket_kind(item) != KIND_SIMPLE || pocket_count(item) != 1)
        fail(EN_DOMAIN, kMsgLeft, 12);
    }
    if (!number_at(item, k, x) || x != std::floor(x) || x < 0 || x > top[i]) fail(EN_DOMAIN, kMsgLeft, 13);
    out[i] = static_cast<int>(x);
  }
}

void json_import(bool) {
  int format = 0;
  static constexpr int kTop[1] = {2};
  left_options(&format, 1, kTop);
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  JRows rows;
  uint32_t et = is_simple_char(v) ? pocket_etype(v) : ET_CHAR8;
  if (pocket_rank(v) <= 1 && (et == ET_WCHAR8 || et == ET_WCHAR16 || et == ET_WCHAR32)) {
    // Read where the text lies: nothing is allocated in the workspace until
    // the rows are complete.
    rows = json_read(at<char>(pocket_data(v)), kElementTypes[et].bytes, pocket_count(v));
  } else {
    std::u32string text = argument_text(v);
    rows = json_read(text);
  }
  struct GiveBack {
    JRows& rows;
    ~GiveBack() {
      give_buffer(rows.rows, g_kept_rows.rows);
      give_buffer(rows.pool, g_kept_rows.pool);
    }
  } give_back{rows};
  Ref r = format == 0 ? build_direct(rows) : format == 1 ? build_flat(rows) : build_nested(rows);
  slot_set(sys_slot(SLOT_RESULT), r);
}

// ---- writing ------------------------------------------------------------------

// The text being written, held as UTF-8 (JSON is mostly ASCII: a quarter of
// the memory of four-byte characters), with the widest character seen and
// the character count, so the result is made at its width in one pass.
thread_local KeptArray<char> g_kept_text;

class JsonText {
 public:
  JsonText() { take_buffer(bytes_, g_kept_text); }
  ~JsonText() { give_buffer(bytes_, g_kept_text); }
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;

  [[gnu::always_inline]] void push_back(char32_t c) {
    if (c < 0x80) [[likely]] {
      ++chars_;
      *bytes_.room(1) = static_cast<char>(c);
      ++bytes_.size;
      return;
    }
    push_wide(c);
  }
  [[gnu::noinline]] void push_wide(char32_t c) {
    ++chars_;
    top_ |= c;
    uint8_t b[6];
    int k = utf8_encode_char(c, b);
    if (k < 0) fail(EN_DOMAIN, kMsgRight, 41);  // no character is that large
    std::memcpy(bytes_.room(6), b, static_cast<size_t>(k));
    bytes_.size += static_cast<size_t>(k);
  }
  JsonText& operator+=(std::u32string_view v) {
    for (char32_t c : v) push_back(c);
    return *this;
  }
  void append(size_t k, char32_t c) {
    for (size_t i = 0; i < k; ++i) push_back(c);
  }
  void append_ascii(const char* p, size_t n) {
    std::memcpy(bytes_.room(n), p, n);
    bytes_.size += n;
    chars_ += n;
  }
  // n characters known to be ASCII.
  template <class T>
  void append_ascii_of(const T* p, size_t n) {
    char* o = bytes_.room(n);
    if constexpr (sizeof(T) == 1) {
      std::memcpy(o, p, n);
    } else {
      for (size_t i = 0; i < n; ++i) o[i] = static_cast<char>(p[i]);
    }
    bytes_.size += n;
    chars_ += n;
  }
  // Text written by another JsonText: n bytes of `chars` characters, the
  // widest at most `top`.
  void append_text(const char* p, size_t n, size_t chars, uint32_t top) {
    std::memcpy(bytes_.room(n), p, n);
    bytes_.size += n;
    chars_ += chars;
    top_ |= top;
  }
  const char* bytes() const { return bytes_.data(); }
  size_t chars() const { return chars_; }
  void truncate(size_t n) { bytes_.size = n; }
  void reserve(size_t n) {
    if (n > bytes_.size) bytes_.room(n - bytes_.size);
  }
  size_t size() const { return bytes_.size; }

  // The text as a character vector of the narrowest width.
  Ref value() const {
    if (chars_ == 0) {
      Ref e = shared_empty_char();
      pocket_ref(e);
      return e;
    }
    if (chars_ > 0xFFFFFFFFull) fail(EN_LIMIT, 0, 40);
    uint32_t et = top_ < 0x100 ? ET_WCHAR8 : top_ < 0x10000 ? ET_WCHAR16 : ET_WCHAR32;
    int width = et == ET_WCHAR8 ? 1 : et == ET_WCHAR16 ? 2 : 4;
    Ref p = pocket_alloc(et, 1, static_cast<uint32_t>(chars_));
    const auto* src = reinterpret_cast<const uint8_t*>(bytes_.data());
    if (chars_ == bytes_.size)
      std::memcpy(pocket_data_as<char>(p), src, chars_);
    else
      utf8_to_chars(src, bytes_.size, pocket_data_as<char>(p), width, chars_);
    return p;
  }

 private:
  KeptArray<char> bytes_;
  size_t chars_ = 0;
  uint32_t top_ = 0;
};

// C's %.16g text of a number from 1e-4 to 1e16, where it is written
// without an exponent: its 16 significant digits are the exact product of
// its binary digits and a power of ten, rounded (half to even) in 128-bit
// integers; the trailing zeros are then dropped. std::to_chars with a
// precision takes a slow road. Null when not decided here.
char* put_g16_fixed(char* b, double x) {
  static constexpr auto kPow10i = [] {
    std::array<unsigned __int128, 23> a{};
    a[0] = 1;
    for (size_t i = 1; i < a.size(); ++i) a[i] = a[i - 1] * 10;
    return a;
  }();
  const double ax = std::fabs(x);
  if (!(ax >= 1e-4 && ax < 1e16)) return nullptr;
  uint64_t bits;
  std::memcpy(&bits, &ax, 8);
  const int exp = static_cast<int>(bits >> 52);
  const uint64_t mant = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int sh = 1075 - exp;  // ax = mant / 2^sh
  if (sh < 1) return nullptr;  // a whole number: written as one before
  auto round_at = [&](int t) {
    const unsigned __int128 v = static_cast<unsigned __int128>(mant) * kPow10i[static_cast<size_t>(t)];
    unsigned __int128 q = v >> sh;
    const unsigned __int128 rem = v - (q << sh), half = static_cast<unsigned __int128>(1) << (sh - 1);
    if (rem > half || (rem == half && (q & 1))) ++q;
    return q;
  };
  // The decimal exponent is floor(e2·log10 2) or one more. The powers of
  // ten below 1 lie above their doubles, so the comparison is exact.
  static constexpr double kPow10[] = {1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,  1e3,  1e4,  1e5, 1e6,
                                      1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
  int e10 = ((exp - 1023) * 1233) >> 12;
  if (e10 < -4) e10 = -4;
  if (e10 < 16 && ax >= kPow10[e10 + 5]) ++e10;
  unsigned __int128 q = round_at(15 - e10);
  if (q >= kPow10i[16]) q = round_at(15 - ++e10);
  if (q >= kPow10i[16]) {  // rounded up to the next power of ten
    q = kPow10i[15];
    ++e10;
  }
  if (e10 > 15 || e10 < -4 || q < kPow10i[15]) return nullptr;
  // The trailing zeros dropped before the digits are made.
  uint64_t d = static_cast<uint64_t>(q);
  int k = 16;
  if (d % 100000000 == 0) d /= 100000000, k -= 8;
  if (d % 10000 == 0) d /= 10000, k -= 4;
  if (d % 100 == 0) d /= 100, k -= 2;
  if (d % 10 == 0) d /= 10, k -= 1;
  char dig[16];
  std::to_chars(dig, dig + k, d);
  char* o = b;
  if (x < 0) *o++ = '-';
  if (e10 >= 0) {
    const int whole = e10 + 1;
    if (k <= whole) {
      std::memcpy(o, dig, static_cast<size_t>(k));
      std::memset(o + k, '0', static_cast<size_t>(whole - k));
      o += whole;
    } else {
      std::memcpy(o, dig, static_cast<size_t>(whole));
      o += whole;
      *o++ = '.';
      std::memcpy(o, dig + whole, static_cast<size_t>(k - whole));
      o += k - whole;
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    for (int i = -1; i > e10; --i) *o++ = '0';
    std::memcpy(o, dig, static_cast<size_t>(k));
    o += k;
  }
  return o;
}

// C's %.16g text of x.
void put_number(JsonText& out, double x) {
  char b[40];
  char* e;
  if (std::fabs(x) < 1e16 && x == static_cast<double>(static_cast<int64_t>(x)) && !(x == 0 && std::signbit(x)))
    e = std::to_chars(b, b + sizeof b, static_cast<int64_t>(x)).ptr;  // all its digits are significant
  else if (!(e = put_g16_fixed(b, x)))
    e = std::to_chars(b, b + sizeof b, x, std::chars_format::general, 16).ptr;
  out.append_ascii(b, static_cast<size_t>(e - b));
}

// A string's text in quotes: runs of plain ASCII at once, the rest escaped
// as JSON asks.
template <class T>
void put_chars(JsonText& out, const T* d, uint32_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('"');
  for (uint32_t i = 0; i < n;) {
    uint32_t j = i;
    while (j < n && d[j] >= 0x20 && d[j] < 0x80 && d[j] != '"' && d[j] != '\\') ++j;
    out.append_ascii_of(d + i, j - i);
    if (j == n) break;
    uint32_t c = static_cast<uint32_t>(d[j]);
    i = j + 1;
    switch (c) {
      case '"': out += U"\\\""; break;
      case '\\': out += U"\\\\"; break;
      case 8: out += U"\\b"; break;
      case 9: out += U"\\t"; break;
      case 10: out += U"\\n"; break;
      case 12: out += U"\\f"; break;
      case 13: out += U"\\r"; break;
      default:
        if (c < 0x20) {
          out += U"\\u00";
          out.push_back(static_cast<char32_t>(kHex[c >> 4]));
          out.push_back(static_cast<char32_t>(kHex[c & 15]));
        } else {
          out.push_back(static_cast<char32_t>(c));
        }
    }
  }
  out.push_back('"');
}

void put_string(JsonText& out, const void* d, int w, uint32_t n) {
  switch (w) {
    case WIDTH_CHAR16: return put_chars(out, static_cast<const uint16_t*>(d), n);
    case WIDTH_CHAR32: return put_chars(out, static_cast<const uint32_t*>(d), n);
    default: return put_chars(out, static_cast<const uint8_t*>(d), n);
  }
}

class Writer {
 public:
  Writer(bool pretty, bool strict) : pretty_(pretty), strict_(strict) {}
  JsonText out;

  // Format 0. The containers being written are held in a stack in the
  // workspace and their items found afresh by index, since a namespace's
  // members are gathered into a new vector when it opens.
  void direct(Ref arg_slot) {
    struct Open {
      uint32_t slot;  // the array, or the namespace (its member values follow it)
      uint32_t next, n;
      bool object;
      size_t first_member, pool_at;  // an object's members in members_, and where its names start in the pool
    };
    ValueStack held;
    std::vector<Open> open;
    Ref v = slot_pocket(arg_slot);
    bool skip = false;
    for (;;) {
      if (skip) {
        unsupported();
      } else if (is_ns_ref(v)) {
        open_object(v, held, open);
      } else if (is_nested_vector(v) && bool_of(v) < 0) {
        uint32_t n = pocket_count(v);
        out.push_back('[');
        if (!n) {
          if (pretty_) newline(open.size());
          out.push_back(']');
        } else {
          pocket_ref(v);
          held.push(v);
          open.push_back({held.size() - 1, 0, n, false, 0, 0});
        }
      } else {
        scalar(v, open.size());
      }
      // The next item or member of the innermost open container, closing
      // finished ones.
      for (;;) {
        if (open.empty()) return;
        Open& o = open.back();
        if (o.next < o.n) {
          if (o.next) out.push_back(',');
          if (pretty_) newline(open.size());
          if (o.object) {
            const Member& m = members_[o.first_member + o.next];
            out.append_text((m.kept ? kept_names_ : names_).bytes() + m.at, m.len, m.chars, m.top);
            skip = m.unsupported;
          } else {
            skip = false;
          }
          v = o.object ? held.at_(o.slot + 1 + o.next++) : W(pocket_data(held.at_(o.slot)), o.next++);
          break;
        }
        char close = o.object ? '}' : ']';
        if (o.object) {
          members_.resize(o.first_member);
          names_.truncate(o.pool_at);
        }
        held.drop_from(o.slot);  // the member values and the namespace, or the array
        open.pop_back();
        if (pretty_) newline(open.size());
        out.push_back(close);
      }
    }
  }

  // Formats 1 (level, name, value, type) and 2 (name, value, type, an
  // object's or array's value the matrix of its members or items).
  void matrix(Ref top, int format) {
    uint32_t cols = format == 1 ? 4 : 3;
    check_matrix(top, cols, U"");
    struct Open {
      Ref m;  // format 2: the matrix being written
      uint32_t row, n;
      int32_t level;
      char kind;  // '[', '{', or 0 outside every container
      bool first;
    };
    std::vector<Open> open;
    open.push_back({top, 0, pocket_shape(top)[0], -1, 0, true});
    int32_t prev_level = -1;
    bool prev_container = false;
    uint32_t flat_row = 0;
    for (;;) {
      Open* f = &open.back();
      if (format == 2 && f->row == f->n) {
        if (open.size() == 1) return;
        char kind = f->kind;
        open.pop_back();
        if (pretty_) newline(open.size() - 1);
        out.push_back(kind == '{' ? '}' : ']');
        continue;
      }
      if (format == 1 && flat_row == pocket_shape(top)[0]) break;
      Ref m = format == 1 ? top : f->m;
      uint32_t r = format == 1 ? flat_row++ : f->row++;
      const Ref* cell = at<Ref>(pocket_data(m)) + static_cast<size_t>(r) * cols;
      path_row_ = r;
      int32_t level = static_cast<int32_t>(open.size()) - 1;
      if (format == 1) {
        double x = 0;
        if (!numeric_scalar(cell[0], x) || x != std::floor(x) || x < 0 || x > 2147483647.0) row_fail(421, open);
        level = static_cast<int32_t>(x);
        if (r == 0 && level != 0) row_fail(422, open);
        if (r > 0 && level == 0) row_fail(423, open);
        if (r > 0 && level > prev_level + 1) row_fail(424, open);
        while (open.size() > 1 && open.back().level >= level) {
          char kind = open.back().kind;
          int32_t own = open.back().level;
          open.pop_back();
          if (pretty_) newline(static_cast<size_t>(own));
          out.push_back(kind == '{' ? '}' : ']');
        }
        if (r > 0 && level > prev_level && !prev_container) row_fail(425, open);
        f = &open.back();
      }
      if (f->kind) {
        if (!f->first) out.push_back(',');
        f->first = false;
        if (pretty_) newline(static_cast<size_t>(level));
      }
      Ref name = cell[cols - 3];
      if (f->kind == '{') {
        if (!is_simple_char(name) || pocket_rank(name) > 1) row_fail(426, open);
        uint32_t n = pocket_count(name);
        std::u32string nm(n, U'\0');
        chars_copy(nm.data(), WIDTH_CHAR32, at<char>(pocket_data(name)), static_cast<int>(pocket_etype(name)), n);
        nm = json_demangle_name(nm);
        put_string(out, nm.data(), WIDTH_CHAR32, static_cast<uint32_t>(nm.size()));
        out.push_back(':');
        if (pretty_) out.push_back(' ');
      } else if (!is_simple_char(name) || pocket_count(name) != 0) {
        row_fail(427, open);
      }
      Ref value = cell[cols - 2];
      double t = 0;
      if (!numeric_scalar(cell[cols - 1], t) || t != std::floor(t)) row_fail(428, open);
      int type = std::fabs(t) < 100 ? static_cast<int>(t) : 0;
      prev_level = level;
      prev_container = type == JSON_OBJECT || type == JSON_ARRAY;
      if (prev_container) {
        char kind = type == JSON_OBJECT ? '{' : '[';
        out.push_back(kind);
        if (format == 1) {
          if (!is_array_value(value) || pocket_count(value) != 0) row_fail(430, open);
          open.push_back({0, 0, 0, level, kind, true});
        } else {
          check_matrix(value, 3, path_text(open));
          open.push_back({value, 0, pocket_shape(value)[0], level + 1, kind, true});
        }
        continue;
      }
      double x = 0;
      switch (type) {
        case JSON_NUMBER:
          if (!numeric_scalar(value, x)) row_fail(430, open);
          put_number(out, x);
          break;
        case JSON_STRING:
          if (!is_simple_char(value) || pocket_rank(value) > 1) row_fail(430, open);
          put_string(out, at<char>(pocket_data(value)), static_cast<int>(pocket_etype(value)), pocket_count(value));
          break;
        case JSON_NULL:
          if (!is_null_value(value)) row_fail(430, open);
          out += U"null";
          break;
        case JSON_BOOLEAN: {
          int b = bool_of(value);
          if (b < 0) row_fail(430, open);
          out += b ? U"true" : U"false";
          break;
        }
        default: row_fail(429, open);
      }
    }
    while (open.size() > 1) {
      char kind = open.back().kind;
      int32_t own = open.back().level;
      open.pop_back();
      if (pretty_) newline(static_cast<size_t>(own));
      out.push_back(kind == '{' ? '}' : ']');
    }
  }

 private:
  bool pretty_, strict_;
  uint32_t path_row_ = 0;

  static bool numeric_scalar(Ref v, double& x) {
    return is_array_value(v) && pocket_kind(v) == KIND_SIMPLE && pocket_rank(v) == 0 && number_at(v, 0, x);
  }

  void check_matrix(Ref m, uint32_t cols, const std::u32string& where) {
    if (!is_array_value(m) || pocket_rank(m) != 2) fail_row(EN_RANK, 420, where);
    if (pocket_kind(m) != KIND_NESTED && pocket_count(m)) fail_row(EN_DOMAIN, 420, where);
    if (pocket_shape(m)[1] != cols) fail_row(EN_LENGTH, 420, where);
  }

  template <class Stack>
  std::u32string path_text(const Stack& open) const {
    // Format 1 has one matrix: its row. Format 2: the rows along the path.
    std::string t = " in row ";
    int io = quad_io();
    if (open.size() > 31) {
      t += std::to_string(static_cast<int64_t>(path_row_) + io) + " at depth " +
           std::to_string(static_cast<int64_t>(open.size()) - 1 + io - 1);
      return std::u32string(t.begin(), t.end());
    }
    for (size_t i = 1; i < open.size(); ++i) t += std::to_string(open[i - 1].row - 1 + io) + ",";
    t += std::to_string(static_cast<int64_t>(path_row_) + io);
    return std::u32string(t.begin(), t.end());
  }

  template <class Stack>
  [[noreturn]] void row_fail(int msgno, const Stack& open) {
    fail_row(EN_DOMAIN, msgno, matrix_format_ == 1 ? flat_text() : path_text(open));
  }

  std::u32string flat_text() const {
    std::string t = " in row " + std::to_string(static_cast<int64_t>(path_row_) + quad_io());
    return std::u32string(t.begin(), t.end());
  }

  [[noreturn]] static void fail_row(int en, int msgno, const std::u32string& where) {
    std::u16string pos(where.begin(), where.end());
    MsgArg arg(pos.c_str());
    dmx_pending_args(&arg, 1);
    fail(en, msgno, 24);
  }

 public:
  int matrix_format_ = 0;

 private:
  static bool is_nested_vector(Ref v) {
    return is_array_value(v) && pocket_kind(v) == KIND_NESTED && pocket_rank(v) == 1;
  }

  // A namespace: "{" and its variables and namespaces in name order (the
  // namespace and its member values held on the stack while they are
  // written), functions and operators unsupported; a namespace already open
  // further out is unsupported too (written, it would never end).
  template <class Stack>
  void open_object(Ref v, ValueStack& held, Stack& open) {
    Ref ns = ns_of_ref(v);
    for (const auto& o : open)
      if (o.object && held.at_(o.slot) == ns) return unsupported();
    size_t first = members_.size(), pool_at = names_.size();
    // The members are read from the namespace's own table, without making
    // it current (and so without a frame to pop and a release check).
    auto member = [](Ref sym, Ref* value) {
      if (symbol_class(sym) == SYM_CLASS_ALIAS && g_symbol_resolve_alias) sym = g_symbol_resolve_alias(sym);
      if (!sym) return 0;
      uint32_t cls = symbol_class(sym);
      Ref x = W(sym, 5);
      if (cls == 3 || cls == 4) return 2;
      if (!is_pocket_ref(x)) return 0;
      if (cls == 2 || ((cls == 9 || cls == 10) && is_ns_ref(x))) {
        *value = x;
        return 1;
      }
      return 0;
    };
    Ref table = W(ns, NSW_SYMTAB);
    for (Ref sym = symtab_next_in(table, 0); sym; sym = symtab_next_in(table, sym)) {
      Ref x = 0;
      int m = member(sym, &x);
      if (!m) continue;
      members_.push_back(member_name(sym, m == 2));
    }
    uint32_t n = static_cast<uint32_t>(members_.size() - first);
    out.push_back('{');
    if (!n) {
      if (pretty_) newline(open.size());
      out.push_back('}');
      return;
    }
    // Room first: the walk below holds symbols, which an allocation moves.
    pocket_ref(ns);
    held.push(ns);
    held.reserve(n);
    ns = held.at_(held.size() - 1);
    table = W(ns, NSW_SYMTAB);
    uint32_t slot = held.size() - 1, i = 0;
    for (Ref sym = symtab_next_in(table, 0); sym && i < n; sym = symtab_next_in(table, sym)) {
      Ref x = 0;
      int m = member(sym, &x);
      if (!m) continue;
      if (m == 2) x = shared_empty_num();
      pocket_ref(x);
      held.push(x);
      ++i;
    }
    open.push_back({slot, 0, n, true, first, pool_at});
  }

  // The names of the members of the objects being written, each as the text
  // written for it (quoted and escaped, with its colon), one after another.
  // A name is written once per export: the first 1024 names met lie in a
  // pool that only grows and are found again by their own text (objects of
  // one kind repeat their names); later ones go to a pool that each object
  // gives back when it closes.
  struct Member {
    size_t at;
    uint32_t len, chars, top;
    bool unsupported;  // holds a function or operator
    bool kept;         // in kept_names_, else in names_
  };
  std::vector<Member> members_;
  JsonText names_;
  JsonText kept_names_;
  struct KeptName {
    uint64_t hash;
    std::string raw;  // the symbol's name as it lies, for the comparison
    Member m;
  };
  static constexpr size_t kKeptNames = 1024;
  std::vector<KeptName> kept_;
  std::vector<int32_t> kept_slots_;  // indices into kept_, open addressing; made at the first object
  std::u32string demangled_;

  // A member's name (its symbol's text, decoded if it was made from a name
  // that is not an APL name).
  Member member_name(Ref sym, bool unsupported) {
    const Ref a = symbol_name_address(sym);
    const bool wide = type_word(sym) & SYM_UTF16;
    uint64_t h = wide ? 0x9E3779B97F4A7C15ull : 0xCBF29CE484222325ull;
    uint32_t n = 0;
    if (wide) {
      const char16_t* c = ::tv::at<char16_t>(a);
      for (; c[n]; ++n) h = (h ^ c[n]) * 0x100000001B3ull;
    } else {
      const uint8_t* c = ::tv::at<uint8_t>(a);
      for (; c[n]; ++n) h = (h ^ c[n]) * 0x100000001B3ull;
    }
    const char* raw = ::tv::at<char>(a);
    const size_t nbytes = wide ? 2ull * n : n;
    if (kept_slots_.empty()) kept_slots_.assign(2 * kKeptNames, -1);
    size_t slot = h & (kept_slots_.size() - 1);
    for (; kept_slots_[slot] >= 0; slot = (slot + 1) & (kept_slots_.size() - 1)) {
      const KeptName& k = kept_[static_cast<size_t>(kept_slots_[slot])];
      if (k.hash == h && k.raw.size() == nbytes && std::memcmp(k.raw.data(), raw, nbytes) == 0) {
        Member m = k.m;
        m.unsupported = unsupported;
        return m;
      }
    }
    if (kept_.size() < kKeptNames) {
      Member m = write_name(kept_names_, a, wide, n, unsupported);
      m.kept = true;
      kept_slots_[slot] = static_cast<int32_t>(kept_.size());
      kept_.push_back({h, std::string(raw, nbytes), m});
      return m;
    }
    return write_name(names_, a, wide, n, unsupported);
  }

  Member write_name(JsonText& pool, Ref a, bool wide, uint32_t n, bool unsupported) {
    size_t at = pool.size(), chars = pool.chars();
    uint32_t top = 0;
    if (wide) {
      const char16_t* c = ::tv::at<char16_t>(a);
      if (n >= 3 && c[0] == u'\u2359') {
        demangled_ = json_demangle_name(std::u32string(c, c + n));
        for (char32_t d : demangled_) top = std::max<uint32_t>(top, d);
        put_chars(pool, reinterpret_cast<const uint32_t*>(demangled_.data()), static_cast<uint32_t>(demangled_.size()));
      } else {
        for (uint32_t i = 0; i < n; ++i) top = std::max<uint32_t>(top, c[i]);
        put_chars(pool, reinterpret_cast<const uint16_t*>(c), n);
      }
    } else {
      const uint8_t* c = ::tv::at<uint8_t>(a);
      for (uint32_t i = 0; i < n; ++i) top = std::max<uint32_t>(top, c[i]);
      put_chars(pool, c, n);
    }
    pool.push_back(':');
    if (pretty_) pool.push_back(' ');
    return {at, static_cast<uint32_t>(pool.size() - at), static_cast<uint32_t>(pool.chars() - chars),
            top < 0x80 ? 0 : top, unsupported, false};
  }

  void newline(size_t depth) {
    out.push_back(kLineSeparator);
    size_t k = 2 * depth < 40 ? 2 * depth : 40;
    out.append(k, U' ');
  }

  void unsupported() {
    if (strict_) fail(EN_DOMAIN, 419, 20);
    out.push_back('*');
  }

  void scalar(Ref v, size_t depth) {
    if (is_null_value(v)) {
      out += U"null";
      return;
    }
    int b = bool_of(v);
    if (b >= 0) {
      out += b ? U"true" : U"false";
      return;
    }
    if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) return unsupported();
    uint32_t rank = pocket_rank(v);
    bool chars = is_simple_char(v);
    if (chars) {
      if (rank != 1) return unsupported();
      put_string(out, at<char>(pocket_data(v)), static_cast<int>(pocket_etype(v)), pocket_count(v));
      return;
    }
    double x = 0;
    if (pocket_count(v) && !number_at(v, 0, x)) return unsupported();
    if (rank == 0) {
      if (!number_at(v, 0, x)) return unsupported();
      put_number(out, x);
      return;
    }
    if (rank != 1) return unsupported();
    uint32_t n = pocket_count(v);
    out.reserve(out.size() + 24ull * n + 2);
    out.push_back('[');
    for (uint32_t i = 0; i < n; ++i) {
      if (i) out.push_back(',');
      if (pretty_) newline(depth + 1);
      if (!number_at(v, i, x)) return unsupported();
      put_number(out, x);
    }
    if (pretty_) newline(depth);
    out.push_back(']');
  }
};

void json_export(bool) {
  int opts[3] = {0, 0, 1};
  static constexpr int kTop[3] = {2, 1, 1};
  left_options(opts, 3, kTop);
  if (opts[0] != 0 && !opts[2]) fail(EN_DOMAIN, 431, 21);
  Writer w(opts[1] != 0, opts[2] != 0);
  w.matrix_format_ = opts[0];
  if (opts[0] == 0) w.direct(sys_slot(SLOT_RIGHT));
  else w.matrix(slot_pocket(sys_slot(SLOT_RIGHT)), opts[0]);
  slot_set(sys_slot(SLOT_RESULT), w.out.value());
}

// ---- true, false and names --------------------------------------------------

void json_bool_value(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  double x = 0;
  if (!is_array_value(v) || pocket_count(v) != 1) fail(EN_LENGTH, kMsgRight, 30);
  if (pocket_kind(v) != KIND_SIMPLE || !number_at(v, 0, x) || (x != 0 && x != 1)) fail(EN_DOMAIN, kMsgRight, 31);
  slot_set(sys_slot(SLOT_RESULT), json_bool(x == 1));
}

void json_name_convert(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_simple_char(v)) fail(EN_DOMAIN, kMsgRight, 32);
  if (pocket_rank(v) > 1) fail(EN_RANK, kMsgRight, 33);
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  double x = 0;
  if (!is_array_value(l) || pocket_count(l) != 1) fail(EN_LENGTH, kMsgLeft, 34);
  if (pocket_kind(l) != KIND_SIMPLE || !number_at(l, 0, x) || (x != 0 && x != 1)) fail(EN_DOMAIN, kMsgLeft, 35);
  uint32_t n = pocket_count(v);
  std::u32string s(n, U'\0');
  chars_copy(s.data(), WIDTH_CHAR32, at<char>(pocket_data(v)), static_cast<int>(pocket_etype(v)), n);
  std::u32string r = x == 0 ? json_mangle_name(s) : json_demangle_name(s);
  slot_set(sys_slot(SLOT_RESULT), chars_value(r));
}

}  // namespace

JRows json_read(const std::u32string& text) { return Reader<char32_t>(text.data(), text.size()).run(); }

JRows json_read(const void* chars, int bytes, size_t n) {
  switch (bytes) {
    case 1: return Reader<uint8_t>(static_cast<const uint8_t*>(chars), n).run();
    case 2: return Reader<char16_t>(static_cast<const char16_t*>(chars), n).run();
    default: return Reader<char32_t>(static_cast<const char32_t*>(chars), n).run();
  }
}

std::u32string json_mangle_name(const std::u32string& name) {
  if (valid_name(name)) return name;
  std::u32string r(1, U'\u2359');
  for (char32_t c : name) {
    r.push_back('_');
    for (char d : std::to_string(static_cast<uint32_t>(c))) r.push_back(static_cast<char32_t>(d));
  }
  return r;
}

std::u32string json_demangle_name(const std::u32string& name) {
  if (name.size() < 3 || name[0] != U'\u2359') return name;
  std::u32string text;
  size_t i = 1;
  while (i < name.size()) {
    if (name[i] != '_') return name;
    ++i;
    if (i >= name.size() || name[i] - '0' >= 10u) return name;
    uint32_t v = 0;
    for (; i < name.size() && name[i] - '0' < 10u; ++i) v = v * 10 + static_cast<uint32_t>(name[i] - '0');
    text.push_back(static_cast<char32_t>(v));
  }
  return valid_name(text) ? name : text;
}

[[gnu::cold]] void json_install() {
  ibeam_register(7159, json_import);
  ibeam_register(7160, json_export);
  ibeam_register(7161, json_bool_value, IBEAM_MONADIC);
  ibeam_register(7162, json_name_convert, IBEAM_DYADIC);
}

}  // namespace tv
