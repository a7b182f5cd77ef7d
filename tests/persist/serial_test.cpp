// The serialised form of arrays: the records written, round trips of every
// element type, and streams that are refused.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "persist/serial.h"
#include "support/ws_fixture.h"

namespace tv::test {
namespace {

using Words = std::vector<uint32_t>;

class SerialTest : public WsTest {
 protected:
  Ref slot(uint32_t k) const { return sys_slot(SLOT_WORK0 + k); }
  Words write(Ref v) {
    slot_set(slot(0), v);
    Words out;
    partner_write(slot(0), out);
    return out;
  }
  // Reads the stream into work slot 1; the event signalled, 0 when none.
  int read(const Words& w, size_t* pos = nullptr, bool arrays_only = true) {
    size_t p = 0;
    int en = error_of([&] { partner_read(slot(1), w.data(), w.size(), &p, arrays_only); });
    if (pos) *pos = p;
    return en;
  }
  Words again() {
    Words out;
    partner_write(slot(1), out);
    return out;
  }
};

Ref ints8(std::initializer_list<int8_t> v) {
  Ref p = pocket_alloc(ET_INT8, 1, static_cast<uint32_t>(v.size()));
  int8_t* d = pocket_data_as<int8_t>(p);
  for (int8_t x : v) *d++ = x;
  return p;
}

TEST_F(SerialTest, AnInt8VectorIsItsLengthTypeShapeAndPaddedData) {
  Words w = write(ints8({1, 2, 3}));
  ASSERT_EQ(4u, w.size());
  EXPECT_EQ(5u, w[0]);
  EXPECT_EQ(array_type_word(ET_INT8, 1), w[1]);
  EXPECT_EQ(3u, w[2]);
  EXPECT_EQ(0x00030201u, w[3]);
  ASSERT_EQ(0, read(w));
  EXPECT_EQ(w, again());
}

TEST_F(SerialTest, ANestedVectorIsItsShapeThenItsItems) {
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 2));
  for (uint32_t i = 0; i < 2; ++i) {
    Ref s = pocket_alloc(ET_INT32, 0, 1);
    pocket_data_as<int32_t>(s)[0] = static_cast<int32_t>(7 + i);
    pocket_data_as<uint32_t>(r.get(0))[i] = s;
  }
  Words w = write(r.take(0));
  ASSERT_EQ(3u + 2 * 3, w.size());
  EXPECT_EQ((Words{6, array_type_word(ET_NESTED, 1), 2}), Words(w.begin(), w.begin() + 3));
  EXPECT_EQ((Words{4, array_type_word(ET_INT32, 0), 7}), Words(w.begin() + 3, w.begin() + 6));
  ASSERT_EQ(0, read(w));
  EXPECT_EQ(w, again());
}

TEST_F(SerialTest, EveryElementTypeAndShapeComesBack) {
  for (uint32_t t = 0; t < ET_COUNT; ++t) {
    if (t == ET_NESTED) continue;
    for (uint32_t rank : {0u, 1u, 2u}) {
      uint32_t shape[2] = {3, rank == 2 ? 5u : 0u};
      if (rank == 1) shape[0] = 11;
      Ref p = array_alloc(t, rank, shape);
      uint32_t words = block_words(p);
      for (uint32_t i = 3 + rank; i < words; ++i) W(p, i) = 0x01020304u * i;
      Words w = write(p);
      ASSERT_EQ(0, read(w)) << t << " " << rank;
      EXPECT_EQ(w, again()) << t << " " << rank;
      EXPECT_EQ(type_word(slot_pocket(slot(0))) & 0xFFF, type_word(slot_pocket(slot(1)))) << t;
    }
  }
  // An empty nested vector carries its prototype.
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 0));
  pocket_data_as<uint32_t>(r.get(0))[0] = ints8({0});
  Words w = write(r.take(0));
  ASSERT_EQ(0, read(w));
  EXPECT_EQ(w, again());
}

