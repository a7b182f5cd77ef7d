// Colour schemes: named sets of the colours the user may change, kept in
// the settings file as "Colours\Schemes\NAME\Data" (hexadecimal digits of a
// 32-bit little-endian count and count records of five bytes: colour code,
// background flag, red, green, blue) and "Colours\Schemes\NAME\HotKey".
// The painting code looks colours up by colour code in a foreground and a
// background table; a scheme changes only the codes it holds records for.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tv::devtools {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
struct ColourTable {
  std::array<Rgb, 256> fg{}, bg{};
};
struct SchemeRecord {
  uint8_t code = 0;
  bool background = false;
  Rgb colour;
};

// The rows the colour dialog shows (73, in four tabs): an element with
// both colours is a foreground row with its name and a nameless background
// row of the same code; separators have code 128 or 0 and no name.
struct ColourElement {
  const char* name;  // null: a background row, a separator or a tab's first row
  uint8_t code;
  bool background;
  uint32_t sample;   // the element's colour in its tab's sample picture (0xBBGGRR)
  int tab;           // 0 Syntax, 1 Variables, 2 Session/Trace, 3 Status
};
const std::vector<ColourElement>& colour_elements();
extern const char* const kColourTabs[4];

// The records of a Data text; false for a text that is no such value
// (an odd or non-hexadecimal digit, a size other than 4 + 5 × count).
bool scheme_decode(const std::string& hex, std::vector<SchemeRecord>* out);
std::string scheme_encode(const std::vector<SchemeRecord>& records);

enum SchemeLoad { SCHEME_MISSING = 0, SCHEME_LOADED = 1, SCHEME_DAMAGED = -1 };
// Loads a scheme into the tables: each record's colour at its code (in the
// background table for a background record). With single_background the
// background of code 254 becomes the background of every Syntax code.
// MISSING (no name, no value) and DAMAGED ("There is an error with the
// selected scheme") change nothing.
SchemeLoad scheme_load(const std::string& name, ColourTable& t, bool single_background);
// The 73 rows' colours of the tables as records, in row order; saved
// under a name (with its hot key, 0 for none).
std::vector<SchemeRecord> scheme_records_of(const ColourTable& t);
void scheme_save(const std::string& name, const std::vector<SchemeRecord>& records, uint32_t hot_key);
// The names of the schemes in the settings file as they were written,
// those beginning with "_" left out.
std::vector<std::string> scheme_names();

// A scheme's hot key: a key code word (bits 0-7 the virtual key, 8-10 the
// modifiers 1 Shift, 2 Control, 4 Alt), 0 for none or a value that is no
// number. Written alone (the scheme's colours stay).
uint32_t scheme_hot_key(const std::string& name);
void scheme_set_hot_key(const std::string& name, uint32_t key);
// The scheme (those beginning with "_" too) whose hot key is the key
// pressed, leaving out `except` (compared without regard to case); empty
// for none. Only the key and its modifiers are compared.
std::string scheme_of_hot_key(uint32_t key, const std::string& except = "");

}  // namespace tv::devtools
