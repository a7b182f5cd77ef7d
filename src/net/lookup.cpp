// Name look-ups on resolver threads (see lookup.h).
#include "net/lookup.h"

#include <arpa/inet.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "net/tcp.h"
#include "platform/eventloop.h"
#include "platform/netsock.h"
#include "platform/threads.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::net {

namespace {

// Resolves host and service names away from the interpreter thread. start_lookups queues a request
// and signals one of two resolver threads, which fills in the answer and posts it back through the
// event loop; on_reply collects it and serve_replies stores it in the record and raises the event.
// The request passes from one holder to the next by pointer. A task number ties it to its record,
// so an answer finds no record once the lookup is cancelled.
struct Request {
  uint64_t task = 0;
  int which = 0;  // 0 local address, 1 local port, 2 remote address, 3 remote port
  bool udp = false;
  // A copy, so a resolver never has to read the record.
  std::string name;
  // The answer.
  int error = 0;
  uint32_t addr = 0;
  uint16_t port = 0;
};

// Guards g_requests and g_live, which both the interpreter and the resolvers change.
std::mutex g_lock;
std::deque<Request*> g_requests;           // waiting for a resolver
// Every request not yet answered and served, wherever it is (waiting, on a
// resolver, posted back), guarded by g_lock. The set is never destroyed:
// requests still in flight when the process ends are held, not lost.
std::unordered_set<Request*>& g_live = *new std::unordered_set<Request*>;

void forget(Request* q) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_live.erase(q);
  }
  delete q;
}
platform::Semaphore g_ready;
bool g_started = false;
// Raised before use, so the first task is 1 and a task of 0 can mean that no lookup is running.
uint64_t g_next_task = 0;
std::vector<Request*> g_replies;           // posted back, not yet served (interpreter thread)

void on_reply(void* arg) noexcept { g_replies.push_back(static_cast<Request*>(arg)); }

void resolver(void*) {
  for (;;) {
    platform::semaphore_wait(g_ready);
    Request* q = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      if (g_requests.empty()) continue;
      q = g_requests.front();
      g_requests.pop_front();
    }
    // Runs with the lock released, so a slow name holds up one resolver and not the queue.
    if (q->which == 0 || q->which == 2) q->error = netsock::lookup_host(q->name, &q->addr);
    else q->error = netsock::lookup_service(q->name, q->udp, &q->port);
    // If the post fails nobody else will receive the request, so it is freed here.
    if (!loop::post(on_reply, q)) forget(q);
  }
}

bool ensure_started() {
  if (g_started) return true;
  if (!loop::init() || platform::semaphore_init(g_ready, 0) != 0) return false;
  for (int i = 0; i < 2; ++i)
    if (platform::thread_start(resolver, nullptr, 256 * 1024) != 0) return false;
  g_started = true;
  return true;
}

}  // namespace

void start_lookups(uint32_t h) {
  Record* r = record_of(h);
  if (!r) return;
  static const uint32_t value_bit[4] = {G_LOCAL_ADDR, G_LOCAL_PORT, G_REMOTE_ADDR, G_REMOTE_PORT};
  static const uint32_t name_bit[4] = {G_LOCAL_ADDR_NAME, G_LOCAL_PORT_NAME, G_REMOTE_ADDR_NAME, G_REMOTE_PORT_NAME};
  for (int k : {0, 2, 1, 3}) {
    r = record_of(h);
    if (!r) return;
    Lookup& l = r->lookup[k];
    // Skips a name that was not given, a value already known, and a lookup already under way, so
    // repeated calls queue nothing twice.
    if (!(r->given & name_bit[k]) || (r->given & value_bit[k]) || l.task || !l.has_name) continue;
    if (!ensure_started()) {
      report_error(h, EAGAIN, k == 0 || k == 2 ? "WSAAsyncGetHostByName" : "WSAAsyncGetServByName");
      return;
    }
    auto* q = new Request;
    q->task = ++g_next_task;
    q->which = k;
    q->udp = r->socket_type == 1;
    q->name = l.name;
    l.task = q->task;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      g_live.insert(q);
      g_requests.push_back(q);
    }
    // Released after the push, so the resolver it wakes can find the request.
    platform::semaphore_release(g_ready);
  }
}

// The request itself runs on; its number just no longer matches the record when the answer
// arrives.
void cancel_lookup(uint64_t& task) { task = 0; }

void serve_replies() {
  while (!g_replies.empty()) {
    std::vector<Request*> now;
    // Takes the batch out first, since raise and drive may lead to new replies; the outer loop
    // picks those up.
    now.swap(g_replies);
    for (size_t i = 0; i < now.size(); ++i) {
      // Copied and freed before anything else, so the early continues below cannot leak it.
      Request q = *now[i];
      forget(now[i]);
      now[i] = nullptr;
      uint32_t h = find_by_task(q.task, q.which);
      if (!h) {
        status_line("Name resolution message with no object.");
        continue;
      }
      Record* r = record_of(h);
      r->lookup[q.which].task = 0;
      if (q.error) {
        report_error(h, q.error, "RESOLVE");
        continue;
      }
      int ev = EV_TCPGOTADDR;
      switch (q.which) {
        case 0: r->local_addr = q.addr; r->given |= G_LOCAL_ADDR; break;
        case 2:
          r->remote_addr = q.addr;
          r->given |= G_REMOTE_ADDR;
          // Sends already queued were waiting without the address and get it now.
          for (SendElement& e : r->queue) e.addr = q.addr;
          break;
        case 1: r->local_port = q.port; r->given |= G_LOCAL_PORT; ev = EV_TCPGOTPORT; break;
        default:
          r->remote_port = q.port;
          r->given |= G_REMOTE_PORT;
          ev = EV_TCPGOTPORT;
          for (SendElement& e : r->queue) e.port = q.port;
          break;
      }
      raise(h, ev, 0);
      drive(h);
    }
  }
}

[[gnu::cold]] void lookups_install() {}

}  // namespace tv::net
