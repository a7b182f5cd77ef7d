// Isolates: the connections, the requests and their waits, the names read
// through an isolate reference, ⎕SE.Isolates, and the child's serving loop.
#include "threads/isolate.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/chain.h"
#include "engine/dfn.h"
#include "engine/engine.h"
#include "base/error.h"
#include "engine/events.h"
#include "engine/nested.h"
#include "engine/ns.h"
#include "engine/si.h"
#include "fndef/deffn.h"
#include "fndef/fntext.h"
#include "fndef/lexer.h"
#include "base/config.h"
#include "ops/fnvalue.h"
#include "text/serial.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/isochan.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/utf16.h"
#include "platform/utf8.h"
#include "sysfn/dmx.h"
#include "sysfn/ibeam.h"
#include "sysfn/messages.h"
#include "struct/assign.h"
#include "sysfn/values.h"
#include "threads/aplthreads.h"
#include "threads/future.h"
#include "threads/isoframe.h"
#include "threads/tstate.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/special.h"
#include "ws/symtab.h"
#include "ws/util.h"

namespace tv {

namespace {

constexpr int ISOLATE_MSG_TEXT = 375;  // "%ls"
constexpr int TS_WAIT_ISOLATE = 85;  // waiting for an isolate's reply
// The connection's special: words 4 to 6 are references, word 7 the
// connection's number, word 8 this process's mark (a reference saved in a
// workspace and loaded again, or made by another process, names nothing).
// Word 4: the name an assignment stores into (a target's special); word 5:
// the path of the sub-namespace a reference stands for. Only a special with
// neither owns its connection (its release ends it).
// Word 6: a target's reference namespace, held from the member read to
// the store (an assignment's request goes through its iEvaluate).
constexpr uint32_t ISO_WORDS = 9, ISO_NAME = 4, ISO_PATH = 5, ISO_SPACE = 6, ISO_NUMBER = 7, ISO_OWNER = 8;
uint32_t g_owner_mark = 0;
constexpr const char16_t* kIdName = u"⍙ID";

// Request kinds inside an EVAL's request vector.
enum : int32_t { REQ_ASSIGN = 1, REQ_VALUE = 2, REQ_CALL = 3, REQ_OPERATOR = 4 };
// The syntax a SYNTAX reply gives a dyadic operator (a monadic one is 4, as
// its name class).
constexpr int32_t NC_DYADIC_OPERATOR = 44;
// How an operand travels: an array, a defined function's lines, a dfn's
// lines, the text of a primitive, derived function or train.
enum : int32_t { OPERAND_ARRAY = 0, OPERAND_LINES = 1, OPERAND_DFN = 2, OPERAND_TEXT = 3 };

struct Reply {
  bool done = false;
  uint8_t kind = 0;
  std::vector<uint8_t> payload;
  int32_t waiter = -1;  // the APL thread waiting for it
  bool interrupted = false;  // INTERRUPT was sent for it
};

struct Conn {
  int fd = -1;
  int pid = 0;  // a local child, or 0
  int watch = 0;
  bool dead = false;
  uint32_t next_id = 1;
  IsoReader reader;
  std::map<uint32_t, Reply> pending;
  // Requests given up (interrupted, their thread gone): their replies are
  // dropped when they come.
  std::set<uint32_t> abandoned;
};

std::map<uint32_t, Conn*> g_conns;
// The threads made to run a request through a reference that have not sent
// it yet; true once the thread they run for was interrupted (they then
// send nothing and fail with INTERRUPT).
std::map<int32_t, bool> g_unsent;
uint32_t g_next_conn = 1;

void wake(int32_t tid) {
  if (tid < 0) return;
  if (AplThread* t = thread_find(tid)) thread_wake(t);
}

// The connection is over: every request on it fails, a local child ends.
void conn_end(Conn* c) noexcept {
  if (c->dead) return;
  c->dead = true;
  if (c->watch) loop::unwatch(c->watch);
  c->watch = 0;
  if (c->fd >= 0) {
    std::vector<uint8_t> bye = iso_frame_encode(ISO_BYE, 0, nullptr, 0);
    platform::chan_write_all(c->fd, bye.data(), bye.size());
    platform::chan_close(c->fd);
  }
  c->fd = -1;
  if (c->pid > 0) {
    platform::process_signal(c->pid, 9);
    platform::process_reap_later(c->pid);
    c->pid = 0;
  }
  for (auto& [id, r] : c->pending) {
    r.done = true;
    r.kind = 0;
    wake(r.waiter);
  }
}

// Bytes from the isolate: replies fill their requests and wake their
// threads. False when the stream is broken (a bad frame, a frame that is
// no reply, an id not pending or answered already, a VALUE payload that is
// no whole number of words): the connection must end.
bool conn_take(Conn* c, const uint8_t* buf, size_t n) noexcept {
  if (!c->reader.feed(buf, n)) return false;
  IsoFrame f;
  int rc;
  while ((rc = c->reader.next(&f)) == 1) {
    auto p = c->pending.find(f.id);
    const bool reply_kind = f.kind == ISO_VALUE || f.kind == ISO_ERROR || f.kind == ISO_HELLO;
    if (reply_kind && p == c->pending.end() && c->abandoned.erase(f.id)) continue;
    if (!reply_kind || p == c->pending.end() || p->second.done || (f.kind == ISO_VALUE && f.payload.size() % 4))
      return false;
    p->second.done = true;
    p->second.kind = f.kind;
    p->second.payload = std::move(f.payload);
    wake(p->second.waiter);
  }
  return rc == 0;
}

void on_readable(int, uint32_t events, void* ctx) noexcept {
  auto number = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx));
  auto it = g_conns.find(number);
  if (it == g_conns.end()) return;
  Conn* c = it->second;
  uint8_t buf[65536];
  for (;;) {
    long got = platform::chan_read_some(c->fd, buf, sizeof buf);
    if (got == -1) break;
    if (got <= 0 || !conn_take(c, buf, static_cast<size_t>(got))) {
      conn_end(c);
      return;
    }
  }
  if (events & (loop::EV_ERROR | loop::EV_HANGUP)) {
    // What was there has been read: the peer has gone.
    long got = platform::chan_read_some(c->fd, buf, 0);
    if (got != -1) conn_end(c);
  }
}

Conn* conn_of(uint32_t number) {
  auto it = g_conns.find(number);
  return it == g_conns.end() ? nullptr : it->second;
}

[[noreturn]] void fail(int en, const std::u32string& text, int where) {
  std::u16string t = utf16_of(text);
  MsgArg arg(t.c_str());
  dmx_pending_args(&arg, 1);
  TV_SIGNAL(en, ISOLATE_MSG_TEXT, "isolate", where);
}

uint32_t conn_register(int fd, int pid) {
  auto* c = new Conn;
  c->fd = fd;
  c->pid = pid;
  const uint32_t number = g_next_conn++;
  g_conns[number] = c;
  platform::chan_nonblocking(fd);
  c->watch = loop::watch(fd, loop::EV_READ, on_readable, reinterpret_cast<void*>(static_cast<uintptr_t>(number)));
  if (!c->watch) conn_end(c);
  return number;
}

void conn_drop(uint32_t number) {
  auto it = g_conns.find(number);
  if (it == g_conns.end()) return;
  Conn* c = it->second;
  conn_end(c);
  g_conns.erase(it);
  delete c;
}

// Sends a request and waits for its reply as a thread wait (other APL
// threads run meanwhile). The reply's kind and payload; a lost connection
// is an error. A wait given up (an interrupt, the thread killed) tells the
// isolate to stop with INTERRUPT.
Reply request(uint32_t number, uint8_t kind, const std::vector<uint8_t>& payload) {
  if (auto u = g_unsent.find(thread_current_tid()); u != g_unsent.end()) {
    const bool stop = u->second;
    g_unsent.erase(u);
    if (stop) TV_SIGNAL(EN_INTERRUPT, 0, "isolate", 9);
  }
  Conn* c = conn_of(number);
  if (!c || c->dead) fail(EN_DOMAIN, U"isolate not available", 1);
  if (payload.size() > ISOLATE_MAX - 5) fail(EN_LIMIT, U"value too large for an isolate", 8);
  threads_ensure();
  const uint32_t id = c->next_id++;
  if (c->next_id == 0) c->next_id = 1;
  Reply& r = c->pending[id];
  r.waiter = thread_current_tid();
  std::vector<uint8_t> frame = iso_frame_encode(kind, id, payload.data(), payload.size());
  if (!platform::chan_write_all(c->fd, frame.data(), frame.size())) conn_end(c);
  struct Pending {
    uint32_t number, id;
    bool finished = false;
    ~Pending() {
      Conn* c = conn_of(number);
      if (!c) return;
      auto it = c->pending.find(id);
      if (it == c->pending.end()) return;
      if (!finished && !c->dead) {
        if (!it->second.interrupted) {
          std::vector<uint8_t> f = iso_frame_encode(ISO_INTERRUPT, id, nullptr, 0);
          platform::chan_write_all(c->fd, f.data(), f.size());
        }
        c->abandoned.insert(id);
      }
      c->pending.erase(it);
    }
  } guard{number, id};
  for (;;) {
    c = conn_of(number);
    if (!c) break;
    auto it = c->pending.find(id);
    if (it == c->pending.end() || it->second.done) break;
    thread_block(TS_WAIT_ISOLATE, loop::kNever);
  }
  guard.finished = true;
  c = conn_of(number);
  Reply out;
  if (c) {
    auto it = c->pending.find(id);
    if (it != c->pending.end()) out = std::move(it->second);
  }
  if (!out.done || out.kind == 0) fail(EN_DOMAIN, U"isolate connection lost", 2);
  return out;
}

