// The ⎕-name table: every name that begins with ⎕, its class and its code.
//
// The codes are written into token lines, and token lines are saved inside
// workspaces, so no code in the table may ever change. A ⎕-name stands in a
// token line as two bytes: the row's code byte, then the class marker
// (QUAD_FN_MARK ... QUAD_OP_MARK). A system function's code c becomes the
// function token code 239 - c (112 to 215); a system operator's code c the
// operator code 240 + c.
//
// Names are stored upper case, without the ⎕, as UTF-16. Lookup never folds
// case itself; quadname_find applies the callers' common rule (as given,
// then with a-z raised) and the length limit.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

enum QuadNameClass : int32_t {
  QNC_FUNCTION = 0,  // system function
  QNC_VARIABLE = 1,  // system variable; the code is its SysvarNumber
  QNC_NILADIC = 2,   // niladic system name
  QNC_OPERATOR = 3,  // system operator
};

// Availability flags, bits 8-10 of the code word. They steer the editor's
// lexer and autocompletion only; the tokeniser ignores them.
constexpr uint32_t QUADNAME_LEXER = 0x100;
constexpr uint32_t QUADNAME_LISTED = 0x200;
constexpr uint32_t QUADNAME_FULL = 0x400;
constexpr uint32_t QUADNAME_ALL = 0x700;

// Class markers that follow the code byte of a ⎕-name in a token line.
constexpr uint8_t QUAD_FN_MARK = 61;
constexpr uint8_t QUAD_VAR_MARK = 62;
constexpr uint8_t QUAD_NILADIC_MARK = 63;
constexpr uint8_t QUAD_OP_MARK = 69;

struct QuadNameEntry {
  const char16_t* name;  // NUL-terminated, upper case, without the ⎕
  uint32_t code_word;    // bits 0-7 code, bits 8-10 availability flags
  int32_t cls;           // QuadNameClass
};

constexpr uint32_t QUADNAME_ROWS = 163;
// Longest name (after the ⎕) that is ever looked up.
constexpr size_t QUADNAME_MAX_LEN = 31;

// The rows in stored order (autocompletion lists them in this order).
extern const QuadNameEntry kQuadNames[QUADNAME_ROWS];

inline uint32_t quadname_code(const QuadNameEntry& e) { return e.code_word & 0xFF; }
inline uint32_t quadname_flags(const QuadNameEntry& e) { return e.code_word & 0x700; }

// Token code of a system function's code (112 to 215), and operator code of
// a system operator's code.
constexpr uint32_t quad_fn_token(uint32_t code) { return 239 - code; }
constexpr uint32_t quad_op_code(uint32_t code) { return 240 + code; }
// Marker byte of a class, and the class of a marker (-1 for other bytes).
uint8_t quad_class_marker(int32_t cls);
int32_t quad_marker_class(uint8_t marker);

// Builds the name and code indexes on the first call; later calls do
// nothing. Every lookup calls it.
void quadname_index_build();

// In/out lookup. When rec.name is set, an exact search by name (the caller's
// name pointer is kept); otherwise a search by code byte (rec.code_word's low
// byte) and class. Fills the record and returns true on success.
bool quadname_lookup(QuadNameEntry& rec);

// Lookup by text in code points (without the ⎕), as the tokeniser and the
// system-variable name lookup need it: the text as given, then with a-z
// raised to A-Z; empty text and texts longer than QUADNAME_MAX_LEN are
// refused without a search. Returns the row number or -1.
int quadname_find(const char32_t* text, size_t len);

// The tokeniser treats the class-1 rows with codes 11 and 12 as if they were
// not in the table.
bool quadname_tokenises(const QuadNameEntry& e);

// "⎕" and the name of (code, class) in a static buffer, or an empty text.
const char16_t* quadname_text(uint32_t code, int32_t cls);

inline constexpr uint32_t quadname_count() { return QUADNAME_ROWS; }

}  // namespace tv
