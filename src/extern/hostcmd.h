// Host commands: ⎕SH and ⎕CMD (one handler; with a left argument they start
// an auxiliary processor), the two-item ⎕CMD that starts a program on its
// own, and )SH and )CMD.
//
// A command is the user's own shell line: it runs as /bin/sh -c COMMAND (or,
// with the setting cmd_prefix, as prefix + command + cmd_postfix split into
// words by quote rules, without a shell) in a process group of its own, its
// standard output on a pipe read through the event loop. Standard input and
// error are the interpreter's. An interrupt ends the command (weak: SIGINT,
// strong: SIGTERM to its group) and the lines read so far are the output; a
// strong interrupt is then reported as INTERRUPT. No child is left a zombie.
#pragma once
#include <string>
#include <vector>

#include "ws/ws.h"

namespace tv {

// The words a command runs as: /bin/sh -c command, or the cmd_prefix form.
std::vector<std::string> command_words(const std::string& command);
// Splits a line into words: blanks separate, '…' quotes literally, "…"
// quotes with \ escaping ", \ and $, and a \ outside quotes escapes the next
// character. False when a quote is left open.
bool split_words(const std::string& line, std::vector<std::string>* words);

// )SH and )CMD with a command: writes its output into the session line by
// line. Returns "" when all went well, "line too long" for a line past 2048
// characters (the reading stops there), and an empty text for a command that
// could not be started is reported as such by the caller (*started false).
std::string shell_to_session(const std::string& command, bool* started);

// Runs the program argv (no shell) as a command is run, handing each line of
// its output to on_line: its exit code once it ended, -1 when it could not
// be started or read, or was ended by an interrupt (which is given back).
int run_program(const std::vector<std::string>& argv, void (*on_line)(const std::string& line));

// A vector of character vectors (an empty one has the prototype '').
Ref text_lines_pocket(const std::vector<std::u32string>& lines);

// Installs ⎕SH, ⎕CMD and the system commands' shell.
void hostcmd_install();

}  // namespace tv
