/*
 * Reads and writes text on descriptors 0 to 10 as code points, sets the terminal's mode, and wraps
 * small process and file chores. Input runs from next_byte and fill through raw_char, which
 * decodes, to stream_read_char, which folds line ends. Output gathers in g_out through out_put and
 * leaves by out_flush. Both directions share one encoding per descriptor in g_streams, and none of
 * this state is locked. console_init has to come before console_raw and console_restore, which
 * work from the mode it saved.
 */
#include "platform/console.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/utf8.h"
#include "platform/sys.h"

namespace tv::platform {

// ---------------------------------------------------------------- descriptors

bool fd_is_terminal(int fd) { return isatty(fd) == 1; }

bool fd_is_valid(int fd) { return sys().fcntl(fd, F_GETFD, 0) != -1; }

bool fd_same_file(int a, int b) {
  struct stat sa, sb;
  // Inode numbers are unique only within one device, so both numbers must match; a descriptor that
  // cannot be examined matches nothing.
  if (sys().fstat(a, &sa) != 0 || sys().fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool fd_write_all(int fd, const void* src, size_t n) {
  const char* p = static_cast<const char*>(src);
  while (n) {
    ssize_t w = sys().write(fd, p, n);
    if (w < 0) {
      // A signal before any byte went out is no failure; a short write instead moves p on and the
      // loop sends the rest.
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool fd_redirect(const char* path, int fd, int mode) {
  int flags = mode == 0 ? O_RDONLY : mode == 9 ? O_WRONLY | O_CREAT | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC;
  int nfd = sys().open(path, flags | O_CLOEXEC, 0666);
  if (nfd < 0) return false;
  // When fd was closed, open may hand out that very number. dup2 onto itself would change nothing
  // and leave close-on-exec set, so the flag is cleared by hand, and the descriptor must stay
  // open.
  if (nfd == fd) {
    sys().fcntl(fd, F_SETFD, 0);
    return true;
  }
  bool ok = sys().dup2(nfd, fd) >= 0;
  sys().close(nfd);
  return ok;
}

bool fd_duplicate(int from, int to) { return sys().dup2(from, to) >= 0; }

void fd_close(int fd) { sys().close(fd); }

long fd_read_some(int fd, void* buf, size_t n) { return static_cast<long>(sys().read(fd, buf, n)); }

// Open takes the lowest free number, so going upwards usually lands on fd itself. Without
// close-on-exec, the null device also stays open in programs started from here.
void streams_ensure_standard() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fd_is_valid(fd)) continue;
    int n = sys().open("/dev/null", O_RDWR, 0);
    if (n >= 0 && n != fd) {
      sys().dup2(n, fd);
      sys().close(n);
    }
  }
}

// ---------------------------------------------------------------- encodings

namespace {

constexpr int kStreams = 11;
// Lies outside the code points, so a pair_end of kNone never matches a character that was read.
constexpr int kNone = -2;

struct StreamRecord {
  int encoding = ENC_UNKNOWN;
  bool detected = false;
  // After a line end: the other line-end character, which completes the
  // pair when it comes next (CR LF and LF CR are one line end). Kept rather
  // than read ahead: on a pipe or a terminal the next character may not
  // have been sent yet, and the line must run now.
  int32_t pair_end = kNone;
  size_t pos = 0, len = 0;  // the unread bytes of the stream's buffer
  bool eof = false;
};
constinit StreamRecord g_streams[kStreams];

// The streams' read buffers, kept apart from the records: the records are
// set at compile time and a buffer's pages are first touched when its
// stream is read.
constexpr size_t kStreamBuf = 4096;
unsigned char g_stream_buf[kStreams][kStreamBuf];

// The index comes from the record's place in g_streams, so s must be a reference into that array;
// a copied record would point at no buffer.
unsigned char* buf_of(const StreamRecord& s) { return g_stream_buf[&s - g_streams]; }

// Output waits here until a line ends, so a line costs one write, not one a
// character. Whatever waits is written before any input is read, before
// bytes written directly, and at exit.
std::string g_out[kStreams];
bool g_out_at_exit = false;

bool out_flush(int fd) {
  std::string& b = g_out[fd];
  if (b.empty()) return true;
  bool ok = fd_write_all(fd, b.data(), b.size());
  // Cleared even when the write failed: those bytes are given up and the caller learns of it only
  // through the result.
  b.clear();
  return ok;
}

void out_flush_all() {
  for (int fd = 0; fd < kStreams; ++fd) out_flush(fd);
}

bool out_put(int fd, const unsigned char* p, size_t n, bool line_end) {
  if (fd < 0 || fd >= kStreams) return fd_write_all(fd, p, n);
  // Registered at the first buffered output, after g_out was built, so at exit the handler runs
  // before the strings are destroyed.
  if (!g_out_at_exit) {
    g_out_at_exit = true;
    std::atexit(out_flush_all);
  }
  std::string& b = g_out[fd];
  b.append(reinterpret_cast<const char*>(p), n);
  // A line that never ends is still written once 65536 bytes wait, which bounds the memory held.
  if (line_end || b.size() >= 65536) return out_flush(fd);
  return true;
}

// The next byte: 0..255, -1 at the end, -2 when a signal interrupted the read.
int next_byte(StreamRecord& s, int fd) {
  if (s.pos < s.len) return buf_of(s)[s.pos++];
  if (s.eof) return -1;
  // A prompt without a line end is still waiting in g_out; it has to show before this read blocks.
  out_flush_all();
  ssize_t n = sys().read(fd, buf_of(s), kStreamBuf);
  if (n < 0 && errno == EINTR) return -2;
  if (n <= 0) {
    // A read error other than a signal counts as the end too, and the end sticks until
    // stream_reset.
    s.eof = true;
    return -1;
  }
  s.pos = 0;
  s.len = static_cast<size_t>(n);
  return buf_of(s)[s.pos++];
}

// Make sure at least k bytes are buffered when the input has them.
void fill(StreamRecord& s, int fd, size_t k) {
  // Moves the unread bytes to the front to make room. With pos and len both 4096 and k 1, nothing
  // is moved but both become 0; otherwise the read below would ask for 0 bytes and take the answer
  // for the end. k must not exceed kStreamBuf.
  if (s.pos > 0 && s.len - s.pos < k) {
    memmove(buf_of(s), buf_of(s) + s.pos, s.len - s.pos);
    s.len -= s.pos;
    s.pos = 0;
  }
  out_flush_all();
  while (!s.eof && s.len - s.pos < k) {
    ssize_t n = sys().read(fd, buf_of(s) + s.len, kStreamBuf - s.len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s.eof = true;
      break;
    }
    s.len += static_cast<size_t>(n);
  }
}

void detect(StreamRecord& s, int fd) {
  s.detected = true;
  // An encoding set by name wins, and no mark is looked for.
  if (s.encoding != ENC_UNKNOWN) return;
  struct stat st;
  s.encoding = ENC_UTF8;
  // Only a regular file is examined: waiting for three bytes from a pipe or terminal could hold up
  // a shorter first line.
  if (sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  fill(s, fd, 3);
  size_t have = s.len - s.pos;
  const unsigned char* b = buf_of(s) + s.pos;
  if (have >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    s.encoding = ENC_UTF16;
    s.pos += 2;
  } else if (have >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    s.pos += 3;
  }
}

// One code point as encoded, before line-end folding: -1 end, -2 interrupted.
int32_t raw_char(StreamRecord& s, int fd) {
  if (s.encoding == ENC_UTF16) {
    int lo = next_byte(s, fd);
    if (lo < 0) return lo;
    int hi = next_byte(s, fd);
    if (hi < 0) return hi == -2 ? -2 : -1;
    int32_t u = lo | hi << 8;
    if (u >= 0xD800 && u < 0xDC00) {
      int lo2 = next_byte(s, fd), hi2 = next_byte(s, fd);
      if (lo2 < 0 || hi2 < 0) return 0xFFFD;
      int32_t u2 = lo2 | hi2 << 8;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      if (u2 >= 0xDC00 && u2 < 0xE000) return 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00);
      return 0xFFFD;
    }
    return u;
  }
  int b = next_byte(s, fd);
  if (b < 0x80) return b;  // also -1 and -2
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
  // bytes. E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
  int32_t c = b & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if (s.pos >= s.len) fill(s, fd, 1);
    // The byte is tested before it is consumed, so one that does not continue the character stays
    // to begin the next.
    if (s.pos >= s.len || (buf_of(s)[s.pos] & 0xC0) != 0x80) return 0xFFFD;
    c = c << 6 | (buf_of(s)[s.pos++] & 0x3F);
  }
  return c;
}

}  // namespace

int32_t stream_read_char(int fd) {
  if (fd < 0 || fd >= kStreams) return STREAM_END;
  StreamRecord& s = g_streams[fd];
  if (!s.detected) detect(s, fd);
  int32_t c;
  do c = raw_char(s, fd);
  while (c == 0xFEFF);
  // The numbers swap meaning here: raw_char gives -2 for an interruption and -1 for the end,
  // callers get -1 and STREAM_END (-2).
  if (c == -2) return -1;  // interrupted: the pair's second half may still come
  // For CR LF A, the CR returned 13 and set pair_end to 10; this LF is dropped and A is read
  // instead. For CR CR the second does not match and gives its own 13.
  if (c >= 0 && c == s.pair_end) {
    s.pair_end = kNone;
    do c = raw_char(s, fd);
    while (c == 0xFEFF);
    if (c == -2) return -1;
  }
  s.pair_end = kNone;
  if (c == -1) return STREAM_END;
  if (c == 13 || c == 10) {
    s.pair_end = c == 13 ? 10 : 13;
    return 13;
  }
  return c;
}

bool stream_buffered(int fd) {
  if (fd < 0 || fd >= kStreams) return true;
  const StreamRecord& s = g_streams[fd];
  return s.pos < s.len || s.eof;
}

void stream_reset(int fd) {
  // The encoding and the detection go back to their start as well; output waiting in g_out is
  // untouched.
  if (fd >= 0 && fd < kStreams) g_streams[fd] = StreamRecord{};
}

bool stream_write_char(int fd, uint32_t c) {
  int enc = fd >= 0 && fd < kStreams ? g_streams[fd].encoding : ENC_UTF8;
  if (c == 13) c = 10;
  // What is not a Unicode scalar value (a lone surrogate, or beyond the
  // last plane) goes out as the replacement character.
  if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
  if (enc == ENC_UTF16) {
    uint16_t u[2];
    int k = utf16_encode_char(c, u);
    unsigned char q[4];
    for (int i = 0; i < k; ++i) {
      // Low byte first, the order raw_char reads; a character beyond 0xFFFF takes two units, hence
      // four bytes.
      q[2 * i] = static_cast<unsigned char>(u[i]);
      q[2 * i + 1] = static_cast<unsigned char>(u[i] >> 8);
    }
    return out_put(fd, q, 2 * static_cast<size_t>(k), c == 10);
  }
  unsigned char b[6];
  return out_put(fd, b, static_cast<size_t>(utf8_encode(b, c)), c == 10);
}

bool stream_write_bytes(int fd, const void* src, size_t n) {
  // Waiting text goes first to keep the order; if it fails, the new bytes are not sent.
  if (fd >= 0 && fd < kStreams && !out_flush(fd)) return false;
  return fd_write_all(fd, src, n);
}

void streams_flush() { out_flush_all(); }

int stream_set_encoding(int fd, const char* name) {
  // The order matches the StreamEncoding numbers, since the index found becomes the encoding.
  static const char* const kNames[] = {"UNKNOWN", "ASCII", "UTF-8", "UTF-16"};
  int e = -1;
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(name, kNames[i]) == 0) e = i;
  if (e < 0 || fd > 10 || fd < -1) return -1;
  for (int i = 0; i < kStreams; ++i)
    if (fd == -1 || fd == i) g_streams[i].encoding = e;
  return e;
}

// ---------------------------------------------------------------- the console

namespace {
int g_console = -1;
bool g_console_saved = false;
struct termios g_saved_mode;
}  // namespace

int console_init() {
  static const int kOrder[3] = {0, 2, 1};
  g_console = -1;
  for (int fd : kOrder)
    if (fd_is_terminal(fd)) {
      g_console = fd;
      break;
    }
  if (g_console >= 0) g_console_saved = tcgetattr(g_console, &g_saved_mode) == 0;
  return g_console;
}

int console_fd() { return g_console; }

void console_raw() {
  if (!g_console_saved) return;
  // Starts from the saved mode, not the current one, so repeated calls give the same result.
  struct termios t = g_saved_mode;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  // With ICRNL off, the Enter key arrives as 13 rather than 10.
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(g_console, TCSADRAIN, &t);
}

void console_restore() {
  if (g_console_saved) tcsetattr(g_console, TCSADRAIN, &g_saved_mode);
}

// Takes one byte without buffering, so that the poll in console_byte_ready sees whatever has not
// been read yet. Bytes stream_read_char already buffered are not seen here.
int console_read_byte() {
  unsigned char b;
  out_flush_all();
  ssize_t n = sys().read(g_console >= 0 ? g_console : 0, &b, 1);
  if (n == 1) return b;
  if (n < 0 && errno == EINTR) return -2;
  return -1;
}

bool console_byte_ready(int ms) {
  struct pollfd p {};
  p.fd = g_console >= 0 ? g_console : 0;
  p.events = POLLIN;
  // A hang-up counts as ready too; a timeout or a signal gives false.
  return sys().poll(&p, 1, ms) > 0;
}

int console_columns() {
  struct winsize w;
  if (g_console >= 0 && sys().ioctl(g_console, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
  return 80;
}

// ---------------------------------------------------------------- processes

int shell_run(const std::string& command) {
  // Text written earlier must appear before the command's own output.
  out_flush_all();
  return system(command.c_str());
}

std::string program_path() {
  char buf[PATH_MAX];
  ssize_t n = sys().readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink adds no terminating zero, so the length comes from its result.
  return std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> process_arguments() {
  std::vector<std::string> out;
  int fd = sys().open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return out;
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = sys().read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    all.append(buf, static_cast<size_t>(n));
  }
  sys().close(fd);
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at);
    // A last word without its zero byte is still taken. Empty words are kept: "a", "", "b" come
    // back as three.
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string config_home() {
  // A variable that is set but empty counts as unset, here and for HOME.
  if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x) return x;
  const char* home = getenv("HOME");
  if (!home || !*home) {
    struct passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || !*home) return {};
  return std::string(home) + "/.config";
}

int file_create_private(const char* path) {
  // O_NOFOLLOW makes the open fail when the last part of path is a symbolic link, so the link's
  // target is not truncated.
  int fd = sys().open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A file that existed keeps its old permissions on open: narrow them too.
  if (fd >= 0) sys().fchmod(fd, 0600);
  return fd;
}

int file_read_small(const char* path, size_t limit, std::string* out) {
  out->clear();
  // Opened without waiting (a pipe has no writer yet), then checked on the
  // descriptor itself.
  int fd = sys().open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? READ_MISSING : READ_FAILED;
  struct stat st;
  int r = READ_OK;
  if (sys().fstat(fd, &st) != 0)
    r = READ_FAILED;
  else if (!S_ISREG(st.st_mode))
    r = READ_NOT_REGULAR;
  else if (static_cast<uint64_t>(st.st_size) > limit)
    r = READ_TOO_LARGE;
  char buf[8192];
  while (r == READ_OK) {
    ssize_t n = sys().read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) r = READ_FAILED;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
    if (out->size() > limit) r = READ_TOO_LARGE;  // it grew since fstat
  }
  sys().close(fd);
  // A partial read is never handed out: out holds text only with READ_OK.
  if (r != READ_OK) out->clear();
  return r;
}

void fd_sync(int fd) { sys().fsync(fd); }

std::string account_name() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // A user without an entry gives result 0 with found null, so both are tested. The name lies in
  // buf and is copied into the returned string.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !found->pw_name) return {};
  return found->pw_name;
}

// This clock can be set back, so differences are no measure of elapsed time. 64 bits of
// nanoseconds reach about 292 years from 1970.
int64_t wall_clock_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace tv::platform
