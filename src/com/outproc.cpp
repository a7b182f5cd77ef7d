// Exported servers in another process. A class registered with
// LocalServer32 is served by a second interpreter started as
// `<command line> -Embedding`: the client hands it one end of a socket pair
// (descriptor 3, named by TARVOK_COM_FD), and a server whose class objects
// serve more than one client (MultiUse, RunningObject) also listens at
// com-{CLSID} in the user's private rendezvous folder, taking only peers of
// its own user. The client holds a class object and dispatches that stand
// for the server's (proxies): every call is one frame out and one back,
// waited for in the one event loop; a server that has gone answers
// RPC_E_DISCONNECTED at once. The server takes calls while it waits at its
// prompt, and ends when its last client has gone. A client's event sinks
// are objects it serves in turn: its server calls them over the same
// stream, and each side serves the other's calls while it waits for an
// answer (a call that comes while the client waits for none is served from
// the loop, so that its events are queued for ⎕DQ).
#include "com/outproc.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "com/abi.h"
#include "com/client.h"
#include "com/comwire.h"
#include "com/server.h"
#include "com/variant.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/isochan.h"
#include "platform/process.h"
#include "platform/svsock.h"
#include "base/output.h"
#include "ws/pockutil.h"

namespace tv::com {

namespace {

constexpr HResult RPC_E_DISCONNECTED_ = hr(0x80010108u);
constexpr HResult CO_E_SERVER_EXEC_FAILURE_ = hr(0x80080005u);

// ---- connections: frames in both directions

// What an object handed to the other side is: the interface it is called
// through.
enum Kind : uint8_t { K_DISPATCH, K_CONTAINER, K_POINT };
struct Held {
  void* p = nullptr;
  Kind kind = K_DISPATCH;
};

struct Conn : std::enable_shared_from_this<Conn> {
  int fd = -1;
  int watch = 0;
  wire::FrameReader reader;
  std::deque<std::vector<uint8_t>> frames;
  bool dead = false;
  // Objects this side serves to the other, by number: a server's
  // dispatches and connection points, a client's event sinks.
  std::map<uint32_t, Held> objects;
  uint32_t next_id = 1;
  // The channel of the client that started this server, which hears first
  // whether the server could start (OP_STARTED).
  bool owes_start = false;
  // The server side: the other side may ask for instances of its classes.
  bool serves_classes = false;
  // Calls of this side waiting for their answers; on a client's side a call
  // that comes while none waits is served from the loop (posted once).
  int waiting = 0;
  bool serve_posted = false;
  ~Conn() {
    shut();
    // A client's sinks (a server's objects go in drop_client, while the
    // workspace is there).
    if (!serves_classes)
      for (auto& [id, held] : objects) com_release(held.p);
  }
  void shut() {
    if (watch) loop::unwatch(watch);
    watch = 0;
    if (fd >= 0) platform::chan_close(fd);
    fd = -1;
    dead = true;
  }
};

bool serve_frame(Conn& c, const std::vector<uint8_t>& f);
void post_waiting_calls(Conn& c);
void serve_other_connections(const Conn* busy);

// A client's connections (to each server it reached), and the calls of
// this side now waiting for their answers on any of them.
std::vector<std::weak_ptr<Conn>> g_client_conns;
int g_waits = 0;
// A server's connections, one per client.
std::vector<std::shared_ptr<Conn>> g_served;

void conn_readable(int fd, uint32_t, void* ctx) noexcept {
  auto* c = static_cast<Conn*>(ctx);
  uint8_t buf[16384];
  for (;;) {
    long n = svsock::read_some(fd, buf, sizeof buf);
    if (n > 0) {
      if (!c->reader.feed(buf, static_cast<size_t>(n))) break;
      continue;
    }
    if (n == -EAGAIN || n == -EWOULDBLOCK) break;
    c->dead = true;  // the end, or an error
    break;
  }
  std::vector<uint8_t> f;
  while (c->reader.next(f)) c->frames.push_back(std::move(f));
  // A peer that breaks the framing is not heard again.
  if (c->reader.bad()) c->dead = true;
  if (c->dead && c->watch) {
    loop::unwatch(c->watch);
    c->watch = 0;
  }
  post_waiting_calls(*c);
}

bool conn_open(Conn& c, int fd) {
  if (!loop::init()) return false;
  c.fd = fd;
  platform::chan_nonblocking(fd);
  c.watch = loop::watch(fd, loop::EV_READ, conn_readable, &c);
  return c.watch > 0;
}

bool conn_send(Conn& c, const wire::Out& o) {
  if (c.dead || c.fd < 0) return false;
  std::vector<uint8_t> f = wire::frame_of(o.bytes);
  if (!platform::chan_write_all(c.fd, f.data(), f.size())) {
    c.dead = true;
    return false;
  }
  return true;
}

// The frame that tells a starter whether the server serves.
wire::Out started_frame(HResult r, const std::string& why) {
  wire::Out o;
  o.u8(wire::OP_STARTED);
  o.u32(static_cast<uint32_t>(r));
  std::u16string t(why.size() + 1, u'\0');
  t.resize(platform::utf8_to_utf16(t.data(), t.size(), why.c_str()));
  o.text(t.data(), static_cast<uint32_t>(std::min<size_t>(t.size(), 1024)));
  return o;
}

// ---- the client: proxies of the server's class object and dispatches

std::thread::id g_loop_thread;
bool on_loop_thread() { return std::this_thread::get_id() == g_loop_thread; }

// While this side waits for an answer, the other side's calls are served
// by the wait.
struct Waiting {
  Conn& c;
  explicit Waiting(Conn& k) : c(k) {
    ++c.waiting;
    ++g_waits;
  }
  ~Waiting() {
    --c.waiting;
    --g_waits;
    post_waiting_calls(c);
    for (const auto& w : g_client_conns)
      if (auto k = w.lock()) post_waiting_calls(*k);
  }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
};

// Sends a call and waits for its answer, serving the other side's calls
// that come meanwhile; false when the other side has gone.
bool conn_call(Conn& c, const wire::Out& o, std::vector<uint8_t>& answer) {
  if (!conn_send(c, o)) return false;
  Waiting waiting{c};
  const uint8_t want = static_cast<uint8_t>(o.bytes[0] | wire::OP_ANSWER);
  for (;;) {
    while (!c.frames.empty() && !c.dead) {
      std::vector<uint8_t> f = std::move(c.frames.front());
      c.frames.pop_front();
      if (!f.empty() && !(f[0] & wire::OP_ANSWER)) {
        if (!serve_frame(c, f)) {
          c.shut();
          return false;
        }
        continue;
      }
      // The answer names the call it answers; anything else ends the conversation.
      if (f.empty() || f[0] != want) {
        c.shut();
        return false;
      }
      f.erase(f.begin());
      answer = std::move(f);
      return true;
    }
    if (c.dead) {
      c.shut();
      return false;
    }
    if (loop::wait(loop::kNever) == loop::Wait::interrupt) {
      // Given up: an answer that comes later would be taken for another's.
      c.shut();
      return false;
    }
    // Another server's calls (an object two connections share raising its
    // event to both) are served here, inside the call, as its own are.
    serve_other_connections(&c);
  }
}

// The other side's calls that came while this side waited for none.
void serve_waiting_calls(Conn& c) {
  while (!c.waiting && !c.frames.empty() && !c.dead) {
    std::vector<uint8_t> f = std::move(c.frames.front());
    c.frames.pop_front();
    if (f.empty() || (f[0] & wire::OP_ANSWER) || !serve_frame(c, f)) c.shut();
  }
}

void serve_other_connections(const Conn* busy) {
  // A copy: a call served may reach a new server or take a new client. A
  // server's other clients are served too: a callback that calls the
  // server through another of its objects must not wait for this call.
  std::vector<std::shared_ptr<Conn>> live(g_served);
  for (const auto& w : g_client_conns)
    if (auto k = w.lock()) live.push_back(std::move(k));
  for (auto& k : live)
    if (k.get() != busy) serve_waiting_calls(*k);
}

// A post runs no call while a wait of this side is in progress: that wait
// serves it when the loop returns (a post is no place to run APL).
void serve_waiting_post(void* arg) noexcept {
  auto* held = static_cast<std::shared_ptr<Conn>*>(arg);
  std::shared_ptr<Conn> c = std::move(*held);
  delete held;
  c->serve_posted = false;
  if (!g_waits) serve_waiting_calls(*c);
}

// A server's connections are served by its prompt's loop; a client's by the
// wait in progress, else by a post of the loop.
void post_waiting_calls(Conn& c) {
  if (c.serves_classes || c.waiting || c.frames.empty() || c.dead || c.serve_posted || g_waits) return;
  c.serve_posted = loop::post(serve_waiting_post, new std::shared_ptr<Conn>(c.shared_from_this()));
}

// An object of the other side: a dispatch (an instance, or a client's
// event sink), a connection point container or a connection point.
struct Proxy {
  const void* vtbl;
  std::atomic<uint32_t> refs{1};
  std::shared_ptr<Conn> conn;
  uint32_t id = 0;
  Guid iid{};  // the events interface of a point, or that a sink answers for
};
extern const IDispatchVtbl kProxy;
extern const IConnectionPointContainerVtbl kContainerProxy;
extern const IConnectionPointVtbl kPointProxy;

void* proxy_new(const std::shared_ptr<Conn>& c, uint32_t id, Kind kind = K_DISPATCH, const Guid& iid = Guid{}) {
  const void* vtbl = kind == K_CONTAINER ? static_cast<const void*>(&kContainerProxy)
                     : kind == K_POINT   ? static_cast<const void*>(&kPointProxy)
                                         : static_cast<const void*>(&kProxy);
  return new Proxy{vtbl, {1}, c, id, iid};
}

uint32_t proxy_send_object(void*, void*) { return 0; }  // the client's own objects stay here
void* proxy_take_object(void* ctx, uint32_t id) {
  return proxy_new(*static_cast<std::shared_ptr<Conn>*>(ctx), id);
}

HResult proxy_self(void* self, void** out) {
  static_cast<Proxy*>(self)->refs.fetch_add(1);
  *out = self;
  return S_OK_;
}

// QueryInterface of the other side's object for a container or a point.
HResult remote_query(Proxy* p, const Guid& iid, Kind kind, void** out) {
  if (!on_loop_thread()) return E_FAIL_;
  wire::Out o;
  o.u8(wire::OP_QUERY);
  o.u32(p->id);
  o.raw(&iid, sizeof iid);
  std::vector<uint8_t> a;
  if (!conn_call(*p->conn, o, a)) return RPC_E_DISCONNECTED_;
  wire::In in(a.data(), a.size());
  HResult r = static_cast<HResult>(in.u32());
  uint32_t id = in.u32();
  Guid events{};
  if (!in.raw(&events, sizeof events) || !in.done()) return RPC_E_DISCONNECTED_;
  if (r < 0) return r;
  *out = proxy_new(p->conn, id, kind, events);
  return S_OK_;
}

HResult px_query(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!iid) return E_POINTER_;
  auto* p = static_cast<Proxy*>(self);
  static const Guid none{};
  if (guid_is(iid, IID_IUnknown_) || guid_is(iid, IID_IDispatch_) || (!(p->iid == none) && *iid == p->iid))
    return proxy_self(self, out);
  if (guid_is(iid, IID_IConnectionPointContainer_)) return remote_query(p, *iid, K_CONTAINER, out);
  return E_NOINTERFACE_;
}
uint32_t px_add_ref(void* self) { return static_cast<Proxy*>(self)->refs.fetch_add(1) + 1; }
uint32_t px_release(void* self) {
  auto* p = static_cast<Proxy*>(self);
  uint32_t n = p->refs.fetch_sub(1) - 1;
  if (n) return n;
  if (on_loop_thread() && !p->conn->dead) {
    wire::Out o;
    o.u8(wire::OP_RELEASE);
    o.u32(p->id);
    conn_send(*p->conn, o);
  }
  delete p;
  return 0;
}
HResult px_type_info_count(void*, uint32_t* n) {
  if (!n) return E_POINTER_;
  *n = 0;
  return S_OK_;
}
HResult px_type_info(void*, uint32_t, uint32_t, void** out) {
  if (out) *out = nullptr;
  return hr(0x8002000Bu);  // DISP_E_BADINDEX
}
HResult px_ids(void* self, const Guid* iid, char16_t** names, uint32_t count, uint32_t, int32_t* ids) {
  if (!names || !ids) return E_POINTER_;
  if (!iid || !guid_is(iid, IID_NULL_)) return E_INVALIDARG_;
  if (count > wire::kMaxArgs) return E_INVALIDARG_;
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!on_loop_thread()) return E_FAIL_;
  auto* p = static_cast<Proxy*>(self);
  wire::Out o;
  o.u8(wire::OP_NAMES);
  o.u32(p->id);
  o.u32(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = 0;
    while (names[i] && names[i][n] && n < 256) ++n;
    o.text(names[i] ? names[i] : u"", n);
  }
  std::vector<uint8_t> a;
  if (!conn_call(*p->conn, o, a)) return RPC_E_DISCONNECTED_;
  wire::In in(a.data(), a.size());
  HResult r = static_cast<HResult>(in.u32());
  uint32_t n = in.u32();
  if (!in.ok() || n != count) return RPC_E_DISCONNECTED_;
  for (uint32_t i = 0; i < n; ++i) ids[i] = static_cast<int32_t>(in.u32());
  return in.ok() ? r : RPC_E_DISCONNECTED_;
}
HResult px_invoke(void* self, int32_t id, const Guid* iid, uint32_t, uint16_t flags, DispParams* dp, Variant* result,
                  ExcepInfo* ei, uint32_t* arg_err) {
  if (!iid || !guid_is(iid, IID_NULL_)) return E_INVALIDARG_;
  if (!dp || (dp->count && !dp->args) || dp->named_count > dp->count || (dp->named_count && !dp->named) ||
      dp->count > wire::kMaxArgs)
    return E_INVALIDARG_;
  if (!on_loop_thread()) return E_FAIL_;
  auto* p = static_cast<Proxy*>(self);
  wire::Objects objects{proxy_send_object, proxy_take_object, &p->conn};
  wire::Out o;
  o.u8(wire::OP_INVOKE);
  o.u32(p->id);
  o.u32(static_cast<uint32_t>(id));
  o.u16(flags);
  o.u8(result != nullptr);
  o.u32(dp->count);
  for (uint32_t i = 0; i < dp->count; ++i)
    if (!wire::put_variant(o, dp->args[i], &objects)) return DISP_E_BADVARTYPE_;
  o.u32(dp->named_count);
  for (uint32_t i = 0; i < dp->named_count; ++i) o.u32(static_cast<uint32_t>(dp->named[i]));
  std::vector<uint8_t> a;
  if (!conn_call(*p->conn, o, a)) return RPC_E_DISCONNECTED_;
  wire::In in(a.data(), a.size());
  HResult r = static_cast<HResult>(in.u32());
  Variant got{};
  if (in.u8() && !wire::get_variant(in, got, &objects)) return RPC_E_DISCONNECTED_;
  uint32_t err = in.u32();
  ExcepInfo e{};
  if (in.u8() && !wire::get_exception(in, e)) {
    variant_clear(got);
    return RPC_E_DISCONNECTED_;
  }
  if (!in.ok()) {
    variant_clear(got);
    excepinfo_clear(e);
    return RPC_E_DISCONNECTED_;
  }
  if (result) {
    *result = got;
  } else {
    variant_clear(got);
  }
  if (ei) {
    *ei = e;
  } else {
    excepinfo_clear(e);
  }
  if (arg_err) *arg_err = err;
  return r;
}
const IDispatchVtbl kProxy = {{px_query, px_add_ref, px_release}, px_type_info_count, px_type_info, px_ids, px_invoke};

