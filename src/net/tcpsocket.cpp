// TCPSocket objects: properties, validation, the state machine, accepting
// and the listener hand-over, errors and the events' default processing.
//
// The loop's watcher of a socket only notes what it saw; the notes are
// served after the round (the ⎕DQ wait and the session's pump run the
// sockets' hook), where workspace values may be made and events queued.
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/events.h"
#include "engine/ns.h"
#include "gui/canvas.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/gui.h"
#include "gui/nethooks.h"
#include "gui/props.h"
#include "gui/store.h"
#include "gui/tables.h"
#include "gui/values.h"
#include "net/lookup.h"
#include "net/net.h"
#include "net/tcp.h"
#include "platform/eventloop.h"
#include "platform/netsock.h"
#include "base/output.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::net {

using gui::item;

namespace {

// Keyed by object handle. Inserting or erasing one entry leaves the others where they are, so a
// Record pointer holds until closed() erases that record.
std::map<uint32_t, Record> g_records;
// set_notify alone adds and removes entries here, so an entry means the loop is watching that
// descriptor.
std::map<int, int> g_watch;          // descriptor → the loop's watcher
// Reports for one descriptor are merged by OR until serve_pending swaps the map out. close_fd
// erases the entry, because the system may give the same number to the next socket.
std::map<int, uint32_t> g_pending;   // descriptor → events seen and not yet served
std::map<int, uint32_t> g_deferred;  // served again at the next call (after the queue)
// The hand-over from check() to created() and changed(): both take their settings from here, so
// check() must have run on the same staged properties just before them.
Record g_scratch;                    // what check() made of the staged properties
bool g_scratch_target = false;       // it gave TargetState

// Indexed by State, so the order must follow that enum.
const char32_t* const kStateNames[] = {U"Null", U"Open", U"Bound", U"Listening", U"Server",
                                       U"Client", U"Connected", U"IHaveClosed", U"PartnerHasClosed", U"Closed"};

std::u32string to32(const std::string& s) { return std::u32string(s.begin(), s.end()); }

// ---- readers of property values

// The text reader: the first blank-delimited word, lower-cased, at most 255
// characters.
std::string text_word(Ref v) {
  // An empty value reads as the empty word before its type is looked at, so an empty numeric
  // vector passes here too.
  if (is_pocket_ref(v) && pocket_count(v) == 0) return "";
  if (!gui::is_chars(v)) {
    if (is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE) gui::gui_fail(EN_DOMAIN, 6401);
    gui::gui_fail(EN_DOMAIN, 6402);
  }
  if (pocket_rank(v) > 1) gui::gui_fail(EN_RANK, 6403);
  std::u32string t = pocket_chars(v);
  size_t a = t.find_first_not_of(U' ');
  if (a == std::u32string::npos) return "";
  size_t b = t.find(U' ', a);
  // Only the word from a to b is kept: with two leading blanks, "  Stream x" has a = 2 and b = 8
  // and gives "stream" after lower-casing.
  t = t.substr(a, b == std::u32string::npos ? std::u32string::npos : b - a);
  if (t.size() > 255) t.resize(255);
  std::string out;
  for (char32_t c : t) {
    if (c > 255) refuse(EN_DOMAIN, U"Invalid character.");
    if (c >= U'A' && c <= U'Z') c += 32;
    // What passes is plain ASCII. That is why to32 can widen the text byte by byte and
    // staged_record can narrow it again without loss.
    if (c > 127) refuse(EN_DOMAIN, U"Invalid character.");
    out.push_back(static_cast<char>(c));
  }
  return out;
}

int64_t one_integer(Ref v) {
  if (!gui::is_num(v)) gui::gui_fail(EN_DOMAIN, 6404);
  if (pocket_rank(v) > 1) gui::gui_fail(EN_RANK, 6405);
  if (pocket_count(v) != 1) gui::gui_fail(EN_LENGTH, 6406);
  double d = 0;
  // The trip through an integer rejects fractions: 80.5 becomes 80, which differs from 80.5, while
  // 80.0 comes back equal.
  if (!gui::num_at(v, 0, &d) || d != static_cast<double>(static_cast<int64_t>(d))) gui::gui_fail(EN_DOMAIN, 6407);
  return static_cast<int64_t>(d);
}

// The word arrives in lower case, so the table's names must be written in lower case as well.
// refuse does not return, which is why nothing follows it.
int keyword(Ref v, std::initializer_list<std::pair<const char*, int>> words, const char32_t* message) {
  std::string w = text_word(v);
  for (auto& [name, n] : words)
    if (w == name) return n;
  refuse(EN_DOMAIN, message);
}

}  // namespace

uint32_t read_address(Ref v) {
  std::string w = text_word(v);
  if (w.empty() || w == "inaddr_any") return 0;
  // Four spellings of the all-ones address. In the short forms the last part fills the remaining
  // bytes: 65535 is 0xFFFF for two bytes, 16777215 is 0xFFFFFF for three. The result is the same
  // in either byte order.
  if (w == "inaddr_broadcast" || w == "255.255.255.255" || w == "255.255.65535" || w == "255.16777215" ||
      w == "4294967295")
    return 0xFFFFFFFFu;
  uint32_t a = 0;
  // Just digits and dots go on to parse_dotted; a host name is refused here, since names have
  // properties of their own.
  if (w.find_first_not_of("0123456789.") == std::string::npos && netsock::parse_dotted(w, &a)) return a;
  refuse(EN_DOMAIN, U"Invalid address.");
}

uint16_t read_port(Ref v) {
  int64_t p = one_integer(v);
  // The range is tested before narrowing to 16 bits, where 65536 would turn into port 0. The
  // result is in network order, as the record keeps it.
  if (p < 0 || p > 65535) refuse(EN_DOMAIN, U"Port value out of range.");
  return htons(static_cast<uint16_t>(p));
}

void refuse(int en, const std::u32string& text) { gui::signal_msg(en, text); }

void status_line(const std::string& text) {
  // A status message: shown in the session (or its status row) by
  // status_output.
  std::u16string t;
  // The cast keeps a byte above 127 from being sign-extended into a character such as 0xFFE9.
  for (char c : text) t.push_back(static_cast<unsigned char>(c));
  status_output(t);
}

// Both the record and its object must exist. Callers ask again after raising an event or taking a
// step that may delete the object, because closed() erases the record and leaves an older pointer
// dangling.
Record* record_of(uint32_t h) {
  auto it = g_records.find(h);
  return it == g_records.end() || !gui::entry_of(h) ? nullptr : &it->second;
}

uint32_t find_by_socket(int fd) {
  // Records without a socket hold -1, so a search for -1 would otherwise find one of them.
  if (fd < 0) return 0;
  for (auto& [h, r] : g_records)
    if (r.sock == fd && gui::entry_of(h)) return h;
  return 0;
}