TEST_F(SerialTest, RefusedStreamsLeaveNothing) {
  Words good = write(ints8({1, 2, 3}));
  struct Case {
    Words w;
    int en;
  } cases[] = {
      {{}, EN_DOMAIN},                                         // nothing
      {Words(good.begin(), good.end() - 1), EN_DOMAIN},        // cut short
      {{6, array_type_word(ET_INT8, 1), 3, 0x030201}, EN_DOMAIN},  // length against shape
      {{5, array_type_word(ET_INT8, 2), 3, 0x030201}, EN_DOMAIN},  // rank against words
      {{5, 3 << 4 | KIND_DEFFN, 0, 0, 0}, EN_DOMAIN},          // a defined function
      {{6, array_type_word(ET_NESTED, 1), 2, 4, array_type_word(ET_INT32, 0), 7}, EN_DOMAIN},
      {{static_cast<uint32_t>(-11)}, EN_DOMAIN},                // a stored DOMAIN ERROR
      {{static_cast<uint32_t>(-5)}, EN_LENGTH},                 // a stored LENGTH ERROR
      {{static_cast<uint32_t>(-5000)}, EN_DOMAIN},              // no such event
      {{7, 0, 3, 0x0E050401u, 0, 0}, EN_DOMAIN},                // version 14.5
      {{7, 0, 3, 0x0E040E01u, 0x20, 0, 7, 0x50D5, 0, 14, 0x58D5, 8, 0, 0, 0, 0}, EN_DOMAIN},  // a namespace
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.en, read(c.w)) << c.w.size();
    EXPECT_EQ(0u, slot_pocket(slot(1)));
  }
  // Version 14.4 and 13.9 are read.
  for (uint32_t v : {0x0E040401u, 0x0D090401u}) {
    Words w{7, 0, 3, v, 0, 0};
    w.insert(w.end(), good.begin(), good.end());
    EXPECT_EQ(0, read(w));
    EXPECT_EQ(good, again());
  }
  // A null value leaves the slot empty.
  size_t pos = 0;
  EXPECT_EQ(0, read({0}, &pos));
  EXPECT_EQ(1u, pos);
  EXPECT_EQ(0u, slot_pocket(slot(1)));
}

TEST_F(SerialTest, ManyShortVectorsEachWay) {
  // Moving every block at every allocation: the reader holds what it built.
  g_debug_flags = 0x20;
  g_debug_period = 7;
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 300));
  for (uint32_t i = 0; i < 300; ++i) {
    Ref s = ints8({static_cast<int8_t>(i), 2});
    pocket_data_as<uint32_t>(r.get(0))[i] = s;
  }
  Words w = write(r.take(0));
  ASSERT_EQ(0, read(w));
  EXPECT_EQ(w, again());
  g_debug_flags = 0;
  g_debug_period = 0;
  slots_release(SLOT_WORK0, 2);
}

// A stream as a machine of the other byte order (swap) and/or with 64-bit
// words (wide) writes it, from this machine's stream of arrays: every word a
// slot (8 bytes when wide, in the writer's order), type words with their
// fields the other way round (kind in bits 28-31, rank 24-27, element type
// 20-23), element data in the writer's order by element width and padded to
// its slot.
using Bytes = std::vector<uint8_t>;

Bytes foreign(const Words& w, bool swap, bool wide) {
  Bytes out;
  auto slot = [&](uint64_t v) {
    for (int k = 0; k < (wide ? 8 : 4); ++k) {
      int shift = 8 * (swap ? (wide ? 7 : 3) - k : k);
      out.push_back(static_cast<uint8_t>(v >> shift));
    }
  };
  auto half = [&](uint32_t t) {
    if (swap) t = (t & 0xF) << 28 | ((t >> 4) & 0xF) << 24 | ((t >> 8) & 0xF) << 20;
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(t >> 8 * (swap ? 3 - k : k)));
    if (wide) out.insert(out.end(), 4, 0);
  };
  size_t i = 0;
  uint64_t owed = 1;
  while (owed--) {
    uint32_t len = w[i], t = w[i + 1], rank = tw_rank(t);
    uint32_t items = len - 3 - rank;
    if (tw_kind(t) == KIND_NESTED) {
      slot(len);
      half(t);
      for (uint32_t k = 0; k < rank; ++k) slot(w[i + 2 + k]);
      owed += items;
      i += 2 + rank;
      continue;
    }
    size_t bytes = 4ull * items, padded = wide ? (bytes + 7) / 8 * 8 : bytes;
    slot(3 + rank + padded / (wide ? 8 : 4));
    half(t);
    for (uint32_t k = 0; k < rank; ++k) slot(w[i + 2 + k]);
    Bytes d(padded, 0);
    if (bytes) std::memcpy(d.data(), &w[i + 2 + rank], bytes);
    uint32_t width = kElementTypes[tw_etype(t)].bytes;
    if (tw_etype(t) == ET_CMPX) width = 8;
    if (tw_etype(t) == ET_RATS || width < 2) width = 1;
    if (swap)
      for (size_t k = 0; k + width <= bytes; k += width) std::reverse(d.begin() + k, d.begin() + k + width);
    out.insert(out.end(), d.begin(), d.end());
    i += len - 1;
  }
  return out;
}

