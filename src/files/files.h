// Component files as the rest of the interpreter sees them: installation,
// the subsystem event hook and the directory scan of ⎕FLIB.
#pragma once
#include <string>
#include <vector>

namespace tv {

// Installs the ⎕F functions, ⎕FNUMS, ⎕FNAMES, ⎕FAVAIL, the default-property
// I-beams and the event hook.
void component_files_install();
// The names of the component files in a folder (entries whose first bytes
// are a component-file header), hidden entries left out, in the order the
// system lists them.
std::vector<std::u32string> component_files_in(const std::u32string& dir);
// Puts the component files' routine in the subsystem event table.
void component_files_event_install();
// The number of ties this process holds with ⎕FHOLD.
int component_files_held();

}  // namespace tv
