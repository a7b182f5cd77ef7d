// ⎕R and ⎕S. See regex.h.
//
// The operands are read into host memory first (patterns as UTF-8,
// transformations compiled to a list of steps), the input is converted to
// UTF-8 once and cut into blocks, and the results are collected host-side and
// built as APL arrays at the end. A transformation function is run by the
// engine: the search then waits in a record on the SI and goes on when the
// function's value comes back. No pointer into the workspace is held across
// an allocation.
#include "text/regex.h"

#include <pcre.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "engine/state.h"
#include "ops/fnvalue.h"
#include "ops/variant.h"
#include "platform/blockio.h"
#include "platform/threads.h"
#include "platform/utf16.h"
#include "sysfn/dmx.h"
#include "sysfn/messages.h"
#include "sysfn/values.h"
#include "text/casemap.h"
#include "text/rsfile.h"
#include "text/scratch.h"
#include "text/strings.h"
#include "text/utf.h"
#include "ws/compact.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv {

namespace rs {

[[noreturn]] void fail(int en, int msgno, int line) { TV_SIGNAL(en, msgno, "regex", line); }

[[noreturn]] void fail_text(int en, int msgno, const std::u32string& text, int line) {
  std::u16string t = utf16_of(text);
  MsgArg arg(t.c_str());
  dmx_pending_args(&arg, 1);
  fail(en, msgno, line);
}

[[noreturn]] void fail_ascii(int en, int msgno, const char* text, int line) {
  std::u32string t;
  while (*text) t.push_back(static_cast<unsigned char>(*text++));
  fail_text(en, msgno, t, line);
}

bool valid_code_point(uint32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

void put_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Length of the UTF-8 sequence that starts with lead byte b (1 for a stray
// continuation byte, which never occurs in text made here).
inline int utf8_len(uint8_t b) {
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// Decodes valid UTF-8 (made here) into code points.
std::u32string utf8_decode(const char* s, size_t n) {
  std::u32string out;
  out.reserve(n);
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  for (size_t i = 0; i < n;) {
    uint8_t b = p[i];
    int len = utf8_len(b);
    if (i + static_cast<size_t>(len) > n) len = 1;
    uint32_t c;
    switch (len) {
      case 1: c = b; break;
      case 2: c = (b & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu); break;
      case 3: c = (b & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu); break;
      default:
        c = (b & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 | (p[i + 2] & 0x3Fu) << 6 | (p[i + 3] & 0x3Fu);
        break;
    }
    out.push_back(c);
    i += static_cast<size_t>(len);
  }
  return out;
}

// Characters in a UTF-8 byte range.
size_t count_chars(const char* s, size_t n) {
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) k += (static_cast<uint8_t>(s[i]) & 0xC0) != 0x80;
  return k;
}

// Characters of a simple character array, every one checked (DOMAIN ERROR
// msgno for a surrogate or a code point above U+10FFFF).
std::u32string checked_chars(Ref v, int msgno) {
  std::u32string s = pocket_chars(v);
  for (char32_t c : s)
    if (!valid_code_point(c)) fail(EN_DOMAIN, msgno, 10);
  return s;
}

const char32_t* eol_chars(int kind) {
  switch (kind) {
    case EOL_CR: return U"\r";
    case EOL_LF: return U"\n";
    case EOL_CRLF: return U"\r\n";
    case EOL_NEL: return U"\x85";
    case EOL_FF: return U"\f";
    case EOL_LS: return U"\x2028";
    case EOL_PS: return U"\x2029";
    case EOL_VT: return U"\v";
    default: return U"";
  }
}

void append_eol_utf8(std::string& out, int kind) {
  for (const char32_t* p = eol_chars(kind); *p; ++p) put_utf8(out, *p);
}

// The kind of line end a character is (CR is decided by what follows).
int eol_kind_of(uint32_t c) {
  switch (c) {
    case 10: return EOL_LF;
    case 11: return EOL_VT;
    case 12: return EOL_FF;
    case 13: return EOL_CR;
    case 0x85: return EOL_NEL;
    case 0x2028: return EOL_LS;
    case 0x2029: return EOL_PS;
    default: return EOL_NONE;
  }
}

}  // namespace rs

using namespace rs;

// ---- options ---------------------------------------------------------------

namespace {

extern const VariantOption kOptionTable[];

struct Encoding {
  const char32_t* name;
  int code;
};
constexpr Encoding kEncodings[] = {
    {U"Implied", 0},      {U"ASCII", 1},        {U"ANSI", 2},          {U"UTF8", 3},
    {U"UTF8-BOM", 19},    {U"UTF16LE", 4},      {U"UTF16LE-BOM", 20},  {U"UTF16BE", 5},
    {U"UTF16BE-BOM", 21},
};

const char32_t* option_name(int number) {
  if (number == 0) return U"IC (implied)";
  for (const VariantOption* o = kOptionTable; o->name; ++o)
    if (o->index == number) return o->name;
  return U"";
}

[[noreturn]] void bad_value(int number) { fail_text(EN_DOMAIN, 154, option_name(number), 20); }

// A value: text (is_text) or an integer.
struct OptValue {
  bool is_text = false;
  std::u32string text;
  int64_t number = 0;
};

OptValue read_value(int number, Ref v) {
  OptValue r;
  if (is_simple_char(v) && pocket_rank(v) <= 1) {
    r.is_text = true;
    r.text = pocket_chars(v);
    return r;
  }
  double x;
  if (is_array_value(v) && pocket_kind(v) == KIND_SIMPLE && pocket_rank(v) <= 1 && pocket_count(v) == 1 &&
      number_at(v, 0, x)) {
    if (x != static_cast<double>(static_cast<int64_t>(x)) || x > 2147483647.0 || x < -2147483648.0)
      fail(EN_DOMAIN, 186, 21);
    r.number = static_cast<int64_t>(x);
    return r;
  }
  bad_value(number);
}

int bool_value(int number, const OptValue& v) {
  if (v.is_text || (v.number != 0 && v.number != 1)) bad_value(number);
  return static_cast<int>(v.number);
}

int encoding_value(int number, const OptValue& v, bool implied_ok) {
  if (!v.is_text) bad_value(number);
  for (const auto& e : kEncodings)
    if (v.text == e.name && (implied_ok || e.code != 0)) return e.code;
  bad_value(number);
}

void set_flag(RsOptions& o, uint32_t flag, bool on) {
  if (on)
    o.compile_options |= flag;
  else
    o.compile_options &= ~flag;
}

void apply_option(RsOptions& o, int number, Ref value, bool replace) {
  if (number == 0 && is_simple_char(value)) fail(EN_DOMAIN, 186, 22);
  OptValue v = read_value(number, value);
  switch (number) {
    case 0:
    case 7:
      o.ic = bool_value(number, v);
      set_flag(o, PCRE_CASELESS, o.ic);
      break;
    case 1: {
      if (!v.is_text) bad_value(number);
      if (v.text == U"L") {
        o.line_mode = true;
        set_flag(o, PCRE_MULTILINE, false);
      } else if (v.text == U"D") {
        o.line_mode = false;
        set_flag(o, PCRE_MULTILINE, false);
      } else if (v.text == U"M") {
        o.line_mode = false;
        set_flag(o, PCRE_MULTILINE, true);
      } else {
        bad_value(number);
      }
      break;
    }
    case 2:
      o.dotall = bool_value(number, v);
      set_flag(o, PCRE_DOTALL, o.dotall);
      break;
    case 3: {
      static const struct {
        const char32_t* name;
        int kind;
      } kEol[] = {{U"CR", EOL_CR}, {U"LF", EOL_LF}, {U"CRLF", EOL_CRLF}, {U"VT", EOL_VT},
                  {U"NEL", EOL_NEL}, {U"FF", EOL_FF}, {U"LS", EOL_LS},     {U"PS", EOL_PS}};
      if (!v.is_text) bad_value(number);
      int kind = 0;
      for (const auto& e : kEol)
        if (v.text == e.name) kind = e.kind;
      if (!kind) bad_value(number);
      o.eol = kind;
      break;
    }
    case 4:
      o.neol = bool_value(number, v);
      o.neol_set = o.neol;
      break;
    case 5:
      if (v.is_text) bad_value(number);
      o.match_limit = v.number > 0 ? static_cast<int>(v.number) : 0;
      o.only_match = v.number < 0 ? static_cast<int>(-v.number) : 0;
      o.ml_set = v.number != 0;
      break;
    case 6:
      set_flag(o, PCRE_UNGREEDY, !bool_value(number, v));
      break;
    case 8:
      o.overlap = bool_value(number, v);
      if (replace) fail_text(EN_DOMAIN, 155, option_name(number), 23);
      break;
    case 9:
      o.in_encoding = encoding_value(number, v, false) & 15;
      break;
    case 10:
      o.out_encoding = encoding_value(number, v, true);
      break;
    case 11:
      o.out_encoding = encoding_value(number, v, false);
      o.in_encoding = o.out_encoding & 15;
      break;
    case 12: {
      if (!replace) fail_text(EN_DOMAIN, 156, option_name(number), 24);
      if (!v.is_text) bad_value(number);
      if (v.text == U"Simple")
        o.result_text = 0;
      else if (v.text == U"Nested")
        o.result_text = 1;
      else if (v.text == U"Implied")
        o.result_text = 2;
      else
        bad_value(number);
      o.result_text_set = o.result_text != 2;
      break;
    }
    case 13:
      if (v.is_text || v.number < 0 || v.number > 2) bad_value(number);
      o.optimise = static_cast<int>(v.number);
      break;
    default:
      break;
  }
}

struct OptionTarget {
  RsOptions* o;
  bool replace;
};

void option_handler(int index, Ref value, void* data) {
  auto* t = static_cast<OptionTarget*>(data);
  apply_option(*t->o, index, value, t->replace);
}

const VariantOption kOptionTable[] = {
    {1, U"Mode"}, {2, U"DotAll"}, {3, U"EOL"}, {4, U"NEOL"}, {5, U"ML"},
    {6, U"Greedy"}, {7, U"IC"}, {8, U"OM"}, {9, U"InEnc"}, {10, U"OutEnc"},
    {11, U"Enc"}, {12, U"ResultText"}, {13, U"Optimise"}, {0, nullptr},
};

}  // namespace

void rs_options_read(RsOptions& o, Ref derived, bool replace) {
  OptionTarget t{&o, replace};
  variant_apply(derived, kOptionTable, true, option_handler, &t);
}

// ---- the compiled-pattern cache -------------------------------------------

namespace {

struct Compiled {
  std::string text;  // the pattern in UTF-8
  uint32_t options = 0;
  pcre* re = nullptr;
  pcre_extra* extra = nullptr;
  bool jit = false;
  ~Compiled() {
    if (extra) pcre_free_study(extra);
    if (re) pcre_free(re);
  }
};

std::vector<std::shared_ptr<Compiled>> g_cache;  // most recent first, at most 16
uint64_t g_compiles = 0;
pcre_jit_stack* g_jit_stack = nullptr;
int g_frame_bytes = 0;

constexpr size_t kCacheSize = 16;
constexpr unsigned long kMatchLimit = 10000000;

// Matcher frames the interpreter may take from the machine stack now.
unsigned long recursion_limit() {
  if (!g_frame_bytes) {
    int r = pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
    g_frame_bytes = r < 0 ? -r : 1024;
    if (g_frame_bytes < 256) g_frame_bytes = 256;
  }
  size_t left = platform::stack_bytes_left();
  const size_t reserve = 256 * 1024;
  if (left <= reserve) return 1;
  unsigned long n = static_cast<unsigned long>((left - reserve) / (static_cast<size_t>(g_frame_bytes) * 2));
  return n ? n : 1;
}

std::shared_ptr<Compiled> compile_pattern(const std::string& text, uint32_t options, int number) {
  for (size_t k = 0; k < g_cache.size(); ++k) {
    if (g_cache[k]->options == options && g_cache[k]->text == text) {
      auto hit = g_cache[k];
      g_cache.erase(g_cache.begin() + static_cast<std::ptrdiff_t>(k));
      g_cache.insert(g_cache.begin(), hit);
      return hit;
    }
  }
  const char* err = nullptr;
  int erroffset = 0;
  pcre* re = pcre_compile(text.c_str(), static_cast<int>(options), &err, &erroffset, nullptr);
  if (!re) {
    std::u32string etext;
    for (const char* p = err ? err : ""; *p; ++p) etext.push_back(static_cast<unsigned char>(*p));
    size_t off = count_chars(text.data(), std::min(static_cast<size_t>(erroffset), text.size()));
    MsgArg args[3] = {MsgArg(number), MsgArg(static_cast<int64_t>(off)), MsgArg(u"")};
    std::u16string e16(etext.begin(), etext.end());
    args[2] = MsgArg(e16.c_str());
    dmx_pending_args(args, 3);
    fail(EN_DOMAIN, 152, 40);
  }
  ++g_compiles;
  auto c = std::make_shared<Compiled>();
  c->text = text;
  c->options = options;
  c->re = re;
  const char* serr = nullptr;
  c->extra = pcre_study(re, PCRE_STUDY_JIT_COMPILE | PCRE_STUDY_EXTRA_NEEDED, &serr);
  if (!c->extra) {
    std::u32string etext;
    for (const char* p = serr ? serr : ""; *p; ++p) etext.push_back(static_cast<unsigned char>(*p));
    fail_text(EN_DOMAIN, 153, etext, 41);
  }
  int jit = 0;
  pcre_fullinfo(re, c->extra, PCRE_INFO_JIT, &jit);
  c->jit = jit != 0;
  if (c->jit) {
    if (!g_jit_stack) g_jit_stack = pcre_jit_stack_alloc(32 * 1024, 64 * 1024 * 1024);
    if (g_jit_stack)
      pcre_assign_jit_stack(c->extra, nullptr, g_jit_stack);
    else
      c->jit = false;
  }
  c->extra->flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  c->extra->match_limit = kMatchLimit;
  if (g_cache.size() >= kCacheSize) g_cache.pop_back();
  g_cache.insert(g_cache.begin(), c);
  return c;
}

// Whether a code point may be part of a group name in a transformation.
bool name_char(uint32_t c) {
  if (c < 256) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  static pcre* classify = nullptr;
  if (!classify) {
    const char* err;
    int off;
    classify = pcre_compile("^[\\p{L}\\p{Nd}]$", PCRE_UTF8 | PCRE_UCP, &err, &off, nullptr);
    if (!classify) return false;
  }
  if (!valid_code_point(c)) return false;
  std::string s;
  put_utf8(s, c);
  int ov[3];
  return pcre_exec(classify, nullptr, s.data(), static_cast<int>(s.size()), 0, PCRE_NO_UTF8_CHECK, ov, 3) >= 0;
}

}  // namespace

void regex_cache_clear() { g_cache.clear(); }
uint64_t regex_compile_count() { return g_compiles; }

// ---- transformations -----------------------------------------------------

namespace {

enum StepKind { ST_TEXT = 0, ST_GROUP = 1, ST_NAMED = 2, ST_BLOCK = 4 };

struct Step {
  int kind;
  int casing;        // 0, 32 upper, 64 lower
  int group = 0;
  std::string text;  // literal UTF-8, or a group name in UTF-8
};

using Transform = std::vector<Step>;

void add_literal(Transform& t, uint32_t c) {
  if (t.empty() || t.back().kind != ST_TEXT) t.push_back(Step{ST_TEXT, 0, 0, {}});
  put_utf8(t.back().text, c);
}

Transform compile_transform(const std::u32string& s) {
  Transform t;
  int phase = 0, casing = 0;
  std::u32string acc;
  for (char32_t c : s) {
    switch (phase) {
      case 0:
        if (casing && (c == 'u' || c == 'l')) fail(EN_DOMAIN, 151, 50);
        if (c == '&') {
          t.push_back(Step{ST_GROUP, 0, 0, {}});
        } else if (c == '%') {
          t.push_back(Step{ST_BLOCK, 0, 0, {}});
        } else if (c == '\\') {
          phase = 1;
        } else {
          add_literal(t, c);
        }
        break;
      case 1:
        if (c >= '0' && c <= '9') {
          t.push_back(Step{ST_GROUP, casing, static_cast<int>(c - '0'), {}});
          casing = 0;
          phase = 0;
        } else if (c == '(') {
          phase = 2;
          acc.clear();
        } else if (c == '<') {
          phase = 3;
          acc.clear();
        } else if (c == '&' || c == '%') {
          if (casing)
            t.push_back(Step{c == '&' ? ST_GROUP : ST_BLOCK, casing, 0, {}});
          else
            add_literal(t, c);
          casing = 0;
          phase = 0;
        } else if (c == '\\') {
          add_literal(t, c);
          phase = 0;
        } else if (c == 'n' || c == 'r') {
          add_literal(t, c == 'n' ? 10 : 13);
          casing = 0;
          phase = 0;
        } else if (c == 'u' || c == 'l') {
          if (casing) fail(EN_DOMAIN, 151, 51);
          casing = c == 'u' ? 32 : 64;
        } else {
          fail(EN_DOMAIN, 151, 52);
        }
        break;
      case 2:
        if (c == ')') {
          if (acc.empty()) fail(EN_DOMAIN, 176, 53);
          int g = 0;
          for (char32_t d : acc) g = g * 10 + static_cast<int>(d - '0');
          t.push_back(Step{ST_GROUP, casing, g, {}});
          casing = 0;
          phase = 0;
        } else if (c < '0' || c > '9') {
          fail(EN_DOMAIN, 176, 54);
        } else {
          acc.push_back(c);
          int g = 0;
          for (char32_t d : acc) g = g * 10 + static_cast<int>(d - '0');
          if (g > 63) fail(EN_DOMAIN, 175, 55);
        }
        break;
      default:
        if (c == '>') {
          if (acc.empty()) fail(EN_DOMAIN, 177, 56);
          Step st{ST_NAMED, casing, 0, {}};
          for (char32_t d : acc) put_utf8(st.text, d);
          t.push_back(st);
          casing = 0;
          phase = 0;
        } else {
          if (!name_char(c) || acc.size() >= 32) fail(EN_DOMAIN, 178, 57);
          acc.push_back(c);
        }
        break;
    }
  }
  if (phase) fail(EN_DOMAIN, 174, 58);
  return t;
}

void append_cased(std::string& out, const char* s, size_t n, int casing) {
  if (!casing) {
    out.append(s, n);
    return;
  }
  for (char32_t c : utf8_decode(s, n)) put_utf8(out, casing == 32 ? char_upper(c) : char_lower(c));
}

}  // namespace

// ---- one application -------------------------------------------------------

namespace {

enum TransformKind { TK_STRINGS = 0, TK_CODES = 1, TK_FUNCTION = 2 };

struct PatState {
  std::shared_ptr<Compiled> c;
  int ov[192] = {};
  int rc = 0;
  int start = -1, end = 0;
  int empty_at = -1;
  bool crlf_newline = false;
  int req_byte = -1;        // a byte every match must hold, or −1
  int req_seen = -1;        // where it was last found
  bool literal = false;     // found by a plain search for `lit`
  std::string lit;
  std::vector<std::u32string> names;  // group names by number (for a function)
  bool names_made = false;
};

// A block of the input: bytes [start, start+len) of the UTF-8 text and the
// line end that closed it.
struct BlockSpan {
  size_t start, len;
  int eol;
};

// Characters that make a pattern more than a literal.
bool regex_char(char32_t c) {
  switch (c) {
    case '$': case '(': case ')': case '*': case '+': case '.': case '?':
    case '[': case '\\': case '^': case '{': case '|':
      return true;
    default:
      return false;
  }
}

// Whether all n bytes at p are ASCII.
bool all_ascii(const uint8_t* p, size_t n) {
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t w[4];
    std::memcpy(w, p + i, 32);
    acc |= w[0] | w[1] | w[2] | w[3];
    if (acc & 0x8080808080808080ull) return false;
  }
  uint8_t t = 0;
  for (; i < n; ++i) t |= p[i];
  return !((acc & 0x8080808080808080ull) | (t & 0x80));
}

// Appends the UTF-8 of the simple character array v to out; a surrogate or
// a code point above U+10FFFF is DOMAIN ERROR msgno. Returns the OR of the
// code points (0 for one-byte text that is all ASCII).
uint32_t append_text_utf8(std::string& out, Ref v, int msgno) {
  uint32_t n = pocket_count(v), top = 0;
  switch (pocket_etype(v)) {
    case ET_WCHAR16: {
      const uint16_t* s = pocket_data_as<uint16_t>(v);
      for (uint32_t i = 0; i < n; ++i) {
        if (s[i] >= 0xD800 && s[i] <= 0xDFFF) fail(EN_DOMAIN, msgno, 10);
        top |= s[i];
        put_utf8(out, s[i]);
      }
      return top;
    }
    case ET_WCHAR32: {
      const char32_t* s = pocket_data_as<char32_t>(v);
      for (uint32_t i = 0; i < n; ++i) {
        if (!valid_code_point(s[i])) fail(EN_DOMAIN, msgno, 11);
        top |= s[i];
        put_utf8(out, s[i]);
      }
      return top;
    }
    default: {
      const uint8_t* s = pocket_data_as<uint8_t>(v);
      // Sized exactly: a fresh page costs more than a look at every byte.
      if (all_ascii(s, n)) {
        // Appended as it is, without zeroing the room first.
        out.append(reinterpret_cast<const char*>(s), n);
        return 0;
      }
      size_t high = 0;
      for (uint32_t i = 0; i < n; ++i) high += s[i] >> 7;
      size_t at = out.size();
      out.resize(at + n + high);
      char* d = out.data() + at;
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t b = s[i];
        top |= b;
        if (b < 0x80) {
          *d++ = static_cast<char>(b);
        } else {
          *d++ = static_cast<char>(0xC0 | (b >> 6));
          *d++ = static_cast<char>(0x80 | (b & 0x3F));
        }
      }
      out.resize(static_cast<size_t>(d - out.data()));
      return top;
    }
  }
}

// A vector of one-byte characters from n bytes (n > 0).
Ref byte_chars_value(const char* s, size_t n) {
  if (n > 0xFFFFFFFFull) fail(EN_LIMIT, 0, 12);
  Ref p = pocket_alloc(ET_WCHAR8, 1, static_cast<uint32_t>(n));
  std::memcpy(pocket_data_as<char>(p), s, n);
  return p;
}

// A character vector of the narrowest type from valid UTF-8.
Ref utf8_value(const char* s, size_t n) {
  if (n == 0) {
    Ref e = shared_empty_char();
    pocket_ref(e);
    return e;
  }
  size_t i = 0;
  while (i < n && !(static_cast<uint8_t>(s[i]) & 0x80)) ++i;
  if (i == n) return byte_chars_value(s, n);
  std::u32string u = utf8_decode(s, n);
  return chars_vector_narrow(u.data(), u.size());
}

// Host buffers kept from one search to the next.
struct Scratch {
  std::string text, out;
  std::vector<BlockSpan> blocks;
  std::vector<int32_t> codes;
};
thread_local Scratch g_scratch;

// Whether byte b ends a line: LF VT FF CR, NEL (one byte in Latin-1, C2 85
// in UTF-8), LS and PS (E2 80 A8/A9 in UTF-8).
inline bool maybe_line_end(uint8_t b) { return b <= 13 || b >= 0x80; }

// Whether none of the eight bytes of w can start a line end.
inline bool quiet_word(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  return (((w - ones * 14) | w) & highs) == 0;
}

class Search {
 public:
  Search(bool replace, const RsOptions& o) : replace_(replace), o_(o) {
    take_buffer(text_, g_scratch.text);
    take_buffer(simple_out_, g_scratch.out);
    take_buffer(blocks_, g_scratch.blocks);
    take_buffer(codes_out_, g_scratch.codes);
  }
  ~Search() {
    give_buffer(text_, g_scratch.text);
    give_buffer(simple_out_, g_scratch.out);
    give_buffer(blocks_, g_scratch.blocks);
    give_buffer(codes_out_, g_scratch.codes);
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  bool replace_;
  RsOptions o_;
  std::vector<PatState> pats_;
  std::vector<Transform> transforms_;  // one per pattern, or one for all
  std::vector<int> codes_;
  int kind_ = TK_STRINGS;
  int result_form_ = 1;  // 0 simple, 1 nested lines, 2 ⎕S list

  // results
  std::vector<int32_t> codes_out_;    // ⎕S codes, codes_.size() per match
  std::vector<std::string> texts_;    // ⎕S strings or ⎕R lines, in UTF-8
  std::string simple_out_;            // result form 0: the whole output

  // input
  std::string text_;  // the whole input in UTF-8
  bool ascii_ = false;
  std::vector<BlockSpan> blocks_;
  // A vector of one-byte characters is read where it lies (base_ points at
  // its data while the search runs, which allocates nothing in the
  // workspace): by a search of literals one byte a character (Latin-1, and
  // patterns, transformations and results are then one byte a character
  // too), and by any search without a transformation function when it is
  // all ASCII (its bytes are UTF-8).
  bool latin1_ = false, in_place_ = false;
  const char* base_ = nullptr;
  size_t base_n_ = 0;

  const char* input_data() const { return in_place_ ? base_ : text_.data(); }
  size_t input_size() const { return in_place_ ? base_n_ : text_.size(); }
  int char_len(uint8_t lead) const { return latin1_ ? 1 : utf8_len(lead); }

  void append_eol(std::string& out, int kind) const {
    if (!latin1_) return append_eol_utf8(out, kind);
    for (const char32_t* p = eol_chars(kind); *p; ++p) out.push_back(static_cast<char>(*p));
  }

  // Splits text_ into blocks: lines in line mode, else one block (line
  // ends rewritten as the EOL option's under NEOL).
  void split_blocks() {
    const auto* p = reinterpret_cast<const uint8_t*>(input_data());
    size_t n = input_size();
    if (!o_.line_mode && !o_.neol) {
      blocks_.push_back(BlockSpan{0, n, EOL_END});
      return;
    }
    std::string rewritten;
    size_t from = 0;
    auto line_end = [&](size_t at, size_t width, int kind) {
      if (o_.neol) kind = o_.eol;
      if (o_.line_mode) {
        blocks_.push_back(BlockSpan{from, at - from, kind});
      } else {
        rewritten.append(text_, from, at - from);
        append_eol_utf8(rewritten, kind);
      }
      from = at + width;
    };
    for (size_t i = 0; i < n;) {
      if (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (quiet_word(w)) {
          i += 8;
          continue;
        }
      }
      uint8_t b = p[i];
      if (!maybe_line_end(b) || (b > 13 && (latin1_ ? b != 0x85 : b != 0xC2 && b != 0xE2))) {
        ++i;
        continue;
      }
      if (b >= 10 && b <= 12) {
        line_end(i, 1, b == 10 ? EOL_LF : b == 11 ? EOL_VT : EOL_FF);
        ++i;
      } else if (b == 13) {
        bool crlf = i + 1 < n && p[i + 1] == 10;
        line_end(i, crlf ? 2 : 1, crlf ? EOL_CRLF : EOL_CR);
        i += crlf ? 2 : 1;
      } else if (latin1_ && b == 0x85) {
        line_end(i, 1, EOL_NEL);
        ++i;
      } else if (b == 0xC2 && i + 1 < n && p[i + 1] == 0x85) {
        line_end(i, 2, EOL_NEL);
        i += 2;
      } else if (b == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        line_end(i, 3, p[i + 2] == 0xA8 ? EOL_LS : EOL_PS);
        i += 3;
      } else {
        ++i;
      }
    }
    if (o_.line_mode) {
      if (from < n || n == 0) blocks_.push_back(BlockSpan{from, n - from, EOL_END});
    } else {
      rewritten.append(text_, from, std::string::npos);
      text_.swap(rewritten);
      blocks_.push_back(BlockSpan{0, text_.size(), EOL_END});
    }
  }

  // ---- native-file streams
  //
  // Input from a tie is read from its position on and decoded into UTF-8;
  // in line mode a piece of about a megabyte of whole lines at a time (the
  // rest of a line waits for its line end), else all of it at once. Output
  // to a tie is appended to it in the output encoding.

  int32_t in_tie_ = 0, out_tie_ = 0;
  int in_code_ = RSE_UTF8, out_code_ = RSE_UTF8;
  int64_t in_pos_ = 0;
  std::string raw_;    // bytes read, not yet decoded (a character cut off)
  std::string carry_;  // decoded text after the last line end
  bool in_done_ = true, first_piece_ = true;

  // The tie's descriptor; FILE TIE ERROR when it is no longer tied.
  int tied(int32_t tie, int msgno, int dmx) {
    int fd = g_rs_ties.fd ? g_rs_ties.fd(tie) : -1;
    if (fd < 0) fail(EN_FILE_TIE, msgno, dmx);
    return fd;
  }
  int input_tie() { return tied(in_tie_, 161, 140); }
  int32_t output_tie() {
    tied(out_tie_, 162, 141);
    return out_tie_;
  }

  // The next piece of a file's text into text_ and its blocks; false when
  // nothing is left.
  bool refill() {
    if (in_done_) return false;
    constexpr int64_t kPiece = 1 << 20;
    const bool whole = !o_.line_mode || o_.neol;
    text_.clear();
    blocks_.clear();
    next_block_ = 0;
    std::string buf;
    for (;;) {
      int fd = input_tie();
      int64_t size = g_rs_ties.size(in_tie_);
      int64_t want = size > in_pos_ ? std::min(kPiece, size - in_pos_) : 0;
      buf.resize(static_cast<size_t>(want));
      int64_t got = want ? platform::fd_pread64(fd, buf.data(), static_cast<uint64_t>(want), in_pos_) : 0;
      if (got < 0) {
        int e = errno;
        fail(e + 100, 163, 142);
      }
      if (first_piece_ && in_pos_ == 0) {
        size_t mark = 0;
        if (int code = rs_bom_encoding(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(got), &mark)) {
          in_code_ = code;
          buf.erase(0, mark);
          in_pos_ += static_cast<int64_t>(mark);
          got -= static_cast<int64_t>(mark);
          g_rs_ties.set_position(in_tie_, in_pos_);
        }
      }
      in_pos_ += got;
      g_rs_ties.set_position(in_tie_, in_pos_);
      bool at_end = got < want || in_pos_ >= size || want == 0;
      raw_.append(buf.data(), static_cast<size_t>(got));
      size_t bad = 0;
      int64_t used = rs_decode(in_code_, reinterpret_cast<const uint8_t*>(raw_.data()), raw_.size(), at_end, carry_, &bad);
      if (used < 0) fail(EN_TRANSLATION, 179, 143);
      raw_.erase(0, static_cast<size_t>(used));
      if (at_end) {
        text_.swap(carry_);
        carry_.clear();
        in_done_ = true;
        break;
      }
      size_t lf = whole ? std::string::npos : carry_.rfind('\n');
      if (lf != std::string::npos) {
        text_.assign(carry_, 0, lf + 1);
        carry_.erase(0, lf + 1);
        break;
      }
    }
    if (text_.empty() && !first_piece_) return false;
    first_piece_ = false;
    uint8_t top = 0;
    for (char c : text_) top |= static_cast<uint8_t>(c);
    ascii_ = top < 0x80;
    split_blocks();
    return true;
  }

  // Output to a file: appended from its end in OutEnc, or the input's
  // encoding when that is Implied; a byte-order mark asked for goes into an
  // empty file only.
  void open_output(int32_t tie) {
    out_tie_ = tie;
    int32_t t = output_tie();
    int code = o_.out_encoding ? o_.out_encoding : in_code_;
    bool mark = code >= 16;
    out_code_ = code & 15;
    int64_t size = g_rs_ties.size(t);
    g_rs_ties.set_position(t, size);
    if (mark && size == 0) {
      std::string m = rs_bom(out_code_);
      if (!m.empty()) g_rs_ties.write(t, m.data(), m.size());
    }
  }

  // One block's ⎕R output or one ⎕S result, ended by the EOL line end
  // unless it ends with a line end. An empty one writes the line end alone
  // when it stands for a line (so an emptied line stays), else nothing.
  // What was encoded before a character the encoding lacks is written.
  void write_output(const std::string& utf8, bool is_line) {
    if (utf8.empty() && !is_line) return;
    std::string bytes;
    bytes.reserve(utf8.size() + 2);
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto* end = p + utf8.size();
    uint32_t last = 0;
    while (p < end) {
      last = utf8_next_lenient(p, end);
      if (!rs_encode_char(out_code_, last, bytes)) {
        g_rs_ties.write(output_tie(), bytes.data(), bytes.size());
        fail(EN_TRANSLATION, 172, 144);
      }
    }
    if (utf8.empty() || eol_kind_of(last) == EOL_NONE)
      for (const char32_t* e = eol_chars(o_.eol); *e; ++e) rs_encode_char(out_code_, static_cast<uint32_t>(*e), bytes);
    g_rs_ties.write(output_tie(), bytes.data(), bytes.size());
  }

  // ---- matching

  const char* bd_ = nullptr;  // the current block
  int bn_ = 0;
  unsigned long rec_limit_ = 1;  // the library's recursion bound, set as run() starts

  // Whether the byte every match needs occurs at or after from (the
  // library looks for it only in short subjects).
  bool required_present(PatState& p, int from) {
    if (p.req_byte < 0 || p.req_seen >= from) return true;
    size_t n = static_cast<size_t>(bn_);
    if (static_cast<size_t>(from) >= n) return false;
    const void* hit = std::memchr(bd_ + from, p.req_byte, n - static_cast<size_t>(from));
    if (!hit) return false;
    p.req_seen = static_cast<int>(static_cast<const char*>(hit) - bd_);
    return true;
  }

  void exec(PatState& p, int from, int opts) {
    if (p.literal) {
      size_t at = std::string_view(bd_, static_cast<size_t>(bn_)).find(p.lit, static_cast<size_t>(from));
      if (at == std::string_view::npos) {
        p.start = p.end = -1;
        return;
      }
      p.rc = 1;
      p.start = p.ov[0] = static_cast<int>(at);
      p.end = p.ov[1] = static_cast<int>(at + p.lit.size());
      return;
    }
    const Compiled& c = *p.c;
    if (!required_present(p, from)) {
      p.start = p.end = -1;
      return;
    }
    // The library falls back from the compiled code to its own matcher for
    // some calls (an anchored retry after an empty match): bound that one too.
    c.extra->match_limit_recursion = rec_limit_;
    int r = pcre_exec(c.re, c.extra, bd_, bn_, from, opts | PCRE_NO_UTF8_CHECK, p.ov, 192);
    if (r == PCRE_ERROR_NOMATCH) {
      p.start = p.end = -1;
      return;
    }
    if (r == 0) fail(EN_DOMAIN, 182, 60);
    if (r < 0) {
      MsgArg a(r);
      dmx_pending_args(&a, 1);
      fail(EN_DOMAIN, 158, 61);
    }
    p.rc = r;
    p.start = p.ov[0];
    p.end = p.ov[1];
  }

  int next_char(int f, const PatState& p) const {
    if (p.crlf_newline && f + 1 < bn_ && bd_[f] == '\r' && bd_[f + 1] == '\n') return f + 2;
    return f + char_len(static_cast<uint8_t>(bd_[f]));
  }

  int best_ = -1, current_ = -1;
  int search_pos_ = 0, copied_to_ = 0;

  void find_next() {
    for (size_t i = 0; i < pats_.size(); ++i) {
      PatState& p = pats_[i];
      int f = search_pos_;
      if (p.start == f && p.end == f && p.empty_at == f) {
        exec(p, f, PCRE_NOTEMPTY_ATSTART | PCRE_ANCHORED);
        if (p.start < 0) {
          if (f < bn_) {
            f = next_char(f, p);
            if (f <= bn_) exec(p, f, 0);
          }
        }
      } else if (!(p.end == -1 || p.start >= f)) {
        exec(p, f, 0);
      }
      if (best_ == -1 || pats_[best_].start == -1 || (p.start != -1 && p.start < pats_[best_].start))
        best_ = static_cast<int>(i);
    }
  }

  // With OM: another pattern matching at the same position comes next,
  // else the search goes on one character after the match's start.
  void advance_overlapping() {
    PatState& cur = pats_[current_];
    for (size_t j = static_cast<size_t>(current_) + 1; j < pats_.size(); ++j) {
      if (pats_[j].start == cur.start) {
        best_ = static_cast<int>(j);
        return;
      }
    }
    best_ = -1;
    if (cur.start < bn_)
      search_pos_ = copied_to_ = cur.start + char_len(static_cast<uint8_t>(bd_[cur.start]));
    else
      search_pos_ = bn_ + 1;
  }

  // Byte offset to characters from the block's start, walking on from the
  // last conversion where the offsets increase.
  size_t conv_byte_ = 0, conv_char_ = 0;
  size_t chars_at(size_t byte) {
    if (ascii_) return byte;
    if (byte < conv_byte_) conv_byte_ = conv_char_ = 0;
    conv_char_ += count_chars(bd_ + conv_byte_, byte - conv_byte_);
    conv_byte_ = byte;
    return conv_char_;
  }

  void expand(std::string& out, int pat, const PatState& p) {
    const Transform& t = transforms_.size() == 1 ? transforms_[0] : transforms_[pat];
    for (const Step& s : t) {
      switch (s.kind) {
        case ST_TEXT:
          out += s.text;
          break;
        case ST_BLOCK:
          append_cased(out, bd_, static_cast<size_t>(bn_), s.casing);
          break;
        default: {
          int g = s.group;
          if (s.kind == ST_NAMED) {
            int n = p.literal ? -1 : pcre_get_stringnumber(p.c->re, s.text.c_str());
            if (n < 0 || n >= p.rc) {
              std::u32string name = utf8_decode(s.text.data(), s.text.size());
              fail_text(EN_DOMAIN, 159, name, 62);
            }
            g = n;
          } else if (g >= p.rc) {
            fail(EN_DOMAIN, 175, 63);
          }
          int a = p.ov[2 * g], b = p.ov[2 * g + 1];
          if (a >= 0) append_cased(out, bd_ + a, static_cast<size_t>(b - a), s.casing);
          break;
        }
      }
    }
  }

  void search_match(const PatState& p) {
    if (kind_ == TK_STRINGS) {
      std::string out;
      expand(out, current_, p);
      if (result_form_ == 3)
        write_output(out, true);
      else
        texts_.push_back(std::move(out));
      return;
    }
    size_t start = chars_at(static_cast<size_t>(p.start));
    size_t end = chars_at(static_cast<size_t>(p.end));
    for (int code : codes_) {
      switch (code) {
        case 0: codes_out_.push_back(static_cast<int32_t>(start)); break;
        case 1: codes_out_.push_back(static_cast<int32_t>(end - start)); break;
        case 2: codes_out_.push_back(static_cast<int32_t>(block_number_)); break;
        default: codes_out_.push_back(current_); break;
      }
    }
  }

  // ---- the blocks, resumable at a match handed to a function

  size_t next_block_ = 0;
  bool in_block_ = false, block_done_ = false, pending_ = false;
  int counter_ = 1;
  int64_t block_number_ = 0;
  int block_eol_ = EOL_END;
  std::string line_out_;  // result form 1: the current block's output

  std::string& out() { return result_form_ == 0 ? simple_out_ : line_out_; }

  void begin_block() {
    const BlockSpan& b = blocks_[next_block_];
    bd_ = input_data() + b.start;
    if (b.len > 0x7FFFFFFFull) fail(EN_LIMIT, 0, 65);
    bn_ = static_cast<int>(b.len);
    block_eol_ = b.eol;
    search_pos_ = copied_to_ = 0;
    conv_byte_ = conv_char_ = 0;
    line_out_.clear();
    for (auto& p : pats_) {
      p.start = -1;
      p.end = 0;
      p.empty_at = -1;
      p.rc = 0;
      p.req_seen = -1;
    }
    counter_ = 1;
    best_ = -1;
    in_block_ = true;
    block_done_ = pats_.empty();
  }

  void after_match() {
    const PatState& p = pats_[current_];
    if (!o_.overlap || replace_) {
      best_ = -1;
      search_pos_ = copied_to_ = p.end;
    } else {
      advance_overlapping();
    }
    int limit = o_.only_match ? o_.only_match : o_.match_limit;
    if (search_pos_ > bn_ || limit == counter_)
      block_done_ = true;
    else
      ++counter_;
  }

  void end_block() {
    if (replace_) {
      std::string& o = out();
      if (copied_to_ < bn_) o.append(bd_ + copied_to_, static_cast<size_t>(bn_ - copied_to_));
      if (result_form_ == 0)
        append_eol(o, block_eol_);
      else if (result_form_ == 3)
        write_output(line_out_, block_eol_ != EOL_END);
      else
        output_lines(line_out_);
    }
    if (block_number_ >= 2147483646) fail(EN_LIMIT, 181, 64);
    ++block_number_;
    ++next_block_;
    in_block_ = false;
  }

  // Runs the blocks until the input is done (false) or the current match
  // waits for the transformation function (true: take_result, then again).
  bool run() {
    rec_limit_ = recursion_limit();
    for (;;) {
      if (!in_block_) {
        if (next_block_ >= blocks_.size() && !refill()) return false;
        begin_block();
      }
      if (pending_) {
        pending_ = false;
        after_match();
      }
      while (!block_done_) {
        if (best_ == -1) find_next();
        current_ = best_;
        PatState& p = pats_[current_];
        if (p.start == -1) break;
        p.empty_at = p.start == p.end ? p.start : -1;
        bool selected = !o_.only_match || counter_ == o_.only_match;
        if (replace_) {
          std::string& o = out();
          if (!selected) {
            o.append(bd_ + copied_to_, static_cast<size_t>(p.end - copied_to_));
          } else {
            o.append(bd_ + copied_to_, static_cast<size_t>(p.start - copied_to_));
            if (kind_ == TK_FUNCTION) {
              pending_ = true;
              return true;
            }
            expand(o, current_, p);
          }
        } else if (selected) {
          if (kind_ == TK_FUNCTION) {
            pending_ = true;
            return true;
          }
          search_match(p);
        }
        after_match();
      }
      end_block();
    }
  }

  // ⎕R's nested form: the output cut after every line end.
  void output_lines(const std::string& o) {
    if (o.empty()) {
      texts_.emplace_back();
      return;
    }
    Search split(false, o_);
    split.o_.line_mode = true;
    split.o_.neol = false;
    split.in_place_ = true;
    split.latin1_ = latin1_;
    split.base_ = o.data();
    split.base_n_ = o.size();
    split.split_blocks();
    for (const BlockSpan& b : split.blocks_) texts_.emplace_back(o, b.start, b.len);
  }

  // ---- the match handed to a transformation function

  const PatState& match() const { return pats_[current_]; }

  // Group names of the current pattern by group number.
  const std::vector<std::u32string>& group_names(size_t pairs) {
    PatState& p = pats_[current_];
    if (!p.names_made || p.names.size() != pairs) {
      p.names.assign(pairs, std::u32string());
      int count = 0;
      if (!p.literal && pcre_fullinfo(p.c->re, nullptr, PCRE_INFO_NAMECOUNT, &count) == 0 && count > 0) {
        const unsigned char* table = nullptr;
        int size = 0;
        pcre_fullinfo(p.c->re, nullptr, PCRE_INFO_NAMETABLE, &table);
        pcre_fullinfo(p.c->re, nullptr, PCRE_INFO_NAMEENTRYSIZE, &size);
        std::vector<bool> set(pairs, false);
        for (int i = 0; i < count; ++i) {
          const unsigned char* e = table + static_cast<size_t>(i) * static_cast<size_t>(size);
          size_t g = static_cast<size_t>(e[0] << 8 | e[1]);
          if (g < pairs && !set[g]) {
            set[g] = true;
            const char* name = reinterpret_cast<const char*>(e + 2);
            p.names[g] = utf8_decode(name, std::strlen(name));
          }
        }
      }
      p.names_made = true;
    }
    return p.names;
  }

  // The function's result for the match: ⎕R appends its text (which must be
  // a simple character scalar or vector).
  void take_text_result(Ref v) {
    if (!v) fail(EN_VALUE, 183, 66);
    if (!is_array_value(v) || !is_simple_char(v)) fail(EN_DOMAIN, 184, 67);
    if (pocket_rank(v) > 1) fail(EN_RANK, 184, 68);
    append_text_utf8(out(), v, 184);
    copied_to_ = match().end;
  }
};

// ---- building the result ---------------------------------------------------

Ref codes_value(const int32_t* v, size_t n) {
  if (n == 1) return scalar_int32(v[0]);
  Ref p = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(n));
  std::memcpy(at<int32_t>(pocket_data(p)), v, 4 * n);
  return p;
}

// A text of the result: UTF-8, or one byte a character for a search that
// read its input in place.
Ref result_text(const Search& s, const std::string& t) {
  if (!s.latin1_ || t.empty()) return utf8_value(t.data(), t.size());
  return byte_chars_value(t.data(), t.size());
}

// The result of a search whose items are host-side.
void build_result(Search& s) {
  if (s.result_form_ == 3) return;  // all went to the file
  Ref result_slot = sys_slot(SLOT_RESULT);
  const size_t nc = s.codes_.size();
  if (!s.replace_ && s.kind_ == TK_CODES && nc == 1) {
    // One code: a simple integer vector.
    size_t n = s.codes_out_.size();
    if (n > 0xFFFFFFFFull) fail(EN_LIMIT, 0, 69);
    Ref p = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(n));
    if (n) std::memcpy(at<int32_t>(pocket_data(p)), s.codes_out_.data(), 4 * n);
    slot_set(result_slot, p);
    pocket_squeeze(slot_pocket(result_slot));
    return;
  }
  if (s.replace_ && s.result_form_ == 0) {
    slot_set(result_slot, result_text(s, s.simple_out_));
    return;
  }
  size_t items = s.kind_ == TK_CODES && !s.replace_ ? s.codes_out_.size() / (nc ? nc : 1) : s.texts_.size();
  if (items == 0) {
    if (!s.replace_ && s.kind_ == TK_CODES) {
      slot_set(result_slot, pocket_alloc(ET_INT32, 1, 0));
      return;
    }
    slot_set(result_slot, utf8_value("", 0));
    return;
  }
  if (items > 0xFFFFFFFFull) fail(EN_LIMIT, 0, 69);
  uint32_t n = static_cast<uint32_t>(items);
  LocalRoots keep(1);
  Ref a = pocket_alloc(ET_NESTED, 1, n);
  std::memset(at<uint32_t>(pocket_data(a)), 0, 4ull * n);
  keep.set(0, a);
  for (uint32_t i = 0; i < n; ++i) {
    Ref v = s.kind_ == TK_CODES && !s.replace_ ? codes_value(s.codes_out_.data() + static_cast<size_t>(i) * nc, nc)
                                                : result_text(s, s.texts_[i]);
    W(pocket_data(keep.get(0)), i) = v;
  }
  slot_set(result_slot, keep.take(0));
}

}  // namespace