// A reply's value into the slot (nothing for an empty VALUE); an ERROR
// reply raises the isolate's error. A payload that does not read closes the
// connection.
void reply_value(uint32_t number, const Reply& r, Ref slot) {
  if (r.kind == ISO_ERROR) {
    uint32_t en = 0;
    std::u32string msg;
    if (!iso_error_read(r.payload, &en, &msg)) {
      conn_drop(number);
      fail(EN_DOMAIN, U"isolate sent a bad reply", 3);
    }
    if (en == 0 || en > 1999) en = EN_DOMAIN;
    fail(static_cast<int>(en), msg, 4);
  }
  if (r.kind != ISO_VALUE) {
    conn_drop(number);
    fail(EN_DOMAIN, U"isolate sent a bad reply", 5);
  }
  if (r.payload.empty()) return;
  std::vector<uint32_t> words;
  iso_payload_words(r.payload, &words);
  size_t pos = 0;
  bool ok = true;
  try {
    partner_read(slot, words.data(), words.size(), &pos, false);
    ok = pos == words.size();
  } catch (const AplError&) {
    ok = false;
  }
  if (!ok) {
    slot_release(slot);
    conn_drop(number);
    fail(EN_DOMAIN, U"isolate sent a bad reply", 6);
  }
}

std::vector<uint8_t> payload_of(Ref slot) {
  std::vector<uint32_t> words;
  partner_write(slot, words, false);
  return iso_words_payload(words);
}

// The connection a reference's special names, or 0.
uint32_t conn_of_special(Ref v) {
  if (!is_special(v) || tw_special_subtype(type_word(v)) != SPECIAL_ISOLATE || block_words(v) < ISO_WORDS ||
      W(v, ISO_OWNER) != g_owner_mark)
    return 0;
  return W(v, ISO_NUMBER);
}

// The connection number of an isolate reference's namespace, or 0.
uint32_t conn_of_ns(Ref ns) {
  if (!ns || !(W(ns, NSW_FLAGS) & NSF_ISOLATE)) return 0;
  Ref sym = ns_symbol(ns, kIdName, false);
  if (!sym) return 0;
  Ref v = W(sym, 5);
  return conn_of_special(v);
}

// The path inside its isolate of the namespace a reference stands for
// (empty: the isolate's root).
std::u32string ref_path(Ref ns) {
  Ref sym = ns ? ns_symbol(ns, kIdName, false) : 0;
  Ref v = sym ? W(sym, 5) : 0;
  if (!conn_of_special(v) || !W(v, ISO_PATH)) return U"";
  return pocket_chars(W(v, ISO_PATH));
}

std::u32string qualified(Ref ns, const std::u32string& name) {
  std::u32string p = ref_path(ns);
  return p.empty() ? name : p + U"." + name;
}

// ---- the name read through a reference ---------------------------------------------------

// The syntax of a name in the isolate: its name class there (0 none).
int32_t ask_syntax(uint32_t number, const std::u32string& name) {
  LocalRoots r(2);
  r.set(0, chars_pocket(name));
  Reply rep = request(number, ISO_SYNTAX, payload_of(r.slot(0)));
  reply_value(number, rep, r.slot(1));
  Ref v = r.get(1);
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || pocket_count(v) != 1) {
    conn_drop(number);
    fail(EN_DOMAIN, U"isolate sent a bad reply", 7);
  }
  return ibeam_int_of(v);
}

Ref session_fn(const char16_t* name);

// A function value as the defined function it runs (⎕SE.Isolates' own,
// assigned back, comes qualified by its space).
Ref unqualified(Ref a) {
  return is_pocket_ref(a) && tw_kind(type_word(a)) == KIND_FUNCTION && W(a, 4) == FC_QUALIFIED ? W(a, 3) : a;
}

// A reference's iEvaluate or iSyntax must be a dfn or a defined function.
[[noreturn]] void protocol_missing(const char32_t* name) {
  fail(EN_DOMAIN, std::u32string(U"isolate function ") + name + U" does not exist or is not valid", 52);
}
bool protocol_fn_valid(Ref f) {
  f = unqualified(f);
  // A function given a name is looked through.
  while (is_pocket_ref(f) && tw_kind(type_word(f)) == KIND_FUNCTION && W(f, 4) == 0 && !(type_word(f) & FN_TRAIN))
    f = W(f, 3);
  return is_pocket_ref(f) && (tw_kind(type_word(f)) == KIND_DEFFN || is_dfn_record(f));
}

// Whether the function is ⎕SE.Isolates' standard one of that name (also
// its copy in a reference, or in a workspace saved with one): the same
// lines.
bool is_standard(Ref fn, const char16_t* name) {
  LocalRoots r(2);
  r.hold(0, fn);
  r.set(1, session_fn(name));
  // The texts are made again from the held values: a text may allocate.
  Ref a = unqualified(r.get(0)), b = r.get(1);
  if (!a || a == b) return true;
  if (!is_pocket_ref(a) || !is_pocket_ref(b) || tw_kind(type_word(a)) != KIND_DEFFN ||
      tw_kind(type_word(b)) != KIND_DEFFN || deffn_line_count(a) != deffn_line_count(b))
    return false;
  for (uint32_t i = 0, n = deffn_line_count(a); i < n; ++i) {
    const std::u32string mine = deffn_line_text(unqualified(r.get(0)), i);
    if (mine != deffn_line_text(r.get(1), i)) return false;
  }
  return true;
}

// The syntax of a name as the reference's iSyntax gives it: the isolate's
// answer, or what a function the user put in its place returns for the
// name (one whole number).
int32_t reference_syntax(Ref ns, uint32_t number, const std::u32string& path) {
  LocalRoots r(4);  // 0 the reference, 1 its iSyntax, 2 the name, 3 the result
  r.hold(0, ns);
  Ref sym = ns_symbol(ns, u"iSyntax", false);
  Ref own = sym && symbol_class(sym) == 3 ? W(sym, 5) : 0;
  r.hold(1, own);
  if (!protocol_fn_valid(r.get(1))) protocol_missing(U"iSyntax");
  if (is_standard(r.get(1), u"iSyntax")) return ask_syntax(number, path);
  r.set(2, chars_pocket(path));
  int status;
  {
    InSpace in(r.get(0));
    status = apl_run_fn(r.slot(1), 0, r.slot(2), r.slot(3), false, nullptr);
  }
  if (status) TV_SIGNAL(status == RUN_LEAVE ? EN_INTERRUPT : status, 0, "isolate", 120);
  // Its answer is the standard one's form: kind and code (2 36 a
  // namespace; 3 and a code whose bit 2 is set for a function or operator
  // (8 also set: an operator), 2 a variable, 0 nothing).
  Ref v = r.get(3);
  if (!is_array_value(v) || pocket_kind(v) != KIND_SIMPLE || is_char_etype(pocket_etype(v)))
    TV_SIGNAL(EN_DOMAIN, 0, "isolate", 121);
  if (pocket_count(v) != 2) TV_SIGNAL(EN_LENGTH, 0, "isolate", 122);
  LocalRoots k(2);
  k.set(0, array_item(r.get(3), 0));
  k.set(1, array_item(r.get(3), 1));
  const int32_t kind = ibeam_int_of(k.get(0)), code = ibeam_int_of(k.get(1));
  if (kind == 2) return 9;
  if (kind != 3) TV_SIGNAL(EN_DOMAIN, 0, "isolate", 124);
  if (code & 8 && code & 4) {
    // Which valence the operator has, the isolate says.
    const int32_t nc = ask_syntax(number, path);
    return nc == NC_DYADIC_OPERATOR ? NC_DYADIC_OPERATOR : 4;
  }
  return code & 4 ? 3 : code == 0 ? 0 : 2;
}

int (*g_member_before)(Ref ns, Ref node, bool target, uint32_t* out) = nullptr;

Ref isolate_fn_new(Ref name_chars, Ref ns) {
  LocalRoots r(2);
  r.set(0, name_chars);
  r.hold(1, ns);
  Ref f = fn_pocket_new(FC_ISOLATE);
  W(f, 3) = r.take(0);
  W(f, 5) = r.take(1);
  return f;
}

Ref new_reference(uint32_t number, const std::u32string& path);

}  // namespace

