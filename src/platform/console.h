// The console and the standard streams: terminal tests, the terminal's
// working modes, character reading and writing with text encodings,
// redirection of descriptors and shell commands.
//
// Characters travel as code points. Reading gives 13 for any line end and
// STREAM_END at the end of input (a NUL byte is character 0); writing 13
// writes the stream's line end ("\n").
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tv::platform {

// ---- descriptors -------------------------------------------------------------
bool fd_is_terminal(int fd);
bool fd_is_valid(int fd);
// Two descriptors reach one file, pipe or device.
bool fd_same_file(int a, int b);
// Write all n bytes; false when the stream refused (errno tells why).
bool fd_write_all(int fd, const void* src, size_t n);

// Redirection. mode 0 reads, 1 writes (create, truncate), 9 appends.
// Returns false when the file cannot be opened or duplicated.
bool fd_redirect(const char* path, int fd, int mode);
bool fd_duplicate(int from, int to);
void fd_close(int fd);
// One read of at most n bytes: the count, 0 at the end, -1 with errno set.
long fd_read_some(int fd, void* buf, size_t n);
// Descriptors 0 to 2 that do not exist are opened on the null device, so
// later writes and reads never meet a closed standard descriptor.
void streams_ensure_standard();

// ---- encodings ----------------------------------------------------------------
enum StreamEncoding : int { ENC_UNKNOWN = 0, ENC_ASCII = 1, ENC_UTF8 = 2, ENC_UTF16 = 3 };

// The character reader of a descriptor (0 to 10). The encoding of a file is
// detected from its first bytes (FF FE: UTF-16 little-endian; EF BB BF:
// UTF-8 without the mark; else UTF-8 from the first byte); a pipe or a
// terminal is UTF-8. CR, LF, CR LF and LF CR each give one 13; CR CR and
// LF LF give two. U+FEFF is skipped. Returns STREAM_END at the end of input
// and -1 when a read was interrupted by a signal (nothing consumed).
constexpr int32_t STREAM_END = -2;
int32_t stream_read_char(int fd);
// Whether the next stream_read_char of fd starts without reading the
// descriptor (bytes are buffered, or its end was seen).
bool stream_buffered(int fd);
// Forget what stream_read_char buffered for fd (tests reuse descriptors).
void stream_reset(int fd);
// Encode one code point for fd (13: the line end). Output is written a line
// at a time (and before any input is read, and at exit). False on a short
// write.
bool stream_write_char(int fd, uint32_t c);
// Bytes written at once, after whatever waits for fd.
bool stream_write_bytes(int fd, const void* src, size_t n);
// Writes whatever waits for every stream.
void streams_flush();
// Set the encoding by name ("UTF-8", "UTF-16", "ASCII", "UNKNOWN") for fd or,
// with fd -1, for every stream. Returns the encoding number, -1 for an
// unknown name or a descriptor above 10.
int stream_set_encoding(int fd, const char* name);

// ---- the console --------------------------------------------------------------
// Choose the console: the first of descriptors 0, 2 and 1 that is a terminal,
// and remember its mode. Returns the descriptor or -1 when there is none.
int console_init();
int console_fd();
// Character-at-a-time mode without echo and without signal keys (the line
// editor reads Ctrl-C as a key); output processing stays on.
void console_raw();
// Back to the mode saved by console_init.
void console_restore();
// One byte from the console: 0..255, -1 at the end, -2 when a signal
// interrupted the wait.
int console_read_byte();
// Whether a byte can be read within ms milliseconds (a key sequence's
// bytes arrive together: a lone escape byte is a key of its own).
bool console_byte_ready(int ms);
// Columns of the console window (80 when unknown).
int console_columns();

// ---- processes ------------------------------------------------------------------
// Run a command through the shell with the terminal; returns its exit status.
int shell_run(const std::string& command);

// The file of this program (empty when unknown).
std::string program_path();
// The words this process was started with, the program as it was named
// first (empty when unknown).
std::vector<std::string> process_arguments();
// The user's home folder and configuration folder ($XDG_CONFIG_HOME or
// ~/.config); empty when neither is known.
std::string config_home();
// Create a file for writing, truncated, readable and writable by its owner
// only. Returns the descriptor or -1.
int file_create_private(const char* path);
// Read a small text file whole into out: READ_OK, READ_MISSING (no such
// file), READ_NOT_REGULAR (a folder, a device, a pipe …: never waited on),
// READ_TOO_LARGE (more than limit bytes) or READ_FAILED.
enum ReadResult : int { READ_OK, READ_MISSING, READ_NOT_REGULAR, READ_TOO_LARGE, READ_FAILED };
int file_read_small(const char* path, size_t limit, std::string* out);
// Flush a descriptor's data to its device.
void fd_sync(int fd);
// The account name of the user running the process ("" when unknown).
std::string account_name();
// Wall-clock time in nanoseconds since 1970.
int64_t wall_clock_ns();

}  // namespace tv::platform
