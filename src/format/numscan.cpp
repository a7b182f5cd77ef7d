// The number scanner. Each part (real, then imaginary after a complex
// separator) is rewritten into a working buffer of ASCII in the normalised
// form that text_to_double and text_to_decimal read ("-", digits, ".", "E"),
// then converted. Every input character yields at most one normalised character,
// so the buffer needs the text's length plus the terminator.
//
// Characters are compared at their full width: a 32-bit character outside
// the 16-bit range never stands for a digit or a list character.
#include <cmath>
#include "format/numscan.h"

#include <cerrno>
#include <memory>
#include <new>

#include "base/error.h"
#include "format/numtext.h"

namespace tv {

namespace {

constexpr char32_t kAplMinus[] = {U'\u00AF'};
constexpr char32_t kAplPoint[] = {U'.'};
constexpr char32_t kAplExponent[] = {U'E', U'e'};
constexpr char32_t kAplComplex[] = {U'J', U'j'};

const NumScanLists kAplLists = {{
    {1, kAplMinus},
    {1, kAplPoint},
    {2, kAplExponent},
    {0, nullptr},
    {2, kAplComplex},
}};

constexpr size_t kSmallBuffer = 256;

inline bool in_list(const NumScanLists* lists, int which, char32_t c) {
  if (lists == nullptr) return false;
  const NumScanList& l = lists->list[which];
  for (int i = 0; i < l.count; ++i)
    if (l.chars[i] == c) return true;
  return false;
}

inline bool scan_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// One scanned part: its normalised text is converted at once, so the buffer
// is reused for the imaginary part.
struct PartValue {
  double d;
  decconv::Dec128 dec;
  bool zero;
  bool range;
};

template <class Ch>
class NumScanner {
 public:
  NumScanner(const NumScanLists* lists, const Ch* text, size_t length, char* buf, int precision)
      : lists_(lists), text_(text), length_(length), buf_(buf), precision_(precision) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return length_ - pos_; }
  char32_t at(size_t k) const { return char32_t(text_[pos_ + k]); }
  bool is(int which, char32_t c) const { return in_list(lists_, which, c); }

  // Scans one part at the cursor. False when the part is not a valid number;
  // the cursor then rests on the offending character. The cursor, text and
  // lists are held in locals: every store into the buffer could alias them.
  bool part(PartValue& out) {
    const Ch* const t = text_;
    const size_t n = length_;
    const NumScanLists* const lists = lists_;
    auto is = [lists](int which, char32_t c) { return in_list(lists, which, c); };
    auto ch = [t](size_t k) { return char32_t(t[k]); };
    size_t p = pos_;
    char* o = buf_;
    if (p < n && is(NUMSCAN_MINUS, ch(p))) {
      *o++ = '-';
      ++p;
    }
    int ndigits = 0;
    for (; p < n; ++p) {
      char32_t c = ch(p);
      if (scan_digit(c)) {
        *o++ = char(c);
        ++ndigits;
      } else if (!is(NUMSCAN_IGNORABLE, c)) {
        break;
      }
    }
    if (p < n && is(NUMSCAN_POINT, ch(p))) {
      *o++ = '.';
      for (++p; p < n && scan_digit(ch(p)); ++p, ++ndigits) *o++ = char(ch(p));
    }
    pos_ = p;
    if (ndigits == 0) return false;
    // An exponent marker belongs to the number only when a digit or a minus
    // follows it; then its digits are required.
    if (p + 1 < n && is(NUMSCAN_EXPONENT, ch(p)) && (scan_digit(ch(p + 1)) || is(NUMSCAN_MINUS, ch(p + 1)))) {
      *o++ = 'E';
      ++p;
      if (is(NUMSCAN_MINUS, ch(p))) {
        *o++ = '-';
        ++p;
      }
      int nexp = 0;
      for (; p < n && scan_digit(ch(p)); ++p, ++nexp) *o++ = char(ch(p));
      pos_ = p;
      if (nexp == 0) return false;
    }
    // 1.2.3 and 1¯2 are not a number followed by another.
    if (p < n && (is(NUMSCAN_MINUS, ch(p)) || is(NUMSCAN_POINT, ch(p)))) return false;
    const size_t len = static_cast<size_t>(o - buf_);
    if (precision_ == PRECISION_DECIMAL) {
      out.dec = text_to_decimal(buf_, len);
      out.range = errno == ERANGE;
      out.zero = decconv::dec_is_zero(out.dec);
    } else {
      out.d = text_to_double(buf_, len);
      out.range = errno == ERANGE;
      out.zero = out.d == 0;
    }
    if (out.zero) out.range = false;
    return true;
  }