uint32_t find_by_task(uint64_t task, int which) {
  // An idle look-up holds task 0, so a search for 0 would match a record with nothing running.
  if (!task) return 0;
  for (auto& [h, r] : g_records)
    if (r.lookup[which].task == task && gui::entry_of(h)) return h;
  return 0;
}

namespace {

// The holder is the object that accepted a connection and still keeps the listening socket it came
// from. SocketNumber is checked against this, so a descriptor that no object holds is refused.
uint32_t find_holder(int fd) {
  if (fd < 0) return 0;
  for (auto& [h, r] : g_records)
    if (r.held_listener == fd && gui::entry_of(h)) return h;
  return 0;
}

void on_ready(int fd, uint32_t events, void*) noexcept { g_pending[fd] |= events; }

// The watcher is removed and the noted events are dropped before the descriptor is closed, so that
// a later socket with the same number inherits neither. A negative number is accepted; the caller
// resets its own field.
void close_fd(int fd) {
  if (fd < 0) return;
  set_notify(fd, 0);
  g_pending.erase(fd);
  g_deferred.erase(fd);
  netsock::close_socket(fd);
}

// Errors without a row are shifted by 10000, so EINVAL, 22, becomes 10022. The rows are those
// whose numbers here do not follow that rule.
int winsock_number(int err) {
  switch (err) {
    case ECONNREFUSED: return 10061;
    case ECONNRESET: return 10054;
    case ETIMEDOUT: return 10060;
    case EADDRINUSE: return 10048;
    case EWOULDBLOCK: return 10035;
    case ECONNABORTED: return 10053;
    case ENETUNREACH: return 10051;
    case EHOSTUNREACH: return 10065;
    default: return 10000 + err;
  }
}

// A message's arguments: a number, and a text when given (a new reference).
Ref args_of(int32_t number, const char* text = nullptr) {
  uint32_t n = text ? 2 : 1;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, n));
  // The items are zeroed before the next allocation, so the new nested pocket holds no stray
  // references while it is still being filled.
  for (uint32_t i = 0; i < n; ++i) W(pocket_data(r.get(0)), i) = 0;
  // The number is made before pocket_data is asked for, so the address written through is fetched
  // after that allocation. The text below follows the same order.
  Ref x = scalar_int(number);
  W(pocket_data(r.get(0)), 0) = x;
  if (text) {
    Ref t = chars_pocket(to32(text));
    W(pocket_data(r.get(0)), 1) = t;
  }
  return r.take(0);
}

}  // namespace

bool set_notify(int fd, uint32_t mask) {
  if (fd < 0) return true;
  auto it = g_watch.find(fd);
  // An empty mask removes the watcher and succeeds even when there was none, so closing code can
  // call this without knowing whether the descriptor was watched.
  if (!mask) {
    if (it != g_watch.end()) {
      loop::unwatch(it->second);
      g_watch.erase(it);
    }
    return true;
  }
  // The loop is needed from here on only; taking a watcher away above works without starting it.
  if (!loop::init()) return false;
  if (it == g_watch.end()) {
    int w = loop::watch(fd, mask, on_ready, nullptr);
    if (w <= 0) return false;
    g_watch[fd] = w;
    return true;
  }
  return loop::modify(it->second, mask);
}

// The mask is worked out afresh from current, connecting, queue and read_paused, so this has to be
// called after a change to one of them. When it returns false the error has been reported and the
// object may be gone, so callers must stop using their record.
bool renotify(uint32_t h) {
  Record* r = record_of(h);
  if (!r || r->sock < 0) return true;
  uint32_t mask = 0;
  switch (r->current) {
    case S_OPEN:
      // A connect in progress reports its end, good or bad, by the socket becoming writable; serve
      // then asks which it was.
      if (r->connecting) mask = loop::EV_WRITE;
      else if (r->socket_type == 1 && !r->queue.empty()) mask = loop::EV_WRITE;
      break;
    case S_BOUND:
      // A bound datagram socket can receive at once. A bound stream socket has nothing to hear
      // until it listens.
      mask = r->socket_type == 1 ? (loop::EV_READ | (r->queue.empty() ? 0u : uint32_t{loop::EV_WRITE})) : 0u;
      break;
    case S_LISTENING: mask = loop::EV_READ; break;
    case S_CONNECTED: case S_IHAVECLOSED:
      // Writing is watched just while something is queued: a connected socket is writable most of
      // the time, and a level-triggered watcher would report it round after round.
      mask = (r->read_paused ? 0u : uint32_t{loop::EV_READ | loop::EV_URGENT}) |
             (r->queue.empty() ? 0u : uint32_t{loop::EV_WRITE});
      break;
    // Reading is left out because a socket at its end stays readable and would be reported without
    // pause.
    case S_PARTNERCLOSED: mask = r->queue.empty() ? 0u : uint32_t{loop::EV_WRITE}; break;
    default: break;
  }
  // Cleared first so that an old errno is not taken for this failure; if none is set, EIO stands
  // in.
  errno = 0;
  if (set_notify(r->sock, mask)) return true;
  report_error(h, errno ? errno : EIO, "WSAAsyncSelect");
  return false;
}

// A result of 0 makes the callers in this file do the closing work themselves at once: delete the
// object, or drop the listener.
int raise(uint32_t h, int ev, Ref args_slot) { return gui::fire_message(h, ev, args_slot); }

// ---- errors

void report_error(uint32_t h, int err, const char* op) {
  Record* r = record_of(h);
  if (!r) return;
  // 12 and numbers above 10000 pass unchanged; other values are taken as errno, so ECONNREFUSED is
  // reported as 10061 and 10061 itself stays as it is.
  int number = err == 12 || err > 10000 ? err : winsock_number(err);
  close_fd(r->sock);
  r->sock = -1;
  r->connecting = false;
  // The record is settled as Closed before the event is raised, so a callback that reads the
  // object or deletes it finds no socket in use.
  r->target = r->current = S_CLOSED;
  LocalRoots a(1);
  a.set(0, args_of(number, op));
  int q = raise(h, EV_TCPERROR, a.slot(0));
  // The record is fetched again because the event may have removed it. An object that still holds
  // a listener is kept, so the listener can be handed over; release_listener deletes it
  // afterwards.
  if (q == 0 && (r = record_of(h)) && r->held_listener < 0) gui::delete_object_by_handle(h);
}

// ---- closing

void closing(uint32_t h) {
  Record* r = record_of(h);
  if (!r) return;
  close_fd(r->sock);
  r->sock = -1;
  r->connecting = false;
  // Callers must have set target to Closed before coming here; another target is refused, by which
  // time the socket has already been closed.
  r->current = r->target;
  if (r->current != S_CLOSED) refuse(EN_NONCE, U"Target State is not CLOSED.");
  if (raise(h, EV_TCPCLOSE, 0) == 0) gui::delete_object_by_handle(h);
}