// ---- the operator ----------------------------------------------------------

namespace {

[[noreturn]] void cannot_optimise(const char32_t* reason) { fail_text(EN_DOMAIN, 185, reason, 120); }

// The operand of the derived function fn (under its ⍠ layers): word 3 the
// patterns, word 5 the transformation.
Ref rs_base(Ref fn) {
  while (W(fn, 4) != 249 && W(fn, 4) != 250) fn = W(fn, 3);
  return fn;
}

// The patterns as items (one item when the operand is not nested).
std::vector<Ref> pattern_items(Ref left) {
  std::vector<Ref> pats;
  if (pocket_kind(left) == KIND_NESTED) {
    for (uint32_t i = 0, n = pocket_count(left); i < n; ++i) pats.push_back(W(pocket_data(left), i));
  } else {
    pats.push_back(left);
  }
  return pats;
}

void read_patterns(Search& s, Ref left) {
  if (!is_pocket_ref(left) || operand_is_function(left)) fail(EN_SYNTAX, 165, 70);
  if (pocket_kind(left) == KIND_NESTED && pocket_rank(left) > 1) fail(EN_RANK, 165, 71);
  std::vector<Ref> pats = pattern_items(left);
  uint32_t opts = PCRE_UTF8 | PCRE_UCP | PCRE_NEWLINE_ANY | s.o_.compile_options;
  int number = 0;
  for (Ref p : pats) {
    ++number;
    if (!is_simple_char(p)) fail(EN_DOMAIN, 165, 72);
    if (pocket_rank(p) > 1) fail(EN_RANK, 165, 73);
    std::u32string chars = checked_chars(p, 165);
    PatState st;
    bool literal = s.o_.optimise != 0 && !s.o_.ic && !chars.empty();
    for (char32_t c : chars) literal = literal && !regex_char(c);
    std::string text;
    for (char32_t c : chars) {
      if (c == 0 && !literal)
        text += "\\x{0}";
      else
        put_utf8(text, c);
    }
    if (literal) {
      st.literal = true;
      st.lit = std::move(text);
      s.pats_.push_back(std::move(st));
      continue;
    }
    st.c = compile_pattern(text, opts, number);
    // Whether CR LF is one newline for this pattern (it steps over both).
    unsigned long popts = 0;
    pcre_fullinfo(st.c->re, nullptr, PCRE_INFO_OPTIONS, &popts);
    unsigned long nl = popts & (PCRE_NEWLINE_CR | PCRE_NEWLINE_LF | PCRE_NEWLINE_CRLF | PCRE_NEWLINE_ANY |
                                PCRE_NEWLINE_ANYCRLF);
    st.crlf_newline = nl == PCRE_NEWLINE_CRLF || nl == PCRE_NEWLINE_ANY || nl == PCRE_NEWLINE_ANYCRLF;
    // The byte every match needs, looked for before the library is called;
    // not when case is ignored anywhere in the pattern: the library does not
    // say whether that byte is caseless, and a caseless letter may match
    // characters outside ASCII (k the Kelvin sign).
    bool caseless = (popts & PCRE_CASELESS) || text.find("(?") != std::string::npos;
    int req = 0;
    if (!caseless && pcre_fullinfo(st.c->re, nullptr, PCRE_INFO_REQUIREDCHARFLAGS, &req) == 0 && req) {
      uint32_t ch = 0;
      pcre_fullinfo(st.c->re, nullptr, PCRE_INFO_REQUIREDCHAR, &ch);
      if (ch < 128) st.req_byte = static_cast<int>(ch);
    }
    s.pats_.push_back(std::move(st));
  }
}

void read_transformation(Search& s, Ref right) {
  if (right && operand_is_function(right)) {
    s.kind_ = TK_FUNCTION;
    return;
  }
  if (!is_pocket_ref(right)) fail(EN_SYNTAX, 166, 80);
  if (!is_array_value(right)) fail(EN_SYNTAX, 166, 82);
  if (pocket_kind(right) == KIND_NESTED) {
    if (pocket_rank(right) != 1) fail(EN_RANK, 166, 83);
    uint32_t n = pocket_count(right);
    if (n != 1 && n != s.pats_.size()) fail(EN_LENGTH, 166, 84);
    for (uint32_t i = 0; i < n; ++i) {
      Ref t = W(pocket_data(right), i);
      if (!is_simple_char(t)) fail(EN_DOMAIN, 166, 85);
      s.transforms_.push_back(compile_transform(checked_chars(t, 166)));
    }
    s.kind_ = TK_STRINGS;
    return;
  }
  if (is_simple_char(right)) {
    if (pocket_rank(right) > 1) fail(EN_DOMAIN, 166, 86);
    s.transforms_.push_back(compile_transform(checked_chars(right, 166)));
    s.kind_ = TK_STRINGS;
    return;
  }
  if (pocket_kind(right) != KIND_SIMPLE) fail(EN_DOMAIN, 166, 87);
  if (s.replace_) fail(EN_DOMAIN, 166, 88);
  if (pocket_rank(right) > 1) fail(EN_RANK, 166, 89);
  for (uint32_t i = 0, n = pocket_count(right); i < n; ++i) {
    double x;
    if (!number_at(right, i, x) || (x != 0 && x != 1 && x != 2 && x != 3)) fail(EN_DOMAIN, 166, 90);
    s.codes_.push_back(static_cast<int>(x));
  }
  s.kind_ = TK_CODES;
}

// Optimise 2: the literal search must serve, else DOMAIN ERROR 185 with the
// reason. The tests that come before the operands are read.
void require_literal_early(const Search& s, Ref fn, Ref input, bool file_output) {
  if (!is_array_value(input) || !is_simple_char(input) || pocket_rank(input) > 1)
    cannot_optimise(U"single character array input required");
  if (operand_is_function(W(fn, 5))) cannot_optimise(U"transformation is a function");
  if (s.o_.ic) cannot_optimise(U"IC option is set");
  if (s.o_.neol) cannot_optimise(U"NEOL option is set");
  if (s.o_.ml_set) cannot_optimise(U"ML option is set");
  if (file_output) cannot_optimise(U"output is to file");
}

// The tests on the operands, once they have been read and checked.
void require_literal_late(const Search& s, Ref fn) {
  if (s.pats_.empty()) cannot_optimise(U"zero search patterns");
  if (s.pats_.size() > 16) cannot_optimise(U"too many search patterns");
  for (Ref p : pattern_items(W(fn, 3))) {
    std::u32string chars = pocket_chars(p);
    if (chars.empty()) cannot_optimise(U"zero length search pattern");
    for (char32_t c : chars)
      if (regex_char(c)) cannot_optimise(U"regex in search pattern");
  }
  if (s.kind_ == TK_CODES) {
    if (s.codes_.empty()) cannot_optimise(U"zero transformation codes");
    if (s.codes_.size() > 4) cannot_optimise(U"too many transformation codes");
  } else {
    for (const Transform& t : s.transforms_)
      for (const Step& st : t)
        if (st.kind != ST_TEXT || st.casing || st.text.find_first_of("%&\\") != std::string::npos)
          cannot_optimise(U"transformation string is not a simple literal");
  }
  if (s.replace_ && s.o_.result_text == 1) cannot_optimise(U"Option ResultText is set");
}

// UTF-8 text of code points below 256 as one byte each; false when a code
// point is 256 or above.
bool narrow_to_latin1(std::string& t) {
  std::u32string u = utf8_decode(t.data(), t.size());
  std::string b;
  b.reserve(u.size());
  for (char32_t c : u) {
    if (c > 0xFF) return false;
    b.push_back(static_cast<char>(c));
  }
  t.swap(b);
  return true;
}

// Whether the search can read a vector of one-byte characters in place:
// literal patterns only, no transformation function and no files, no line
// end rewriting, and patterns and transformation texts all of one-byte
// characters. When it can, they are rewritten one byte a character.
bool choose_latin1(Search& s) {
  if (s.o_.eol == EOL_LS || s.o_.eol == EOL_PS) return false;
  for (const PatState& p : s.pats_)
    if (!p.literal) return false;
  for (const Transform& t : s.transforms_)
    for (const Step& st : t)
      if (st.casing) return false;
  std::vector<std::string> lits;
  for (const PatState& p : s.pats_) {
    lits.push_back(p.lit);
    if (!narrow_to_latin1(lits.back())) return false;
  }
  std::vector<Transform> ts = s.transforms_;
  for (Transform& t : ts)
    for (Step& st : t)
      if (st.kind == ST_TEXT && !narrow_to_latin1(st.text)) return false;
  for (size_t i = 0; i < lits.size(); ++i) s.pats_[i].lit.swap(lits[i]);
  s.transforms_.swap(ts);
  s.latin1_ = true;
  return true;
}

// Whether the search reads its input where it lies in the workspace: a
// simple vector of one-byte characters, no transformation function, no
// files and no line-end rewriting; then literal patterns search it one byte
// a character, and any pattern searches it when it is all ASCII.
bool choose_in_place(Search& s, Ref input, bool file_output) {
  if (file_output || s.kind_ == TK_FUNCTION || s.o_.neol || s.pats_.empty()) return false;
  if (!is_array_value(input) || pocket_etype(input) != ET_WCHAR8 || pocket_rank(input) > 1) return false;
  if (!choose_latin1(s) && !all_ascii(pocket_data_as<uint8_t>(input), pocket_count(input))) return false;
  s.in_place_ = true;
  return true;
}

// Reads the input into s (no workspace allocation) and decides the result
// form.
void read_input(Search& s, Ref input, bool file_output) {
  if (!is_array_value(input)) fail(EN_DOMAIN, 168, 100);
  bool nested = pocket_kind(input) == KIND_NESTED;
  bool file = false;
  if (nested) {
    if (pocket_rank(input) > 1) fail(EN_RANK, 168, 101);
    uint32_t n = pocket_count(input);
    for (uint32_t i = 0; i < n; ++i) {
      Ref item = W(pocket_data(input), i);
      if (!is_simple_char(item)) fail(EN_DOMAIN, 168, 102);
      if (pocket_rank(item) != 1) fail(EN_RANK, 168, 103);
    }
  } else if (is_simple_char(input)) {
    if (pocket_rank(input) > 1) fail(EN_DOMAIN, 168, 104);
  } else if (pocket_kind(input) == KIND_SIMPLE && pocket_rank(input) == 0) {
    // A native file: its (negative) tie number.
    double x = 0;
    if (!number_at(input, 0, x)) fail(EN_DOMAIN, 168, 105);
    if (x != std::floor(x)) fail(EN_DOMAIN, 161, 107);
    if (x >= 0 || x < -2147483648.0) fail(EN_FILE_TIE, 161, 108);
    s.in_tie_ = static_cast<int32_t>(x);
    s.input_tie();
    s.in_pos_ = g_rs_ties.position(s.in_tie_);
    s.in_code_ = s.o_.in_encoding;
    s.in_done_ = false;
    file = true;
  } else {
    fail(EN_DOMAIN, 168, 106);
  }
  if (file_output)
    s.result_form_ = 3;
  else if (!s.replace_)
    s.result_form_ = 2;
  else if (s.o_.result_text != 2)
    s.result_form_ = s.o_.result_text;
  else
    s.result_form_ = nested || file ? 1 : 0;
  if (file) {
    s.refill();
    return;
  }
  if (choose_in_place(s, input, file_output)) {
    // Read in place: valid until the workspace next allocates, which the
    // search itself never does.
    s.base_ = pocket_data_as<char>(input);
    s.base_n_ = pocket_count(input);
    s.ascii_ = true;  // a character a byte
    s.split_blocks();
    if (s.replace_ && s.result_form_ == 0) s.simple_out_.reserve(s.base_n_);
    return;
  }
  uint32_t top = 0;
  if (nested) {
    std::string eol;
    append_eol_utf8(eol, s.o_.eol);
    for (uint32_t i = 0, n = pocket_count(input); i < n; ++i) {
      if (i) s.text_ += eol;
      top |= append_text_utf8(s.text_, W(pocket_data(input), i), 168);
    }
    for (char c : eol) top |= static_cast<uint8_t>(c);
  } else {
    s.text_.reserve(pocket_count(input));
    top = append_text_utf8(s.text_, input, 168);
  }
  s.ascii_ = top < 0x80;
  s.split_blocks();
  if (s.replace_ && s.result_form_ == 0) s.simple_out_.reserve(s.text_.size());
}

// ---- applications that call a transformation function ---------------------
//
// Such an application lives in a record on the SI (code 249 or 250) while
// the function runs: word 5 the derived function, 6 the match-info
// namespace, 7 the results of a ⎕S function (a nested vector filled to word
// 9's count), 8 the serial of its host-side search. The engine hands the
// function's result back through the dispatcher, which continues the search.

constexpr uint32_t RW_FN = 5, RW_NS = 6, RW_RESULTS = 7, RW_SERIAL = 8, RW_COUNT = 9;

struct Active {
  uint32_t serial;
  std::unique_ptr<Search> search;
};
// Never destroyed: a search left here by an error would otherwise be freed at
// exit after the thread's scratch buffers it gives its own back to.
std::vector<Active>& g_active = *new std::vector<Active>();
uint32_t g_serial = 0;

// Searches whose records are gone (an error or )CLEAR cut them back) are
// dropped.
void prune_active() {
  if (g_active.empty()) return;
  std::vector<uint32_t> live;
  for (Ref f = si_top(); is_pocket_ref(f); f = frame_link(f)) {
    if (frame_class(f) == SI_RECORD && (frame_code(f) == 249 || frame_code(f) == 250)) live.push_back(W(f, RW_SERIAL));
    if (frame_class(f) == SI_BOTTOM) break;
  }
  std::erase_if(g_active, [&](const Active& a) {
    return std::find(live.begin(), live.end(), a.serial) == live.end();
  });
}

Search* active_search(uint32_t serial) {
  for (Active& a : g_active)
    if (a.serial == serial) return a.search.get();
  return nullptr;
}

// A ⎕S function's result joins the results in the record.
void append_fn_result(Ref v) {
  LocalRoots keep(1);
  keep.set(0, v);
  Ref rec = si_top();
  uint32_t n = W(rec, RW_COUNT);
  Ref list = W(rec, RW_RESULTS);
  if (!list || n == pocket_count(list)) {
    uint32_t cap = n < 8 ? 8 : n * 2;
    if (n >= 0x7FFFFFFFu) fail(EN_LIMIT, 0, 130);
    Ref grown = pocket_alloc(ET_NESTED, 1, cap);
    std::memset(at<uint32_t>(pocket_data(grown)), 0, 4ull * cap);
    rec = si_top();
    list = W(rec, RW_RESULTS);
    if (list) {
      std::memcpy(at<uint32_t>(pocket_data(grown)), at<uint32_t>(pocket_data(list)), 4ull * n);
      std::memset(at<uint32_t>(pocket_data(list)), 0, 4ull * n);
      pocket_release(list);
    }
    W(rec, RW_RESULTS) = grown;
    list = grown;
  }
  W(pocket_data(list), n) = keep.take(0);
  W(rec, RW_COUNT) = n + 1;
}

// The ten values of the match-info namespace, assigned for the current
// match; the namespace goes to the right-argument slot.
void prepare_call(Search& s) {
  Ref rec = si_top();
  if (!W(rec, RW_NS)) {
    Ref ns = ns_create_unparented(0);
    rec = si_top();
    W(rec, RW_NS) = ns;
    const char32_t* shown = s.replace_ ? U"[⎕R match info]" : U"[⎕S match info]";
    Ref df = chars_vector_narrow(shown, std::char_traits<char32_t>::length(shown));
    rec = si_top();
    W(W(rec, RW_NS), NSW_DF) = df;
  }
  const PatState& p = s.match();
  size_t pairs = static_cast<size_t>(p.rc);
  const std::vector<std::u32string>& names = s.group_names(pairs);
  auto assign = [&](const char16_t* name, Ref v) {
    LocalRoots keep(1);
    keep.set(0, v);
    Ref ns = W(si_top(), RW_NS);
    ns_assign_in(ns, name, static_cast<uint32_t>(std::char_traits<char16_t>::length(name)), keep.get(0));
  };
  assign(u"Block", utf8_value(s.bd_, static_cast<size_t>(s.bn_)));
  {
    Ref left = W(rs_base(W(si_top(), RW_FN)), 3);
    Ref pat = pocket_kind(left) == KIND_NESTED ? W(pocket_data(left), s.current_) : left;
    pocket_ref(pat);
    assign(u"Pattern", pat);
  }
  assign(u"Match", utf8_value(s.bd_ + p.start, static_cast<size_t>(p.end - p.start)));
  std::vector<int32_t> offs(pairs), lens(pairs);
  for (size_t g = 0; g < pairs; ++g) {
    int a = p.ov[2 * g], b = p.ov[2 * g + 1];
    if (a < 0) {
      offs[g] = lens[g] = -1;
    } else {
      offs[g] = static_cast<int32_t>(count_chars(s.bd_, static_cast<size_t>(a)));
      lens[g] = static_cast<int32_t>(count_chars(s.bd_ + a, static_cast<size_t>(b - a)));
    }
  }
  auto int_vector = [](const std::vector<int32_t>& v) {
    Ref r = pocket_alloc(ET_INT32, 1, static_cast<uint32_t>(v.size()));
    if (!v.empty()) std::memcpy(at<int32_t>(pocket_data(r)), v.data(), 4 * v.size());
    return r;
  };
  assign(u"Offsets", int_vector(offs));
  assign(u"Lengths", int_vector(lens));
  {
    LocalRoots keep(1);
    Ref nv = pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(pairs));
    std::memset(at<uint32_t>(pocket_data(nv)), 0, 4 * pairs);
    keep.set(0, nv);
    for (size_t g = 0; g < pairs; ++g) {
      Ref t = names[g].empty() ? utf8_value("", 0) : chars_vector_narrow(names[g].data(), names[g].size());
      W(pocket_data(keep.get(0)), static_cast<uint32_t>(g)) = t;
    }
    assign(u"Names", keep.take(0));
  }
  assign(u"ReplaceMode", scalar_int32(s.replace_ ? 1 : 0));
  assign(u"TextOnly", scalar_int32(s.replace_ ? 1 : 0));
  assign(u"PatternNum", scalar_int32(s.current_));
  assign(u"BlockNum", scalar_int32(static_cast<int32_t>(s.block_number_)));
  Ref ns = W(si_top(), RW_NS);
  pocket_ref(ns);
  slot_set(sys_slot(SLOT_RIGHT), ns);
}

