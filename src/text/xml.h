// ⎕XML: XML text to the XML matrix (one row per element, run of character
// data and, on request, markup: level, tag, data, attributes, type) and the
// matrix back to text.
#pragma once
#include "text/scratch.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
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

// A run of characters in a parse's buffer.
struct XmlRange {
  size_t at = 0;
  uint32_t len = 0;
};

// How a row's tag is made from its text: an element's name as it stands, a
// markup row's text between its kind's opening and closing characters.
enum XmlTagForm : uint8_t { XML_TAG_NAME, XML_TAG_PI, XML_TAG_COMMENT, XML_TAG_DECL };

// Character codes with the structure marked in them (a 0, then a marker
// code). Written through a raw pointer: no code is set before it is needed.
using XmlCodes = KeptArray<uint32_t>;

// What one parse holds: the kept characters, with the structure marked in
// them. The buffer is kept from one parse to the next on the same thread.
struct XmlParse {
  XmlCodes text;
  XmlParse();
  ~XmlParse();
  XmlParse(const XmlParse&) = delete;
  XmlParse& operator=(const XmlParse&) = delete;
  // The characters around a markup row's text in its tag.
  static const char* prefix(XmlTagForm f);
  static const char* suffix(XmlTagForm f);
  std::u32string range_text(const XmlRange& r) const;
  std::u32string tag_text(XmlTagForm f, const XmlRange& r) const;
};

// Receives a parse's rows in order (the first is row 0). An element's type
// (which kinds of content it holds) is known at its end.
class XmlRowSink {
 public:
  // attrs holds name and value ranges in turn.
  virtual void row(int32_t level, int32_t type, XmlTagForm form, XmlRange tag, XmlRange data,
                   const std::vector<XmlRange>& attrs) = 0;
  virtual void element_type(size_t row, int32_t type) = 0;

 protected:
  ~XmlRowSink() = default;
};

// Walks a parse into rows; their number. A null sink only counts them.
size_t xml_rows(const XmlParse& p, XmlRowSink* sink);

// Parse n characters of the given width code (7, 8 or 9: one, two or four
// bytes each) into rows. A malformed text is DOMAIN ERROR with the message
// of its fault and its position. Nothing is allocated in the workspace, so
// the text may lie in it.
void xml_parse_into(const void* text, int width, size_t n, const XmlOptions& o, XmlParse& out);

// The same as rows of strings.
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
