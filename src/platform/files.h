// Files, directories, descriptors and error texts: the operating-system side
// of the wide-string file helpers.
//
// Names arrive as NUL-terminated UTF-16 and are handed to the kernel as UTF-8
// (a surrogate pair becomes one 4-byte sequence; a lone surrogate becomes
// U+FFFD, since it names no character). Results that are names come back as
// UTF-16. Nothing here raises an APL error: failures are the kernel's results
// with the error number left in errno (Linux numbers, which agree with the
// ones the interpreter tests for: 2, 4, 11, 24, 28).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tv::platform {

// Open flags as the interpreter writes them; translated to the kernel's.
enum OpenFlag : int {
  FO_RDONLY = 0x0000,
  FO_WRONLY = 0x0001,
  FO_RDWR = 0x0002,
  FO_APPEND = 0x0008,
  FO_CREAT = 0x0100,
  FO_TRUNC = 0x0200,
  FO_EXCL = 0x0400,
  FO_TEXT = 0x4000,    // no newline translation here: accepted, ignored
  FO_BINARY = 0x8000,  // likewise
};

// Access modes of os_access.
enum AccessMode : int { FA_EXISTS = 0, FA_WRITE = 2, FA_READ = 4 };

// Status of a file (mode bits as the kernel reports them).
struct FileStat {
  uint64_t size;
  uint32_t mode;
  uint32_t nlink;
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
};
bool stat_is_dir(const FileStat& st);

// UTF-16 <-> UTF-8.
std::string utf16_to_utf8(const char16_t* s);
// Converts into dst of cap units (cap >= 1), always terminated, never
// splitting a pair. Returns the units written before the terminator.
size_t utf8_to_utf16(char16_t* dst, size_t cap, const char* s);

int os_access(const char16_t* path, int mode);
int os_stat(const char16_t* path, FileStat* out);
int os_remove(const char16_t* path);
// A name for a new temporary file in TMPDIR (else /tmp), from the template
// prefix + "XXXXXX" made unique by mkstemp; the file mkstemp made is removed
// again, so the caller creates it exclusively. Empty on failure (errno set).
std::u16string os_temp_name(const char* prefix);
int os_rename(const char16_t* from, const char16_t* to);
// A rename that fails with EEXIST when the target exists (never replaces).
int os_rename_noreplace(const char16_t* from, const char16_t* to);
FILE* os_fopen(const char16_t* path, const char* mode);
FILE* os_fdopen(int fd, const char* mode);
// pmode is used only when flags hold FO_CREAT.
int os_open(const char16_t* path, int flags, int pmode);
// Opens a regular file for reading, never waiting on what is not one (a
// fifo with no writer, a device): that is refused with errno EINVAL. A file
// that cannot be opened or looked at keeps the system's errno.
int os_open_regular(const char16_t* path);
int os_close(int fd);
int os_chdir(const char16_t* path);
// The current directory into buf of n units; null when it does not fit.
char16_t* os_getcwd(char16_t* buf, size_t n);
// The absolute name of an existing file (UTF-8), links resolved; "" when
// it does not resolve.
std::string os_real_path(const std::string& path);

// Descriptors.
long os_read(int fd, void* dst, size_t n);
// Reads at a position without moving the file's own.
long os_pread(int fd, void* dst, size_t n, uint64_t at);
long os_write(int fd, const void* src, size_t n);
int os_fstat(int fd, FileStat* out);
int os_fsync(int fd);
int os_fchmod(int fd, uint32_t mode);
int os_ftruncate(int fd, uint64_t length);
// Flushes a folder's entries (after a rename into it): -1 with errno when
// the folder could not be opened, synchronised or closed.
int os_fsync_dir(const char16_t* dir);
// The process's file-creation mask.
uint32_t os_umask();
// The entries of a folder (UTF-8 names, "." and ".." left out); empty
// when it cannot be read.
std::vector<std::string> os_list_dir(const char16_t* dir);
// This process's id.
int os_process_id();
// The parent process's id (0 when it cannot be told).
int os_parent_process_id();
// Whether a process with this id exists (one of another user counts).
bool os_process_alive(int pid);
// Benchmarks: nanoseconds spent in os_fsync and os_fsync_dir so far (wall
// clock), so that the flush of a save can be shown apart from the rest.
extern int64_t g_os_fsync_ns;
// Current offset, or -1 when the descriptor has none (pipe, terminal).
int64_t os_tell(int fd);
int64_t os_seek_cur(int fd, int64_t delta);
// Bytes that can be read without blocking (0 when none or unknown).
long os_available(int fd);
// The offset from origin (SEEK_SET, SEEK_CUR, SEEK_END): the new offset, or -1.
int64_t os_seek(int fd, int64_t offset, int origin);
// Sets O_NONBLOCK on the descriptor; -1 with errno when it cannot.
int os_set_nonblocking(int fd);
// Whether fd names an open descriptor.
bool os_fd_open(int fd);
// A close-on-exec copy numbered lowest or above; -1 with errno.
int os_dup_above(int fd, int lowest);
// A socket's send that never raises SIGPIPE (a gone peer is EPIPE) and its receive.
long os_send(int fd, const void* src, size_t n);
long os_recv(int fd, void* dst, size_t n);

// The C library's text for errno value e (UTF-8).
const char* os_strerror(int e);

// Environment.
const char* os_getenv(const char* name);
// The same with the name's letters in any case (an exact match first).
const char* os_getenv_nocase(const char* name);

}  // namespace tv::platform
