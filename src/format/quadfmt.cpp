// Dyadic ⎕FMT and dyadic ⍕: columns formatted side by side into a character
// matrix. See quadfmt.h.
#include "format/quadfmt.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "format/fmtfield.h"
#include "format/fmtspec.h"
#include "ws/pocket.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

// Widths and row counts are cast to uint32_t when the result is allocated, so each is compared
// with this bound while it is still 64 bits wide.
constexpr int64_t MAX_POSITION = 0xFFFFFFFFll;

inline bool is_char_type(uint32_t t) { return (kElementTypes[t].flags & ETF_CHAR) != 0; }

// Element i of a simple numeric array as its digits; DOMAIN ERROR for
// characters and for a complex number with an imaginary part.
FmtNumber number_at(uint32_t type, const void* data, uint64_t i) {
  switch (type) {
    case ET_BOOLEAN:
      // Booleans are packed eight to a byte, highest bit first: element 10 is in byte 1 and is
      // shifted down by 7 - 2 = 5.
      return fmt_number_of_int((static_cast<const uint8_t*>(data)[i >> 3] >> (7 - (i & 7))) & 1);
    case ET_INT8:
      return fmt_number_of_int(static_cast<const int8_t*>(data)[i]);
    case ET_INT16:
      return fmt_number_of_int(static_cast<const int16_t*>(data)[i]);
    case ET_INT32:
      return fmt_number_of_int(static_cast<const int32_t*>(data)[i]);
    case ET_INT64:
      return fmt_number_of_int(static_cast<const int64_t*>(data)[i]);
    case ET_FLOAT64:
      return fmt_number_of_double(static_cast<const double*>(data)[i]);
    case ET_CMPX: {
      // A complex element is two doubles, real part then imaginary part, hence the step of 2.
      const double* z = static_cast<const double*>(data) + 2 * i;
      if (z[1] != 0) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1600);
      return fmt_number_of_double(z[0]);
    }
    case ET_DECF_DPD:
      return fmt_number_of_decimal(static_cast<const decconv::Dec128*>(data)[i]);
    default:
      TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1601);
  }
}

// The same types and errors as number_at, but as a double. Large 64-bit integers and long decimals
// lose digits here, so it serves for widths and for the left argument, while the digits shown come
// from number_at.
double double_at(uint32_t type, const void* data, uint64_t i) {
  switch (type) {
    case ET_BOOLEAN:
      return (static_cast<const uint8_t*>(data)[i >> 3] >> (7 - (i & 7))) & 1;
    case ET_INT8:
      return static_cast<const int8_t*>(data)[i];
    case ET_INT16:
      return static_cast<const int16_t*>(data)[i];
    case ET_INT32:
      return static_cast<const int32_t*>(data)[i];
    case ET_INT64:
      return double(static_cast<const int64_t*>(data)[i]);
    case ET_FLOAT64:
      return static_cast<const double*>(data)[i];
    case ET_CMPX: {
      const double* z = static_cast<const double*>(data) + 2 * i;
      if (z[1] != 0) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1600);
      return z[0];
    }
    case ET_DECF_DPD:
      return decconv::dec_to_double(static_cast<const decconv::Dec128*>(data)[i]);
    default:
      TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1601);
  }
}

char32_t char_at(uint32_t type, const void* data, uint64_t i) {
  switch (type) {
    case ET_CHAR8:
    case ET_WCHAR8:
      return static_cast<const uint8_t*>(data)[i];
    case ET_WCHAR16:
      return static_cast<const uint16_t*>(data)[i];
    case ET_WCHAR32:
      return static_cast<const uint32_t*>(data)[i];
    default:
      TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1602);
  }
}

// Significant digits a field shows.
inline int field_precision(bool complex_arg) { return quad_fr() == 1287 && !complex_arg ? 34 : 16; }

// ---- ⎕FMT ------------------------------------------------------------------

struct Item {
  Ref array;
  // A scalar counts as 1 by 1, and a vector of 5 as 5 rows of one column, so a vector uses up a
  // single value phrase.
  uint64_t rows, cols;
};

