// The exchange formats: the serialised forms, Wk3, XlTable, the spreadsheet
// XML (read only) and text in 16-bit and 8-bit characters.
//
// Writers look at the value in place and build the bytes host-side, so they
// allocate nothing in the workspace. Readers check each record against the
// extent they allocated before placing a cell: a record outside it, or one
// running past the data, refuses the bytes.
#include "net/xfmt.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "format/decconv.h"
#include "format/digits.h"
#include "format/numscan.h"
#include "text/serial.h"
#include "base/output.h"
#include "sysfn/values.h"
#include "text/spreadsheet.h"
#include "text/strings.h"
#include "ws/constants.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv::net::xfmt {

namespace {

[[noreturn]] void err(int en, int line) { TV_SIGNAL(en, 0, "xfmt", line); }
// The text goes to the status output before the signal, because err does not return. Widening
// through unsigned char keeps bytes above 127 from being sign-extended.
[[noreturn]] void refuse_with(const char* text, int en, int line) {
  std::u16string t;
  for (const char* p = text; *p; ++p) t.push_back(static_cast<unsigned char>(*p));
  status_output(t);
  err(en, line);
}

// Indexed by the ROW_ constants, so the order here must follow theirs.
const char* const kNames[ROW_COUNT] = {"Tarvok2011", "Tarvok", "Wk3", "XlTable", "Xml Spreadsheet",
                                       "CF_UNICODETEXT", "CF_TEXT"};

// ---- looking at values in place (nothing here allocates)

uint32_t rank_of(Ref v) { return pocket_rank(v); }
uint32_t count_of(Ref v) { return pocket_count(v); }
bool is_nested(Ref v) { return pocket_kind(v) == KIND_NESTED; }
bool is_char(Ref v) { return pocket_kind(v) == KIND_SIMPLE && is_char_etype(pocket_etype(v)); }
// The kinds the Wk3 and XlTable writers store as binary floating point. Complex and decimal
// numbers fail this test, so those writers refuse them with a DOMAIN ERROR.
bool is_real(Ref v) {
  if (pocket_kind(v) != KIND_SIMPLE) return false;
  switch (pocket_etype(v)) {
    case ET_BOOLEAN: case ET_INT8: case ET_INT16: case ET_INT32: case ET_INT64: case ET_FLOAT64: return true;
    default: return false;
  }
}
// Wider than is_real: it also lets through the complex and decimal kinds, which only the text
// writer can spell out through number_text.
bool is_numeric(Ref v) {
  return pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_NUMERIC) &&
         pocket_etype(v) != ET_RATS;
}
Ref item_of(Ref v, uint32_t i) { return W(pocket_data(v), i); }
// The items of an array as a nested one (a simple array's items are its
// elements): for the writers that go cell by cell.
bool usable(Ref v) { return is_array_value(v) && (pocket_kind(v) == KIND_SIMPLE || is_nested(v)); }

// Callers check is_real or an equivalent first; if number_at stored nothing, the result would be 0
// with no error.
double real_at(Ref v, uint32_t i) {
  double d = 0;
  number_at(v, i, d);
  return d;
}

// ---- little-endian bytes

void put16(std::string& s, uint32_t v) {
  // Only the low 16 bits are kept, so a caller must check the range of a count or size before
  // writing it. For example 0x1000 gives the bytes 00 10.
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8 & 0xFF));
}
// The caller must know that at + 1 is inside the string. The casts through uint8_t stop a byte
// such as 0xFF from being sign-extended where char is signed.
uint32_t get16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8;
}

// ---- the serialised forms

std::string serial_write(Ref slot, bool header) {
  std::vector<uint32_t> words;
  partner_write(slot, words, true);
  std::string s(header ? 8 : 0, '\0');
  // The other seven header bytes stay zero; serial_read insists on zero for bytes 4 to 6 and takes
  // byte 7 as the architecture of the sender.
  if (header) s[7] = static_cast<char>(ARCH_BYTE_SELF);
  s.append(reinterpret_cast<const char*>(words.data()), 4 * words.size());
  return s;
}

Ref serial_read(const std::string& bytes, bool header) {
  size_t skip = header ? 8 : 0;
  if (bytes.size() < skip) err(EN_DOMAIN, __LINE__);
  // Bytes without a header carry no architecture, so they are read as this machine's own form.
  uint8_t arch = header ? static_cast<uint8_t>(bytes[7]) : ARCH_BYTE_SELF;
  if (header && (bytes[4] || bytes[5] || bytes[6])) err(EN_DOMAIN, __LINE__);
  LocalRoots r(1);
  if (arch == ARCH_BYTE_SELF) {
    if ((bytes.size() - skip) % 4) err(EN_DOMAIN, __LINE__);
    // The bytes are copied into a vector of words because the string's data, after skipping the
    // header, need not be aligned for 32-bit access.
    std::vector<uint32_t> words((bytes.size() - skip) / 4);
    if (!words.empty()) std::memcpy(words.data(), bytes.data() + skip, 4 * words.size());
    size_t pos = 0;
    partner_read(r.slot(0), words.data(), words.size(), &pos, true);
  } else {
    // Zeroed first, so d[5] is nonzero only if arch_decode sets it; an architecture byte that
    // leaves it zero is refused.
    uint8_t d[6] = {0};
    arch_decode(arch, d);
    if (!d[5]) err(EN_DOMAIN, __LINE__);
    size_t used = 0;
    partner_read_foreign(r.slot(0), reinterpret_cast<const uint8_t*>(bytes.data()) + skip, bytes.size() - skip,
                         &used, d[0] != 0, d[1] != 0, true);
  }
  // A reader that returned without leaving a value in the slot counts as a failure, so the caller
  // of serial_read gets a real reference or an error.
  if (!slot_pocket(r.slot(0))) err(EN_DOMAIN, __LINE__);
  return r.take(0);
}

// ---- a nested result filled cell by cell

