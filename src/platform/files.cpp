/*
 * Carries out file, directory, descriptor and environment requests as thin calls on the kernel and
 * the C library. Wide path arguments pass through utf16_to_utf8 first; the temporary name and the
 * current directory come back through utf8_to_utf16. os_rename_noreplace and os_open_regular save
 * errno across their clean-up calls, so the caller sees the first cause. The flush time summed by
 * os_fsync and os_fsync_dir is the one value kept between calls.
 */
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf16.h"
#include "platform/sys.h"
#include "platform/utf8.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>

namespace tv::platform {

namespace {


int kernel_flags(int f) {
  // The low two bits pick the access; 3 falls through to read-only. FO_RDWR | FO_CREAT is 0x0102:
  // the low bits give 2, so O_RDWR, and 0x0100 adds O_CREAT.
  int k = (f & 3) == FO_WRONLY ? O_WRONLY : (f & 3) == FO_RDWR ? O_RDWR : O_RDONLY;
  if (f & FO_APPEND) k |= O_APPEND;
  if (f & FO_CREAT) k |= O_CREAT;
  if (f & FO_TRUNC) k |= O_TRUNC;
  if (f & FO_EXCL) k |= O_EXCL;
  return k | O_CLOEXEC;
}

}  // namespace

bool stat_is_dir(const FileStat& st) { return S_ISDIR(st.mode); }

std::string utf16_to_utf8(const char16_t* s) {
  std::string out;
  for (; *s; ++s) {
    uint32_t c = *s;
    // s[1] is at worst the terminator, which is no low surrogate, so the look-ahead stays within
    // the string. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    utf8_append(out, c);
  }
  return out;
}

size_t utf8_to_utf16(char16_t* dst, size_t cap, const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  size_t n = 0;
  while (*p) {
    uint32_t c = *p;
    // extra is the number of continuation bytes the lead byte announces, -1 for a stray
    // continuation byte. E2 82 AC: extra is 2, the mask 0x3F >> 2 leaves 2, and two shifts by six
    // give 0x20AC.
    int extra = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra > 0) c &= 0x3F >> extra;
    ++p;
    for (int i = 0; i < extra; ++i) {
      // The byte that breaks the sequence is left unread and starts the next character. The
      // terminator fails this test too, so a cut sequence cannot run past the end.
      if ((*p & 0xC0) != 0x80) {
        extra = -1;
        break;
      }
      c = c << 6 | (*p++ & 0x3F);
    }
    if (extra < 0 || c > 0x10FFFF) c = 0xFFFD;
    // The 1 keeps a unit free for the terminator, which is written even when the text is cut.
    if (n + utf16_units(c) + 1 > cap) break;
    n = utf16_put(dst, n, c);
  }
  dst[n] = 0;
  return n;
}

int os_access(const char16_t* path, int mode) {
  int m = (mode & FA_WRITE ? W_OK : 0) | (mode & FA_READ ? R_OK : 0);
  return access(utf16_to_utf8(path).c_str(), m ? m : F_OK);
}

int os_stat(const char16_t* path, FileStat* out) {
  struct stat st;
  // Links are followed, and the times keep whole seconds only. On failure out is left untouched.
  if (sys().stat(utf16_to_utf8(path).c_str(), &st) != 0) return -1;
  out->size = static_cast<uint64_t>(st.st_size);
  out->mode = st.st_mode;
  out->nlink = static_cast<uint32_t>(st.st_nlink);
  out->atime = st.st_atime;
  out->mtime = st.st_mtime;
  out->ctime = st.st_ctime;
  return 0;
}

int os_remove(const char16_t* path) { return sys().unlink(utf16_to_utf8(path).c_str()); }