// The items of the right argument: the argument itself when simple, else
// each of its items (simple, rank 2 at most).
std::vector<Item> items_of(Ref y, bool& complex_arg) {
  std::vector<Item> items;
  complex_arg = false;
  auto add = [&](Ref a) {
    if (!is_pocket_ref(a) || !kind_is_array(pocket_kind(a)) || pocket_kind(a) != KIND_SIMPLE)
      TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1484);
    const uint32_t r = pocket_rank(a);
    if (r > 2) TV_SIGNAL(EN_RANK, 0, "fmt", 1486);
    const uint32_t* sh = pocket_shape(a);
    items.push_back({a, r == 0 ? 1 : sh[0], r == 2 ? sh[1] : 1});
    // One complex item is enough to set the flag, which then limits the fields of all items to 16
    // digits.
    complex_arg |= pocket_etype(a) == ET_CMPX;
  };
  if (!is_pocket_ref(y) || !kind_is_array(pocket_kind(y))) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1480);
  // The element type tells a simple argument from a nested one. A nested one may only be a scalar
  // or vector, and each of its items has to pass the checks in add.
  if (pocket_etype(y) != ET_NESTED) {
    add(y);
    return items;
  }
  if (pocket_rank(y) > 1) TV_SIGNAL(EN_RANK, 0, "fmt", 1482);
  const uint32_t n = pocket_count(y);
  for (uint32_t i = 0; i < n; ++i) add(pocket_data_as<uint32_t>(y)[i]);
  return items;
}

// One walk over the columns. Without a result (measure walk) only the
// positions are followed; with one, fields are written into its rows.
class FmtWalk {
 public:
  // Each walk starts its own reader at the beginning of the format string, so the measure walk and
  // the fill walk meet the same phrases in the same order.
  FmtWalk(const std::u32string& spec, bool complex_arg, uint64_t rows, char32_t* result, int64_t width)
      : reader_(spec.data(), spec.size(), quad_fr() == 1287),
        precision_(field_precision(complex_arg)),
        rows_(rows),
        out_(result),
        stride_(width) {}

  int64_t width() const { return width_; }

  // Takes phrases until one formats a value. Texts, T and X on the way are applied by place; the
  // value phrase is then used for the whole column, all rows at once.
  void column(const Item& it, uint64_t col) {
    for (;;) {
      reader_.next();
      const FmtPhrase& p = reader_.phrase();
      if (place(p)) continue;
      // A G phrase has no width of its own: its field is as wide as its pattern text.
      const int64_t w = p.pattern == U'G' ? int64_t(p.text.size()) : int64_t(p.w);
      if (out_) {
        const uint32_t type = pocket_etype(it.array);
        const void* data = pocket_data_as<void>(it.array);
        for (uint64_t r = 0; r < it.rows; ++r) {
          // The field starts at the same offset pos_ in each row. An item with fewer rows than the
          // matrix leaves the blanks below it untouched.
          char32_t* field = out_ + r * uint64_t(stride_) + uint64_t(pos_);
          // Elements are stored row by row: in a 3 by 4 item, row 2 of column 1 is element 2 × 4 +
          // 1 = 9.
          const uint64_t i = r * it.cols + col;
          if (p.pattern == U'A')
            fmt_char_field(p, char_at(type, data, i), field);
          else
            fmt_number_field(p, reader_.symbols(), reader_.value_texts(), number_at(type, data, i), precision_,
                             field);
        }
      } else if (it.rows) {
        // Wrong kinds are found on the first walk, before any allocation.
        const bool chars = is_char_type(pocket_etype(it.array));
        if (chars != (p.pattern == U'A')) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1602);
      }
      // The position moves only after the last row, as all rows of the column use the same pos_.
      advance(w);
      return;
    }
  }

  // Text insertions, T and X after the last column.
  void trailing() {
    // Ends when the reader has no more phrases to give or at the first value phrase, since no
    // column is left for it.
    while (reader_.next(false))
      if (!place(reader_.phrase())) return;
  }

 private:
  // Applies a phrase that formats no value; false for a value phrase.
  bool place(const FmtPhrase& p) {
    switch (p.pattern) {
      case 0: {
        // An inserted text is repeated in every row of the matrix, including rows that a shorter
        // item does not reach.
        const int64_t n = int64_t(p.text.size());
        if (out_)
          for (uint64_t r = 0; r < rows_; ++r)
            std::copy(p.text.begin(), p.text.end(), out_ + r * uint64_t(stride_) + uint64_t(pos_));
        advance(n);
        return true;
      }
      case U'T':
        // T counts positions from 1 and pos_ from 0, so T5 sets 4. T with 0 goes to the right edge
        // reached so far.
        pos_ = p.w == 0 ? width_ : int64_t(p.w) - 1;
        width_ = std::max(width_, pos_);
        return true;
      case U'X':
        // A negative count moves left, so later fields can overwrite earlier ones; moving left of
        // the first position is a FORMAT ERROR.
        pos_ += p.w;
        if (pos_ < 0) TV_SIGNAL(EN_FORMAT, 0, "fmt", 1520);
        width_ = std::max(width_, pos_);
        return true;
      default:
        return false;
    }
  }

  void advance(int64_t n) {
    pos_ += n;
    if (pos_ > MAX_POSITION) TV_SIGNAL(EN_FORMAT, 0, "fmt", 1530);
    width_ = std::max(width_, pos_);
  }

  FmtReader reader_;
  int precision_;
  uint64_t rows_;
  // Null on the measure walk, which is how column and place know not to write.
  char32_t* out_;
  int64_t stride_;
  int64_t pos_ = 0;
  // The furthest position reached. It never shrinks when T or X moves back, so it is the width the
  // matrix needs.
  int64_t width_ = 0;
};