class Cells {
 public:
  // rank 0 to 3 with the shape; every item starts empty (0).
  Cells(uint32_t rank, const uint32_t* shape) : keep_(1) {
    // The product is taken in 64 bits because the largest Wk3 extent, 256 sheets of 65536 rows by
    // 256 columns, is 2 to the 32nd and would wrap to 0 in 32 bits, slipping past the limit check.
    uint64_t n = 1;
    for (uint32_t k = 0; k < rank; ++k) n *= shape[k];
    if (n > 0x7FFFFFFF) err(EN_LIMIT, __LINE__);
    n_ = static_cast<uint32_t>(n);
    keep_.set(0, pocket_alloc(ET_NESTED, rank, n_));
    for (uint32_t k = 0; k < rank; ++k) pocket_shape(keep_.get(0))[k] = shape[k];
    // An empty nested array still has one item place, so that place is cleared too and later given
    // a value by fill. The zeros are what filled tests for.
    for (uint32_t i = 0; i < (n_ ? n_ : 1); ++i) W(pocket_data(keep_.get(0)), i) = 0;
  }
  uint32_t size() const { return n_; }
  bool filled(uint32_t i) { return W(pocket_data(keep_.get(0)), i) != 0; }
  // Takes the reference v (made before: the pocket may have moved since).
  void put(uint32_t i, Ref v) {
    // The old item is released only after the new one is in place. A second record for the same
    // cell therefore replaces the first without leaking it.
    Ref old = W(pocket_data(keep_.get(0)), i);
    W(pocket_data(keep_.get(0)), i) = v;
    if (old) pocket_release(old);
  }
  // Puts the shared value in each place still empty, counting one reference per place. The
  // caller's own reference to it is not used up. For an empty table this sets the single place
  // that stands behind the shape.
  void fill(Ref shared) {
    for (uint32_t i = 0; i < (n_ ? n_ : 1); ++i) {
      if (filled(i)) continue;
      pocket_ref(shared);
      W(pocket_data(keep_.get(0)), i) = shared;
    }
  }
  // The items, made simple when every one is a simple scalar.
  Ref take(bool simple) {
    // An empty table skips the conversion and stays nested. The conversion works on the root slot,
    // so take must come after it to hand over the array that resulted.
    if (simple && n_) nested_to_simple(keep_.slot(0));
    return keep_.take(0);
  }
  Ref get() { return keep_.get(0); }

 private:
  // Roots the array while items are allocated. Methods fetch the address through it on each use,
  // because an allocation can move the pocket.
  LocalRoots keep_;
  uint32_t n_ = 0;
};

Ref number_item(double x) {
  Ref z = scalar_float(x);
  pocket_squeeze(z);
  return z;
}

// Returns a reference the caller owns in each of the three cases, which is why the shared empty
// vector is counted up first. One character becomes a scalar, not a vector of length 1; the
// readers depend on that to build a simple character array from one-character cells.
Ref text_item(const std::u32string& s) {
  if (s.size() == 1) return scalar_char32(s[0]);
  if (s.empty()) {
    Ref e = shared_empty_char();
    pocket_ref(e);
    return e;
  }
  return chars_vector_narrow(s.data(), s.size());
}

// ---- Wk3

constexpr int WK3_BOF = 0, WK3_EOF = 1, WK3_ERR = 20, WK3_NA = 21, WK3_LABEL = 22, WK3_NUMBER = 23, WK3_SMALL = 24;
constexpr const char* kWk3Refused = "Data in wk3 format is not acceptable to APL";

// A cell address takes four bytes: two for the row, one for the sheet and one for the column. The
// limits checked in wk3_write come from these widths.
void wk3_address(std::string& s, uint32_t row, uint32_t sheet, uint32_t col) {
  put16(s, row);
  s.push_back(static_cast<char>(sheet));
  s.push_back(static_cast<char>(col));
}

// The body is 14 bytes: the 4-byte address and a 10-byte extended number.
void wk3_number(std::string& s, uint32_t r, uint32_t sh, uint32_t c, double x) {
  put16(s, WK3_NUMBER);
  put16(s, 14);
  wk3_address(s, r, sh, c);
  long double e = x;
  char b[sizeof(long double)];
  // This relies on long double being the x87 80-bit format, whose value lies in the first ten
  // bytes; the rest of the object is padding and is not written.
  std::memcpy(b, &e, sizeof e);
  s.append(b, 10);
}

void wk3_label(std::string& s, uint32_t r, uint32_t sh, uint32_t c, const std::string& text) {
  put16(s, WK3_LABEL);
  // The 6 counts the 4-byte address, the leading apostrophe and the closing NUL. The text "AB"
  // thus gives a length of 8.
  put16(s, static_cast<uint32_t>(6 + text.size()));
  wk3_address(s, r, sh, c);
  s.push_back('\'');
  s += text;
  s.push_back('\0');
}

