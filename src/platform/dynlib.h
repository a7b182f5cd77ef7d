// Shared libraries: opening, looking up entry points, closing.
//
// Every call goes through the one table of system calls (platform/sys.h)
// so that a test can make any of them fail. Nothing here raises an APL error: a failure returns
// null (or false) and leaves the loader's text for dl_error_text.
#pragma once
#include <string>

namespace tv::platform {

// Opens a library with every symbol bound at once and none made global
// (a name without a '/' is searched for as the loader does, never in '.').
// On failure *error holds the loader's text and *cause (when given) the
// system error it stands for: ENOENT for a file that is not there, EISDIR,
// EACCES, EIO and the like as the loader met them, ENOEXEC for a file that
// is no library of this machine.
void* dl_open(const char* file, std::string* error, int* cause = nullptr);
// The address of an entry point, or null.
void* dl_symbol(void* handle, const char* name);
void dl_close(void* handle);
// Whether the library is loaded in the process now (nothing is loaded).
bool dl_is_loaded(const char* file);
// The file of the loaded object (program or library) that holds the
// address, as the loader opened it; empty when none does.
std::string dl_file_of(const void* address);
// The absolute file of the shared library that holds the address, as the
// loader found it; empty when the program itself holds it (or the library
// was opened by a relative name).
std::string dl_library_of(const void* address);

}  // namespace tv::platform
