// Conversations between interpreter processes for the shared variables:
// the listener in the rendezvous folder, INITIATE as a broadcast to every
// listener there, and the frames of each conversation.
#include <cstring>
#include <memory>
#include <vector>

#include "base/error.h"
#include "engine/events.h"
#include "net/sv.h"
#include "platform/eventloop.h"
#include "platform/svsock.h"
#include "sysfn/sysvars.h"
#include "sysfn/values.h"
#include "platform/utf8.h"

namespace tv::net::sv {

namespace {

// One end of a conversation, made by conn_add for accepted and for outgoing sockets alike. Closing
// only sets fd to -1; the entry stays in g_conns until sweep or link_shutdown, so a handler
// further up the call stack still holds a valid pointer.
struct Conn {
  int id = 0;
  int fd = -1;
  int watch = 0;
  std::string in, out;
  bool initiating = false;  // a client waiting for the answer to its INITIATE
  int answer = 0;           // 0 none yet, 1 accepted, 2 refused or gone
  // A sequence number taken from g_answers, not a time: of several acceptances the lowest came
  // first.
  uint64_t answered_at = 0;
};

std::map<int, std::unique_ptr<Conn>> g_conns;
int g_next_conn = 1;
uint64_t g_answers = 0;
int g_listen_fd = -1, g_listen_watch = 0;
long g_listen_pid = 0;
std::string g_dir, g_path;

// Closed conversations count as missing even while their entry is still in the map, so looking an
// id up again tells whether an intervening call closed it.
Conn* conn_of(int id) {
  auto it = g_conns.find(id);
  return it == g_conns.end() || it->second->fd < 0 ? nullptr : it->second.get();
}

void put32(std::string& s, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  s.append(b, 4);
}
void put16(std::string& s, uint16_t v) {
  char b[2];
  std::memcpy(b, &v, 2);
  s.append(b, 2);
}

void conn_drop(Conn* c) {
  if (c->watch) loop::unwatch(c->watch);
  svsock::close_fd(c->fd);
  c->fd = -1;
  c->watch = 0;
  // An answer already received is kept; a conversation that ends without one counts as refused.
  c->answer = c->answer ? c->answer : 2;
  c->in.clear();
  c->out.clear();
}

// Writes as much of out as the socket takes and leaves the rest for the next EV_WRITE. A write
// error closes the conversation, so callers that go on using it must look it up again by id.
void flush(Conn* c) {
  while (!c->out.empty()) {
    long n = svsock::write_some(c->fd, c->out.data(), c->out.size());
    if (n == -EAGAIN || n == -EWOULDBLOCK) break;
    if (n <= 0) {
      link_close(c->id, false);
      return;
    }
    c->out.erase(0, static_cast<size_t>(n));
  }
  // Write events are asked for only while bytes are left over.
  loop::modify(c->watch, loop::EV_READ | (c->out.empty() ? 0u : uint32_t{loop::EV_WRITE}));
}

// The answer of a server to INITIATE.
void serve_initiate(Conn* c, const Frame& f) {
  // An empty application or topic matches any server; a given one must equal this program's name
  // or its workspace, ignoring ASCII case.
  bool yes = (f.item.empty() || app_is_self(f.item)) && (f.data.empty() || same_text(f.data, wsid_text()));
  link_send(c->id, V_ACK, 0, yes ? F_ACK : 0, "Tarvok", wsid_text());
}

void on_frame(int id, const Frame& f) {
  Conn* c = conn_of(id);
  if (!c) return;
  if (c->initiating) {
    // Only the answer to INITIATE may come first.
    if (f.verb != V_ACK) {
      link_close(id, false);
      return;
    }
    c->initiating = false;
    // Either answer ends the initiating phase; later frames go through the switch below.
    c->answer = f.flags & F_ACK ? 1 : 2;
    c->answered_at = ++g_answers;
    return;
  }
  switch (f.verb) {
    case V_INITIATE:
      serve_initiate(c, f);
      return;
    case V_TERMINATE:
      link_close(id, false);
      return;
    default:
      var_frame(id, f);
  }
}

void on_conn(int, uint32_t events, void* ctx) noexcept {
  // The context carries the id rather than a pointer, so an event for a conversation already
  // closed finds nothing here.
  int id = static_cast<int>(reinterpret_cast<intptr_t>(ctx));
  Conn* c = conn_of(id);
  if (!c) return;
  if (events & loop::EV_WRITE) {
    flush(c);
    if (!(c = conn_of(id))) return;
  }
  if (!(events & (loop::EV_READ | loop::EV_ERROR | loop::EV_HANGUP))) return;
  // Read on to the end: after a hang-up the watcher stays quiet, so the end
  // of the stream must be met now. The frames before it are served first.
  char buf[65536];
  bool end = false;
  for (;;) {
    long n = svsock::read_some(c->fd, buf, sizeof buf);
    if (n == -EAGAIN || n == -EWOULDBLOCK) break;
    if (n <= 0) {
      end = true;
      break;
    }
    c->in.append(buf, static_cast<size_t>(n));
  }
  for (;;) {
    Frame f;
    size_t used = 0;
    int r = frame_parse(c->in, &f, &used);
    if (r == 0) {
      if (end) link_close(id, false);  // the end of the stream acts as TERMINATE
      return;
    }
    if (r < 0) {  // a peer's protocol error ends that conversation only
      link_close(id, false);
      return;
    }
    // The frame is removed before it is served, because its handler may close the conversation and
    // clear the buffer; f holds its own copies.
    c->in.erase(0, used);
    on_frame(id, f);
    if (!(c = conn_of(id))) return;
  }
}

// Takes over fd: when no watcher can be had it is closed here and 0 is returned, so callers have
// nothing to release.
int conn_add(int fd) {
  auto c = std::make_unique<Conn>();
  c->id = g_next_conn++;
  c->fd = fd;
  c->watch = loop::watch(fd, loop::EV_READ, on_conn, reinterpret_cast<void*>(static_cast<intptr_t>(c->id)));
  if (!c->watch) {
    svsock::close_fd(fd);
    return 0;
  }
  int id = c->id;
  g_conns[id] = std::move(c);
  return id;
}

void on_listen(int fd, uint32_t, void*) noexcept {
  for (;;) {
    int c = svsock::accept_peer(fd);
    if (c < 0) return;
    // A peer of another user is closed at once.
    if (svsock::peer_uid(c) != static_cast<long>(svsock::own_uid())) {
      svsock::close_fd(c);
      continue;
    }
    conn_add(c);
  }
}

// Closed conversations are forgotten outside the handlers.
void sweep() {
  for (auto it = g_conns.begin(); it != g_conns.end();)
    it = it->second->fd < 0 ? g_conns.erase(it) : std::next(it);
}

// Folds A to Z only. Other bytes, including those of UTF-8 letters outside ASCII, must match
// exactly.
bool lower_eq(char a, char b) {
  auto l = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return l(static_cast<unsigned char>(a)) == l(static_cast<unsigned char>(b));
}

}  // namespace

std::string frame_bytes(uint16_t verb, uint16_t format, uint32_t flags, const std::string& item,
                        const std::string& data) {
  std::string s;
  // The length leaves out its own four bytes: 12 for the remaining header fields plus item and
  // data. A 2-byte item with 4 bytes of data gives 18, and 22 bytes in the whole frame.
  put32(s, static_cast<uint32_t>(12 + item.size() + data.size()));
  put16(s, verb);
  put16(s, format);
  put32(s, flags);
  put32(s, static_cast<uint32_t>(item.size()));
  s += item;
  s += data;
  return s;
}

int frame_parse(const std::string& buf, Frame* f, size_t* used) {
  if (buf.size() < 4) return 0;
  uint32_t len;
  std::memcpy(&len, buf.data(), 4);
  if (len < 12 || len > kMaxFrame) return -1;
  // The item length is checked as soon as the header is in, so a bad frame is rejected without
  // waiting for its body. As len is at least 12, the subtraction cannot wrap, and a complete frame
  // has always passed this check before the copies below.
  if (buf.size() >= kFrameHeader) {
    uint32_t item;
    std::memcpy(&item, buf.data() + 12, 4);
    if (item > kMaxItem || item > len - 12) return -1;
  }
  if (buf.size() - 4 < len) return 0;
  const char* p = buf.data() + 4;
  std::memcpy(&f->verb, p, 2);
  std::memcpy(&f->format, p + 2, 2);
  std::memcpy(&f->flags, p + 4, 4);
  uint32_t item;
  std::memcpy(&item, p + 8, 4);
  f->item.assign(p + 12, item);
  f->data.assign(p + 12 + item, len - 12 - item);
  *used = 4 + static_cast<size_t>(len);
  return 1;
}

bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!lower_eq(a[i], b[i])) return false;
  return true;
}

