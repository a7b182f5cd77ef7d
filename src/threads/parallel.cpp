/*
 * Runs one long scalar kernel call on several threads at once and lets APL code read and set the
 * limits for doing so. The caller cuts the call into shares, wakes one persistent worker for each
 * share but its own, runs its own share, then waits until all have reported before merging their
 * statuses in element order. Caller and workers share the worker slots and one completion
 * semaphore, without a lock, so a run must finish before the next one starts.
 */
#include "threads/parallel.h"

#include "threads/aplthreads.h"

#include <atomic>
#include <cstring>

#include "base/error.h"
#include "base/config.h"
#include "base/syserror.h"
#include "kernels/fpu.h"
#include "platform/threads.h"
#include "sysfn/ibeam.h"
#include "ws/accessor.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"

namespace tv {

int g_min_parallel_simple = 262144;

namespace {

// Large enough for the mathematical library's functions.
constexpr size_t WORKER_STACK = 512 * 1024;

// The caller fills in the fields before releasing start, and the worker reads them after its wait
// returns; that order is what hands them over.
struct Worker {
  platform::Semaphore start;
  ParallelShare* share = nullptr;
  bool read_fp = false;
  ScalarKernel kernel = nullptr;
};

Worker g_workers[MAX_WORKERS];
platform::Semaphore g_done;
int g_started = 1;  // slot 0 is the calling thread's

void worker_loop(void* p) {
  Worker& w = *static_cast<Worker*>(p);
  for (;;) {
    while (platform::semaphore_wait(w.start)) {
    }
    ParallelShare& s = *w.share;
    s.status = run_kernel(w.kernel, s.args, w.read_fp);
    // Released after the status is stored, because the caller may read the share, and then drop
    // it, once its waits are done.
    while (platform::semaphore_release(g_done)) {
    }
  }
}

// Starts the workers of slots 1 to n−1 that are not running yet.
void ensure_workers(int n) {
  static bool done_ready = false;
  if (!done_ready) {
    if (platform::semaphore_init(g_done, 0)) syserror(710);
    done_ready = true;
  }
  for (; g_started < n; ++g_started) {
    Worker& w = g_workers[g_started];
    // The semaphore must exist before the thread starts, since the worker waits on it at once.
    if (platform::semaphore_init(w.start, 0)) syserror(710);
    if (platform::thread_start(worker_loop, &w, WORKER_STACK)) syserror(711);
  }
}

// The division is exact for Boolean data because shares start at multiples of 64 bits of the
// narrowest array.
const uint8_t* advanced_by(const void* p, uint64_t elements, uint32_t bits) {
  return static_cast<const uint8_t*>(p) + elements * bits / 8;
}

int32_t error_number(const KernelStatus& s) {
  switch (s.fault) {
    case KernelFault::none: return 0;
    case KernelFault::wider: return SHARE_WIDER;
    default: return s.en;
  }
}

}  // namespace

void parallel_split(const ParallelTask& t, int n, ParallelShare* shares) {
  uint32_t w = t.result_bits;
  if (t.args.left_array && t.left_bits < w) w = t.left_bits;
  if (t.args.right_array && t.right_bits < w) w = t.right_bits;
  // Elements per block, rounded down to whole 64-bit units so that no two shares write the same
  // byte of a Boolean result. For 1000 one-byte elements and n = 3: 8000 / 3 = 2666 bits, cut to
  // 2624, giving 328 elements; shares 2 and 1 start at 0 and 328, and share 0 takes the 344 from
  // 656.
  const uint64_t size = static_cast<uint64_t>(t.args.count) * w / static_cast<uint64_t>(n) / 64 * 64 / w;
  for (int i = 0; i < n; ++i) {
    ParallelShare& s = shares[i];
    s = ParallelShare{};
    const uint64_t first = i == 0 ? size * static_cast<uint64_t>(n - 1) : size * static_cast<uint64_t>(n - 1 - i);
    const uint64_t count = i == 0 ? t.args.count - first : size;
    s.first = static_cast<uint32_t>(first);
    s.args = t.args;
    s.args.count = static_cast<uint32_t>(count);
    // A scalar operand keeps its pointer, as each share reads the same element.
    if (t.args.left_array) s.args.left = advanced_by(t.args.left, first, t.left_bits);
    if (t.args.right_array) s.args.right = advanced_by(t.args.right, first, t.right_bits);
    s.args.result = const_cast<uint8_t*>(advanced_by(t.args.result, first, t.result_bits));
  }
}

KernelStatus parallel_run(const ParallelTask& t, int threads) {
  int n = threads < 1 ? 1 : threads > MAX_WORKERS ? MAX_WORKERS : threads;
  ParallelShare shares[MAX_WORKERS];
  parallel_split(t, n, shares);
  // Too little to split: every share but the last would be empty.
  if (n > 1 && shares[1].args.count == 0) n = 1;
  if (n == 1) return run_kernel(t.kernel, t.args, t.read_fp);
  ensure_workers(n);
  for (int i = n - 1; i >= 1; --i) {
    Worker& w = g_workers[i];
    w.share = &shares[i];
    w.kernel = t.kernel;
    w.read_fp = t.read_fp;
    if (platform::semaphore_release(w.start)) syserror(710);
  }
  shares[0].status = run_kernel(t.kernel, shares[0].args, t.read_fp);
  // g_done counts finished workers without telling which, so n−1 waits are needed; the shares lie
  // on this stack frame and must outlive them.
  for (int i = 1; i < n; ++i) {
    while (platform::semaphore_wait(g_done)) {
    }
  }
  // Merge in element order (share n−1 holds the first elements, share 0 the last).
  KernelStatus all;
  for (int i = n - 1; i >= 0; --i) {
    ParallelShare& s = shares[i];
    s.error = error_number(s.status);
    KernelStatus st = s.status;
    // Turns a position within the share into one within the whole call.
    st.at += s.first;
    all = i == n - 1 ? st : kernel_status_merge(all, st);
  }
  return all;
}

// ---- I-beams 1111 and 1112 --------------------------------------------------------

namespace {

constexpr Ref SR = sys_slot(SLOT_RIGHT), SZ = sys_slot(SLOT_RESULT);

// The positive whole number in the right slot (DOMAIN ERROR otherwise); -1
// for an empty argument when empty_ok.
int64_t positive_arg(bool empty_ok) {
  Ref v = slot_pocket(SR);
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE) TV_SIGNAL(EN_DOMAIN, 0, "parallel", 1);
  const uint32_t n = pocket_count(v);
  if (n == 0 && pocket_rank(v) > 0 && empty_ok) return -1;
  if (n != 1) TV_SIGNAL(EN_LENGTH, 0, "parallel", 2);
  double x;
  switch (pocket_etype(v)) {
    // The first Boolean element is the top bit of the first byte.
    case ET_BOOLEAN: x = (*pocket_data_as<uint8_t>(v) >> 7) & 1; break;
    case ET_INT8: x = *pocket_data_as<int8_t>(v); break;
    case ET_INT16: x = *pocket_data_as<int16_t>(v); break;
    case ET_INT32: x = *pocket_data_as<int32_t>(v); break;
    case ET_FLOAT64: x = *pocket_data_as<double>(v); break;
    default: TV_SIGNAL(EN_DOMAIN, 0, "parallel", 3);
  }
  // Written as a negated test so that a NaN is refused too; the range is checked before the cast,
  // and 2.5 fails because it truncates to 2.
  if (!(x >= 1 && x <= 2147483647.0 && x == static_cast<double>(static_cast<int64_t>(x))))
    TV_SIGNAL(EN_DOMAIN, 0, "parallel", 4);
  return static_cast<int64_t>(x);
}

}  // namespace

int ibeam_max_threads() {
  const int64_t x = positive_arg(true);
  if (x < 0) {
    slot_set(SZ, scalar_int(platform::processor_count()));
    return 0;
  }
  // Stored as given (the environment's APL_MAX_THREADS alone is capped at
  // start-up); a run splits over at most MAX_WORKERS shares.
  const int previous = g_max_threads;
  g_max_threads = static_cast<int>(x);
  slot_set(SZ, scalar_int(previous));
  return 0;
}

[[gnu::cold]] void threads_install() {
  apl_threads_install();
  ibeam_register(1111, [](bool) { ibeam_max_threads(); }, IBEAM_MONADIC);
  ibeam_register(1112, [](bool) { ibeam_min_parallel(); }, IBEAM_MONADIC);
}

int ibeam_min_parallel() {
  const int64_t x = positive_arg(false);
  const int previous = g_min_parallel;
  g_min_parallel = static_cast<int>(x);
  slot_set(SZ, scalar_int(previous));
  return 0;
}

}  // namespace tv
