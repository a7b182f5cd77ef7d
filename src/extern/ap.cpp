// Auxiliary processors: programs that offer APL functions over a channel.
//
// 'prog' ⎕CMD args starts the program (a name holding '/' as given, else
// found along WSPATH; it must be executable) with posix_spawn, no shell, its
// argv the path and the arguments. It inherits one end of a socket pair as
// its descriptor 3; Tarvok_task_swap_env in its environment holds
// "%08x %08x" (the interpreter's process id and that descriptor). Within
// 10 s (unless the setting DEBUGAP is set) it announces its functions
// (extern/aplist.h), which are fixed under their names in the current
// namespace.
//
// A call sends the function's number and both arguments as serialised
// values (a single word 0 for one not given) and reads the result the same
// way; the value read is checked before it is used. The call waits in the
// event loop: a weak interrupt waits on and is taken afterwards, a strong one
// ends the processor. A processor that goes away during a call (end of
// data, a broken channel) is lost: "Communication with AP lost" is shown,
// its functions leave their names and the call is DOMAIN ERROR; a copy of
// one kept elsewhere is VALUE ERROR 35 from then on.
//
// The processor's handle pocket (sub-kind 0: word 4 {path, arguments}, word
// 5 the handle number of its ApProcess) is held by each of its functions;
// when the last goes (expunged, a )LOAD or )CLEAR), the channel is closed,
// the processor ends at the end of its input, and the event loop collects it.
#include <csignal>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "engine/state.h"
#include "extern/aplist.h"
#include "extern/channel.h"
#include "extern/extern.h"
#include "extern/hostcmd.h"
#include "extern/hostwait.h"
#include "fndef/tokenise.h"
#include "base/config.h"
#include "persist/commands.h"
#include "text/serial.h"
#include "platform/eventloop.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "base/output.h"
#include "struct/structutil.h"
#include "sysfn/dispatch.h"
#include "sysfn/names.h"
#include "ws/arena.h"
#include "ws/compact.h"
#include "ws/handles.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"
#include "ws/util.h"

namespace tv {

extern int (*g_ap_start)();

namespace {

constexpr int MSG_FN_GONE = 35;
constexpr int EN_TIMEOUT_EVENT = 1006;
constexpr int kProcessorFd = 3;
// A processor's function: type word (the syntax flags in bits 4-19), its
// symbol, its processor's handle pocket, its number, one word kept 0.
constexpr uint32_t kFunctionWords = 7;
constexpr double kConnectMs = 10000;
constexpr size_t kValueWordsMax = size_t{1} << 28;  // 1 GB of records
constexpr size_t kReadPiece = 65536;

struct ApProcess {
  int channel = -1;  // -1 once the processor is gone
  int pid = -1;
};

// Closes the channel (the processor ends at the end of its input; kill
// ends one that misbehaves) and lets the event loop collect it.
void processor_end(ApProcess* ap, bool kill) {
  if (ap->channel >= 0) fd_close(ap->channel);
  ap->channel = -1;
  if (ap->pid > 0) {
    if (kill) platform::process_signal(ap->pid, SIGKILL);
    platform::process_reap_later(ap->pid);
  }
  ap->pid = -1;
}

void processor_release(void* object) {
  auto* ap = static_cast<ApProcess*>(object);
  processor_end(ap, false);
  delete ap;
}

bool is_ap_function(Ref p) {
  return is_pocket_ref(p) && tw_kind(type_word(p)) == KIND_EXTFN && ((type_word(p) >> 20) & 0xF) == 0 &&
         block_words(p) >= kFunctionWords;
}

ApProcess* processor_of(Ref handle) {
  if (!is_pocket_ref(handle) || tw_kind(type_word(handle)) != KIND_HANDLE ||
      handle_subkind(handle) != HANDLE_PROCESSOR)
    return nullptr;
  auto* ap = static_cast<ApProcess*>(handle_object(handle_pocket_number(handle)));
  return ap && ap->channel >= 0 ? ap : nullptr;
}

// Every name whose value is a function of the processor becomes undefined
// (handle 0: of any processor).
void unname_functions(Ref handle) {
  struct Find {
    Ref handle;
    std::vector<Ref> syms;
  } find{handle, {}};
  blocks_each_used(
      [](Ref b, void* arg) -> Ref {
        auto* f = static_cast<Find*>(arg);
        if (tw_kind(type_word(b)) == KIND_SYMBOL && block_words(b) > 5 && is_ap_function(W(b, 5)) &&
            (!f->handle || W(W(b, 5), 4) == f->handle))
          f->syms.push_back(b);
        return 0;
      },
      &find);
  for (Ref s : find.syms) symbol_clear_value(s);
}

// The processor has gone, or is ended: it is shown as lost, its functions
// leave their names, and the call ends with en.
[[noreturn]] void processor_lost(Ref fn, int en, int line) {
  LocalRoots r(1);
  r.hold(0, fn);
  if (ApProcess* ap = processor_of(W(fn, 4))) processor_end(ap, true);
  print_text("Communication with AP lost\n");
  unname_functions(W(r.get(0), 4));
  TV_SIGNAL(en, 0, "ap", line);
}

// ---------------------------------------------------------------- the channel in a call

// Moves bytes over a processor's socket through the event loop. A weak
// interrupt is held until the exchange ends; a strong one ends it.
class Exchange {
 public:
  Exchange(int sock, int64_t deadline) : sock_(sock), deadline_(deadline) {}
  ~Exchange() {
    if (weak_) interrupt_note();
  }
  // Outcomes other than done.
  enum End { done, gone, interrupted, timed_out };

