// The control-structure and script keyword table.
//
// Every keyword that can follow a colon in a line, and every dfn
// punctuation mark that a token line stores as a keyword, has one row. The
// keyword code is the value written in "keyword" tokens; like every token
// byte it is saved in workspaces and must never change.
//
// Keys are the upper-case texts the tokeniser matches. "dodgy" marks rows
// that cannot be typed (found only by code); the empty key is a colon that
// no name follows (the dfn guard) and the key ":" is "::".
#pragma once
#include <cstddef>
#include <cstdint>

#include "ws/pocket.h"

namespace tv {

enum KeywordCode : uint8_t {
  KW_IF = 0,
  KW_ANDIF = 1,
  KW_ORIF = 2,
  KW_ELSEIF = 3,
  KW_ELSE = 4,
  KW_ENDIF = 5,
  KW_WHILE = 6,
  KW_ENDWHILE = 7,
  KW_REPEAT = 8,
  KW_UNTIL = 9,
  KW_ENDREPEAT = 10,
  KW_FOR = 11,
  KW_IN = 12,
  KW_ENDFOR = 13,
  KW_SELECT = 14,
  KW_CASE = 15,
  KW_CASELIST = 16,
  KW_COND_END = 17,  // implied end of an :ElseIf, :Case or :CaseList condition
  KW_ENDSELECT = 18,
  KW_END = 19,
  KW_UNTIL_ANDIF = 21,  // :AndIf after :Until, recoded when the function is fixed
  KW_UNTIL_ORIF = 22,   // :OrIf after :Until, likewise
  KW_GOTO = 23,
  KW_RETURN = 24,
  KW_CONTINUE = 25,
  KW_LEAVE = 26,
  KW_DFN_OPEN = 27,        // {
  KW_DFN_GUARD = 28,       // :
  KW_DFN_DIAMOND = 29,     // ⋄ inside a dfn
  KW_DFN_CLOSE = 30,       // } of a dfn that uses neither ⍺⍺ nor ⍵⍵
  KW_DFN_CLOSE_OP1 = 31,   // } of a dfn that uses ⍺⍺ but not ⍵⍵
  KW_DFN_CLOSE_OP2 = 32,   // } of a dfn that uses ⍵⍵
  KW_DFN_ALPHA_DEF = 33,   // ⍺←
  KW_DFN_ERROR_GUARD = 34, // ::
  KW_DFN_CONTINUED = 35,   // the line ends inside an open dfn
  KW_TRAP = 36,
  KW_ENDTRAP = 37,
  KW_HOLD = 38,
  KW_ENDHOLD = 39,
  KW_WITH = 40,
  KW_ENDWITH = 41,
  KW_INEACH = 42,
  KW_ACCESS = 43,  // codes 43 to 65: script statements, rest of line kept as text
  KW_IMPLEMENTS = 44,
  KW_PRAGMA = 47,
  KW_SIGNATURE = 48,
  KW_ATTRIBUTE = 49,
  KW_CLASS = 50,
  KW_ENDCLASS = 51,
  KW_INTERFACE = 52,
  KW_ENDINTERFACE = 53,
  KW_NAMESPACE = 54,
  KW_ENDNAMESPACE = 55,
  KW_PROPERTY = 56,
  KW_ENDPROPERTY = 57,
  KW_FIELD = 60,
  KW_DEL = 61,  // ∇ around a function in a script
  KW_INCLUDE = 62,
  KW_USING = 63,
  KW_SECTION = 64,
  KW_ENDSECTION = 65,
  KW_DISPOSABLE = 66,
  KW_ENDDISPOSABLE = 67,
};
constexpr uint32_t KW_CODE_LIMIT = 68;  // codes are below this
constexpr bool kw_keeps_rest_of_line(uint32_t code) { return code >= 43 && code <= 65; }

// One row: five words.
struct KeywordRecord {
  const char16_t* key;      // upper case; "dodgy" for rows never typed
  const char16_t* display;  // text written back by the detokeniser
  uint32_t code_word;       // byte 0 code, byte 1 own-line step (signed),
                            // byte 2 next-lines step, byte 3 typed flag
  uint32_t spacing;         // low byte spacing test bits, high byte class left
  const char16_t* help;     // help topic, may be empty
};

constexpr uint32_t KW_ROWS = 63;
extern const KeywordRecord kKeywords[KW_ROWS];

inline uint32_t kw_code(const KeywordRecord& r) { return r.code_word & 0xFF; }
inline int32_t kw_own_step(const KeywordRecord& r) {
  return static_cast<int8_t>((r.code_word >> 8) & 0xFF);
}
inline int32_t kw_next_step(const KeywordRecord& r) {
  return static_cast<int8_t>((r.code_word >> 16) & 0xFF);
}
inline bool kw_byte3(const KeywordRecord& r) { return (r.code_word >> 24) & 1; }

// Builds the key and code indexes on first use; every lookup calls it.
void kw_index_build();

// In/out lookup. When rec.key is set, an exact, case-sensitive search by
// key (the caller's key pointer is kept); otherwise a search by the code in
// byte 0 of rec.code_word. Copies the row's words and returns true on
// success.
bool kw_lookup(KeywordRecord& rec);

// Exact search by key given as code points; returns the row or -1.
int kw_find(const char32_t* text, size_t len);
// The tokeniser's search for the name after a colon: the text as given,
// then with a-z raised to A-Z; rows that cannot be typed are refused.
// Returns the row or -1.
int kw_find_typed(const char32_t* text, size_t len);

// Display text of a code (a static copy), empty when no row has the code.
const char16_t* kw_display_text(uint32_t code);
// Length of that display text plus one, 0 when no row has the code.
uint32_t kw_text_length(uint32_t code);
inline constexpr uint32_t kw_count() { return KW_ROWS; }
// False for the rows whose key is "dodgy".
bool kw_is_typed(const KeywordRecord& rec);
// Nested vector of the display texts that begin with a colon, in table
// order (a new pocket).
Ref kw_colon_list();

}  // namespace tv