// The reference's iEvaluate applied to a request in an APL thread of its
// own (in the reference's namespace, where it finds ⍙ID): its future. A new
// reference.
Ref evaluate_future(Ref space, Ref request) {
  LocalRoots r(3);  // 0 the space, 1 the request, 2 iEvaluate
  r.hold(0, space);
  r.hold(1, request);
  Ref ns = ns_of_ref(r.get(0));
  r.set(2, ns ? thread_function_named(ns, U"iEvaluate") : 0);
  if (!protocol_fn_valid(r.get(2))) protocol_missing(U"iEvaluate");
  // The standard one runs in the reference's space, where it finds ⍙ID.
  if (Ref f = r.get(2); unqualified(f) != f && is_standard(r.get(2), u"iEvaluate")) {
    Ref plain = unqualified(r.get(2));
    r.hold(2, plain);
  }
  AplThread* t = thread_make(r.get(2), 0, r.get(1));
  g_unsent[t->tid] = false;
  Ref rec = thread_rec(t->tid);
  Ref sp = r.get(0);
  pocket_ref(sp);
  pocket_release(W(rec, R_NS));
  W(rec, R_NS) = sp;
  Ref fut = special_alloc(FUT_WORDS, SPECIAL_FUTURE);
  ++g_futures_live;
  W(fut, FUT_TID) = static_cast<uint32_t>(t->tid);
  pocket_ref(fut);
  W(thread_rec(t->tid), R_FUTURE) = fut;
  return fut;
}

namespace {

// The request (name, kind, 0[, value]) of a fetch or an assignment (value
// from the slot, or none).
Ref plain_request(Ref name_chars, int32_t kind, Ref value_slot) {
  LocalRoots q(2);
  q.set(1, name_chars);
  const uint32_t n = value_slot ? 4 : 3;
  q.set(0, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t k = 0; k < n; ++k) W(pocket_data(q.get(0)), k) = 0;
  W(pocket_data(q.get(0)), 0) = q.take(1);
  Ref item = scalar_int(kind);
  W(pocket_data(q.get(0)), 1) = item;
  item = scalar_int(0);
  W(pocket_data(q.get(0)), 2) = item;
  if (value_slot) {
    Ref v = slot_pocket(value_slot);
    pocket_ref(v);
    W(pocket_data(q.get(0)), 3) = v;
  }
  return q.take(0);
}

// A value fetched from the isolate through the reference's iEvaluate: the
// request (name, 2, 0) gives a future at once (read where it is used).
Ref fetch_future(Ref space, const std::u32string& name) {
  LocalRoots q(2);
  q.hold(1, space);
  q.set(0, plain_request(chars_pocket(name), REQ_VALUE, 0));
  return evaluate_future(q.get(1), q.get(0));
}

// A value fetched by a request of its own (the read of a modified or
// indexed assignment): its value into the slot (nothing: the name has none).
void fetch_value(uint32_t number, const std::u32string& name, Ref slot) {
  LocalRoots q(1);
  q.set(0, plain_request(chars_pocket(name), REQ_VALUE, 0));
  Reply rep = request(number, ISO_EVAL, payload_of(q.slot(0)));
  reply_value(number, rep, slot);
}

// The reference to the sub-namespace `name` of the isolate namespace ns
// stands for (borrowed: ns holds it under ⍙.name), or 0 when the isolate
// has no namespace of that name.
Ref sub_reference(Ref ns_in, uint32_t number, const std::u32string& name) {
  LocalRoots r(2);
  r.hold(0, ns_in);
  const std::u16string cache = u"⍙." + utf16_of(name);
  if (Ref sym = ns_symbol(r.get(0), cache, false); sym && symbol_class(sym) == 9) return ns_of_ref(W(sym, 5));
  const std::u32string path = qualified(r.get(0), name);
  if (ask_syntax(number, path) != 9) return 0;
  r.set(1, new_reference(number, path));
  Ref sym = ns_assign_in(r.get(0), cache.data(), static_cast<uint32_t>(cache.size()), r.get(1));
  return ns_of_ref(W(sym, 5));
}

// An assignment's target in the isolate: the symbol ⍙←name of the reference,
// holding a special that names the isolate's name (the assignment hook
// sends the value there).
Ref target_symbol(Ref ns_in, uint32_t number, const std::u32string& name) {
  LocalRoots r(2);
  r.hold(0, ns_in);
  r.set(1, special_alloc(ISO_WORDS, SPECIAL_ISOLATE));
  W(r.get(1), ISO_NUMBER) = number;
  W(r.get(1), ISO_OWNER) = g_owner_mark;
  Ref nm = chars_pocket(qualified(r.get(0), name));
  W(r.get(1), ISO_NAME) = nm;
  Ref space = r.get(0);
  pocket_ref(space);
  W(r.get(1), ISO_SPACE) = space;
  const std::u16string t = u"⍙←" + utf16_of(name);
  Ref sym = ns_assign_in(r.get(0), t.data(), static_cast<uint32_t>(t.size()), r.get(1));
  pocket_ref(sym);
  return sym;
}

// An operator of the isolate, read through a reference: a defined operator
// of the reference (its ⍙OP) whose calls give 2534⌶ the operator's path and
// the arguments; 2534⌶ sends the operands with them (see operand_item) and
// waits for the result. Its errors are its caller's. A new reference.
Ref operator_through(Ref ns_in, const std::u32string& path, bool dyadic) {
  LocalRoots r(2);
  r.hold(0, ns_in);
  const std::u32string q = U"('" + path + (dyadic ? U"' 1 " : U"' 0 ");
  const std::vector<std::u32string> lines = {
      dyadic ? U"r←{⍙a}(⍙f ⍙OP ⍙g)⍙w" : U"r←{⍙a}(⍙f ⍙OP)⍙w",
      U":Trap 0",
      U":If 0=⎕NC'⍙a' ⋄ r←" + q + U"0 0)(2534⌶)⍙w ⋄ :Else ⋄ r←" + q + U"1 ⍙a)(2534⌶)⍙w ⋄ :EndIf",
      U":Else",
      U"⎕SIGNAL⊂⎕DMX.(('EN'EN)('Message'Message))",
      U":EndTrap"};
  // Fixed by a run of its own: the line that reads the reference goes on
  // where it was.
  std::u32string fx = U"⎕FX";
  for (const std::u32string& line : lines) {
    fx += U" '";
    for (char32_t c : line) fx += c == U'\'' ? U"''" : std::u32string(1, c);
    fx += U"'";
  }
  {
    InSpace in(r.get(0));
    if (apl_run_text(fx, r.slot(1), true)) fail(EN_DOMAIN, U"isolate operator cannot be read", 16);
  }
  Ref sym = ns_symbol(r.get(0), u"⍙OP", false);
  Ref op = sym && symbol_class(sym) == 4 ? W(sym, 5) : 0;
  if (!is_pocket_ref(op)) fail(EN_DOMAIN, U"isolate operator cannot be read", 17);
  if (tw_kind(type_word(op)) == KIND_FUNCTION) op = W(op, 4);  // the operator itself
  if (r.get(0) == ns_current()) {
    pocket_ref(op);
    return op;
  }
  return fnq_wrap(op, r.get(0));
}

int member(Ref ns, Ref node, bool target, uint32_t* out) {
  if (!ns || !(W(ns, NSW_FLAGS) & NSF_ISOLATE))
    return g_member_before ? g_member_before(ns, node, target, out) : 0;
  // The reference's own names (iEvaluate, iSyntax, ⍙ID) are read here,
  // also when they were erased (one of one's own can be put there again).
  std::u16string name16 = symbol_text(node);
  if (Ref sym = ns_symbol(ns, name16, false); sym && symbol_class(sym)) return 0;
  if (name16 == u"iEvaluate" || name16 == u"iSyntax") return 0;
  const uint32_t number = conn_of_ns(ns);
  if (!number) return 0;
  LocalRoots r(2);
  r.hold(0, ns);
  const std::u32string name(name16.begin(), name16.end());
  if (target) {
    *out = target_symbol(r.get(0), number, name);
    return CHAIN_TARGET;
  }
  const std::u32string path = qualified(r.get(0), name);
  const int32_t nc = reference_syntax(r.get(0), number, path);
  if (nc == 0) return CHAIN_UNDEFINED;
  if (nc == 3) {
    r.set(1, chars_pocket(path));
    *out = isolate_fn_new(r.take(1), r.get(0));
    return CHAIN_FUNCTION;
  }
  if (nc == 2) {
    *out = fetch_future(r.get(0), path);
    return CHAIN_VALUE;
  }
  if (nc == 9) {
    Ref sub = sub_reference(r.get(0), number, name);
    if (!sub) return CHAIN_UNDEFINED;
    pocket_ref(sub);
    *out = sub;
    return CHAIN_VALUE;
  }
  if (nc == 4 || nc == NC_DYADIC_OPERATOR) {
    *out = operator_through(r.get(0), path, nc == NC_DYADIC_OPERATOR);
    return CHAIN_OPERATOR;
  }
  TV_SIGNAL(EN_DOMAIN, 0, "isolate", 11);
}

// A link other than the last: a sub-namespace of the isolate (a new
// reference in *out).
bool (*g_step_before)(Ref ns, Ref node, uint32_t* out) = nullptr;
bool step(Ref ns, Ref node, uint32_t* out) {
  if (!ns || !(W(ns, NSW_FLAGS) & NSF_ISOLATE)) return g_step_before && g_step_before(ns, node, out);
  std::u16string name16 = symbol_text(node);
  if (Ref sym = ns_symbol(ns, name16, false); sym && symbol_class(sym)) return false;
  const uint32_t number = conn_of_ns(ns);
  if (!number) return false;
  Ref sub = sub_reference(ns, number, std::u32string(name16.begin(), name16.end()));
  if (!sub) return false;
  pocket_ref(sub);
  *out = sub;
  return true;
}

// Assignment through a reference (ref.name←value): the value goes to the
// isolate's name at once; the caller waits for the isolate to take it.
bool (*g_assign_before)(Ref symbol) = nullptr;
bool is_target(Ref v) {
  return is_special(v) && tw_special_subtype(type_word(v)) == SPECIAL_ISOLATE && block_words(v) >= ISO_WORDS &&
         W(v, ISO_NAME) && W(v, ISO_OWNER) == g_owner_mark;
}

// The value in the right-argument slot to the name a target's special
// names: a plain assignment's request (name, 1, 0, value) goes through the
// reference's iEvaluate, whose future is waited for (its error is the
// assignment's); the store of a modified or indexed one is sent directly.
void store_into(Ref t) {
  LocalRoots r(4);  // 0 the target's special, 1 the value, 2 the request, 3 the space
  r.hold(0, t);
  // The space goes with this store: held no longer, it keeps nothing alive.
  r.set(3, W(t, ISO_SPACE));
  W(t, ISO_SPACE) = 0;
  Ref x = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(x)) TV_SIGNAL(EN_VALUE, 0, "isolate", 12);
  r.hold(1, x);
  special_force_slot(r.slot(1));
  x = r.get(1);
  if (!is_pocket_ref(x) || (!kind_is_array(tw_kind(type_word(x))) && !ns_of_ref(x)))
    fail(EN_SYNTAX, U"invalid assignment into an isolate", 13);
  Ref name = W(r.get(0), ISO_NAME);
  pocket_ref(name);
  r.set(2, plain_request(name, REQ_ASSIGN, r.slot(1)));
  if (r.get(3)) {
    LocalRoots f(2);
    f.set(0, evaluate_future(r.get(3), r.get(2)));
    f.set(1, future_take(f.get(0)));
    return;
  }
  const uint32_t number = W(r.get(0), ISO_NUMBER);
  Reply rep = request(number, ISO_EVAL, payload_of(r.slot(2)));
  LocalRoots out(1);
  reply_value(number, rep, out.slot(0));
}