// A call on a connection point or its container: its answer's HRESULT,
// the rest of the answer in `in`.
HResult point_call(Proxy* p, wire::Out& o, std::vector<uint8_t>& a, wire::In& in) {
  if (!on_loop_thread()) return E_FAIL_;
  if (!conn_call(*p->conn, o, a)) return RPC_E_DISCONNECTED_;
  in = wire::In(a.data(), a.size());
  HResult r = static_cast<HResult>(in.u32());
  return in.ok() ? r : RPC_E_DISCONNECTED_;
}

HResult cpx_query(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!iid || !(guid_is(iid, IID_IUnknown_) || guid_is(iid, IID_IConnectionPointContainer_))) return E_NOINTERFACE_;
  return proxy_self(self, out);
}
HResult cpx_enum(void*, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL_;
}
HResult cpx_find(void* self, const Guid* iid, void** out) {
  if (!out || !iid) return E_POINTER_;
  *out = nullptr;
  auto* p = static_cast<Proxy*>(self);
  wire::Out o;
  o.u8(wire::OP_FIND);
  o.u32(p->id);
  o.raw(iid, sizeof *iid);
  std::vector<uint8_t> a;
  wire::In in(nullptr, 0);
  HResult r = point_call(p, o, a, in);
  if (r < 0) return r;
  uint32_t id = in.u32();
  if (!in.ok() || !in.done()) return RPC_E_DISCONNECTED_;
  *out = proxy_new(p->conn, id, K_POINT, *iid);
  return S_OK_;
}
const IConnectionPointContainerVtbl kContainerProxy = {{cpx_query, px_add_ref, px_release}, cpx_enum, cpx_find};