  // A separator starts an imaginary part only when a number follows it.
  bool at_complex_separator() const {
    if (remaining() < 2 || !is(NUMSCAN_COMPLEX, at(0))) return false;
    char32_t n = at(1);
    return scan_digit(n) || is(NUMSCAN_MINUS, n) || (remaining() >= 3 && is(NUMSCAN_POINT, n) && scan_digit(at(2)));
  }
  void skip() { ++pos_; }

 private:
  const NumScanLists* lists_;
  const Ch* text_;
  size_t length_;
  char* buf_;
  int precision_;
  size_t pos_ = 0;
};

NumValue zero_of(int precision) {
  NumValue v{};
  v.kind = precision == PRECISION_DECIMAL ? ET_DECF_DPD : ET_FLOAT64;
  v.dec = decconv::Dec128{0, 0};  // all-zero bits: a decimal zero, and 0.0 as a double
  return v;
}

template <class Ch>
NumValue numeric_scan(const NumScanLists* lists, const Ch* text, size_t length, size_t& used, int precision) {
  char small[kSmallBuffer];
  std::unique_ptr<char[]> big;
  char* buf = small;
  if (length + 1 > kSmallBuffer) {
    big.reset(new (std::nothrow) char[length + 1]);
    if (!big) {
      used = 0;
      errno = ENOMEM;
      NumValue v{};
      v.kind = ET_CMPX;
      return v;
    }
    buf = big.get();
  }

  NumScanner<Ch> s(lists, text, length, buf, precision);
  PartValue re{}, im{};
  auto invalid = [&]() {
    used = s.pos() < length ? s.pos() + 1 : length;
    errno = EINVAL;
  };
  if (!s.part(re)) {
    invalid();
    return zero_of(precision);
  }
  NumValue v = zero_of(precision);
  if (precision == PRECISION_DECIMAL)
    v.dec = re.dec;
  else
    v.real = re.d;
  bool has_im = false;
  if (s.at_complex_separator()) {
    s.skip();
    if (!s.part(im)) {
      invalid();
      return v;
    }
    has_im = !im.zero;
  }
  used = s.pos();
  errno = re.range || im.range ? ERANGE : 0;
  if (has_im) {
    int status = errno;
    double real = precision == PRECISION_DECIMAL ? decconv::dec_to_double(re.dec) : re.d;
    double imag = precision == PRECISION_DECIMAL ? decconv::dec_to_double(im.dec) : im.d;
    v.kind = ET_CMPX;
    v.parts[0] = real;
    v.parts[1] = imag;
    // A part held as a decimal may lie beyond the double range: a complex
    // number has no room for it.
    errno = std::isfinite(real) && std::isfinite(imag) ? status : ERANGE;
  }
  return v;
}

}  // namespace

const NumScanLists& apl_scan_lists() { return kAplLists; }

NumValue numeric_scan_c32(const NumScanLists* lists, const char32_t* text, size_t length, size_t& used,
                          int precision) {
  return numeric_scan(lists, text, length, used, precision);
}
NumValue numeric_scan_c16(const NumScanLists* lists, const char16_t* text, size_t length, size_t& used,
                          int precision) {
  return numeric_scan(lists, text, length, used, precision);
}
NumValue numeric_scan_c8(const NumScanLists* lists, const uint8_t* text, size_t length, size_t& used,
                         int precision) {
  return numeric_scan(lists, text, length, used, precision);
}

double scan_double(const char32_t* text, size_t length) {
  size_t used = 0;
  NumValue v = numeric_scan_c32(&kAplLists, text, length, used, PRECISION_DOUBLE);
  if (v.kind == ET_CMPX) {
    errno = EINVAL;
    return v.parts[0];
  }
  return v.real;
}

NumValue scan_number_as(const char32_t* text, size_t length, int precision, uint32_t kind) {
  size_t used = 0;
  NumValue v = numeric_scan_c32(&kAplLists, text, length, used, precision);
  if (v.kind == kind) return v;
  const int status = errno;
  NumValue r{};
  r.kind = kind;
  if (v.kind == ET_FLOAT64 && kind == ET_DECF_DPD) {
    r.dec = decconv::dec_from_double(v.real);
  } else if (v.kind == ET_FLOAT64 && kind == ET_CMPX) {
    r.parts[0] = v.real;
    r.parts[1] = 0;
  } else if (v.kind == ET_DECF_DPD && kind == ET_CMPX) {
    r.parts[0] = decconv::dec_to_double(v.dec);
    r.parts[1] = 0;
  } else {
    TV_SIGNAL(EN_NONCE, 0, "numeric", 295);
  }
  errno = status;
  return r;
}

bool is_minus_char(const NumScanLists* lists, char32_t c) { return in_list(lists, NUMSCAN_MINUS, c); }
bool is_point_char(const NumScanLists* lists, char32_t c) { return in_list(lists, NUMSCAN_POINT, c); }

}  // namespace tv
