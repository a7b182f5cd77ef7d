// The tokeniser: one line of APL text into a token line (fndef/token.h),
// and the character classes and name measures other subsystems share.
//
// scan never fails on bad text: what it cannot tokenise it keeps as an error
// token, so the line can still be stored, listed and edited; the error is
// raised only when the line runs. An unmatched quote is such text too: the
// quote and the rest of the line become one error token and the result is 0.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ws/ws.h"

namespace tv {

// Classes: below 112 the token code written for the character; 112 to 126
// select a handler; CC_OTHER is not an APL character.
enum CharClass : uint32_t {
  CC_OTHER = 81,
  CC_DIGIT = 112,
  CC_QUOTE = 113,
  CC_QUAD = 114,
  CC_NAME = 115,
  CC_COLON = 116,
  CC_HIGH_MINUS = 117,
  CC_META = 118,  // ∇ ⍵ ⍺
  CC_LAMP = 119,
  CC_DIAMOND = 120,
  CC_DOT = 121,
  CC_HASH = 122,
  CC_ASSIGN = 123,
  CC_BRACE_OPEN = 124,
  CC_BRACE_CLOSE = 125,
  CC_BRACKET = 126,  // ( ) [ ]
};
uint32_t char_class(char32_t c);

// Width codes of texts: 0 or 7 one byte, 8 two bytes, 9 four bytes.
constexpr uint32_t TEXT_W8 = 7, TEXT_W16 = 8, TEXT_W32 = 9;
constexpr size_t NAME_ANY_LENGTH = ~size_t(0);

// Length of the valid name at the start of a text, looking at most n
// characters (NAME_ANY_LENGTH: up to the first character that cannot be in
// a name); 0 when the text does not start with a name.
size_t name_prefix_length(const void* text, uint32_t width, size_t n);

// Kinds of the components of a dotted reference.
enum DottedKind : int { DOT_ROOT = 0, DOT_PARENT = 1, DOT_SE = 2, DOT_NAME_DOT = 3, DOT_LAST = 4 };
// Called for each component (text, length, width, kind, user); returns the
// text position to continue from (normally text + length characters).
using DottedVisitor = const void* (*)(const void* text, size_t length, uint32_t width, int kind,
                                      void* user);
// Characters of the dotted reference at the start of the text: it ends at
// the first component no dot follows; 0 when the text does not start with
// one, or a dot is followed by something that is not a component. "#" and
// "##" must be followed by a dot; "⎕SE" counts only when a dot follows.
size_t scan_dotted_name(const void* text, size_t len, uint32_t width, DottedVisitor visitor, void* user);
size_t scan_dotted_default(const void* text, uint32_t width, size_t len);

// The SysvarNumber of a ⎕-name given without its ⎕ (as given, then upper
// case; at most 31 characters); -1 when it is not a system variable.
int sysvar_number_of_text(const void* text, uint32_t width, size_t n);

// scan results.
constexpr int SCAN_OK = 0;
constexpr int SCAN_LIST_FULL = -2;  // the LineList holds 4095 entries
constexpr int SCAN_OPEN_QUOTE = -3;  // a session line with an unbalanced quote

// The dfn usage bits of one dfn depth.
constexpr uint32_t DFN_USES_OMEGA = 0x4, DFN_USES_ALPHA = 0x8, DFN_ALPHA_DEFAULT = 0x10,
                   DFN_USES_AA = 0x80, DFN_USES_WW = 0x100;
constexpr uint32_t DFN_USAGE_WORDS = 256;

// Tokenises the character vector (any width) in the right-argument slot into
// the first slot, adding its names and constants to the current LineList
// (system word 36, made by the caller with linelist_new). state points at
// {dfn depth at the start of the line, flags word} or is null; usage at the
// 256-word dfn usage array or is null. Returns SCAN_OK or SCAN_LIST_FULL
// (the first slot is then left empty); LIMIT ERROR and DOMAIN ERROR are
// signalled.
int scan(const uint32_t* state, uint32_t* usage);

// Open ( minus ) and open [ minus ] of the last line scanned, and whether
// it had a quote that is never closed.
extern int32_t g_scan_open_parens;
extern int32_t g_scan_open_brackets;
extern bool g_scan_open_quote;

// The engine's service: tokenise a session line (right slot) into the
// token-line slot with a fresh LineList in system word 36.
int scan_session_line();
// Installs scan_session_line as the engine's scan_line service.
void scan_install();

}  // namespace tv
