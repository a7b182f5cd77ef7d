/*
 * Keeps typed keys in order between the event loop, which brings them, and the interpreter, which
 * reads them. A read looks at the head of the one shared queue and, while nothing is readable,
 * runs rounds of the loop; TtyFeed's callbacks and the key-down records add or release entries
 * inside those rounds. The queue can therefore change during a peek or a waiting read, and an
 * index into it must not be kept across one. TtyFeed also marks the source as ended, which a
 * waiting read reports only once no key is left.
 */
#include "base/keyq.h"

#include <cerrno>
#include <cstring>


#include "base/keydecode.h"
#include "base/keys.h"
#include "platform/console.h"
#include "platform/eventloop.h"
#include "platform/process.h"

namespace tv {

namespace {

struct Entry {
  int32_t code;
  int32_t info;
  int32_t flags;  // bit 0: ready to be read
};
constexpr int32_t kReady = 1;

// Entries 0 to count - 1 are in arrival order with the head at 0; what lies beyond count is stale.
struct KeyQueue {
  Entry e[KEYQ_CAPACITY];
  int count = 0;
  bool touched = false;
  bool ended = false;
};
KeyQueue g_q;

void beep_console() {
  int fd = platform::console_fd();
  platform::fd_write_all(fd >= 0 ? fd : 2, "\a", 1);
}
void (*g_beep)() = beep_console;

bool append(int32_t code, int32_t info, int32_t flags) {
  // Set before the capacity test, so a key refused by a full queue still counts as touched.
  g_q.touched = true;
  if (g_q.count >= KEYQ_CAPACITY) {
    g_beep();
    return false;
  }
  g_q.e[g_q.count++] = Entry{code, info, flags};
  return true;
}

// Message 1408's record: the key-down queued before it becomes readable.
void on_key_ready(void*) noexcept { keyq_mark_ready(); }

// Between reads: requests of other threads, one wait, queued events.
// Returns KEYQ_INTERRUPTED or KEYQ_ENDED when the wait must end, else 0.
int32_t wait_once() {
  loop::run_hook(loop::HOOK_THREAD_REQUESTS);
  // The hook just run may have queued a key. Looking for keys before testing ended also delivers
  // what was typed ahead of the end.
  if (keyq_peek() != KEYQ_NO_KEY) return 0;
  if (g_q.ended) return KEYQ_ENDED;
  if (pump_one_message(loop::kNever) < 0) return KEYQ_INTERRUPTED;
  if (keyq_peek() != KEYQ_NO_KEY) return 0;
  loop::run_hook(loop::HOOK_PROMPT_EVENTS);
  loop::run_hook(loop::HOOK_IDLE_WAIT);
  return 0;
}

}  // namespace

int keyq_put(int32_t code) { return append(code, 0, kReady) ? 1 : 0; }

// The information word -1 sets this entry apart from a plain key. With no bits set its code is 0,
// and keyq_peek drops it.
void keyq_put_modifiers(int32_t bits) { append(bits, -1, kReady); }

void keyq_put_key(int32_t vk) {
  g_q.touched = true;
  // Room is tested first, so no record is posted for a key that is not queued: one record stands
  // for one unready entry.
  if (g_q.count >= KEYQ_CAPACITY || !loop::post(on_key_ready, nullptr)) {
    g_beep();
    return;
  }
  g_q.e[g_q.count++] = Entry{vk, 0, 0};
}

// Records carry no index; going to the first unready entry pairs them with key-downs in order. It
// does nothing when no entry is unready.
void keyq_mark_ready() {
  for (int i = 0; i < g_q.count; ++i)
    if (!(g_q.e[i].flags & kReady)) {
      g_q.e[i].flags |= kReady;
      return;
    }
}

void keyq_put_char(int32_t c) {
  if (c == 8 || c == 9 || c == 10 || c == 13 || c == 27) return;
  g_q.touched = true;
  // The mark and its character go in together or not at all: with 255 entries queued both are
  // dropped, without a beep.
  if (KEYQ_CAPACITY - g_q.count < 2) return;
  append(KEYQ_CHAR_MARK, 0, kReady);
  append(c, 0, kReady);
}

void keyq_set_last_info(int32_t v) {
  if (g_q.count) g_q.e[g_q.count - 1].info = v;
}

// An interrupt while the head is unready also gives KEYQ_NO_KEY, and the entries stay queued.
int32_t keyq_peek() {
  while (g_q.count) {
    if (!(g_q.e[0].flags & kReady)) {
      // Its record is on its way through the loop.
      if (pump_one_message(loop::kNever) < 0) return KEYQ_NO_KEY;
      continue;
    }
    if (g_q.e[0].code != 0) return g_q.e[0].code;
    keyq_drop_head();
  }
  return KEYQ_NO_KEY;
}

int keyq_has_key() { return keyq_peek() == KEYQ_NO_KEY ? 0 : 1; }

int32_t keyq_get_with_info(bool wait, int32_t* info) {
  if (info) *info = 0;
  int32_t code = keyq_peek();
  while (code == KEYQ_NO_KEY) {
    if (!wait) return KEYQ_EMPTY;
    if (int32_t end = wait_once()) return end;
    code = keyq_peek();
  }
  // Must be read before the head is dropped, which moves the next entry into its place.
  if (info) *info = g_q.e[0].info;
  keyq_drop_head();
  return code;
}

int32_t keyq_get(bool wait) { return keyq_get_with_info(wait, nullptr); }

void keyq_keep_events() {
  int n = 0;
  // Compacts in place: n never passes i, so no entry is overwritten before it has been looked at.
  for (int i = 0; i < g_q.count; ++i)
    if (g_q.e[i].code == -91 || g_q.e[i].code == -90) g_q.e[n++] = g_q.e[i];
  g_q.count = n;
}

int keyq_has_events() {
  for (int i = 0; i < g_q.count; ++i)
    if (g_q.e[i].code == -91 || g_q.e[i].code == -90) return 1;
  return 0;
}

void keyq_drop_head() {
  if (!g_q.count) return;
  --g_q.count;
  // count is already one less, so exactly the entries behind the old head move; the ranges
  // overlap, hence memmove.
  std::memmove(g_q.e, g_q.e + 1, sizeof(Entry) * static_cast<size_t>(g_q.count));
}

int keyq_count() { return g_q.count; }

void keyq_clear() {
  g_q.count = 0;
  g_q.ended = false;
}

bool keyq_touched() {
  bool t = g_q.touched;
  g_q.touched = false;
  return t;
}

void keyq_set_beep(void (*beep)()) { g_beep = beep ? beep : beep_console; }

void keyq_source_ended(bool ended) { g_q.ended = ended; }

// ---------------------------------------------------------------- the pump

void (*g_around_input)() = nullptr;

int pump_one_message(int64_t deadline_ns) {
  if (g_around_input) g_around_input();
  loop::Wait w = loop::wait(deadline_ns);
  // Taken before the result is looked at, so the status is reset after an interrupt or a deadline
  // too.
  platform::fp_flags_take();
  if (w == loop::Wait::interrupt) return -1;
  return w == loop::Wait::deadline ? 0 : 1;
}

int pump_pending_messages() {
  if (!loop::poll_pending()) return 0;
  return 1;
}

// ---------------------------------------------------------------- the terminal's feed

void keyq_feed(KeyDecoder& decoder, const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int32_t code = decoder.decode_byte(bytes[i]);
    // The result is ignored on purpose of the loop: a full queue loses the key, but the decoder
    // still sees each byte and stays in step.
    if (code != IC_NONE) keyq_put(code);
  }
}