bool assign_into(Ref sym) {
  // A reference's ⍙ID is its connection: replaced, the connection would end.
  if (conn_of_special(W(sym, 5)) && !W(W(sym, 5), ISO_NAME))
    fail(EN_DOMAIN, U"⍙ID is the reference's connection to its isolate", 123);
  if (!is_target(W(sym, 5))) return g_assign_before && g_assign_before(sym);
  store_into(W(sym, 5));
  return true;
}

// An indexed or selective assignment's new value goes back the same way.
void isolate_assign(Ref sp, uint32_t) {
  if (!is_target(sp)) TV_SIGNAL(EN_NONCE, 0, "isolate", 15);
  store_into(sp);
}

// ---- I-beams -----------------------------------------------------------------------------

// The function value named in ⎕SE.Isolates (a new reference), or 0.
Ref session_fn(const char16_t* name) {
  Ref se = ns_session();
  if (!se) return 0;
  Ref sym = ns_symbol(se, u"Isolates", false);
  if (!sym || symbol_class(sym) != 9) return 0;
  Ref iso = ns_of_ref(W(sym, 5));
  if (!iso) return 0;
  Ref f = ns_symbol(iso, name, false);
  if (!f || symbol_class(f) != 3) return 0;
  Ref v = W(f, 5);
  pocket_ref(v);
  return v;
}

// A reference to the isolate of a connection (the namespace at `path`
// there; empty: its root, and the reference owns the connection): a
// namespace with iEvaluate, iSyntax and ⍙ID. A new reference.
Ref new_reference(uint32_t number, const std::u32string& path) {
  LocalRoots r(2);
  r.set(0, ns_create_unparented(NSF_ISOLATE));
  r.set(1, special_alloc(ISO_WORDS, SPECIAL_ISOLATE));
  W(r.get(1), ISO_NUMBER) = number;
  W(r.get(1), ISO_OWNER) = g_owner_mark;
  if (!path.empty()) {
    Ref p = chars_pocket(path);
    W(r.get(1), ISO_PATH) = p;
  }
  ns_assign_in(r.get(0), kIdName, 3, r.get(1));
  for (const char16_t* fn : {u"iEvaluate", u"iSyntax"}) {
    r.set(1, session_fn(fn));
    if (!r.get(1)) continue;
    Ref sym = ns_assign_in(r.get(0), fn, static_cast<uint32_t>(std::char_traits<char16_t>::length(fn)), r.get(1));
    W(sym, 2) = (W(sym, 2) & ~SYM_CLASS_MASK) | 3u << 12;  // a function's name
  }
  return r.take(0);
}

void make_reference(uint32_t number) { slot_set(sys_slot(SLOT_RESULT), new_reference(number, U"")); }

// Sends HELLO with the token and the names of the namespace in the right
// slot, waits for the isolate's answer and makes the reference.
void hello(uint32_t number, const uint8_t* token) {
  std::vector<uint32_t> names;
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (Ref ns = ns_of_ref(v)) {
    names = partner_write_names(ns, true);
  } else if (!is_pocket_ref(v) || pocket_count(v) != 0) {
    conn_drop(number);
    TV_SIGNAL(EN_DOMAIN, 0, "isolate", 20);
  }
  std::vector<uint8_t> payload(token, token + ISO_TOKEN_BYTES);
  std::vector<uint8_t> w = iso_words_payload(names);
  payload.insert(payload.end(), w.begin(), w.end());
  Reply rep;
  try {
    rep = request(number, ISO_HELLO, payload);
  } catch (...) {
    conn_drop(number);
    throw;
  }
  if (rep.kind == ISO_ERROR) {
    LocalRoots r(1);
    try {
      reply_value(number, rep, r.slot(0));
    } catch (...) {
      conn_drop(number);
      throw;
    }
  }
  make_reference(number);
}

// 2530⌶ ns: a local isolate with ns's names.
void ib_start(bool) {
  const std::string path = platform::program_path();
  int fds[2];
  if (path.empty() || !platform::socket_pair(fds)) TV_SIGNAL(EN_LIMIT, 0, "isolate", 21);
  int theirs = platform::chan_dup_above(fds[1], 10);
  platform::chan_close(fds[1]);
  if (theirs < 0) {
    platform::chan_close(fds[0]);
    TV_SIGNAL(EN_LIMIT, 0, "isolate", 22);
  }
  int err = 0;
  int pid = platform::spawn_with_channel(path, {path}, theirs, 3, "ISOLATE", "fd:3", &err);
  platform::chan_close(theirs);
  if (pid < 0) {
    platform::chan_close(fds[0]);
    TV_SIGNAL(EN_LIMIT, 0, "isolate", 23);
  }
  const uint32_t number = conn_register(fds[0], pid);
  const uint8_t token[ISO_TOKEN_BYTES] = {};
  hello(number, token);
}

bool read_token(const std::string& file, uint8_t* token) {
  std::string text;
  if (!platform::chan_read_small_file(file, &text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.size() != 2 * ISO_TOKEN_BYTES) return false;
  for (size_t i = 0; i < ISO_TOKEN_BYTES; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      char ch = text[2 * i + k];
      unsigned d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : 16;
      if (d > 15) return false;
      v = v * 16 + d;
    }
    token[i] = static_cast<uint8_t>(v);
  }
  return true;
}

bool split_address(const std::string& addr, std::string* host, int* port) {
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == addr.size()) return false;
  *host = addr.substr(0, colon);
  long p = 0;
  for (size_t i = colon + 1; i < addr.size(); ++i) {
    if (addr[i] < '0' || addr[i] > '9' || p > 65535) return false;
    p = p * 10 + (addr[i] - '0');
  }
  *port = static_cast<int>(p);
  return p >= 0 && p <= 65535;
}

std::string utf8_of32(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) utf8_append(out, static_cast<uint32_t>(c));
  return out;
}

// 'host:port' [token file] (2531⌶) ns: an isolate served elsewhere.
void ib_connect(bool) {
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  std::u32string addr, file;
  if (is_pocket_ref(l) && pocket_kind(l) == KIND_NESTED && pocket_rank(l) == 1 && pocket_count(l) == 2) {
    addr = pocket_chars(W(pocket_data(l), 0));
    file = pocket_chars(W(pocket_data(l), 1));
  } else if (is_pocket_ref(l) && pocket_kind(l) == KIND_SIMPLE && is_char_etype(pocket_etype(l)) && pocket_rank(l) <= 1) {
    addr = pocket_chars(l);
  } else {
    TV_SIGNAL(EN_DOMAIN, 0, "isolate", 30);
  }
  std::string host;
  int port = 0;
  if (!split_address(utf8_of32(addr), &host, &port) || port == 0) TV_SIGNAL(EN_DOMAIN, 0, "isolate", 31);
  std::string token_file = utf8_of32(file);
  if (token_file.empty()) {
    char buf[4096];
    if (config_str("ISOLATE_TOKEN_FILE", "", buf, sizeof buf)) token_file = buf;
  }
  uint8_t token[ISO_TOKEN_BYTES] = {};
  if (!token_file.empty() && !read_token(token_file, token)) TV_SIGNAL(EN_DOMAIN, 0, "isolate", 32);
  int fd = platform::chan_connect(host, port);
  if (fd < 0) fail(EN_DOMAIN, U"isolate not reached", 33);
  hello(conn_register(fd, 0), token);
}