  End send_all(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n) {
      long k = platform::os_send(sock_, p, n);
      if (k > 0) {
        p += k;
        n -= static_cast<size_t>(k);
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && errno == EAGAIN) {
        if (End e = wait(loop::EV_WRITE)) return e;
        continue;
      }
      return gone;
    }
    return done;
  }

  // n bytes into dst.
  End recv_exact(void* dst, size_t n) {
    auto* p = static_cast<uint8_t*>(dst);
    while (n) {
      if (at_ < buf_.size()) {
        size_t k = std::min(n, buf_.size() - at_);
        std::memcpy(p, buf_.data() + at_, k);
        at_ += k;
        p += k;
        n -= k;
        continue;
      }
      if (End e = fill()) return e;
    }
    return done;
  }

  // More bytes into the buffer (what has arrived, waiting for one).
  End fill() {
    if (at_ == buf_.size()) {
      buf_.clear();
      at_ = 0;
    }
    for (;;) {
      size_t old = buf_.size();
      buf_.resize(old + kReadPiece);
      long k = platform::os_recv(sock_, buf_.data() + old, kReadPiece);
      buf_.resize(old + (k > 0 ? static_cast<size_t>(k) : 0));
      if (k > 0) return done;
      if (k == 0) return gone;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return gone;
      if (End e = wait(loop::EV_READ)) return e;
    }
  }

  const std::vector<uint8_t>& buffered() const { return buf_; }
  size_t buffered_from() const { return at_; }
  void consume(size_t n) { at_ += n; }

 private:
  End wait(uint32_t events) {
    for (;;) {
      FdWait w = wait_ready(sock_, events, deadline_);
      if (w == FdWait::ready) return done;
      if (w == FdWait::deadline) return timed_out;
      if (interrupt_take()) return interrupted;
      weak_ = true;
    }
  }