// Columns are taken item by item through one reader, so the format string carries on from one item
// to the next instead of restarting.
void walk(FmtWalk& w, const std::vector<Item>& items) {
  for (const Item& it : items)
    for (uint64_t c = 0; c < it.cols; ++c) w.column(it, c);
  w.trailing();
}

// The format string as 32-bit characters.
std::u32string spec_text(Ref x) {
  if (!is_pocket_ref(x) || !kind_is_array(pocket_kind(x)) || pocket_kind(x) != KIND_SIMPLE)
    TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1470);
  if (pocket_rank(x) > 1) TV_SIGNAL(EN_RANK, 0, "fmt", 1472);
  const uint32_t type = pocket_etype(x), n = pocket_count(x);
  // An empty array of any simple type is accepted as an empty format string; the loop below then
  // never calls char_at.
  if (!is_char_type(type) && n != 0) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1470);
  std::u32string s(n, U' ');
  for (uint32_t i = 0; i < n; ++i) s[i] = char_at(type, pocket_data_as<void>(x), i);
  return s;
}

// ---- dyadic ⍕ ----------------------------------------------------------------

struct Pair {
  // A w of 0 asks for an automatic width. The sign of d picks the form: 0 integer, positive fixed,
  // negative E-form.
  int32_t w, d;
};

int32_t left_number(uint32_t type, const void* data, uint32_t i) {
  if (is_char_type(type)) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1560);
  const double v = double_at(type, data, i);
  // Rejects fractions such as 2.5 and values outside 16 bits such as 40000. A NaN fails too, as it
  // is unequal to its own floor.
  if (v != std::floor(v) || v < -32768 || v > 32767) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1561);
  return int32_t(v);
}

// The automatic width of a field from the values of its columns.
int32_t automatic_width(int32_t d, uint32_t type, const void* data, uint64_t rows, uint64_t ncols,
                        const std::vector<uint64_t>& cols, bool& negative) {
  // least_mag keeps HUGE_VAL when there are no values or all are zero, which the E-form branch
  // tests for.
  double most_pos = 0, most_neg = 0, least_mag = HUGE_VAL, most_mag = 0;
  negative = false;
  for (uint64_t c : cols)
    for (uint64_t r = 0; r < rows; ++r) {
      const double v = double_at(type, data, r * ncols + c);
      if (v < 0) {
        negative = true;
        most_neg = std::min(most_neg, v);
      } else {
        most_pos = std::max(most_pos, v);
      }
      const double a = std::fabs(v);
      if (a != 0) least_mag = std::min(least_mag, a);
      most_mag = std::max(most_mag, a);
    }
  int64_t width;
  if (d >= 0) {
    // Half a unit of the last place shown, 0.005 for d = 2, so that a value that rounds up to one
    // more digit is counted with it.
    const double h = 0.5 * std::pow(10.0, -d);
    // A negative value shows at least one integer digit ("¯0.5"): its
    // magnitude counts as 1 at least unless it rounds to zero.
    double neg = -most_neg + h;
    if (-most_neg >= h) neg = std::max(neg, 1.0);
    // The factor 10 gives a negative value one more place, for its minus. With d = 0, ¯5 gives
    // 5.5, then about 55.5, so c = 1 and the width is 3: a blank, the minus and the digit.
    double m = std::max(most_pos, 10 * neg) * 1.00000000000001 + h;
    int64_t c = 0;
    // The bound on c ends the loop for an infinite m, which division never brings below 10.
    while (m >= 10 && c < 400) {
      m /= 10;
      ++c;
    }
    // c + 1 integer places, a leading blank, d decimals and the point. For 99.996 with d = 2, m is
    // about 100.001, c is 2 and the width 7, which fits " 100.00".
    width = c + 2 + d + (d > 0 ? 1 : 0);
  } else {
    // Places for the exponent: big counts the digits of a positive one, small those of a negative
    // one and its minus. A smallest magnitude of 0.05 (5E¯2) gives small = 2.
    const int big = 1 + (most_mag >= 1e10) + (most_mag >= 1e100);
    int small = 0;
    if (least_mag != HUGE_VAL)
      small = 1 + (least_mag < 1e-9) + (least_mag < 1e-99) + (least_mag < 1 ? 1 : 0);
    // The 3 covers the leading blank, the point and the "E". With d = ¯3, the value 123000 needs 3
    // + 3 + 1 = 7 places for " 1.23E5".
    width = int64_t(-d) + 3 + (negative ? 1 : 0) + std::max(big, small);
  }
  if (width > 0x7FFFFFFF) TV_SIGNAL(EN_LIMIT, 0, "fmt", 1625);
  return int32_t(width);
}

