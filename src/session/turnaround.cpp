// The turnaround sequence (I-beam 8835).
#include "session/turnaround.h"

#include <cmath>
#include <vector>

#include "base/error.h"
#include "engine/events.h"
#include "platform/console.h"
#include "platform/fdkind.h"
#include "sysfn/ibeam.h"
#include "sysfn/values.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

namespace {

Turnaround g_turn;

[[noreturn]] void turnaround_fail(int en, int line) { signal_error_at(en, 0, 0, "turnaround", line); }

// Called for engine events; bytes go out only at a prompt or around input and output, and only
// while the setting is on.
[[gnu::cold]] void hook(int type) {
  if ((type == EV_PROMPT || type == EV_AROUND_IO) && g_turn.on)
    platform::stream_write_bytes(g_turn.fd, g_turn.bytes.data(), g_turn.bytes.size());
}

// 8835⌶x: the previous setting (¯1 when off, else the descriptor and the
// bytes); ¯1 switches it off, a vector of the descriptor and 1 to 16 bytes
// on; an argument of rank 2 or more changes nothing.
void ibeam_turnaround(bool) {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  // Copied before any change, because the result reports the setting that was replaced.
  Turnaround old = g_turn;
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE) turnaround_fail(EN_DOMAIN, 1);
  uint32_t rank = pocket_rank(v), n = pocket_count(v);
  std::vector<int64_t> x;
  if (rank <= 1) {
    for (uint32_t i = 0; i < n; ++i) {
      double d;
      // The 16-bit range matters because the descriptor is later returned as an ET_INT16 item.
      if (!number_at(v, i, d) || d != std::floor(d) || d < -32768 || d > 32767) turnaround_fail(EN_DOMAIN, 2);
      x.push_back(static_cast<int64_t>(d));
    }
  }
  if (rank == 0) {
    if (x[0] != -1) turnaround_fail(EN_DOMAIN, 3);
    g_turn = Turnaround{};
  } else if (rank == 1) {
    // One descriptor plus 1 to 16 bytes makes 2 to 17 items.
    if (n < 2 || n > 17) turnaround_fail(EN_LENGTH, 4);
    if (x[0] < 0) turnaround_fail(EN_DOMAIN, 5);
    for (size_t i = 1; i < x.size(); ++i)
      if (x[i] < 0 || x[i] > 255) turnaround_fail(EN_DOMAIN, 6);
    if (!turnaround_fd_ok(static_cast<int>(x[0]))) turnaround_fail(EN_DOMAIN, 7);
    // Built aside and assigned after every check has passed, so a refused argument leaves the
    // current setting in force.
    Turnaround t;
    t.on = true;
    t.fd = static_cast<int>(x[0]);
    for (size_t i = 1; i < x.size(); ++i) t.bytes += static_cast<char>(x[i]);
    g_turn = t;
  }
  Ref r;
  if (!old.on) {
    r = scalar_int(-1);
  } else {
    r = pocket_alloc(ET_INT16, 1, static_cast<uint32_t>(old.bytes.size() + 1));
    int16_t* d = pocket_data_as<int16_t>(r);
    d[0] = static_cast<int16_t>(old.fd);
    // The unsigned cast makes byte 200 read back as 200, not ¯56, where char is signed. Descriptor
    // 2 with bytes 13 and 10 comes back as 2 13 10.
    for (size_t i = 0; i < old.bytes.size(); ++i) d[i + 1] = static_cast<unsigned char>(old.bytes[i]);
    pocket_squeeze(r);
  }
  slot_set(sys_slot(SLOT_RESULT), r);
}

}  // namespace

const Turnaround& turnaround() { return g_turn; }
void turnaround_set(const Turnaround& t) { g_turn = t; }

bool turnaround_fd_ok(int fd) { return platform::fd_is_stream(fd); }

// Both registrations are needed: the I-beam changes the setting, and the event hook acts on it.
[[gnu::cold]] void turnaround_install() {
  ibeam_register(8835, ibeam_turnaround, IBEAM_MONADIC);
  event_hook_set(HOOK_TURNAROUND, hook);
}

}  // namespace tv
