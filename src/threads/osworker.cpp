// Each APL thread's worker: an OS thread that runs its blocking native calls
// (asynchronous ⎕NA functions) while other APL threads go on.
//
// The APL thread hands a job to its worker and waits in state 25 through the
// scheduler; the worker runs the job and posts a record to the loop, which
// wakes the APL thread. Whatever the job uses lies on the APL thread's own
// machine stack, so the APL thread never leaves the call before the job has
// ended: an interrupt or a kill while the job runs waits for the job first,
// letting the other threads run (a killed one out of view meanwhile).
// One worker per APL thread (made on its first such call, with the system's
// usual stack), so its calls all run on the same OS thread.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

#include "engine/engine.h"
#include "base/error.h"
#include "platform/eventloop.h"
#include "platform/threads.h"
#include "threads/aplthreads.h"
#include "threads/tstate.h"

namespace tv {

struct OsWorker {
  std::mutex m;
  std::condition_variable cv;
  void (*job)(void*) = nullptr;  // guarded by m: the job waiting to run
  void* ctx = nullptr;
  bool busy = false;  // guarded by m: a job is given and not yet done
  bool quit = false;  // guarded by m: the worker ends (it frees itself)
  int32_t tid = 0;
};

namespace {

constexpr size_t kWorkerStack = 8u << 20;

// On the interpreter thread: the APL thread whose job ended may run.
void on_job_done(void* arg) noexcept {
  const auto tid = static_cast<int32_t>(reinterpret_cast<intptr_t>(arg));
  if (AplThread* t = thread_find_any(tid);
      t && (t->state == TS_WAIT_NA || t->state == TS_NET_CALL || t->state == TS_NET_EVENT ||
            t->state == TS_NET_ENUM))
    thread_wake(t);
}

void worker_main(void* arg) {
  auto* w = static_cast<OsWorker*>(arg);
  std::unique_lock<std::mutex> lk(w->m);
  for (;;) {
    w->cv.wait(lk, [&] { return w->quit || w->job; });
    if (w->job) {
      auto job = w->job;
      void* ctx = w->ctx;
      w->job = nullptr;
      lk.unlock();
      job(ctx);
      lk.lock();
      w->busy = false;
      w->cv.notify_all();
      loop::post(on_job_done, reinterpret_cast<void*>(static_cast<intptr_t>(w->tid)));
      continue;
    }
    break;  // quit, nothing given
  }
  lk.unlock();
  delete w;
}

bool job_busy(OsWorker* w) {
  std::lock_guard<std::mutex> lk(w->m);
  return w->busy;
}

// Blocks the interpreter thread until the job has ended.
void job_wait(OsWorker* w) {
  std::unique_lock<std::mutex> lk(w->m);
  w->cv.wait(lk, [&] { return !w->busy; });
}

}  // namespace

void thread_run_on_worker(void (*job)(void*), void* ctx, int state) {
  threads_ensure();
  AplThread* t = g_cur;
  if (!t->worker) {
    auto* w = new OsWorker;
    w->tid = t->tid;
    if (platform::thread_start(worker_main, w, kWorkerStack) != 0) {
      delete w;
      TV_SIGNAL(EN_LIMIT, 0, "threads", 60);
    }
    t->worker = w;
  }
  OsWorker* w = t->worker;
  {
    std::lock_guard<std::mutex> lk(w->m);
    w->job = job;
    w->ctx = ctx;
    w->busy = true;
  }
  w->cv.notify_all();
  // (What ends the thread is kept in its record, not on its stack: a call
  // that never returns leaves it there for good.)
  try {
    while (job_busy(w)) thread_block(state, loop::kNever);
    return;
  } catch (...) {
    t->unwinding = std::current_exception();
  }
  // Interrupted or killed: the job's data lies in this frame, which stays
  // until the job has ended. A killed thread leaves the view at once (its
  // ⎕TKILL and the ⎕TSYNCs waiting for it go on); either waits unseen while
  // the others run, its late result dropped. (Outside the handler: other
  // threads throw and catch meanwhile.) Thread 0 has no others to let run.
  if (job_busy(w)) {
    if (t->tid == 0 || !threads_others()) {
      job_wait(w);
    } else {
      if (t->killed) thread_hide();
      while (job_busy(w)) thread_wait_woken(state);
    }
  }
  std::exception_ptr ended = std::move(t->unwinding);
  t->unwinding = nullptr;
  std::rethrow_exception(ended);
}

int* thread_errno_cell() {
  // Thread 0's lives outside its record, which exists only once threads do.
  static int errno0 = 0;
  return g_cur && g_cur->tid != 0 ? &g_cur->na_errno : &errno0;
}

void thread_worker_retire() {
  if (g_cur) thread_worker_stop(g_cur);
}

bool thread_worker_leave(AplThread* t) {
  OsWorker* w = t->worker;
  if (!w) return false;
  std::lock_guard<std::mutex> lk(w->m);
  if (!w->busy) return false;
  t->worker = nullptr;
  w->quit = true;  // it frees itself once the job has ended
  w->cv.notify_all();
  return true;
}

void thread_worker_stop(AplThread* t) {
  OsWorker* w = t->worker;
  if (!w) return;
  t->worker = nullptr;
  std::unique_lock<std::mutex> lk(w->m);
  w->cv.wait(lk, [&] { return !w->busy; });
  w->quit = true;
  w->cv.notify_all();  // the worker frees itself; nothing here touches it after
}

}  // namespace tv
