// What running as a system service needs of the system: the service
// manager's notification socket, the control signals, the unit folder and
// its manager's command, and the daemon form of a run without a manager.
#pragma once
#include <string>
#include <vector>

namespace tv::platform {

// Sends one datagram to $NOTIFY_SOCKET (a path, or "@name" in the abstract
// namespace). False when there is none or the send fails.
bool notify_send(const std::string& text);
// Whether NOTIFY_SOCKET names a socket to tell.
bool notify_available();

// SIGTERM, SIGUSR1 and SIGUSR2 become control codes 1, 2 and 3: each is
// written as one byte to a pipe whose read end is returned (-1 on
// failure); the loop watches it.
int control_signals_install();
// The control codes waiting in the pipe (non-blocking), in arrival order.
std::vector<int> control_signals_take(int fd);

// Whether the process runs as the superuser.
bool is_superuser();
// Makes the folder and its parents (mode 0755); false on failure.
bool make_folders(const std::string& path);
// Runs argv (looked up along PATH) with its output on the interpreter's
// standard error and waits for it: its exit code, or -1.
int run_and_wait(const std::vector<std::string>& argv);
// Writes text to path through a file beside it renamed over it; false on
// failure (nothing is left behind).
bool write_file_replacing(const std::string& path, const std::string& text);
// Removes the file; false with errno when it could not be removed.
bool remove_file(const std::string& path);
// The current folder ("" when unknown).
std::string current_folder();
// Goes on as a daemon: a new session in the background, standard input
// from /dev/null; the starting process ends with 0. False when the fork
// failed (the run then goes on in the foreground).
bool daemonize();

}  // namespace tv::platform