std::u16string os_temp_name(const char* prefix) {
  const char* dir = std::getenv("TMPDIR");
  std::string t = (dir && *dir ? std::string(dir) : std::string("/tmp")) + "/" + prefix + "XXXXXX";
  int fd = mkstemp(t.data());
  if (fd < 0) return u"";
  sys().close(fd);
  sys().unlink(t.c_str());
  // UTF-8 never takes fewer bytes than UTF-16 takes units (4 bytes for a pair, 1 for an ASCII
  // letter), so the byte length plus a terminator is room enough.
  std::u16string out(t.size() + 1, u'\0');
  out.resize(utf8_to_utf16(out.data(), out.size(), t.c_str()));
  return out;
}

int os_rename(const char16_t* from, const char16_t* to) {
  return sys().rename(utf16_to_utf8(from).c_str(), utf16_to_utf8(to).c_str());
}

int os_rename_noreplace(const char16_t* from, const char16_t* to) {
  std::string f = utf16_to_utf8(from), t = utf16_to_utf8(to);
  int r = sys().renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE);
  // Only EINVAL and ENOSYS lead on to the link; another error, EEXIST among them, is final.
  if (r == 0 || (errno != EINVAL && errno != ENOSYS)) return r;
  // A file system without the flag: a hard link refuses an existing target.
  if (sys().link(f.c_str(), t.c_str()) != 0) return -1;
  // If the old name cannot be removed, the new link is taken back so that the file does not end up
  // with two names.
  if (sys().unlink(f.c_str()) != 0) {
    int e = errno;
    sys().unlink(t.c_str());
    errno = e;
    return -1;
  }
  return 0;
}

FILE* os_fopen(const char16_t* path, const char* mode) {
  return std::fopen(utf16_to_utf8(path).c_str(), mode);
}

FILE* os_fdopen(int fd, const char* mode) { return fdopen(fd, mode); }

int os_open(const char16_t* path, int flags, int pmode) {
  std::string p = utf16_to_utf8(path);
  if (flags & FO_CREAT) return sys().open(p.c_str(), kernel_flags(flags), static_cast<mode_t>(pmode));
  return sys().open(p.c_str(), kernel_flags(flags), 0);
}