HResult ppx_query(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!iid || !(guid_is(iid, IID_IUnknown_) || guid_is(iid, IID_IConnectionPoint_))) return E_NOINTERFACE_;
  return proxy_self(self, out);
}
HResult ppx_interface(void* self, Guid* iid) {
  if (!iid) return E_POINTER_;
  *iid = static_cast<Proxy*>(self)->iid;
  return S_OK_;
}
HResult ppx_container(void* self, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  return remote_query(static_cast<Proxy*>(self), IID_IConnectionPointContainer_, K_CONTAINER, out);
}
// A request on a point: the point's number and a word (the sink's number,
// a cookie).
wire::Out point_request(wire::Op op, uint32_t point, uint32_t word) {
  wire::Out o;
  o.u8(op);
  o.u32(point);
  o.u32(word);
  return o;
}

// The sink is served to the other side under a number of this side's; the
// other side lets it go (OP_RELEASE) when it is unadvised or refused.
HResult ppx_advise(void* self, void* sink, uint32_t* cookie) {
  if (!cookie) return E_POINTER_;
  *cookie = 0;
  if (!sink) return E_POINTER_;
  if (!on_loop_thread()) return E_FAIL_;
  auto* p = static_cast<Proxy*>(self);
  void* d = nullptr;
  if (vtbl_of<IUnknownVtbl>(sink)->QueryInterface(sink, &p->iid, &d) < 0 || !d) return CONNECT_E_CANNOTCONNECT_;
  Conn& c = *p->conn;
  const uint32_t sid = c.next_id++;
  c.objects[sid] = {d, K_DISPATCH};
  wire::Out o = point_request(wire::OP_ADVISE, p->id, sid);
  std::vector<uint8_t> a;
  wire::In in(nullptr, 0);
  HResult r = point_call(p, o, a, in);
  uint32_t k = r >= 0 ? in.u32() : 0;
  if (r >= 0 && (!in.ok() || !in.done())) r = RPC_E_DISCONNECTED_;
  if (r < 0) {
    // A server that has gone does not let it go itself.
    if (auto it = c.objects.find(sid); c.dead && it != c.objects.end()) {
      com_release(it->second.p);
      c.objects.erase(it);
    }
    return r;
  }
  *cookie = k;
  return S_OK_;
}
HResult ppx_unadvise(void* self, uint32_t cookie) {
  auto* p = static_cast<Proxy*>(self);
  wire::Out o = point_request(wire::OP_UNADVISE, p->id, cookie);
  std::vector<uint8_t> a;
  wire::In in(nullptr, 0);
  return point_call(p, o, a, in);
}
HResult ppx_connections(void*, void** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL_;
}
const IConnectionPointVtbl kPointProxy = {{ppx_query, px_add_ref, px_release}, ppx_interface, ppx_container,
                                          ppx_advise, ppx_unadvise, ppx_connections};

