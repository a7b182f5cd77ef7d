// Serialised arrays: writing and reading records.
#include "persist/serial.h"

#include <cstring>

#include "engine/error.h"
#include "ws/pocket.h"
#include "ws/arena.h"
#include "ws/roots.h"

namespace tv {

void (*g_serial_special_force)(Ref slot) = nullptr;

namespace {

constexpr uint32_t MSG_LATER_VERSION = 348;
constexpr uint32_t MSG_CANNOT_SERIALISE = 353;
constexpr uint32_t MSG_INVALID = 354;
// The type word's bits that travel in a record. The writer masks off whatever lies above them, and
// the reader refuses a type word with any higher bit set.
constexpr uint32_t ARRAY_TYPE_BITS = 0xFFF;

[[noreturn]] void invalid() { TV_SIGNAL(EN_DOMAIN, MSG_INVALID, "serial", 1); }

bool is_array_pocket(Ref p) { return kind_is_array(pocket_kind(p)); }

}  // namespace

// Three fixed words, the shape, then the data rounded up to whole words. A rank 1 array of five
// 8-bit elements takes (5 + 3) >> 2 = 2 data words, so 3 + 1 + 2 = 6. An empty nested array still
// has one item, hence the extra word.
uint64_t array_pocket_words(uint32_t t, const uint32_t* shape) {
  uint32_t et = tw_etype(t), rank = tw_rank(t);
  if (!kind_is_array(tw_kind(t)) || et >= ET_COUNT || (tw_kind(t) == KIND_NESTED) != (et == ET_NESTED))
    return 0;
  uint64_t n = 1;
  for (uint32_t i = 0; i < rank; ++i) {
    n *= shape[i];
    // Tested after each axis, so the 64-bit product cannot wrap. A later zero axis does not rescue
    // it: the shape 65536 65536 0 gives 0 here before the zero is reached.
    if (n > 0xFFFFFFFFull) return 0;
  }
  const ElementTypeInfo& ti = kElementTypes[et];
  uint64_t data = ti.log2_bits >= 5 ? n << (ti.log2_bits - 5)
                                    : (n + (1u << (5 - ti.log2_bits)) - 1) >> (5 - ti.log2_bits);
  uint64_t words = data + rank + 3 + (et == ET_NESTED && n == 0 ? 1 : 0);
  // The length must stay positive as an int32, because the reader takes a negative length word for
  // an error record.
  return words > 0x7FFFFFFFull ? 0 : words;
}

void partner_write(Ref slot, std::vector<uint32_t>& out) {
  // Only a special pocket in the slot itself is materialised. One nested deeper reaches the writer
  // as it is and is refused there.
  if (is_pocket_ref(slot_pocket(slot)) && pocket_kind(slot_pocket(slot)) == KIND_SPECIAL && g_serial_special_force)
    g_serial_special_force(slot);
  partner_write_value(slot_pocket(slot), out);
}

// Goes through the items with its own stack instead of recursion, so deep nesting does not use up
// the call stack. When it signals, the words already appended stay in out.
void partner_write_value(Ref v, std::vector<uint32_t>& out) {
  // Writing allocates nothing, so the pockets stay where they are.
  struct Level {
    Ref p;
    uint32_t next, count;
  };
  std::vector<Level> stack;
  auto record = [&](Ref p) {
    if (!p) {
      out.push_back(0);
      return;
    }
    if (!is_pocket_ref(p) || !is_array_pocket(p)) TV_SIGNAL(EN_DOMAIN, MSG_CANNOT_SERIALISE, "serial", 2);
    uint32_t len = block_words(p);
    uint32_t t = type_word(p);
    uint32_t rank = tw_rank(t);
    out.push_back(len);
    out.push_back(t & ARRAY_TYPE_BITS);
    if (tw_kind(t) == KIND_SIMPLE) {
      // Shape and data as they stand (padding words of the block excluded).
      uint32_t words = static_cast<uint32_t>(array_pocket_words(t, pocket_shape(p)));
      out.back() = t & ARRAY_TYPE_BITS;
      // The length comes from type and shape, since the block may be longer than its contents. It
      // counts all three fixed words although only two are written: a record of length 6 takes 5
      // words in the stream.
      out[out.size() - 2] = words;
      out.insert(out.end(), wp(p) + 3, wp(p) + words);
      return;
    }
    uint32_t n = pocket_count(p);
    out[out.size() - 2] = static_cast<uint32_t>(array_pocket_words(t, pocket_shape(p)));
    out.insert(out.end(), wp(p) + 3, wp(p) + 3 + rank);
    stack.push_back({p, 0, n ? n : 1});
  };
  record(v);
  while (!stack.empty()) {
    Level& l = stack.back();
    if (l.next == l.count) {
      stack.pop_back();
      continue;
    }
    // The position advances before record() runs, because a push there can move the stack and
    // leave l dangling.
    Ref item = W(pocket_data(l.p), l.next++);
    if (!is_pocket_ref(item)) TV_SIGNAL(EN_DOMAIN, MSG_CANNOT_SERIALISE, "serial", 3);
    record(item);
  }
}

// Pass 1 checks the whole value before anything is allocated, so bad input leaves the slot and
// *pos as they were. Pass 2 reads w again between allocations, so the words must not move or
// change during the call.
int partner_read(Ref slot, const uint32_t* w, size_t n, size_t* pos, bool arrays_only) {
  size_t i = *pos;
  // The header block: kind 0 first.
  if (i < n && w[i] != 0 && static_cast<int32_t>(w[i]) > 0 && i + 1 < n && w[i + 1] == 0) {
    uint32_t len = w[i];
    if (len > 28 || i + 3 > n) invalid();
    uint32_t c = w[i + 2];
    if (c > 24) TV_SIGNAL(EN_DOMAIN, MSG_LATER_VERSION, "serial", 4);
    if (len > c + 4 || c > 3 || i + 3 + c > n) TV_SIGNAL(EN_DOMAIN, MSG_LATER_VERSION, "serial", 5);
    if (c >= 1) {
      // The version's major number is in the top byte and its minor in the next: 0x0E040000 is
      // 14.4 and accepted, 0x0E050000 is refused.
      uint32_t v = w[i + 3];
      uint32_t major = (v >> 24) & 0xFF, minor = (v >> 16) & 0xFF;
      if (major > 14 || (major == 14 && minor > 4)) TV_SIGNAL(EN_DOMAIN, MSG_LATER_VERSION, "serial", 6);
    }
    if (c >= 2 && (w[i + 4] >> 31)) {
      *pos = i + 3 + c;
      return 1;
    }
    i += 3 + c;
  }
  // Pass 1: the records and their places, checked, nothing allocated.
  struct Rec {
    size_t at;
    uint32_t len, type, items;
  };
  std::vector<Rec> recs;
  // Each record pays off one and a nested one adds its items. For a nested vector of two simple
  // arrays the count goes 1, 2, 1, 0.
  uint64_t owed = 1;  // records still to come
  while (owed) {
    if (i >= n) invalid();
    int32_t len = static_cast<int32_t>(w[i]);
    if (len == 0) {
      // A null reference: only the whole value may be one.
      if (!recs.empty()) invalid();
      slot_release(slot);
      *pos = i + 1;
      return 0;
    }
    if (len < 0 && arrays_only) {
      // A stored error: only an event this system knows.
      int en = len == INT32_MIN ? 0 : -len;
      // INT32_MIN cannot be negated, so it was mapped to 0, which falls outside both ranges and
      // ends as invalid.
      if ((en >= 1 && en <= 99) || (en >= 1000 && en <= 1008)) TV_SIGNAL(en, 0, "serial", 7);
      invalid();
    }
    if (len < 3 || i + 2 > n) invalid();
    uint32_t t = w[i + 1];
    if (t & ~ARRAY_TYPE_BITS) invalid();
    if (!kind_is_array(tw_kind(t))) invalid();
    uint32_t rank = tw_rank(t);
    // The shape words must be known to lie inside the stream before array_pocket_words reads them.
    if (i + 2 + rank > n) invalid();
    uint64_t words = array_pocket_words(t, w + i + 2);
    if (!words || words != static_cast<uint32_t>(len)) invalid();
    Rec r{i, static_cast<uint32_t>(len), t, 0};
    if (tw_kind(t) == KIND_SIMPLE) {
      if (i + 2 + (len - 3) > n) invalid();
      i += 2 + (len - 3);
    } else {
      r.items = static_cast<uint32_t>(words - 3 - rank);
      i += 2 + rank;
      owed += r.items;
    }
    recs.push_back(r);
    --owed;
  }
  // Pass 2: the pockets built from the last record to the first, so that
  // each nested array finds its items made. They wait in a holder.
  LocalRoots roots(2);
  roots.set(0, pocket_alloc(ET_NESTED, 1, static_cast<uint32_t>(recs.size())));
  std::vector<uint32_t> done;  // record numbers of finished values, last on top
  // Going backwards leaves an array's first item on top of done. With record 0 holding records 1
  // and 2, done is 2, 1 when record 0 is built, so popping gives item 0 = record 1 and item 1 =
  // record 2.
  for (size_t k = recs.size(); k-- > 0;) {
    const Rec& r = recs[k];
    uint32_t rank = tw_rank(r.type);
    Ref p;
    if (tw_kind(r.type) == KIND_SIMPLE) {
      p = array_alloc(tw_etype(r.type), rank, w + r.at + 2);
      std::memcpy(wp(p) + 3 + rank, w + r.at + 2 + rank, 4ull * (r.len - 3 - rank));
    } else {
      p = array_alloc(ET_NESTED, rank, w + r.at + 2);
      // Fetched after the allocation above, which may have moved the holder.
      Ref holder = roots.get(0);
      for (uint32_t j = 0; j < r.items; ++j) {
        uint32_t item = done.back();
        done.pop_back();
        uint32_t* h = pocket_data_as<uint32_t>(holder);
        W(pocket_data(p), j) = h[item];
        // The reference moves from the holder to the new array. Clearing the old place keeps it
        // from being held twice on one count.
        h[item] = 0;
      }
    }
    W(pocket_data(roots.get(0)), static_cast<uint32_t>(k)) = p;
    done.push_back(static_cast<uint32_t>(k));
  }
  Ref holder = roots.get(0);
  Ref value = pocket_data_as<uint32_t>(holder)[0];
  pocket_data_as<uint32_t>(holder)[0] = 0;
  slot_set(slot, value);
  *pos = i;
  return 0;
}

}  // namespace tv
