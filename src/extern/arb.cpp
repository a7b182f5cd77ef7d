// ⎕ARBOUT and ⎕ARBIN: bytes to and from a descriptor, a native file tie or
// a processor's channel (serial lines and other byte devices).
//
// A port is checked before anything moves: a native tie number stands for
// its descriptor; a descriptor must be open, and neither 0, 1, 2 nor one
// that the component or native files use. The data to write is checked
// whole before a byte is written. A terminal port is in raw mode while the
// bytes move, and its mode is restored however the call ends. A read waits
// in the event loop: a weak interrupt ends it with the bytes read so far, a
// strong one is INTERRUPT.
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "extern/channel.h"
#include "extern/hostwait.h"
#include "files/cfile.h"
#include "files/native.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/term.h"
#include "struct/structutil.h"
#include "sysfn/dispatch.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t kTerminatorsMax = 256;
constexpr size_t kReadPiece = 4096;

// The whole number held by element i of a simple numeric array; false for
// a character, a fraction or a value beyond 64 bits.
bool whole_at(Ref v, uint32_t i, int64_t* out) {
  const void* d = at<uint8_t>(pocket_data(v));
  switch (pocket_etype(v)) {
    case ET_BOOLEAN:
      *out = (static_cast<const uint8_t*>(d)[i >> 3] >> (7 - (i & 7))) & 1;
      return true;
    case ET_INT8: *out = static_cast<const int8_t*>(d)[i]; return true;
    case ET_INT16: *out = static_cast<const int16_t*>(d)[i]; return true;
    case ET_INT32: *out = static_cast<const int32_t*>(d)[i]; return true;
    case ET_INT64: *out = static_cast<const int64_t*>(d)[i]; return true;
    case ET_FLOAT64: {
      double x = static_cast<const double*>(d)[i];
      if (!(std::fabs(x) < 9.2e18) || x != std::floor(x)) return false;
      *out = static_cast<int64_t>(x);
      return true;
    }
    default: return false;
  }
}

bool is_simple_numeric(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && !(kElementTypes[pocket_etype(v)].flags & ETF_CHAR);
}

// One whole number from a one-element simple numeric array.
int64_t one_whole(Ref v, int line) {
  if (!is_simple_numeric(v)) TV_SIGNAL(EN_DOMAIN, 0, "arb", line);
  if (pocket_count(v) != 1) TV_SIGNAL(EN_LENGTH, 0, "arb", line);
  int64_t x;
  if (!whole_at(v, 0, &x)) TV_SIGNAL(EN_DOMAIN, 0, "arb", line);
  return x;
}

bool component_file_fd(int fd) {
  for (const cfile::Tie* t : cfile::ties_in_use())
    if (t && t->fd == fd) return true;
  return false;
}

// The descriptor of a port: a tie number's descriptor, a channel, or a
// descriptor that is open and not the interpreter's own.
int port_check(int64_t port) {
  if (port < 0) {
    NativeTie* t = port >= INT32_MIN ? ntie_find(static_cast<int32_t>(port), false) : nullptr;
    if (!t || t->fd < 0) TV_SIGNAL(EN_DOMAIN, 0, "arb", 1);
    return t->fd;
  }
  if (port > INT32_MAX) TV_SIGNAL(EN_DOMAIN, 0, "arb", 2);
  int fd = static_cast<int>(port);
  if (channel_live(fd)) return fd;
  if (fd <= 2 || fd >= kChannelFirst || !platform::os_fd_open(fd) || ntie_has_fd(fd) || component_file_fd(fd))
    TV_SIGNAL(EN_DOMAIN, 0, "arb", 3);
  return fd;
}

// A terminal in raw mode for the life of the object (the mode it had is
// put back, also when an error leaves).
class RawTerminal {
 public:
  explicit RawTerminal(int fd) {
    if (fd >= 0 && fd < kChannelFirst && platform::term_raw_begin(fd, &saved_)) fd_ = fd;
  }
  ~RawTerminal() {
    if (fd_ >= 0) platform::term_raw_end(fd_, saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  int fd_ = -1;
  std::string saved_;
};

// The bytes of the data, checked whole: depth first, each array a scalar
// or vector, numbers from ¯128 to 255 (a negative one its two's
// complement byte).
std::vector<uint8_t> data_bytes(Ref data) {
  std::vector<uint8_t> out;
  struct Level {
    Ref p;
    uint32_t next, count;
  };
  std::vector<Level> stack;
  auto take = [&](Ref v) {
    if (!is_pocket_ref(v) || !kind_is_array(pocket_kind(v))) TV_SIGNAL(EN_DOMAIN, 0, "arb", 10);
    if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "arb", 11);
    if (pocket_kind(v) == KIND_NESTED) {
      stack.push_back({v, 0, pocket_count(v)});
      return;
    }
    if (!is_simple_numeric(v) && pocket_count(v) != 0) TV_SIGNAL(EN_DOMAIN, 0, "arb", 12);
    const uint32_t n = pocket_count(v);
    for (uint32_t i = 0; i < n; ++i) {
      int64_t x;
      if (!whole_at(v, i, &x) || x < -128 || x > 255) TV_SIGNAL(EN_DOMAIN, 0, "arb", 13);
      out.push_back(static_cast<uint8_t>(x));
    }
  };
  take(data);
  while (!stack.empty()) {
    Level& l = stack.back();
    if (l.next == l.count) {
      stack.pop_back();
      continue;
    }
    take(W(pocket_data(l.p), l.next++));
  }
  return out;
}

void write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    long n = fd_write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      signal_error_at(100 + errno, 0, errno, "arb", 20);
    }
    done += static_cast<size_t>(n);
  }
}

