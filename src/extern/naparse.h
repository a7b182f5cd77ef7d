// The descriptor language of ⎕NA and its parser.
//
// A descriptor names a shared library and an entry point and describes the
// result and every argument: type, width, direction (by value, or through a
// pointer for input '<', input and output '=', output '>'), the '0'
// (zero-terminated) or '#' (count-prefixed) modifier, an array dimension,
// a structure's members or a callback's signature:
//
//   [result] [library[.register]] '|' entry ['&'] [argument ...]
//
// na_parse turns the text into NaItem records owned by the NaParse; an error
// is a DOMAIN ERROR (message 325) naming the descriptor and what is wrong,
// except the nesting limit of structures (LIMIT ERROR). Everything the parse
// made belongs to the NaParse, so an error in the middle leaves nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tv {

// Type codes of NaItem::type beyond the letters A C D F I J P T U Z.
constexpr char16_t NA_PP = u'p';      // PP: a pocket handed to the library
constexpr char16_t NA_UTF = u'u';     // UTF8 / UTF16 text
constexpr char16_t NA_STRUCT = u'{';  // a structure of members
constexpr char16_t NA_CALLBACK = u'∇';

constexpr uint32_t NA_MAX_DEPTH = 64;     // nested structures
constexpr uint32_t NA_MAX_CALLBACKS = 16;
constexpr size_t NA_MESSAGE_MAX = 255;

struct NaItem {
  char16_t modifier = 0;   // 0, '0' or '#'
  char16_t type = 0;
  char16_t direction = 0;  // 0 (by value), '<', '=' or '>'
  uint32_t width = 0;      // bytes an element (UTF: 8 or 16 bits); a structure's packed size
  bool array = false;      // written with brackets
  uint32_t count = 0;      // the number between the brackets (0: from the argument)
  std::vector<NaItem*> members;  // of a structure
};

struct NaParse {
  std::u16string library;     // as written (blanks trimmed)
  uint32_t register_width = 4;
  std::string entry;          // the entry point's name
  bool has_ordinal = false;
  uint32_t ordinal = 0;
  bool wide = false;          // '*' after the name
  bool async = false;         // '&'
  NaItem* result = nullptr;
  std::vector<NaItem*> args;
  uint32_t extra_words = 0;   // 8- and 16-byte arguments take more than one word
  bool pp = false;
  uint32_t callbacks = 0;
  std::vector<std::pair<uint32_t, uint32_t>> callback_text;  // '(' and past ')'
  // Every item made; freed with the parse.
  std::vector<std::unique_ptr<NaItem>> pool;
};

// Parses a descriptor; signals on error.
void na_parse(const std::u16string& text, NaParse* out);

// The DOMAIN ERROR of a bad descriptor: "⎕NA errored at TEXT - MESSAGE",
// the text cut so that the whole stays within 255 characters.
[[noreturn]] void na_parse_error(const std::u16string& text, const char16_t* message);
// The message text that error carries, and the last one signalled (tests
// read it: outside a running engine no ⎕DMX is built).
std::u16string na_error_text(const std::u16string& text, const char16_t* message);
const std::u16string& na_last_error();

}  // namespace tv
