// Configuration: every setting is read by name through one lookup.
//
// The road of a name: a lookup hook a host program may install, the command
// line (NAME=value, also -NAME=value and /NAME=value, the name compared
// without regard to case), the process environment, the settings file, and
// last the built-in defaults. The settings file is
// $XDG_CONFIG_HOME/tarvok/settings (or ~/.config/tarvok/settings), or the
// file that INIFILE names; it holds lines NAME=value, and lines whose first
// non-blank character is "#" are comments.
//
// Results point into one process-wide buffer: copy them before the next
// lookup. Texts are UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tv {

// ---- the stored command line ---------------------------------------------------
// The words after the program name joined by blanks, a word that holds a
// blank or tab quoted (a setting's value after its "="), so that the line
// reads as the words were given.
std::string command_line_from_args(int argc, char** argv);
void config_set_command_line(const std::string& line);
const std::string& stored_command_line();

// ---- the run-time option word ----------------------------------------------------
constexpr uint32_t RT_NO_WINDOW_SESSION = 0x2;  // bit 1: console input and output
constexpr uint32_t RT_NO_SESSION_UI = 0x8;      // bit 3: no session at all, no settings file
constexpr uint32_t RT_QUIET = 0x10000;
constexpr uint32_t RT_RUNTIME_APP = 0x40000;
extern uint32_t g_runtime_flags;
bool session_disabled();
// The interpreter was started by the remote development environment
// (VORN_SPAWNED begins with 1; read once).
bool vorn_spawned();
// "Created: Mon DD YYYY at HH:MM:SS", when this interpreter was built.
const char* build_created_text();

// ---- lookup ------------------------------------------------------------------------
using ConfigHook = const char* (*)(const char* name);
extern ConfigHook g_config_hook;  // no part of the system installs one

const char* getconfig(const char* name);
// The lookup without the hook and with only non-empty defaults.
const char* config_lookup(const char* name);
// MAXWS of the command line; else, inside a host program (g_hosted), the
// setting Embedded\HOST\MAXWS of the settings file, HOST the host's
// program name without its folder (each host program its own size). Into
// buf as cmdline_value; 0 when neither gives one (the rest of the lookup
// then goes on).
size_t embedded_maxws(char* buf, size_t size);
// The value of NAME=value on the stored command line into buf (at most
// size - 1 bytes, terminated); the length, 0 when absent or empty.
size_t cmdline_value(const char* name, char* buf, size_t size);
// Decimal value (leading blanks, a sign, digits up to the first other
// character; 0 when none); def when the lookup finds nothing or an empty text.
int config_int(const char* name, int def);
// The value, or def when there is none, into buf of cap bytes: at most
// cap - 1 bytes and always terminated. Returns the length copied.
size_t config_str(const char* name, const char* def, char* buf, size_t cap);
// The built-in default of a name (null when the table has no row for it).
const char* config_default(const char* name);
// A file setting that names no file: "nul" (any case) or an empty text.
bool config_names_no_file(const char* value);

// ---- the settings file -----------------------------------------------------------------
// The path in use (empty when settings are off: the session is disabled or no
// home folder is known). Fixed at the first access.
const std::string& settings_path();
// Forget the loaded file and the path (tests, and a changed INIFILE).
void settings_reload();
// NAME=value into the settings file, replacing a line of that name and
// keeping the others, their comments and order (nothing when settings are
// off). The file is written beside and renamed over the old one.
void settings_write(const std::string& name, const std::string& value);
// Why the settings file cannot be used (it is not a regular file, or is
// larger than 1 MB) as the start-up failure report; empty when it can.
std::string settings_problem();
// The value of a name in the settings file (case-insensitive), or null.
const char* settings_value(const char* name);
// Every setting of the file whose name begins with prefix (upper case), as
// upper-case name and value, in name order.
std::vector<std::pair<std::string, std::string>> settings_with_prefix(const char* prefix);
// The same with each name as the file writes it, in the file's order (the
// first line of a name).
std::vector<std::pair<std::string, std::string>> settings_entries_with_prefix(const char* prefix);
// Every line whose name begins with prefix (without regard to case) goes;
// `lines` (NAME=value, each ended by a line feed) end the file instead.
void settings_replace_prefix(const char* prefix, const std::string& lines);

// ---- start-up sizes ---------------------------------------------------------------------
// Decode a size setting: digits with an optional unit K, M, G (and a trailing
// B or b); no unit means unit. False for a bad value: anything else (a sign,
// an exponent, a stray character), a unit that never fits, digits that
// overflow, a product beyond 32 bits. A missing or empty value gives def; a
// value below min gives min.
bool config_size(uint64_t min, uint64_t def, char unit, const char* name, uint64_t* out);
// The scanner for start-up values: blanks and tabs are dropped, "#" starts a
// comment, a line feed ends the text. False when more than limit characters
// would be kept.
bool startup_scan(const char* text, size_t limit, std::string* kept);

// "N KB" up to 1 MB, else "N MB".
std::string format_size(uint64_t bytes);

// ---- settings read once at start-up (host/startup.cpp) -----------------------
extern int g_max_threads;      // APL_MAX_THREADS: worker threads of the primitives
extern int g_min_parallel;     // APL_MIN_PARALLEL: the size from which they split work
extern int g_structural_mode;  // TARVOK_5977
extern int g_net_mode;         // TARVOK_12021
extern int g_flock_yield, g_flock_pause;
// The interpreter runs inside a host program (libtarvok.so): a failed start
// throws this to the host's entry point rather than ending the process.
extern bool g_hosted;
struct HostedStartFailed {
  int code;
};

}  // namespace tv
