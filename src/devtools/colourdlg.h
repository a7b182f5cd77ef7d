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
// Forgets it (a settings file read again).
void colour_display_reset();

class ColourDialog {
 public:
  // The rows take the display set's colours; the configured scheme and
  // options are chosen.
  void open();
  const std::vector<Rgb>& colours() const { return rows_; }
  const std::string& scheme() const { return scheme_; }
  bool single_background() const { return single_; }
  bool show_idioms() const { return idioms_; }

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
  // name or one with "\" or "=" is refused ("Invalid scheme name").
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
};

// "#RRGGBB" and back (false for any other text).
std::string rgb_text(Rgb c);
bool rgb_of_text(const std::string& text, Rgb* out);

}  // namespace tv::devtools
