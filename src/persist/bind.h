// Bound programs: the options a workspace keeps for binding (a 5756-byte
// record in system word 92, saved with it) and the writers of bound
// executables: a copy of this interpreter (type 5) or of the small launcher
// tarvok-bound (type 3) with the workspace and its resources appended
// (persist/bound.h). The target is written beside itself and renamed over
// the old file only when complete.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tv {

struct BindOptions {
  std::u16string target;        // the bound file
  std::u16string text;          // the Bind method's fifth argument (kept only)
  std::u16string command_line;  // stored in the bound file
  std::u16string icon;          // an .ico file
  std::u16string key_file;      // a .NET assembly's strong-name key file
  uint32_t flags = 12;
  int32_t type = -1;
  int32_t isolation = 0;  // a .NET assembly's isolation mode, 0 to 3
};

constexpr uint32_t BIND_OPTIONS_BYTES = 5756;

// The type's code from its name ("" is 2, unknown -1).
int bind_type_code(const std::u16string& name);

// The workspace's record (false, with the defaults in *out, when it has
// none that is sound), and storing one.
bool bind_options_get(BindOptions* out);
void bind_options_put(const BindOptions& o);

// The version table of a type (key, value) from system word 93: a 7-item
// vector, one item per type, each empty or a 2-column matrix of texts. A
// word holding anything else is replaced by seven empty items, except that a
// lone table (the older form) becomes items 0, 1 and 3. An empty or unsound
// item gives the type's default keys.
using VersionRows = std::vector<std::pair<std::u32string, std::u32string>>;
VersionRows bind_version_rows(int type);
void bind_versions_upgrade();
// The version dialog's OK: the rows become the type's table (0 to 6).
void bind_version_rows_put(int type, const VersionRows& rows);

// Writes the bound file: 1 done, 0 failed (*why says which step), -1 no
// latent expression (nothing written). Types 3 and 5 are built, type 2 (a
// library) through g_bind_library when the .NET interface set it, types 0
// and 1 (in-process servers: a copy of libtarvokstub.so) and 4 (a server
// program: a copy of this interpreter, its classes served to other
// processes) when g_bind_register is set; the others give 0.
int bind_dispatch(const BindOptions& o, std::string* why);
// Writes the workspace's classes as a .NET assembly file: 1 done, 0 failed.
extern int (*g_bind_library)(const std::u16string& target, std::string* why);
// Registers the servers of the workspace as those of the server file just
// written (type 0, 1 or 4; set by the COM runtime, which makes those types
// available): false when a registration failed. A server program (type 4)
// keeps the name its classes are known by (g_bind_server_name's answer
// for its target), so that it serves them under the identifiers registered.
extern bool (*g_bind_register)(const std::string& target, int type);
extern std::string (*g_bind_server_name)(const std::string& target);
// What an in-process server file (type 0 or 1) about to be written at
// target carries (set by the COM runtime): the type library of the
// workspace's servers as the file's, and its controls' toolbox bitmaps
// (numbered from 1000). The step that failed is named in *step.
extern bool (*g_bind_server_data)(const std::string& target, std::vector<uint8_t>* typelib,
                                  std::vector<std::vector<uint8_t>>* bitmaps, std::string* step);

}  // namespace tv