bool app_is_self(const std::string& app) {
  return same_text(app, "Tarvok") || (!app.empty() && same_text(app, svsock::exe_name()));
}

// ⎕WSID as APL reads it, taken where it lies (nothing is allocated).
std::string wsid_text() {
  Ref cell = sysvar_cell(SYSVAR_WSID);
  Ref v = cell ? W(cell, 0) : 0;
  bool given = false;
  // A nested cell holds the name as its first item, and that name is used unchanged; a simple one
  // has its file extension cut below.
  if (is_array_value(v) && pocket_kind(v) == KIND_NESTED) {
    v = W(pocket_data(v), 0);
    given = true;
  }
  if (!is_simple_char(v)) return "";
  std::u32string s;
  for (uint32_t i = 0, n = pocket_count(v); i < n; ++i) s.push_back(static_cast<char32_t>(char_at(v, i)));
  if (!given) {
    size_t dot = s.rfind(U'.'), slash = s.find_last_of(U"/\\:");
    // The last dot starts an extension only when it follows the last separator: "/a/b.c" becomes
    // "/a/b", while in "/a.b/c" the dot at 2 lies before the slash at 4 and the text stays whole.
    if (dot != std::u32string::npos && (slash == std::u32string::npos || slash < dot)) s.erase(dot);
  }
  return utf8_string(s);
}

