// The "Xml Spreadsheet" clipboard reader: the text is parsed by ⎕XML's
// reader (blanks kept), one pass finds the table's declared size, a second
// walks rows and cells and sets each cell from its Data element.
#include "text/spreadsheet.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/ns.h"
#include "format/numscan.h"
#include "text/strings.h"
#include "text/utf.h"
#include "text/xml.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/constants.h"
#include "ws/util.h"

namespace tv {

namespace {

// Turns clipboard XML into a matrix in the result slot. The declared row and column counts fix the
// matrix's size before any cell is read; each Data element is then converted by its ss:Type and
// stored at the position the walk has reached. The matrix stays in a local root throughout, with 0
// words marking cells not yet set, which become null items at the end. Each refusal carries its
// own number, so a DOMAIN ERROR tells which check failed.
[[noreturn]] void refuse(int line) { TV_SIGNAL(EN_DOMAIN, 0, "spreadsheet", line); }

// The longest number or date text read.
constexpr size_t kNumberText = 256;
constexpr int kDateFields = 7;

// The value of an attribute, or null when the row has none of that name.
const std::u32string* attribute(const XmlRow& r, const char32_t* name) {
  // Names and values alternate in attrs; i + 1 < size keeps a value behind each name tested.
  for (size_t i = 0; i + 1 < r.attrs.size(); i += 2)
    if (r.attrs[i] == name) return &r.attrs[i + 1];
  return nullptr;
}

// The leading decimal digits of an attribute's value (0 when it has none);
// anything past the int32 range reads as that range's end.
int64_t leading_number(const std::u32string& s) {
  int64_t v = 0;
  for (char32_t c : s) {
    if (c < U'0' || c > U'9') break;
    v = v * 10 + (c - U'0');
    // Tested at each digit, so v stays far inside int64 however long the digits run.
    if (v > INT32_MAX) return INT32_MAX;
  }
  return v;
}

// Spreadsheet numbers are written with an ASCII minus; the APL one is read too.
constexpr char32_t kMinus[] = {U'-', U'\u00AF'};
constexpr char32_t kPoint[] = {U'.'};
constexpr char32_t kExponent[] = {U'E', U'e'};
const NumScanLists kCellLists = {{{2, kMinus}, {1, kPoint}, {2, kExponent}, {0, nullptr}, {0, nullptr}}};

double cell_number(const char32_t* s, size_t n) {
  if (n == 0 || n > kNumberText) refuse(1);
  size_t used = 0;
  NumValue v = numeric_scan_c32(&kCellLists, s, n, used, PRECISION_DOUBLE);
  // Text left over after the number is refused, as is any result that is not a double.
  if (used != n || v.kind != ET_FLOAT64) refuse(2);
  return v.real;
}

// Pluses are dropped before the scan, so 1E+5 is read as 1E5, and the length limit applies to what
// remains.
Ref number_item(const std::u32string& text) {
  std::u32string t;
  for (char32_t c : text)
    if (c != U'+') t.push_back(c);
  return scalar_float(cell_number(t.data(), t.size()));
}

Ref date_item(const std::u32string& text) {
  if (text.size() > kNumberText) refuse(3);
  double f[kDateFields] = {};
  int k = 0;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // One step past the end a made-up separator closes the last field: 2024-03-05T10:20:30 gives
    // 2024 3 5 10 20 30 and leaves the seventh field 0.
    char32_t c = i < text.size() ? text[i] : U'-';
    if (c != U'-' && c != U'.' && c != U':' && c != U'T') continue;
    if (i > start) {
      if (k == kDateFields) refuse(4);
      f[k++] = cell_number(text.data() + start, i - start);
    }
    start = i + 1;
  }
  Ref v = pocket_alloc(ET_FLOAT64, 1, kDateFields);
  for (int j = 0; j < kDateFields; ++j) pocket_data_as<double>(v)[j] = f[j];
  return v;
}

Ref text_item(const std::u32string& s) {
  if (s.empty()) {
    Ref e = shared_empty_char();
    // The empty vector is shared, so the cell that will hold it needs a reference of its own.
    pocket_ref(e);
    return e;
  }
  return chars_vector_narrow(s.data(), s.size());
}

Ref cell_item(const std::u32string& type, const std::u32string& data) {
  if (type == U"Number") return number_item(data);
  if (type == U"DateTime") return date_item(data);
  if (type == U"Boolean") return scalar_int(data == U"1" ? 1 : 0);
  if (type == U"String" || type == U"Error") return text_item(data);
  // A type not listed gives the null item and is not refused.
  return null_value();
}

std::u32string decode_sheet_text(const char* bytes, size_t n) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  std::u32string t;
  t.reserve(n);
  for (size_t i = 0; i < n;) {
    uint32_t c;
    int k = utf8_decode_char(&c, p + i, n - i);
    if (k < 0) refuse(5);
    t.push_back(c);
    i += static_cast<size_t>(k);
  }
  return t;
}

}  // namespace

