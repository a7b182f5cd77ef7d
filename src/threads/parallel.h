// Worker threads for long element-wise scalar kernels.
//
// parallel_run cuts one kernel call into shares, hands all but the last to
// worker threads and runs the last on the calling (interpreter) thread, waits
// for every share and returns the status of the whole call. Workers only read
// and write the operand and result data of the call: shares never signal,
// allocate or touch the workspace. A share that fails records the failure in
// its status (and its error number, 32776 for a restart one type wider, in
// its record); the caller acts on the merged status on the interpreter thread
// as on any kernel's. Floating-point flags are read per share on the thread
// that ran it and merged, so a worker's overflow reaches the caller's check.
//
// Workers are started on first use, kept for the life of the process, and
// wait on a semaphore of their own; a call costs one release and one wait per
// worker.
#pragma once
#include <cstdint>

#include "scalar/scalar.h"

namespace tv {

// The error number a share records for a restart in a wider type.
constexpr int32_t SHARE_WIDER = 32776;

struct ParallelTask {
  ScalarKernel kernel;
  ScalarArgs args;      // the whole call
  uint8_t left_bits;    // element widths in bits (1 for Boolean)
  uint8_t right_bits;
  uint8_t result_bits;
  bool read_fp;         // read the floating-point flags after each share
};

// One share: its part of the call, where it starts, how it ended.
struct ParallelShare {
  ScalarArgs args;
  uint32_t first;
  KernelStatus status;
  int32_t error;  // 0, the error number, or SHARE_WIDER
};

constexpr int MAX_WORKERS = 64;

// Splits a task over n threads: shares of equal size aligned to 64 bits of
// the narrowest operand; share i (1 ≤ i < n) covers the (n−i)th block, share
// 0 (the calling thread's) the rest, remainder included.
void parallel_split(const ParallelTask& t, int n, ParallelShare* shares);
// Runs the task over min(threads, 64) threads; the merged status.
KernelStatus parallel_run(const ParallelTask& t, int threads);

// The element count from which the plain arithmetic and comparison kernels
// go parallel (costly kernels: g_min_parallel, base/config.h, with the
// thread count g_max_threads).
extern int g_min_parallel_simple;

// I-beam 1111: n sets the thread count (the previous one is the result);
// an empty argument gives the processor count. I-beam 1112: sets the
// threshold of the costly kernels. Right slot to result slot.
int ibeam_max_threads();
int ibeam_min_parallel();
// Registers the two I-beams.
void threads_install();

}  // namespace tv