bool link_listen() {
  if (g_listen_fd >= 0) return true;
  if (!loop::init()) return false;
  g_dir = svsock::rendezvous_dir();
  if (g_dir.empty()) return false;
  // The file is named after the process id; link_initiate builds the same name to leave this
  // process out of its broadcast.
  g_path = g_dir + "/" + std::to_string(svsock::own_pid()) + ".sock";
  int fd = svsock::listen_at(g_path);
  if (fd < 0) return false;
  g_listen_watch = loop::watch(fd, loop::EV_READ, on_listen, nullptr);
  if (!g_listen_watch) {
    svsock::close_fd(fd);
    svsock::remove_file(g_path);
    return false;
  }
  // Set only once both socket and watcher exist, so a failed attempt leaves -1 and a later call
  // tries again.
  g_listen_fd = fd;
  g_listen_pid = svsock::own_pid();
  return true;
}

bool link_open(int conn) { return conn_of(conn) != nullptr; }

void link_send(int conn, uint16_t verb, uint16_t format, uint32_t flags, const std::string& item,
               const std::string& data) {
  Conn* c = conn_of(conn);
  if (!c) return;
  c->out += frame_bytes(verb, format, flags, item, data);
  flush(c);
}

// Changes records in g_vars but erases none, and leaves the entry in g_conns, so callers may be
// iterating over either map.
void link_close(int conn, bool say_terminate) {
  Conn* c = conn_of(conn);
  if (!c) return;
  if (say_terminate) {
    // TERMINATE goes behind the bytes still queued and gets a single write attempt; what the
    // socket does not take is discarded by conn_drop.
    c->out += frame_bytes(V_TERMINATE, 0, 0, "", "");
    svsock::write_some(c->fd, c->out.data(), c->out.size());
  }
  conn_drop(c);
  for (auto& [id, v] : g_vars)
    if (v.conn == conn) {
      v.conn = 0;
      v.link = 0;
      v.state = 0;
      v.theirs = 0;
      // With conn at 0 the variable is no longer coupled, which also ends a wait for its
      // acknowledgement or reply in sv_var.cpp.
      v.waiting_ack = v.waiting_reply = false;
    }
}

