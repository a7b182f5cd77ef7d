// Values of niladic system names, by their ⎕-name code. Names whose value
// belongs to another layer come from the owner installed in
// g_niladic_owners, and are NONCE ERROR until it exists. Also ⎕DL.
#include "sysfn/niladic.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/state.h"
#include "base/config.h"
#include "platform/eventloop.h"
#include "platform/console.h"
#include "platform/process.h"
#include "sysfn/avu.h"
#include "sysfn/dmx.h"
#include "sysfn/quadnames.h"
#include "sysfn/values.h"
#include "threads/aplthreads.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/util.h"

namespace tv {

Ref (*g_niladic_owners[NILADIC_CODES])() = {};
void (*g_quad_off_hook)(int code) = nullptr;

namespace {

Ref timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm lt{};
  localtime_r(&t, &lt);
  int32_t ms = static_cast<int32_t>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  int32_t v[7] = {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ms};
  Ref p = pocket_alloc(ET_INT32, 1, 7);
  for (int i = 0; i < 7; ++i) pocket_data_as<int32_t>(p)[i] = v[i];
  return p;
}

// ⎕AI: user number, processor time, connect time and keying time (ms).
int64_t g_start_ns = 0;
int64_t g_cpu_start_ns = -1;

Ref account_info() {
  if (g_cpu_start_ns < 0) g_cpu_start_ns = platform::thread_cpu_ns();
  double v[4] = {static_cast<double>(config_int("APLNID", 0)),
                 std::floor(static_cast<double>(platform::thread_cpu_ns() - g_cpu_start_ns) / 1e6 + 0.5),
                 std::floor(static_cast<double>(platform::monotonic_ns() - g_start_ns) / 1e6 + 0.5), 0};
  Ref p = pocket_alloc(ET_FLOAT64, 1, 4);
  for (int i = 0; i < 4; ++i) pocket_data_as<double>(p)[i] = v[i];
  pocket_squeeze(p);
  return p;
}

// The terminal controls: characters of the Unicode type literals have.
Ref terminal_controls() {
  bool ml3 = quad_ml() >= 3;
  Ref p = pocket_alloc(ET_WCHAR8, 1, 3);
  uint8_t* d = pocket_data_as<uint8_t>(p);
  d[0] = 8;
  d[1] = ml3 ? 13 : 10;
  d[2] = ml3 ? 10 : 13;
  return p;
}

Ref free_space() {
  compact(0, 1);
  uint64_t used = 0, avail = 0;
  ws_usage(&used, &avail);
  return scalar_float(static_cast<double>(avail));
}

// ⎕OFF: the exit code is the value waiting in the left slot (written to
// the right of ⎕OFF), else 0.
[[noreturn]] void quad_off() {
  int code = 0;
  Ref v = slot_pocket(sys_slot(SLOT_LEFT));
  if (v) {
    if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "quadnil", 23);
    if (pocket_count(v) != 1) TV_SIGNAL(EN_LENGTH, 0, "quadnil", 24);
    double x = 0;
    if (!number_at(v, 0, x) || x != std::floor(x)) TV_SIGNAL(EN_DOMAIN, 0, "quadnil", 25);
    if (x < 0 || x > 255) TV_SIGNAL(EN_DOMAIN, 0, "quadnil", 26);
    code = static_cast<int>(x);
    slot_release(sys_slot(SLOT_LEFT));
  }
  if (g_quad_off_hook) g_quad_off_hook(code);
  platform::console_restore();
  throw EngineExit{code};
}

// ⎕AV: ⎕AVU's code points as characters of the same width.
Ref atomic_vector() {
  Ref codes = avu_codes();
  uint32_t et = pocket_etype(codes);
  uint32_t to = et == ET_INT8 ? ET_WCHAR8 : et == ET_INT16 ? ET_WCHAR16 : ET_WCHAR32;
  uint32_t n = pocket_count(codes);
  Ref p = pocket_alloc(to, 1, n);
  codes = avu_codes();  // the allocation may have moved it
  std::memcpy(at<char>(pocket_data(p)), at<char>(pocket_data(codes)), size_t{n} * kElementTypes[to].bytes);
  return p;
}

