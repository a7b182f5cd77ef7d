// The turnaround sequence (I-beam 8835): bytes written to a descriptor each
// time the interpreter turns round to wait for input (the prompt, ⍞ and ⎕
// input, ⎕SR, host commands). Only a terminal, a pipe or a socket takes
// them: a regular file (a tied file among them) is refused.
#pragma once
#include <string>

namespace tv {

// The setting: off, or the descriptor and its bytes.
struct Turnaround {
  bool on = false;
  int fd = -1;
  std::string bytes;
};
const Turnaround& turnaround();
void turnaround_set(const Turnaround& t);
// Whether the descriptor may take the bytes.
bool turnaround_fd_ok(int fd);
void turnaround_install();

}  // namespace tv
