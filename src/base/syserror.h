// System errors: impossible internal states, and faults of the interpreter
// itself. The report names the number and the system's error number; an
// aplcore file is written (the settings decide), the event log hears of it,
// and the process ends with exit code 3. Tests may install a catcher.
//
// The aplcore: a workspace image of the main arena as it lies (the pointer
// base is the arena's start, so the words are stored unchanged; free blocks
// keep what they held), then a text block of facts for the maintainers, each
// item preceded by "!". )COPY reads the image when it is sound; the text
// block after it is passed over.
#pragma once
#include <signal.h>

#include <cstdint>

namespace tv {

struct SysErrorTrap {
  int number;
  int code;
};

// When set (by ws_check_trapped and by tests), syserror throws SysErrorTrap
// instead of ending the process.
extern int g_syserror_trapped;

[[noreturn]] void syserror(int number, int code = 0);

// Told of a system error before the process ends (the remote development
// environment hears of it and its token file goes).
extern void (*g_syserror_hook)(int number, int code);

// Takes over the faults no guard takes (system error 999, or the setting
// PassExceptionsToOpSys passes them on) and loads the stack unwinder. Called
// once at start-up.
void syserror_prime();

// The text block of an aplcore starts with this line.
inline constexpr char kAplcoreText[] = "\n========================== Interesting Information\n";

// Writes an aplcore to path (the system error's number and errno go into
// its text). Whether it was written.
bool write_aplcore(const char* path, int code, int err, int sig = 0, siginfo_t* si = nullptr,
                   void* uc = nullptr);

// The workspace dump of DumpWS: an aplcore of the running session (number
// 993) written to a new file beside name, which takes the name only when
// whole and only when no file has it (a "*" in name numbers it as below).
// Whether it was written.
bool dump_workspace(const char* name);

// The aplcore's name: APLCORENAME's numbering rule applied to name (a
// name with one "*" in its file part becomes the folder, the prefix, one
// more than the highest number of the files that are prefix, digits and
// suffix, then the suffix; the oldest of them goes when MAXAPLCORES of them
// are there). Into out (cap bytes).
void aplcore_number_name(const char* name, char* out, size_t cap);

// The event log: category 1 and 2 information, 3 warning, 4 and 5 error,
// written when the level (TARVOK_EVENTLOGGINGLEVEL) is above 0; to the system
// log with the ident TARVOK_EVENTLOGNAME or "Tarvok APL", or appended to the
// file EVENTLOG_FILE.
void eventlog_report(int category, const char* text);

// The build identifier: the XOR checksum of the program's file, made the
// first time it is asked for.
uint32_t build_id();
// A bound program's stored identifier, when not 0, is the build identifier.
void build_id_set_bound(uint32_t id);
// The workspace's text "BuildID=" and the identifier in eight lower-case hex
// digits (24 bytes, zero-padded, in six plain system words), saved with it.
void build_id_vector_set();

}  // namespace tv