// iEvaluate's work (2532⌶ request): sends the request to the isolate of
// the current namespace and gives its reply.
void ib_evaluate(bool) {
  const uint32_t number = conn_of_ns(ns_current());
  if (!number) TV_SIGNAL(EN_DOMAIN, 0, "isolate", 40);
  Reply rep = request(number, ISO_EVAL, payload_of(sys_slot(SLOT_RIGHT)));
  LocalRoots r(1);
  reply_value(number, rep, r.slot(0));
  if (r.get(0)) {
    slot_set(sys_slot(SLOT_RESULT), r.take(0));
    return;
  }
  // An assignment taken: its value is the value assigned.
  Ref q = slot_pocket(sys_slot(SLOT_RIGHT));
  if (is_pocket_ref(q) && pocket_kind(q) == KIND_NESTED && pocket_count(q) == 4) {
    Ref v = W(pocket_data(q), 3);
    pocket_ref(v);
    slot_set(sys_slot(SLOT_RESULT), v);
  }
}

// iSyntax's work (2533⌶ name): kind and code of the name in the isolate
// (3 2 a variable, 3 6 a function, 2 36 a namespace, 3 0 nothing).
void ib_syntax(bool) {
  const uint32_t number = conn_of_ns(ns_current());
  if (!number) TV_SIGNAL(EN_DOMAIN, 0, "isolate", 41);
  Ref v = slot_pocket(sys_slot(SLOT_RIGHT));
  if (!is_pocket_ref(v) || pocket_kind(v) != KIND_SIMPLE || !is_char_etype(pocket_etype(v)) || pocket_rank(v) > 1)
    TV_SIGNAL(EN_DOMAIN, 0, "isolate", 42);
  const int32_t nc = ask_syntax(number, qualified(ns_current(), pocket_chars(v)));
  Ref out = pocket_alloc(ET_INT32, 1, 2);
  int32_t* d = pocket_data_as<int32_t>(out);
  d[0] = nc == 9 ? 2 : 3;
  d[1] = nc == 9 ? 36 : nc == 3 ? 6 : nc == 4 || nc == NC_DYADIC_OPERATOR ? 12 : nc == 2 ? 2 : 0;
  slot_set(sys_slot(SLOT_RESULT), out);
}

// An operand of an operator sent to an isolate: (how value) for an array,
// (how lines) for a function, as its text. A new reference.
Ref operand_item(uint32_t v) {
  LocalRoots r(2);
  std::vector<std::u32string> lines;
  // One that keeps the space it was read in travels as itself.
  while (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION && W(v, 4) == FC_QUALIFIED) v = W(v, 3);
  // A primitive function is a code, no pocket.
  const bool fn = v && !(is_pocket_ref(v) && kind_is_array(tw_kind(type_word(v))));
  int32_t how = OPERAND_ARRAY;
  if (fn) {
    std::u32string text;
    if (is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_DEFFN) {
      lines = deffn_lines(v);
      how = OPERAND_LINES;
    } else if (function_text(v, text) && text.find(U'\r') == std::u32string::npos && text.find(U'∇') == std::u32string::npos) {
      lines = {text};
      how = OPERAND_TEXT;
    } else if (Ref d = value_dfn(v)) {
      lines = dfn_lines(d);
      how = OPERAND_DFN;
    }
    if (lines.empty()) fail(EN_DOMAIN, U"operand cannot be sent to an isolate", 45);
    r.set(1, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(lines.size())));
    for (size_t k = 0; k < lines.size(); ++k) W(pocket_data(r.get(1)), k) = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
      Ref line = chars_pocket(lines[k]);
      W(pocket_data(r.get(1)), k) = line;
    }
  } else {
    r.hold(1, v);
  }
  r.set(0, pocket_alloc(ET_NESTED, 1, 2));
  W(pocket_data(r.get(0)), 0) = 0;
  W(pocket_data(r.get(0)), 1) = r.take(1);
  Ref k = scalar_int(how);
  W(pocket_data(r.get(0)), 0) = k;
  return r.take(0);
}

// The call of an operator read through a reference ((path dyadic hasleft
// left) (2534⌶) right, in the ⍙OP that stands for it): the request
// (path, 4, hasleft, right, left, operands) and the isolate's result.
void ib_operator(bool) {
  const uint32_t number = conn_of_ns(ns_current());
  Ref l = slot_pocket(sys_slot(SLOT_LEFT));
  if (!number || !is_pocket_ref(l) || pocket_kind(l) != KIND_NESTED || pocket_count(l) != 4)
    TV_SIGNAL(EN_DOMAIN, 0, "isolate", 43);
  const uint32_t n = ibeam_int_of(W(pocket_data(l), 1)) ? 2 : 1;
  LocalRoots r(2);  // 0 the request, 1 an operand
  r.set(0, pocket_alloc(ET_NESTED, 1, 6));
  for (uint32_t k = 0; k < 6; ++k) W(pocket_data(r.get(0)), k) = 0;
  for (uint32_t k : {0u, 3u}) {
    Ref v = W(pocket_data(slot_pocket(sys_slot(SLOT_LEFT))), k);
    pocket_ref(v);
    W(pocket_data(r.get(0)), k == 0 ? 0 : 4) = v;
  }
  Ref v = W(pocket_data(slot_pocket(sys_slot(SLOT_LEFT))), 2);
  pocket_ref(v);
  W(pocket_data(r.get(0)), 2) = v;
  Ref kind = scalar_int(REQ_OPERATOR);
  W(pocket_data(r.get(0)), 1) = kind;
  special_force_slot(sys_slot(SLOT_RIGHT));
  Ref right = slot_pocket(sys_slot(SLOT_RIGHT));
  pocket_ref(right);
  W(pocket_data(r.get(0)), 3) = right;
  r.set(1, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t k = 0; k < n; ++k) W(pocket_data(r.get(1)), k) = 0;
  W(pocket_data(r.get(0)), 5) = r.take(1);
  for (uint32_t k = 0; k < n; ++k) {
    // The operands are the running ⍙OP's: its local ⍙f and ⍙g.
    Ref sym = ns_symbol(ns_current(), k ? u"⍙g" : u"⍙f", false);
    if (!sym || !symbol_class(sym)) TV_SIGNAL(EN_SYNTAX, 0, "isolate", 44);
    Ref item = operand_item(W(sym, 5));
    W(pocket_data(W(pocket_data(r.get(0)), 5)), k) = item;
  }
  Reply rep = request(number, ISO_EVAL, payload_of(r.slot(0)));
  LocalRoots out(1);
  reply_value(number, rep, out.slot(0));
  if (out.get(0)) slot_set(sys_slot(SLOT_RESULT), out.take(0));
}

// A target's special reads as the isolate's value (n.x+←1 reads it first);
// the reference's own has no value. Its release ends the connection.
Ref isolate_fetch(Ref sp, uint32_t) {
  if (is_target(sp)) {
    LocalRoots r(3);
    r.hold(0, sp);
    // A read first: the store that follows is sent directly, and an error
    // between them (an index out of range) leaves no space held.
    r.set(2, W(sp, ISO_SPACE));
    W(sp, ISO_SPACE) = 0;
    fetch_value(W(sp, ISO_NUMBER), pocket_chars(W(r.get(0), ISO_NAME)), r.slot(1));
    if (!r.get(1)) TV_SIGNAL(EN_VALUE, 0, "isolate", 14);
    return r.take(1);
  }
  return 0;
}
int isolate_release(Ref sp) {
  if (W(sp, ISO_NAME) || W(sp, ISO_PATH)) return 0;
  if (uint32_t number = conn_of_special(sp)) conn_drop(number);
  return 0;
}

// Whether thread tid is `root` or runs for it (spawned by it, or by a
// thread that runs for it).
bool runs_for(int32_t tid, int32_t root) {
  for (size_t guard = 0; guard <= g_threads.size(); ++guard) {
    if (tid == root) return true;
    AplThread* t = thread_find(tid);
    if (!t || t->tid == 0) return false;
    tid = t->parent;
  }
  return false;
}