// Runs the search on until it is done (0) or a dfn or defined function must
// run (its action code). The record is on top of the SI.
// The value the transformation function left in the result slot: ⎕R's
// text for the match; a ⎕S result, kept in the record or written to the
// output file (text only).
void take_fn_value(Search& s) {
  Ref res = sys_slot(SLOT_RESULT);
  Ref v = slot_pocket(res);
  slot_pocket(res) = slot_interior(res) = slot_accessor(res) = 0;
  if (!s.replace_ && s.result_form_ != 3) {
    if (v) append_fn_result(v);
    return;
  }
  LocalRoots keep(1);
  keep.set(0, v);
  if (s.replace_) {
    s.take_text_result(v);
  } else if (v) {
    if (!is_array_value(v) || !is_simple_char(v) || pocket_rank(v) > 1) fail(EN_DOMAIN, 164, 132);
    std::string text;
    append_text_utf8(text, v, 164);
    s.write_output(text, true);
  }
}

// While a transformation function runs, an error in it (trapped or not)
// empties the pattern cache as an error of ⎕R/⎕S itself does; a hook that
// was set before is run after it.
ErrorHook g_outer_hook = nullptr;
void function_error_hook(int en) {
  regex_cache_clear();
  if (ErrorHook h = std::exchange(g_outer_hook, nullptr)) h(en);
}
void arm_function_hook() {
  if (error_hook_get() == function_error_hook) return;
  g_outer_hook = error_hook_get();
  set_error_hook(function_error_hook);
}
void disarm_function_hook() {
  if (error_hook_get() == function_error_hook) set_error_hook(std::exchange(g_outer_hook, nullptr));
}

