// The configuration dialog's table: one row a setting, tying a control of
// the dialog to a name of the settings file (host/config.h), with its kind,
// range, default and whether it takes effect at once. The dialog is built
// from the table; a SettingsSheet holds the values while it is open, checks
// what the user changed and writes only those rows.
//
// Readers of live settings (TabStops, AutoIndent, the confirmations …) look
// their value up each time they need it, so a save takes effect at once.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::devtools {

enum SettingKind : uint8_t {
  SK_INT = 0,      // an integer in [min, max]
  SK_BOOL = 1,     // 0 or 1
  SK_DECIMAL = 2,  // digits with at most one "." in [min, max]
  SK_TEXT = 3,     // a text; ";" separates folders of a list
  SK_FILE = 4,     // a file name
  SK_CHECK = 5,    // a check box: 0 or 1
  SK_FOLDERS = 6,  // folders separated by ";", shown one a line
  SK_HOTKEY = 9,   // a key code word
  SK_COMBO = 11,   // a text chosen from a list
  SK_HANDLER = 13, // an integer in [min, max] shown by the row's own controls
};

// The pages of the dialog, in tab order.
constexpr int SETTING_PAGES = 15;
// The page of the printing rows ("Printing\..."), where Print Setup opens.
constexpr int SETTING_PRINT_PAGE = 14;
// The page of the keyboard shortcuts, where the Language Bar's last button
// opens the dialog.
constexpr int SETTING_KEYS_PAGE = 2;
extern const char* const kSettingPageTitles[SETTING_PAGES];

struct SettingRow {
  int id;             // the control's id, unique
  const char* key;    // the name in the settings file ("Section\Name" allowed)
  SettingKind kind;
  int64_t min, max;   // the range of integers; of memory sizes in KB
  int64_t def;        // default (integers, check boxes)
  bool live;          // takes effect without a restart
  int dependents;     // rows right after this one enabled only while it is checked
  int page;           // index into kSettingPageTitles
  const char* label;  // the control's text in the dialog
  const char* text_default;  // default of a text row (null: empty)
};

const std::vector<SettingRow>& settings_table();
const SettingRow* setting_row_by_id(int id);
const SettingRow* setting_row_by_key(const std::string& key);

// Whether a text may be stored in the row: empty when it may, else the
// message the dialog shows ("The value specified (70) for TabStops is not
// within the allowed range. …").
std::string setting_check(const SettingRow& row, const std::string& text);
// The check of a memory size: digits, then optionally one of K M G T P E
// (either case) and then optionally "b" or "B"; no unit means KB.
std::string size_setting_check(const SettingRow& row, const std::string& entry, const char* max_text);

// A print margin typed in one unit in the other ("%1.2f": 1.5 cm is 0.59
// in, and 0.59 in is 1.50 cm); empty for a text that is no number.
std::string margin_in_unit(const std::string& text, bool to_inches);

// A folder list as the dialog shows it: "a;b" as two lines; and back, each
// line a folder, without an empty folder at the end or anywhere.
std::string setting_lines(const std::string& stored);
std::string setting_from_lines(const std::string& lines);

class SettingsSheet {
 public:
  // Every row's value from the settings file, the row's default when the
  // file has none; a value the row cannot hold keeps the default and is
  // listed once in problems().
  void load();
  // The text of a row's value (check boxes "0" or "1"); empty for an
  // unknown id.
  std::string value(int id) const;
  // The user changed the control: the row is collected and saved.
  void set(int id, const std::string& text);
  bool changed(int id) const;
  // The first changed row that fails its check, in table order: its
  // message (and id); empty when every changed row passes.
  std::string collect(int* failing_id = nullptr) const;
  // Writes the changed rows that pass (never inifile, which is only
  // shown) and clears their marks. True when one of them takes effect at
  // the next start only; TARVOK is then written too.
  bool save();
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> values_;
  std::vector<bool> changed_;
  std::vector<std::string> problems_;
};

}  // namespace tv::devtools