// A character array's characters, one byte each (DOMAIN ERROR past 255).
std::string narrow_chars(Ref v) {
  std::string out;
  for (uint32_t i = 0, n = count_of(v); i < n; ++i) {
    uint32_t c = char_at(v, i);
    if (c > 255) err(EN_DOMAIN, __LINE__);
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Views the value as sheets of rows of columns, with missing leading axes taken as 1, so a scalar
// is one cell and a vector is one row. It writes an opening record with the extent, one record per
// cell in storage order, then an end record. Nested items must themselves be simple.
std::string wk3_write(Ref v) {
  if (!usable(v)) err(EN_DOMAIN, __LINE__);
  uint32_t rank = rank_of(v);
  if (rank > 3) err(EN_RANK, __LINE__);
  const uint32_t* sh = pocket_shape(v);
  uint32_t cols = rank ? sh[rank - 1] : 1, rows = rank >= 2 ? sh[rank - 2] : 1, sheets = rank == 3 ? sh[0] : 1;
  if (sheets > 255 || rows > 65535 || cols > 255) err(EN_LIMIT, __LINE__);
  uint32_t n = count_of(v);
  std::string s;
  put16(s, WK3_BOF);
  // The body written below must add up to exactly 26 bytes, as wk3_read checks this length and
  // looks for the first cell record at offset 30.
  put16(s, 26);
  put16(s, 0x1000);
  put16(s, 4);
  wk3_address(s, 0, 0, 0);
  // An empty array has an axis of 0, and subtracting 1 from it would wrap. It is given the extent
  // of a single cell instead, so it reads back as a table of 1 by 1.
  if (n)
    wk3_address(s, rows - 1, sheets - 1, cols - 1);
  else
    wk3_address(s, 0, 0, 0);
  put16(s, 0);
  put16(s, 0);
  s.push_back(1);
  s.push_back(2);
  s.append(8, '\0');
  bool nested = is_nested(v);
  // Checked before the loop so that an empty array of an unsupported kind is refused as well.
  if (!nested && !is_real(v) && !is_char(v)) err(EN_DOMAIN, __LINE__);
  for (uint32_t i = 0; i < n; ++i) {
    // Splits the storage index with the last axis running fastest. With 3 columns and 2 rows,
    // index 10 gives column 1, row 1, sheet 1. The divisors are nonzero here, because the loop
    // does not run when an axis is 0.
    uint32_t c = i % cols, r = i / cols % rows, k = i / cols / rows;
    if (!nested) {
      if (is_char(v)) {
        uint32_t ch = char_at(v, i);
        if (ch > 255) err(EN_DOMAIN, __LINE__);
        wk3_label(s, r, k, c, std::string(1, static_cast<char>(ch)));
      } else {
        wk3_number(s, r, k, c, real_at(v, i));
      }
      continue;
    }
    Ref x = item_of(v, i);
    if (!usable(x) || is_nested(x)) err(EN_DOMAIN, __LINE__);
    if (is_char(x)) {
      if (rank_of(x) > 1) err(EN_RANK, __LINE__);
      if (count_of(x) > 512) err(EN_LENGTH, __LINE__);
      wk3_label(s, r, k, c, narrow_chars(x));
    } else if (is_real(x)) {
      if (rank_of(x) == 0) {
        wk3_number(s, r, k, c, real_at(x, 0));
      } else if (rank_of(x) != 1) {
        err(EN_RANK, __LINE__);
      } else if (count_of(x)) {
        // The one numeric vector accepted is the empty one, written as an empty label. It reads
        // back as an empty character vector, since a label carries no type.
        err(EN_LENGTH, __LINE__);
      } else {
        wk3_label(s, r, k, c, "");
      }
    } else {
      err(EN_DOMAIN, __LINE__);
    }
  }
  put16(s, WK3_EOF);
  put16(s, 0);
  return s;
}

// Decodes label bytes up to the first NUL. A byte 1 makes the next byte literal. Bytes 2 to 15 and
// 24 to 31 start a two-byte code and 16 to 23 a three-byte code, each replaced by the single
// character 127. So 41 10 21 22 42 in hex gives A, character 127, B. A code cut short by the end
// of the label just ends the loop.
std::u32string wk3_text(const std::string& b, size_t from, size_t to) {
  std::u32string t;
  for (size_t i = from; i < to;) {
    uint8_t c = static_cast<uint8_t>(b[i]);
    if (c == 0) break;
    if (c == 1) {
      if (i + 1 < to) t.push_back(static_cast<uint8_t>(b[i + 1]));
      i += 2;
    } else if ((c >= 2 && c <= 15) || (c >= 24 && c <= 31)) {
      t.push_back(127);
      i += 2;
    } else if (c >= 16 && c <= 23) {
      t.push_back(127);
      i += 3;
    } else {
      t.push_back(c);
      ++i;
    }
  }
  return t;
}

// Unpacks a number from 16 bits. With the low bit set, bits 1 to 3 pick a factor and the upper 12
// bits are a signed multiplier: 0x0035 is 3 times 0.05, or 0.15. With the low bit clear, the upper
// 15 bits are a signed integer: 0x0014 is 10.
double wk3_small(uint32_t w) {
  static const double kFactor[8] = {5000, 500, 0.05, 0.005, 0.0005, 0.00005, 0.0625, 0.015625};
  // The cast to a signed 16-bit value comes before the shifts so that they carry the sign: 0xFFFE
  // becomes -2 and then -1.
  int16_t s = static_cast<int16_t>(w);
  if (w & 1) return (s >> 4) * kFactor[(w >> 1) & 7];
  return s >> 1;
}

// Allocates the table from the extent in the opening record, then places each cell record by its
// own address, in whatever order the records come. Two flags note whether the result can be a
// simple numeric or character array; otherwise it stays nested.
Ref wk3_read(const std::string& b) {
  auto refused = [](int line) { refuse_with(kWk3Refused, EN_NONCE, line); };
  if (b.size() < 4 + 26 || get16(b, 0) != WK3_BOF || get16(b, 2) != 26) refused(__LINE__);
  // The first corner lies at offset 8, after the 4-byte record head and two 16-bit fields, and the
  // last corner at 12. Both corners belong to the extent, hence the + 1 in the sizes below.
  uint32_t r0 = get16(b, 8), s0 = static_cast<uint8_t>(b[10]), c0 = static_cast<uint8_t>(b[11]);
  uint32_t r1 = get16(b, 12), s1 = static_cast<uint8_t>(b[14]), c1 = static_cast<uint8_t>(b[15]);
  if (r1 < r0 || s1 < s0 || c1 < c0) refused(__LINE__);
  uint32_t sheets = s1 - s0 + 1, rows = r1 - r0 + 1, cols = c1 - c0 + 1;
  uint32_t shape[3] = {sheets, rows, cols};
  // A single sheet gives a matrix, by leaving out the first entry of shape; more sheets give an
  // array of rank 3.
  Cells cells(sheets == 1 ? 2 : 3, sheets == 1 ? shape + 1 : shape);
  LocalRoots texts(2);  // "#ERR!" and "#NA!", made once
  bool numbers_only = true, chars_only = true;
  for (size_t at = 30; at < b.size();) {
    if (b.size() - at < 4) refused(__LINE__);
    uint32_t type = get16(b, at), len = get16(b, at + 2);
    size_t body = at + 4;
    // The size is compared by subtraction from what is left, which cannot wrap because the 4-byte
    // record head was checked just before.
    if (b.size() - body < len) refused(__LINE__);
    // Moved on before the type is looked at, so that the continue for skipped record types still
    // advances to the next record.
    at = body + len;
    if (type == WK3_EOF) break;
    if (type < WK3_ERR || type > WK3_SMALL) continue;
    if (len < 4) refused(__LINE__);
    uint32_t r = get16(b, body), s = static_cast<uint8_t>(b[body + 2]), c = static_cast<uint8_t>(b[body + 3]);
    if (r < r0 || r > r1 || s < s0 || s > s1 || c < c0 || c > c1) refused(__LINE__);
    // The inverse of the split in wk3_write, counted from the first corner. With 3 columns and 2
    // rows, sheet 1, row 1, column 1 gives 1 + 3 * (1 + 2 * 1) = 10.
    uint32_t i = (c - c0) + cols * ((r - r0) + rows * (s - s0));
    Ref item = 0;
    int shared = -1;
    switch (type) {
      case WK3_ERR: shared = 0; break;
      case WK3_NA: shared = 1; break;
      // Text starts after the 4-byte address and the one prefix character, which is dropped
      // unseen. A body of 4 or 5 bytes leaves nothing to decode and gives the empty text.
      case WK3_LABEL: item = text_item(wk3_text(b, body + 5, body + len)); break;
      case WK3_NUMBER: {
        if (len < 14) refused(__LINE__);
        // Starts as zero because only ten bytes are copied in, and the padding would otherwise be
        // unset.
        long double e = 0;
        std::memcpy(&e, b.data() + body + 4, 10);
        double x = static_cast<double>(e);
        // A number that is infinite, or not a number, once it is a double cannot be placed as a
        // numeric cell, so it is shown as "#NA!".
        if (std::isfinite(x))
          item = number_item(x);
        else
          shared = 1;
        break;
      }
      case WK3_SMALL:
        if (len < 6) refused(__LINE__);
        item = number_item(wk3_small(get16(b, body + 4)));
        break;
    }
    if (type != WK3_NUMBER && type != WK3_SMALL) numbers_only = false;
    // The type test must come first: for error and NA records item is still 0 at this point, and
    // the rank is asked only of a label, which has an item.
    if (type != WK3_LABEL || pocket_rank(item) != 0) chars_only = false;
    if (shared >= 0) {
      numbers_only = false;
      if (!texts.get(shared)) texts.set(shared, text_item(shared ? U"#NA!" : U"#ERR!"));
      item = texts.get(shared);
      // The root in texts keeps its own reference, and the cell needs another, because put takes
      // over the one it is given.
      pocket_ref(item);
    }
    cells.put(i, item);
  }
  // Gaps must be looked for before fill, which leaves no place empty. One missing cell is enough
  // to keep the result nested, since it gets an empty vector.
  for (uint32_t i = 0; i < cells.size(); ++i)
    if (!cells.filled(i)) numbers_only = chars_only = false;
  Ref e = shared_empty_num();
  cells.fill(e);
  return cells.take(numbers_only || chars_only);
}

// ---- XlTable

enum Tdt : uint32_t { TDT_FLOAT = 1, TDT_STRING = 2, TDT_BOOL = 3, TDT_ERROR = 4, TDT_BLANK = 5, TDT_INT = 6,
                      TDT_SKIP = 7, TDT_TABLE = 16 };

// Writes the table's size first, then the cells row by row without addresses, so the order of the
// records alone tells the reader where each cell goes.
std::string xl_write(Ref v) {
  if (!usable(v)) err(EN_DOMAIN, __LINE__);
  uint32_t rank = rank_of(v);
  if (rank > 2) err(EN_RANK, __LINE__);
  const uint32_t* sh = pocket_shape(v);
  uint32_t cols = rank ? sh[rank - 1] : 1, rows = rank == 2 ? sh[0] : 1;
  if (rows > 65535 || cols > 65535) err(EN_LIMIT, __LINE__);
  uint32_t n = count_of(v);
  std::string s;
  put16(s, TDT_TABLE);
  put16(s, 4);
  put16(s, rows);
  put16(s, cols);
  // The size field holds 16 bits, and 8191 doubles take 65528 bytes, the most that fits. A run of
  // 10000 numbers becomes two records, of 8191 and 1809 numbers.
  auto floats = [&s](const std::vector<double>& xs) {
    for (size_t at = 0; at < xs.size(); at += 8191) {
      size_t k = std::min<size_t>(8191, xs.size() - at);
      put16(s, TDT_FLOAT);
      put16(s, static_cast<uint32_t>(8 * k));
      s.append(reinterpret_cast<const char*>(xs.data() + at), 8 * k);
    }
  };
  if (!is_nested(v)) {
    if (is_real(v)) {
      std::vector<double> xs(n);
      for (uint32_t i = 0; i < n; ++i) xs[i] = real_at(v, i);
      floats(xs);
    } else if (is_char(v)) {
      // One-character strings, at most 32767 to a record (the size field
      // holds 16 bits).
      std::string t = narrow_chars(v);
      for (size_t at = 0; at < t.size(); at += 32767) {
        size_t k = std::min<size_t>(32767, t.size() - at);
        put16(s, TDT_STRING);
        put16(s, static_cast<uint32_t>(2 * k));
        for (size_t j = 0; j < k; ++j) {
          s.push_back(1);
          s.push_back(t[at + j]);
        }
      }
    } else {
      err(EN_DOMAIN, __LINE__);
    }
    return s;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref x = item_of(v, i);
    if (!usable(x) || is_nested(x)) err(EN_DOMAIN, __LINE__);
    if (is_real(x)) {
      if (rank_of(x) > 1) err(EN_RANK, __LINE__);
      // Unlike wk3_write, this refuses a numeric vector item even when it is empty.
      if (rank_of(x) == 1) err(EN_LENGTH, __LINE__);
      floats({real_at(x, 0)});
    } else if (is_char(x)) {
      if (rank_of(x) > 1) err(EN_RANK, __LINE__);
      std::string t = narrow_chars(x);
      // The length goes into a single byte ahead of the characters, so 255 is the most a cell can
      // hold.
      if (t.size() >= 256) err(EN_LENGTH, __LINE__);
      put16(s, TDT_STRING);
      put16(s, static_cast<uint32_t>(t.size() + 1));
      s.push_back(static_cast<char>(t.size()));
      s += t;
    } else {
      err(EN_DOMAIN, __LINE__);
    }
  }
  return s;
}

// Gives the text shown for an error cell. A code outside the list gives nullptr, on which xl_read
// refuses the data.
const char* xl_error_text(uint32_t code) {
  switch (code) {
    case 0: return "#NULL!";
    case 7: return "#DIV/0";
    case 15: return "#VALUE";
    case 23: return "#REF!";
    case 29: return "#NAME?";
    case 36: return "#NUM!";
    case 42: return "#N/A";
    default: return nullptr;
  }
}

// Takes the shape from the leading table record and then deals out cells in row order across all
// later records. A record may hold many cells, and next carries the position from one record to
// the next.
Ref xl_read(const std::string& b) {
  if (b.size() < 8 || get16(b, 0) != TDT_TABLE || get16(b, 2) < 4)
    refuse_with("data in xltable format has no tdtTable entry", EN_NONCE, __LINE__);
  uint32_t shape[2] = {get16(b, 4), get16(b, 6)};
  // The table record may be longer than the 4 bytes used here; its own length decides where the
  // next record starts.
  size_t at = 4 + get16(b, 2);
  if (at > b.size()) err(EN_DOMAIN, __LINE__);
  Cells cells(2, shape);
  uint32_t next = 0;
  bool numbers_only = true, chars_only = true;
  // The next cell's index; more cells than the table holds is refused.
  auto slot = [&](int line) {
    if (next >= cells.size()) err(EN_DOMAIN, line);
    return next++;
  };
  while (at < b.size()) {
    if (b.size() - at < 4) err(EN_DOMAIN, __LINE__);
    uint32_t type = get16(b, at), len = get16(b, at + 2);
    size_t p = at + 4, end = p + len;
    if (end > b.size()) err(EN_DOMAIN, __LINE__);
    at = end;
    switch (type) {
      case TDT_FLOAT:
        if (len % 8) err(EN_DOMAIN, __LINE__);
        // A float record with no numbers in it places no cell, so it does not rule out a character
        // result.
        chars_only = chars_only && p == end;
        for (; p < end; p += 8) {
          double x;
          std::memcpy(&x, b.data() + p, 8);
          if (!std::isfinite(x)) err(EN_DOMAIN, __LINE__);  // no number of APL's
          // The index is claimed before the item is made, so running past the table is refused
          // while there is no new item left without an owner.
          uint32_t i = slot(__LINE__);
          cells.put(i, number_item(x));
        }
        break;
      case TDT_STRING:
        while (p < end) {
          size_t k = static_cast<uint8_t>(b[p]);
          // p is below end here, so the subtraction cannot wrap; it leaves the bytes that follow
          // the length byte.
          if (end - p - 1 < k) err(EN_DOMAIN, __LINE__);
          std::u32string t;
          for (size_t j = 0; j < k; ++j) t.push_back(static_cast<uint8_t>(b[p + 1 + j]));
          p += 1 + k;
          uint32_t i = slot(__LINE__);
          cells.put(i, text_item(t));
          numbers_only = false;
          if (k != 1) chars_only = false;
        }
        break;
      case TDT_BOOL:
      case TDT_INT:
      case TDT_ERROR:
      case TDT_BLANK:
        // These four kinds share one layout, a run of 16-bit words. For a blank record each word
        // is a count of blank cells, not a cell.
        if (len % 2) err(EN_DOMAIN, __LINE__);
        for (; p < end; p += 2) {
          uint32_t w = get16(b, p);
          if (type == TDT_BLANK) {
            // Blank cells are the shared empty vector (placed at the end).
            if (w > cells.size() - next) err(EN_DOMAIN, __LINE__);
            // The skipped places stay 0 and are filled after the loop. The check above keeps next
            // from passing the table size, so later subtractions from the size cannot wrap.
            next += w;
            if (w) numbers_only = chars_only = false;
            continue;
          }
          if (type == TDT_ERROR) {
            const char* text = xl_error_text(w);
            if (!text) refuse_with("Unknown error code in data in xltable format", EN_NONCE, __LINE__);
            uint32_t i = slot(__LINE__);
            std::u32string t(text, text + std::strlen(text));
            // The error text is made a matrix of one row. String cells become scalars or vectors,
            // so the rank tells an error from a string with the same characters.
            Ref m = matrix_alloc(ET_CHAR8, 1, static_cast<uint32_t>(t.size()));
            for (size_t j = 0; j < t.size(); ++j) pocket_data_as<uint8_t>(m)[j] = static_cast<uint8_t>(t[j]);
            cells.put(i, m);
            numbers_only = chars_only = false;
            continue;
          }
          chars_only = false;
          uint32_t i = slot(__LINE__);
          // The word is taken as unsigned, so 0xFFFF gives 65535; for a boolean, any nonzero word
          // gives 1.
          cells.put(i, number_item(type == TDT_BOOL ? (w != 0) : static_cast<double>(w)));
        }
        break;
      case TDT_SKIP:
        // refuse_with does not return, so control cannot fall into the default case.
        refuse_with("tdtSkip record in data in xltable format", EN_NONCE, __LINE__);
      default:
        err(EN_DOMAIN, __LINE__);
    }
  }
  // Records may end before the table is full. The remaining cells are filled as blanks, which
  // rules out a simple result.
  if (next < cells.size()) numbers_only = chars_only = false;
  cells.fill(shared_empty_num());
  return cells.take(numbers_only || chars_only);
}

// ---- text

struct Locale {
  char32_t point = U'.';
  // 0 means that there is no separator, and scan_cell then passes an empty list of ignorable
  // characters.
  char32_t thousands = 0;
};
// The marks are read once, on the first call, and kept; a later change of locale has no effect on
// them.
const Locale& locale_marks() {
  static const Locale l = [] {
    Locale x;
    const lconv* lc = localeconv();
    // Only a mark of exactly one byte is taken. A longer one, such as a multibyte character,
    // leaves the default in place.
    if (lc && lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1])
      x.point = static_cast<unsigned char>(lc->decimal_point[0]);
    if (lc && lc->thousands_sep && lc->thousands_sep[0] && !lc->thousands_sep[1])
      x.thousands = static_cast<unsigned char>(lc->thousands_sep[0]);
    return x;
  }();
  return l;
}

// Significant digits laid out in decimal ("-" for the minus, the locale's
// point), in E form when the point lies far outside them.
std::string digits_text(const char* digits, int nd, int decpt, int sign) {
  // decpt counts the digits before the point. For the digits 125, a decpt of 1 gives 1.25, -1
  // gives 0.0125, 5 gives 12500 and 23 gives 1.25E22.
  std::string s = sign ? "-" : "";
  std::string point(1, static_cast<char>(locale_marks().point));
  if (decpt > 21 || decpt < -5) {
    s += digits[0];
    if (nd > 1) s += point + std::string(digits + 1, nd - 1);
    int e = decpt - 1;
    s += "E" + std::string(e < 0 ? "-" : "") + std::to_string(e < 0 ? -e : e);
  } else if (decpt <= 0) {
    s += "0" + point + std::string(-decpt, '0') + std::string(digits, nd);
  } else if (decpt >= nd) {
    s += std::string(digits, nd) + std::string(decpt - nd, '0');
  } else {
    s += std::string(digits, decpt) + point + std::string(digits + decpt, nd - decpt);
  }
  return s;
}

std::string double_text(double x) {
  // Whole numbers below 9e15 are under 2 to the 53rd, so the conversion to an integer is exact.
  // Negative zero also comes this way and prints as 0. Infinities and NaN fail the test and go on
  // to double_digits.
  if (x == std::floor(x) && std::fabs(x) < 9e15) {
    long long k = static_cast<long long>(x);
    return k < 0 ? "-" + std::to_string(-k) : std::to_string(k);
  }
  // Seventeen significant digits are enough to tell any two doubles apart.
  DoubleDigits d = double_digits(x, DIGITS_AT_MOST, 17);
  if (d.decpt == DIGITS_NONFINITE_DECPT) return std::string(d.sign ? "-" : "") + d.digits;
  return digits_text(d.digits, d.ndigits, d.decpt, d.sign);
}

// Element i of a simple numeric array as text.
std::string number_text(Ref v, uint32_t i) {
  Ref d = pocket_data(v);
  switch (pocket_etype(v)) {
    // Printed from the integer itself, because a double cannot hold each integer beyond 2 to the
    // 53rd.
    case ET_INT64: return std::to_string(at<int64_t>(d)[i]);
    case ET_CMPX: {
      double re = at<double>(d)[2 * i], im = at<double>(d)[2 * i + 1];
      return im == 0 ? double_text(re) : double_text(re) + "J" + double_text(im);
    }
    case ET_DECF_DPD: {
      decconv::Dec128 x;
      std::memcpy(&x, at<char>(d) + 16 * i, 16);
      char digits[40];
      int decpt = 0, sign = 0;
      decconv::dec_to_digits(x, 34, digits, decpt, sign);
      if (decconv::dec_is_infinite(x)) return sign ? "-Infinity" : "Infinity";
      int nd = static_cast<int>(std::strlen(digits));
      while (nd > 1 && digits[nd - 1] == '0') --nd;
      // Trailing zeros were trimmed just before, so a decimal zero is down to one digit here. It
      // prints as plain 0 whatever its sign or exponent.
      if (nd == 1 && digits[0] == '0') return "0";
      return digits_text(digits, nd, decpt, sign);
    }
    default: {
      double x = 0;
      number_at(v, i, x);
      return double_text(x);
    }
  }
}

// The text of a value (without the closing NUL); DOMAIN ERROR for a value
// that has no text form.
std::u32string text_write(Ref v) {
  if (!usable(v)) err(EN_DOMAIN, __LINE__);
  uint32_t rank = rank_of(v), n = count_of(v);
  std::u32string out;
  auto ascii = [&out](const std::string& s) { out.append(s.begin(), s.end()); };
  if (is_char(v)) {
    // A character scalar or vector is passed on as it stands, with no line end added; matrix rows
    // below each end in CR LF.
    if (rank <= 1) return pocket_chars(v);
    if (rank > 2) err(EN_RANK, __LINE__);
    uint32_t cols = pocket_shape(v)[1];
    for (uint32_t i = 0; i < n; ++i) {
      out.push_back(static_cast<char32_t>(char_at(v, i)));
      if ((i + 1) % cols == 0) out += U"\r\n";
    }
    // With no columns there are no elements for the loop above to visit, so the line end of each
    // empty row is written here.
    if (!cols) for (uint32_t r = 0; r < pocket_shape(v)[0]; ++r) out += U"\r\n";
    return out;
  }
  if (rank > 2) err(EN_RANK, __LINE__);
  uint32_t cols = rank ? pocket_shape(v)[rank - 1] : 1;
  if (is_numeric(v)) {
    if (rank == 0) {
      ascii(number_text(v, 0));
      return out;
    }
    for (uint32_t i = 0; i < n; ++i) {
      ascii(number_text(v, i));
      // A tab follows each number except the last of a row, which gets CR LF. A vector counts as a
      // single row.
      out += (i + 1) % cols ? U"\t" : U"\r\n";
    }
    return out;
  }
  if (!is_nested(v)) err(EN_DOMAIN, __LINE__);
  // A vector of character vectors: one line each.
  bool lines = rank == 1;
  // One item that is not a character vector clears the flag, and the items of the vector then go
  // on one line with tabs between them.
  for (uint32_t i = 0; i < n && lines; ++i) {
    Ref x = item_of(v, i);
    lines = usable(x) && is_char(x) && rank_of(x) == 1;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Ref x = item_of(v, i);
    if (!usable(x) || rank_of(x) > 1) err(EN_DOMAIN, __LINE__);
    if (is_char(x)) {
      out += pocket_chars(x);
    } else if (is_numeric(x) && rank_of(x) == 0) {
      ascii(number_text(x, 0));
    } else {
      err(EN_DOMAIN, __LINE__);
    }
    out += lines || (i + 1) % cols == 0 ? U"\r\n" : U"\t";
  }
  return out;
}

struct Cell {
  bool number = false;
  NumValue value{};
  std::u32string text;
};

// Decides whether a piece of text is a number. Empty text, text of 256 characters or more and text
// with a leading space stay text without a scan, and so does anything the scan does not use up in
// full, such as 12abc.
Cell scan_cell(const std::u32string& t) {
  Cell c;
  c.text = t;
  if (t.empty() || t.size() >= 256 || t[0] == U' ') return c;
  // Both the ordinary hyphen and the high minus are accepted as a sign. The arrays are static, and
  // lists only points to them.
  static const char32_t minus[] = {U'-', U'¯'}, exponent[] = {U'E', U'e'}, complex[] = {U'J', U'j'};
  const Locale& l = locale_marks();
  NumScanLists lists{};
  lists.list[NUMSCAN_MINUS] = {2, minus};
  lists.list[NUMSCAN_POINT] = {1, &l.point};
  lists.list[NUMSCAN_EXPONENT] = {2, exponent};
  lists.list[NUMSCAN_IGNORABLE] = {l.thousands ? 1 : 0, &l.thousands};
  lists.list[NUMSCAN_COMPLEX] = {2, complex};
  int precision = quad_fr() == PRECISION_DECIMAL ? PRECISION_DECIMAL : PRECISION_DOUBLE;
  size_t used = 0;
  // Cleared first because errno is the scan's only error report, and an old value would make a
  // good number look bad.
  errno = 0;
  NumValue v = numeric_scan_c32(&lists, t.data(), t.size(), used, precision);
  // A number reported as out of range for a double is scanned again as a decimal, which has a far
  // wider exponent range.
  if (errno == ERANGE && v.kind == ET_FLOAT64) {
    errno = 0;
    v = numeric_scan_c32(&lists, t.data(), t.size(), used, PRECISION_DECIMAL);
  }
  if (errno != 0 || used != t.size()) return c;
  c.number = true;
  c.value = v;
  return c;
}

Ref cell_item(const Cell& c) {
  if (!c.number) return text_item(c.text);
  switch (c.value.kind) {
    case ET_CMPX: {
      Ref z = pocket_alloc(ET_CMPX, 0, 1);
      pocket_data_as<double>(z)[0] = c.value.parts[0];
      pocket_data_as<double>(z)[1] = c.value.parts[1];
      pocket_squeeze(z);
      return z;
    }
    case ET_DECF_DPD: {
      Ref z = pocket_alloc(ET_DECF_DPD, 0, 1);
      std::memcpy(pocket_data_as<char>(z), &c.value.dec, 16);
      return z;
    }
    default: return number_item(c.value.real);
  }
}

// A simple numeric array of the cells (all numbers), of the widest kind met.
Ref numbers_array(const std::vector<const Cell*>& cells, uint32_t rank, const uint32_t* shape) {
  // The order of width is double, decimal, complex: a single complex cell makes the whole array
  // complex, and a decimal cell cannot undo that.
  uint32_t kind = ET_FLOAT64;
  for (const Cell* c : cells)
    if (c->value.kind == ET_CMPX || (c->value.kind == ET_DECF_DPD && kind != ET_CMPX)) kind = c->value.kind;
  uint32_t n = static_cast<uint32_t>(cells.size());
  Ref z = pocket_alloc(kind, rank, n);
  for (uint32_t k = 0; k < rank; ++k) pocket_shape(z)[k] = shape[k];
  for (uint32_t i = 0; i < n; ++i) {
    const NumValue& v = cells[i]->value;
    if (kind == ET_FLOAT64) {
      pocket_data_as<double>(z)[i] = v.real;
    } else if (kind == ET_CMPX) {
      // A decimal in a complex array is reduced to a double, as complex parts are doubles. For a
      // plain real cell this reads parts[0], so it relies on real and parts[0] being the same
      // number.
      double re = v.kind == ET_DECF_DPD ? decconv::dec_to_double(v.dec) : v.parts[0];
      pocket_data_as<double>(z)[2 * i] = re;
      pocket_data_as<double>(z)[2 * i + 1] = v.kind == ET_CMPX ? v.parts[1] : 0;
    } else {
      decconv::Dec128 d = v.kind == ET_DECF_DPD ? v.dec : decconv::dec_from_double(v.real);
      std::memcpy(pocket_data_as<char>(z) + 16 * i, &d, 16);
    }
  }
  pocket_squeeze(z);
  return z;
}

// Splits text into lines at CR and into cells at tabs. A single cell gives one item, lines without
// any tab give a vector, and a tab anywhere gives a matrix. If all cells are numbers the array is
// simple: 1, tab, 2, CR LF, 3 gives the rows 1 2 and 3 0.
Ref text_read(const std::u32string& all) {
  std::u32string text = all.substr(0, all.find(U'\0'));
  std::vector<std::vector<Cell>> lines;
  bool tab = false, any_text = false;
  size_t width = 0;
  for (size_t at = 0; at < text.size();) {
    // Only CR ends a line. An LF is dropped when it directly follows a CR; elsewhere it stays part
    // of its cell.
    size_t cr = text.find(U'\r', at);
    size_t end = cr == std::u32string::npos ? text.size() : cr;
    std::vector<Cell> line;
    for (size_t p = at;;) {
      size_t t = text.find(U'\t', p);
      // This covers both a tab on a later line and no tab at all, since npos is larger than any
      // end.
      if (t >= end) t = end;
      line.push_back(scan_cell(text.substr(p, t - p)));
      any_text |= !line.back().number;
      if (t == end) break;
      tab = true;
      p = t + 1;
    }
    width = std::max(width, line.size());
    lines.push_back(std::move(line));
    // A line end that closes the text leaves at at the full size, so the loop stops and no empty
    // line is added.
    at = end;
    if (at < text.size()) ++at;                                  // the CR
    if (at < text.size() && text[at] == U'\n') ++at;             // its LF
  }
  if (lines.empty()) return text_item(U"");
  if (!tab && lines.size() == 1) return cell_item(lines[0][0]);
  // Each line has at least one cell, so width is not 0 when it is used as the divisor.
  if (lines.size() > 0x7FFFFFFF / width) err(EN_LIMIT, __LINE__);
  uint32_t shape[2] = {static_cast<uint32_t>(lines.size()), static_cast<uint32_t>(tab ? width : 1)};
  uint32_t rank = tab ? 2 : 1;
  // Stands in for the cells missing from short lines: the number 0 when everything is numeric,
  // otherwise empty text. One pad serves all gaps, as the cells are held by pointer.
  Cell pad;
  pad.number = !any_text;
  pad.value.kind = ET_FLOAT64;
  pad.value.real = 0;
  std::vector<const Cell*> cells;
  for (const auto& line : lines)
    for (size_t k = 0; k < (tab ? width : 1); ++k) cells.push_back(k < line.size() ? &line[k] : &pad);
  if (!any_text) return numbers_array(cells, rank, shape);
  Cells out(rank, shape);
  for (uint32_t i = 0; i < cells.size(); ++i) out.put(i, cell_item(*cells[i]));
  return out.take(false);
}

}  // namespace

