// Requests from other OS threads: the locked queue, the serving APL
// threads, 2501⌶ (serve) and 2502⌶ (end the parked servers).
#include "threads/requests.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "engine/engine.h"
#include "base/error.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "engine/slice.h"
#include "text/serial.h"
#include "platform/eventloop.h"
#include "platform/utf16.h"
#include "sysfn/ibeam.h"
#include "threads/aplthreads.h"
#include "threads/tstate.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/symtab.h"

namespace tv {

// One request; it lives on the asking thread's stack until answered.
struct OsRequest {
  std::u32string fn;
  const std::vector<uint32_t>* arg = nullptr;
  std::vector<uint32_t> result;
  int en = 0;
  bool done = false;
  std::mutex m;
  std::condition_variable cv;
  NativeRequest native{};  // a request nobody waits for (thread_request_post)
};

namespace {

std::mutex g_queue_mu;
std::deque<OsRequest*> g_queue;  // guarded by g_queue_mu
bool g_closed = false;           // guarded by g_queue_mu

void answer(OsRequest* req, int en, std::vector<uint32_t> result) {
  if (req->native.make || req->native.run) {
    req->native.done(req->native.ctx, en);
    delete req;
    return;
  }
  std::lock_guard<std::mutex> lk(req->m);
  req->en = en;
  req->result = std::move(result);
  req->done = true;
  req->cv.notify_one();  // under the lock: the asker cannot return before this ends
}

// The loop's record ends the wait, whose code serves the queue, or arms the
// engine's poll while APL runs (the poll serves it, engine/slice.h).
void on_request_post(void*) noexcept { g_slice_armed = 1; }

// An idle serving thread, or a new one.
AplThread* server_for() {
  for (AplThread* t : g_threads)
    if ((t->flags & TF_SERVE) && t->state == TS_AWAIT_REQUEST && !t->request && !t->killed) return t;
  AplThread* t = thread_make(0, 0, 0);
  t->flags |= TF_SERVE;
  // Thread 0's child, whichever thread runs (or waits) as it is made: the
  // counts of children not yet started move with it, or the maker would
  // keep giving way at every poll to a child it never had.
  if (t->parent != 0) {
    if (AplThread* was = thread_find(t->parent)) --was->children, --was->unstarted;
    if (AplThread* z = thread_find(0)) ++z->children, ++z->unstarted;
  }
  t->parent = 0;
  // It runs in the root namespace, whatever the thread that made it ran in.
  Ref rec = thread_rec(t->tid);
  Ref root = ns_root();
  pocket_ref(root);
  pocket_release(W(rec, R_NS));
  W(rec, R_NS) = root;
  return t;
}

bool g_serving = false;

}  // namespace

bool requests_queued() {
  std::lock_guard<std::mutex> lk(g_queue_mu);
  return !g_queue.empty();
}

void requests_service() {
  if (g_serving) return;
  for (;;) {
    OsRequest* req = nullptr;
    {
      std::lock_guard<std::mutex> lk(g_queue_mu);
      if (g_queue.empty()) return;
      req = g_queue.front();
      g_queue.pop_front();
    }
    struct Flag {
      Flag() { g_serving = true; }
      ~Flag() { g_serving = false; }
    } on;
    AplThread* t = nullptr;
    try {
      threads_ensure();
      t = server_for();
    } catch (const AplError& e) {
      answer(req, e.en, {});
      continue;
    }
    t->request = req;
    thread_wake(t);
  }
}

int request_run(AplThread* t) {
  OsRequest* req = t->request;
  int en = 0;
  std::vector<uint32_t> out;
  {
    LocalRoots r(3);  // 0 the function, 1 the argument, 2 the result
    try {
      if (req->native.run) {
        en = req->native.run(req->native.ctx);
      } else if (req->native.make) {
        en = req->native.make(req->native.ctx, r.slot(0), r.slot(1));
        if (!en && !r.get(0)) en = EN_VALUE;
      } else {
      r.set(0, thread_function_named(ns_root(), req->fn));
      if (!r.get(0)) {
        en = EN_VALUE;
      } else {
        if (!req->arg->empty()) {
          size_t pos = 0;
          partner_read(r.slot(1), req->arg->data(), req->arg->size(), &pos, true);
          if (pos != req->arg->size()) en = EN_DOMAIN;
        }
      }
      }
    } catch (const AplError& e) {
      en = e.en;
    }
    if (!en && !req->native.run) {
      en = apl_run_fn(r.slot(0), 0, r.get(1) ? r.slot(1) : 0, r.slot(2));
      if (!en && r.get(2) && !req->native.make) {
        try {
          partner_write(r.slot(2), out, true);
        } catch (const AplError& e) {
          en = e.en;
          out.clear();
        }
      }
    }
  }
  t->request = nullptr;
  answer(req, en == RUN_LEAVE ? EN_INTERRUPT : en, std::move(out));
  return en == RUN_LEAVE ? RUN_LEAVE : 0;
}

void request_abandon(AplThread* t) {
  if (!t->request) return;
  answer(t->request, EN_INTERRUPT, {});
  t->request = nullptr;
}

int thread_request_call(const std::u32string& fn, const std::vector<uint32_t>& arg, std::vector<uint32_t>* result) {
  OsRequest req;
  req.fn = fn;
  req.arg = &arg;
  {
    std::lock_guard<std::mutex> lk(g_queue_mu);
    if (g_closed) return EN_INTERRUPT;
    g_queue.push_back(&req);
  }
  if (!loop::post(on_request_post, nullptr)) {
    std::lock_guard<std::mutex> lk(g_queue_mu);
    std::erase(g_queue, &req);
    return EN_INTERRUPT;
  }
  std::unique_lock<std::mutex> lk(req.m);
  req.cv.wait(lk, [&] { return req.done; });
  if (result) *result = std::move(req.result);
  return req.en;
}

bool thread_request_post(const NativeRequest& r) {
  auto* req = new (std::nothrow) OsRequest;
  if (!req) return false;
  req->native = r;
  {
    std::lock_guard<std::mutex> lk(g_queue_mu);
    if (g_closed) {
      delete req;
      return false;
    }
    g_queue.push_back(req);
  }
  if (!loop::post(on_request_post, nullptr)) {
    std::lock_guard<std::mutex> lk(g_queue_mu);
    std::erase(g_queue, req);
    delete req;
    return false;
  }
  return true;
}

void requests_shutdown() {
  std::deque<OsRequest*> left;
  {
    std::lock_guard<std::mutex> lk(g_queue_mu);
    g_closed = true;
    left.swap(g_queue);
  }
  for (OsRequest* req : left) answer(req, EN_INTERRUPT, {});
}

namespace {

// 2501⌶ b: the running thread serves requests after its function ends (b
// non-zero) or not; the previous setting. Thread 0 serves the session.
void ib_serve(bool) {
  const int32_t b = ibeam_int_of(slot_pocket(sys_slot(SLOT_RIGHT)));
  threads_ensure();
  if (g_cur->tid == 0) TV_SIGNAL(EN_DOMAIN, 0, "threads", 40);
  const bool was = g_cur->flags & TF_SERVE;
  if (b)
    g_cur->flags |= TF_SERVE;
  else
    g_cur->flags &= ~TF_SERVE;
  slot_set(sys_slot(SLOT_RESULT), scalar_int(was));
}

// 2502⌶: ends the other threads parked for requests; their number.
void ib_release(bool) {
  threads_ensure();
  std::vector<int32_t> parked;
  for (AplThread* t : g_threads)
    if (t != g_cur && t->state == TS_AWAIT_REQUEST) parked.push_back(t->tid);
  threads_reap(parked);
  slot_set(sys_slot(SLOT_RESULT), scalar_int(static_cast<int32_t>(parked.size())));
}

}  // namespace

[[gnu::cold]] void requests_install() {
  {
    std::lock_guard<std::mutex> lk(g_queue_mu);
    g_closed = false;
  }
  ibeam_register(2501, ib_serve, IBEAM_MONADIC);
  ibeam_register(2502, ib_release);
  loop::set_hook(loop::HOOK_THREAD_REQUESTS, requests_service);
}

}  // namespace tv
