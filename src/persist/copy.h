// Copying names from a workspace file into the active workspace.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

enum CopyMode { COPY_COMMAND, COPY_PROTECTED, COPY_QUAD };

// Copies the names (every variable, label, function and operator when names
// is null) from the workspace file; a function that refers to anything tied
// to its workspace (a namespace, a handle) is reported as not copied. The commands print what happens
// and go on past a name they cannot copy; ⎕CY stops at the first (result
// -2) and prints nothing. -1 when the file is not found or refused.
int ws_copy(const std::u32string& ws, const std::vector<std::u16string>* names, CopyMode mode);

// The session namespace belongs to the session, not to a workspace: its
// names are carried across a load or a clear. session_image takes an image
// of the workspace that is about to go when the session namespace holds
// any name (else it stays empty); session_names_carry gives the workspace
// now in place a fresh session namespace holding the variables, functions
// and operators taken from it (a namespace or a value tied to the old
// workspace stays behind).
std::vector<uint8_t> session_image();
void session_names_carry(const std::vector<uint8_t>& image);

// )COPY, )PCOPY and ⎕CY.
void copy_install();

}  // namespace tv