const char* row_name(int row) { return row >= 0 && row < ROW_COUNT ? kNames[row] : ""; }
bool row_writable(int row) { return row >= 0 && row < ROW_COUNT && row != ROW_XMLSS; }

std::string write(int row, Ref slot) {
  // The serialised forms come before the array check and take the slot itself, so partner_write
  // decides which values it accepts.
  if (row == ROW_TARVOK2011 || row == ROW_TARVOK) return serial_write(slot, row == ROW_TARVOK2011);
  Ref v = slot_pocket(slot);
  if (!is_array_value(v)) err(EN_DOMAIN, __LINE__);
  switch (row) {
    case ROW_WK3: return wk3_write(v);
    case ROW_XLTABLE: return xl_write(v);
    case ROW_UNICODETEXT: {
      std::u32string t = text_write(v);
      std::string s;
      for (char32_t c : t) {
        // Characters beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction and is written as D83D DE00.
        if (c > 0xFFFF) {
          c -= 0x10000;
          put16(s, 0xD800 + (c >> 10));
          put16(s, 0xDC00 + (c & 0x3FF));
        } else {
          put16(s, c);
        }
      }
      put16(s, 0);
      return s;
    }
    case ROW_TEXT: {
      std::u32string t = text_write(v);
      std::string s;
      for (char32_t c : t) {
        if (c > 255) err(EN_DOMAIN, __LINE__);
        s.push_back(static_cast<char>(c));
      }
      s.push_back('\0');
      return s;
    }
    default: err(EN_DOMAIN, __LINE__);
  }
}