struct RemoteFactory {
  const IClassFactoryVtbl* vtbl;
  std::atomic<uint32_t> refs{1};
  std::shared_ptr<Conn> conn;
  Guid clsid{};
};

HResult rf_query(void* self, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (!guid_is(iid, IID_IUnknown_) && !guid_is(iid, IID_IClassFactory_)) return E_NOINTERFACE_;
  static_cast<RemoteFactory*>(self)->refs.fetch_add(1);
  *out = self;
  return S_OK_;
}
uint32_t rf_add_ref(void* self) { return static_cast<RemoteFactory*>(self)->refs.fetch_add(1) + 1; }
uint32_t rf_release(void* self) {
  auto* f = static_cast<RemoteFactory*>(self);
  uint32_t n = f->refs.fetch_sub(1) - 1;
  if (n == 0) delete f;
  return n;
}
HResult rf_create(void* self, void* outer, const Guid* iid, void** out) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION_;
  if (!on_loop_thread()) return E_FAIL_;
  auto* f = static_cast<RemoteFactory*>(self);
  wire::Out o;
  o.u8(wire::OP_CREATE);
  o.raw(&f->clsid, sizeof f->clsid);
  std::vector<uint8_t> a;
  if (!conn_call(*f->conn, o, a)) return RPC_E_DISCONNECTED_;
  wire::In in(a.data(), a.size());
  HResult r = static_cast<HResult>(in.u32());
  uint32_t id = in.u32();
  if (!in.ok()) return RPC_E_DISCONNECTED_;
  if (r < 0) return r;
  void* d = proxy_new(f->conn, id);
  r = px_query(d, iid, out);
  px_release(d);
  return r;
}
HResult rf_lock(void*, int32_t) { return S_OK_; }
const IClassFactoryVtbl kRemoteFactory = {{rf_query, rf_add_ref, rf_release}, rf_create, rf_lock};