void link_poll() { loop::wait(0); }

bool link_wait(bool (*done)(uint32_t), uint32_t arg, int64_t deadline_ns) {
  // The condition is tested before the deadline, so one already met returns true even when the
  // time has passed.
  while (!done(arg)) {
    if (loop::now_ns() >= deadline_ns) return false;
    if (loop::wait(deadline_ns) == loop::Wait::interrupt) TV_SIGNAL(EN_INTERRUPT, 0, "sv", 1);
  }
  return true;
}

namespace {

std::vector<int> g_asked;

// One acceptance is enough to stop waiting. Otherwise every conversation must have refused or
// closed: with one refused, one closed and one silent, the wait goes on for the silent one.
bool all_answered(uint32_t) {
  for (int id : g_asked) {
    Conn* c = conn_of(id);
    if (c && c->answer == 1) return true;
  }
  for (int id : g_asked) {
    Conn* c = conn_of(id);
    if (c && c->answer == 0) return false;
  }
  return true;
}

}  // namespace

int link_initiate(const std::string& app, const std::string& topic) {
  sweep();
  if (!link_listen()) return 0;
  g_asked.clear();
  std::string own = std::to_string(svsock::own_pid()) + ".sock";
  for (const std::string& name : svsock::socket_names(g_dir)) {
    if (name == own) continue;
    std::string path = g_dir + "/" + name;
    int fd = svsock::connect_to(path);
    if (fd == -ECONNREFUSED) {  // its interpreter has gone
      svsock::remove_file(path);
      continue;
    }
    if (fd < 0) continue;
    if (svsock::peer_uid(fd) != static_cast<long>(svsock::own_uid())) {
      svsock::close_fd(fd);
      continue;
    }
    int id = conn_add(fd);
    if (!id) continue;
    // Must be set before the event loop runs again, or on_frame would pass the answer to var_frame
    // instead of recording it.
    conn_of(id)->initiating = true;
    link_send(id, V_INITIATE, 0, 0, app, topic);
    g_asked.push_back(id);
  }
  // The wait runs event handlers, so the clean-up works from its own copy of the list rather than
  // from the shared g_asked.
  std::vector<int> asked = g_asked;
  int winner = 0;
  try {
    // The result is not needed: if ten seconds pass without an acceptance, no winner is found
    // below, all are closed and 0 is returned.
    link_wait(all_answered, 0, loop::deadline_after_ms(10000));
  } catch (...) {
    for (int id : asked) link_close(id, true);
    throw;
  }
  uint64_t first = UINT64_MAX;
  // Several servers may have accepted in the same round of the loop; the earliest is kept and the
  // others are told TERMINATE.
  for (int id : asked)
    if (Conn* c = conn_of(id); c && c->answer == 1 && c->answered_at < first) {
      first = c->answered_at;
      winner = id;
    }
  for (int id : asked)
    if (id != winner) link_close(id, true);
  return winner;
}

void link_shutdown() {
  for (auto& [id, c] : g_conns)
    if (c->fd >= 0) link_close(id, true);
  // Entries can go only after the loop, since link_close merely marks them closed.
  g_conns.clear();
  if (g_listen_fd >= 0) {
    loop::unwatch(g_listen_watch);
    svsock::close_fd(g_listen_fd);
    g_listen_fd = -1;
    // A forked copy (a ⎕SAVE writer) leaves its parent's socket alone.
    if (g_listen_pid == svsock::own_pid()) svsock::remove_file(g_path);
  }
}

}  // namespace tv::net::sv
