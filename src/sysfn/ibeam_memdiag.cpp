// The pocket-header dump (2001): the header of every block of the main
// arena, in address order, to a file; the memory-map monitor (2005): the
// arena's block map to a monitoring program over TCP.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/netsock.h"
#include "sysfn/ibeam.h"
#include "sysfn/values.h"
#include "ws/arena.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr uint32_t kMaxName = 259;

// The main arena's first block and its end word, wherever the current
// arena is.
void main_bounds(Ref* start, Ref* end) {
  if (g_cur_arena == ARENA_MAIN) {
    *start = g_start;
    *end = g_end;
  } else {
    *start = g_arenas[ARENA_MAIN].start;
    *end = g_arenas[ARENA_MAIN].end_plus ? g_arenas[ARENA_MAIN].end_plus - 4 : *start;
  }
}

// 2001: [from-the-start] (2001⌶) file name. Each block gives three 64-bit
// little-endian words: its size word (signed), its second and third words.
void ib_pocket_headers(bool dyadic) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "pheaddump", 22);
  if (!is_simple_char(v) && pocket_count(v)) TV_SIGNAL(EN_DOMAIN, 0, "pheaddump", 28);
  if (pocket_rank(v) > 1) TV_SIGNAL(EN_RANK, 0, "pheaddump", 42);
  std::u16string name;
  for (uint32_t i = 0; i < pocket_count(v); ++i) {
    uint32_t c = char_at(v, i);
    if (c >= 0x10000) name.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
    name.push_back(static_cast<char16_t>(c >= 0x10000 ? 0xDC00 | (c & 0x3FF) : c));
  }
  if (name.size() > kMaxName) TV_SIGNAL(EN_LENGTH, 0, "pheaddump", 58);
  if (dyadic) {
    Ref a = slot_pocket(sys_slot(SLOT_LEFT));
    if (!is_array_value(a) || pocket_rank(a) > 1) TV_SIGNAL(EN_RANK, 0, "pheaddump", 74);
    if (pocket_count(a) != 1) TV_SIGNAL(EN_LENGTH, 0, "pheaddump", 83);
    double x = 0;
    if (pocket_kind(a) != KIND_SIMPLE || !number_at(a, 0, x) || (x != 0 && x != 1))
      TV_SIGNAL(EN_DOMAIN, 0, "pheaddump", 92);
  }
  int fd = platform::os_open(name.c_str(), platform::FO_WRONLY | platform::FO_CREAT | platform::FO_TRUNC, 0644);
  if (fd < 0) TV_SIGNAL(EN_DOMAIN, 0, "pheaddump", 105);
  // The walk reads the arena as it is now: the file is written from a copy
  // of the headers, block by block, nothing here allocates in the workspace.
  Ref start = 0, end = 0;
  main_bounds(&start, &end);
  uint8_t buf[24 * 1024];
  size_t used = 0;
  bool ok = true;
  auto put = [&]() {
    for (size_t done = 0; ok && done < used;) {
      long r = platform::os_write(fd, buf + done, used - done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) ok = false;
      else done += static_cast<size_t>(r);
    }
    used = 0;
  };
  for (Ref b = start; ok && b < end;) {
    int32_t s = static_cast<int32_t>(W(b, 0));
    if (s == 0) break;
    int64_t rec[3] = {s, static_cast<int64_t>(W(b, 1)), static_cast<int64_t>(W(b, 2))};
    std::memcpy(buf + used, rec, sizeof rec);
    used += sizeof rec;
    if (used == sizeof buf) put();
    b += 4 * static_cast<uint32_t>(s < 0 ? -s : s);
  }
  if (ok) put();
  int err = errno;
  platform::os_close(fd);
  if (!ok) {
    errno = err;
    signal_errno();
  }
  slot_set(sys_slot(SLOT_RESULT), scalar_int(0));
}

// The monitor's connection: kept open after a complete map, closed by the
// next call (or the process's end).
int g_monitor_fd = -1;

void monitor_close() {
  if (g_monitor_fd >= 0) netsock::close_socket(g_monitor_fd);
  g_monitor_fd = -1;
}

struct Ready {
  bool fired = false;
};
void on_ready(int, uint32_t, void* ctx) noexcept { static_cast<Ready*>(ctx)->fired = true; }