std::string class_socket(const Guid& clsid) {
  std::string dir = svsock::rendezvous_dir();
  return dir.empty() ? "" : dir + "/com-" + guid_text(clsid);
}

// A connection to a running server of the class that serves many clients.
int connect_running(const Guid& clsid) {
  std::string path = class_socket(clsid);
  if (path.empty()) return -1;
  int fd = svsock::connect_to(path);
  if (fd < 0) return -1;
  if (svsock::peer_uid(fd) != static_cast<long>(svsock::own_uid())) {
    svsock::close_fd(fd);
    return -1;
  }
  return fd;
}

// Starts the server with one end of a new socket pair; the other end.
int start_server(const std::string& command) {
  std::vector<std::string> args = platform::command_line_words(command);
  if (args.empty()) return -1;
  args.push_back("-Embedding");
  std::string path = platform::path_lookup(args[0]);
  if (path.empty()) return -1;
  int fds[2];
  if (!platform::socket_pair(fds)) return -1;
  int err = 0;
  int pid = platform::spawn_with_channel(path, args, fds[1], 3, "TARVOK_COM_FD", "3", &err);
  platform::chan_close(fds[1]);
  if (pid < 0) {
    platform::chan_close(fds[0]);
    return -1;
  }
  platform::process_reap_later(pid);
  return fds[0];
}

// Waits for a started server to say that it serves (S_OK) or why it cannot
// (its workspace did not load, its resources are damaged): the reason in
// why. A server that ends or breaks the stream first, or a wait given up,
// is CO_E_SERVER_EXEC_FAILURE.
HResult await_start(Conn& c, std::string* why) {
  Waiting waiting{c};
  while (c.frames.empty() && !c.dead) {
    if (loop::wait(loop::kNever) == loop::Wait::interrupt) {
      c.shut();
      if (why) *why = "The wait for the server to start was interrupted.";
      return CO_E_SERVER_EXEC_FAILURE_;
    }
  }
  if (c.frames.empty()) {
    c.shut();
    if (why) *why = "The server ended before it could serve.";
    return CO_E_SERVER_EXEC_FAILURE_;
  }
  std::vector<uint8_t> f = std::move(c.frames.front());
  c.frames.pop_front();
  wire::In in(f.data(), f.size());
  const uint8_t op = in.u8();
  HResult r = static_cast<HResult>(in.u32());
  std::u16string text = in.text();
  if (!in.ok() || !in.done() || op != wire::OP_STARTED) {
    c.shut();
    if (why) *why = "The server did not say that it started.";
    return CO_E_SERVER_EXEC_FAILURE_;
  }
  if (r >= 0) return S_OK_;
  c.shut();
  text.push_back(u'\0');
  if (why) *why = platform::utf16_to_utf8(text.c_str());
  return r;
}