// An interrupt stops what the isolates run for the interrupted thread (root
// -1: for every thread): those requests fail with the isolate's INTERRUPT.
void interrupt_requests_for(int32_t root) {
  for (auto u = g_unsent.begin(); u != g_unsent.end();) {
    if (!thread_find(u->first)) {
      u = g_unsent.erase(u);
      continue;
    }
    if (root < 0 || runs_for(u->first, root)) u->second = true;
    ++u;
  }
  for (auto& [number, c] : g_conns) {
    if (c->dead) continue;
    for (auto& [id, r] : c->pending) {
      if (r.done || r.interrupted || (root >= 0 && !runs_for(r.waiter, root))) continue;
      r.interrupted = true;
      std::vector<uint8_t> f = iso_frame_encode(ISO_INTERRUPT, id, nullptr, 0);
      platform::chan_write_all(c->fd, f.data(), f.size());
    }
  }
}
void interrupt_requests() { interrupt_requests_for(-1); }
void interrupt_signalled() {
  if (!g_conns.empty() || !g_unsent.empty()) interrupt_requests_for(thread_current_tid());
}

// The interpreter ends: its connections end first (local children are
// killed; nothing of them is left to the process's exit).
EventHook g_threads_event_before = nullptr;
[[gnu::cold]] void at_event(int type) {
  if (type == EV_SHUTDOWN) isolates_close_all();
  if (g_threads_event_before) g_threads_event_before(type);
}

void (*g_clear_before)() = nullptr;
void before_clear() {
  isolates_close_all();
  if (g_clear_before) g_clear_before();
}

}  // namespace

// ---- applying a function read through a reference ----------------------------------------

int isolate_apply() {
  Ref fv = curfn();
  LocalRoots r(2);  // 0 the function value, 1 the request
  r.hold(0, fv);
  const bool dyadic = slot_pocket(sys_slot(SLOT_LEFT)) != 0;
  const uint32_t n = dyadic ? 5 : 4;
  r.set(1, pocket_alloc(ET_NESTED, 1, n));
  for (uint32_t k = 0; k < n; ++k) W(pocket_data(r.get(1)), k) = 0;
  Ref name = W(r.get(0), 3);
  pocket_ref(name);
  W(pocket_data(r.get(1)), 0) = name;
  Ref item = scalar_int(REQ_CALL);
  W(pocket_data(r.get(1)), 1) = item;
  item = scalar_int(6);
  W(pocket_data(r.get(1)), 2) = item;
  for (uint32_t k = 3; k < n; ++k) {
    Ref s = sys_slot(k == 3 ? SLOT_RIGHT : SLOT_LEFT);
    if (!slot_pocket(s)) TV_SIGNAL(EN_SYNTAX, 0, "isolate", 51);
    special_force_slot(s);
    Ref a = slot_pocket(s);
    pocket_ref(a);
    W(pocket_data(r.get(1)), k) = a;
  }
  Ref fut = evaluate_future(W(r.get(0), 5), r.get(1));
  slot_set(sys_slot(SLOT_RESULT), fut);
  return 0;
}
bool isolate_replies_feed(const uint8_t* data, size_t n) {
  Conn c;
  for (uint32_t id = 1; id <= 4; ++id) c.pending[id];
  const bool alive = conn_take(&c, data, n);
  for (auto& [id, r] : c.pending) {
    if (!r.done) continue;
    LocalRoots v(1);
    try {
      reply_value(0, r, v.slot(0));
    } catch (const AplError&) {
      // The isolate's error, or a reply that does not read.
    }
  }
  return alive;
}

void isolates_close_all() {
  while (!g_conns.empty()) conn_drop(g_conns.begin()->first);
}

void isolates_session_setup() {
  Ref se = ns_session();
  if (!se) return;
  LocalRoots r(1);
  r.set(0, ns_create_child(se, u"Isolates", 8));
  si_push_space_frame();
  ns_switch(r.get(0));
  static const std::vector<std::vector<std::u32string>> kFns = {
      // Their errors are the caller's: nothing stays suspended in ⎕SE.
      {U"r←Start ns", U":Trap 0", U"r←2530⌶ns", U":Else", U"⎕SIGNAL⊂⎕DMX.(('EN'EN)('Message'Message))", U":EndTrap"},
      {U"r←addr Connect ns", U":Trap 0", U"r←addr(2531⌶)ns", U":Else",
       U"⎕SIGNAL⊂⎕DMX.(('EN'EN)('Message'Message))", U":EndTrap"},
      {U"r←iEvaluate req", U"r←2532⌶req"},
      {U"r←iSyntax name", U"r←2533⌶name"},
  };
  for (const auto& lines : kFns) {
    uint32_t bad = 0;
    LocalRoots f(1);
    f.set(0, fix_lines(lines, &bad));
    if (f.get(0)) deffn_bind(f.get(0));
  }
  si_pop_space_frame();
}

[[gnu::cold]] void isolates_install() {
  if (platform::random_bytes(&g_owner_mark, sizeof g_owner_mark) != 0 || !g_owner_mark)
    g_owner_mark = static_cast<uint32_t>(platform::process_id()) * 2654435761u | 1u;
  ibeam_register(2530, ib_start, IBEAM_MONADIC);
  ibeam_register(2531, ib_connect, IBEAM_DYADIC);
  ibeam_register(2532, ib_evaluate, IBEAM_MONADIC);
  ibeam_register(2533, ib_syntax, IBEAM_MONADIC);
  ibeam_register(2534, ib_operator, IBEAM_DYADIC);
  g_special_owners[SPECIAL_ISOLATE] = {isolate_fetch, isolate_assign};
  g_special_release[SPECIAL_ISOLATE] = {0, isolate_release};
  g_member_before = g_chain_member;
  g_chain_member = member;
  g_step_before = g_chain_step;
  g_chain_step = step;
  g_assign_before = g_assign_special;
  g_assign_special = assign_into;
  g_interrupt_signalled = interrupt_signalled;
  g_clear_before = g_ws_before_clear;
  g_ws_before_clear = before_clear;
  g_thread_interrupt_hook = interrupt_requests;
  g_threads_event_before = event_hook_get(HOOK_THREADS);
  event_hook_set(HOOK_THREADS, at_event);
}

// ---- the isolate's side --------------------------------------------------------------------

