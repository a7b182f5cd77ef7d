// The keyword table and its two sorted indexes.
#include "fndef/keywords.h"

#include <algorithm>
#include <string>

#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"
#include "ws/wstr.h"

namespace tv {

namespace {
// Packs one row's four small numbers into a word that kw_code, kw_own_step, kw_next_step and
// kw_byte3 take apart again. The two steps are masked because -1 converts to all ones and would
// otherwise overwrite the higher bytes. For example, kw_word(1, -1, 1, 1) gives 0x0101FF01, and
// kw_own_step sign-extends the FF back to -1. The code itself is not masked, so it must stay below
// 256.
constexpr uint32_t kw_word(int code, int own, int next, int typed) {
  return static_cast<uint32_t>(code) | (static_cast<uint32_t>(own) & 0xFF) << 8 |
         (static_cast<uint32_t>(next) & 0xFF) << 16 | static_cast<uint32_t>(typed) << 24;
}
}  // namespace

// The rows in table order: the colon list and the editor keep this order.
const KeywordRecord kKeywords[KW_ROWS] = {
    {u"IF", u":If", kw_word(0, 0, 1, 1), 0x1F1F, u"If"},  // 0
    {u"ANDIF", u":AndIf", kw_word(1, -1, 1, 1), 0x1F1F, u"If"},  // 1
    {u"ORIF", u":OrIf", kw_word(2, -1, 1, 1), 0x1F1F, u"If"},  // 2
    {u"ELSEIF", u":ElseIf", kw_word(3, -1, 1, 1), 0x1F1F, u"Control Structures Summary"},  // 3
    {u"ELSE", u":Else", kw_word(4, -1, 1, 1), 0x1F1F, u"Control Structures Summary"},  // 4
    {u"ENDIF", u":EndIf", kw_word(5, -1, 0, 1), 0x1F1F, u"If"},  // 5
    {u"WHILE", u":While", kw_word(6, 0, 1, 1), 0x1F1F, u"While"},  // 6
    {u"ENDWHILE", u":EndWhile", kw_word(7, -1, 0, 1), 0x1F1F, u"While"},  // 7
    {u"REPEAT", u":Repeat", kw_word(8, 0, 1, 1), 0x1F1F, u"Repeat"},  // 8
    {u"UNTIL", u":Until", kw_word(9, -1, 0, 1), 0x1F1F, u"Repeat"},  // 9
    {u"ENDREPEAT", u":EndRepeat", kw_word(10, -1, 0, 1), 0x1F1F, u"Repeat"},  // 10
    {u"FOR", u":For", kw_word(11, 0, 1, 1), 0x1F1F, u"For"},  // 11
    {u"IN", u":In", kw_word(12, 0, 0, 1), 0x1F1F, u"For"},  // 12
    {u"INEACH", u":InEach", kw_word(42, 0, 0, 1), 0x1F1F, u"For"},  // 13
    {u"ENDFOR", u":EndFor", kw_word(13, -1, 0, 1), 0x1F1F, u"For"},  // 14
    {u"SELECT", u":Select", kw_word(14, 0, 1, 1), 0x1F1F, u"Select"},  // 15
    {u"CASE", u":Case", kw_word(15, -1, 1, 1), 0x1F1F, u"Select"},  // 16
    {u"CASELIST", u":CaseList", kw_word(16, -1, 1, 1), 0x1F1F, u"Select"},  // 17
    {u"ENDSELECT", u":EndSelect", kw_word(18, -1, 0, 1), 0x1F1F, u"Select"},  // 18
    {u"HOLD", u":Hold", kw_word(38, 0, 1, 1), 0x1F1F, u"Hold"},  // 19
    {u"ENDHOLD", u":EndHold", kw_word(39, -1, 0, 1), 0x1F1F, u"Hold"},  // 20
    {u"WITH", u":With", kw_word(40, 0, 1, 1), 0x1F1F, u"With"},  // 21
    {u"ENDWITH", u":EndWith", kw_word(41, -1, 0, 1), 0x1F1F, u"With"},  // 22
    {u"DISPOSABLE", u":Disposable", kw_word(66, 0, 1, 1), 0x1F1F, u"Disposable"},  // 23
    {u"ENDDISPOSABLE", u":EndDisposable", kw_word(67, -1, 0, 1), 0x1F1F, u"Disposable"},  // 24
    {u"END", u":End", kw_word(19, -1, 0, 1), 0x1F1F, u"Control Structures Summary"},  // 25
    {u"dodgy", u"", kw_word(17, 0, 0, 1), 0x1F1F, u""},  // 26
    {u"dodgy", u":OrIf", kw_word(22, 0, 0, 1), 0x1F1F, u""},  // 27
    {u"dodgy", u":AndIf", kw_word(21, 0, 0, 1), 0x1F1F, u""},  // 28
    {u"GOTO", u":GoTo", kw_word(23, 0, 0, 1), 0x1F1F, u"Goto"},  // 29
    {u"CONTINUE", u":Continue", kw_word(25, 0, 0, 1), 0x1F1F, u"Continue"},  // 30
    {u"LEAVE", u":Leave", kw_word(26, 0, 0, 1), 0x1F1F, u"Leave"},  // 31
    {u"RETURN", u":Return", kw_word(24, 0, 0, 1), 0x1F1F, u"Return"},  // 32
    {u"TRAP", u":Trap", kw_word(36, 0, 1, 1), 0x1F1F, u"Trap"},  // 33
    {u"ENDTRAP", u":EndTrap", kw_word(37, -1, 0, 1), 0x1F1F, u"Trap"},  // 34
    {u"ACCESS", u":Access", kw_word(43, 0, 0, 1), 0x1F1F, u"Access"},  // 35
    {u"IMPLEMENTS", u":Implements", kw_word(44, 0, 0, 1), 0x1F1F, u"Implements"},  // 36
    {u"SIGNATURE", u":Signature", kw_word(48, 0, 0, 1), 0x1F1F, u"Signature"},  // 37
    {u"ATTRIBUTE", u":Attribute", kw_word(49, 0, 0, 1), 0x1F1F, u"Attribute"},  // 38
    {u"FIELD", u":Field", kw_word(60, 0, 0, 1), 0x1F1F, u"../Object Oriented Porogramming/Field Statement.htm"},  // 39
    {u"CLASS", u":Class", kw_word(50, 0, 1, 1), 0x1F1F, u"Class"},  // 40
    {u"ENDCLASS", u":EndClass", kw_word(51, -1, 0, 1), 0x1F1F, u"Class"},  // 41
    {u"SECTION", u":Section", kw_word(64, 0, 1, 1), 0x1F1F, u"Section"},  // 42
    {u"ENDSECTION", u":EndSection", kw_word(65, -1, 0, 1), 0x1F1F, u"Section"},  // 43
    {u"INTERFACE", u":Interface", kw_word(52, 0, 1, 1), 0x1F1F, u"Interface"},  // 44
    {u"ENDINTERFACE", u":EndInterface", kw_word(53, -1, 0, 1), 0x1F1F, u"Interface"},  // 45
    {u"NAMESPACE", u":Namespace", kw_word(54, 0, 1, 1), 0x1F1F, u"Namespace"},  // 46
    {u"ENDNAMESPACE", u":EndNamespace", kw_word(55, -1, 0, 1), 0x1F1F, u"Namespace"},  // 47
    {u"PROPERTY", u":Property", kw_word(56, 0, 1, 1), 0x1F1F, u"../Object Oriented Programming/Property Section/Property Section.htm"},  // 48
    {u"ENDPROPERTY", u":EndProperty", kw_word(57, -1, 0, 1), 0x1F1F, u"../Object Oriented Programming/Property Section/Property Section.htm"},  // 49
    {u"dodgy", u"\u2207", kw_word(61, 0, 0, 0), 0x1F1F, u""},  // 50
    {u"PRAGMA", u"", kw_word(47, 0, 0, 1), 0x1F1F, u""},  // 51
    {u"INCLUDE", u":Include", kw_word(62, 0, 0, 1), 0x1F1F, u"../Object Oriented Programming/Including Namespaces in Classes"},  // 52
    {u"USING", u":Using", kw_word(63, 0, 0, 1), 0x1F1F, u"Using"},  // 53
    {u"dodgy", u"{", kw_word(27, 0, 1, 1), 0x0804, u""},  // 54
    {u"dodgy", u"}", kw_word(30, -1, 0, 1), 0x0804, u""},  // 55
    {u"dodgy", u"}", kw_word(31, -1, 0, 1), 0x0804, u""},  // 56
    {u"dodgy", u"}", kw_word(32, -1, 0, 1), 0x0804, u""},  // 57
    {u"", u":", kw_word(28, 0, 0, 1), 0x0804, u""},  // 58
    {u":", u"::", kw_word(34, 0, 0, 1), 0x0804, u""},  // 59
    {u"dodgy", u"\u22C4", kw_word(29, 0, 0, 0), 0x1F1F, u""},  // 60
    {u"dodgy", u"\u237A\u2190", kw_word(33, 0, 0, 0), 0x0810, u""},  // 61
    {u"dodgy", u"", kw_word(35, 0, 0, 0), 0x1F1F, u""},  // 62
};

namespace {

// Both indexes hold row numbers, not copies of rows, so kKeywords keeps its own order. A byte per
// entry is enough while KW_ROWS is at most 256.
uint8_t g_by_key[KW_ROWS];
uint8_t g_by_code[KW_ROWS];
bool g_index_built = false;
const char16_t kDodgy[] = u"dodgy";


// cmp receives a row's key and returns the sign of the wanted key against it, negative when the
// wanted key sorts first. That ordering must agree with the wide_cmp order used to sort g_by_key.
template <class Cmp>
int search_key(Cmp cmp) {
  return index_search(g_by_key, KW_ROWS, [&](uint8_t row) { return cmp(kKeywords[row].key); });
}

int search_code(uint32_t code) {
  return index_search(g_by_code, KW_ROWS, [code](uint8_t row) {
    uint32_t c = kw_code(kKeywords[row]);
    // Compared rather than subtracted, because an unsigned difference would wrap instead of going
    // negative.
    return code < c ? -1 : code > c ? 1 : 0;
  });
}

}  // namespace

void kw_index_build() {
  if (g_index_built) return;
  for (uint32_t i = 0; i < KW_ROWS; ++i) g_by_key[i] = g_by_code[i] = static_cast<uint8_t>(i);
  // The key "dodgy" occurs in eleven rows; a stable sort keeps those in table order.
  std::stable_sort(g_by_key, g_by_key + KW_ROWS, [](uint8_t a, uint8_t b) {
    return wide_cmp(kKeywords[a].key, kKeywords[b].key) < 0;
  });
  // Every code in the table is distinct, so no ties arise and a plain sort gives one definite
  // order.
  std::sort(g_by_code, g_by_code + KW_ROWS,
            [](uint8_t a, uint8_t b) { return kw_code(kKeywords[a]) < kw_code(kKeywords[b]); });
  // Set last, once both arrays are sorted, since later calls return early on this flag alone.
  g_index_built = true;
}

// A null key selects the search by code; an empty key is a real key and finds the row displayed as
// ":". On a miss rec is left as it was. Unlike kw_find_typed, this does not refuse rows that
// cannot be typed.
bool kw_lookup(KeywordRecord& rec) {
  kw_index_build();
  int row;
  if (rec.key) {
    const char16_t* key = rec.key;
    row = search_key([key](const char16_t* k) { return wide_cmp(key, k); });
    if (row < 0) return false;
    rec.display = kKeywords[row].display;
    rec.code_word = kKeywords[row].code_word;
    rec.spacing = kKeywords[row].spacing;
    rec.help = kKeywords[row].help;
    return true;
  }
  // Only the low byte counts, so a caller may pass a full code word with its steps and flag still
  // in place.
  row = search_code(rec.code_word & 0xFF);
  if (row < 0) return false;
  // This fills in rec.key too, so reusing the same record for another search by code requires
  // setting key back to null first. After code 27, for instance, key is "dodgy" and a second call
  // would search for that text.
  rec = kKeywords[row];
  return true;
}

int kw_find(const char32_t* text, size_t len) {
  kw_index_build();
  return search_key([text, len](const char16_t* k) { return ucs4_wide_cmp(text, len, k); });
}

// "EndIf" misses as given, then matches as "ENDIF" and returns row 5. The text "dodgy" matches at
// once, so the upper-case attempt is skipped and the last test turns it into -1.
int kw_find_typed(const char32_t* text, size_t len) {
  // No key is longer than this; a longer name cannot match.
  constexpr size_t kMaxKey = 16;
  int row = kw_find(text, len);
  // The length test has to come before the copy, as it keeps the text within the fixed buffer.
  if (row < 0 && len <= kMaxKey) {
    char32_t upper[kMaxKey];
    if (ascii_upper_copy(upper, text, len)) row = kw_find(upper, len);
  }
  if (row < 0 || !kw_is_typed(kKeywords[row])) return -1;
  return row;
}

// Compares the characters, not the pointers, since equal literals need not share an address. The
// flag in byte 3 cannot replace this test: the "{" row has it set, yet its key is "dodgy". A null
// key counts as typed.
bool kw_is_typed(const KeywordRecord& rec) { return !rec.key || wide_cmp(rec.key, kDodgy) != 0; }

// The next call overwrites the buffer, so a caller needing two texts must copy the first. An empty
// result does not prove the code is unknown: code 47 has a row with empty display text, while code
// 20 has no row.
const char16_t* kw_display_text(uint32_t code) {
  static char16_t buf[20];
  buf[0] = 0;
  kw_index_build();
  int row = code < KW_CODE_LIMIT ? search_code(code) : -1;
  if (row < 0) return buf;
  const char16_t* s = kKeywords[row].display;
  size_t i = 0;
  // Stops at 19 characters to leave room for the terminator. The longest text, ":EndDisposable",
  // has 14.
  for (; s[i] && i + 1 < sizeof buf / sizeof buf[0]; ++i) buf[i] = s[i];
  buf[i] = 0;
  return buf;
}

// Tells an empty text from a missing row, which kw_display_text cannot: code 0 (":If") gives 4,
// code 47 gives 1 and code 20 gives 0.
uint32_t kw_text_length(uint32_t code) {
  kw_index_build();
  int row = code < KW_CODE_LIMIT ? search_code(code) : -1;
  if (row < 0) return 0;
  return static_cast<uint32_t>(std::char_traits<char16_t>::length(kKeywords[row].display)) + 1;
}

// Tests the display text, not the key, so ":" and "::" are included and ":OrIf" and ":AndIf" each
// appear twice, once from their "dodgy" rows.
Ref kw_colon_list() {
  uint32_t n = 0;
  // This test must match the one in the filling loop, because the count fixes the size of the
  // list.
  for (const KeywordRecord& r : kKeywords)
    if (r.display[0] == u':') ++n;
  // The list is held in a root while the items are allocated, and its address is fetched again
  // through the root for each store.
  LocalRoots roots(1);
  roots.set(0, pocket_alloc(ET_NESTED, 1, n));
  uint32_t i = 0;
  for (const KeywordRecord& r : kKeywords) {
    if (r.display[0] != u':') continue;
    // The item is made before the list's data is addressed: making it may
    // move the list.
    Ref item = charvec_from_utf16(r.display);
    pocket_data_as<uint32_t>(roots.get(0))[i++] = item;
  }
  return roots.take(0);
}

}  // namespace tv