int drive(Search& s) {
  for (;;) {
    if (!s.run()) break;
    prepare_call(s);
    Ref fn = W(rs_base(W(si_top(), RW_FN)), 5);
    if (int rc = op_apply_code(fn)) {
      arm_function_hook();
      return rc;
    }
    take_fn_value(s);
  }
  // Finished: the result replaces the record.
  Ref rec = si_top();
  if (s.replace_ || s.result_form_ == 3) {
    build_result(s);
  } else {
    uint32_t n = W(rec, RW_COUNT);
    if (n == 0) {
      slot_set(sys_slot(SLOT_RESULT), pocket_alloc(ET_INT32, 1, 0));
    } else {
      Ref z = pocket_alloc(ET_NESTED, 1, n);
      rec = si_top();
      Ref list = W(rec, RW_RESULTS);
      std::memcpy(at<uint32_t>(pocket_data(z)), at<uint32_t>(pocket_data(list)), 4ull * n);
      std::memset(at<uint32_t>(pocket_data(list)), 0, 4ull * n);
      slot_set(sys_slot(SLOT_RESULT), z);
      nested_to_simple(sys_slot(SLOT_RESULT));
    }
  }
  uint32_t serial = W(si_top(), RW_SERIAL);
  frame_pop();
  std::erase_if(g_active, [&](const Active& a) { return a.serial == serial; });
  return 0;
}

