// Start-up: configuration of the workspace size, reservation, clear workspace.
#pragma once
#include <cstdint>
#include <string>

namespace tv {

// Parse a MAXWS value: digits with an optional K, M, G or T (no suffix: K).
// Returns false for text that is not such a value or that overflows.
bool parse_size(const std::string& text, uint64_t* bytes);

// Read MAXWS from the command line (MAXWS=value) or the environment; a bad
// or out-of-range value is reported and ends the process with exit code 1.
uint64_t startup_maxws(int argc, char** argv);

int interpreter_main(int argc, char** argv);

}  // namespace tv
