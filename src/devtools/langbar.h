// The Language Bar's elements: one button per APL character, kept in the
// settings file under "LanguageBar\Elements\NNN:NAME\" ("av char",
// "display", "description", "help topic" and "help text", the help text's
// lines joined by "\n"). The installed set ships as
// docs/languagebar.settings in the same form; reverting copies it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv::devtools {

struct LangBarElement {
  std::string key;            // "002:rho", or "name" without a number; "<blank>" for a spacer
  char32_t character = 0;
  std::u32string display;     // typed by a click; empty for a spacer
  std::u32string description; // the tip's title
  std::u32string help_topic;
  std::u32string help_text;   // lines each ended by CR LF
  bool spacer = false;
};

// The key names' order: by the number before the colon (a name with a
// colon before one without), names without colons without regard to case;
// equal keys keep their order.
void langbar_sort(std::vector<LangBarElement>& elements);
// The elements of a settings-file text (lines NAME=value under
// "LanguageBar\Elements\"), sorted. A value of another element name or a
// malformed line is passed over; an element without a character is no
// button and is left out unless it is a spacer.
std::vector<LangBarElement> langbar_parse(const std::string& text);
// The settings-file lines of the elements, numbered 2, 4, 6 … in list order
// ("LanguageBar\Elements\002:y\…").
std::string langbar_lines(const std::vector<LangBarElement>& elements);
// The key names the elements are saved under, in order.
std::vector<std::string> langbar_saved_keys(const std::vector<LangBarElement>& elements);

// The bar's edits (the caller saves the list): a spacer put in front of
// element `at` (at the end when past it); the element `from` moved in front
// of the element `to`, unless `to` is past the end, `from` itself or the
// element right after it (false: nothing moved).
void langbar_insert_spacer(std::vector<LangBarElement>& elements, size_t at);
bool langbar_move(std::vector<LangBarElement>& elements, size_t from, size_t to);

// From and into the settings file; the defaults from a file of the same
// form (the installed docs/languagebar.settings). Saving replaces every
// element of the file.
std::vector<LangBarElement> langbar_load();
void langbar_save(const std::vector<LangBarElement>& elements);
std::vector<LangBarElement> langbar_defaults(const std::string& path);
// The installed set: languagebar.settings beside the program, else in the
// source tree's docs/ (empty when neither is there).
std::vector<LangBarElement> langbar_installed();
// The bar the session shows: the elements of the settings file (the
// machine's defaults taken in first, once a process), else the installed
// set.
std::vector<LangBarElement> langbar_current();

// The tip of a button: its description as the title, then
// "\r\nKeyboard: Alt+r\r\n\r\n" (the character key that types it, or "Not
// available on this layout") and the help text, at most 1024 characters.
std::u32string langbar_tip(const LangBarElement& e);
// The keys as the remote IDE asks for them: one <LanguageBarElement> each
// with the description and help text in Base64 of UTF-8 and the character
// code in decimal.
std::string langbar_xml(const std::vector<LangBarElement>& elements);

}  // namespace tv::devtools
