// .NET calls made by APL threads other than 0: the call runs on the APL
// thread's worker OS thread (threads/osworker) while the APL thread is
// parked (81 a method call or construction, 82 raising an event) and the
// other APL threads go on. What crosses is native memory only: borrowed
// array data is copied first, and the failure the call leaves is taken on
// the worker (the library keeps one per OS thread) and handed back here.
#include <cstdlib>
#include <cstring>

#include "dotnet/net.h"
#include "base/error.h"
#include "threads/aplthreads.h"

namespace tv::dotnet {

bool call_parks() { return thread_current_tid() != 0; }

void park_run(void (*job)(void*), void* ctx, int state) { thread_run_on_worker(job, ctx, state); }

void net_value_own(NetValue* v) {
  if (v->tag == NV_ARRAY && v->elem == 0 && v->data) {
    auto* items = static_cast<NetValue*>(v->data);
    for (int64_t k = 0; k < v->count; ++k) net_value_own(&items[k]);
    return;
  }
  if (!(v->flags & NV_BORROWED) || !v->data) return;
  size_t width = v->tag == NV_STRING ? 2 : v->elem == NV_CHAR ? 2 : v->elem == NV_BOOL ? 1 : 8;
  size_t n = static_cast<size_t>(v->count) * width;
  void* p = std::malloc(n ? n : 1);
  if (!p) TV_SIGNAL(EN_WS_FULL, 0, "complus", 160);
  if (n) std::memcpy(p, v->data, n);
  v->data = p;
  v->flags &= ~NV_BORROWED;
}

}  // namespace tv::dotnet
