// Help on a word: the word is classed (an APL symbol, a ⎕-name, a control
// keyword, a system command, a GUI object type, property or event) and
// turned into a topic path; a topic is the page
// $TARVOKHELPDIR/<topic>.html (the installation folder when TARVOKHELPDIR
// is unset). I-beam 911 answers the page a word's help would open.
#pragma once
#include <string>

namespace tv::devtools {

// "Language/Symbols/Rho" for ⍴, "Language/System Functions/NC" for ⎕nc,
// "Language/Control Structures/If" for :if, "Language/System Commands/load"
// for )LOAD, "GUI/Objects/Form", "GUI/Properties/Caption",
// "GUI/MethodOrEvents/Select" (onSelect too); empty for any other word.
std::u32string help_topic(const std::u32string& word);
// The page of a topic (empty for an empty topic).
std::u32string help_page(const std::u32string& topic);

// The word of a line that help is asked for at column `col`: the APL
// symbol there, or the name, ⎕-name, :keyword or )command that holds the
// column (empty on a blank or past the end).
std::u32string help_word(const std::u32string& line, size_t col);
// Opens the page of a word's topic with `xdg-open` (looked up along PATH)
// and answers what the status line says: the page opened, "No help for
// WORD", or why it could not be opened.
std::u32string help_open(const std::u32string& word);

void help_install();

}  // namespace tv::devtools