namespace {

struct Served {
  int fd = -1;
  int watch = 0;
  bool eof = false;
  uint32_t serving = 0;  // the request running now (0: none)
  IsoReader reader;
  std::deque<IsoFrame> frames;
};
Served* g_served = nullptr;

void on_served(int, uint32_t, void*) noexcept {
  Served* s = g_served;
  if (!s || s->eof) return;
  uint8_t buf[65536];
  for (;;) {
    long got = platform::chan_read_some(s->fd, buf, sizeof buf);
    if (got == -1) return;
    if (got <= 0 || !s->reader.feed(buf, static_cast<size_t>(got))) {
      s->eof = true;
      return;
    }
    IsoFrame f;
    int rc;
    while ((rc = s->reader.next(&f)) == 1) {
      if (f.kind == ISO_INTERRUPT) {
        // The request running now stops as Ctrl-C stops it; one still
        // waiting is dropped and answered as interrupted.
        if (f.id == s->serving) {
          g_interrupt_pending = 1;
        } else {
          for (auto it = s->frames.begin(); it != s->frames.end(); ++it) {
            if (it->id != f.id || it->kind != ISO_EVAL) continue;
            it->kind = ISO_INTERRUPT;
            break;
          }
        }
        continue;
      }
      s->frames.push_back(std::move(f));
    }
    if (rc < 0) {
      s->eof = true;
      return;
    }
  }
}

// The next frame, waiting until deadline; false at the end of the stream
// or the deadline.
bool next_frame(IsoFrame* out, int64_t deadline) {
  while (g_served->frames.empty()) {
    if (g_served->eof) return false;
    if (loop::wait(deadline) == loop::Wait::deadline && g_served->frames.empty()) return false;
    g_interrupt_pending = 0;  // between requests there is nothing to stop
  }
  *out = std::move(g_served->frames.front());
  g_served->frames.pop_front();
  return true;
}

void send(uint8_t kind, uint32_t id, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f = iso_frame_encode(kind, id, payload.data(), payload.size());
  if (!platform::chan_write_all(g_served->fd, f.data(), f.size())) g_served->eof = true;
}

void send_error(uint32_t id, int en) {
  std::u32string msg;
  {
    LocalRoots m(1);
    m.set(0, dmx_property(DMXP_MESSAGE));
    if (is_array_value(m.get(0))) msg = pocket_chars(m.get(0));
  }
  send(ISO_ERROR, id, iso_error_payload(static_cast<uint32_t>(en), msg));
}

// Reads a request's payload into the slot: true when it is one value.
bool read_payload(const IsoFrame& f, Ref slot) {
  std::vector<uint32_t> words;
  if (!iso_payload_words(f.payload, &words) || words.empty()) return false;
  size_t pos = 0;
  partner_read(slot, words.data(), words.size(), &pos, false);
  return pos == words.size() && slot_pocket(slot);
}

bool is_chars(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && is_char_etype(pocket_etype(v)) && pocket_rank(v) <= 1;
}

bool is_plain_name(const std::u32string& name) {
  if (name.empty() || !lex_name_start(name[0])) return false;
  for (char32_t c : name)
    if (!lex_name_char(c)) return false;
  return true;
}

// The namespace a dotted name's path leads to from the root, into the slot
// (nothing when a link is no namespace), and its last link.
void resolve_path(const std::u32string& name, Ref slot, std::u32string* leaf) {
  slot_release(slot);
  size_t dot = name.rfind(U'.');
  *leaf = dot == std::u32string::npos ? name : name.substr(dot + 1);
  Ref ns = ns_root();
  for (size_t at = 0; dot != std::u32string::npos && at <= dot;) {
    size_t next = name.find(U'.', at);
    Ref sym = ns_symbol(ns, utf16_of(name.substr(at, next - at)), false);
    ns = sym && symbol_class(sym) == 9 ? ns_of_ref(W(sym, 5)) : 0;
    if (!ns) return;
    at = next + 1;
  }
  pocket_ref(ns);
  slot_set(slot, ns);
}

// The symbol a dotted name names (0: none); the slot holds its namespace.
Ref path_symbol(const std::u32string& name, Ref slot) {
  std::u32string leaf;
  resolve_path(name, slot, &leaf);
  Ref ns = slot_pocket(slot);
  return ns && is_plain_name(leaf) ? ns_symbol(ns, utf16_of(leaf), false) : 0;
}

// The operator an operator's name holds (a dfn's waits in a function value).
uint32_t operator_of(uint32_t v) {
  return is_pocket_ref(v) && tw_kind(type_word(v)) == KIND_FUNCTION ? W(v, 4) : v;
}

int32_t name_class(const std::u32string& name) {
  LocalRoots r(1);
  Ref sym = path_symbol(name, r.slot(0));
  if (sym && symbol_class(sym) == 4 && operator_is_dyadic(operator_of(W(sym, 5)))) return NC_DYADIC_OPERATOR;
  return sym ? static_cast<int32_t>(symbol_class(sym)) : 0;
}

void serve_syntax(const IsoFrame& f) {
  LocalRoots r(1);
  if (!read_payload(f, r.slot(0)) || !is_chars(r.get(0))) TV_SIGNAL(EN_DOMAIN, 0, "isolate", 60);
  int32_t nc = name_class(pocket_chars(r.get(0)));
  r.set(0, scalar_int(nc));
  send(ISO_VALUE, f.id, payload_of(r.slot(0)));
}

// An operator's call: its operands become the names ⍙⍙L and ⍙⍙R of the
// namespace the operator's path names (a function fixed from its text),
// its arguments ⍙⍙A and ⍙⍙W, and the call runs there as a line; the names
// go afterwards.
void serve_operator(uint32_t id, Ref req_slot, const std::u32string& name) {
  LocalRoots r(2);  // 0 the namespace, 1 a value
  std::u32string leaf;
  resolve_path(name, r.slot(0), &leaf);
  Ref q = slot_pocket(req_slot);
  Ref ops = pocket_count(q) == 6 ? W(pocket_data(q), 5) : 0;
  Ref sym = r.get(0) && is_plain_name(leaf) ? ns_symbol(r.get(0), utf16_of(leaf), false) : 0;
  if (!sym || symbol_class(sym) != 4) TV_SIGNAL(EN_VALUE, 0, "isolate", 68);
  const bool dyadic = operator_is_dyadic(operator_of(W(sym, 5)));
  if (!is_pocket_ref(ops) || pocket_kind(ops) != KIND_NESTED || pocket_count(ops) != (dyadic ? 2u : 1u))
    TV_SIGNAL(EN_SYNTAX, 0, "isolate", 69);
  const bool has_left = ibeam_int_of(W(pocket_data(q), 2)) != 0;
  const uint32_t count = pocket_count(ops);  // q and ops move as the operands are made
  InSpace in(r.get(0));
  struct Erase {
    ~Erase() {
      LocalRoots z(1);
      apl_run_text(U"⎕EX'⍙⍙L' '⍙⍙R' '⍙⍙A' '⍙⍙W'", z.slot(0), true);
    }
  } erase;
  auto put = [&](const char16_t* nm, Ref v) {
    r.hold(1, v);
    ns_assign_in(r.get(0), nm, 3, r.get(1));
  };
  for (uint32_t k = 0; k < count; ++k) {
    const char16_t* nm = k ? u"⍙⍙R" : u"⍙⍙L";
    Ref item = W(pocket_data(W(pocket_data(slot_pocket(req_slot)), 5)), k);
    if (!is_pocket_ref(item) || pocket_kind(item) != KIND_NESTED || pocket_count(item) != 2)
      TV_SIGNAL(EN_SYNTAX, 0, "isolate", 70);
    if (ibeam_int_of(W(pocket_data(item), 0)) == OPERAND_ARRAY) {
      put(nm, W(pocket_data(item), 1));
      continue;
    }
    Ref text = W(pocket_data(item), 1);
    std::vector<std::u32string> lines;
    for (uint32_t j = 0; is_pocket_ref(text) && pocket_kind(text) == KIND_NESTED && j < pocket_count(text); ++j)
      if (is_chars(W(pocket_data(text), j))) lines.push_back(pocket_chars(W(pocket_data(text), j)));
    if (lines.empty()) TV_SIGNAL(EN_SYNTAX, 0, "isolate", 71);
    const std::u32string nm32(nm, nm + 3);
    const int32_t how = ibeam_int_of(W(pocket_data(item), 0));
    if (how == OPERAND_DFN) {
      // A dfn's text (after the name it had) under the operand's name.
      const size_t brace = lines[0].find(U'{'), arrow = lines[0].find(U'←');
      if (arrow < brace) lines[0] = lines[0].substr(arrow + 1);
    }
    if (how == OPERAND_TEXT || (how == OPERAND_DFN && lines.size() == 1)) {
      // A primitive, derived function, train or one-line dfn: its text,
      // assigned.
      LocalRoots z(1);
      if (lines.size() != 1 || apl_run_text(nm32 + U"←" + lines[0], z.slot(0), true))
        TV_SIGNAL(EN_SYNTAX, 0, "isolate", 72);
      continue;
    }
    // A dfn of several lines, or a defined function, fixed under the
    // operand's name.
    if (how == OPERAND_DFN) lines[0] = nm32 + U"←" + lines[0];
    uint32_t bad = 0;
    r.set(1, fix_lines(lines, &bad));
    Ref target = r.get(1) ? ns_symbol(r.get(0), std::u16string(nm, 3), true) : 0;
    if (!target || !deffn_bind(r.get(1), target)) TV_SIGNAL(EN_SYNTAX, 0, "isolate", 73);
  }
  put(u"⍙⍙W", W(pocket_data(slot_pocket(req_slot)), 3));
  if (has_left) put(u"⍙⍙A", W(pocket_data(slot_pocket(req_slot)), 4));
  std::u32string call = U"(⍙⍙L " + leaf + (dyadic ? U" ⍙⍙R)" : U")") + U"⍙⍙W";
  if (has_left) call = U"⍙⍙A" + call;
  g_interrupt_pending = 0;
  LocalRoots res(1);
  int en = apl_run_text(call, res.slot(0), true);
  if (en == RUN_LEAVE) {
    g_served->eof = true;
    return;
  }
  if (en) {
    send_error(id, en);
    return;
  }
  std::vector<uint8_t> payload;
  if (res.get(0)) payload = payload_of(res.slot(0));
  send(ISO_VALUE, id, payload);
}

void serve_eval(const IsoFrame& f) {
  LocalRoots r(4);  // 0 the request, 1 the function, 2 the result, 3 spare
  if (!read_payload(f, r.slot(0))) TV_SIGNAL(EN_DOMAIN, 0, "isolate", 61);
  Ref q = r.get(0);
  if (pocket_kind(q) != KIND_NESTED || pocket_rank(q) != 1 || pocket_count(q) < 3 || pocket_count(q) > 6 ||
      !is_chars(W(pocket_data(q), 0)))
    TV_SIGNAL(EN_DOMAIN, 0, "isolate", 62);
  const std::u32string name = pocket_chars(W(pocket_data(q), 0));
  const int32_t kind = ibeam_int_of(W(pocket_data(q), 1));
  if (kind == REQ_ASSIGN) {
    // name←value in the isolate: an array, into a name that is no function.
    std::u32string leaf;
    resolve_path(name, r.slot(3), &leaf);
    if (!r.get(3) || pocket_count(r.get(0)) != 4 || !is_plain_name(leaf)) TV_SIGNAL(EN_SYNTAX, 0, "isolate", 66);
    const std::u16string leaf16 = utf16_of(leaf);
    Ref sym = ns_symbol(r.get(3), leaf16, false);
    if (sym && symbol_class(sym) != 0 && symbol_class(sym) != 2 && symbol_class(sym) != 9)
      TV_SIGNAL(EN_SYNTAX, 0, "isolate", 67);
    ns_assign_in(r.get(3), leaf16.data(), static_cast<uint32_t>(leaf16.size()), W(pocket_data(r.get(0)), 3));
    send(ISO_VALUE, f.id, {});
    return;
  }
  if (kind == REQ_VALUE) {
    Ref sym = path_symbol(name, r.slot(3));
    if (!sym || symbol_class(sym) != 2) TV_SIGNAL(EN_VALUE, 0, "isolate", 63);
    Ref v = W(sym, 5);
    r.hold(2, v);
    special_force_slot(r.slot(2));
    send(ISO_VALUE, f.id, payload_of(r.slot(2)));
    return;
  }
  if (kind == REQ_OPERATOR) {
    serve_operator(f.id, r.slot(0), name);
    return;
  }
  if (kind != REQ_CALL || pocket_count(q) < 4) TV_SIGNAL(EN_DOMAIN, 0, "isolate", 64);
  std::u32string leaf;
  resolve_path(name, r.slot(3), &leaf);
  r.set(1, r.get(3) && is_plain_name(leaf) ? thread_function_named(r.get(3), leaf) : 0);
  if (!r.get(1)) TV_SIGNAL(EN_VALUE, 0, "isolate", 65);
  LocalRoots a(2);  // 0 right, 1 left
  q = r.get(0);
  Ref right = W(pocket_data(q), 3);
  a.hold(0, right);
  if (pocket_count(q) == 5) {
    Ref left = W(pocket_data(q), 4);
    a.hold(1, left);
  }
  g_interrupt_pending = 0;
  int en;
  {
    // It runs in the namespace its path names, where its names are.
    InSpace in(r.get(3));
    en = apl_run_fn(r.slot(1), a.get(1) ? a.slot(1) : 0, a.slot(0), r.slot(2));
  }
  if (en == RUN_LEAVE) {
    g_served->eof = true;
    return;
  }
  if (en) {
    send_error(f.id, en);
    return;
  }
  std::vector<uint8_t> payload;
  if (r.get(2)) payload = payload_of(r.slot(2));
  send(ISO_VALUE, f.id, payload);
}

// HELLO: the token, then the names to take. False for a wrong token.
bool serve_hello(const IsoFrame& f, const uint8_t* token) {
  if (f.kind != ISO_HELLO || f.payload.size() < ISO_TOKEN_BYTES || !iso_token_equal(f.payload.data(), token))
    return false;
  std::vector<uint8_t> rest(f.payload.begin() + ISO_TOKEN_BYTES, f.payload.end());
  std::vector<uint32_t> words;
  if (!iso_payload_words(rest, &words)) return false;
  try {
    if (!words.empty()) partner_read_names(ns_root(), words);
    send(ISO_HELLO, f.id, {});
  } catch (const AplError& e) {
    send_error(f.id, e.en);
  }
  return true;
}

void serve_open(int fd) {
  g_served->fd = fd;
  g_served->eof = false;
  g_served->reader = IsoReader();
  g_served->frames.clear();
  platform::chan_nonblocking(fd);
  g_served->watch = loop::watch(fd, loop::EV_READ, on_served, nullptr);
  if (!g_served->watch) g_served->eof = true;
}

void serve_close() {
  if (g_served->watch) loop::unwatch(g_served->watch);
  g_served->watch = 0;
  platform::chan_close(g_served->fd);
  g_served->fd = -1;
}

}  // namespace

