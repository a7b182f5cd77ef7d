// Start-up: the road from the process's start to the engine. The command
// line is split (settings, redirections, option words), the start-up sizes
// are read, the option letters and the start-up environment values are
// checked (all problems are collected and reported together), the workspace
// is reserved, the console and the interrupt key are set up, the session is
// installed, and the engine runs the top level until it ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tv {

// ---- start-up sizes -------------------------------------------------------------
struct StartupSizes {
  std::string install_folder;
  uint64_t maxws = 0;
  uint64_t maxwp = 0;
  uint64_t ws_base_address = 0;
};
// Read TARVOK, MAXWS and APL_WS_BASEADDR. Returns null, or the name of the
// first bad value (the caller ends start-up with the bad-value report).
const char* startup_params(StartupSizes* out);
// "Tarvok APL could not initialise because of a bad startup value for NAME."
// (for MAXWS, a second line says what it takes).
std::string bad_value_message(const char* name);

// Start-up flags, fixed before the engine starts.
struct StartupFlags {
  int session = 2;  // "+s" 1, "-C" 0, 2 not given
  int quit = 2;     // "+q" 1, "-q" 0, 2 not given
  bool show_banner = true;
  bool no_latent = false;
  bool alt_keys = false;
  bool session_nofocus = false;
  bool navigate = false;
  bool f64 = false;
  bool embedding = false;  // "-Embedding": serves exported classes to other processes
  uint32_t debug_flags = 0;
  std::string qa_script;  // "-Dq": the test-script mode's script
  std::string ws_name;    // the last word that begins with neither "+" nor "-"
};

// Start-up problem bits, in the order of the report.
constexpr uint32_t SP_FCREATE_C = 0x1, SP_FCREATE_J = 0x2, SP_FCREATE_CJ = 0x4, SP_FAST_FCHK = 0x8,
                   SP_FLOCK = 0x10;


// Scan the argument list from its second word (the first is "apl").
void scan_options(const std::vector<std::string>& args, StartupFlags* f);
// A decimal setting in low..high: 0 and out untouched when unset; -1 when the
// text is empty, not wholly a number, or out of range; else 0 with out set.
int read_int_config(const char* name, int* out, int low, int high);
void read_thread_settings(int cpus);
// APL_FCREATE_PROPS_C and _J, APL_FLOCK_YIELD and _PAUSE, TARVOK_5977 and
// TARVOK_12021: the problem bits found.
uint32_t startup_env_problems();
// "Tarvok APL could not initialise because A, B and C." for the bits.
std::string startup_report(uint32_t problems);

// End the process: the console's mode is restored first. Inside a host
// program (g_hosted) it throws HostedStartFailed (base/config.h) to the
// host's entry point instead: only start-up calls it.
[[noreturn]] void apl_exit(int code);

int interpreter_main(int argc, char** argv);
// The start-up of interpreter_main up to the engine, the command line set
// (config_set_command_line): true when the top level is ready to run;
// false when the process already did its work (an isolate), *ended its
// exit code.
bool interpreter_prepare(int* ended);
// After the top level ended with the code: the subsystems let go, the
// sessions close, the console is restored. The exit code.
int interpreter_leave(int code);

}  // namespace tv