// The decoder belongs to the caller and may hold a sequence begun under an earlier feed; its 50 ms
// then start anew here.
TtyFeed::TtyFeed(int fd, KeyDecoder* decoder) : decoder_(decoder) {
  keyq_source_ended(false);
  handle_ = loop::watch(fd, loop::EV_READ, on_ready, this);
  if (handle_ && decoder_->sequence_pending())
    escape_timer_ = loop::timer_at(loop::deadline_after_ms(50), on_lone_escape, this);
}

// Both callbacks hold this object's address, so neither may outlive it.
TtyFeed::~TtyFeed() {
  if (escape_timer_) loop::timer_cancel(escape_timer_);
  if (handle_) loop::unwatch(handle_);
}

void TtyFeed::on_ready(int fd, uint32_t events, void* ctx) noexcept {
  auto* f = static_cast<TtyFeed*>(ctx);
  unsigned char buf[KEYQ_CAPACITY];
  // At most one byte a free place: a byte gives at most one key.
  // A full queue still takes a byte: its key beeps and is lost, and the
  // watcher does not spin on a descriptor it never reads.
  size_t room = static_cast<size_t>(KEYQ_CAPACITY - keyq_count());
  // With 250 keys queued at most 6 bytes are read; the rest wait in the descriptor.
  if (room == 0) room = 1;
  long n = platform::fd_read_some(fd, buf, room);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  (void)events;
  if (n <= 0) {
    // The end, an error or a hang-up: the source ends; its watcher goes.
    keyq_source_ended(true);
    loop::unwatch(f->handle_);
    // Zero makes live() false and keeps the destructor from unwatching a second time.
    f->handle_ = 0;
    return;
  }
  // A byte has come, so the old deadline no longer applies; left running, it could flush a
  // sequence still arriving.
  if (f->escape_timer_) {
    loop::timer_cancel(f->escape_timer_);
    f->escape_timer_ = 0;
  }
  keyq_feed(*f->decoder_, buf, static_cast<size_t>(n));
  if (f->decoder_->sequence_pending())
    f->escape_timer_ = loop::timer_at(loop::deadline_after_ms(50), on_lone_escape, f);
}

void TtyFeed::on_lone_escape(void* ctx) noexcept {
  auto* f = static_cast<TtyFeed*>(ctx);
  // The timer has fired, so its handle is forgotten before anything can cancel it.
  f->escape_timer_ = 0;
  int32_t code = f->decoder_->flush_sequence();
  if (code != IC_NONE) keyq_put(code);
}

}  // namespace tv
