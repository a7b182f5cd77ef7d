// Keys and captions between the toolkit and the interpreter: the character
// and key number of a key event, and a caption's mnemonic mark.
#pragma once
#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace tv::gui::gtk3 {

// The character of a key (0 for none) and its key number. With Alt or
// Control held a key types nothing: it is a mnemonic or a command.
void key_codes(const GdkEventKey* k, int32_t* ch, int32_t* num);

// A caption's & marks its mnemonic: the toolkit's mark is _ (&& is an &),
// and a _ of the caption is doubled. The answer is UTF-8.
std::string mnemonic_text(const std::u32string& s);

}  // namespace tv::gui::gtk3