class ForeignTest : public SerialTest {
 protected:
  int read_foreign(const Bytes& b, bool swap, bool wide, size_t* used = nullptr) {
    size_t u = 0;
    int en = error_of([&] { partner_read_foreign(slot(1), b.data(), b.size(), &u, swap, wide, true); });
    if (used) *used = u;
    return en;
  }
};

TEST_F(ForeignTest, ArraysOfEveryTypeFromTheOtherByteOrderOrWideWordsComeBack) {
  struct Mode {
    bool swap, wide;
  } modes[] = {{true, false}, {false, true}, {true, true}};
  auto each_mode = [&](const Words& w, const std::string& what) {
    for (Mode m : modes) {
      Bytes b = foreign(w, m.swap, m.wide);
      size_t used = 0;
      ASSERT_EQ(0, read_foreign(b, m.swap, m.wide, &used)) << what << " " << m.swap << m.wide;
      EXPECT_EQ(b.size(), used) << what;
      EXPECT_EQ(w, again()) << what << " " << m.swap << m.wide;
    }
  };
  for (uint32_t t = 0; t < ET_COUNT; ++t) {
    if (t == ET_NESTED || t == ET_RATS) continue;
    for (uint32_t rank : {0u, 1u, 2u}) {
      uint32_t shape[2] = {rank == 1 ? 11u : 3u, 5u};
      Ref p = array_alloc(t, rank, shape);
      for (uint32_t i = 3 + rank; i < block_words(p); ++i) W(p, i) = 0x01020304u * i;
      each_mode(write(p), std::to_string(t) + " " + std::to_string(rank));
    }
  }
  // A nested vector of two scalars and an empty vector.
  LocalRoots r(1);
  r.set(0, pocket_alloc(ET_NESTED, 1, 3));
  for (uint32_t i = 0; i < 2; ++i) {
    Ref s = pocket_alloc(ET_INT32, 0, 1);
    pocket_data_as<int32_t>(s)[0] = -7 - static_cast<int32_t>(i);
    pocket_data_as<uint32_t>(r.get(0))[i] = s;
  }
  pocket_data_as<uint32_t>(r.get(0))[2] = pocket_alloc(ET_FLOAT64, 1, 0);
  each_mode(write(r.take(0)), "nested");
}

TEST_F(ForeignTest, TheOtherByteOrderKeepsValuesAndBooleanBytes) {
  // int16 1 2 3 as the other byte order writes it.
  Bytes be{0, 0, 0, 6, 0xF1, 0x30, 0, 0, 0, 0, 0, 3, 0, 1, 0, 2, 0, 3, 0, 0};
  ASSERT_EQ(0, read_foreign(be, true, false));
  Ref v = slot_pocket(slot(1));
  ASSERT_EQ(array_type_word(ET_INT16, 1), type_word(v) & 0xFFF);
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3}), std::vector<int16_t>(pocket_data_as<int16_t>(v), pocket_data_as<int16_t>(v) + 3));
  // Boolean data bytes travel as they are.
  Bytes bits{0, 0, 0, 5, 0xF1, 0x10, 0, 0, 0, 0, 0, 20, 0xA5, 0x0F, 0x03, 0};
  ASSERT_EQ(0, read_foreign(bits, true, false));
  v = slot_pocket(slot(1));
  EXPECT_EQ(0x00030FA5u, pocket_data_as<uint32_t>(v)[0]);
}

TEST_F(ForeignTest, RefusedForeignStreamsLeaveNothing) {
  Bytes wide_good = foreign(write(ints8({1, 2, 3})), false, true);
  Bytes too_long = wide_good, too_wide = wide_good, cut(wide_good.begin(), wide_good.end() - 1);
  too_long[4] = 1;   // a length of 2^32 + 5
  too_wide[20] = 1;  // a shape of 2^32 + 3
  Bytes ns_record = foreign(write(ints8({1})), true, false);
  ns_record[7] = 7;
  ns_record[4] = 0x50;  // 7, then a record's type word
  struct Case {
    Bytes b;
    bool swap, wide;
    int en;
  } cases[] = {
      {too_long, false, true, EN_LIMIT},
      {too_wide, false, true, EN_LIMIT},
      {cut, false, true, EN_DOMAIN},
      {ns_record, true, false, EN_DOMAIN},
      {{}, true, false, EN_DOMAIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.en, read_foreign(c.b, c.swap, c.wide)) << c.b.size();
    EXPECT_EQ(0u, slot_pocket(slot(1)));
  }
}

}  // namespace
}  // namespace tv::test
