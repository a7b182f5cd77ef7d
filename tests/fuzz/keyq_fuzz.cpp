// Terminal bytes through the line editor's decoder into the type-ahead key
// queue, with reads, lone-escape flushes and producer calls mixed in. A model
// queue fed by a second decoder says what must come out: the queue never
// holds more than its 256 entries, a full queue loses the key (with a beep),
// and reads give only queued codes, in order. Any difference aborts.
//
// Input: a stream of operations; each byte's top bits choose one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "base/keyq.h"
#include "base/keys.h"
#include "session/lineedit.h"

namespace {

[[noreturn]] void differ(const char* what) {
  std::fprintf(stderr, "key queue: %s\n", what);
  std::abort();
}

int g_beeps = 0;
void count_beep() { ++g_beeps; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  keyq_clear();
  keyq_set_beep(count_beep);
  g_beeps = 0;
  LineEditor real, model_ed;
  std::deque<int32_t> model;
  int beeps = 0;
  auto model_put = [&](int32_t code) {
    if (code == IC_NONE) return;
    if (model.size() >= KEYQ_CAPACITY) {
      ++beeps;
      return;
    }
    model.push_back(code);
  };
  // One read of both: false when both are empty.
  auto read_both = [&]() -> bool {
    while (!model.empty() && model.front() == 0) model.pop_front();
    if (keyq_has_key() != (model.empty() ? 0 : 1)) differ("one queue is empty, the other not");
    if (model.empty()) {
      if (keyq_get(false) != KEYQ_EMPTY) differ("an empty queue gave a code");
      return false;
    }
    int32_t want = model.front();
    model.pop_front();
    if (keyq_get(false) != want) differ("a read gave another code");
    return true;
  };
  for (size_t i = 0; i < size; ++i) {
    uint8_t op = data[i];
    if (op < 0xC0 || i + 1 >= size) {
      // A run of terminal bytes: this one and up to the next 7.
      size_t n = 1 + (op & 7);
      if (op >= 0xC0) n = 1;
      if (n > size - i) n = size - i;
      const uint8_t* b = data + i;
      keyq_feed(real, b, n);
      for (size_t k = 0; k < n; ++k) model_put(model_ed.decode_byte(b[k]));
      i += n - 1;
      continue;
    }
    uint8_t arg = data[++i];
    switch (op & 3) {
      case 0:  // reads
        for (int k = 0; k <= arg % 300 && read_both(); ++k) {
        }
        break;
      case 1:  // the lone-escape rule
        if (real.sequence_pending() != model_ed.sequence_pending()) differ("decoders disagree");
        if (real.sequence_pending()) {
          int32_t c = real.flush_sequence();
          if (c != IC_NONE) keyq_put(c);
          model_put(model_ed.flush_sequence());
        }
        break;
      case 2:  // a code put directly
        keyq_put(arg);
        model_put(arg);
        break;
      case 3:  // a character from another producer: the marker and it, or nothing
        if (arg == 8 || arg == 9 || arg == 10 || arg == 13 || arg == 27) {
          keyq_put_char(arg);
          break;
        }
        keyq_put_char(arg);
        if (KEYQ_CAPACITY - model.size() >= 2) {
          model.push_back(KEYQ_CHAR_MARK);
          model.push_back(arg);
        }
        break;
    }
    if (keyq_count() > KEYQ_CAPACITY) differ("more than 256 entries");
    if (static_cast<size_t>(keyq_count()) != model.size()) differ("entry count");
  }
  if (g_beeps != beeps) differ("beeps");
  while (read_both()) {
  }
  keyq_set_beep(nullptr);
  return 0;
}
