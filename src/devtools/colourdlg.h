// The colour-scheme dialog without a window: the colours of the element
// rows (colour_elements(), four tabs), the scheme they came from, and the
// dialog's commands: choose a scheme, set a row's colour (a palette or the
// colour chooser picked it), single background, Save As, Delete, Apply.
#pragma once
#include <string>
#include <vector>

#include "devtools/colours.h"

namespace tv::devtools {

// The colours the session paints with ("display" set): black on white,
// then the configured scheme (Colours\SchemeName, Colours\SingleBcol)
// loaded over them. Loaded at the first use; Apply changes it.
ColourTable& colour_display();
// Forgets it, and the session and print sets (a settings file read again).
void colour_display_reset();
// The session window's colours ("session" set): the display set with the
// scheme Colours\SessionSchemeName loaded over it (unset or empty: the
// display set itself).
ColourTable& colour_session();
// The colours of printing in colour ("print" set): black on white with
// the scheme Printing\SchemeName loaded over them.
ColourTable& colour_print();
// What is painted in colour (Colours\Settings, default ¯1: all of it): the
// edit windows of functions, the session's input lines, the tracer, and
// of the input lines only the one typed into.
constexpr int COLOUR_EDITOR = 1, COLOUR_SESSION_INPUT = 2, COLOUR_TRACER = 4, COLOUR_CURRENT_INPUT_ONLY = 8;
int colour_switches();

// A scheme's hot key held down shows that scheme: start loads the scheme
// whose hot key is the key pressed (a key code word) into the display set
// (false, nothing changed, when no scheme has it or a preview runs
// already); end gives the configured colours back (false when no preview
// ran).
bool scheme_preview_start(uint32_t key);
bool scheme_preview_end();
bool scheme_preview_active();

class ColourDialog {
 public:
  // The rows take the display set's colours; the configured scheme and
  // options are chosen.
  void open();
  const std::vector<Rgb>& colours() const { return rows_; }
  const std::string& scheme() const { return scheme_; }
  bool single_background() const { return single_; }
  bool show_idioms() const { return idioms_; }
  // The hot key shown for the scheme chosen (a key code word, 0 none): the
  // scheme's own when it is chosen, then what the user sets. It is stored
  // by store_hot_key only.
  uint32_t hot_key() const { return hot_key_; }
  void set_hot_key(uint32_t key) { hot_key_ = key; }
  // Another scheme that has the hot key shown, empty when none does.
  std::string hot_key_taken() const;
  // The hot key shown becomes the chosen scheme's (nothing without a
  // scheme in the settings file). When another scheme has it: with
  // take_it that scheme's becomes none; without, nothing changes and the
  // scheme's own hot key is shown again.
  void store_hot_key(bool take_it);

  // Loads a scheme into the rows: each record colours the rows of its code
  // and kind; a Syntax background the scheme lacks takes the scheme's
  // Background. Empty on success, else "There is an error with the
  // selected scheme" (the rows stay, and no scheme is chosen).
  std::string choose_scheme(const std::string& name);
  // A row's colour; with single background a Syntax background row sets
  // every Syntax background. False for a row that takes no colour.
  bool set_colour(size_t row, Rgb colour);
  // On: every Syntax background takes the Background's colour.
  void set_single_background(bool on);
  void set_show_idioms(bool on) { idioms_ = on; }
  // The rows saved under a name, which becomes the scheme chosen; an empty
  // name or one with "\" or "=" is refused ("Invalid scheme name"). The
  // name's hot key stays as it was.
  std::string save_as(const std::string& name);
  // Whether a scheme of that name is in the settings file.
  static bool scheme_exists(const std::string& name);
  // The scheme goes from the settings file; when it was the one chosen,
  // none is.
  void delete_scheme(const std::string& name);
  // The rows into the display set, saved under the scheme chosen (when
  // there is one), and the choices written (Colours\SchemeName,
  // Colours\SingleBcol, Colours\ShowIdioms).
  void apply();

 private:
  std::vector<Rgb> rows_;
  std::string scheme_;
  bool single_ = false, idioms_ = false;
  uint32_t hot_key_ = 0;
};

// "#RRGGBB" and back (false for any other text).
std::string rgb_text(Rgb c);
bool rgb_of_text(const std::string& text, Rgb* out);

}  // namespace tv::devtools
