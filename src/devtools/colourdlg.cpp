// The colour-scheme dialog's rows and commands.
#include "devtools/colourdlg.h"

#include <cstdio>

#include "base/config.h"

namespace tv::devtools {

namespace colourdlg {

// Keeps the colour tables for display, session and printing, loading each from the settings on
// first use, and edits colours for the dialog. The dialog works on its own copy, one colour per
// entry of colour_elements() at the same index, and only apply carries that copy into the display
// table. open must run before the editing commands because the rows are empty until then. The
// loaded flags and the preview flag are shared by the whole program: clearing a loaded flag makes
// the next request rebuild that table.
constexpr size_t kSyntaxRows = 41;  // rows 0 to 40 are the Syntax tab's
constexpr uint8_t kSyntaxBackground = 254;

// A row with neither a name nor the background mark is a heading or a gap. It still holds a slot
// in rows_ so that the indexes agree with colour_elements().
bool takes_colour(const ColourElement& e) { return e.name || e.background; }

// Finds the row that stands for the general Syntax background and returns its colour, or white if
// the element list has no such row.
Rgb syntax_background(const std::vector<Rgb>& rows) {
  const auto& e = colour_elements();
  for (size_t i = 0; i < kSyntaxRows && i < e.size(); ++i)
    if (e[i].code == kSyntaxBackground && e[i].background) return rows[i];
  return Rgb{255, 255, 255};
}

// Includes the general Background row itself, so afterwards syntax_background returns the colour
// filled in.
void fill_syntax_backgrounds(std::vector<Rgb>& rows, Rgb c) {
  const auto& e = colour_elements();
  for (size_t i = 0; i < kSyntaxRows && i < e.size(); ++i)
    if (e[i].background) rows[i] = c;
}

bool setting_on(const char* name) {
  const char* v = settings_value(name);
  return v && v[0] == '1';
}

// While this is set, the display table holds a previewed scheme and not the configured one.
bool& previewing() {
  static bool on = false;
  return on;
}

bool& display_loaded() {
  static bool loaded = false;
  return loaded;
}

bool& session_loaded() {
  static bool loaded = false;
  return loaded;
}
bool& print_loaded() {
  static bool loaded = false;
  return loaded;
}

// Black on white with the scheme the setting names loaded over it.
void plain_with_scheme(ColourTable& t, const char* setting) {
  for (auto& c : t.fg) c = Rgb{0, 0, 0};
  for (auto& c : t.bg) c = Rgb{255, 255, 255};
  const char* name = settings_value(setting);
  // scheme_load changes nothing when the scheme is missing or damaged, so black on white remains
  // in that case.
  if (name && *name) scheme_load(name, t, setting_on("Colours\\SingleBcol"));
}

}  // namespace colourdlg

void colour_display_reset() {
  colourdlg::display_loaded() = false;
  colourdlg::session_loaded() = false;
  colourdlg::print_loaded() = false;
}

// The reference names the same table for the whole run. After a reset its contents stay old until
// this function is called again.
ColourTable& colour_display() {
  static ColourTable t;
  bool& loaded = colourdlg::display_loaded();
  if (!loaded) {
    loaded = true;
    colourdlg::plain_with_scheme(t, "Colours\\SchemeName");
  }
  return t;
}

ColourTable& colour_session() {
  // Without a session scheme (and while a scheme's preview shows) it is the
  // display set itself.
  const char* name = settings_value("Colours\\SessionSchemeName");
  if (colourdlg::previewing() || !name || !*name) return colour_display();
  static ColourTable t;
  bool& loaded = colourdlg::session_loaded();
  if (!loaded) {
    loaded = true;
    // Starts from a copy, so elements the session scheme does not mention keep their display
    // colours and the display table itself is untouched.
    t = colour_display();
    scheme_load(name, t, colourdlg::setting_on("Colours\\SingleBcol"));
  }
  return t;
}

ColourTable& colour_print() {
  static ColourTable t;
  bool& loaded = colourdlg::print_loaded();
  if (!loaded) {
    loaded = true;
    colourdlg::plain_with_scheme(t, "Printing\\SchemeName");
  }
  return t;
}

// The default of -1 has every bit set, so testing it against any of the COLOUR_ switches succeeds.
int colour_switches() { return config_int("Colours\\Settings", -1); }

bool scheme_preview_start(uint32_t key) {
  if (colourdlg::previewing()) return false;
  std::string name = scheme_of_hot_key(key);
  if (name.empty()) return false;
  ColourTable& t = colour_display();
  // The scheme goes over a copy of the present colours, which replaces the display table only once
  // the load has succeeded.
  ColourTable shown = t;
  if (scheme_load(name, shown, colourdlg::setting_on("Colours\\SingleBcol")) != SCHEME_LOADED) return false;
  t = shown;
  colourdlg::previewing() = true;
  return true;
}

bool scheme_preview_end() {
  if (!colourdlg::previewing()) return false;
  colourdlg::previewing() = false;
  // Nothing was saved when the preview began; the reset makes the next use read the configured
  // scheme from the settings again.
  colour_display_reset();
  return true;
}

bool scheme_preview_active() { return colourdlg::previewing(); }

void ColourDialog::open() {
  const ColourTable& t = colour_display();
  rows_.clear();
  // Headings get a colour too, so that row i always belongs to element i.
  for (const ColourElement& e : colour_elements()) rows_.push_back((e.background ? t.bg : t.fg)[e.code]);
  const char* name = settings_value("Colours\\SchemeName");
  scheme_ = name ? name : "";
  single_ = colourdlg::setting_on("Colours\\SingleBcol");
  idioms_ = colourdlg::setting_on("Colours\\ShowIdioms");
  hot_key_ = scheme_.empty() ? 0 : scheme_hot_key(scheme_);
  if (single_) colourdlg::fill_syntax_backgrounds(rows_, colourdlg::syntax_background(rows_));
}

std::string ColourDialog::choose_scheme(const std::string& name) {
  const char* v = settings_value(("Colours\\Schemes\\" + name + "\\Data").c_str());
  std::vector<SchemeRecord> records;
  if (!v || !*v || !scheme_decode(v, &records)) {
    scheme_.clear();
    hot_key_ = 0;
    return "There is an error with the selected scheme";
  }
  const auto& e = colour_elements();
  // Remembers which rows the scheme coloured. Row colours left from before must not survive as
  // Syntax backgrounds that the new scheme does not define.
  std::vector<bool> supplied(e.size(), false);
  for (const SchemeRecord& r : records)
    for (size_t i = 0; i < e.size(); ++i)
      if (colourdlg::takes_colour(e[i]) && e[i].code == r.code && e[i].background == r.background) {
        rows_[i] = r.colour;
        supplied[i] = true;
      }
  // Must follow the loop over the records, since the scheme may just have changed the Background
  // row. If it has no record for it, the row's earlier colour serves.
  Rgb back = colourdlg::syntax_background(rows_);
  for (size_t i = 0; i < colourdlg::kSyntaxRows && i < e.size(); ++i)
    if (e[i].background && (single_ || !supplied[i])) rows_[i] = back;
  scheme_ = name;
  hot_key_ = scheme_hot_key(name);
  return "";
}

std::string ColourDialog::hot_key_taken() const {
  // The chosen scheme is excepted from the search, otherwise its own stored key would count as a
  // conflict.
  return scheme_.empty() || hot_key_ == 0 ? std::string() : scheme_of_hot_key(hot_key_, scheme_);
}

void ColourDialog::store_hot_key(bool take_it) {
  if (scheme_.empty() || !scheme_exists(scheme_)) return;
  std::string other = hot_key_taken();
  if (!other.empty()) {
    if (!take_it) {
      hot_key_ = scheme_hot_key(scheme_);
      return;
    }
    // The other scheme gives up the key before this one stores it, so the two never hold it
    // together.
    scheme_set_hot_key(other, 0);
  }
  scheme_set_hot_key(scheme_, hot_key_);
}

bool ColourDialog::set_colour(size_t row, Rgb colour) {
  const auto& e = colour_elements();
  if (row >= e.size() || !colourdlg::takes_colour(e[row])) return false;
  if (single_ && row < colourdlg::kSyntaxRows && e[row].background) colourdlg::fill_syntax_backgrounds(rows_, colour);
  else rows_[row] = colour;
  return true;
}

void ColourDialog::set_single_background(bool on) {
  single_ = on;
  if (on) colourdlg::fill_syntax_backgrounds(rows_, colourdlg::syntax_background(rows_));
}

bool ColourDialog::scheme_exists(const std::string& name) {
  const char* v = settings_value(("Colours\\Schemes\\" + name + "\\Data").c_str());
  return v && *v;
}

std::string ColourDialog::save_as(const std::string& name) {
  // A backslash would split the settings key: for "a\b" the part after the first separator is
  // "b\Data", which scheme_names does not accept as a scheme's data entry.
  if (name.empty() || name.find_first_of("\\=\r\n") != std::string::npos) return "Invalid scheme name";
  std::vector<SchemeRecord> records;
  const auto& e = colour_elements();
  // Every row is written, headings included, in element order; scheme_load relies on no particular
  // count.
  for (size_t i = 0; i < e.size(); ++i) records.push_back({e[i].code, e[i].background, rows_[i]});
  scheme_save(name, records, scheme_hot_key(name));
  scheme_ = name;
  return "";
}

void ColourDialog::delete_scheme(const std::string& name) {
  if (name.empty()) return;
  // The closing backslash limits this to the one scheme: deleting "Dark" leaves "Dark2" alone.
  settings_replace_prefix(("Colours\\Schemes\\" + name + "\\").c_str(), "");
  if (name == scheme_) scheme_.clear();
}

void ColourDialog::apply() {
  ColourTable& t = colour_display();
  const auto& e = colour_elements();
  for (size_t i = 0; i < e.size(); ++i)
    if (colourdlg::takes_colour(e[i])) (e[i].background ? t.bg : t.fg)[e[i].code] = rows_[i];
  // With no scheme chosen the colours go into the display table only, and the empty name written
  // next configures plain black on white for the next load.
  if (!scheme_.empty()) save_as(scheme_);
  settings_write("Colours\\SchemeName", scheme_);
  settings_write("Colours\\SingleBcol", single_ ? "1" : "0");
  settings_write("Colours\\ShowIdioms", idioms_ ? "1" : "0");
  // The session's and the print colours start from the new ones.
  colourdlg::session_loaded() = false;
  // The print scheme may be the one just saved, and its loading also depends on the single
  // background setting.
  colourdlg::print_loaded() = false;
}

std::string rgb_text(Rgb c) {
  // Exactly room for the hash sign, six digits and the closing zero.
  char b[8];
  std::snprintf(b, sizeof b, "#%02X%02X%02X", c.r, c.g, c.b);
  return b;
}

bool rgb_of_text(const std::string& text, Rgb* out) {
  if (text.size() != 7 || text[0] != '#') return false;
  unsigned v[3];
  for (int k = 0; k < 3; ++k) {
    v[k] = 0;
    for (int j = 0; j < 2; ++j) {
      // Digit j of component k: in "#FF8000", k = 1 reads positions 3 and 4, "80", giving 8 * 16 +
      // 0 = 128.
      char c = text[static_cast<size_t>(1 + 2 * k + j)];
      int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
      if (d < 0) return false;
      v[k] = v[k] * 16 + static_cast<unsigned>(d);
    }
  }
  *out = Rgb{static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2])};
  return true;
}

}  // namespace tv::devtools