namespace {

// A transition that finds a look-up running returns false, which stops drive; the machine goes on
// when it is driven again. Indexes 0 and 1 are local, 2 and 3 remote.
bool lookups_pending(const Record& r, bool local, bool remote) {
  return (local && (r.lookup[0].task || r.lookup[1].task)) || (remote && (r.lookup[2].task || r.lookup[3].task));
}

// The connected step: after an immediate connect or its completion.
void connected(uint32_t h) {
  Record* r = record_of(h);
  if (!r) return;
  r->connecting = false;
  uint32_t a = 0;
  uint16_t p = 0;
  // Connecting without a bind lets the system choose the local address and port, so they are read
  // back into the record here.
  if (netsock::local_name(r->sock, &a, &p) == 0) {
    r->local_addr = a;
    r->local_port = p;
  }
  r->current = S_CONNECTED;
  if (!renotify(h)) return;
  // The event comes before the pump, so TCPConnect is raised ahead of sending whatever was queued
  // while connecting. pump gets the handle, not r, as the event may have deleted the object.
  raise(h, EV_TCPCONNECT, 0);
  pump(h);
}

// ---- the transitions: true when the machine may go on at once

bool t_bind(uint32_t h) {
  Record* r = record_of(h);
  // The address or port may still be on its way from a resolver, and binding now would use the old
  // values.
  if (lookups_pending(*r, true, false)) return false;
  // A socket that waits for others binds to this machine alone unless the
  // user names an address ('inaddr_any' for every interface).
  if (!(r->given & (G_LOCAL_ADDR | G_LOCAL_ADDR_NAME))) r->local_addr = htonl(INADDR_LOOPBACK);
  int rc = netsock::bind_to(r->sock, r->local_addr, r->local_port, r->socket_type == 0);
  // The netsock calls return a negative errno, hence the sign change before reporting.
  if (rc < 0) {
    report_error(h, -rc, "bind");
    return false;
  }
  r->current = S_BOUND;
  return renotify(h);
}

bool t_listen(uint32_t h) {
  Record* r = record_of(h);
  if (netsock::listen_on(r->sock, 5) < 0) {
    // The object goes with its socket: nothing would ever come to it.
    close_fd(r->sock);
    // The fields are reset before the object is deleted, since deletion leads to closed(), which
    // closes whatever descriptor the record still names. This failure is signalled as an APL error
    // and raises no TCPError.
    r->sock = -1;
    r->current = r->target = S_CLOSED;
    gui::delete_object_by_handle(h);
    TV_SIGNAL(EN_LIMIT, 0, "tcp", 6410);
  }
  r->current = S_LISTENING;
  if (!renotify(h)) return false;
  int yes = netsock::is_listening(r->sock);
  // Only a plain "no" counts as an error; a negative answer, where the system could not tell, is
  // let pass. After report_error the record is Closed or gone, so returning true simply lets drive
  // find that out and stop.
  if (yes == 0) report_error(h, EINVAL, "not listening");
  return true;
}

bool t_connect(uint32_t h) {
  Record* r = record_of(h);
  // drive may be called again while an attempt is under way, for instance by a property change;
  // the test on connecting prevents a second connect.
  if (r->connecting || lookups_pending(*r, false, true)) return false;
  int rc = netsock::connect_to(r->sock, r->remote_addr, r->remote_port);
  if (rc == 0) {
    connected(h);
    return true;
  }
  if (rc == -EINPROGRESS || rc == -EAGAIN) {
    // The attempt goes on in the background. renotify asks for writability, and serve calls
    // connected() or report_error() when it comes.
    r->connecting = true;
    renotify(h);
    return false;
  }
  report_error(h, -rc, "connect");
  return false;
}

bool t_close(uint32_t h) {
  Record* r = record_of(h);
  // Queued data goes out first. With a queue or a look-up pending the object stays as it is, and a
  // later drive tries again.
  if (!r->queue.empty() || lookups_pending(*r, true, true)) return false;
  closing(h);
  return false;
}

bool t_shutdown(uint32_t h) {
  Record* r = record_of(h);
  // A held listener also blocks the shutdown: closing now could take the object away before
  // another one has taken over its listener. release_listener drives the machine again.
  if (!r->queue.empty() || r->held_listener >= 0 || lookups_pending(*r, true, true)) return false;
  // If the sending side cannot be shut down, the socket is closed outright.
  if (netsock::shutdown_send(r->sock) < 0) return t_close(h);
  r->current = S_IHAVECLOSED;
  return true;
}

bool t_drain_close(uint32_t h) {
  Record* r = record_of(h);
  // Bytes still waiting to be read put off the close. A negative count, an error, is treated like
  // none, so a broken socket does not hold the object open.
  if (r->sock < 0 || netsock::bytes_waiting(r->sock) <= 0) closing(h);
  return false;
}

// X_WAIT marks a listening socket whose target is Server: no call can move it on, accept_one does.
// drive stops on it just as on X_NONE. Both dimensions of the table below follow the order of
// State.
enum Step : uint8_t { X_NONE, X_BIND, X_LISTEN, X_CONNECT, X_CLOSE, X_SHUTDOWN, X_DRAIN, X_WAIT, X_ILLEGAL, X_UNIMPL };

// Row: current state; column: target state.
constexpr Step kSteps[10][10] = {
    // Null Open Bound Listening Server Client Connected IHaveClosed PartnerHasClosed Closed
    {X_NONE, X_UNIMPL, X_UNIMPL, X_UNIMPL, X_UNIMPL, X_UNIMPL, X_UNIMPL, X_UNIMPL, X_UNIMPL, X_UNIMPL},
    {X_NONE, X_NONE, X_BIND, X_BIND, X_BIND, X_CONNECT, X_ILLEGAL, X_CLOSE, X_ILLEGAL, X_CLOSE},
    {X_NONE, X_NONE, X_NONE, X_LISTEN, X_LISTEN, X_ILLEGAL, X_ILLEGAL, X_CLOSE, X_ILLEGAL, X_CLOSE},
    {X_NONE, X_NONE, X_NONE, X_NONE, X_WAIT, X_ILLEGAL, X_ILLEGAL, X_CLOSE, X_ILLEGAL, X_CLOSE},
    {X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_ILLEGAL, X_ILLEGAL, X_ILLEGAL, X_ILLEGAL, X_ILLEGAL},
    {X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_ILLEGAL, X_ILLEGAL, X_ILLEGAL, X_ILLEGAL},
    {X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_SHUTDOWN, X_UNIMPL, X_SHUTDOWN},
    {X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_ILLEGAL, X_CLOSE},
    {X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_DRAIN},
    {X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE, X_NONE},
};

}  // namespace