// Writes the data to the port (0: standard output). console: the port is
// put in raw mode while the bytes go.
void arb_write(int fd, Ref data, bool console) {
  if (is_pocket_ref(data) && kind_is_array(pocket_kind(data)) && pocket_count(data) == 0 &&
      pocket_kind(data) == KIND_SIMPLE)
    return;
  std::vector<uint8_t> bytes = data_bytes(data);
  if (bytes.empty()) return;
  if (fd <= 2) platform::streams_flush();
  RawTerminal raw(console ? fd : -1);
  write_all(fd, bytes);
  if (fd > 2 && fd < kChannelFirst) fsync(fd);
}

int quadarbout() {
  Ref left = slotp(SLOT_LEFT), right = slotp(SLOT_RIGHT);
  if (!is_pocket_ref(left) || pocket_kind(left) == KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "arb", 30);
  int64_t port = one_whole(left, 31);
  if (port < -128 || port > 127) TV_SIGNAL(EN_DOMAIN, 0, "arb", 32);
  arb_write(port_check(port), right, true);
  return 0;
}

// The bytes read as an integer vector.
Ref bytes_pocket(const std::vector<uint8_t>& bytes) {
  Ref v = pocket_alloc(ET_INT16, 1, static_cast<uint32_t>(bytes.size()));
  int16_t* d = at<int16_t>(pocket_data(v));
  for (size_t i = 0; i < bytes.size(); ++i) d[i] = bytes[i];
  return v;
}

int quadarbin() {
  Ref left = slotp(SLOT_LEFT);
  if (!is_pocket_ref(left) || !kind_is_array(pocket_kind(left))) TV_SIGNAL(EN_DOMAIN, 0, "arb", 40);
  if (pocket_rank(left) != 1) TV_SIGNAL(EN_RANK, 0, "arb", 41);
  if (pocket_count(left) != 2) TV_SIGNAL(EN_LENGTH, 0, "arb", 42);
  LocalRoots r(2);
  r.set(0, array_item(left, 0));
  r.set(1, array_item(left, 1));
  // The ports: input, and the output for the data (standard output when
  // there is none).
  Ref ports = r.get(1);
  if (!is_simple_numeric(ports)) TV_SIGNAL(EN_DOMAIN, 0, "arb", 43);
  if (pocket_rank(ports) > 1) TV_SIGNAL(EN_RANK, 0, "arb", 44);
  if (pocket_count(ports) < 1 || pocket_count(ports) > 2) TV_SIGNAL(EN_LENGTH, 0, "arb", 45);
  int64_t in_port, out_port = -1;
  if (!whole_at(ports, 0, &in_port) || (pocket_count(ports) == 2 && !whole_at(ports, 1, &out_port)))
    TV_SIGNAL(EN_DOMAIN, 0, "arb", 46);
  if (in_port < INT32_MIN || in_port > INT32_MAX) TV_SIGNAL(EN_DOMAIN, 0, "arb", 47);
  const int in_fd = port_check(in_port);
  int out_fd = 1;
  if (pocket_count(ports) == 2) {
    if (out_port < -128 || out_port > 127) TV_SIGNAL(EN_DOMAIN, 0, "arb", 48);
    out_fd = port_check(out_port);
  }
  // The limit: a count, or the bytes that end the reading.
  Ref limit = r.get(0);
  if (!is_simple_numeric(limit)) TV_SIGNAL(EN_DOMAIN, 0, "arb", 49);
  if (pocket_rank(limit) > 1) TV_SIGNAL(EN_RANK, 0, "arb", 50);
  int64_t count = -1;
  bool terminator[256] = {};
  if (pocket_rank(limit) == 0) {
    if (!whole_at(limit, 0, &count) || count < 0) TV_SIGNAL(EN_DOMAIN, 0, "arb", 51);
  } else {
    const uint32_t n = pocket_count(limit);
    if (n > kTerminatorsMax) TV_SIGNAL(EN_LENGTH, 0, "arb", 52);
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) {
      int64_t b;
      if (!whole_at(limit, i, &b) || b < 0 || b > 255) TV_SIGNAL(EN_DOMAIN, 0, "arb", 53);
      if (b == 0) break;
      terminator[b] = any = true;
    }
    if (!any) terminator[10] = true;
  }
  RawTerminal raw(in_fd);
  arb_write(out_fd, slotp(SLOT_RIGHT), false);
  std::vector<uint8_t> got;
  if (count != 0) {
    uint8_t buf[kReadPiece];
    bool stop = false;
    while (!stop) {
      size_t want = count < 0 ? 1 : std::min<uint64_t>(kReadPiece, static_cast<uint64_t>(count) - got.size());
      FdWait w = fd_wait_readable(in_fd, loop::kNever);
      if (w == FdWait::strong) {
        interrupt_take();
        TV_SIGNAL(EN_INTERRUPT, 0, "arb", 60);
      }
      if (w == FdWait::weak) {
        interrupt_take();
        break;
      }
      long n = fd_read(in_fd, buf, want);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        signal_error_at(100 + errno, 0, errno, "arb", 61);
      }
      if (n == 0) break;
      for (long i = 0; i < n; ++i) {
        got.push_back(buf[i]);
        if (count < 0 && terminator[buf[i]]) stop = true;
      }
      if (count >= 0 && got.size() >= static_cast<uint64_t>(count)) stop = true;
    }
  }
  slot_set(sys_slot(SLOT_RESULT), bytes_pocket(got));
  return 0;
}

}  // namespace

[[gnu::cold]] void arb_install() {
  sysfn_install(u"ARBOUT", sysfn_needs_left, quadarbout);
  sysfn_install(u"ARBIN", sysfn_needs_left, quadarbin);
}

}  // namespace tv
