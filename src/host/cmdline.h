// Splitting the command line into the interpreter's words, and the
// redirections of the standard streams that the line asks for.
#pragma once
#include <string>
#include <vector>

namespace tv {

enum CmdlineResult : int {
  CMDLINE_OK = 0,
  CMDLINE_SYNTAX = 1,     // ends start-up with exit code 1, no message
  CMDLINE_REDIRECT = 2,   // a file could not be opened or duplicated
};

// Appends the plain words of line to args (any number of them) and carries
// out its redirections at once: "<f" and "n<f" read, ">f", "n>f" and "n> f"
// write, ">>f" appends, "n>&m" duplicates, "n>&-" closes. Words that hold
// "=" are settings, read later by the configuration lookup, and are not
// passed on. On CMDLINE_REDIRECT, *failed names the file.
CmdlineResult cmdline_split(const std::string& line, std::vector<std::string>* args, std::string* failed);

}  // namespace tv