// Takes one table step per round and reads the record again each time, since a step may change or
// delete it. Open to Server runs X_BIND (row 1), X_LISTEN (row 2) and stops at X_WAIT (row 3); a
// connection later sets current to Connected.
void drive(uint32_t h) {
  for (int guard = 0; guard < 32; ++guard) {
    Record* r = record_of(h);

    // States are compared by number, so an object can pass its target: after an accept, Connected
    // (6) is beyond Server (4) and nothing is left to do.
    if (!r || r->current >= r->target) return;
    bool go = false;
    switch (kSteps[r->current][r->target]) {
      case X_BIND: go = t_bind(h); break;
      case X_LISTEN: go = t_listen(h); break;
      case X_CONNECT: go = t_connect(h); break;
      case X_CLOSE: go = t_close(h); break;
      case X_SHUTDOWN: go = t_shutdown(h); break;
      case X_DRAIN: go = t_drain_close(h); break;
      // refuse does not return, so neither this case nor the next falls through.
      case X_ILLEGAL: refuse(EN_DOMAIN, U"TCPSocket - illegal change of state.");
      case X_UNIMPL: refuse(EN_NONCE, U"TCPSocket - unimplemented change of state.");
      default: go = false; break;
    }
    if (!go) return;
  }
}

namespace {

// ---- the listener hand-over

// Step 3: the holder lets its listening socket go.
void release_listener(uint32_t holder) {
  Record* r = record_of(holder);
  if (!r) return;
  // The descriptor itself is not closed here: created() passes it to the new object, and the
  // default processing of TCPAccept closes it after this call.
  r->held_listener = -1;
  // partner_closed leaves the target alone while a listener is held; the postponed close is taken
  // up now.
  if (r->current == S_PARTNERCLOSED) r->target = S_CLOSED;
  // report_error kept the closed object for the sake of its listener. With that gone, nothing is
  // left to keep it for.
  if (r->current == S_CLOSED) {
    gui::delete_object_by_handle(holder);
    return;
  }
  if (r->target >= S_IHAVECLOSED) drive(holder);
}

void accept_one(uint32_t h) {
  Record* r = record_of(h);
  int lfd = r->sock;
  // The object is about to turn from listener into connection, so its listening socket is no
  // longer watched. Further callers wait in the system's queue until a new object takes the
  // listener over.
  set_notify(lfd, 0);
  uint32_t a = 0;
  uint16_t p = 0;
  int c = netsock::accept_from(lfd, &a, &p);
  if (c < 0) {
    errno = 0;
    // The accept failed and the object stays a listener, so watching has to be switched on again.
    if (!set_notify(lfd, loop::EV_READ)) {
      report_error(h, errno ? errno : EIO, "WSAAsyncSelect");
      return;
    }
    int e = -c;
    // These mean that no connection is there to take, for example because the caller gave up
    // before it was accepted; the object quietly goes on listening.
    if (e == EAGAIN || e == ECONNABORTED || e == EINTR) return;
    status_line("accept() unexpected error: " + std::to_string(e) + ", socket handle: " + std::to_string(lfd));
    return;
  }
  netsock::keep_alive(c);
  r->sock = c;
  // The same object now owns two descriptors: the connection in sock and the old listener in
  // held_listener, until the hand-over.
  r->held_listener = lfd;
  r->current = S_CONNECTED;
  r->remote_addr = a;
  r->remote_port = p;
  if (!renotify(h)) return;
  LocalRoots args(1);
  // The event carries the listener's descriptor; a callback can give that number as SocketNumber
  // to a new TCPSocket, which then goes on listening.
  args.set(0, args_of(lfd));
  if (raise(h, EV_TCPACCEPT, args.slot(0)) == 0) {
    // Nobody took the listener during the event, so it is closed. A hand-over in a callback has
    // already set the field to -1 through release_listener, and then the descriptor belongs to the
    // new object.
    if ((r = record_of(h)) && r->held_listener == lfd) {
      r->held_listener = -1;
      close_fd(lfd);
    }
  }
}

// The partner closed its end.
void partner_closed(uint32_t h) {
  Record* r = record_of(h);
  if (!r || r->current == S_LISTENING || r->current == S_CLOSED) return;
  // This side had already shut down its sending, so both directions are finished and the socket
  // can go.
  if (r->current == S_IHAVECLOSED) {
    r->target = S_CLOSED;
    closing(h);
    return;
  }
  r->current = S_PARTNERCLOSED;
  if (!renotify(h)) return;
  // The stream ended inside a UTF-8 sequence. The count is cleared before the error is raised, so
  // the cut-off character is reported once.
  if (r->utf8_count) {
    r->utf8_count = 0;
    raise_error_data(h, 92);
    if (!(r = record_of(h))) return;
  }
  // While a listener is held the object stays in PartnerHasClosed; release_listener completes the
  // close.
  if (r->held_listener < 0) {
    r->target = S_CLOSED;
    drive(h);
  }
}

// Serve what the watcher saw on a descriptor.
void serve(int fd, uint32_t ev) {
  uint32_t h = find_by_socket(fd);

  // The object may have gone, or closed this socket, between the loop's report and now.
  if (!h) return;
  Record* r = record_of(h);
  if (ev & loop::EV_URGENT) {
    // Urgent data is not supported: the byte is read and dropped first, so
    // the level-triggered watcher does not report it again.
    netsock::drop_urgent(fd);
    status_line("OOB data not supported.");
  }
  if (r->current == S_LISTENING) {
    if (ev & (loop::EV_READ | loop::EV_ERROR | loop::EV_HANGUP)) accept_one(h);
    return;
  }
  if (r->connecting) {
    if (!(ev & (loop::EV_WRITE | loop::EV_ERROR | loop::EV_HANGUP))) return;
    // Writable means the attempt has ended, not that it succeeded; the socket's pending error
    // tells which.
    int e = netsock::pending_error(fd);
    if (e) report_error(h, e, "connect");
    else connected(h);
    return;
  }
  // Errors and hang-ups take the reading path too, so that data which arrived before the close is
  // delivered first.
  if (ev & (loop::EV_READ | loop::EV_ERROR | loop::EV_HANGUP)) {
    if (r->current == S_PARTNERCLOSED) {
      drive(h);
      return;
    }
    read_ready(h);
    // The events raised by reading may delete the object or close its socket, so the record is
    // looked up again and must still name this descriptor.
    if (!(r = record_of(h)) || r->sock != fd) return;
    // (The loop reports a partner's close as a hang-up: only then is the
    // socket asked whether it is at its end.)
    if (r->socket_type == 0 && (ev & (loop::EV_HANGUP | loop::EV_ERROR)) && netsock::at_end(fd) == 1) {
      // The partner's close comes after the data it sent has been heard.
      if (gui::queue_holds(h, EV_TCPRECV)) {
        // The hang-up is noted again for the next call of serve_pending, which gives the queued
        // TCPRecv events time to be handled.
        g_deferred[fd] |= loop::EV_HANGUP;
        return;
      }
      partner_closed(h);
      if (!(r = record_of(h)) || r->sock != fd) return;
    } else if (ev & loop::EV_ERROR) {
      int e = netsock::pending_error(fd);
      if (e) {
        report_error(h, e, "recvfrom()");
        return;
      }
    }
  }
  if (ev & loop::EV_WRITE) pump(h);
  if (ev & (loop::EV_ERROR | loop::EV_HANGUP)) renotify(h);
}

}  // namespace

