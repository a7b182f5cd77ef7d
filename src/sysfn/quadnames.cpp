// The ⎕-name table and its two sorted indexes.
#include "sysfn/quadnames.h"

#include <algorithm>

#include "ws/util.h"
#include "ws/wstr.h"

namespace tv {

// Stored order within each class is part of what autocompletion shows.
const QuadNameEntry kQuadNames[QUADNAME_ROWS] = {
    // system variables (code = SysvarNumber)
    {u"PW", 5 | QUADNAME_ALL, QNC_VARIABLE},
    {u"SE", 13 | QUADNAME_ALL, QNC_VARIABLE},
    {u"PATH", 16 | QUADNAME_ALL, QNC_VARIABLE},
    {u"LX", 3 | QUADNAME_ALL, QNC_VARIABLE},
    {u"SM", 9 | QUADNAME_ALL, QNC_VARIABLE},
    {u"TRAP", 8 | QUADNAME_ALL, QNC_VARIABLE},
    {u"WSID", 10 | QUADNAME_ALL, QNC_VARIABLE},
    {u"FR", 21 | QUADNAME_ALL, QNC_VARIABLE},
    {u"DCT", 22 | QUADNAME_ALL, QNC_VARIABLE},
    {u"CT", 0 | QUADNAME_ALL, QNC_VARIABLE},
    {u"DIV", 1 | QUADNAME_ALL, QNC_VARIABLE},
    {u"IO", 2 | QUADNAME_ALL, QNC_VARIABLE},
    {u"ML", 15 | QUADNAME_ALL, QNC_VARIABLE},
    {u"PP", 4 | QUADNAME_ALL, QNC_VARIABLE},
    {u"RL", 6 | QUADNAME_ALL, QNC_VARIABLE},
    {u"RTL", 7 | QUADNAME_ALL, QNC_VARIABLE},
    {u"WX", 17 | QUADNAME_ALL, QNC_VARIABLE},
    {u"AVU", 19 | QUADNAME_ALL, QNC_VARIABLE},
    {u"USING", 18 | QUADNAME_ALL, QNC_VARIABLE},
    {u"TNAME", 20 | QUADNAME_ALL, QNC_VARIABLE},
    {u"QNULL", 11 | 0, QNC_VARIABLE},
    {u"QQUOTE", 12 | 0, QNC_VARIABLE},
    {u"DMX", 23 | QUADNAME_ALL, QNC_VARIABLE},
    // niladic names
    {u"A", 16 | QUADNAME_ALL, QNC_NILADIC},
    {u"AI", 17 | QUADNAME_ALL, QNC_NILADIC},
    {u"AN", 30 | QUADNAME_ALL, QNC_NILADIC},
    {u"AV", 18 | QUADNAME_ALL, QNC_NILADIC},
    {u"CLEAR", 19 | QUADNAME_ALL, QNC_NILADIC},
    {u"D", 20 | QUADNAME_ALL, QNC_NILADIC},
    {u"DM", 35 | QUADNAME_ALL, QNC_NILADIC},
    {u"EN", 21 | QUADNAME_ALL, QNC_NILADIC},
    {u"EXCEPTION", 46 | QUADNAME_ALL, QNC_NILADIC},
    {u"FAVAIL", 31 | QUADNAME_ALL, QNC_NILADIC},
    {u"FNAMES", 32 | QUADNAME_ALL, QNC_NILADIC},
    {u"FNUMS", 33 | QUADNAME_ALL, QNC_NILADIC},
    {u"LC", 22 | QUADNAME_ALL, QNC_NILADIC},
    {u"NNAMES", 41 | QUADNAME_ALL, QNC_NILADIC},
    {u"NNUMS", 42 | QUADNAME_ALL, QNC_NILADIC},
    {u"NSI", 40 | QUADNAME_ALL, QNC_NILADIC},
    {u"NULL", 47 | QUADNAME_ALL, QNC_NILADIC},
    {u"OFF", 23 | QUADNAME_ALL, QNC_NILADIC},
    {u"RSI", 52 | QUADNAME_ALL, QNC_NILADIC},
    {u"SD", 38 | QUADNAME_ALL, QNC_NILADIC},
    {u"SI", 36 | QUADNAME_ALL, QNC_NILADIC},
    {u"STACK", 37 | QUADNAME_ALL, QNC_NILADIC},
    {u"TC", 25 | QUADNAME_ALL, QNC_NILADIC},
    {u"TID", 44 | QUADNAME_ALL, QNC_NILADIC},
    {u"TNUMS", 45 | QUADNAME_ALL, QNC_NILADIC},
    {u"TPOOL", 48 | QUADNAME_ALL, QNC_NILADIC},
    {u"TS", 26 | QUADNAME_ALL, QNC_NILADIC},
    {u"WA", 27 | QUADNAME_ALL, QNC_NILADIC},
    {u"XSI", 43 | QUADNAME_ALL, QNC_NILADIC},
    {u"OLDDMX", 53 | 0, QNC_NILADIC},
    {u"\u00C1", 29 | QUADNAME_LEXER, QNC_NILADIC},
    {u"THIS", 49 | QUADNAME_ALL, QNC_NILADIC},
    {u"BASE", 50 | QUADNAME_ALL, QNC_NILADIC},
    // system operators
    {u"R", 9 | QUADNAME_ALL, QNC_OPERATOR},
    {u"S", 10 | QUADNAME_ALL, QNC_OPERATOR},
    {u"OPT", 11 | QUADNAME_ALL, QNC_OPERATOR},
    {u"VARIANT", 12 | 0, QNC_OPERATOR},
    // system functions (token code = 239 - code)
    {u"ARBIN", 127 | QUADNAME_ALL, QNC_FUNCTION},
    {u"ARBOUT", 126 | QUADNAME_ALL, QNC_FUNCTION},
    {u"AT", 45 | QUADNAME_ALL, QNC_FUNCTION},
    {u"CATCH", 125 | 0, QNC_FUNCTION},
    {u"CLASS", 33 | QUADNAME_ALL, QNC_FUNCTION},
    {u"CMD", 74 | QUADNAME_ALL, QNC_FUNCTION},
    {u"CR", 124 | QUADNAME_ALL, QNC_FUNCTION},
    {u"CS", 99 | QUADNAME_ALL, QNC_FUNCTION},
    {u"CY", 123 | QUADNAME_ALL, QNC_FUNCTION},
    {u"DF", 31 | QUADNAME_ALL, QNC_FUNCTION},
    {u"DL", 122 | QUADNAME_ALL, QNC_FUNCTION},
    {u"DQ", 68 | QUADNAME_ALL, QNC_FUNCTION},
    {u"DR", 47 | QUADNAME_ALL, QNC_FUNCTION},
    {u"ED", 73 | QUADNAME_ALL, QNC_FUNCTION},
    {u"EM", 121 | QUADNAME_ALL, QNC_FUNCTION},
    {u"EX", 120 | QUADNAME_ALL, QNC_FUNCTION},
    {u"EXPORT", 46 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FAPPEND", 91 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FCHK", 27 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FCOPY", 28 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FCREATE", 90 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FDROP", 89 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FERASE", 88 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FHOLD", 87 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FIX", 35 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FLIB", 86 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FMT", 117 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FPROPS", 29 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FRDAC", 85 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FRDCI", 83 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FREAD", 82 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FRENAME", 84 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FREPLACE", 81 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FRESIZE", 80 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FSIZE", 79 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FSTAC", 78 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FSTIE", 77 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FTIE", 76 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FUNTIE", 75 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FX", 116 | QUADNAME_ALL, QNC_FUNCTION},
    {u"HOLD", 92 | 0, QNC_FUNCTION},
    {u"INSTANCES", 34 | QUADNAME_ALL, QNC_FUNCTION},
    {u"KL", 119 | QUADNAME_ALL, QNC_FUNCTION},
    {u"LOAD", 113 | QUADNAME_ALL, QNC_FUNCTION},
    {u"LOCK", 112 | QUADNAME_ALL, QNC_FUNCTION},
    {u"MM", 65 | 0, QNC_FUNCTION},
    {u"MONITOR", 111 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NA", 59 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NAPPEND", 58 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NC", 110 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NCREATE", 57 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NERASE", 56 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NL", 109 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NLOCK", 41 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NQ", 66 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NR", 115 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NREAD", 55 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NRENAME", 54 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NREPLACE", 53 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NRESIZE", 52 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NS", 101 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NSIZE", 51 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NTIE", 50 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NUNTIE", 49 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NXLATE", 48 | QUADNAME_ALL, QNC_FUNCTION},
    {u"MAP", 40 | QUADNAME_ALL, QNC_FUNCTION},
    {u"NEW", 36 | QUADNAME_ALL, QNC_FUNCTION},
    {u"OR", 114 | QUADNAME_ALL, QNC_FUNCTION},
    {u"PFKEY", 118 | QUADNAME_ALL, QNC_FUNCTION},
    {u"PROFILE", 25 | QUADNAME_ALL, QNC_FUNCTION},
    {u"FHIST", 24 | QUADNAME_ALL, QNC_FUNCTION},
    {u"REFS", 108 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SAVE", 107 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SH", 106 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SHADOW", 105 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SIGNAL", 103 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SIZE", 95 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SR", 98 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SRC", 32 | QUADNAME_ALL, QNC_FUNCTION},
    {u"STATE", 104 | QUADNAME_ALL, QNC_FUNCTION},
    {u"STOP", 102 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SVC", 64 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SVO", 63 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SVQ", 62 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SVR", 61 | QUADNAME_ALL, QNC_FUNCTION},
    {u"SVS", 60 | QUADNAME_ALL, QNC_FUNCTION},
    {u"TKILL", 43 | QUADNAME_ALL, QNC_FUNCTION},
    {u"TCNUMS", 44 | QUADNAME_ALL, QNC_FUNCTION},
    {u"TSYNC", 42 | QUADNAME_ALL, QNC_FUNCTION},
    {u"TRACE", 100 | QUADNAME_ALL, QNC_FUNCTION},
    {u"TGET", 39 | QUADNAME_ALL, QNC_FUNCTION},
    {u"TPUT", 38 | QUADNAME_ALL, QNC_FUNCTION},
    {u"TREQ", 37 | QUADNAME_ALL, QNC_FUNCTION},
    {u"UCS", 30 | QUADNAME_ALL, QNC_FUNCTION},
    {u"VFI", 94 | QUADNAME_ALL, QNC_FUNCTION},
    {u"VR", 97 | QUADNAME_ALL, QNC_FUNCTION},
    {u"WC", 72 | QUADNAME_ALL, QNC_FUNCTION},
    {u"WD", 71 | QUADNAME_LEXER, QNC_FUNCTION},
    {u"WG", 70 | QUADNAME_ALL, QNC_FUNCTION},
    {u"WN", 67 | QUADNAME_ALL, QNC_FUNCTION},
    {u"WS", 69 | QUADNAME_ALL, QNC_FUNCTION},
    {u"XML", 26 | QUADNAME_ALL, QNC_FUNCTION},
    {u"XT", 93 | QUADNAME_ALL, QNC_FUNCTION},
};

namespace {

// Row numbers ordered by name, and by code byte then class.
uint8_t g_by_name[QUADNAME_ROWS];
// Each entry is one byte, so the table can have at most 256 rows. Row 256 would be stored as 0,
// and a search that landed on it would give the first row's name instead.
uint8_t g_by_code[QUADNAME_ROWS];
// Until this is true both indexes hold only zeros, so quadname_lookup and quadname_find call
// quadname_index_build before they search.
bool g_index_built = false;


// Sort and search key of the code index: the code sits above the low byte and the class fills it.
// The class is needed because codes repeat between classes: 26 is TS among the niladic names and
// XML among the functions, so both keys start from 26 × 256 = 6656 and only the class part tells
// them apart.
uint32_t code_key(const QuadNameEntry& e) {
  return quadname_code(e) << 8 | static_cast<uint32_t>(e.cls);
}

// Gives the row in kQuadNames, or a negative number when no name matches. The comparison has to
// rank names in the same order as the wide_cmp that sorted g_by_name, or the search would miss
// names that are there. Case is not folded here; quadname_find does that.
int find_exact(const char32_t* text, size_t len) {
  return index_search(g_by_name, QUADNAME_ROWS,
                      [&](uint8_t row) { return ucs4_wide_cmp(text, len, kQuadNames[row].name); });
}

}  // namespace

// Runs its work once and returns at once on later calls, so callers need not know whether an
// earlier one has built the indexes.
void quadname_index_build() {
  if (g_index_built) return;
  // Both indexes start as the plain row numbers 0, 1, 2 and so on, and the sorts then move these
  // numbers about. The table itself is never reordered, because its stored order is visible in
  // autocompletion.
  for (uint32_t i = 0; i < QUADNAME_ROWS; ++i) g_by_name[i] = g_by_code[i] = static_cast<uint8_t>(i);
  std::sort(g_by_name, g_by_name + QUADNAME_ROWS, [](uint8_t a, uint8_t b) {
    return wide_cmp(kQuadNames[a].name, kQuadNames[b].name) < 0;
  });
  // std::sort promises no order between equal keys, so a pair of code and class must occur in one
  // row only; with two, which name a code gives back would be left to chance. The same goes for
  // names in the sort above.
  std::sort(g_by_code, g_by_code + QUADNAME_ROWS, [](uint8_t a, uint8_t b) {
    return code_key(kQuadNames[a]) < code_key(kQuadNames[b]);
  });
  g_index_built = true;
}

// Works in two directions. With a name set, it fills in the code word and class; with a null name,
// it finds the row by code and class and fills in the whole record. When nothing matches it
// returns false and leaves the record as it was.
bool quadname_lookup(QuadNameEntry& rec) {
  quadname_index_build();
  if (rec.name) {
    int row = index_search(g_by_name, QUADNAME_ROWS,
                           [&](uint8_t r) { return wide_cmp(rec.name, kQuadNames[r].name); });
    if (row < 0) return false;
    // The code word is copied whole, flags included, so a caller that wants the bare code must
    // mask it. The name pointer stays the caller's own.
    rec.code_word = kQuadNames[row].code_word;
    rec.cls = kQuadNames[row].cls;
    return true;
  }
  // The class is compared unsigned, so a negative class matches no row.
  if (static_cast<uint32_t>(rec.cls) > 0xFF) return false;
  // The flag bits are masked off, so a code word taken from the table finds its row as well as a
  // bare code does. The class check above matters here: code 16 with class 256 would otherwise
  // give 4096 | 256 = 4352, the key of code 17 with class 0.
  uint32_t key = (rec.code_word & 0xFF) << 8 | static_cast<uint32_t>(rec.cls);
  int row = index_search(g_by_code, QUADNAME_ROWS, [key](uint8_t r) {
    uint32_t k = code_key(kQuadNames[r]);
    return key < k ? -1 : key > k ? 1 : 0;
  });
  if (row < 0) return false;
  // The name now points at the table's static text, so it stays valid and must not be freed.
  rec = kQuadNames[row];
  return true;
}

// The text is the name without its ⎕, since the table stores none. The result is a row number in
// kQuadNames, or -1.
int quadname_find(const char32_t* text, size_t len) {
  // The upper limit also protects the fixed buffer below, which has room for exactly
  // QUADNAME_MAX_LEN characters.
  if (len == 0 || len > QUADNAME_MAX_LEN) return -1;
  quadname_index_build();
  int row = find_exact(text, len);
  if (row >= 0) return row;
  char32_t upper[QUADNAME_MAX_LEN];
  // The second search lets ts find TS after the exact search has missed. When ascii_upper_copy
  // returns false the name counts as unknown and no second search is made.
  return ascii_upper_copy(upper, text, len) ? find_exact(upper, len) : -1;
}

bool quadname_tokenises(const QuadNameEntry& e) {
  // Codes 11 and 12 are QNULL and QQUOTE only among the variables. Without the class test, OPT and
  // VARIANT, operators with the same two codes, would be refused as well.
  return !(e.cls == QNC_VARIABLE && (quadname_code(e) == 11 || quadname_code(e) == 12));
}

// Gives the name with its ⎕ in front: code 26 gives ⎕TS for the niladic class and ⎕XML for the
// function class. The text lives in one static buffer that the next call overwrites, so a caller
// that needs two names must copy the first.
const char16_t* quadname_text(uint32_t code, int32_t cls) {
  static char16_t buf[QUADNAME_MAX_LEN + 2];
  // The null name is what makes quadname_lookup search by code and class.
  QuadNameEntry rec{nullptr, code & 0xFF, cls};
  // Cleared first, so that an unknown code returns an empty string and not the name left by the
  // previous call.
  buf[0] = 0;
  if (!quadname_lookup(rec)) return buf;
  buf[0] = u'\u2395';
  size_t i = 0;
  // The buffer's two extra places are for the ⎕ and the closing zero, so a name of the full
  // QUADNAME_MAX_LEN still fits.
  for (; rec.name[i] && i < QUADNAME_MAX_LEN; ++i) buf[i + 1] = rec.name[i];
  buf[i + 1] = 0;
  return buf;
}

// Inverse of quad_marker_class. A new class needs a case in both switches, or it will not survive
// the trip there and back.
uint8_t quad_class_marker(int32_t cls) {
  switch (cls) {
    case QNC_FUNCTION: return QUAD_FN_MARK;
    case QNC_VARIABLE: return QUAD_VAR_MARK;
    case QNC_NILADIC: return QUAD_NILADIC_MARK;
    case QNC_OPERATOR: return QUAD_OP_MARK;
    // Zero stands for a class that has no marker.
    default: return 0;
  }
}

int32_t quad_marker_class(uint8_t marker) {
  switch (marker) {
    case QUAD_FN_MARK: return QNC_FUNCTION;
    case QUAD_VAR_MARK: return QNC_VARIABLE;
    case QUAD_NILADIC_MARK: return QNC_NILADIC;
    case QUAD_OP_MARK: return QNC_OPERATOR;
    // No row has class -1, so passing this result on to quadname_text yields the empty string and
    // to quadname_lookup, with a null name, false.
    default: return -1;
  }
}

}  // namespace tv
