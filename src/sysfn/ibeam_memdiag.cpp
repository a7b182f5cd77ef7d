// The pocket-header dump (2001): the header of every block of the main
// arena, in address order, to a file.
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/error.h"
#include "platform/files.h"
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
    *end = g_arenas[ARENA_MAIN].end_plus - 4;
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

}  // namespace

void ibeam_memdiag_install() { ibeam_register(2001, ib_pocket_headers); }

}  // namespace tv