Ref read(int row, const std::string& bytes) {
  switch (row) {
    case ROW_TARVOK2011:
    case ROW_TARVOK: return serial_read(bytes, row == ROW_TARVOK2011);
    case ROW_WK3: return wk3_read(bytes);
    case ROW_XLTABLE: return xl_read(bytes);
    case ROW_XMLSS: {
      // The reader leaves its matrix in the result slot: what the slot held
      // is kept aside and put back.
      LocalRoots r(2);  // 0 the slot's value before, 1 the matrix
      r.set(0, slot_pocket(sys_slot(SLOT_RESULT)));
      pocket_ref(r.get(0));
      spreadsheet_from_clipboard(bytes.data(), bytes.size());
      r.set(1, slot_pocket(sys_slot(SLOT_RESULT)));
      // The matrix gets its own reference before the slot is overwritten below, so it does not
      // depend on the slot to stay alive.
      pocket_ref(r.get(1));
      Ref before = r.take(0);
      slot_set(sys_slot(SLOT_RESULT), before);
      return r.take(1);
    }
    case ROW_UNICODETEXT: {
      std::u32string t;
      // Stops at the last full pair of bytes; an odd byte at the end is ignored.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t c = get16(bytes, i);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
          uint32_t d = get16(bytes, i + 2);
          // The two halves are joined only when a low surrogate really follows. A lone surrogate
          // is kept as a character of its own.
          if (d >= 0xDC00 && d < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
            i += 2;
          }
        }
        t.push_back(c);
        if (!c) break;
      }
      return text_read(t);
    }
    case ROW_TEXT: {
      std::u32string t;
      for (char ch : bytes) t.push_back(static_cast<uint8_t>(ch));
      return text_read(t);
    }
    default: err(EN_DOMAIN, __LINE__);
  }
}

}  // namespace tv::net::xfmt