// Turns a pair into the phrase ⎕FMT would use: (8, 2) becomes F8.2, (6, 0) I6 and (10, ¯3) E10.3.
FmtPhrase field_phrase(Pair pr, bool automatic, bool decimal_rules) {
  FmtPhrase p;
  p.w = pr.w;
  if (pr.d == 0) {
    p.pattern = U'I';
  } else if (pr.d > 0) {
    p.pattern = U'F';
    p.d = pr.d;
  } else {
    p.pattern = U'E';
    p.d = -pr.d;
  }
  // The blank put before positive and negative values is the one automatic_width counts; it keeps
  // neighbouring fields apart. Fields with a given width get no such decoration.
  if (automatic) {
    p.deco[DECO_P] = U" ";
    p.deco[DECO_M] = U" \u00AF";
    p.decos = (1u << DECO_P) | (1u << DECO_M);
  }
  fmt_phrase_limits(p, FmtSymbols{}, decimal_rules);  // an impossible E field shows stars
  return p;
}

}  // namespace

// Walks the columns twice: first to find the width and most errors, then, with the matrix
// allocated, to write the fields.
void quadfmt_dyadic() {
  LocalRoots hold(2);
  const std::u32string spec = spec_text(slot_pocket(sys_slot(SLOT_LEFT)));
  const Ref y = slot_pocket(sys_slot(SLOT_RIGHT));
  bool complex_arg;
  std::vector<Item> items = items_of(y, complex_arg);
  uint64_t rows = 0;
  // The tallest item sets the number of rows.
  for (const Item& it : items) rows = std::max(rows, it.rows);
  FmtWalk measure(spec, complex_arg, rows, nullptr, 0);
  walk(measure, items);
  const int64_t width = measure.width();
  if (rows > MAX_POSITION) TV_SIGNAL(EN_LIMIT, 0, "fmt", 1490);
  // y is held before the allocation, so that its current reference can be fetched afterwards.
  hold.hold(0, y);
  hold.set(1, matrix_alloc(ET_WCHAR32, uint32_t(rows), uint32_t(width)));
  char32_t* text = pocket_data_as<char32_t>(hold.get(1));
  // The fill walk writes only fields and texts, so gaps left by T and X and the rows below short
  // items must already be blank.
  std::fill(text, text + rows * uint64_t(width), U' ');
  items = items_of(hold.get(0), complex_arg);  // the argument may have moved
  FmtWalk fill(spec, complex_arg, rows, text, width);
  walk(fill, items);
  slot_set(sys_slot(SLOT_RESULT), hold.take(1));
}

