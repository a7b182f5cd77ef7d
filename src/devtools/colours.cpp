// Colour schemes in the settings file.
#include "devtools/colours.h"

#include <strings.h>

#include "base/config.h"

namespace tv::devtools {

// Lists the elements that can be coloured and keeps colour schemes as text in the settings. A
// scheme has two entries under its name, "Data" with the colour records in hexadecimal and
// "HotKey" with a decimal number. Loading reads the data entry, decodes it completely and only
// then writes to the colour table, so a damaged scheme leaves the table as it was. The order of
// the element list matters beyond this code, since the dialog addresses its rows by position.
const char* const kColourTabs[4] = {"Syntax", "Variables", "Session/Trace", "Status"};

namespace {

// One element with a foreground and a background; it expands into two neighbouring rows.
struct Both {
  const char* name;
  uint8_t code;
  uint32_t fg_sample, bg_sample;
};

// Builds the rows tab by tab. The Syntax tab takes one heading, 19 pairs, a second unnamed row and
// the Background, 1 + 38 + 1 + 1 = 41 rows, so Background is row 40. scheme_load and the dialog
// both depend on that bound, so adding a Syntax element means changing it in both places.
std::vector<ColourElement> make_elements() {
  std::vector<ColourElement> e;
  auto both = [&](int tab, std::initializer_list<Both> list) {
    for (const Both& b : list) {
      e.push_back({b.name, b.code, false, b.fg_sample, tab});
      // The background row carries no name of its own; it is told from a heading by its background
      // mark.
      e.push_back({nullptr, b.code, true, b.bg_sample, tab});
    }
  };
  e.push_back({nullptr, 128, false, 0, 0});
  both(0, {{"Error", 129, 0x0000FF, 0x0000C0}, {"Primitive", 132, 0x008080, 0x004040},
           {"System Function", 131, 0x00FFFF, 0x00C0C0}, {"Local System Variable", 140, 0xFF00FF, 0xC000C0},
           {"Global System Variable", 141, 0x808080, 0x404040}, {"Label", 133, 0xFFFF00, 0xC0C000},
           {"Local Name", 134, 0x00FF00, 0x00C000}, {"Global Name", 135, 0xFF0000, 0xC00000},
           {"Numeric Constant", 136, 0x008000, 0x004000}, {"Character Constant", 139, 0x800000, 0x400000},
           {"Comment", 137, 0x808000, 0x404000}, {"Control Structure", 138, 0x000080, 0x000040},
           {"Line Numbers", 130, 0x800080, 0x400040}, {"Dfn name", 142, 0xA0A0A0, 0x202020},
           {"Dop (dyadic)", 143, 0x00A0A0, 0x002020}, {"Dop (monadic)", 144, 0xA0A000, 0x202000},
           {"Global GUI Property", 145, 0xA000A0, 0x200020}, {"Local GUI Property", 146, 0xC0FFFF, 0x80C0C0},
           {"Idiom", 147, 0xFFFFC0, 0xC0C080}});
  e.push_back({nullptr, 128, false, 0, 0});
  e.push_back({"Background", 254, true, 0xFFFFFF, 0});
  e.push_back({nullptr, 0, false, 0, 1});
  both(1, {{"Read Only Characters", 237, 0x000080, 0x0000FF}, {"QuadORs", 245, 0x800000, 0x00FF00},
           {"Character Matrices", 236, 0x008080, 0x00FFFF}, {"Numeric Arrays", 239, 0x008000, 0xFF0000},
           {"Mixed Arrays", 241, 0x808000, 0xFF00FF}, {"Character Vec-Vec", 242, 0x800080, 0xFFFF00},
           {"Character Vector", 232, 0xFF8080, 0x8080FF}});
  e.push_back({nullptr, 0, false, 0, 2});
  both(2, {{"Session ", 250, 0x000080, 0x0000FF}, {"Session Input Line", 249, 0x800000, 0x00FF00},
           {"Pendent Function", 253, 0x008080, 0x00FFFF}, {"Suspended Function", 252, 0x008000, 0xFF0000},
           {"Traced Line", 255, 0x808000, 0xFF00FF}});
  e.push_back({nullptr, 0, false, 0, 3});
  e.push_back({"Error Messages", 101, false, 0x0000FF, 3});
  e.push_back({"Information Messages", 100, false, 0x00FF00, 3});
  e.push_back({"Warning Messages", 102, false, 0xFF0000, 3});
  e.push_back({nullptr, 128, false, 0, 3});
  e.push_back({"Background", 100, true, 0x00FFFF, 3});
  return e;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting this bit turns A to F into a to f, so both cases are accepted. Digits are dealt with
  // first.
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string key(const std::string& name, const char* what) { return "Colours\\Schemes\\" + name + "\\" + what; }

}  // namespace

const std::vector<ColourElement>& colour_elements() {
  // Built once at the first call, so references to the list and its rows stay valid.
  static const std::vector<ColourElement> rows = make_elements();
  return rows;
}

// Turns the text into bytes: a count of four bytes, lowest first, then five bytes a record for
// code, background mark, red, green and blue. "01000000FE01FFFFFF" is 9 bytes, count 1, and gives
// code 254 as a background in white.
bool scheme_decode(const std::string& text, std::vector<SchemeRecord>* out) {
  // Eight digits are the four count bytes, so reading b[0] to b[3] below stays within the data.
  if (text.size() % 2 || text.size() < 8) return false;
  std::vector<uint8_t> b;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hex(text[i]), lo = hex(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    b.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  // The top byte is widened before the shift; as an int, a value of 128 or more would reach the
  // sign bit.
  uint64_t count = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint64_t>(b[3]) << 24;
  // The length must match exactly, with neither missing nor surplus bytes. In 64 bits, 5 * count
  // cannot overflow for any 32-bit count.
  if (b.size() != 4 + 5 * count) return false;
  // `out` is first touched here, after all the checks, so a failed call leaves the caller's
  // records alone.
  out->clear();
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* r = b.data() + 4 + 5 * i;
    out->push_back({r[0], r[1] != 0, {r[2], r[3], r[4]}});
  }
  return true;
}

// The inverse of scheme_decode, written in capitals. All 73 element rows give 4 + 5 * 73 = 369
// bytes, or 738 digits.
std::string scheme_encode(const std::vector<SchemeRecord>& records) {
  std::vector<uint8_t> b;
  auto n = static_cast<uint32_t>(records.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  for (const SchemeRecord& r : records)
    for (uint8_t x : {r.code, static_cast<uint8_t>(r.background), r.colour.r, r.colour.g, r.colour.b}) b.push_back(x);
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

SchemeLoad scheme_load(const std::string& name, ColourTable& t, bool single_background) {
  if (name.empty()) return SCHEME_MISSING;
  const char* v = settings_value(key(name, "Data").c_str());
  if (!v || !*v) return SCHEME_MISSING;
  std::vector<SchemeRecord> records;
  if (!scheme_decode(v, &records)) return SCHEME_DAMAGED;
  // Records apply in their stored order, a later one replacing an earlier one for the same code
  // and kind. Entries without a record keep their colour, which lets a caller lay one scheme over
  // another.
  for (const SchemeRecord& r : records) {
    (r.background ? t.bg : t.fg)[r.code] = r.colour;
    if (r.background && r.code == 254 && single_background) {
      const auto& rows = colour_elements();
      // Rows 0 to 40 are the Syntax tab. Rows saved in element order put the Background record
      // after the other Syntax records, so this fill then replaces the backgrounds they set.
      for (size_t i = 0; i <= 40 && i < rows.size(); ++i) t.bg[rows[i].code] = r.colour;
    }
  }
  return SCHEME_LOADED;
}

// Takes the records in element order, headings included, the same shape the dialog's save_as
// produces.
std::vector<SchemeRecord> scheme_records_of(const ColourTable& t) {
  std::vector<SchemeRecord> out;
  for (const ColourElement& e : colour_elements())
    out.push_back({e.code, e.background, (e.background ? t.bg : t.fg)[e.code]});
  return out;
}

void scheme_save(const std::string& name, const std::vector<SchemeRecord>& records, uint32_t hot_key) {
  settings_write(key(name, "Data"), scheme_encode(records));
  settings_write(key(name, "HotKey"), std::to_string(hot_key));
}

std::vector<std::string> scheme_names() {
  std::vector<std::string> out;
  const std::string prefix = "Colours\\Schemes\\";
  for (const auto& [name, value] : settings_entries_with_prefix(prefix.c_str())) {
    size_t slash = name.find('\\', prefix.size());
    // Only the data entry names a scheme, so one with just a hot key is not listed.
    if (slash == std::string::npos || strcasecmp(name.c_str() + slash + 1, "Data") != 0) continue;
    std::string scheme = name.substr(prefix.size(), slash - prefix.size());
    // Names that begin with an underscore are kept out of the list, though scheme_load still
    // accepts them.
    if (scheme.empty() || scheme[0] == '_') continue;
    bool seen = false;
    // Names differing only in case count as one scheme, and the first spelling met is kept.
    for (const std::string& n : out) seen = seen || strcasecmp(n.c_str(), scheme.c_str()) == 0;
    if (!seen) out.push_back(scheme);
  }
  return out;
}

uint32_t scheme_hot_key(const std::string& name) {
  const char* v = settings_value(key(name, "HotKey").c_str());
  if (!v || !*v) return 0;
  uint32_t k = 0;
  for (; *v; ++v) {
    // Any character that is not a digit makes the whole entry count as no hot key. The limit on k
    // is tested before multiplying, so the largest result is 16777215 * 10 + 9, which fits in 32
    // bits.
    if (*v < '0' || *v > '9' || k > 0xFFFFFF) return 0;
    k = k * 10 + static_cast<uint32_t>(*v - '0');
  }
  return k & 0xFFFFFF;
}

void scheme_set_hot_key(const std::string& name, uint32_t hot_key) {
  settings_write(key(name, "HotKey"), std::to_string(hot_key));
}

// Returns the first scheme, in the order of the settings entries, whose key agrees in the low 11
// bits. The higher bits are ignored: 0x841 and 0x041 both reduce to 0x041 and match.
std::string scheme_of_hot_key(uint32_t hot_key, const std::string& except) {
  // A key with none of these bits set would identify nothing, so it matches no scheme.
  if ((hot_key & 0x7FF) == 0) return {};
  const std::string prefix = "Colours\\Schemes\\";
  for (const auto& [name, value] : settings_entries_with_prefix(prefix.c_str())) {
    size_t slash = name.find('\\', prefix.size());
    if (slash == std::string::npos || strcasecmp(name.c_str() + slash + 1, "HotKey") != 0) continue;
    std::string scheme = name.substr(prefix.size(), slash - prefix.size());
    // The name is compared without regard to case, as in scheme_names. An empty `except` excludes
    // nothing, since empty scheme names are already skipped.
    if (scheme.empty() || strcasecmp(scheme.c_str(), except.c_str()) == 0) continue;
    uint32_t k = scheme_hot_key(scheme);
    if (k != 0 && (k & 0x7FF) == (hot_key & 0x7FF)) return scheme;
  }
  return {};
}

}  // namespace tv::devtools
