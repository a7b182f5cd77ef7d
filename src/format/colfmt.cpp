// Column formats and element formatters. See colfmt.h.
#include "format/colfmt.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error.h"
#include "format/decconv.h"
#include "format/digits.h"
#include "format/numtext.h"

namespace tv {

namespace {

// 10^0 .. 10^17 are exact doubles.
constexpr double kPow10[18] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                               1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// Width of v as text, a sign included: ¯120 takes 4 and 0 takes 1. The magnitude is negated as
// unsigned, which also works for the smallest int64, whose negation doesn't fit in int64_t.
inline int32_t int_digits(int64_t v) {
  uint64_t m = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  int32_t n = 1;
  while (m >= 10) {
    m /= 10;
    ++n;
  }
  return n + (v < 0);
}

inline bool double_as_int32(double v, int32_t& out) {
  // Written as a negated range test so that NaN fails as well; the cast below is defined only for
  // values in range.
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return false;
  const int32_t i = static_cast<int32_t>(v);
  // Rejects fractions. Negative zero compares equal to 0 and passes, so it is shown as a plain 0.
  if (double(i) != v) return false;
  out = i;
  return true;
}

// Widths only grow, so the order in which elements reach a column doesn't affect its final format.
inline void raise(int32_t& field, int32_t v) { field = std::max(field, v); }

// A width already larger than the parts need, as from other items in the column, is kept; the
// renderers turn the surplus into blanks.
inline void finish_width(ColumnFormat& c) { c.width = std::max(c.width, column_width(c)); }

// Decimals: the tests are made on the exact digits, not on a double image.
struct DecDigits {
  char digits[40];
  int ndigits;
  // The value reads as 0.DIGITS times 10 to this power: "125" with decpt 1 is 1.25, and with decpt
  // 3 it is 125.
  int decpt;
  int sign;
};

// Trailing zeros are dropped, down to one digit, so that ndigits > decpt is an exact test for a
// fractional part.
DecDigits dec_digits(decconv::Dec128 x) {
  DecDigits d{};
  decconv::dec_to_digits(x, 34, d.digits, d.decpt, d.sign);
  d.ndigits = int(std::strlen(d.digits));
  while (d.ndigits > 1 && d.digits[d.ndigits - 1] == '0') --d.ndigits;
  return d;
}

bool dec_needs_eform(decconv::Dec128 x, int pp) {
  if (decconv::dec_is_zero(x)) return false;
  const DecDigits d = dec_digits(x);
  // With pp 10, 1E10 has decpt 11 and goes to E-form while 9999999999 has decpt 10 and doesn't. At
  // the small end 1E¯6 has decpt ¯5 and stays fixed, as the test for doubles decides too.
  return d.decpt <= -6 || d.decpt >= std::min(pp, 34) + 1;
}

bool dec_as_int32(decconv::Dec128 x, int32_t& out) {
  if (decconv::dec_is_zero(x)) {
    out = 0;
    return true;
  }
  const DecDigits d = dec_digits(x);
  // More digits than decpt means a fraction, which covers values below 1, where decpt is 0 or
  // less. Capping decpt at 10 keeps the sum below within int64_t, so the int32 range can be tested
  // afterwards.
  if (d.ndigits > d.decpt || d.decpt > 10) return false;
  int64_t v = 0;
  // Puts back the zeros that dec_digits dropped: "12" with decpt 4 becomes 1200.
  for (int k = 0; k < d.decpt; ++k) v = v * 10 + (k < d.ndigits ? d.digits[k] - '0' : 0);
  if (d.sign) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = int32_t(v);
  return true;
}

// Digits are taken from a decimal at a precision of at most 34, the capacity of the 128-bit
// format.
inline int dec_pp(int pp) { return std::min(pp, 34); }

// ---- widths ---------------------------------------------------------------

template <class T>
void measure_ints(const T* v, uint64_t count, ColumnFormat* cols, uint32_t ncols, uint32_t col) {
  // col must be below ncols on entry; it wraps by comparison rather than by a remainder for each
  // element.
  for (uint64_t k = 0; k < count; ++k) {
    raise(cols[col].i, int_digits(v[k]));
    if (++col == ncols) col = 0;
  }
}

inline CachedDigits pack_digits(const DoubleDigits& d) {
  CachedDigits c{0, d.decpt, uint8_t(d.ndigits), uint8_t(d.sign)};
  // Packs the digits as one integer: 1.25 gives mant 125, n 3 and decpt 1. The DoubleDigits must
  // hold few enough digits for 64 bits, which 17 do.
  for (int k = 0; k < d.ndigits; ++k) c.mant = c.mant * 10 + uint64_t(d.digits[k] - '0');
  return c;
}

// A double laid out from its kept digits, or formatted afresh without them.
const char16_t* layout_double(double v, const CachedDigits* cd, int pp, bool force_e, int min_fraction,
                              NumberWidths& w, char16_t point = u'.', char16_t minus = APL_MINUS) {
  // n is 0 for values measured as integers and for those that aren't finite. It can still be asked
  // for here, as with the real part of 3J4, and the digits are then generated anew.
  if (!cd || cd->n == 0) return format_double(v, pp, force_e, min_fraction, w, point, minus);
  char digits[24];
  uint64_t m = cd->mant;
  // Unpacks from the last digit backwards; n fixes how many are produced.
  for (int k = cd->n - 1; k >= 0; --k, m /= 10) digits[k] = char('0' + m % 10);
  return number_layout(digits, cd->n, cd->decpt, cd->sign != 0, pp, force_e, min_fraction, w, point, minus);
}

// Widths of one double (its digits kept in *keep when given).
void measure_number(double v, bool force_e, int pp, NumberWidths& w, CachedDigits* keep) {
  // Infinities and NaN have no digits to keep, so they go through the general formatter and leave
  // *keep as the caller set it.
  if (!keep || !std::isfinite(v)) {
    format_double(v, pp, force_e, 0, w);
    return;
  }
  if (v == 0) v = 0.0;  // -0 shows as 0
  // The digits are cut to pp here, so the rendering pass must use the same precision or the kept
  // digits won't match what it lays out.
  const DoubleDigits d = double_digits(v, DIGITS_AT_MOST, pp);
  *keep = pack_digits(d);
  number_layout(d.digits, d.ndigits, d.decpt, d.sign != 0, pp, force_e, 0, w);
}

void measure_double(double v, ColumnFormat& c, const DisplaySettings& s, CachedDigits* keep) {
  // Set for integral values too, as the flags come before the integer test.
  c.flags |= COL_NONINTEGRAL | COL_NUMERIC;
  int32_t iv;
  if (keep) keep->n = 0;
  // A column in fixed form measures whole int32 values by their integer width alone. Once the
  // column is in E-form they must take the long way, because they'll be written with an exponent
  // like their neighbours.
  if (c.x == 0 && double_as_int32(v, iv)) {
    raise(c.i, int_digits(iv));
    return;
  }
  NumberWidths w;
  measure_number(v, c.x != 0, s.pp, w, keep);
  raise(c.i, w.integer);
  raise(c.f, w.fraction);
  // Replaces the decision value 1 by the real width: E12 makes it 3. It doesn't turn a measured
  // column back to fixed form.
  raise(c.x, w.exponent);
}

// Has no integer shortcut, so kept digits exist for each finite imaginary part measured. It is
// called only for non-zero parts; a zero one adds no width.
void measure_imag(double v, ColumnFormat& c, const DisplaySettings& s, CachedDigits* keep) {
  NumberWidths w;
  measure_number(v, c.x2 != 0, s.pp, w, keep);
  raise(c.i2, w.integer);
  raise(c.f2, w.fraction);
  raise(c.x2, w.exponent);
}

void measure_decimal(decconv::Dec128 v, ColumnFormat& c, const DisplaySettings& s) {
  c.flags |= COL_NONINTEGRAL | COL_NUMERIC;
  int32_t iv;
  // The same split as for doubles, but tested on the decimal digits, and nothing is cached:
  // decimals are formatted again when rendered.
  if (c.x == 0 && dec_as_int32(v, iv)) {
    raise(c.i, int_digits(iv));
    return;
  }
  NumberWidths w;
  format_decimal(v, dec_pp(s.pp), c.x != 0, 0, w);
  raise(c.i, w.integer);
  raise(c.f, w.fraction);
  raise(c.x, w.exponent);
}

}  // namespace

bool needs_eform(double v, int pp) {
  if (v == 0) return false;
  const double a = std::fabs(v);
  // With pp 10, 9999999999 stays fixed and 10000000000 goes to E-form. The clamp keeps the index
  // inside the table. Infinity counts as large, while NaN fails both comparisons and asks for no
  // E-form.
  return a < 1e-6 || a >= kPow10[std::clamp(pp, 0, 17)];
}

void scalar_eform(uint32_t type, const void* data, ColumnFormat& c, int pp) {
  // Integer, boolean and character types match no branch and leave the column as it is. The
  // decision is only ever raised, so one item that needs E-form settles it for the column.
  if (type == ET_FLOAT64) {
    if (needs_eform(*static_cast<const double*>(data), pp)) c.x = std::max(c.x, 1);
  } else if (type == ET_CMPX) {
    const double* v = static_cast<const double*>(data);
    if (needs_eform(v[0], pp)) c.x = std::max(c.x, 1);
    if (needs_eform(v[1], pp)) c.x2 = std::max(c.x2, 1);
  } else if (type == ET_DECF_DPD) {
    if (dec_needs_eform(*static_cast<const decconv::Dec128*>(data), pp)) c.x = std::max(c.x, 1);
  }
}

void columns_measure(uint32_t type, const void* data, uint64_t count, ColumnFormat* cols, uint32_t ncols,
                     uint32_t first, bool scalar_item, const DisplaySettings& s, CachedDigits* cache) {
  if (ncols == 0) return;
  // With first 5 and 3 columns, elements 0, 1 and 2 go to columns 2, 0 and 1.
  uint32_t col = first % ncols;
  const uint32_t col0 = col;
  switch (type) {
    case ET_CHAR8:
    case ET_WCHAR8:
    case ET_WCHAR16:
    case ET_WCHAR32:
      // One visit to a column settles its width of 1, so elements past the first ncols needn't be
      // looked at.
      for (uint64_t k = 0; k < count && k < ncols; ++k) {
        ColumnFormat& c = cols[(col0 + k) % ncols];
        c.width = std::max<int64_t>(c.width, 1);
      }
      // Leaving here also skips setting COL_NUMERIC, which render_char relies on to tell text
      // columns from numeric ones.
      return;  // W is all a character column has
    case ET_BOOLEAN:
      // Both bit values are one digit wide, so the data isn't read.
      for (uint64_t k = 0; k < count && k < ncols; ++k) raise(cols[(col0 + k) % ncols].i, 1);
      break;
    case ET_INT8:
      measure_ints(static_cast<const int8_t*>(data), count, cols, ncols, col);
      break;
    case ET_INT16:
      measure_ints(static_cast<const int16_t*>(data), count, cols, ncols, col);
      break;
    case ET_INT32:
      measure_ints(static_cast<const int32_t*>(data), count, cols, ncols, col);
      break;
    case ET_FLOAT64: {
      const double* v = static_cast<const double*>(data);
      // E-form has to be settled for the whole column before anything is measured: for 1.5 above
      // 1E20, a single pass would measure 1.5 in fixed form, though it is rendered with an
      // exponent.
      if (!scalar_item) {
        for (uint64_t k = 0; k < count; ++k) {
          if (needs_eform(v[k], s.pp)) cols[col].x = std::max(cols[col].x, 1);
          if (++col == ncols) col = 0;
        }
        // Back to the starting column, so that element k meets the same column in both passes.
        col = col0;
      }
      for (uint64_t k = 0; k < count; ++k) {
        measure_double(v[k], cols[col], s, cache ? cache + k : nullptr);
        if (++col == ncols) col = 0;
      }
      break;
    }
    case ET_CMPX: {
      const double* v = static_cast<const double*>(data);
      if (!scalar_item) {
        for (uint64_t k = 0; k < count; ++k) {
          if (needs_eform(v[2 * k], s.pp)) cols[col].x = std::max(cols[col].x, 1);
          if (needs_eform(v[2 * k + 1], s.pp)) cols[col].x2 = std::max(cols[col].x2, 1);
          if (++col == ncols) col = 0;
        }
        col = col0;
      }
      for (uint64_t k = 0; k < count; ++k) {
        ColumnFormat& c = cols[col];
        const double re = v[2 * k], im = v[2 * k + 1];
        // Both marks are cleared first because the branches below may measure neither part, or
        // only the real one.
        if (cache) cache[2 * k].n = cache[2 * k + 1].n = 0;
        int32_t iv;
        // Only a non-zero imaginary part sets COL_IMAGINARY, so complex data with real values
        // alone reserves no room for "J" and what follows it.
        c.flags |= COL_NUMERIC | (im != 0 ? COL_IMAGINARY : COL_NONINTEGRAL);
        if (c.x == 0 && im == 0 && double_as_int32(re, iv)) {
          raise(c.i, int_digits(iv));
        } else {
          measure_double(re, c, s, cache ? cache + 2 * k : nullptr);
          if (im != 0) measure_imag(im, c, s, cache ? cache + 2 * k + 1 : nullptr);
        }
        if (++col == ncols) col = 0;
      }
      break;
    }
    case ET_DECF_DPD: {
      const decconv::Dec128* v = static_cast<const decconv::Dec128*>(data);
      if (!scalar_item) {
        for (uint64_t k = 0; k < count; ++k) {
          if (dec_needs_eform(v[k], s.pp)) cols[col].x = std::max(cols[col].x, 1);
          if (++col == ncols) col = 0;
        }
        col = col0;
      }
      for (uint64_t k = 0; k < count; ++k) {
        measure_decimal(v[k], cols[col], s);
        if (++col == ncols) col = 0;
      }
      break;
    }
    case ET_RATS:
      TV_SIGNAL(EN_NONCE, 0, "disp1", 630);
    case ET_INT64:
      TV_SIGNAL(EN_NONCE, 0, "disp1", 635);
    default:
      TV_SIGNAL(EN_NONCE, 0, "disp2", 242);
  }
  // Visits each column that received an element once, and none when count is 0. Widths are
  // finished only now, since column_width needs the final parts and the imaginary flag.
  const uint64_t touched = std::min<uint64_t>(count, ncols);
  for (uint64_t k = 0; k < touched; ++k) {
    ColumnFormat& c = cols[(col0 + k) % ncols];
    c.flags |= COL_NUMERIC;
    finish_width(c);
  }
}

// ---- rendering ------------------------------------------------------------

namespace {

inline void put_text16(CellOut& out, const char16_t* t, int n, uint8_t k) {
  for (int j = 0; j < n; ++j) out.put(t[j], k);
}

// The integer v right-aligned in I, then the room of the fraction and
// exponent (and imaginary) parts as blanks.
inline void render_int(int64_t v, const ColumnFormat& c, const DisplaySettings& s, CellOut& out) {
  char16_t buf[24];
  const int n = int_to_wide(v, char16_t(s.minus), buf);
  const int64_t cw = column_width(c);
  // Any surplus of W goes to the left. With I 3, F 3 and W 8, the number 7 gets 8-6+3-1 = 4
  // blanks, its digit, then 3 blanks, which makes 8.
  out.blanks(c.width - cw + c.i - n);
  put_text16(out, buf, n, VCLASS_NUMBER);
  out.blanks(cw - std::max<int64_t>(c.i, n));
}

// A laid-out number aligned on its point: integer part right-aligned in I,
// fraction and exponent left-aligned, the rest of the column blank.
inline void emit_aligned(const char16_t* t, const NumberWidths& w, const ColumnFormat& c, CellOut& out) {
  const int64_t cw = column_width(c);
  // With I 2, F 3 and W 5, "1.5" gets one blank before it and one after, so its point stands under
  // that of "12.25".
  const int64_t lead = c.width - cw + c.i - w.integer;
  out.blanks(lead);
  put_text16(out, t, w.total, VCLASS_NUMBER);
  // A negative lead wrote no blanks, so it counts as 0 when the rest of the column is worked out.
  out.blanks(c.width - std::max<int64_t>(lead, 0) - w.total);
}

// F counts the point, so F 3 asks for 2 decimals. E-form needs them so that the exponents line up;
// in fixed form the missing decimals are left as blanks by emit_aligned.
inline int min_fraction(const ColumnFormat& c) { return c.x != 0 && c.f > 0 ? c.f - 1 : 0; }

inline void render_double(double v, const ColumnFormat& c, const DisplaySettings& s, CellOut& out,
                          const CachedDigits* cd) {
  int32_t iv;
  // Must make the same choice as measure_double, or a number could be laid out in widths that were
  // not measured for it. Whether x is zero was settled before measuring, so both passes agree.
  if (c.x == 0 && double_as_int32(v, iv)) return render_int(iv, c, s, out);
  NumberWidths w;
  const char16_t* t = layout_double(v, cd, s.pp, c.x != 0, min_fraction(c), w, char16_t(s.point), char16_t(s.minus));
  emit_aligned(t, w, c, out);
}

inline void render_decimal(decconv::Dec128 v, const ColumnFormat& c, const DisplaySettings& s, CellOut& out) {
  int32_t iv;
  // Repeats the test of measure_decimal, so that whole values use only the integer width reserved
  // for them.
  if (c.x == 0 && dec_as_int32(v, iv)) return render_int(iv, c, s, out);
  NumberWidths w;
  const char16_t* t =
      format_decimal(v, dec_pp(s.pp), c.x != 0, min_fraction(c), w, char16_t(s.point), char16_t(s.minus));
  emit_aligned(t, w, c, out);
}

// Complex with a non-zero imaginary part: the parts of one column are padded
// with zeros, not blanks, so that every "J" and point lines up.
void render_complex(double re, double im, const ColumnFormat& c, const DisplaySettings& s, CellOut& out,
                    const CachedDigits* cd) {
  const char16_t minus = char16_t(s.minus);
  char16_t buf[96];
  NumberWidths w;
  const char16_t* t =
      layout_double(re, cd, s.pp, c.x != 0, min_fraction(c), w, char16_t(s.point), minus);
  const int n = std::min<int>(w.total, 95);
  std::memcpy(buf, t, sizeof(char16_t) * size_t(n));
  const int64_t start_room = c.width - column_width(c) + c.i - w.integer;
  out.blanks(start_room);
  put_text16(out, buf, w.integer + w.fraction, VCLASS_NUMBER);
  // A number without a fraction also lacks the point, so it is written here: "2" with F 3 becomes
  // "2.00". Otherwise only zeros are missing, and "1.5" with F 4 becomes "1.500".
  if (w.fraction == 0 && c.f != 0) {
    out.put(s.point, VCLASS_NUMBER);
    for (int k = 1; k < c.f; ++k) out.put(U'0', VCLASS_NUMBER);
  } else {
    for (int k = w.fraction; k < c.f; ++k) out.put(U'0', VCLASS_NUMBER);
  }
  if (c.x != 0) {
    const char16_t* e = buf + w.integer + w.fraction;  // "E", optional minus, digits
    int len = w.exponent;
    out.put(e[0], VCLASS_NUMBER);
    ++e;
    --len;
    if (len > 0 && *e == minus) {
      out.put(s.minus, VCLASS_NUMBER);
      ++e;
      --len;
    }
    // The zeros go between the exponent's sign and its digits: "E5" in a width of 4 becomes
    // "E005", and "E¯5" becomes "E¯05".
    for (int k = w.exponent; k < c.x; ++k) out.put(U'0', VCLASS_NUMBER);
    put_text16(out, e, len, VCLASS_NUMBER);
  }
  out.put(U'J', VCLASS_NUMBER);
  // The second cache entry of the pair holds the imaginary digits, and x2 and f2 decide the form
  // independently of the real part.
  t = layout_double(im, cd ? cd + 1 : nullptr, s.pp, c.x2 != 0, c.x2 != 0 && c.f2 > 0 ? c.f2 - 1 : 0, w,
                    char16_t(s.point), minus);
  int written = 0;
  int from = 0;
  // The sign is written before the padding and skipped in the text: ¯4 with I2 3 becomes "¯04",
  // not "0¯4".
  if (im < 0) {
    out.put(s.minus, VCLASS_NUMBER);
    from = 1;
    ++written;
  }
  for (int k = w.integer; k < c.i2; ++k, ++written) out.put(U'0', VCLASS_NUMBER);
  put_text16(out, t + from, w.total - from, VCLASS_NUMBER);
  written += w.total - from;
  // Only the integer part is padded with zeros here; whatever is left of the three imaginary
  // widths becomes blanks, so the cell still fills its column.
  out.blanks(int64_t(c.i2) + c.f2 + c.x2 - written);
}

inline void render_char(char32_t ch, const ColumnFormat& c, CellOut& out) {
  // Among numbers a character is right-aligned, in a text column left-aligned: with width 3 the
  // blanks go before it or after it.
  if (c.width > 1 && (c.flags & COL_NUMERIC)) out.blanks(c.width - 1);
  out.put(ch, VCLASS_CHAR);
  if (c.width > 1 && !(c.flags & COL_NUMERIC)) out.blanks(c.width - 1);
}

template <class T>
void row_chars(const T* v, const ColumnFormat* cols, uint32_t n, CellOut& out) {
  for (uint32_t k = 0; k < n; ++k) {
    // Most direct case: a column one wide needs no padding or flag test. No separator is written,
    // so text columns touch.
    if (cols[k].width == 1)
      out.put(char32_t(v[k]), VCLASS_CHAR);
    else
      render_char(char32_t(v[k]), cols[k], out);
  }
}

template <class T>
void row_ints(const T* v, const ColumnFormat* cols, uint32_t n, const DisplaySettings& s, CellOut& out) {
  for (uint32_t k = 0; k < n; ++k) {
    // The separating blank lies outside the column widths, so a row takes the sum of the widths
    // plus n - 1 characters.
    if (k) out.put(U' ', 0);
    render_int(v[k], cols[k], s, out);
  }
}

}  // namespace

void row_render(uint32_t type, const void* data, uint64_t start, const ColumnFormat* cols, uint32_t n,
                const DisplaySettings& s, CellOut& out, const CachedDigits* cache) {
  switch (type) {
    case ET_CHAR8:
    case ET_WCHAR8:
      return row_chars(static_cast<const uint8_t*>(data) + start, cols, n, out);
    case ET_WCHAR16:
      return row_chars(static_cast<const uint16_t*>(data) + start, cols, n, out);
    case ET_WCHAR32:
      return row_chars(static_cast<const uint32_t*>(data) + start, cols, n, out);
    case ET_BOOLEAN: {
      const uint8_t* b = static_cast<const uint8_t*>(data);
      for (uint32_t k = 0; k < n; ++k) {
        if (k) out.put(U' ', 0);
        const uint64_t e = start + k;
        // Bits are stored from the high end of each byte: element 10 is in byte 1, shifted right
        // by 5.
        render_int((b[e >> 3] >> (7 - (e & 7))) & 1, cols[k], s, out);
      }
      return;
    }
    case ET_INT8:
      return row_ints(static_cast<const int8_t*>(data) + start, cols, n, s, out);
    case ET_INT16:
      return row_ints(static_cast<const int16_t*>(data) + start, cols, n, s, out);
    case ET_INT32:
      return row_ints(static_cast<const int32_t*>(data) + start, cols, n, s, out);
    case ET_FLOAT64: {
      const double* v = static_cast<const double*>(data) + start;
      for (uint32_t k = 0; k < n; ++k) {
        if (k) out.put(U' ', 0);
        // The data pointer has already been advanced by start but the cache has not, so the cache
        // index must add it.
        render_double(v[k], cols[k], s, out, cache ? cache + start + k : nullptr);
      }
      return;
    }
    case ET_CMPX: {
      // A complex element is two doubles, so start is doubled here and again in the cache index.
      const double* v = static_cast<const double*>(data) + 2 * start;
      for (uint32_t k = 0; k < n; ++k) {
        if (k) out.put(U' ', 0);
        const CachedDigits* cd = cache ? cache + 2 * (start + k) : nullptr;
        // A value without an imaginary part is written as a real number; the room for "J" and the
        // imaginary widths becomes blanks, since column_width counts it.
        if (v[2 * k + 1] == 0)
          render_double(v[2 * k], cols[k], s, out, cd);
        else
          render_complex(v[2 * k], v[2 * k + 1], cols[k], s, out, cd);
      }
      return;
    }
    case ET_DECF_DPD: {
      const decconv::Dec128* v = static_cast<const decconv::Dec128*>(data) + start;
      for (uint32_t k = 0; k < n; ++k) {
        if (k) out.put(U' ', 0);
        render_decimal(v[k], cols[k], s, out);
      }
      return;
    }
    default:
      TV_SIGNAL(EN_NONCE, 0, "disp2", 242);
  }
}

void cell_render(uint32_t type, const void* data, const ColumnFormat& c, const DisplaySettings& s, CellOut& out) {
  switch (type) {
    case ET_CHAR8:
    case ET_WCHAR8:
      return render_char(*static_cast<const uint8_t*>(data), c, out);
    case ET_WCHAR16:
      return render_char(*static_cast<const uint16_t*>(data), c, out);
    case ET_WCHAR32:
      return render_char(*static_cast<const uint32_t*>(data), c, out);
    default:
      // Treats the scalar as a row of one element, which writes no separator. No cache is passed,
      // so the digits of a float are generated afresh.
      return row_render(type, data, 0, &c, 1, s, out);
  }
}

}  // namespace tv