namespace {

// A connection to the server that has yet to show the token.
struct Caller {
  int fd = -1;
  int watch = 0;
  int64_t deadline = 0;
  IsoReader reader;
  bool hello = false, broken = false;
  IsoFrame first;
};
// Each has this long to show the token; at most this many wait at once (a
// newer one closes the oldest).
constexpr double kHelloMs = 5000;
constexpr size_t kCallersMax = 16;

void on_caller(int, uint32_t, void* ctx) noexcept {
  auto* c = static_cast<Caller*>(ctx);
  uint8_t buf[4096];
  while (!c->hello && !c->broken) {
    long got = platform::chan_read_some(c->fd, buf, sizeof buf);
    if (got == -1) return;
    if (got <= 0 || !c->reader.feed(buf, static_cast<size_t>(got))) {
      c->broken = true;
      return;
    }
    int rc = c->reader.next(&c->first);
    if (rc < 0) c->broken = true;
    if (rc == 1) c->hello = true;
  }
}

struct Listening {
  int fd;
  bool remote;
  std::vector<std::unique_ptr<Caller>>* callers;
};

void drop_caller(std::unique_ptr<Caller>& c) {
  if (c->watch) loop::unwatch(c->watch);
  platform::chan_close(c->fd);
  c.reset();
}

void on_listener(int, uint32_t, void* ctx) noexcept {
  auto* l = static_cast<Listening*>(ctx);
  bool loopback = false;
  int fd = platform::chan_accept(l->fd, &loopback);
  if (fd < 0) return;
  if ((!loopback && !l->remote) || !platform::chan_nonblocking(fd)) {
    platform::chan_close(fd);
    return;
  }
  auto& v = *l->callers;
  if (v.size() >= kCallersMax) {
    drop_caller(v.front());
    v.erase(v.begin());
  }
  auto c = std::make_unique<Caller>();
  c->fd = fd;
  c->deadline = loop::deadline_after_ms(kHelloMs);
  c->watch = loop::watch(fd, loop::EV_READ, on_caller, c.get());
  if (!c->watch) {
    platform::chan_close(fd);
    return;
  }
  v.push_back(std::move(c));
}

// The served connection: the first caller to show the token within its
// time. Callers that stay silent, send something else or too little are
// closed, and none holds up another. False when the listener failed.
bool await_client(int listener, bool remote, const uint8_t* token) {
  std::vector<std::unique_ptr<Caller>> callers;
  Listening l{listener, remote, &callers};
  platform::chan_nonblocking(listener);
  int lw = loop::watch(listener, loop::EV_READ, on_listener, &l);
  if (!lw) return false;
  bool served = false;
  while (!served) {
    int64_t wake = loop::kNever;
    for (size_t k = 0; k < callers.size();) {
      Caller& c = *callers[k];
      bool drop = c.broken || loop::now_ns() >= c.deadline;
      if (!drop && c.hello) {
        // Its frames from here on are the served connection's.
        loop::unwatch(c.watch);
        c.watch = 0;
        serve_open(c.fd);
        g_served->reader = std::move(c.reader);
        c.fd = -1;
        if (serve_hello(c.first, token)) {
          served = true;
          callers.erase(callers.begin() + static_cast<std::ptrdiff_t>(k));
          break;
        }
        serve_close();
        drop = true;
      }
      if (drop) {
        drop_caller(callers[k]);
        callers.erase(callers.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
      wake = std::min(wake, c.deadline);
      ++k;
    }
    if (!served) loop::wait(wake);
  }
  loop::unwatch(lw);
  for (auto& c : callers) drop_caller(c);
  return true;
}

}  // namespace

int isolate_child_main(const std::string& spec) {
  Served served;
  g_served = &served;
  uint8_t token[ISO_TOKEN_BYTES] = {};
  // What the isolate starts is no isolate.
  platform::chan_env_clear("ISOLATE");
  // Nothing of the session: what the requests would show goes nowhere.
  platform::fd_redirect("/dev/null", 0, 0);
  if (spec.rfind("fd:", 0) == 0) {
    platform::chan_die_with_parent();
    int fd = std::atoi(spec.c_str() + 3);
    serve_open(fd);
    IsoFrame f;
    if (!next_frame(&f, loop::deadline_after_ms(60000)) || !serve_hello(f, token)) return 1;
  } else {
    std::string host;
    int port = 0;
    char buf[4096];
    const bool remote = config_int_bounded("ISOLATE_ALLOW_REMOTE", 0, 0, 1) == 1;
    if (!split_address(spec, &host, &port) || !config_str("ISOLATE_TOKEN_FILE", "", buf, sizeof buf) ||
        !read_token(buf, token)) {
      std::fputs("ISOLATE needs addr:port and ISOLATE_TOKEN_FILE with a token of 32 hexadecimal digits\n", stderr);
      return 1;
    }
    int bound = 0;
    int listener = platform::chan_listen(host, port, remote, &bound);
    if (listener < 0) {
      std::fputs("ISOLATE: cannot listen there (loopback only unless ISOLATE_ALLOW_REMOTE=1)\n", stderr);
      return 1;
    }
    std::printf("%d\n", bound);
    std::fflush(stdout);
    platform::fd_redirect("/dev/null", 1, 1);
    // One client: the first that shows the token; others are dropped
    // without a word.
    if (!await_client(listener, remote, token)) return 1;
    platform::chan_close(listener);
  }
  if (spec.rfind("fd:", 0) == 0) platform::fd_redirect("/dev/null", 1, 1);
  IsoFrame f;
  while (next_frame(&f, loop::kNever)) {
    if (f.kind == ISO_BYE) break;
    if (f.kind == ISO_INTERRUPT) {
      // A request interrupted before it ran.
      send(ISO_ERROR, f.id, iso_error_payload(1002, U""));
      continue;
    }
    if (f.kind != ISO_EVAL && f.kind != ISO_SYNTAX) break;
    g_served->serving = f.id;
    try {
      if (f.kind == ISO_EVAL)
        serve_eval(f);
      else
        serve_syntax(f);
    } catch (const AplError& e) {
      send_error(f.id, e.en);
    }
    g_served->serving = 0;
  }
  serve_close();
  g_served = nullptr;
  return 0;
}

}  // namespace tv