// Serve every descriptor the loop reported since the last call. Errors are
// turned into status lines: nothing here may leave through an APL error.
void serve_pending() {
  // Each part has its own try block, so a failure while reading on does not keep look-ups or
  // sockets from being served.
  try {
    resume_reading();
  } catch (const AplError& e) {
    status_line("TCPSocket: error " + std::to_string(e.en) + " while reading on");
  }
  try {
    serve_replies();
  } catch (const AplError& e) {
    status_line("TCPSocket: error " + std::to_string(e.en) + " while serving a look-up");
  }
  // Moved over before the rounds begin: what serve defers during them waits for the next call
  // instead of being retried at once, when the event queue could not have moved.
  for (auto& [fd, ev] : g_deferred) g_pending[fd] |= ev;
  g_deferred.clear();
  // Each round works on a set swapped out of g_pending, because serve may erase from or add to
  // that map meanwhile. The limit of 64 returns control even if new events keep coming in.
  for (int round = 0; round < 64 && !g_pending.empty(); ++round) {
    std::map<int, uint32_t> now;
    now.swap(g_pending);
    for (auto& [fd, ev] : now) {
      try {
        serve(fd, ev);
      } catch (const AplError& e) {
        status_line("TCPSocket: error " + std::to_string(e.en) + " while serving a socket");
      }
    }
  }
}

