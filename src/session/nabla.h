// The line-mode ∇ editor of the character-mode session.
#pragma once
#include <string>

namespace tv {

// Opens the editor on the ∇ line (a function's name, or a new header, with
// optional bracket commands and a closing ∇) and runs it to the close.
void nabla_edit(const std::u32string& text);
// True while the editor runs.
bool nabla_active();
// Lets the session hand ∇ lines to the editor.
void nabla_install();

}  // namespace tv
