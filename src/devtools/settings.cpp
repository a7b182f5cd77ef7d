// The configuration dialog's table and the values it edits.
#include "devtools/settings.h"

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "base/config.h"

namespace tv::devtools {

// A row's page number indexes this array, so the order here has to match the Page enum below.
// Adding a title without raising SETTING_PAGES does not compile, while one too few leaves a null
// pointer at the end.
const char* const kSettingPageTitles[SETTING_PAGES] = {
    "General", "Unicode Input", "Keyboard Shortcuts", "Workspace", "Help / DMX", "Windows", "Session",
    "Log", "Trace/Edit", "Auto Complete", "MOSK", "User Commands", "Object Syntax", ".NET Framework", "Print",
};

namespace {

// The values index kSettingPageTitles, so a page moved here has to move there as well: WORKSPACE
// is 3 and picks "Workspace".
enum Page { GENERAL, UNICODE, KEYS, WORKSPACE, HELP, WINDOWS, SESSION, LOG, TRACE, COMPLETE, MOSK, UCMD, SYNTAX, DOTNET, PRINT };
// These two pages are also known outside this table by the numbers in the header. The check covers
// just them; swapping two other pages still compiles and puts their rows under the wrong title.
static_assert(PRINT == SETTING_PRINT_PAGE && KEYS == SETTING_KEYS_PAGE);

// The bound parse_int works with; values are held in 64 bits so that a number just past it can be
// seen and refused instead of wrapping.
constexpr int64_t kMaxInt = 2147483647;

// In table order: a check box is followed by the rows it enables.
const std::vector<SettingRow> kRows = {
    {213, "APL_CODE_E_MAGNITUDE", SK_INT, 2, 34, 34, false, 0, SYNTAX, "Largest exponent written without E", nullptr},
    {125, "maxws", SK_TEXT, 4096, 4194304, 0, false, 0, WORKSPACE, "Maximum workspace size", "16384"},
    {127, "aplnid", SK_INT, 0, 65535, 0, false, 0, WORKSPACE, "Network ID (⎕AI)", nullptr},
    {129, "session_rows", SK_INT, 0, 1000, 0, false, 0, WINDOWS, "Session rows", nullptr},
    {130, "session_cols", SK_INT, 0, 1000, 0, false, 0, WINDOWS, "Session columns", nullptr},
    {131, "edit_rows", SK_INT, 2, 1000, 10, false, 0, WINDOWS, "Edit window rows", nullptr},
    {132, "edit_cols", SK_INT, 16, 1000, 60, false, 0, WINDOWS, "Edit window columns", nullptr},
    {133, "edit_first_x", SK_INT, 0, 1000, 0, true, 0, WINDOWS, "First edit window: x", nullptr},
    {134, "edit_first_y", SK_INT, 0, 1000, 0, true, 0, WINDOWS, "First edit window: y", nullptr},
    {135, "edit_offset_x", SK_INT, -1000, 1000, 3, true, 0, WINDOWS, "Next edit window offset: x", nullptr},
    {136, "edit_offset_y", SK_INT, -1000, 1000, 3, true, 0, WINDOWS, "Next edit window offset: y", nullptr},
    {137, "sm_rows", SK_INT, 0, 1000, 25, false, 0, WINDOWS, "⎕SM rows", nullptr},
    {138, "sm_cols", SK_INT, 0, 1000, 79, false, 0, WINDOWS, "⎕SM columns", nullptr},
    {139, "trace_rows", SK_INT, 0, 1000, 0, false, 0, WINDOWS, "Trace window rows", nullptr},
    {140, "trace_cols", SK_INT, 0, 1000, 0, false, 0, WINDOWS, "Trace window columns", nullptr},
    {141, "trace_first_x", SK_INT, 0, 1000, 0, true, 0, WINDOWS, "First trace window: x", nullptr},
    {142, "trace_first_y", SK_INT, 0, 1000, 0, true, 0, WINDOWS, "First trace window: y", nullptr},
    {143, "trace_offset_x", SK_INT, -1000, 1000, 3, true, 0, WINDOWS, "Next trace window offset: x", nullptr},
    {144, "trace_offset_y", SK_INT, -1000, 1000, 3, true, 0, WINDOWS, "Next trace window offset: y", nullptr},
    {149, "skip1", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Skip blank lines when tracing", nullptr},
    {151, "skip2", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Skip comment lines when tracing", nullptr},
    {150, "AddClassHeaders", SK_CHECK, 0, 1, 0, true, 0, TRACE, "Add headers to new classes", nullptr},
    {145, "SingleTrace", SK_CHECK, 0, 1, 0, true, 0, TRACE, "Single trace window", nullptr},
    {147, "ClassicMode", SK_CHECK, 0, 1, 0, true, 0, TRACE, "Classic mode", nullptr},
    {148, "ClassicModeSavePosition", SK_CHECK, 0, 1, 0, true, 0, TRACE, "Remember window positions", nullptr},
    {160, "AutoTrace", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Trace on the line that stopped", nullptr},
    {167, "StatusOnEdit", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Status bars on edit windows", nullptr},
    {224, "ToolBarsOnEdit", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Tool bars on edit windows", nullptr},
    {225, "RulersOnEdit", SK_CHECK, 0, 1, 0, true, 0, TRACE, "Rulers on edit windows", nullptr},
    {121, "lines_on_functions", SK_CHECK, 0, 1, 0, true, 0, TRACE, "Line numbers in functions", nullptr},
    {178, "qcmd_timeout", SK_INT, 0, 32767, 5000, false, 0, GENERAL, "⎕CMD time-out (ms)", nullptr},
    {179, "files\\file_stack_size", SK_INT, 0, 256, 10, false, 0, WORKSPACE, "File stack size", nullptr},
    {420, "ValueTips\\Enabled", SK_CHECK, 0, 1, 1, true, 2, SESSION, "Value tips", nullptr},
    {421, "ValueTips\\Delay", SK_TEXT, 0, 9999, 500, true, 0, SESSION, "Value tip delay (ms)", "500"},
    {422, "ValueTips\\ColorScheme", SK_TEXT, 0, 0, 0, true, 0, SESSION, "Value tip colour scheme", nullptr},
    {800, "DMXOutputOnError", SK_HANDLER, 0, 3, 0, false, 0, HELP, "⎕DMX on error (1 Status, 2 session)", nullptr},
    {802, "UseExternalHelp", SK_CHECK, 0, 1, 1, true, 1, HELP, "Use online help", nullptr},
    {803, "ExternalHelpURL", SK_TEXT, 0, 0, 0, false, 0, HELP, "Help address", nullptr},
    {452, "URLHighlight", SK_CHECK, 0, 1, 1, true, 0, SESSION, "Underline addresses", nullptr},
    {180, "inifile", SK_TEXT, 0, 0, 0, false, 0, GENERAL, "Settings file", nullptr},
    {161, "aplk", SK_TEXT, 0, 0, 0, false, 0, UNICODE, "Keyboard file", nullptr},
    {165, "aplt", SK_TEXT, 0, 0, 0, false, 0, UNICODE, "Output translate file", nullptr},
    {163, "aplkeys", SK_FOLDERS, 0, 0, 0, false, 0, UNICODE, "Keyboard file folders", nullptr},
    {164, "apltrans", SK_FOLDERS, 0, 0, 0, false, 0, UNICODE, "Translate file folders", nullptr},
    {170, "default_io", SK_BOOL, 0, 1, 1, false, 0, WORKSPACE, "⎕IO", nullptr},
    {171, "default_ml", SK_INT, 0, 3, 1, false, 0, WORKSPACE, "⎕ML", nullptr},
    {172, "default_pp", SK_INT, 1, 34, 10, false, 0, WORKSPACE, "⎕PP", nullptr},
    {173, "default_pw", SK_INT, 42, 32767, 76, false, 0, WORKSPACE, "⎕PW", nullptr},
    {221, "auto_pw", SK_CHECK, 0, 1, 0, true, 0, WORKSPACE, "⎕PW follows the session's width", nullptr},
    {174, "default_rl", SK_INT, 1, 2147483646, 16807, false, 0, WORKSPACE, "⎕RL", nullptr},
    {176, "default_rtl", SK_INT, 0, 32767, 0, false, 0, WORKSPACE, "⎕RTL", nullptr},
    {175, "default_div", SK_BOOL, 0, 1, 0, false, 0, WORKSPACE, "⎕DIV", nullptr},
    {169, "default_wx", SK_INT, 0, 3, 3, false, 0, WORKSPACE, "⎕WX", nullptr},
    {182, "default_fr", SK_INT, 645, 1287, 645, false, 0, WORKSPACE, "⎕FR", nullptr},
    {177, "session_file", SK_FILE, 0, 0, 0, false, 0, SESSION, "Session file", nullptr},
    {201, "Trace_on_error", SK_CHECK, 0, 1, 0, true, 0, TRACE, "Show trace windows on error", nullptr},
    {202, "Trace_level_warn", SK_INT, 0, 255, 16, true, 0, TRACE, "Ask before opening more trace windows than", nullptr},
    {203, "AutoIndent", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Indent new lines", nullptr},
    {204, "TabStops", SK_INT, 1, 32, 4, true, 0, TRACE, "Tab stops", nullptr},
    {212, "AutoFormat", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Format functions when fixed", nullptr},
    {166, "DockableEditWindows", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Dockable edit windows", nullptr},
    {211, "DoubleClickEdit", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Double click edits", nullptr},
    {216, "WrapSearch", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Searches wrap", nullptr},
    {217, "WrapSearchMsgBox", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Say when a search wraps", nullptr},
    {214, "SessionOnTop", SK_CHECK, 0, 1, 0, true, 0, SESSION, "Session on top", nullptr},
    {207, "confirm_close", SK_CHECK, 0, 1, 0, true, 0, TRACE, "Confirm closing an edit window", nullptr},
    {208, "confirm_fix", SK_CHECK, 0, 1, 0, true, 0, TRACE, "Confirm fixing", nullptr},
    {209, "confirm_abort", SK_CHECK, 0, 1, 0, true, 0, TRACE, "Confirm abandoning changes", nullptr},
    {215, "confirm_closeall", SK_CHECK, 0, 1, 1, true, 0, TRACE, "Confirm closing all windows", nullptr},
    {210, "confirm_session_delete", SK_CHECK, 0, 1, 1, true, 0, SESSION, "Confirm deleting session lines", nullptr},
    {168, "UnicodeToClipboard", SK_CHECK, 0, 1, 0, true, 0, UNICODE, "Unicode text to the clipboard", nullptr},
    {1102, "PropertyExposeRoot", SK_CHECK, 0, 1, 0, false, 0, SYNTAX, "Expose properties of #", nullptr},
    {1101, "PropertyExposeSe", SK_CHECK, 0, 1, 0, false, 0, SYNTAX, "Expose properties of ⎕SE", nullptr},
    {1104, "PropertyExposeGui", SK_CHECK, 0, 1, 0, false, 0, SYNTAX, "Expose properties of GUI objects", nullptr},
    {274, "Printing\\PrinterField", SK_TEXT, 0, 0, 0, true, 0, PRINT, "Printer (NAME,cups or NAME,file:PATH.pdf)", nullptr},
    {286, "Printing\\LineNumsFns", SK_CHECK, 0, 1, 0, true, 0, PRINT, "Line numbers on functions", nullptr},
    {287, "Printing\\LineNumsVars", SK_CHECK, 0, 1, 0, true, 0, PRINT, "Line numbers on variables", nullptr},
    {262, "Printing\\DoHeader", SK_CHECK, 0, 1, 0, true, 1, PRINT, "Header", nullptr},
    {245, "Printing\\HeaderText", SK_TEXT, 0, 0, 0, true, 0, PRINT, "Header text", nullptr},
    {263, "Printing\\DoFooter", SK_CHECK, 0, 1, 0, true, 1, PRINT, "Footer", nullptr},
    {247, "Printing\\FooterText", SK_TEXT, 0, 0, 0, true, 0, PRINT, "Footer text", nullptr},
    {260, "Printing\\WrapWithText", SK_CHECK, 0, 1, 0, true, 1, PRINT, "Start wrapped lines with a text", nullptr},
    {258, "Printing\\WrapLeadText", SK_TEXT, 0, 0, 0, true, 0, PRINT, "Text before wrapped lines", nullptr},
    {261, "Printing\\WrapWithSpaces", SK_CHECK, 0, 1, 1, true, 1, PRINT, "Start wrapped lines with blanks", nullptr},
    {259, "Printing\\WrapLeadSpaces", SK_INT, 0, 1000, 0, true, 0, PRINT, "Blanks before wrapped lines", nullptr},
    {267, "Printing\\UseMargins", SK_CHECK, 0, 1, 0, true, 6, PRINT, "Use margins", nullptr},
    {249, "Printing\\MarginLeft", SK_DECIMAL, 0, 1000, 0, true, 0, PRINT, "Left margin", "0"},
    {251, "Printing\\MarginRight", SK_DECIMAL, 0, 1000, 0, true, 0, PRINT, "Right margin", "0"},
    {253, "Printing\\MarginTop", SK_DECIMAL, 0, 1000, 0, true, 0, PRINT, "Top margin", "0"},
    {255, "Printing\\MarginBottom", SK_DECIMAL, 0, 1000, 0, true, 0, PRINT, "Bottom margin", "0"},
    {256, "Printing\\MarginInch", SK_CHECK, 0, 1, 0, true, 0, PRINT, "Margins in inches", nullptr},
    {257, "Printing\\MarginCM", SK_CHECK, 0, 1, 0, true, 0, PRINT, "Margins in centimetres", nullptr},
    {400, "AutoComplete\\Enabled", SK_CHECK, 0, 1, 1, true, 14, COMPLETE, "Auto complete", nullptr},
    {401, "AutoComplete\\PrefixSize", SK_INT, 0, 256, 1, true, 0, COMPLETE, "Characters before suggesting", nullptr},
    {402, "AutoComplete\\History", SK_CHECK, 0, 1, 1, true, 1, COMPLETE, "Suggest from history", nullptr},
    {403, "AutoComplete\\HistorySize", SK_INT, 0, 999, 10, true, 0, COMPLETE, "History size", nullptr},
    {404, "AutoComplete\\Rows", SK_INT, 0, 999, 3, true, 0, COMPLETE, "Rows", nullptr},
    {405, "AutoComplete\\Cols", SK_INT, 0, 999, 32, true, 0, COMPLETE, "Columns", nullptr},
    {406, "AutoComplete\\ShowFiles", SK_CHECK, 0, 1, 1, true, 0, COMPLETE, "Suggest file names", nullptr},
    {407, "AutoComplete\\CompleteKey1", SK_HOTKEY, 0, 9999, 0, true, 0, COMPLETE, "Complete key", nullptr},
    {408, "AutoComplete\\CompleteKey2", SK_HOTKEY, 0, 9999, 0, true, 0, COMPLETE, "Second complete key", nullptr},
    {409, "AutoComplete\\CancelKey1", SK_HOTKEY, 0, 9999, 0, true, 0, COMPLETE, "Cancel key", nullptr},
    {410, "AutoComplete\\CancelKey2", SK_HOTKEY, 0, 9999, 0, true, 0, COMPLETE, "Second cancel key", nullptr},
    {411, "AutoComplete\\CommonKey1", SK_HOTKEY, 0, 9999, 0, true, 0, COMPLETE, "Common prefix key", nullptr},
    {412, "AutoComplete\\EvalKey1", SK_HOTKEY, 0, 9999, 0, true, 0, COMPLETE, "Evaluate key", nullptr},
    {413, "AutoComplete\\ShowInput", SK_CHECK, 0, 1, 0, true, 0, COMPLETE, "Suggest from the input line", nullptr},
    {414, "KeyboardInputDelay", SK_INT, 0, 10000, 400, true, 0, COMPLETE, "Delay before suggesting (ms)", nullptr},
    {510, "MOSK\\AddMOSK", SK_CHECK, 0, 1, 1, false, 3, MOSK, "Load the source tools", nullptr},
    {512, "MOSK\\CompareCmd", SK_TEXT, 0, 0, 0, false, 0, MOSK, "Compare command", nullptr},
    {513, "MOSK\\SourceFolder", SK_TEXT, 0, 0, 0, false, 0, MOSK, "Source folder", nullptr},
    {514, "MOSK\\Editor", SK_TEXT, 0, 0, 0, false, 0, MOSK, "Editor", nullptr},
    {511, "MOSK\\CommandFolder", SK_FOLDERS, 0, 0, 0, false, 0, UCMD, "User command folders", nullptr},
    {305, "log_file_inuse", SK_CHECK, 0, 1, 1, false, 1, LOG, "Keep a session log file", nullptr},
    {300, "log_file", SK_TEXT, 0, 0, 0, true, 0, LOG, "Log file", nullptr},
    {301, "log_size", SK_TEXT, 80, 2097152, 0, false, 0, LOG, "Log size", "80"},
    {302, "input_size", SK_TEXT, 4, 2097152, 0, false, 0, LOG, "Input buffer size", "10"},
    {303, "history_size", SK_TEXT, 4, 2097152, 0, false, 0, LOG, "History size", "10"},
    {304, "pfkey_size", SK_TEXT, 4, 2097152, 0, false, 0, LOG, "⎕PFKEY buffer size", "10"},
    {223, "apl_font", SK_TEXT, 0, 0, 0, false, 0, SESSION, "Session font", nullptr},
    {505, "KeyboardShortcuts\\UseXCV", SK_CHECK, 0, 1, 1, true, 0, KEYS, "Ctrl+X, C, V cut, copy and paste", nullptr},
    {700, "DotNetVer", SK_COMBO, 0, 0, 0, false, 0, DOTNET, ".NET version", nullptr},
    {810, "Editor\\InitFullScriptNormal", SK_HANDLER, 0, 1, 1, true, 0, TRACE, "Open scripts showing (0 functions, 1 everything)", nullptr},
    {811, "Editor\\InitFullScriptSusp", SK_HANDLER, 0, 1, 0, true, 0, TRACE, "Open suspended scripts showing", nullptr},
    {226, "AutoDPI", SK_CHECK, 0, 1, 0, false, 1, GENERAL, "Scale to the screen's resolution", nullptr},
    {227, "TARVOK_PIXEL_TYPE", SK_CHECK, 0, 1, 0, false, 0, GENERAL, "Scaled pixels in GUI coordinates", nullptr},
};

// These rows are SK_TEXT, so the kind alone would let any text through. setting_check asks here
// first and sends them to the size check; a new size row needs its id added here.
bool is_size_row(const SettingRow& r) { return r.id == 125 || (r.id >= 301 && r.id <= 304); }
// The wording follows from the rows' maxima in KB, which are themselves refused: 4194304 KB is
// 4096 MB, so the largest whole number of megabytes is 4095, and 2097152 KB likewise gives 2047. A
// changed maximum in the table needs a changed text here.
const char* size_max_text(const SettingRow& r) { return r.id == 125 ? "4095 MB" : "2047 MB"; }

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format string.
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  // vsnprintf cuts the message at 1023 bytes plus the terminator, so a very long entry quoted in a
  // message shortens it and does not overrun the buffer.
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// A whole text as an integer: an optional sign and digits, nothing else.
bool parse_int(const std::string& t, int64_t* out) {
  size_t i = 0;
  bool neg = false;
  // The sign is consumed here whichever it is; just "-" sets neg.
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  // Refuses an empty text and a sign with no digits after it.
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    // Tested before the multiplication, so v is at most 2147483647 when it is multiplied and the
    // product stays far inside 64 bits however many digits follow.
    if (v > kMaxInt) return false;
    v = v * 10 + (t[i] - '0');
  }
  *out = neg ? -v : v;
  // One more than kMaxInt is let through so that -2147483648 parses. The sign is not looked at, so
  // 2147483648 parses too, and callers still have to apply their own range. By now *out is written
  // even if the result is false.
  return v <= kMaxInt + 1;
}

// The kinds whose default is the number in def and whose text is rewritten in plain decimal form
// on load and save. SK_DECIMAL is not among them, since its values may have a fraction; it has its
// own branch in setting_check.
bool is_integer(const SettingRow& r) {
  return r.kind == SK_INT || r.kind == SK_BOOL || r.kind == SK_CHECK || r.kind == SK_HOTKEY || r.kind == SK_HANDLER;
}

// For the other kinds def is not read: the configuration's own default comes first, then
// text_default, then an empty text. So maxws, with def 0, falls back to "16384", and
// ValueTips\Delay takes its default from the text "500" and not from the number beside it.
std::string default_text(const SettingRow& r) {
  if (is_integer(r)) return std::to_string(r.def);
  if (const char* d = config_default(r.key); d && *d) return d;
  return r.text_default ? r.text_default : "";
}

}  // namespace

// The table is constant, so references to it and the row pointers returned by the two lookups
// below stay good while the program runs.
const std::vector<SettingRow>& settings_table() { return kRows; }

// Returns null for an id without a row, which callers have to test.
const SettingRow* setting_row_by_id(int id) {
  for (const SettingRow& r : kRows)
    if (r.id == id) return &r;
  return nullptr;
}

// Names are compared without regard to case, so "tabstops" finds TabStops. Null means that no row
// has the name.
const SettingRow* setting_row_by_key(const std::string& key) {
  for (const SettingRow& r : kRows)
    if (strcasecmp(r.key, key.c_str()) == 0) return &r;
  return nullptr;
}

// Reads the digits into n, then at most one unit letter with an optional b, and compares n with
// the limits in that unit instead of converting it to KB. An empty result means the entry is
// accepted.
std::string size_setting_check(const SettingRow& row, const std::string& entry, const char* max_text) {
  size_t i = 0;
  uint64_t n = 0;
  // Once n has passed 2^40 it stops growing while the remaining digits are still stepped over. A
  // very long number therefore cannot wrap round to a small one, and it still exceeds the maximum
  // in whatever unit follows.
  for (; i < entry.size() && entry[i] >= '0' && entry[i] <= '9'; ++i) n = n > (1ull << 40) ? n : n * 10 + (entry[i] - '0');
  char unit = 0;
  if (i < entry.size()) {
    // Clearing this bit turns a lower-case ASCII letter into its capital, so "64m" and "64M" are
    // read alike.
    char c = static_cast<char>(entry[i] & ~0x20);
    bool suffix = c == 'E' || c == 'G' || c == 'K' || c == 'M' || c == 'P' || c == 'T';
    // After the unit letter the entry must end or have a single b or B: "64MB" passes, while
    // "64MBs" is refused. "64B" is refused as well, since B alone is not a unit.
    bool tail = i + 1 == entry.size() || (i + 2 == entry.size() && (entry[i + 1] == 'b' || entry[i + 1] == 'B'));
    if (!suffix || !tail) return fmt("%s is an invalid entry for %s.\r\n", entry.c_str(), row.key);
    // A unit letter with no digits before it leaves unit unset and n at 0, so "M" fails as a size
    // below the minimum and gets the range message.
    if (i > 0) unit = c;
  }
  auto max = static_cast<uint64_t>(row.max), min = static_cast<uint64_t>(row.min);
  // The maximum is in KB, so shifting it by 10 gives megabytes and by 20 gigabytes. For maxws,
  // 4194304 becomes 4096 and 4: "4095M" and "3G" pass, "4096M" and "4G" do not. T, P and E are too
  // large whatever the number.
  bool large = unit == 'E' || unit == 'P' || unit == 'T' || (unit == 'G' && n >= max >> 20) ||
               (unit == 'M' && n >= max >> 10) || ((unit == 'K' || !unit) && n >= max);
  // The minimum is scaled the same way: for maxws 4096 KB is 4 MB, so "3M" is refused and "4M"
  // accepted, as is a plain "4096".
  bool small = ((unit == 'K' || !unit) && n < min) || (unit == 'M' && n < min / 1024);
  if (large || small)
    return fmt("The %s entry %s is invalid.  It is not within the allowed range of %lld KB to %s.", row.key,
               entry.c_str(), static_cast<long long>(row.min), max_text);
  return "";
}

// The order of the branches matters. Size rows and the tip delay are SK_TEXT and must be caught by
// id before the test that accepts texts unread; integers come last. load(), collect() and save()
// all use this check, so a rule added here applies to the settings file and the dialog alike.
std::string setting_check(const SettingRow& row, const std::string& text) {
  if (is_size_row(row)) return size_setting_check(row, text, size_max_text(row));
  // Without this branch the row's kind would send it to the early return for texts, and its range
  // of 0 to 9999 would not be applied.
  if (row.id == 421) {  // a delay typed as text, still a number
    int64_t v;
    if (!parse_int(text, &v)) return fmt("%s is an invalid entry for %s.\r\n", text.c_str(), row.key);
    if (v < row.min || v > row.max)
      return fmt("The value specified (%lld) for %s is not within the allowed range.\r\nThe permitted range is %lld to %lld",
                 static_cast<long long>(v), row.key, static_cast<long long>(row.min), static_cast<long long>(row.max));
    return "";
  }
  if (row.kind == SK_DECIMAL) {
    char* end = nullptr;
    size_t dots = std::count(text.begin(), text.end(), '.');
    // The characters are tested before strtod sees them, because strtod would also take signs,
    // exponents, hexadecimal, leading blanks and words such as "inf". "2.5", ".5" and "5." pass
    // this test; "1.2.3", "-1" and a lone "." fail it.
    bool digits = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos && dots <= 1 &&
                  text != ".";
    double v = digits ? std::strtod(text.c_str(), &end) : 0;
    // end stays null when strtod was not called, and points at a leftover character when it
    // stopped early; both count as an invalid entry.
    if (!digits || !end || *end) return fmt("%s is an invalid entry for %s.\r\n", text.c_str(), row.key);
    if (v < static_cast<double>(row.min) || v > static_cast<double>(row.max))
      return fmt("The value specified (%s) for %s is not within the allowed range.\r\nThe permitted range is %lld to %lld",
                 text.c_str(), row.key, static_cast<long long>(row.min), static_cast<long long>(row.max));
    return "";
  }
  // Texts, files, folder lists and list choices are accepted as they stand, even when empty or
  // when the file named does not exist.
  if (!is_integer(row)) return "";
  int64_t v;
  if (!parse_int(text, &v)) return fmt("%s is an invalid entry for %s.\r\n", text.c_str(), row.key);
  if (v < row.min || v > row.max) {
    // A range of two neighbouring values, as check boxes and the two script display rows have,
    // gets a message naming both values instead of a range. TabStops, with 1 to 32, takes the
    // general message below.
    if (row.max - row.min == 1)
      return fmt("The value specified (%lld) for %s is not valid.\r\nThe permitted values are %lld and %lld",
                 static_cast<long long>(v), row.key, static_cast<long long>(row.min), static_cast<long long>(row.max));
    return fmt("The value specified (%lld) for %s is not within the allowed range.\r\nThe permitted range is %lld to %lld",
               static_cast<long long>(v), row.key, static_cast<long long>(row.min), static_cast<long long>(row.max));
  }
  // The table can hold just one unbroken range, so the gap in 0 to 3 is tested here, after the
  // range check.
  if (row.id == 169 && v == 2) return fmt("The value 2 is not valid for %s.\r\nPermitted values are 0, 1, and 3", row.key);
  // The range 645 to 1287 has already turned away anything outside it; this refuses what lies
  // between. So 34 gets the range message and 1000 gets this one.
  if (row.id == 182 && v != 645 && v != 1287)
    return fmt("The value %3.0f is not valid for %s.\r\nPermitted values are 645 or 1287", static_cast<double>(v), row.key);
  return "";
}

std::string margin_in_unit(const std::string& text, bool to_inches) {
  // Just the first 29 characters take part; whatever follows them is dropped before parsing and
  // does not make the text invalid.
  std::string t = text.substr(0, 29);
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The empty text needs its own test: strtod leaves end at the terminator there, which looks the
  // same as a number read to its end.
  if (t.empty() || !end || *end) return "";
  v = to_inches ? v / 2.54 : v * 2.54;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%1.2f", v);
  return buf;
}

// A text without ";" comes back unchanged, with no line end added. In a list each folder ends with
// a newline and empty pieces vanish: "a;;b" gives "a" and "b" on two lines, and ";" gives an empty
// text.
std::string setting_lines(const std::string& stored) {
  if (stored.find(';') == std::string::npos) return stored;
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t semi = stored.find(';', from);
    std::string piece = stored.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
    if (!piece.empty()) out += piece + "\n";
    // The piece after the last separator is handled before leaving. When the list ends in ";" that
    // piece is empty, since substr may start exactly at the end of the string.
    if (semi == std::string::npos) break;
    from = semi + 1;
  }
  return out;
}

// The reverse of setting_lines for the edited text. Lines are taken as typed apart from their
// ends, so blanks around a folder name are kept.
std::string setting_from_lines(const std::string& lines) {
  std::string out;
  size_t from = 0;
  // The comparison includes the end position: after a final newline from equals the size, substr
  // yields an empty piece, and the loop ends through the break.
  while (from <= lines.size()) {
    size_t nl = lines.find('\n', from);
    std::string piece = lines.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    // Line ends may be "\r\n"; a carriage return left on would become part of the folder's name.
    if (!piece.empty() && piece.back() == '\r') piece.pop_back();
    // The separator goes before each piece but the first, so the result has no ";" at either end:
    // "a\r\n\r\nb\r\n" becomes "a;b".
    if (!piece.empty()) out += (out.empty() ? "" : ";") + piece;
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  return out;
}

// Starts afresh: unsaved edits, their marks and earlier problems are dropped. values_ and changed_
// run parallel to kRows, one entry a row at the same index, and the other methods rely on that.
void SettingsSheet::load() {
  values_.assign(kRows.size(), "");
  changed_.assign(kRows.size(), false);
  problems_.clear();
  int64_t skip = 0;
  // Both skip boxes live in one number, SkipLines: bit 0 for blank lines and bit 1 for comment
  // lines. The null test has to come first, because parse_int takes a std::string. A value outside
  // 0 to 3, or no number, counts as 0 and is not listed in problems_.
  if (const char* s = settings_value("SkipLines"); !s || !parse_int(s, &skip) || skip < 0 || skip > 3) skip = 0;
  for (size_t i = 0; i < kRows.size(); ++i) {
    const SettingRow& r = kRows[i];
    std::string def = default_text(r);
    // The default goes in first, so each continue below can leave the row with a usable value.
    values_[i] = def;
    if (r.id == 149 || r.id == 151) {
      // The table's defaults hold just while SkipLines is absent; once it exists both boxes follow
      // its bits. A 2 gives "0" for row 149 and "1" for row 151.
      if (settings_value("SkipLines")) values_[i] = std::to_string((skip >> (r.id == 151 ? 1 : 0)) & 1);
      continue;
    }
    const char* s = settings_value(r.key);
    if (!s) continue;
    std::string text = s;
    // The file holds a word for this check box, not 0 or 1, so it must be translated before
    // setting_check, which would refuse the word. Another text, even an empty one, leaves the box
    // unticked.
    if (r.id == 227) {
      values_[i] = strcasecmp(text.c_str(), "ScaledPixel") == 0 ? "1" : "0";
      continue;
    }
    // A name present with an empty value is treated like an absent one: the default stays and no
    // problem is reported.
    if (text.empty()) continue;
    std::string why = setting_check(r, text);
    if (!why.empty()) {
      problems_.push_back("Settings file: " + std::string(r.key) + "=" + text + " keeps its default " + def + ": " + why);
      continue;
    }
    int64_t v;
    // Integers are brought to one form, so "+05" in the file is shown as "5". v is read just when
    // parse_int succeeded, as it has no value before that.
    values_[i] = is_integer(r) && parse_int(text, &v) ? std::to_string(v) : text;
  }
}

std::string SettingsSheet::value(int id) const {
  // The second bound covers a sheet that has not been loaded: values_ is then empty and the answer
  // is an empty text, the same as for an unknown id.
  for (size_t i = 0; i < kRows.size() && i < values_.size(); ++i)
    if (kRows[i].id == id) return values_[i];
  return "";
}

// The text is stored unchecked so that the dialog can hold a half-typed entry; collect() and
// save() judge it later. The row counts as changed even when the text equals the old one.
void SettingsSheet::set(int id, const std::string& text) {
  // A sheet not yet loaded is filled first, so that the other rows have values. This has to
  // precede the marking below, since load() clears all marks.
  if (values_.size() != kRows.size()) load();
  for (size_t i = 0; i < kRows.size(); ++i)
    if (kRows[i].id == id) {
      values_[i] = text;
      changed_[i] = true;
    }
}

// False as well for an unknown id and for a sheet that has not been loaded.
bool SettingsSheet::changed(int id) const {
  for (size_t i = 0; i < kRows.size() && i < changed_.size(); ++i)
    if (kRows[i].id == id) return changed_[i];
  return false;
}

// Meant to run before save(), which passes over failing rows without a message. Rows the user did
// not touch are skipped, and failing_id is left as it was when nothing fails.
std::string SettingsSheet::collect(int* failing_id) const {
  for (size_t i = 0; i < kRows.size() && i < changed_.size(); ++i) {
    if (!changed_[i]) continue;
    std::string why = setting_check(kRows[i], values_[i]);
    if (!why.empty()) {
      if (failing_id) *failing_id = kRows[i].id;
      return why;
    }
  }
  return "";
}

// Goes through the changed rows in table order, writing one name each, except the two skip boxes,
// which are gathered and written as one number after the loop.
bool SettingsSheet::save() {
  bool restart = false, skip_changed = false;
  for (size_t i = 0; i < kRows.size() && i < changed_.size(); ++i) {
    const SettingRow& r = kRows[i];
    if (!changed_[i]) continue;
    // The mark goes before the row is checked, so a row that fails is not written and is no longer
    // marked either: a second save() would not try it again. Calling collect() first catches such
    // rows while they are still marked.
    changed_[i] = false;
    // The settings file's own name is shown, never written.
    if (r.id == 180) continue;
    if (!setting_check(r, values_[i]).empty()) continue;
    // Reached after the two skips above, so neither the settings file's name nor a refused entry
    // asks for a restart.
    if (!r.live) restart = true;
    // These ids have no names of their own in the file that load() would read back; they just
    // record that SkipLines needs writing.
    if (r.id == 149 || r.id == 151) {
      skip_changed = true;
      continue;
    }
    std::string text = values_[i];
    // The reverse of the translation in load(): ticked is stored as the word, unticked as an empty
    // text. It works on a copy, so the sheet still holds "1" or "0".
    if (r.id == 227) text = text == "1" ? "ScaledPixel" : "";
    int64_t v;
    // Stores the same plain form load() produces, "007" as "7". The pixel row is a check box too,
    // but its text is by now the word or empty, does not parse and passes through unchanged.
    if (is_integer(r) && parse_int(text, &v)) text = std::to_string(v);
    settings_write(r.key, text);
  }
  // Done after the loop, when both boxes are known. Both are read through value() even if one
  // alone was changed, since writing a single bit would clear the other: blank lines ticked and
  // comment lines unticked gives 1, both ticked gives 3.
  if (skip_changed) {
    int64_t s1 = 0, s2 = 0;
    parse_int(value(149), &s1);
    parse_int(value(151), &s2);
    settings_write("SkipLines", std::to_string((s2 ? 2 : 0) + (s1 ? 1 : 0)));
  }
  return restart;
}

}  // namespace tv::devtools