namespace {

// ---- the GUI core's doors

bool owns_code(int code) {
  // A new property needs its code here as well as in parse, given_bit, staged_record, validate,
  // changed and read.
  switch (code) {
    case C_LOCAL_ADDR: case C_LOCAL_PORT: case C_REMOTE_ADDR: case C_REMOTE_PORT: case C_STYLE:
    case C_LOCAL_ADDR_NAME: case C_LOCAL_PORT_NAME: case C_REMOTE_ADDR_NAME: case C_REMOTE_PORT_NAME:
    case C_SOCKET_TYPE: case C_SOCKET_NUMBER: case C_CURRENT_STATE: case C_TARGET_STATE: case C_ENCODING:
      return true;
    default:
      return false;
  }
}

// Parse into the staged form: numbers for the fields, texts for names.
bool parse(int code, Ref value_slot, Ref out_slot) {
  if (!owns_code(code)) return false;
  Ref v = slot_pocket(value_slot);
  int64_t n = 0;
  switch (code) {
    case C_LOCAL_ADDR: case C_REMOTE_ADDR: n = static_cast<int32_t>(read_address(v)); break;
    // Ports are staged in host order and turned back to network order by staged_record.
    case C_LOCAL_PORT: case C_REMOTE_PORT: n = ntohs(read_port(v)); break;
    case C_STYLE: n = keyword(v, {{"char", 0}, {"apl", 1}, {"raw", 2}}, U"Invalid SocketStyle."); break;
    case C_SOCKET_TYPE: n = keyword(v, {{"stream", 0}, {"udp", 1}, {"dgram", 1}}, U"Invalid SocketType."); break;
    case C_ENCODING:
      n = keyword(v, {{"unicode", 2}, {"classic", 1}, {"utf-8", 3}, {"none", 0}}, U"Invalid Encoding.");
      break;
    case C_TARGET_STATE:
      // The numbers are those of State. Connected, for one, has no keyword: it is reached by
      // connecting or accepting and cannot be asked for.
      n = keyword(v, {{"closed", 9}, {"client", 5}, {"server", 4}, {"listen", 3}, {"bound", 2}, {"open", 1}},
                  U"Invalid TargetState.");
      break;
    case C_CURRENT_STATE: refuse(EN_DOMAIN, U"CurrentState is a read only property.");
    case C_SOCKET_NUMBER: {
      int64_t k = one_integer(v);
      // The number must name a listener that some object holds at this moment. check() and
      // created() test this again, since the holder may let go in between.
      if (k < 0 || k > INT32_MAX || !find_holder(static_cast<int>(k))) refuse(EN_DOMAIN, U"Invalid SocketNumber.");
      n = k;
      break;
    }
    default: {
      std::string w = text_word(v);
      slot_set(out_slot, chars_pocket(to32(w)));
      return true;
    }
  }
  slot_set(out_slot, scalar_int(static_cast<int32_t>(n)));
  return true;
}

uint32_t given_bit(int code) {
  switch (code) {
    case C_LOCAL_ADDR: return G_LOCAL_ADDR;
    case C_LOCAL_PORT: return G_LOCAL_PORT;
    case C_LOCAL_ADDR_NAME: return G_LOCAL_ADDR_NAME;
    case C_LOCAL_PORT_NAME: return G_LOCAL_PORT_NAME;
    case C_REMOTE_ADDR: return G_REMOTE_ADDR;
    case C_REMOTE_PORT: return G_REMOTE_PORT;
    case C_REMOTE_ADDR_NAME: return G_REMOTE_ADDR_NAME;
    case C_REMOTE_PORT_NAME: return G_REMOTE_PORT_NAME;
    case C_TARGET_STATE: return G_TARGET;
    case C_SOCKET_NUMBER: return G_SOCKET_NUMBER;
    case C_SOCKET_TYPE: return G_SOCKET_TYPE;
    case C_STYLE: return G_STYLE;
    case C_ENCODING: return G_ENCODING;
    default: return 0;
  }
}

// The staged values into a record of their own.
Record staged_record(const std::vector<int>& codes, Ref values) {
  Record nw;
  for (size_t i = 0; i < codes.size(); ++i) {
    int code = codes[i];
    uint32_t bit = given_bit(code);
    // A code without a bit, such as CurrentState, is no setting and leaves the record untouched.
    if (!bit) continue;
    Ref v = item(values, static_cast<uint32_t>(i));
    double d = 0;
    int32_t n = gui::is_num(v) && gui::num_at(v, 0, &d) ? static_cast<int32_t>(d) : 0;
    switch (code) {
      case C_LOCAL_ADDR: nw.local_addr = static_cast<uint32_t>(n); break;
      case C_REMOTE_ADDR: nw.remote_addr = static_cast<uint32_t>(n); break;
      case C_LOCAL_PORT: nw.local_port = htons(static_cast<uint16_t>(n)); break;
      case C_REMOTE_PORT: nw.remote_port = htons(static_cast<uint16_t>(n)); break;
      case C_STYLE: nw.style = n; break;
      case C_SOCKET_TYPE: nw.socket_type = n; break;
      case C_ENCODING: nw.encoding = n; break;
      case C_TARGET_STATE: nw.target = n; break;
      case C_SOCKET_NUMBER: nw.socket_number = n; break;
      default: {
        int k = code == C_LOCAL_ADDR_NAME ? 0 : code == C_LOCAL_PORT_NAME ? 1 : code == C_REMOTE_ADDR_NAME ? 2 : 3;
        std::u32string t = pocket_count(v) ? pocket_chars(v) : U"";
        nw.lookup[k].name = std::string(t.begin(), t.end());
        nw.lookup[k].has_name = true;
        break;
      }
    }
    nw.given |= bit;
  }
  return nw;
}

// The four local bits of Given (address, port and their two names) and the four remote ones.
constexpr uint32_t kLocal = 0xF, kRemote = 0xF0;

// A record's settings alone: its send queue and what it is receiving stay
// with it (a copy of a queue of large sends cost as much as sending them).
Record settings_of(const Record& r) {
  Record m;
  m.socket_type = r.socket_type;
  m.style = r.style;
  m.encoding = r.encoding;
  m.given = r.given;
  m.local_addr = r.local_addr;
  m.remote_addr = r.remote_addr;
  m.local_port = r.local_port;
  m.remote_port = r.remote_port;
  for (int k = 0; k < 4; ++k) m.lookup[k] = r.lookup[k];
  m.socket_number = r.socket_number;
  m.sock = r.sock;
  m.held_listener = r.held_listener;
  m.target = r.target;
  m.current = r.current;
  m.connecting = r.connecting;
  return m;
}

// Validate the new properties against the live record; the merged record.
Record validate(const Record& nw, const Record& live, bool creating) {
  // The properties given before and now given again. On creation check() passes the new record as
  // the live one too, so without this case each property would count as a repeat.
  uint32_t again = creating ? 0 : nw.given & live.given;
  if (again & G_SOCKET_NUMBER) refuse(EN_DOMAIN, U"Changing SocketNumber illegal.");
  if ((again & kLocal) && live.current > S_OPEN) refuse(EN_DOMAIN, U"Changes illegal after socket is bound.");
  if ((again & G_SOCKET_TYPE) && nw.socket_type != live.socket_type) refuse(EN_DOMAIN, U"Changing SocketType illegal.");
  if ((again & G_ENCODING) && nw.encoding != live.encoding) refuse(EN_DOMAIN, U"Changing SocketEncoding illegal.");
  // A datagram socket may change its partner at will, as each send can go elsewhere; a stream
  // socket may not once it is past Open.
  if (live.socket_type == 0 && (again & kRemote) && live.current > S_OPEN)
    refuse(EN_DOMAIN, U"Changes illegal after socket is bound.");
  Record m = settings_of(live);
  if (nw.given & G_SOCKET_TYPE) m.socket_type = nw.socket_type;
  if (nw.given & G_STYLE) m.style = nw.style;
  if (nw.given & G_ENCODING) m.encoding = nw.encoding;
  if (nw.given & G_LOCAL_ADDR) m.local_addr = nw.local_addr;
  if (nw.given & G_LOCAL_PORT) m.local_port = nw.local_port;
  if (nw.given & G_REMOTE_ADDR) m.remote_addr = nw.remote_addr;
  if (nw.given & G_REMOTE_PORT) m.remote_port = nw.remote_port;
  if (nw.given & G_SOCKET_NUMBER) m.socket_number = nw.socket_number;
  // The shifts 0, 1, 4 and 5 turn 0x4 into 0x4, 0x8, 0x40 and 0x80, the bits of the four names in
  // the order of lookup.
  for (int k = 0; k < 4; ++k)
    if (nw.given & (G_LOCAL_ADDR_NAME << (k == 0 ? 0 : k == 1 ? 1 : k == 2 ? 4 : 5))) m.lookup[k] = nw.lookup[k];
  uint32_t merged = live.given | nw.given;
  if (merged != G_SOCKET_NUMBER && (merged & kLocal) && (merged & kRemote))
    refuse(EN_DOMAIN, U"Can't set both local and remote values.");
  if (nw.given & G_TARGET) {
    // The target moves forward only: with Client (5) set, Bound (2) is refused, and so is Client
    // once current is Connected (6).
    if (!creating && (nw.target < live.target || nw.target < live.current)) refuse(EN_DOMAIN, U"Can't reduce TargetState.");
    m.target = nw.target;
  }
  if (!(merged & G_TARGET) && !(merged & G_SOCKET_NUMBER)) {
    if (m.socket_type == 1) {
      // With no TargetState given, a datagram socket goes as far as its properties allow: bound
      // when it has a local port, otherwise just open.
      m.target = merged & G_LOCAL_PORT ? S_BOUND : S_OPEN;
    } else {
      // Each row is a set of Given bits that must all be present. Remote address and port, 0x10 +
      // 0x20 = 0x30, make a Client; a local port alone, 0x2, makes a Server. A new stream socket
      // with a remote address alone matches no row, keeps target Null and is refused below.
      static const std::pair<uint32_t, int> rows[] = {{0x30, S_CLIENT}, {0x60, S_CLIENT}, {0x90, S_CLIENT},
                                                     {0xC0, S_CLIENT}, {0x2, S_SERVER},  {0x3, S_SERVER},
                                                     {0x9, S_SERVER},  {0x6, S_SERVER},  {0xC, S_SERVER}};
      for (int i = 8; i >= 0; --i)
        if ((merged & rows[i].first) == rows[i].first) {
          m.target = rows[i].second;
          break;
        }
    }
  }
  // An object made from a SocketNumber skips these tests, because created() copies type, style and
  // encoding from the holder.
  if (!(merged & G_SOCKET_NUMBER)) {
    if (m.target == S_NULL) refuse(EN_DOMAIN, U"Can't set TargetState to Null.");
    if (m.socket_type == 1 && m.style == ST_APL) refuse(EN_DOMAIN, U"SocketStyle APL not valid for UDP socket.");
    // Apl style does not go with encoding None, the default, so it gets Classic when no encoding
    // was named.
    if (m.style == ST_APL && !(merged & G_ENCODING)) {
      m.encoding = EN_CLASSIC;
    } else {
      bool ok = (m.style == ST_CHAR && (m.encoding == EN_NONE || m.encoding == EN_UTF8)) ||
                (m.style == ST_APL && (m.encoding == EN_CLASSIC || m.encoding == EN_UNICODE)) ||
                (m.style == ST_RAW && m.encoding == EN_NONE);
      if (!ok) refuse(EN_DOMAIN, U"SocketStyle not compatible with SocketEncoding.");
    }
  }
  m.given = merged;
  return m;
}

void check(uint32_t h, const std::vector<int>& codes, Ref values_slot) {
  Record nw = staged_record(codes, slot_pocket(values_slot));
  Record* live = h ? record_of(h) : nullptr;
  if (h && !live) refuse(EN_DOMAIN, U"No object for socket.");
  if (!h && (nw.given & G_SOCKET_NUMBER) && !find_holder(nw.socket_number))
    refuse(EN_DOMAIN, U"No Connected TCPSocket for this Listener.");
  g_scratch = live ? validate(nw, *live, false) : validate(nw, nw, true);
  g_scratch_target = (nw.given & G_TARGET) != 0;
}

void created(uint32_t h) {
  Record rec = g_scratch;
  rec.sock = -1;
  rec.held_listener = -1;
  if (rec.given & G_SOCKET_NUMBER) {
    uint32_t holder = find_holder(rec.socket_number);
    if (!holder) refuse(EN_DOMAIN, U"No Connected TCPSocket for this Listener.");
    // Copied before the release, since release_listener may delete the holder together with its
    // record.
    Record copy = settings_of(*record_of(holder));
    release_listener(holder);
    rec.sock = rec.socket_number;
    rec.style = copy.style;
    rec.local_port = copy.local_port;
    rec.encoding = copy.encoding;
    rec.local_addr = copy.local_addr;
    rec.socket_type = copy.socket_type;
    rec.target = S_SERVER;
    // The descriptor is already listening, so the new object starts there and renotify just begins
    // watching it; no bind or listen is repeated.
    rec.current = S_LISTENING;
    g_records[h] = rec;
    renotify(h);
    return;
  }
  rec.current = S_NULL;
  // Stored before the socket is opened, so that report_error can find the record if opening fails.
  g_records[h] = rec;
  int fd = netsock::open_socket(rec.socket_type == 1);
  if (fd < 0) {
    report_error(h, -fd, "socket");
    return;
  }
  Record* r = record_of(h);
  r->sock = fd;
  r->current = S_OPEN;
  // Look-ups start before the machine does, so t_bind and t_connect see them running and wait for
  // the answers.
  start_lookups(h);
  drive(h);
}

void changed(uint32_t h) {
  Record* r = record_of(h);
  if (!r) return;
  // The settings are copied field by field: sock, held_listener, current, connecting and the
  // transfer buffers of the live record must survive a property change.
  const Record& m = g_scratch;
  r->socket_type = m.socket_type;
  r->style = m.style;
  r->encoding = m.encoding;
  r->given = m.given;
  r->local_addr = m.local_addr;
  r->remote_addr = m.remote_addr;
  r->local_port = m.local_port;
  r->remote_port = m.remote_port;
  for (int k = 0; k < 4; ++k)
    if (!r->lookup[k].task) r->lookup[k] = m.lookup[k];
  r->target = m.target;
  start_lookups(h);
  if (g_scratch_target || r->current < r->target) drive(h);
}

Ref read(uint32_t h, int code) {
  Record* r = record_of(h);
  if (!r) return chars_pocket(U"");
  // A descriptor that is no socket any more reads Closed; a question the
  // system could not answer says nothing of the socket.
  if (r->sock >= 0) {
    const int type = netsock::socket_type(r->sock);
    if (type == -EBADF || type == -ENOTSOCK) r->target = r->current = S_CLOSED;
  }
  uint32_t a = 0;
  uint16_t p = 0;
  auto addr_text = [](uint32_t x) { return chars_pocket(x ? to32(netsock::dotted(x)) : U""); };
  switch (code) {
    case C_LOCAL_ADDR:
      // A bound socket reads what it was bound to: 0.0.0.0 for every
      // interface, asked for by name.
      if (r->sock >= 0 && netsock::local_name(r->sock, &a, &p) == 0)
        return a || r->current < S_BOUND || r->current > S_PARTNERCLOSED ? addr_text(a)
                                                                          : chars_pocket(to32(netsock::dotted(0)));
      // With no answer from the system, the recorded setting is shown; a zero address reads as
      // empty text here.
      return addr_text(r->local_addr);
    case C_LOCAL_PORT:
      if (r->sock >= 0 && netsock::local_name(r->sock, &a, &p) == 0) return scalar_int(ntohs(p));
      return scalar_int(ntohs(r->local_port));
    case C_REMOTE_ADDR:
      // Only a stream socket is asked for its partner; for a datagram socket the answer is the
      // destination kept in the record.
      if (r->sock >= 0 && r->socket_type == 0 && netsock::peer_name(r->sock, &a, &p) == 0) return addr_text(a);
      return addr_text(r->remote_addr);
    case C_REMOTE_PORT:
      if (r->sock >= 0 && r->socket_type == 0 && netsock::peer_name(r->sock, &a, &p) == 0) return scalar_int(ntohs(p));
      return scalar_int(ntohs(r->remote_port));
    case C_LOCAL_ADDR_NAME: case C_LOCAL_PORT_NAME: case C_REMOTE_ADDR_NAME: case C_REMOTE_PORT_NAME: {
      int k = code == C_LOCAL_ADDR_NAME ? 0 : code == C_LOCAL_PORT_NAME ? 1 : code == C_REMOTE_ADDR_NAME ? 2 : 3;
      return chars_pocket(to32(r->lookup[k].name));
    }
    case C_TARGET_STATE: return chars_pocket(kStateNames[r->target]);
    case C_CURRENT_STATE: return chars_pocket(kStateNames[r->current]);
    case C_SOCKET_NUMBER:
      if (r->current == S_NULL) refuse(EN_DOMAIN, U"Socket not open yet.");
      return scalar_int(r->sock);
    case C_SOCKET_TYPE:
      if (r->socket_type < 0 || r->socket_type > 1) refuse(EN_DOMAIN, U"TCPSocket has illegal SocketType.");
      return chars_pocket(r->socket_type ? U"Udp" : U"Stream");
    case C_STYLE: {
      static const char32_t* const names[] = {U"Char", U"Apl", U"Raw"};
      if (r->style < 0 || r->style > 2) refuse(EN_DOMAIN, U"TCPSocket has illegal SocketStyle.");
      return chars_pocket(names[r->style]);
    }
    case C_ENCODING: {
      static const char32_t* const names[] = {U"None", U"Classic", U"Unicode", U"UTF-8"};
      if (r->encoding < 0 || r->encoding > 3) refuse(EN_DOMAIN, U"TCPSocket has illegal Encoding.");
      return chars_pocket(names[r->encoding]);
    }
    default:
      return chars_pocket(U"");
  }
}

void closed(uint32_t h) {
  auto it = g_records.find(h);
  if (it == g_records.end()) return;
  // The record is taken out of the map before anything is cancelled or closed, so what runs
  // meanwhile no longer finds this object by its handle, socket or task.
  Record r = std::move(it->second);
  g_records.erase(it);
  for (auto& l : r.lookup) cancel_lookup(l.task);
  close_fd(r.held_listener);
  close_fd(r.sock);
}

gui::TypeOwner g_owner = {parse, check, owns_code, created, changed, read, closed};

// ---- default processing and methods

Ref msg_item(Ref rec_slot, uint32_t i) {
  Ref m = item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  return m && gui::is_nested(m) && i < pocket_count(m) ? item(m, i) : 0;
}

uint32_t msg_count(Ref rec_slot) {
  Ref m = item(slot_pocket(rec_slot), gui::RI_MESSAGE);
  return m && gui::is_nested(m) ? pocket_count(m) : 0;
}

Ref host_id(uint32_t h) {
  Record* r = h ? record_of(h) : nullptr;
  uint32_t a = 0;
  // The address is looked for in turn: the local end of this object's own connection, the first
  // interface, then the address of the host name. If none is found the result is empty text.
  if (r && r->current == S_CONNECTED && r->local_addr) a = r->local_addr;
  if (!a) a = netsock::first_interface_addr();
  if (!a) a = netsock::host_name_addr();
  return chars_pocket(a ? to32(netsock::dotted(a)) : U"");
}

void send_method(uint32_t h, Ref rec_slot) {
  Record* r = record_of(h);
  if (!r) refuse(EN_DOMAIN, U"No object for socket.");
  uint32_t n = msg_count(rec_slot);
  // Three items are object, event and data; five add an address and a port. On a stream socket the
  // last two are accepted and left unused.
  if (n != 3 && n != 5) TV_SIGNAL(EN_LENGTH, 0, "tcp", 6420);
  if (n == 5 && r->socket_type == 1) {
    uint32_t a = read_address(msg_item(rec_slot, 3));
    uint16_t p = read_port(msg_item(rec_slot, 4));
    // Both values are read before either is stored, so a refused port leaves the old destination
    // whole.
    r = record_of(h);
    r->remote_addr = a;
    r->remote_port = p;
  }
  LocalRoots d(1);
  Ref v = msg_item(rec_slot, 2);
  d.hold(0, v);
  queue_value(h, d.slot(0));
  pump(h);
}

// TCPSendPicture: (object, event, Bitmap, optional format "PNG" or "GIF",
// GIF when not given): the Bitmap's picture encoded and sent as bytes.
void send_picture(uint32_t h, Ref rec_slot) {
  uint32_t n = msg_count(rec_slot);
  if (n != 3 && n != 4) TV_SIGNAL(EN_LENGTH, 0, "tcp", 6422);
  Ref b = msg_item(rec_slot, 2);
  if (!b || !(ns_of_ref(b) || (gui::is_chars(b) && pocket_rank(b) <= 1))) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6423);
  uint32_t bh = gui::gui_object_arg(b);
  if (!bh || gui::type_of(bh) != gui::T_BITMAP) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6424);
  bool png = false;
  if (n == 4) {
    Ref f = msg_item(rec_slot, 3);
    if (!f || !gui::is_chars(f)) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6425);
    if (pocket_rank(f) > 1) TV_SIGNAL(EN_RANK, 0, "tcp", 6426);
    std::u32string t = pocket_chars(f);
    // The format is compared exactly, in upper case and without trimming, unlike the keywords of
    // the properties.
    if (t != U"PNG" && t != U"GIF") TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6427);
    png = t == U"PNG";
  }
  gui::draw::Pixels px;
  std::vector<uint8_t> bytes;
  if (!gui::bitmap_pixels(bh, &px)) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6428);
  bool ok = png ? gui::drawing().encode_png(px, &bytes) : gui::drawing().encode_gif(px, &bytes);
  if (!ok) TV_SIGNAL(EN_DOMAIN, 0, "tcp", 6429);
  send_bytes(h, std::move(bytes));
}

