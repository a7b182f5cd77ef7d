/*
 * Handles zero-terminated UTF-16 and UCS-4 text: comparing, searching, copying, converting,
 * parsing and printing numbers, and using it as paths. Formatted output first rewrites the format
 * string, then builds the whole result in a growing string, and only then cuts it to the caller's
 * buffer or writes it as UTF-8. The file functions taking UCS-4 paths convert them to UTF-16 on
 * the stack and join the UTF-16 versions or the platform layer. Error texts are returned in static
 * buffers that the next call overwrites, and the temporary-name generator keeps its seed between
 * calls.
 */
#include "ws/wstr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/utf16.h"

namespace tv {

// ---- filling, lengths, case ------------------------------------------------

uint32_t* words_fill(uint32_t* dst, uint32_t value, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = value;
  return dst;
}

char16_t* shorts_fill(char16_t* dst, char16_t value, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = value;
  return dst;
}

size_t wide_len(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t ucs4_len(const uint32_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Classification and case mapping work on one unit at a time, so the halves of a surrogate pair
// are looked up separately. Apart from the digit test, they follow the C library's current locale.
bool wide_isalpha(char16_t c) { return std::iswalpha(static_cast<wint_t>(c)) != 0; }
bool wide_isdigit(char16_t c) { return c >= u'0' && c <= u'9'; }
char16_t wide_toupper(char16_t c) {
  return static_cast<char16_t>(std::towupper(static_cast<wint_t>(c)));
}
char16_t wide_tolower(char16_t c) {
  return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}

char16_t* wide_lower_inplace(char16_t* s) {
  for (char16_t* p = s; *p; ++p) *p = wide_tolower(*p);
  return s;
}

char16_t* wide_upper_inplace(char16_t* s) {
  for (char16_t* p = s; *p; ++p) *p = wide_toupper(*p);
  return s;
}

// ---- comparison and search -------------------------------------------------

namespace {
int sign_of(int d) { return d < 0 ? -1 : d > 0; }

// Returns exactly -1, 0 or 1. Units are lowered only when they differ, which spares equal text the
// locale lookup. For "a" against "B", the folding form compares 97 with 98 and gives -1, while the
// plain form compares 97 with 66 and gives 1.
template <bool Fold>
int compare_units(const char16_t* a, const char16_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char16_t x = a[i], y = b[i];
    if (x != y && Fold) {
      x = wide_tolower(x);
      y = wide_tolower(y);
    }
    if (x != y) return sign_of(static_cast<int>(x) - static_cast<int>(y));
    // Both units are equal here, so a zero means both strings ended together. If only one had
    // ended, the line above would have returned.
    if (!x) return 0;
  }
  return 0;
}

bool in_set(char16_t c, const char16_t* set) {
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}
}  // namespace

int wide_cmp(const char16_t* a, const char16_t* b) { return compare_units<false>(a, b, SIZE_MAX); }
int wide_icmp(const char16_t* a, const char16_t* b) { return compare_units<true>(a, b, SIZE_MAX); }
int wide_ncmp(const char16_t* a, const char16_t* b, size_t n) { return compare_units<false>(a, b, n); }
int wide_nicmp(const char16_t* a, const char16_t* b, size_t n) { return compare_units<true>(a, b, n); }

// The match is tested before the end, so searching for 0 returns the terminator and not null.
// wide_rchr keeps the same order for the same reason.
const char16_t* wide_chr(const char16_t* s, char16_t c) {
  for (;; ++s) {
    if (*s == c) return s;
    if (!*s) return nullptr;
  }
}

// The text t has a length and no terminator, while key is zero-terminated. A proper prefix sorts
// first: "ab" against "abc" gives -1. Key units are compared singly, so a code point above 0xFFFF
// is greater than whatever unit it meets.
int ucs4_wide_cmp(const char32_t* t, size_t n, const char16_t* key) {
  for (size_t i = 0;; ++i, ++key) {
    if (i == n) return *key ? -1 : 0;
    if (!*key) return 1;
    uint32_t c = t[i];
    if (c != *key) return c < *key ? -1 : 1;
  }
}

const char16_t* wide_rchr(const char16_t* s, char16_t c) {
  const char16_t* found = nullptr;
  for (;; ++s) {
    if (*s == c) found = s;
    if (!*s) return found;
  }
}

const char16_t* wide_find_unit(const char16_t* buf, char16_t c, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (buf[i] == c) return buf + i;
  return nullptr;
}

const uint32_t* ucs4_find(const uint32_t* buf, uint32_t c, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (buf[i] == c) return buf + i;
  return nullptr;
}

// The terminator is tested before the set, so neither this count nor wide_cspn runs past the end
// of s.
size_t wide_spn(const char16_t* s, const char16_t* set) {
  size_t n = 0;
  while (s[n] && in_set(s[n], set)) ++n;
  return n;
}

size_t wide_cspn(const char16_t* s, const char16_t* set) {
  size_t n = 0;
  while (s[n] && !in_set(s[n], set)) ++n;
  return n;
}

const char16_t* wide_pbrk(const char16_t* s, const char16_t* set) {
  s += wide_cspn(s, set);
  return *s ? s : nullptr;
}

// An empty t matches at once and returns s. Near the end of s the comparison stops at its
// terminator, so no unit beyond it is read.
const char16_t* wide_str(const char16_t* s, const char16_t* t) {
  size_t m = wide_len(t);
  for (;; ++s) {
    if (wide_ncmp(s, t, m) == 0) return s;
    if (!*s) return nullptr;
  }
}

// Splits s in place, writing zeros over delimiters, and keeps the position in state. For "a,,b"
// with "," the first call returns "a" and the second, passed a null s, skips the other comma and
// returns "b". The third finds only the terminator, returns null and clears state, so later calls
// return null too.
char16_t* wide_tok(char16_t* s, const char16_t* delims, char16_t** state) {
  char16_t* p = s ? s : *state;
  if (!p) return nullptr;
  p += wide_spn(p, delims);
  if (!*p) {
    *state = nullptr;
    return nullptr;
  }
  char16_t* tok = p;
  p += wide_cspn(p, delims);
  if (*p) {
    *p = 0;
    *state = p + 1;
  } else {
    *state = p;
  }
  return tok;
}

// ---- copy and concatenation ------------------------------------------------

char16_t* wide_copy(char16_t* dst, const char16_t* src) {
  // The length is taken before anything moves and memmove allows overlap, so text can be shifted
  // within its own buffer.
  std::memmove(dst, src, (wide_len(src) + 1) * sizeof(char16_t));
  return dst;
}

// Fills exactly n units, padding with zeros. When src has n or more units, no terminator is
// written; wide_ncopy_term gives up the last unit for one.
char16_t* wide_ncopy(char16_t* dst, const char16_t* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char16_t* wide_ncopy_term(char16_t* dst, const char16_t* src, size_t n) {
  if (n == 0) return dst;
  wide_ncopy(dst, src, n);
  dst[n - 1] = 0;
  return dst;
}

// Both lengths are measured before the move, so a string can even be appended to itself, given
// room: "ab" becomes "abab".
char16_t* wide_cat(char16_t* dst, const char16_t* src) {
  std::memmove(dst + wide_len(dst), src, (wide_len(src) + 1) * sizeof(char16_t));
  return dst;
}

// The limit n counts units taken from src; the terminator comes on top, so dst needs its present
// length plus n plus 1 units.
char16_t* wide_ncat(char16_t* dst, const char16_t* src, size_t n) {
  char16_t* p = dst + wide_len(dst);
  size_t i = 0;
  for (; i < n && src[i]; ++i) p[i] = src[i];
  p[i] = 0;
  return dst;
}

// The copy comes from malloc and belongs to the caller, who must release it with free. Null means
// that memory ran out.
char16_t* wide_dup(const char16_t* s) {
  size_t n = wide_len(s);
  auto* d = static_cast<char16_t*>(std::malloc((n + 2) * sizeof(char16_t)));
  if (!d) return nullptr;
  std::memcpy(d, s, (n + 1) * sizeof(char16_t));
  return d;
}

// The returned count includes the terminator, unlike ucs4_len. ucs4_cat builds on this: "ab"
// followed by "cd" returns 5.
size_t ucs4_copy(uint32_t* dst, const uint32_t* src) {
  size_t n = ucs4_len(src) + 1;
  std::memmove(dst, src, n * sizeof(uint32_t));
  return n;
}

// Pads with zeros and returns n itself, not the length of the text. A src of n or more words
// leaves dst without a terminator.
size_t ucs4_ncopy(uint32_t* dst, const uint32_t* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return n;
}

size_t ucs4_cat(uint32_t* dst, const uint32_t* src) {
  size_t m = ucs4_len(dst);
  return m + ucs4_copy(dst + m, src);
}

// The capacity must be at least 1, since the terminator is written even when nothing fits. Returns
// the units written without it.
size_t ucs4_to_wide(char16_t* dst, size_t cap, const uint32_t* src) {
  size_t n = 0;
  for (; *src; ++src) {
    uint32_t c = *src;
    if (c > 0x10FFFF) c = 0xFFFD;
    // Room is required for the whole code point and the terminator, so a surrogate pair is never
    // split. With cap 3, "a" followed by U+1F600 stops after "a", as 1 + 2 + 1 exceeds 3.
    if (n + utf16_units(c) + 1 > cap) break;
    n = utf16_put(dst, n, c);
  }
  dst[n] = 0;
  return n;
}

size_t wide_to_ucs4(uint32_t* dst, size_t cap, const char16_t* src) {
  size_t n = 0;
  while (*src && n + 1 < cap) {
    uint32_t c = *src++;
    // A high unit is joined only with a low unit right after it: D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = 0x1F600. An unpaired half is copied as it is. At the end of the text the next unit
    // is the terminator, which fails the range test.
    if (c >= 0xD800 && c <= 0xDBFF && *src >= 0xDC00 && *src <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (*src++ - 0xDC00);
    dst[n++] = c;
  }
  dst[n] = 0;
  return n;
}

// ---- numbers and text ------------------------------------------------------

namespace {
// Units above 0x7F cannot belong to a number: the narrow copy stops there,
// which leaves the end pointer on them as the library would.
std::string narrow_number(const char16_t* s) {
  std::string out;
  for (; *s && *s < 0x80; ++s) out += static_cast<char>(*s);
  return out;
}

template <class T>
void set_end(const char16_t* s, const std::string& n, const char* e, const char16_t** end) {
  // The narrow copy has one char for each unit, so an offset in it is the same offset in s. When
  // no number was found, end is set to s itself.
  if (end) *end = s + (e - n.c_str());
}
}  // namespace

int32_t wide_to_int(const char16_t* s) {
  std::string n = narrow_number(s);
  return static_cast<int32_t>(std::strtol(n.c_str(), nullptr, 10));
}

// Leading space, sign and range follow strtol, which clamps a value that does not fit and sets
// errno to ERANGE. Radix 0 lets a prefix such as 0x choose the base.
long wide_to_long(const char16_t* s, const char16_t** end, int radix) {
  std::string n = narrow_number(s);
  char* e;
  long v = std::strtol(n.c_str(), &e, radix);
  set_end<long>(s, n, e, end);
  return v;
}

unsigned long wide_to_ulong(const char16_t* s, const char16_t** end, int radix) {
  std::string n = narrow_number(s);
  char* e;
  unsigned long v = std::strtoul(n.c_str(), &e, radix);
  set_end<long>(s, n, e, end);
  return v;
}

uint64_t wide_to_ulong64(const char16_t* s, const char16_t** end, int radix) {
  return wide_to_ulong(s, end, radix);
}

double wide_to_double(const char16_t* s, const char16_t** end) {
  std::string n = narrow_number(s);
  char* e;
  // strtod does not clear errno on success, so it is cleared here to let a caller recognise a
  // range error afterwards.
  errno = 0;
  double v = std::strtod(n.c_str(), &e);
  set_end<double>(s, n, e, end);
  return v;
}

// Digits come out lowest first and are then reversed: 255 in radix 16 yields 15 and 15, hence
// "ff". The loop runs at least once, so 0 gives "0". The radix must lie between 2 and 36, and
// radix 2 can need 64 digits plus the terminator in buf.
char16_t* wide_from_uint(uint64_t v, char16_t* buf, int radix) {
  char16_t tmp[66];
  size_t n = 0;
  do {
    auto d = static_cast<unsigned>(v % static_cast<unsigned>(radix));
    tmp[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
    v /= static_cast<unsigned>(radix);
  } while (v);
  for (size_t i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  buf[n] = 0;
  return buf;
}

// Only radix 10 shows a minus sign. In other radices a negative value prints as its 64-bit two's
// complement pattern, so -1 in radix 16 gives sixteen f digits.
char16_t* wide_from_int(int64_t v, char16_t* buf, int radix) {
  if (radix == 10 && v < 0) {
    buf[0] = u'-';
    // Negate in unsigned arithmetic: -INT64_MIN does not exist as int64.
    wide_from_uint(0 - static_cast<uint64_t>(v), buf + 1, 10);
    return buf;
  }
  return wide_from_uint(static_cast<uint64_t>(v), buf, radix);
}

// ---- formatted output ------------------------------------------------------

const char16_t kInt64Modifier[] = u"ll";

// 2 is a conversion character, which ends a conversion; 1 is a length modifier; 0 is the rest,
// such as flags, width and precision digits.
int format_conv_class(char16_t c) {
  switch (c) {
    case u'%': case u'A': case u'E': case u'F': case u'G': case u'X': case u'a': case u'c':
    case u'd': case u'e': case u'f': case u'g': case u'i': case u'n': case u'o': case u'p':
    case u's': case u'u': case u'x':
      return 2;
    case u'L': case u'h': case u'j': case u'l': case u't': case u'z':
      return 1;
    default:
      return 0;
  }
}

// Rewrites the j modifier as ll and copies the rest: "%5jd" becomes "%5lld". The output can be
// longer than the input, so dst must be sized by format_translated_size.
char16_t* format_translate(char16_t* dst, const char16_t* src) {
  char16_t* d = dst;
  while (*src) {
    char16_t c = *src++;
    *d++ = c;
    if (c != u'%') continue;
    // Inside one conversion: copy up to its conversion character or its
    // first length modifier, which ends the translation of the conversion.
    while (*src) {
      char16_t k = *src;
      int cls = format_conv_class(k);
      if (cls == 2) break;  // copied by the outer loop
      if (cls == 1) {
        if (k == u'j' && src[1] != u'j') {
          for (const char16_t* m = kInt64Modifier; *m; ++m) *d++ = *m;
          ++src;
        }
        break;
      }
      *d++ = k;
      ++src;
    }
    // Without this step the outer loop would take the second percent sign of "%%" as the start of
    // a new conversion.
    if (*src == u'%') *d++ = *src++;  // "%%" is one literal percent sign
  }
  *d = 0;
  return dst;
}

// At most one modifier is replaced for each percent sign, adding one unit, so three per sign is
// ample. "%jd" is given 8 units and needs 5 with its terminator.
size_t format_translated_size(const char16_t* src) {
  size_t pct = 0;
  for (const char16_t* p = src; *p; ++p) pct += *p == u'%';
  return wide_len(src) + 3 * pct + 2;
}

namespace {

// Pads to a minimum width and never cuts: a longer body, or a width of zero or less, goes out
// unchanged.
void put_padded(std::u16string& out, const std::u16string& body, int width, bool left) {
  size_t pad = width > 0 && static_cast<size_t>(width) > body.size() ? width - body.size() : 0;
  if (!left) out.append(pad, u' ');
  out += body;
  if (left) out.append(pad, u' ');
}

void put_narrow(std::u16string& out, const char* s) {
  // Each byte becomes one unit without UTF-8 decoding. Going through unsigned char keeps 0xE9 at
  // U+00E9; a signed char would be extended to 0xFFE9.
  for (; *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
}

// A formatter over UTF-16: numbers go through the C library's narrow
// snprintf one conversion at a time; strings and characters are UTF-16.
void format_into(std::u16string& out, const char16_t* fmt, va_list args) {
  while (*fmt) {
    if (*fmt != u'%') {
      out += *fmt++;
      continue;
    }
    ++fmt;
    if (*fmt == u'%') {
      out += *fmt++;
      continue;
    }
    // Collects flags, width and precision in narrow form for snprintf. The length modifier is left
    // out, because each numeric case adds the one that matches the type it really passes.
    std::string spec = "%";
    bool left = false;
    while (*fmt == u'-' || *fmt == u'+' || *fmt == u' ' || *fmt == u'#' || *fmt == u'0') {
      left |= *fmt == u'-';
      spec += static_cast<char>(*fmt++);
    }
    int width = -1, prec = -1;
    if (*fmt == u'*') {
      width = va_arg(args, int);
      if (width < 0) left = true, width = -width;
      ++fmt;
      spec += std::to_string(width);
    } else {
      for (width = 0; *fmt >= u'0' && *fmt <= u'9'; ++fmt) width = width * 10 + (*fmt - u'0');
      if (width) spec += std::to_string(width);
    }
    if (*fmt == u'.') {
      ++fmt;
      if (*fmt == u'*') {
        prec = va_arg(args, int);
        ++fmt;
      } else {
        for (prec = 0; *fmt >= u'0' && *fmt <= u'9'; ++fmt) prec = prec * 10 + (*fmt - u'0');
      }
      // A negative precision given through an asterisk counts as absent, while a bare dot means 0,
      // so "%.s" prints nothing.
      if (prec >= 0) spec += "." + std::to_string(prec);
    }
    int longs = 0;
    bool half = false, big = false, wide64 = false;
    // Modifiers may come in any number. I64 takes three units: two are skipped in its branch and
    // the third by the loop's own step.
    for (;; ++fmt) {
      if (*fmt == u'l') ++longs;
      else if (*fmt == u'h') half = true;
      else if (*fmt == u'L') big = true;
      else if (*fmt == u'j' || *fmt == u'z' || *fmt == u't') wide64 = true;
      else if (fmt[0] == u'I' && fmt[1] == u'6' && fmt[2] == u'4') wide64 = true, fmt += 2;
      else break;
    }
    char16_t conv = *fmt;
    // The format ended inside a conversion: it prints nothing and takes no value beyond those
    // already read for an asterisk.
    if (!conv) break;
    ++fmt;
    char tmp[512];
    switch (conv) {
      case u'd': case u'i': case u'u': case u'o': case u'x': case u'X': {
        bool sign = conv == u'd' || conv == u'i';
        // Integers are all printed as long long, but each must be fetched with the type the caller
        // passed. Fetching unsigned for "%x" keeps an int of -1 at ffffffff; fetched as int, it
        // would widen to sixteen f digits.
        std::string s = spec + "ll" + static_cast<char>(conv);
        long long v;
        if (wide64 || longs >= 2) v = va_arg(args, long long);
        else if (longs == 1) v = sign ? va_arg(args, long) : static_cast<long long>(va_arg(args, unsigned long));
        else v = sign ? va_arg(args, int) : static_cast<long long>(va_arg(args, unsigned));
        std::snprintf(tmp, sizeof tmp, s.c_str(), v);
        put_narrow(out, tmp);
        break;
      }
      case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A': {
        if (big) {
          std::snprintf(tmp, sizeof tmp, (spec + "L" + static_cast<char>(conv)).c_str(),
                        va_arg(args, long double));
        } else {
          std::snprintf(tmp, sizeof tmp, (spec + static_cast<char>(conv)).c_str(),
                        va_arg(args, double));
        }
        put_narrow(out, tmp);
        break;
      }
      case u'p':
        std::snprintf(tmp, sizeof tmp, (spec + "p").c_str(), va_arg(args, void*));
        put_narrow(out, tmp);
        break;
      // A character reaches a variadic call promoted to int, so it is fetched as int. With h only
      // its low byte is kept.
      case u'c': {
        int c = va_arg(args, int);
        std::u16string body(1, half ? static_cast<char16_t>(static_cast<unsigned char>(c))
                                    : static_cast<char16_t>(c));
        put_padded(out, body, width, left);
        break;
      }
      // The argument is copied whole before the precision cuts it, so it must be zero-terminated
      // even when a precision is given. The cut comes before the padding: "%5.2s" of "abc" gives
      // three spaces and "ab".
      case u's': {
        std::u16string body;
        if (half) {
          const char* s = va_arg(args, const char*);
          put_narrow(body, s ? s : "(null)");
        } else {
          const char16_t* s = va_arg(args, const char16_t*);
          body = s ? s : u"(null)";
        }
        if (prec >= 0 && body.size() > static_cast<size_t>(prec)) body.resize(prec);
        put_padded(out, body, width, left);
        break;
      }
      case u'n':
        *va_arg(args, int*) = static_cast<int>(out.size());
        break;
      // An unknown conversion prints its own character and takes no argument.
      default:
        out += conv;
        break;
    }
  }
}

std::u16string format_translated(const char16_t* fmt, va_list args) {
  std::vector<char16_t> tr(format_translated_size(fmt));
  format_translate(tr.data(), fmt);
  std::u16string out;
  format_into(out, tr.data(), args);
  return out;
}

}  // namespace

// Returns the length without the terminator. The terminator must fit as well: "abcd" with cap 4 is
// stored as "abc" and returns -1. With cap 0, buf is not touched and may be null.
int wide_vformat(char16_t* buf, size_t cap, const char16_t* fmt, va_list args) {
  std::u16string out = format_translated(fmt, args);
  if (cap == 0) return -1;
  // Always terminated: a result that does not fit is cut and reported as -1.
  size_t n = out.size() < cap ? out.size() : cap - 1;
  std::memcpy(buf, out.data(), n * sizeof(char16_t));
  buf[n] = 0;
  return out.size() < cap ? static_cast<int>(n) : -1;
}

int wide_format(char16_t* buf, size_t cap, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = wide_vformat(buf, cap, fmt, ap);
  va_end(ap);
  return r;
}

// The result counts UTF-16 units, not the bytes written, so it differs from the file's growth for
// text outside ASCII. A short write gives -1.
int wide_vfprintf(FILE* stream, const char16_t* fmt, va_list args) {
  std::u16string out = format_translated(fmt, args);
  std::string u8 = platform::utf16_to_utf8(out.c_str());
  if (std::fwrite(u8.data(), 1, u8.size(), stream) != u8.size()) return -1;
  return static_cast<int>(out.size());
}

int wide_fprintf(FILE* stream, const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int r = wide_vfprintf(stream, fmt, ap);
  va_end(ap);
  return r;
}

// ---- files and directories -------------------------------------------------

namespace {
// A UCS-4 path converted into a fixed buffer, cut if it does not fit in cap, which must not exceed
// PATH_UNITS. Used as a temporary, it lives until the end of the full expression, so units stays
// valid during the call it is passed to but must not be kept.
struct WidePath {
  char16_t units[PATH_UNITS];
  WidePath(const uint32_t* p, size_t cap = PATH_UNITS) { ucs4_to_wide(units, cap, p); }
};
}  // namespace

int file_access(const char16_t* path, int mode) { return platform::os_access(path, mode); }
int file_access_ucs4(const uint32_t* path, int mode) {
  return file_access(WidePath(path).units, mode);
}
int file_stat(const char16_t* path, FileStat* buf) { return platform::os_stat(path, buf); }
int file_stat_ucs4(const uint32_t* path, FileStat* buf) {
  return file_stat(WidePath(path).units, buf);
}
int file_remove(const char16_t* path) { return platform::os_remove(path); }
int file_unlink_ucs4(const uint32_t* path) { return file_remove(WidePath(path).units); }
int file_rename_ucs4(const uint32_t* from, const uint32_t* to) {
  return platform::os_rename(WidePath(from).units, WidePath(to).units);
}

FILE* file_fopen(const char16_t* path, const char16_t* mode) {
  return platform::os_fopen(path, platform::utf16_to_utf8(mode).c_str());
}
FILE* file_fopen_ucs4(const uint32_t* path, const char* mode) {
  return platform::os_fopen(WidePath(path, PATH_UNITS_SHORT).units, mode);
}
FILE* file_fdopen(int fd, const char* mode) { return platform::os_fdopen(fd, mode); }

int file_open(const char16_t* path, int flags, int pmode) {
  FileStat st;
  // Must be asked before the open, which may create the file. Only then can the branch below
  // remove a file this call made and leave an older one in place.
  bool existed = platform::os_stat(path, &st) == 0;
  int fd = platform::os_open(path, flags, pmode);
  if (fd > FD_LIMIT) {
    platform::os_close(fd);
    if (!existed) platform::os_remove(path);
    errno = 24;  // too many open files
    return -1;
  }
  return fd;
}
int file_open_ucs4(const uint32_t* path, int flags, int pmode) {
  return file_open(WidePath(path).units, flags, pmode);
}
// The share argument has no effect here; it only keeps the parameter list callers use.
int file_sopen(const char16_t* path, int flags, int /*share*/, int pmode) {
  return file_open(path, flags, pmode);
}
int file_sopen_ucs4(const uint32_t* path, int flags, int share, int pmode) {
  return file_sopen(WidePath(path).units, flags, share, pmode);
}

// The template must end in six X characters, otherwise null is returned. It is overwritten only
// when a free name is found within 64 tries. No file is created, so the name is free only at the
// moment of the test.
uint32_t* file_mktemp_ucs4(uint32_t* tmpl) {
  size_t n = ucs4_len(tmpl);
  if (n < 6) return nullptr;
  for (size_t i = n - 6; i < n; ++i)
    if (tmpl[i] != 'X') return nullptr;
  // Seeded from the clock once and then carried on, so two calls within the same millisecond start
  // from different states.
  static uint64_t seed = platform::clock_ms() | 1;
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint64_t v = seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    std::vector<uint32_t> cand(tmpl, tmpl + n + 1);
    // Each letter is the remaining value modulo 26, after which five bits are dropped. A value of
    // 27 would give b, then a for the other five.
    for (size_t i = n - 6; i < n; ++i, v >>= 5) cand[i] = 'a' + static_cast<uint32_t>(v % 26);
    WidePath w(cand.data());
    // Only a failure with errno 2 counts as a free name; a name that exists or fails in another
    // way leads to the next try.
    if (platform::os_access(w.units, platform::FA_EXISTS) != 0 && errno == 2) {
      std::memcpy(tmpl, cand.data(), n * sizeof(uint32_t));
      return tmpl;
    }
  }
  return nullptr;
}

char16_t* path_full(char16_t* dst, const char16_t* src, size_t n) {
  // Lexical: "." and ".." are resolved without asking whether the
  // components exist, and symbolic links are kept.
  std::u16string whole;
  if (src[0] != u'/') {
    char16_t cwd[4096];
    if (!platform::os_getcwd(cwd, 4096)) return nullptr;
    whole = cwd;
    whole += u'/';
  }
  whole += src;
  std::vector<std::u16string> parts;
  size_t i = 0;
  // Empty parts and "." are dropped, and ".." removes the part before it or does nothing at the
  // root. "/a/./b/../c//" leaves a and c, giving "/a/c".
  while (i <= whole.size()) {
    size_t j = whole.find(u'/', i);
    if (j == std::u16string::npos) j = whole.size();
    std::u16string part = whole.substr(i, j - i);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::u16string out;
  for (auto& p : parts) out += u"/" + p;
  if (out.empty()) out = u"/";
  // The capacity n includes the terminator. A result that does not fit leaves dst untouched and
  // returns null.
  if (out.size() + 1 > n) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(dst, out.c_str(), (out.size() + 1) * sizeof(char16_t));
  return dst;
}

uint32_t* path_full_ucs4(uint32_t* dst, const uint32_t* src, size_t n) {
  char16_t full[PATH_UNITS_SHORT];
  if (!path_full(full, WidePath(src, PATH_UNITS_SHORT).units, PATH_UNITS_SHORT)) return nullptr;
  // Here a result longer than dst is cut and terminated, where path_full itself would have
  // returned null.
  wide_to_ucs4(dst, n < PATH_UNITS_SHORT ? n : PATH_UNITS_SHORT, full);
  return dst;
}

// "/a/b.tar.gz" splits into "/a/", "b.tar" and ".gz", so directory and extension keep their
// separators and the parts join back into the path. The drive is always empty, and a null output
// is skipped.
void path_split(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* name,
                char16_t* ext) {
  const char16_t* slash = wide_rchr(path, u'/');
  const char16_t* base = slash ? slash + 1 : path;
  // The dot is sought after the last slash only, so "/a.d/file" has no extension. A name such as
  // ".profile" is all extension, with an empty name.
  const char16_t* dot = wide_rchr(base, u'.');
  if (!dot) dot = base + wide_len(base);
  if (drive) drive[0] = 0;
  if (dir) {
    size_t k = static_cast<size_t>(base - path);
    std::memcpy(dir, path, k * sizeof(char16_t));
    dir[k] = 0;
  }
  if (name) {
    size_t k = static_cast<size_t>(dot - base);
    std::memcpy(name, base, k * sizeof(char16_t));
    name[k] = 0;
  }
  if (ext) wide_copy(ext, dot);
}

int dir_change(const char16_t* path) { return platform::os_chdir(path); }

char16_t* dir_current(char16_t* buf, size_t n) { return platform::os_getcwd(buf, n); }

uint32_t* dir_current_ucs4(uint32_t* buf, size_t n) {
  char16_t cwd[PATH_UNITS];
  if (!platform::os_getcwd(cwd, PATH_UNITS)) return nullptr;
  wide_to_ucs4(buf, n, cwd);
  return buf;
}

// ---- error texts -----------------------------------------------------------

const char16_t* errno_text_of(const char* text) {
  // One buffer serves every call, including those through errno_text, so a text must be copied
  // before the next call if it is still needed. A null text gives an empty string.
  static char16_t buf[256];
  buf[0] = 0;
  std::string s(text ? text : "");
  platform::utf8_to_utf16(buf, 256, s.c_str());
  // Cut texts are not shown at all: either the whole text or nothing.
  if (platform::utf16_to_utf8(buf).size() != s.size()) buf[0] = 0;
  return buf;
}

const char16_t* errno_text(int e) { return errno_text_of(platform::os_strerror(e)); }

const char16_t* os_error_text(int code) {
  // This buffer is separate from that of errno_text, so one result of each can be used together.
  static char16_t buf[512];
  size_t n = platform::utf8_to_utf16(buf, 512, platform::os_strerror(code));
  while (n && (buf[n - 1] == u'\n' || buf[n - 1] == u'\r')) buf[--n] = 0;
  // By now n is the length after trailing line ends were removed, so appending at most 511 - n
  // units leaves room for the terminator.
  if (code == 14001)
    wide_ncat(buf,
              u" This normally indicates that the Visual Studio C runtime libraries have not "
              u"been installed.",
              511 - n);
  return buf;
}

}  // namespace tv
