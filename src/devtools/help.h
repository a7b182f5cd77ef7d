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

void help_install();

}  // namespace tv::devtools
