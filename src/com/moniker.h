// File monikers of OLEClient objects (moniker.cpp).
#pragma once
#include <string>

#include "com/abi.h"

namespace tv::com {

// Does the display name name a file? (It holds a '/': class names and
// identifiers never do.)
bool is_file_display_name(const std::u32string& text);
// Binds the file the display name names (relative to the current folder):
// its running object, else an object of the class registered for its
// extension loaded from it through IPersistFile, which then runs for the
// file. S_OK with *disp (a new reference), *clsid its class and *bound the file's absolute
// name, to be handed to file_moniker_released when the client goes; else
// MK_E_CANTOPENFILE (no such file), MK_E_INVALIDEXTENSION (no class for its
// kind), MK_E_INTERMEDIATEINTERFACENOTSUPPORTED (the object loads no file),
// or the failure of the class object, the creation or the load.
HResult bind_file_moniker(const std::u32string& text, void** disp, Guid* clsid, std::string* bound);
// A client bound to the file has gone: the running object goes with the last.
void file_moniker_released(const std::string& file);

}  // namespace tv::com
