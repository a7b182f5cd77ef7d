// The event queue (see events.h).
//
// System word SW_GUI_QUEUE holds a nested vector: item 0 an int32 pair
// (head, tail), items 1 to the capacity the records, oldest at head; a
// cell emptied by purging holds 0. A record is a nested vector of three
// items: its words (event, object, five arguments, flags, sequence number,
// the backend's token), the event message or 0, an extra array or 0.
#include <cstring>

#include "gui/backend/backend.h"
#include "gui/events.h"
#include "gui/evnames.h"
#include "gui/store.h"
#include "ws/pocket.h"
#include "ws/pockutil.h"
#include "ws/roots.h"

namespace tv::gui {

namespace {

// Shared by every record made in this process, queued or not; record_make stores the value and
// then steps it, so the first record gets 0.
uint32_t g_sequence = 0;

Ref queue() { return sysw(SW_GUI_QUEUE); }
// Valid only while a queue exists, so callers test queue() first or, like queue_append, run
// make_room beforehand.
int32_t* ends() { return pocket_data_as<int32_t>(W(pocket_data(queue()), 0)); }
Ref& cell(uint32_t i) { return W(pocket_data(queue()), 1 + i); }
uint32_t capacity() { return queue() ? pocket_count(queue()) - 1 : 0; }

// Room for one more at the tail.
void make_room() {
  // The tail is the index one past the newest record, so a tail equal to the capacity means no
  // free cell at the end, even if cells before the head are free.
  if (queue() && static_cast<uint32_t>(ends()[1]) < capacity()) return;
  if (queue() && ends()[0] > 0) {
    // Move the records down to the start.
    int32_t head = ends()[0], tail = ends()[1];
    // Going upwards is safe because each target lies below its source. Clearing the source moves
    // the reference without touching its count. With head 5 and tail 16, cells 5 to 15 land in 0
    // to 10 and the new tail is 11.
    for (int32_t i = head; i < tail; ++i) {
      cell(static_cast<uint32_t>(i - head)) = cell(static_cast<uint32_t>(i));
      cell(static_cast<uint32_t>(i)) = 0;
    }
    ends()[0] = 0;
    ends()[1] = tail - head;
    return;
  }
  // Reached only with no queue yet or with the head at 0 and every cell used, so records keep
  // their indexes in the larger vector. The capacity goes 16, 32, 64.
  uint32_t old = capacity();
  uint32_t cap = old ? old * 2 : 16;
  LocalRoots r(1);
  r.set(0, nested_zeroed(cap + 1));
  Ref e = pocket_alloc_fixed(ET_INT32, 1, 2);
  pocket_data_as<int32_t>(e)[0] = 0;
  pocket_data_as<int32_t>(e)[1] = 0;
  W(pocket_data(r.get(0)), 0) = e;
  if (Ref q = queue()) {
    int32_t tail = ends()[1];
    pocket_data_as<int32_t>(e)[1] = tail;
    for (uint32_t i = 0; i < static_cast<uint32_t>(tail); ++i) {
      W(pocket_data(r.get(0)), 1 + i) = cell(i);
      // The new vector now owns the record; without this the release of the old vector below would
      // drop it too. Until the system word is switched, cell() still addresses the old queue.
      cell(i) = 0;
    }
    (void)q;
  }
  Ref old_q = queue();
  sysw(SW_GUI_QUEUE) = r.take(0);
  if (old_q) pocket_release(old_q);
}

}  // namespace

Ref record_make(int event, uint32_t h, const int32_t* args, int nargs, int32_t flags, uint32_t token, Ref msg_slot) {
  LocalRoots r(1);
  r.set(0, nested_zeroed(RI_ITEMS));
  Ref w = pocket_alloc_fixed(ET_INT32, 1, R_WORDS);
  int32_t* d = pocket_data_as<int32_t>(w);
  std::memset(d, 0, 4 * R_WORDS);
  d[R_EVENT] = event;
  d[R_OBJECT] = static_cast<int32_t>(h);
  for (int i = 0; i < nargs && i < 5; ++i) d[R_A0 + i] = args[i];
  // Arguments past the fifth are dropped and the stored count is clamped to match: 7 given stores
  // 5, a negative count stores 0. The shift binds before the OR, so the flags stay unshifted.
  d[R_FLAGS] = flags | (nargs < 0 ? 0 : nargs > 5 ? 5 : nargs) << RF_ARGC_SHIFT;
  d[R_SEQ] = static_cast<int32_t>(g_sequence++);
  d[R_TOKEN] = static_cast<int32_t>(token);
  W(pocket_data(r.get(0)), RI_WORDS) = w;
  if (msg_slot) {
    Ref m = slot_pocket(msg_slot);
    // The record shares the caller's message and needs a reference of its own.
    pocket_ref(m);
    W(pocket_data(r.get(0)), RI_MESSAGE) = m;
  }
  return r.take(0);
}

void (*g_event_report)(const EventReport& r) = nullptr;

// Fills in either the message or the arguments, never both. The args pointer leads into the
// record's own words, so a receiver that wants them later must copy them.
void report_record(Ref rec, int point, bool nqed) {
  if (!g_event_report || !rec) return;
  const int32_t* w = record_words(rec);
  EventReport r;
  r.h = static_cast<uint32_t>(w[R_OBJECT]);
  r.event = w[R_EVENT];
  r.seq = w[R_SEQ];
  r.nqed = nqed;
  r.point = point;
  if (w[R_FLAGS] & RF_MESSAGE) {
    r.message = W(rec + 16, RI_MESSAGE);
  } else {
    r.args = w + R_A0;
    r.nargs = (w[R_FLAGS] >> RF_ARGC_SHIFT) & 7;
  }
  g_event_report(r);
}

// The queue takes its own reference, so the caller's slot still holds the record afterwards. The
// report goes out before the record is in its cell.
void queue_append(Ref rec_slot) {
  make_room();
  // ⎕NQ told of its own records already.
  if (g_event_report && !(record_words(slot_pocket(rec_slot))[R_FLAGS] & RF_NQED))
    report_record(slot_pocket(rec_slot), EVENT_QUEUED, false);
  Ref rec = slot_pocket(rec_slot);
  pocket_ref(rec);
  int32_t tail = ends()[1];
  cell(static_cast<uint32_t>(tail)) = rec;
  ends()[1] = tail + 1;
}

bool queue_take(Ref out_slot) {
  if (!queue()) return false;
  while (ends()[0] < ends()[1]) {
    int32_t head = ends()[0];
    Ref rec = cell(static_cast<uint32_t>(head));
    cell(static_cast<uint32_t>(head)) = 0;
    ends()[0] = head + 1;
    // Once drained, both ends return to 0, so the next appends reuse the cells from the start
    // without make_room having to move anything.
    if (ends()[0] == ends()[1]) ends()[0] = ends()[1] = 0;
    if (!rec) continue;
    slot_set(out_slot, rec);  // the queue's reference passes on
    return true;
  }
  return false;
}

// Returns the record without adding a reference: it remains the queue's, and a caller keeping it
// must take its own.
Ref queue_peek() {
  if (!queue()) return 0;
  for (int32_t i = ends()[0]; i < ends()[1]; ++i)
    if (Ref rec = cell(static_cast<uint32_t>(i))) return rec;
  return 0;
}

// Counts occupied cells, since tail minus head would include purged ones: head 2, tail 6 and one
// purged gives 3.
int queue_count() {
  if (!queue()) return 0;
  int n = 0;
  for (int32_t i = ends()[0]; i < ends()[1]; ++i) n += cell(static_cast<uint32_t>(i)) != 0;
  return n;
}

bool queue_holds(uint32_t h, int event) {
  if (!queue()) return false;
  for (int32_t i = ends()[0]; i < ends()[1]; ++i)
    if (Ref rec = cell(static_cast<uint32_t>(i))) {
      const int32_t* w = record_words(rec);
      if (w[R_OBJECT] == static_cast<int32_t>(h) && w[R_EVENT] == event) return true;
    }
  return false;
}

// Changes the oldest matching record in place, so its position and sequence number stay. Records
// carrying a message are passed over, as their arguments are not in the words.
bool queue_update_index(uint32_t h, int32_t a1, int32_t a2) {
  if (!queue()) return false;
  for (int32_t i = ends()[0]; i < ends()[1]; ++i)
    if (Ref rec = cell(static_cast<uint32_t>(i))) {
      int32_t* w = record_words(rec);
      if (w[R_OBJECT] == static_cast<int32_t>(h) && w[R_EVENT] == E_INDEXCHANGED && !(w[R_FLAGS] & RF_MESSAGE)) {
        w[R_A0 + 1] = a1;
        w[R_A0 + 2] = a2;
        return true;
      }
    }
  return false;
}

void queue_purge_object(uint32_t h) {
  if (!queue()) return;
  for (int32_t i = ends()[0]; i < ends()[1]; ++i)
    if (Ref rec = cell(static_cast<uint32_t>(i))) {
      const int32_t* w = record_words(rec);
      // A drop waiting names objects that may be gone: any object closed
      // takes every queued DragDrop with it.
      if (w[R_OBJECT] != static_cast<int32_t>(h) && w[R_EVENT] != E_DRAGDROP) continue;
      // The token has to be read and handed to the backend before the release, since it lives in
      // the record; 0 means there is none.
      if (uint32_t token = static_cast<uint32_t>(w[R_TOKEN])) backend().replay(token, false);
      cell(static_cast<uint32_t>(i)) = 0;
      pocket_release(rec);
    }
}

void queue_purge_ticks(uint32_t h, int event) {
  if (!queue()) return;
  for (int32_t i = ends()[0]; i < ends()[1]; ++i)
    if (Ref rec = cell(static_cast<uint32_t>(i))) {
      const int32_t* w = record_words(rec);
      if (w[R_OBJECT] != static_cast<int32_t>(h) || w[R_EVENT] != event || (w[R_FLAGS] & RF_MESSAGE)) continue;
      // Emptying the cell rather than closing the gap keeps the head, the tail and the loop index
      // valid.
      cell(static_cast<uint32_t>(i)) = 0;
      pocket_release(rec);
    }
}

void queue_clear() {
  Ref q = queue();
  // Detached before the release, so queue() no longer finds it; the next append starts a fresh
  // queue of 16 cells.
  sysw(SW_GUI_QUEUE) = 0;
  if (q) pocket_release(q);
}

}  // namespace tv::gui