// The value a transformation function returned (the record is on top).
int resume_function() {
  disarm_function_hook();
  Ref rec = si_top();
  Search* s = active_search(W(rec, RW_SERIAL));
  if (!s) fail(EN_DOMAIN, 169, 131);  // the search did not survive (a workspace saved and loaded)
  take_fn_value(*s);
  return drive(*s);
}

int rs_apply(Ref fn, Ref derived) {
  bool replace = W(fn, 4) == 249;
  RsOptions o;
  rs_options_read(o, derived, replace);
  if (o.line_mode && o.dotall) fail_text(EN_DOMAIN, 157, U"DotAll", 110);
  auto s = std::make_unique<Search>(replace, o);
  Ref left_arg = slot_pocket(sys_slot(SLOT_LEFT));
  Ref input = slot_pocket(sys_slot(SLOT_RIGHT));
  if (o.optimise == 2) require_literal_early(*s, fn, input, left_arg != 0);
  read_patterns(*s, W(fn, 3));
  read_transformation(*s, W(fn, 5));
  if (o.optimise == 2) require_literal_late(*s, fn);
  int32_t out_tie = 0;
  if (left_arg) {
    double x;
    if (!is_array_value(left_arg) || pocket_kind(left_arg) != KIND_SIMPLE || pocket_rank(left_arg) != 0 ||
        !number_at(left_arg, 0, x) || x != std::floor(x))
      fail(EN_DOMAIN, 167, 111);
    if (x >= 0 || x < -2147483648.0) fail(EN_FILE_TIE, 162, 112);
    if (!replace && s->kind_ == TK_CODES) fail(EN_DOMAIN, 164, 113);
    out_tie = static_cast<int32_t>(x);
  }
  read_input(*s, input, out_tie != 0);
  if (out_tie) s->open_output(out_tie);
  if (s->kind_ != TK_FUNCTION) {
    s->run();
    s->base_ = nullptr;
    build_result(*s);
    return 0;
  }
  // The function runs from a record that holds the derived function.
  prune_active();
  slot_release(sys_slot(SLOT_LEFT));
  slot_release(sys_slot(SLOT_RIGHT));
  Ref rec = frame_push_record(replace ? 249 : 250, 5, 3);
  W(rec, RW_FN) = curfn();
  curfn() = 0;
  uint32_t serial = ++g_serial;
  W(rec, RW_SERIAL) = serial;
  g_active.push_back(Active{serial, std::move(s)});
  return drive(*g_active.back().search);
}

}  // namespace

bool rs_variant_target(Ref fn) {
  while (is_pocket_ref(fn) && pocket_kind(fn) == KIND_FUNCTION &&
         (W(fn, 4) == 252 || W(fn, 4) == 251 || W(fn, 4) == FC_QUALIFIED))
    fn = W(fn, 3);
  return is_pocket_ref(fn) && pocket_kind(fn) == KIND_FUNCTION && (W(fn, 4) == 249 || W(fn, 4) == 250);
}

int quad_rs_apply() {
  try {
    if (g_eng.op_stage) return resume_function();
    Ref fn = curfn();
    Ref derived = W(fn, 4) == 249 || W(fn, 4) == 250 ? 0 : fn;  // options bound by ⍠
    while (W(fn, 4) != 249 && W(fn, 4) != 250) fn = W(fn, 3);
    return rs_apply(fn, derived);
  } catch (...) {
    regex_cache_clear();
    throw;
  }
}

RsTies g_rs_ties;

[[gnu::cold]] void regex_install() {
  ws_clear_register([] {
    regex_cache_clear();
    g_active.clear();
  });
}

}  // namespace tv