// ---- the server (-Embedding)

struct Listener {
  int fd = -1, watch = 0;
  std::string path;
};
std::vector<Listener> g_listeners;
bool g_embedding = false, g_listening = false, g_had_client = false;

void listener_ready(int fd, uint32_t, void*) noexcept {
  for (;;) {
    int c = svsock::accept_peer(fd);
    if (c < 0) break;
    // Only this user's processes are served.
    if (svsock::peer_uid(c) != static_cast<long>(svsock::own_uid())) {
      svsock::close_fd(c);
      continue;
    }
    auto conn = std::make_shared<Conn>();
    conn->serves_classes = true;
    if (conn_open(*conn, c)) {
      g_served.push_back(std::move(conn));
      g_had_client = true;
    }
  }
}

// The class objects that serve many clients are found at their names.
void listen_for_classes() {
  if (g_listening) return;
  g_listening = true;
  for (uint32_t h = 2; h < gui::capacity(); ++h) {
    if (!gui::entry_of(h) || gui::type_of(h) != gui::T_OLESERVER || instance_class(h)) continue;
    if (gui::parent_of(h) != gui::ROOT_HANDLE && gui::type_of(gui::parent_of(h)) == gui::T_OLESERVER) continue;
    if (run_mode(h) == RM_SINGLE_USE) continue;
    Guid g = server_class_id(h);
    Listener l;
    l.path = class_socket(g);
    if (l.path.empty()) continue;
    // A server of the class already running keeps its name.
    if (int live = connect_running(g); live >= 0) {
      svsock::close_fd(live);
      continue;
    }
    l.fd = svsock::listen_at(l.path);
    if (l.fd < 0) continue;
    l.watch = loop::watch(l.fd, loop::EV_READ, listener_ready, nullptr);
    g_listeners.push_back(l);
  }
}

void stop_listening() {
  for (Listener& l : g_listeners) {
    if (l.watch) loop::unwatch(l.watch);
    svsock::remove_file(l.path);
    svsock::close_fd(l.fd);
  }
  g_listeners.clear();
}

uint32_t served_send_object(void* ctx, void* unknown) {
  auto* c = static_cast<Conn*>(ctx);
  void* d = nullptr;
  if (vtbl_of<IUnknownVtbl>(unknown)->QueryInterface(unknown, &IID_IDispatch_, &d) < 0 || !d) return 0;
  uint32_t id = c->next_id++;
  c->objects[id] = {d, K_DISPATCH};
  return id;
}

void* served_object(Conn& c, uint32_t id, Kind kind = K_DISPATCH) {
  auto it = c.objects.find(id);
  return it == c.objects.end() || it->second.kind != kind ? nullptr : it->second.p;
}

// A container or a point newly handed to the other side: its number.
uint32_t serve_new(Conn& c, void* p, Kind kind) {
  uint32_t id = c.next_id++;
  c.objects[id] = {p, kind};
  return id;
}