// Returns -1 for what is not the sockets' business, which lets process() ask the next handler, and
// 1 for what has been dealt with.
int own_process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  if (ev < EV_TCPERROR || ev > EV_TCPSENDPICTURE) return -1;
  // Tested before the object's type, because this method also answers for other objects; they get
  // the machine's address and not that of a connection.
  if (ev == EV_TCPGETHOSTID) {
    if (enabled) slot_set(work_slot, host_id(gui::type_of(h) == gui::T_TCPSOCKET ? h : 0));
    return 1;
  }
  if (gui::type_of(h) != gui::T_TCPSOCKET) return -1;
  if (!enabled) return 1;
  Record* r = record_of(h);
  switch (ev) {
    case EV_TCPERROR:
      // report_error has already closed the socket before it raises the event, so this applies to
      // a TCPError that came about in another way.
      if (r && r->sock >= 0) {
        close_fd(r->sock);
        r->sock = -1;
        r->current = r->target = S_CLOSED;
      }
      if (r && r->held_listener < 0) gui::delete_object_by_handle(h);
      return 1;
    case EV_TCPACCEPT:
      if (r && r->held_listener >= 0) {
        // The number is saved first: release_listener resets the field and may delete the object
        // along with its record.
        int l = r->held_listener;
        release_listener(h);
        close_fd(l);
      }
      return 1;
    case EV_TCPCLOSE:
      gui::delete_object_by_handle(h);
      return 1;
    case EV_TCPSEND:
      send_method(h, rec_slot);
      return 1;
    case EV_TCPSENDPICTURE:
      if (r && r->style != ST_RAW) refuse(EN_NONCE, U"Illegal socket style.");
      send_picture(h, rec_slot);
      return 1;
    default:
      return 1;
  }
}

