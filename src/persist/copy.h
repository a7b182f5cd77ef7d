// Copying names from a workspace file into the active workspace.
#pragma once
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

// )COPY, )PCOPY and ⎕CY.
void copy_install();

}  // namespace tv