void format_dyadic() {
  LocalRoots hold(2);
  const Ref x = slot_pocket(sys_slot(SLOT_LEFT));
  const Ref y = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(x) || !kind_is_array(pocket_kind(x)) || pocket_kind(x) != KIND_SIMPLE)
    TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1560);
  if (pocket_rank(x) > 1) TV_SIGNAL(EN_RANK, 0, "fmt", 1553);
  if (!is_pocket_ref(y) || !kind_is_array(pocket_kind(y)) || pocket_kind(y) != KIND_SIMPLE)
    TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1601);
  const uint32_t ytype = pocket_etype(y);
  if (is_char_type(ytype) && pocket_count(y) != 0) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1601);
  const uint32_t yrank = pocket_rank(y);
  const uint64_t ncols = yrank == 0 ? 1 : pocket_shape(y)[yrank - 1];
  const uint64_t count = pocket_count(y);
  // All leading axes are run together as rows: shape 2 3 4 gives 4 columns and 24 / 4 = 6 rows. An
  // empty last axis gives 0 rows and avoids the division.
  const uint64_t rows = ncols ? count / ncols : 0;

  const uint32_t xn = pocket_count(x);
  std::vector<int32_t> xv(xn);
  for (uint32_t i = 0; i < xn; ++i) xv[i] = left_number(pocket_etype(x), pocket_data_as<void>(x), i);
  // An empty left argument passes only when there are no columns to format.
  if (xn == 0 && ncols != 0) TV_SIGNAL(EN_LENGTH, 0, "fmt", 1546);
  std::vector<Pair> pairs;
  if (xn == 1) {
    pairs.push_back({0, xv[0]});
  } else if (xn >= 2) {
    if (xn % 2) TV_SIGNAL(EN_LENGTH, 0, "fmt", 1549);
    for (uint32_t i = 0; i < xn; i += 2) pairs.push_back({xv[i], xv[i + 1]});
    // Several pairs are used cyclically, so their number must divide the columns: 2 pairs suit 6
    // columns but not 5.
    if (pairs.size() > 1 && ncols % pairs.size()) TV_SIGNAL(EN_LENGTH, 0, "fmt", 1549);
  }
  for (const Pair& p : pairs)
    if (p.w < 0) TV_SIGNAL(EN_DOMAIN, 0, "fmt", 1620);
  // A single automatic pair is copied for each column, so each gets a width from its own values. A
  // single pair with a given width stays one and serves all columns.
  if (pairs.size() == 1 && pairs[0].w == 0 && ncols > 1) pairs.assign(ncols, pairs[0]);

  // One phrase per pair, its automatic width from the pair's columns.
  const bool decimal_rules = quad_fr() == 1287;
  // At least 1, because k is a divisor below even when there are no pairs.
  const uint64_t k = std::max<uint64_t>(pairs.size(), 1);
  std::vector<FmtPhrase> phrases;
  int64_t total = 0;
  for (uint64_t i = 0; i < pairs.size(); ++i) {
    Pair pr = pairs[i];
    const bool automatic = pr.w == 0;
    if (automatic) {
      std::vector<uint64_t> cols;
      // Pair i serves columns i, i + k, i + 2k and so on: with k = 2 and 6 columns, pair 1
      // measures columns 1, 3 and 5 together.
      for (uint64_t c = i; c < ncols; c += k) cols.push_back(c);
      bool negative;
      pr.w = automatic_width(pr.d, ytype, pocket_data_as<void>(y), rows, ncols, cols, negative);
    }
    phrases.push_back(field_phrase(pr, automatic, decimal_rules));
    total += pr.w;
  }
  // Each group of k columns takes total characters: 6 columns with widths 5 and 8 give 3 × 13 =
  // 39.
  const int64_t width = int64_t(ncols / k) * total;
  if (width > MAX_POSITION) TV_SIGNAL(EN_LIMIT, 0, "fmt", 1630);

  uint32_t shape[16];
  // A scalar has no last axis to widen, so its result is a vector.
  const uint32_t rank = std::max<uint32_t>(yrank, 1);
  for (uint32_t a = 0; a + 1 < yrank; ++a) shape[a] = pocket_shape(y)[a];
  shape[rank - 1] = uint32_t(width);
  hold.hold(0, y);
  hold.set(1, array_alloc(ET_WCHAR32, rank, shape));
  char32_t* text = pocket_data_as<char32_t>(hold.get(1));
  // Fetched again through the held reference, because the allocation may have moved y; pointers
  // taken before it must not be used here.
  const void* data = pocket_data_as<void>(hold.get(0));
  const int precision = field_precision(ytype == ET_CMPX);
  const FmtSymbols symbols;
  const FmtValueTexts none;
  // Runs through the result without a row offset, since the field widths of one row add up to
  // exactly the last axis.
  char32_t* at = text;
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < ncols; ++c) {
      const FmtPhrase& p = phrases[c % k];
      fmt_number_field(p, symbols, none, number_at(ytype, data, r * ncols + c), precision, at);
      at += p.w;
    }
  slot_set(sys_slot(SLOT_RESULT), hold.take(1));
}

}  // namespace tv