  int sock_;
  int64_t deadline_;
  bool weak_ = false;
  std::vector<uint8_t> buf_;
  size_t at_ = 0;
};

// One value's records: the length word says how many words follow; a
// nested record's shape tells how many item records follow it. Nothing is
// made of a length before its words have arrived.
Exchange::End read_value(Exchange& x, std::vector<uint32_t>& out) {
  uint64_t owed = 1;
  bool first = true;
  while (owed) {
    --owed;
    uint32_t len;
    if (auto e = x.recv_exact(&len, 4)) return e;
    out.push_back(len);
    if (static_cast<int32_t>(len) <= 0) {
      if (!first) TV_SIGNAL(EN_DOMAIN, 354, "ap", 10);
      return Exchange::done;
    }
    first = false;
    uint32_t t;
    if (auto e = x.recv_exact(&t, 4)) return e;
    out.push_back(t);
    const uint32_t rank = tw_rank(t);
    if (!kind_is_array(tw_kind(t)) || len < 3 + rank) TV_SIGNAL(EN_DOMAIN, 354, "ap", 11);
    const bool nested = tw_kind(t) == KIND_NESTED;
    size_t rest = nested ? rank : len - 3;
    if (out.size() + rest > kValueWordsMax) TV_SIGNAL(EN_DOMAIN, 354, "ap", 12);
    // The words come in pieces as they arrive.
    while (rest) {
      size_t piece = std::min<size_t>(rest, kReadPiece / 4);
      size_t at = out.size();
      out.resize(at + piece);
      if (auto e = x.recv_exact(out.data() + at, piece * 4)) return e;
      rest -= piece;
    }
    if (nested) {
      uint64_t items = 1;
      for (uint32_t i = 0; i < rank; ++i) {
        items *= out[out.size() - rank + i];
        if (items > kValueWordsMax) TV_SIGNAL(EN_DOMAIN, 354, "ap", 13);
      }
      owed += items ? items : 1;
    }
  }
  return Exchange::done;
}

// Floats, complex and decimal numbers of a result must be finite.
void result_check(Ref v) {
  std::vector<Ref> todo{v};
  while (!todo.empty()) {
    Ref p = todo.back();
    todo.pop_back();
    if (!is_pocket_ref(p) || !kind_is_array(pocket_kind(p))) continue;
    const uint32_t n = pocket_count(p);
    if (pocket_kind(p) == KIND_NESTED) {
      for (uint32_t i = 0; i < (n ? n : 1); ++i) {
        Ref item = W(pocket_data(p), i);
        if (!item) TV_SIGNAL(EN_VALUE, 0, "ap", 20);
        todo.push_back(item);
      }
      continue;
    }
    const uint32_t et = pocket_etype(p);
    if (et == ET_FLOAT64 || et == ET_CMPX) {
      const double* d = at<double>(pocket_data(p));
      const uint64_t k = static_cast<uint64_t>(n) * (et == ET_CMPX ? 2 : 1);
      for (uint64_t i = 0; i < k; ++i)
        if (!std::isfinite(d[i])) TV_SIGNAL(EN_DOMAIN, 0, "ap", 21);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- calls

int ap_apply(Ref fn, bool niladic) {
  const uint32_t flags = (type_word(fn) >> 4) & 0xFFFF;
  Ref left = niladic ? 0 : slotp(SLOT_LEFT);
  if (left && !(flags & 8)) TV_SIGNAL(EN_SYNTAX, MSG_NO_LEFT, "ap", 30);
  if (!left && (flags & 8) && !(flags & 16)) TV_SIGNAL(EN_SYNTAX, MSG_NEEDS_LEFT, "ap", 31);
  ApProcess* ap = processor_of(W(fn, 4));
  if (!ap) TV_SIGNAL(EN_VALUE, MSG_FN_GONE, "ap", 32);
  // An interrupt that waits already ends the call before anything is sent;
  // while interrupts are held off it waits on until the call is over (only
  // one that arrives during the call ends the processor).
  struct Held {
    int strong = -1;
    ~Held() {
      if (strong < 0) return;
      if (strong) g_strong_interrupt = 1;
      interrupt_note();
    }
  } held;
  if (g_interrupt_pending) {
    const bool strong = interrupt_take();
    if (g_interrupts_enabled) TV_SIGNAL(EN_INTERRUPT, 0, "ap", 33);
    held.strong = strong ? 1 : 0;
  }
  LocalRoots r(1);
  r.hold(0, fn);
  std::vector<uint32_t> msg{W(fn, 5)};
  if (left)
    partner_write(sys_slot(SLOT_LEFT), msg);
  else
    msg.push_back(0);
  if (!niladic && slotp(SLOT_RIGHT))
    partner_write(sys_slot(SLOT_RIGHT), msg);
  else
    msg.push_back(0);
  std::vector<uint32_t> words;
  {
    Exchange x(channel_socket(ap->channel), loop::kNever);
    Exchange::End e = x.send_all(msg.data(), msg.size() * 4);
    msg = {};
    if (!e) e = read_value(x, words);
    if (e == Exchange::interrupted) processor_lost(r.get(0), EN_INTERRUPT, 34);
    if (e) processor_lost(r.get(0), EN_DOMAIN, 35);
    // A processor that says more than it was asked is out of step.
    if (x.buffered_from() != x.buffered().size()) processor_lost(r.get(0), EN_DOMAIN, 36);
  }
  fn = r.get(0);
  size_t pos = 0;
  slot_release(sys_slot(SLOT_RESULT));
  partner_read(sys_slot(SLOT_RESULT), words.data(), words.size(), &pos, true);
  if (pos != words.size()) TV_SIGNAL(EN_DOMAIN, 354, "ap", 37);
  if (Ref v = slotp(SLOT_RESULT)) result_check(v);
  if (flags & 64) pflag_set(FLAG_SHY, true);
  return 0;
}

namespace {

// ---------------------------------------------------------------- start

bool is_chars(Ref v) {
  return is_pocket_ref(v) && pocket_kind(v) == KIND_SIMPLE && (kElementTypes[pocket_etype(v)].flags & ETF_CHAR);
}

// The program's file: a name holding '/' as given, else the first
// executable file of that name in the WSPATH folders (the current folder
// only when WSPATH lists it).
std::string program_file(const std::string& name) {
  if (name.find('/') != std::string::npos) return platform::path_lookup(name);
  for (const std::u32string& dir : wspath_entries()) {
    std::string file = utf8_string(dir);
    if (file.back() != '/') file.push_back('/');
    file += name;
    if (!platform::path_lookup(file).empty()) return file;
  }
  return {};
}

// The arguments: a character vector is one, a vector of them each one.
std::vector<std::u32string> argument_texts(Ref right) {
  std::vector<std::u32string> out;
  if (!is_pocket_ref(right) || !kind_is_array(pocket_kind(right)) || pocket_count(right) == 0) return out;
  if (is_chars(right)) {
    if (pocket_rank(right) > 1) TV_SIGNAL(EN_RANK, 0, "ap", 40);
    out.push_back(pocket_chars(right));
    return out;
  }
  if (pocket_kind(right) != KIND_NESTED) TV_SIGNAL(EN_DOMAIN, 0, "ap", 41);
  if (pocket_rank(right) > 1) TV_SIGNAL(EN_RANK, 0, "ap", 42);
  for (uint32_t i = 0; i < pocket_count(right); ++i) {
    Ref item = W(pocket_data(right), i);
    if (!is_chars(item) || pocket_rank(item) > 1) TV_SIGNAL(EN_DOMAIN, 0, "ap", 43);
    out.push_back(pocket_chars(item));
  }
  return out;
}

// A two-item vector {path, arguments}.
Ref program_record(const std::u32string& path, const std::vector<std::u32string>& args) {
  LocalRoots r(2);
  r.set(0, chars_pocket(path));
  r.set(1, text_lines_pocket(args));
  Ref v = pocket_alloc(ET_NESTED, 1, 2);
  W(pocket_data(v), 0) = r.take(0);
  W(pocket_data(v), 1) = r.take(1);
  return v;
}

// Kills the processor unless the start went through.
struct StartGuard {
  int pid;
  bool ok = false;
  ~StartGuard() {
    if (!ok && pid > 0) {
      platform::process_signal(pid, SIGKILL);
      platform::process_reap_later(pid);
    }
  }
};

int ap_start() {
  Ref left = slotp(SLOT_LEFT);
  if (!is_chars(left)) TV_SIGNAL(EN_DOMAIN, 0, "ap", 50);
  if (pocket_rank(left) > 1) TV_SIGNAL(EN_RANK, 0, "ap", 51);
  const std::u32string name = pocket_chars(left);
  if (name.empty() || name.find(U'\0') != std::u32string::npos) TV_SIGNAL(EN_DOMAIN, 0, "ap", 52);
  const std::vector<std::u32string> args = argument_texts(slotp(SLOT_RIGHT));
  for (const std::u32string& a : args)
    if (a.find(U'\0') != std::u32string::npos) TV_SIGNAL(EN_DOMAIN, 0, "ap", 53);
  const std::string path = program_file(utf8_string(name));
  if (path.empty()) signal_error_at(100 + ENOENT, 0, ENOENT, "ap", 54);
  if (g_strong_interrupt && g_interrupts_enabled) TV_SIGNAL(EN_INTERRUPT, 0, "ap", 55);

  int fds[2];
  if (!platform::socket_pair(fds)) signal_error_at(EN_LIMIT, 0, errno, "ap", 56);
  // The processor's end is its descriptor 3: the copy made for it must not
  // already be 3 (a copy onto itself would stay close-on-exec).
  int theirs = platform::os_dup_above(fds[1], 10);
  platform::os_close(fds[1]);
  if (theirs < 0) {
    platform::os_close(fds[0]);
    signal_error_at(EN_LIMIT, 0, errno, "ap", 57);
  }
  std::vector<std::string> argv{path};
  for (const std::u32string& a : args) argv.push_back(utf8_string(a));
  char env[32];
  std::snprintf(env, sizeof env, "%08x %08x", static_cast<unsigned>(platform::process_id()),
                static_cast<unsigned>(kProcessorFd));
  int err = 0;
  int pid = platform::spawn_with_channel(path, argv, theirs, kProcessorFd, "Tarvok_task_swap_env", env, &err);
  platform::os_close(theirs);
  if (pid < 0) {
    platform::os_close(fds[0]);
    TV_SIGNAL(EN_DOMAIN, 0, "ap", 58);
  }
  StartGuard guard{pid};
  int channel = channel_open(fds[0]);
  if (channel < 0) TV_SIGNAL(EN_LIMIT, 0, "ap", 59);
  auto* ap = new ApProcess{channel, pid};
  uint32_t number = handle_new(ap, processor_release);
  if (!number) {
    processor_end(ap, true);
    delete ap;
    TV_SIGNAL(EN_LIMIT, 0, "ap", 60);
  }
  LocalRoots r(3);
  r.set(0, handle_pocket_new(HANDLE_PROCESSOR, number));
  {
    Ref rec = program_record(utf8_decode(path.c_str()), args);
    W(r.get(0), 4) = rec;
  }

  // The list of functions, within the connect time.
  const char* debug = getconfig("DEBUGAP");
  const int64_t deadline = debug && *debug && std::string(debug) != "0" ? loop::kNever
                                                                      : loop::deadline_after_ms(kConnectMs);
  std::vector<ApListEntry> list;
  {
    Exchange x(channel_socket(channel), deadline);
    size_t need = 4;
    for (;;) {
      Exchange::End e = Exchange::done;
      if (x.buffered().size() < need) e = x.fill();
      if (e == Exchange::timed_out) signal_error_at(EN_TIMEOUT_EVENT, 0, 0, "ap", 61);
      if (e == Exchange::interrupted) TV_SIGNAL(EN_INTERRUPT, 0, "ap", 62);
      if (e) TV_SIGNAL(EN_DOMAIN, 0, "ap", 63);
      if (x.buffered().size() < need) continue;
      long took = ap_list_parse(x.buffered().data(), x.buffered().size(), &list, &need);
      if (took < 0) TV_SIGNAL(EN_DOMAIN, 0, "ap", 64);
      if (took == 0) continue;
      if (static_cast<size_t>(took) != x.buffered().size()) TV_SIGNAL(EN_DOMAIN, 0, "ap", 65);
      break;
    }
  }

  // The names and their functions, bound together.
  const uint32_t n = static_cast<uint32_t>(list.size());
  std::vector<std::u32string> names;
  for (const ApListEntry& e : list) names.push_back(e.name);
  r.set(1, text_lines_pocket(names));
  Ref fns = pocket_alloc(ET_NESTED, 1, n);
  Ref zero = shared_zero();
  for (uint32_t k = 0; k < (n ? n : 1); ++k) W(pocket_data(fns), k) = zero;
  W(zero, 1) += n ? n : 1;
  r.set(2, fns);
  for (uint32_t k = 0; k < n; ++k) {
    Ref f = getspace(kFunctionWords);
    W(f, 1) = 1;
    W(f, 6) = 0;
    W(f, 2) = KIND_EXTFN | list[k].flags << 4;
    W(f, 3) = 0;
    Ref h = r.get(0);
    pocket_ref(h);
    W(f, 4) = h;
    W(f, 5) = static_cast<uint32_t>(list[k].number);
    Ref d = pocket_data(r.get(2)) + 4 * k;
    Ref old = W(d, 0);
    W(d, 0) = f;
    pocket_release(old);
  }
  slot_set(sys_slot(SLOT_LEFT), r.take(1));
  slot_set(sys_slot(SLOT_RIGHT), r.take(2));
  fix_ap_functions();
  guard.ok = true;
  return 0;
}

}  // namespace

[[gnu::cold]] void ap_install() { g_ap_start = ap_start; }

void ap_workspace_loaded() { unname_functions(0); }

}  // namespace tv