// Waits in the event loop until fd is writable; false at the deadline or an
// interrupt.
bool await_writable(int fd, int64_t deadline) {
  Ready r;
  int h = loop::watch(fd, loop::EV_WRITE, on_ready, &r);
  if (!h) return false;
  bool ok = true;
  while (!r.fired) {
    loop::Wait w = loop::wait(deadline);
    if (r.fired) break;
    if (w == loop::Wait::interrupt || (w == loop::Wait::deadline && loop::now_ns() >= deadline)) {
      ok = false;
      break;
    }
  }
  loop::unwatch(h);
  return ok;
}

void put_word(std::vector<uint8_t>& m, uint64_t v) {
  for (int k = 7; k >= 0; --k) m.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// 2005: 2005⌶'host:port'. 1 when the whole map went out, else 0.
void ib_memory_monitor(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_array_value(v) || pocket_rank(v) > 1 || (!is_simple_char(v) && pocket_count(v)) ||
      pocket_count(v) > 254)
    TV_SIGNAL(EN_DOMAIN, 0, "mm_gui", 134);
  std::string text;
  for (uint32_t i = 0; i < pocket_count(v); ++i) {
    uint32_t c = char_at(v, i);
    if (c > 255) TV_SIGNAL(EN_DOMAIN, 0, "mm_gui", 134);
    text.push_back(static_cast<char>(c));
  }
  monitor_close();
  auto answer = [](bool ok) { slot_set(sys_slot(SLOT_RESULT), scalar_int(ok ? 1 : 0)); };
  size_t colon = text.find(':');
  if (colon == std::string::npos) return answer(false);
  std::string host = text.substr(0, colon);
  uint32_t port = 0;
  for (size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9' && port < 65536; ++i)
    port = port * 10 + static_cast<uint32_t>(text[i] - '0');
  if (port == 0 || port > 65535) return answer(false);
  // Addresses in dotted form, and this machine by name: a look-up of
  // another name would wait outside the event loop.
  uint32_t addr = 0;
  if (host == "localhost") host = "127.0.0.1";
  if (!netsock::parse_dotted(host, &addr)) return answer(false);
  int fd = netsock::open_socket(false);
  if (fd < 0) return answer(false);
  // A silent peer: ten seconds for the connection, an interrupt ends it.
  const int64_t deadline = loop::deadline_after_ms(10000);
  // The port goes in network order.
  int r = netsock::connect_to(fd, addr, __builtin_bswap16(static_cast<uint16_t>(port)));
  if (r == -EINPROGRESS) r = await_writable(fd, deadline) ? -netsock::pending_error(fd) : -ETIMEDOUT;
  if (r != 0) {
    netsock::close_socket(fd);
    return answer(false);
  }
  // The map, built from the arena as it is now (nothing here allocates in
  // the workspace until the answer).
  Ref start = 0, end = 0;
  main_bounds(&start, &end);
  bool whole = true;
  std::vector<uint8_t> m = {5, 0, 1, 1};
  put_word(m, 0);
  m.push_back(2);
  m.push_back(1);
  put_word(m, 0);
  for (Ref b = start; b < end;) {
    int32_t sz = static_cast<int32_t>(W(b, 0));
    if (sz == 0) break;
    uint32_t len = static_cast<uint32_t>(sz < 0 ? -sz : sz);
    uint64_t first = (b - start) / 4, last = first + len - 1;
    if (sz > 0 && b + 4ull * len > end) whole = false;  // a free block past the arena's end
    m.push_back(sz < 0 ? 3 : 4);
    m.push_back(2);
    put_word(m, first);
    put_word(m, last);
    b += 4 * len;
  }
  for (size_t done = 0; done < m.size();) {
    long k = netsock::send_to(fd, m.data() + done, m.size() - done, 0, 0, false);
    if (k > 0) {
      done += static_cast<size_t>(k);
      continue;
    }
    if ((k == -EAGAIN || k == -EWOULDBLOCK || k == -EINTR) && await_writable(fd, loop::deadline_after_ms(10000)))
      continue;
    netsock::close_socket(fd);
    return answer(false);
  }
  g_monitor_fd = fd;
  answer(whole);
}

}  // namespace

[[gnu::cold]] void ibeam_memdiag_install() {
  ibeam_register(2001, ib_pocket_headers);
  ibeam_register(2005, ib_memory_monitor, IBEAM_MONADIC);
}

}  // namespace tv