void spreadsheet_from_clipboard(const char* bytes, size_t n) {
  std::u32string text = decode_sheet_text(bytes, n);
  XmlOptions o;
  o.whitespace = WS_PRESERVE;
  std::vector<XmlRow> rows = xml_parse(text.data(), text.size(), o);

  int64_t nrows = 0, ncols = 0;
  int tables = 0, sheets = 0, books = 0;
  for (const XmlRow& r : rows) {
    if (!(r.type & XML_ELEMENT)) continue;
    if (r.tag == U"Table") {
      if (++tables > 1) refuse(6);
      const std::u32string* c = attribute(r, U"ss:ExpandedColumnCount");
      const std::u32string* w = attribute(r, U"ss:ExpandedRowCount");
      if (!c || !w) refuse(7);
      ncols = leading_number(*c);
      nrows = leading_number(*w);
    } else if (r.tag == U"Worksheet") {
      if (++sheets > 1) refuse(8);
    } else if (r.tag == U"Workbook") {
      if (++books > 1) refuse(9);
    }
  }
  // Each count is at most 2147483647, so the product fits int64; 65536 rows by 32768 columns,
  // 2147483648 cells, is already too many.
  if (nrows * ncols > 0x7FFFFFFF) TV_SIGNAL(EN_LIMIT, 0, "spreadsheet", 10);

  LocalRoots keep(1);
  keep.set(0, matrix_alloc(ET_NESTED, static_cast<uint32_t>(nrows), static_cast<uint32_t>(ncols)));
  const uint64_t cells = static_cast<uint64_t>(nrows * ncols);
  // Zeroed before any item is made, since the later loops read 0 as not set; an empty matrix still
  // gets one item.
  for (uint64_t i = 0; i < (cells ? cells : 1); ++i) W(pocket_data(keep.get(0)), i) = 0;

  int64_t r = 0, c = 0;
  for (const XmlRow& x : rows) {
    if (!(x.type & XML_ELEMENT)) continue;
    if (x.tag == U"Row") {
      const std::u32string* at = attribute(x, U"ss:Index");
      // Without ss:Index a row follows the one before: rows marked none, 5, none land on 1, 5 and
      // 6. Cells count the same way within their row.
      r = at ? leading_number(*at) : r + 1;
      c = 0;
    } else if (x.tag == U"Cell") {
      const std::u32string* at = attribute(x, U"ss:Index");
      c = at ? leading_number(*at) : c + 1;
    } else if (x.tag == U"Data") {
      const std::u32string* type = attribute(x, U"ss:Type");
      if (!type) refuse(11);
      // A position outside the declared table is a malformed table.
      if (r < 1 || r > nrows || c < 1 || c > ncols) refuse(12);
      // Making the item allocates, so the matrix's address is read only afterwards. A second Data
      // element for the same cell replaces the first, which is then released.
      Ref v = cell_item(*type, x.data);
      uint64_t at = static_cast<uint64_t>((r - 1) * ncols + (c - 1));
      Ref old = W(pocket_data(keep.get(0)), at);
      W(pocket_data(keep.get(0)), at) = v;
      if (old) pocket_release(old);
    }
  }
  for (uint64_t i = 0; i < (cells ? cells : 1); ++i) {
    if (W(pocket_data(keep.get(0)), i)) continue;
    Ref v = null_value();
    W(pocket_data(keep.get(0)), i) = v;
  }
  if (cells) nested_to_simple(keep.slot(0));
  // Set only here, after every check has passed.
  slot_set(sys_slot(SLOT_RESULT), keep.take(0));
}

}  // namespace tv
