// The format file of the full-screen forms: day names (D), month names (M)
// and the texts of function keys 0 to 9 (F n), which are also the pictures
// of the date field types 90 to 99 (F n: type 90 + n; its "=" text the
// empty-date text).
//
// The file is found once, when first needed: the setting APLF names it
// (".TFT" added when the name has no extension; "default" without the
// setting); a name with a "/" is a path, else it is looked for in the
// folders of the setting APLFMT (separated by ";" or ":"), else in the
// "aplfmt" folder of the installation folder (the setting TARVOK). A file
// that cannot be read leaves FORMAT FILE ACCESS ERROR (70) pending, a
// malformed one FORMAT FILE ERROR (71); date fields raise it.
#pragma once
#include <cstdint>
#include <string>

namespace tv::sm {

struct FormatTable {
  std::u32string days[7];     // Sunday first
  std::u32string months[12];  // January first
  std::u32string keys[10];    // F 0 .. F 9
  std::u32string key_eq[10];  // their "=" texts
  bool has_key[10] = {};
  bool has_eq[10] = {};
};

// Compile a format file's text: 0, or the error (70, 71).
int format_compile(const std::string& text, FormatTable* out);
// The table in use (loaded at the first call), and its pending error.
const FormatTable& format_table();
int format_pending_error();
// Tests: use this text as the format file (empty pointer: search again).
void format_set_text(const std::string* text);

bool date_has_picture(int type);
// Year, month, day of a day number (1 is 1 January 1900).
void day_to_ymd(int64_t day, int* y, int* m, int* d);
int64_t ymd_to_day(int y, int m, int d);

}  // namespace tv::sm
