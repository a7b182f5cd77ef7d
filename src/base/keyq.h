// The type-ahead key queue and the message pump. Keys reach the interpreter
// through the queue: the terminal's watcher (live only while a key read
// waits) decodes bytes into key codes and queues them, later producers (the
// GUI) queue key-downs, characters and modifiers. A key-down becomes
// readable only when a record posted behind it has come through the event
// loop, so it keeps its order with the characters queued for it meanwhile.
//
// The queue is 256 entries of three words (code, information, flags) in
// host memory; only the interpreter thread touches it, so it has no lock.
// A full queue beeps and takes nothing.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tv {

class KeyDecoder;

constexpr int KEYQ_CAPACITY = 256;
// An entry of this code says the next entry's code is a typed character.
constexpr int32_t KEYQ_CHAR_MARK = -87022;
// keyq_get: the queue was empty and the caller does not wait. (-2 is also
// the strong-interrupt key's code: keyq_has_key tells them apart.)
constexpr int32_t KEYQ_EMPTY = -2;
// keyq_peek: the queue is empty. Not -1, the weak-interrupt key's code: a
// queued interrupt key would be taken for an empty queue.
constexpr int32_t KEYQ_NO_KEY = INT32_MIN;
// keyq_get while waiting: an interrupt ended the wait.
constexpr int32_t KEYQ_INTERRUPTED = INT32_MIN + 1;
// keyq_get while waiting: the key source ended (its end, an error, a hang-up).
constexpr int32_t KEYQ_ENDED = INT32_MIN + 2;

// 1 when queued; 0 (and a beep) when the queue was full.
int keyq_put(int32_t code);
// A typed character: the marker and the character, when two places are free.
// Backspace, tab, line feed, return and escape are not queued (their keys were).
void keyq_put_char(int32_t c);
// Modifier bits (1 Shift, 2 Ctrl, 4 Alt) of the key that follows.
void keyq_put_modifiers(int32_t bits);
// A key-down, unready until the record posted behind it runs.
void keyq_put_key(int32_t vk);
// The first entry that is not ready becomes ready.
void keyq_mark_ready();
// The information word of the last entry (nothing when the queue is empty).
void keyq_set_last_info(int32_t v);

// The first non-zero code, pumping until the head is ready (entries of code
// 0 are dropped on the way); KEYQ_NO_KEY when the queue is empty.
int32_t keyq_peek();
int keyq_has_key();
// The next code, removed; KEYQ_EMPTY when the queue is empty and the caller
// does not wait. Waiting: KEYQ_INTERRUPTED or KEYQ_ENDED end it too.
int32_t keyq_get(bool wait);
int32_t keyq_get_with_info(bool wait, int32_t* info);
// Keep only the event entries (codes -91 and -90).
void keyq_keep_events();
int keyq_has_events();
// Remove the head entry (the queue is not empty).
void keyq_drop_head();
int keyq_count();
void keyq_clear();
// Whether anything was queued since the last call.
bool keyq_touched();

// What a full queue does (default: BEL to the console).
void keyq_set_beep(void (*beep)());
// The key source says it has ended; waits then end with KEYQ_ENDED while
// the queue is empty. Cleared when a new source starts.
void keyq_source_ended(bool ended);

// One wait of the message pump, until the deadline (loop::kNever: any
// event): the event hooks around input, one loop round, the floating-point
// status reset. 1 when a round ran, 0 at the deadline, -1 on an interrupt.
int pump_one_message(int64_t deadline_ns);
// Run before each of those waits: the engine's event hooks around input,
// installed at start-up (none: nothing runs).
extern void (*g_around_input)();
// The engine's poll: a round when anything is due; saves slots 1 to 9 while
// anything runs. Nonzero when something ran.
int pump_pending_messages();

// Bytes through the line editor's decoder into the queue (the terminal's
// feed; the fuzz target).
void keyq_feed(KeyDecoder& decoder, const unsigned char* bytes, size_t n);

// The terminal's feed: while it lives, bytes of fd go through the decoder
// into the queue, at most as many as the queue has places; a begun escape
// sequence with no byte after it within 50 ms is a key of its own. The end
// of fd, an error or a hang-up ends the source (keyq_source_ended).
class TtyFeed {
 public:
  TtyFeed(int fd, KeyDecoder* decoder);
  ~TtyFeed();
  TtyFeed(const TtyFeed&) = delete;
  TtyFeed& operator=(const TtyFeed&) = delete;
  // Whether it is watching (false without an event loop).
  bool live() const { return handle_ != 0; }

 private:
  static void on_ready(int fd, uint32_t events, void* ctx) noexcept;
  static void on_lone_escape(void* ctx) noexcept;
  KeyDecoder* decoder_;
  int handle_ = 0;
  uint64_t escape_timer_ = 0;
};

}  // namespace tv