// One call of a client; false when the frame is no call (the client is
// then dropped).
bool serve_frame(Conn& c, const std::vector<uint8_t>& f) {
  wire::In in(f.data(), f.size());
  wire::Out o;
  uint8_t op = in.u8();
  if (!in.ok()) return false;
  o.u8(static_cast<uint8_t>(op | wire::OP_ANSWER));
  switch (op) {
    case wire::OP_CREATE: {
      Guid g;
      if (!c.serves_classes || !in.raw(&g, sizeof g) || !in.done()) return false;
      HResult r = CLASS_E_CLASSNOTAVAILABLE_;
      uint32_t id = 0;
      if (uint32_t h = server_of_class(g)) {
        void* factory = server_class_factory_new(h);
        void* d = nullptr;
        r = vtbl_of<IClassFactoryVtbl>(factory)->CreateInstance(factory, nullptr, &IID_IDispatch_, &d);
        com_release(factory);
        if (r >= 0 && d) {
          id = serve_new(c, d, K_DISPATCH);
        } else if (r >= 0) {
          r = E_UNEXPECTED_;
        }
      }
      o.u32(static_cast<uint32_t>(r));
      o.u32(id);
      break;
    }
    case wire::OP_NAMES: {
      void* d = served_object(c, in.u32());
      uint32_t n = in.u32();
      if (!in.ok() || n > wire::kMaxArgs) return false;
      std::vector<std::u16string> texts(n);
      for (auto& t : texts) t = in.text();
      if (!in.ok() || !in.done()) return false;
      std::vector<char16_t*> names;
      for (auto& t : texts) names.push_back(t.data());
      std::vector<int32_t> ids(n, DISPID_UNKNOWN);
      HResult r = d ? vtbl_of<IDispatchVtbl>(d)->GetIDsOfNames(d, &IID_NULL_, names.data(), n, 0, ids.data())
                    : RPC_E_DISCONNECTED_;
      o.u32(static_cast<uint32_t>(r));
      o.u32(n);
      for (int32_t id : ids) o.u32(static_cast<uint32_t>(id));
      break;
    }
    case wire::OP_INVOKE: {
      wire::Objects objects{served_send_object, nullptr, &c};
      void* d = served_object(c, in.u32());
      int32_t dispid = static_cast<int32_t>(in.u32());
      uint16_t flags = in.u16();
      bool want = in.u8() != 0;
      uint32_t n = in.u32();
      if (!in.ok() || n > wire::kMaxArgs) return false;
      std::vector<Variant> args(n);
      struct Clear {
        std::vector<Variant>& a;
        ~Clear() {
          for (Variant& v : a) variant_clear(v);
        }
      } clear{args};
      for (Variant& v : args)
        if (!wire::get_variant(in, v, &objects)) return false;
      uint32_t named_n = in.u32();
      if (!in.ok() || named_n > n) return false;
      std::vector<int32_t> named(named_n);
      for (int32_t& k : named) k = static_cast<int32_t>(in.u32());
      if (!in.ok() || !in.done()) return false;
      DispParams p{args.empty() ? nullptr : args.data(), named.empty() ? nullptr : named.data(), n, named_n};
      Variant result{};
      ExcepInfo e{};
      uint32_t err = 0;
      HResult r = d ? vtbl_of<IDispatchVtbl>(d)->Invoke(d, dispid, &IID_NULL_, 0, flags, &p, want ? &result : nullptr,
                                                        &e, &err)
                    : RPC_E_DISCONNECTED_;
      wire::Out body;
      bool sent = want && wire::put_variant(body, result, &objects);
      variant_clear(result);
      if (want && !sent) r = DISP_E_BADVARTYPE_;
      o.u32(static_cast<uint32_t>(r));
      o.u8(sent);
      if (sent) o.raw(body.bytes.data(), body.bytes.size());
      o.u32(err);
      o.u8(r == DISP_E_EXCEPTION_);
      if (r == DISP_E_EXCEPTION_) wire::put_exception(o, e);
      excepinfo_clear(e);
      break;
    }
    case wire::OP_RELEASE: {
      uint32_t id = in.u32();
      if (!in.ok() || !in.done()) return false;
      auto it = c.objects.find(id);
      if (it != c.objects.end()) {
        void* d = it->second.p;
        c.objects.erase(it);
        com_release(d);
      }
      return true;  // no answer
    }
    case wire::OP_QUERY: {
      // Only the interfaces of events are asked for across processes.
      uint32_t id = in.u32();
      Guid g;
      if (!in.raw(&g, sizeof g) || !in.done()) return false;
      auto it = c.objects.find(id);
      const bool container = g == IID_IConnectionPointContainer_, point = g == IID_IConnectionPoint_;
      HResult r = it == c.objects.end() ? RPC_E_DISCONNECTED_ : E_NOINTERFACE_;
      uint32_t nid = 0;
      Guid events{};
      void* q = nullptr;
      if (it != c.objects.end() && (container || point) &&
          (r = vtbl_of<IUnknownVtbl>(it->second.p)->QueryInterface(it->second.p, &g, &q)) >= 0) {
        if (!q) {
          r = E_NOINTERFACE_;
        } else {
          if (point) vtbl_of<IConnectionPointVtbl>(q)->GetConnectionInterface(q, &events);
          nid = serve_new(c, q, container ? K_CONTAINER : K_POINT);
        }
      }
      o.u32(static_cast<uint32_t>(r));
      o.u32(nid);
      o.raw(&events, sizeof events);
      break;
    }
    case wire::OP_FIND: {
      void* k = served_object(c, in.u32(), K_CONTAINER);
      Guid g;
      if (!in.raw(&g, sizeof g) || !in.done()) return false;
      void* point = nullptr;
      HResult r = k ? vtbl_of<IConnectionPointContainerVtbl>(k)->FindConnectionPoint(k, &g, &point)
                    : RPC_E_DISCONNECTED_;
      if (r >= 0 && !point) r = CONNECT_E_NOCONNECTION_;
      o.u32(static_cast<uint32_t>(r));
      o.u32(r >= 0 ? serve_new(c, point, K_POINT) : 0);
      break;
    }
    case wire::OP_ADVISE: {
      void* point = served_object(c, in.u32(), K_POINT);
      uint32_t sink_id = in.u32();
      if (!in.ok() || !in.done()) return false;
      HResult r = RPC_E_DISCONNECTED_;
      uint32_t cookie = 0;
      if (point) {
        // The sink stands for the client's; it answers for the point's interface.
        Guid events{};
        vtbl_of<IConnectionPointVtbl>(point)->GetConnectionInterface(point, &events);
        void* sink = proxy_new(c.shared_from_this(), sink_id, K_DISPATCH, events);
        r = vtbl_of<IConnectionPointVtbl>(point)->Advise(point, sink, &cookie);
        px_release(sink);
      }
      o.u32(static_cast<uint32_t>(r));
      o.u32(cookie);
      break;
    }
    case wire::OP_UNADVISE: {
      void* point = served_object(c, in.u32(), K_POINT);
      uint32_t cookie = in.u32();
      if (!in.ok() || !in.done()) return false;
      HResult r = point ? vtbl_of<IConnectionPointVtbl>(point)->Unadvise(point, cookie) : RPC_E_DISCONNECTED_;
      o.u32(static_cast<uint32_t>(r));
      break;
    }
    default: return false;
  }
  conn_send(c, o);
  return true;
}

