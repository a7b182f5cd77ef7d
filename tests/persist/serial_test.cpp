// The serialised form of arrays: the records written, round trips of every
// element type, and streams that are refused.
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

}  // namespace
}  // namespace tv::test