// Every socket goes (the workspace is cleared or replaced, or the
// interpreter ends).
void drop_all() {
  // The handles are collected first because closed() erases from the map that the loop would be
  // walking.
  std::vector<uint32_t> hs;
  for (auto& [h, r] : g_records) hs.push_back(h);
  for (uint32_t h : hs) closed(h);
  g_pending.clear();
  g_deferred.clear();
}

[[gnu::cold]] void at_event(int type) {
  if (type == EV_AROUND_IO) serve_pending();
  if (type == EV_SHUTDOWN) drop_all();
}

void (*g_clear_before)() = nullptr;

void before_clear() {
  // The sockets go first, while the workspace is still as it was; then the handler installed
  // earlier runs.
  drop_all();
  if (g_clear_before) g_clear_before();
}

loop::HookFn g_prompt_events = nullptr;

void prompt_events() {
  serve_pending();
  if (g_prompt_events) g_prompt_events();
}

// The default processing installed before this one goes on for the
// events that are not the sockets'.
int (*g_next_process)(uint32_t, int, bool, Ref, Ref) = nullptr;
int process(uint32_t h, int ev, bool enabled, Ref rec_slot, Ref work_slot) {
  int rv = own_process(h, ev, enabled, rec_slot, work_slot);
  if (rv >= 0 || !g_next_process) return rv;
  return g_next_process(h, ev, enabled, rec_slot, work_slot);
}

}  // namespace

[[gnu::cold]] void net_install() {
  static bool done = false;
  // Installing twice would save process as its own successor in g_next_process, and an event that
  // is not the sockets' would then recurse without end.
  if (done) return;
  done = true;
  gui::set_type_owner(gui::T_TCPSOCKET, &g_owner);
  // Each earlier hook is saved before it is replaced, so that the handlers above can pass the call
  // on.
  g_next_process = gui::g_owner_process;
  gui::g_owner_process = process;
  event_hook_set(HOOK_SOCKETS, at_event);
  g_clear_before = g_ws_before_clear;
  g_ws_before_clear = before_clear;
  g_prompt_events = loop::get_hook(loop::HOOK_PROMPT_EVENTS);
  loop::set_hook(loop::HOOK_PROMPT_EVENTS, prompt_events);
  lookups_install();
}

}  // namespace tv::net