void drop_client(Conn& c) {
  c.shut();
  std::map<uint32_t, Held> held;
  held.swap(c.objects);
  for (auto& [id, d] : held) com_release(d.p);
}

// At the prompt of a server process: its clients' calls, until the last
// client has gone. The exit code.
int serve_until_idle() {
  listen_for_classes();
  // The workspace is in: the client that started this server hears so.
  for (auto& c : g_served)
    if (c->owes_start) {
      c->owes_start = false;
      conn_send(*c, started_frame(S_OK_, ""));
    }
  for (;;) {
    for (size_t i = 0; i < g_served.size(); ++i) {
      // Held: a call served may end in another client's connection.
      std::shared_ptr<Conn> k = g_served[i];
      Conn& c = *k;
      while (!c.frames.empty() && !c.dead) {
        std::vector<uint8_t> f = std::move(c.frames.front());
        c.frames.pop_front();
        // An answer nobody waits for breaks the conversation.
        if (f.empty() || (f[0] & wire::OP_ANSWER) || !serve_frame(c, f)) c.dead = true;
      }
      if (c.dead) drop_client(c);
    }
    for (size_t i = 0; i < g_served.size();)
      if (g_served[i]->dead) {
        g_served.erase(g_served.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    if (g_served.empty() && g_had_client) break;
    // Calls that came while a call of this side waited are served first.
    if (std::any_of(g_served.begin(), g_served.end(), [](const auto& c) { return !c->frames.empty(); })) continue;
    loop::wait(loop::kNever);
  }
  stop_listening();
  return 0;
}

}  // namespace

HResult outproc_class_object(const Guid& clsid, const std::string& command, void** out, std::string* why) {
  if (!out) return E_POINTER_;
  *out = nullptr;
  g_loop_thread = std::this_thread::get_id();
  int fd = connect_running(clsid);
  if (fd < 0 && command.empty()) return static_cast<HResult>(0x800401E3u);  // MK_E_UNAVAILABLE: none running
  const bool started = fd < 0;
  if (started) fd = start_server(command);
  if (fd < 0) {
    if (why) *why = "The server's program could not be started.";
    return CO_E_SERVER_EXEC_FAILURE_;
  }
  auto conn = std::make_shared<Conn>();
  std::erase_if(g_client_conns, [](const std::weak_ptr<Conn>& w) { return w.expired(); });
  g_client_conns.push_back(conn);
  if (!conn_open(*conn, fd)) {
    platform::chan_close(fd);
    conn->fd = -1;
    return CO_E_SERVER_EXEC_FAILURE_;
  }
  if (started) {
    if (HResult r = await_start(*conn, why); r < 0) return r;
  }
  auto* f = new RemoteFactory{&kRemoteFactory, {1}, nullptr, clsid};
  f->conn = std::move(conn);
  f->clsid = clsid;
  *out = f;
  return S_OK_;
}

bool embedding_server() { return g_embedding; }

void local_server_program(const std::string& name) {
  set_local_server(name, platform::os_real_path(platform::program_path()));
}

void embedding_start() {
  g_embedding = true;
  g_loop_thread = std::this_thread::get_id();
  set_out_of_process_server(true);
  platform::standard_streams_to_null();
  const char* v = platform::os_getenv("TARVOK_COM_FD");
  int given = v ? std::atoi(v) : -1;
  platform::chan_env_clear("TARVOK_COM_FD");
  if (given > 2) {
    // A copy closed on exec: what the server starts does not inherit it.
    int fd = platform::chan_dup_above(given, 3);
    platform::chan_close(given);
    auto conn = std::make_shared<Conn>();
    conn->serves_classes = true;
    if (fd >= 0 && conn_open(*conn, fd)) {
      conn->owes_start = true;
      g_served.push_back(std::move(conn));
      g_had_client = true;
    }
  }
  g_unattended_exit = serve_until_idle;
}

void embedding_start_failed(const std::string& why) {
  const wire::Out o = started_frame(CO_E_SERVER_EXEC_FAILURE_, why);
  for (auto& c : g_served)
    if (c->owes_start) {
      c->owes_start = false;
      conn_send(*c, o);
      return;
    }
  // Before the server took its channel: the descriptor the starter named.
  const char* v = platform::os_getenv("TARVOK_COM_FD");
  const int given = v ? std::atoi(v) : -1;
  if (given <= 2) return;
  platform::chan_env_clear("TARVOK_COM_FD");
  const std::vector<uint8_t> f = wire::frame_of(o.bytes);
  platform::chan_write_all(given, f.data(), f.size());
}

}  // namespace tv::com