int os_open_regular(const char16_t* path) {
  // O_NONBLOCK keeps the open from waiting on a fifo without a writer; it is cleared again once
  // the file proves regular. The type is checked on the descriptor, so a rename in between cannot
  // change the answer.
  int fd = sys().open(utf16_to_utf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st;
  if (sys().fstat(fd, &st) != 0) {
    const int err = errno;
    sys().close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    sys().close(fd);
    errno = EINVAL;
    return -1;
  }
  sys().fcntl(fd, F_SETFL, sys().fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
  return fd;
}

int os_close(int fd) { return sys().close(fd); }

int os_chdir(const char16_t* path) { return chdir(utf16_to_utf8(path).c_str()); }

std::string os_real_path(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return "";
  std::string s(r);
  std::free(r);
  return s;
}

char16_t* os_getcwd(char16_t* buf, size_t n) {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return nullptr;
  std::string s(cwd);
  std::free(cwd);
  // utf8_to_utf16 writes a terminator even when nothing else fits, so it must not be given a
  // buffer of no units.
  if (n == 0) return nullptr;
  size_t got = utf8_to_utf16(buf, n, s.c_str());
  // A cut name is no name: report the range error as the library does.
  if (utf16_to_utf8(buf).size() != s.size() && got + 1 >= n) {
    errno = ERANGE;
    return nullptr;
  }
  return buf;
}

long os_read(int fd, void* dst, size_t n) { return static_cast<long>(sys().read(fd, dst, n)); }
long os_pread(int fd, void* dst, size_t n, uint64_t at) {
  return static_cast<long>(sys().pread(fd, dst, n, static_cast<off_t>(at)));
}
long os_write(int fd, const void* src, size_t n) {
  return static_cast<long>(sys().write(fd, src, n));
}

int os_fstat(int fd, FileStat* out) {
  struct stat st;
  if (sys().fstat(fd, &st) != 0) return -1;
  out->size = static_cast<uint64_t>(st.st_size);
  out->mode = st.st_mode;
  out->nlink = static_cast<uint32_t>(st.st_nlink);
  out->atime = st.st_atime;
  out->mtime = st.st_mtime;
  out->ctime = st.st_ctime;
  return 0;
}

int64_t g_os_fsync_ns = 0;


int os_fsync(int fd) {
  int64_t t0 = monotonic_ns();
  int r = sys().fsync(fd);
  g_os_fsync_ns += monotonic_ns() - t0;
  return r;
}

int os_fchmod(int fd, uint32_t mode) { return sys().fchmod(fd, static_cast<mode_t>(mode)); }

int os_ftruncate(int fd, uint64_t length) { return sys().ftruncate(fd, static_cast<off_t>(length)); }

int os_fsync_dir(const char16_t* dir) {
  int fd = sys().open(utf16_to_utf8(dir).c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return -1;
  int64_t t0 = monotonic_ns();
  int r = sys().fsync(fd);
  g_os_fsync_ns += monotonic_ns() - t0;
  // close may change errno, so the flush's own error is put back after a close that worked; a
  // failed close reports its own.
  const int err = errno;
  if (sys().close(fd) != 0) return -1;
  errno = err;
  return r;
}

std::vector<std::string> os_list_dir(const char16_t* dir) {
  std::vector<std::string> out;
  DIR* d = opendir(utf16_to_utf8(dir).c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  return out;
}

int os_process_id() { return static_cast<int>(getpid()); }
int os_parent_process_id() { return static_cast<int>(getppid()); }
// Signal 0 only checks. The pid > 0 test matters because kill takes 0 and negative numbers as
// process groups; EPERM still proves that the process exists.
bool os_process_alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

uint32_t os_umask() {
  // The mask can be read only by setting it, so it is 0 until the second call puts it back.
  mode_t m = umask(0);
  umask(m);
  return static_cast<uint32_t>(m);
}

int64_t os_tell(int fd) {
  off_t o = sys().lseek(fd, 0, SEEK_CUR);
  return o < 0 ? -1 : static_cast<int64_t>(o);
}

int64_t os_seek_cur(int fd, int64_t delta) {
  off_t o = sys().lseek(fd, static_cast<off_t>(delta), SEEK_CUR);
  return o < 0 ? -1 : static_cast<int64_t>(o);
}

long os_available(int fd) {
  int n = 0;
  if (sys().ioctl(fd, FIONREAD, &n) != 0) return 0;
  return n;
}

int64_t os_seek(int fd, int64_t offset, int origin) {
  off_t o = sys().lseek(fd, static_cast<off_t>(offset), origin);
  return o < 0 ? -1 : static_cast<int64_t>(o);
}

int os_set_nonblocking(int fd) {
  int flags = sys().fcntl(fd, F_GETFL, 0);
  return flags < 0 ? -1 : sys().fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool os_fd_open(int fd) { return sys().fcntl(fd, F_GETFD, 0) >= 0; }

int os_dup_above(int fd, int lowest) { return sys().fcntl(fd, F_DUPFD_CLOEXEC, lowest); }

long os_send(int fd, const void* src, size_t n) { return static_cast<long>(sys().send(fd, src, n, MSG_NOSIGNAL)); }

long os_recv(int fd, void* dst, size_t n) { return static_cast<long>(sys().recv(fd, dst, n, 0)); }

const char* os_strerror(int e) { return std::strerror(e); }

const char* os_getenv(const char* name) { return std::getenv(name); }

const char* os_getenv_nocase(const char* name) {
  if (const char* v = std::getenv(name)) return v;
  const size_t n = std::strlen(name);
  // The '=' must follow right after n letters, so PATH does not find PATHEXT; of several spellings
  // the first in environ wins.
  for (char** e = environ; e && *e; ++e)
    if (strncasecmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

}  // namespace tv::platform