// ⎕Á: the characters of atomic-vector positions 97 to 122.
Ref underscored_letters() {
  Ref codes = avu_codes();
  std::u16string s;
  for (uint32_t i = 97; i <= 122; ++i) {
    double c = 0;
    number_at(codes, i, c);
    s.push_back(static_cast<char16_t>(c));
  }
  return text_vector(s);
}

}  // namespace

void niladic_start_clocks() {
  g_start_ns = platform::monotonic_ns();
  g_cpu_start_ns = platform::thread_cpu_ns();
}

int niladic_value(uint32_t code) {
  if (code < NILADIC_CODES && g_niladic_owners[code]) {
    slot_set(sys_slot(SLOT_RESULT), g_niladic_owners[code]());
    return 0;
  }
  Ref v;
  switch (code) {
    case 16: v = text_vector_ascii("ABCDEFGHIJKLMNOPQRSTUVWXYZ"); break;
    case 17: v = account_info(); break;
    case 18: v = atomic_vector(); break;
    case 20: v = text_vector_ascii("0123456789"); break;
    case 21: v = scalar_int(static_cast<int32_t>(sysw(SW_PLAIN41))); break;
    case 23: quad_off();
    case 25: v = terminal_controls(); break;
    case 26: v = timestamp(); break;
    case 27: v = free_space(); break;
    case 29: v = underscored_letters(); break;
    case 30: {
      std::string name = platform::account_name();
      std::u16string s(name.begin(), name.end());
      v = text_vector(s);
      break;
    }
    case 35: v = g_dm_value ? g_dm_value() : text_vector(u""); break;
    case 53: TV_SIGNAL(EN_SYNTAX, 0, "quadnil", 53);
    default: TV_SIGNAL(EN_NONCE, 0, "quadnil", 1);
  }
  slot_set(sys_slot(SLOT_RESULT), v);
  return 0;
}

int quaddl() {
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  double secs = 0;
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "quaddl", 1);
  if (pocket_count(v) != 1) TV_SIGNAL(EN_LENGTH, 0, "quaddl", 2);
  if (!number_at(v, 0, secs)) TV_SIGNAL(EN_DOMAIN, 0, "quaddl", 3);
  if (secs < 0) TV_SIGNAL(EN_DOMAIN, 0, "quaddl", 4);
  if (secs > 2147483) TV_SIGNAL(EN_LIMIT, 0, "quaddl", 5);
  // The time waited goes only to a line that uses it.
  if (secs == 0) {
    slot_set(sys_slot(SLOT_RESULT), scalar_int(0));
    pflag_set(FLAG_SHY, true);
    return 0;
  }
  // The wait is the event loop's: it serves what comes meanwhile, and an
  // interrupt ends it at once.
  int64_t start = loop::now_ns();
  // With other APL threads, this one waits and they run.
  if (double waited = 0; thread_delay(start + static_cast<int64_t>(secs * 1e9), waited)) {
    slot_set(sys_slot(SLOT_RESULT), scalar_float(waited));
    pflag_set(FLAG_SHY, true);
    return 0;
  }
  // Alone, the thread waits in the loop's rounds. A request from another
  // OS thread that arrives meanwhile is served now, not at the prompt: its
  // serving thread is made, and the rest of the wait lets it run.
  const int64_t deadline = start + static_cast<int64_t>(secs * 1e9);
  for (;;) {
    loop::run_hook(loop::HOOK_THREAD_REQUESTS);
    if (double rest = 0; thread_delay(deadline, rest)) break;
    if (loop::wait(deadline) != loop::Wait::ready) break;
  }
  int64_t waited = loop::now_ns() - start;
  if (g_interrupt_pending) {
    g_interrupt_pending = 0;
    TV_SIGNAL(EN_INTERRUPT, 0, "quaddl", 6);
  }
  slot_set(sys_slot(SLOT_RESULT), scalar_float(static_cast<double>(waited) / 1e9));
  pflag_set(FLAG_SHY, true);
  return 0;
}

}  // namespace tv
