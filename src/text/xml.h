// ⎕XML: XML text to the XML matrix (one row per element, run of character
// data and, on request, markup: level, tag, data, attributes, type) and the
// matrix back to text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

enum XmlRowType : int {
  XML_ELEMENT = 1,
  XML_CHILD_ELEMENTS = 2,
  XML_DATA = 4,
  XML_MARKUP = 8,
  XML_COMMENT = 16,
  XML_PI = 32,
};

enum WhitespaceMode : int { WS_PRESERVE = 0, WS_STRIP = 1, WS_TRIM = 2 };

struct XmlOptions {
  int whitespace = WS_STRIP;
  bool markup = false;          // keep comments, instructions, declarations
  bool preserve_entities = false;  // unknown entities as ESC name ;
};

// The session's line-separator character.
constexpr uint32_t kLineSeparator = 13;

struct XmlRow {
  int32_t level = 0;
  std::u32string tag, data;
  std::vector<std::u32string> attrs;  // name, value, name, value, ...
  int32_t type = 0;
};

// Parse text into rows. A malformed text is DOMAIN ERROR with the message
// of its fault and its position.
std::vector<XmlRow> xml_parse(const char32_t* text, size_t n, const XmlOptions& o);

// Whether "<" tag ">" reads back as exactly one comment, processing
// instruction or declaration whose row has that tag (a markup row the writer
// may write unchanged).
bool xml_is_single_markup(const std::u32string& tag);

// Character classes.
bool xml_is_char(uint32_t c, bool esc_allowed);
bool xml_name_start(uint32_t c);
bool xml_name_char(uint32_t c);

// The handler of ⎕XML (both valences).
int quadxml();

}  // namespace tv
