// The serialised form of arrays: the records written, round trips of every
// element type, and streams that are refused.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "text/serial.h"
#include "support/engine_lines.h"
#include "support/foreign_fields.h"
#include "support/ws_fixture.h"
#include "struct/assign.h"
#include "ws/symtab.h"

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
// words (wide) writes it, from this machine's stream: every word a slot (8
// bytes when wide, in the writer's order), type words with their fields laid
// out by that machine's tables, element data in the writer's order by
// element width and names by UTF-16 unit, each padded to its slot. It follows
// the records: a value is a namespace (after a back-reference record) or an
// array's records, whose items may be namespaces; a namespace holds its name,
// its names with their values (a function's record, then its lines) and its
// system variables.
using Bytes = std::vector<uint8_t>;

class ForeignWriter {
 public:
  ForeignWriter(const Words& w, bool swap, bool wide) : w_(w), swap_(swap), wide_(wide) {}
  Bytes stream() {
    if (w_.size() > 2 && w_[0] != 0 && w_[1] == 0) {
      uint32_t c = w_[2];
      slot(w_[0]);
      type(0);
      for (uint32_t k = 0; k <= c; ++k) slot(w_[2 + k]);
      i_ = 3 + c;
    }
    value();
    EXPECT_EQ(w_.size(), i_);
    return out_;
  }

 private:
  void value() {
    if (at_space())
      space();
    else
      records();
  }
  bool at_space() const { return i_ + 1 < w_.size() && w_[i_] == 7 && w_[i_ + 1] == 0x50D5; }
  void records() {
    uint64_t owed = 1;
    bool first = true;
    while (owed--) {
      if (!first && at_space()) {
        space();
        continue;
      }
      first = false;
      uint32_t len = w_[i_], t = w_[i_ + 1], rank = tw_rank(t);
      uint32_t items = len - 3 - rank;
      if (tw_kind(t) == KIND_NESTED) {
        slot(len);
        type(t);
        for (uint32_t k = 0; k < rank; ++k) slot(w_[i_ + 2 + k]);
        owed += items;
        i_ += 2 + rank;
        continue;
      }
      size_t bytes = 4ull * items, padded = wide_ ? (bytes + 7) / 8 * 8 : bytes;
      slot(3 + rank + padded / (wide_ ? 8 : 4));
      type(t);
      for (uint32_t k = 0; k < rank; ++k) slot(w_[i_ + 2 + k]);
      uint32_t width = kElementTypes[tw_etype(t)].bytes;
      if (tw_etype(t) == ET_CMPX) width = 8;
      if (tw_etype(t) == ET_RATS || width < 2) width = 1;
      data(&w_[i_ + 2 + rank], bytes, width);
      i_ += len - 1;
    }
  }
  void space() {
    slot(w_[i_]);
    type(w_[i_ + 1]);
    int32_t back = static_cast<int32_t>(w_[i_ + 2]);
    slot(static_cast<uint64_t>(static_cast<int64_t>(back)));
    i_ += 3;
    if (back) return;
    slot(w_[i_]);
    type(w_[i_ + 1]);
    slot(w_[i_ + 2]);
    slot(w_[i_ + 3]);
    i_ += 4;
    uint32_t cls;
    symbol(&cls);
    while (symbol(&cls)) {
      if (cls == NC_FUNCTION || cls == NC_OPERATOR) {
        slot(w_[i_]);
        type(w_[i_ + 1]);
        i_ += 2;
        records();
      } else {
        value();
      }
    }
    while (symbol(&cls)) records();
  }
  bool symbol(uint32_t* cls) {
    uint32_t len = w_[i_];
    if (len == 0) {
      slot(0);
      ++i_;
      return false;
    }
    uint32_t t = w_[i_ + 1];
    *cls = (t >> 12) & 0xF;
    size_t bytes = 4ull * (len - 3), padded = wide_ ? (bytes + 7) / 8 * 8 : bytes;
    slot(3 + padded / (wide_ ? 8 : 4));
    type(t);
    data(&w_[i_ + 2], bytes, 2);
    i_ += len - 1;
    return true;
  }
  void slot(uint64_t v) {
    for (int k = 0; k < (wide_ ? 8 : 4); ++k) {
      int shift = 8 * (swap_ ? (wide_ ? 7 : 3) - k : k);
      out_.push_back(static_cast<uint8_t>(v >> shift));
    }
  }
  // A type word: in the first four bytes of its slot.
  void type(uint32_t t) {
    if (swap_) {
      const Fields* f = &kArrayFields;
      if (tw_kind(t) == KIND_SYMBOL) f = &kSymbolFields;
      if (tw_kind(t) == KIND_RECORD) f = &kRecordFields;
      if (tw_kind(t) == KIND_DEFFN) f = &kDeffnFields;
      t = t ? to_foreign(t, *f) : 0;
    }
    for (int k = 0; k < 4; ++k) out_.push_back(static_cast<uint8_t>(t >> 8 * k));
    if (wide_) out_.insert(out_.end(), 4, 0);
  }
  // Bytes in units of `width`, in the writer's order, padded to a slot.
  void data(const uint32_t* from, size_t bytes, uint32_t width) {
    Bytes d(wide_ ? (bytes + 7) / 8 * 8 : bytes, 0);
    if (bytes) std::memcpy(d.data(), from, bytes);
    if (swap_)
      for (size_t k = 0; k + width <= bytes; k += width) std::reverse(d.begin() + k, d.begin() + k + width);
    out_.insert(out_.end(), d.begin(), d.end());
  }

  const Words& w_;
  bool swap_, wide_;
  size_t i_ = 0;
  Bytes out_;
};

Bytes foreign(const Words& w, bool swap, bool wide) { return ForeignWriter(w, swap, wide).stream(); }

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

// Namespaces, their names and functions and system variables, met twice and
// inside arrays, come through each foreign form as they come through this
// machine's stream; every cut of a foreign stream is refused with nothing
// left.
class ForeignSpaceTest : public EngineLinesTest {
 protected:
  Ref slot(uint32_t k) const { return sys_slot(SLOT_WORK0 + k); }
  Words write_slot(Ref s) {
    Words out;
    partner_write(s, out, false);
    return out;
  }
};

TEST_F(ForeignSpaceTest, NamespacesComeThroughEveryForeignForm) {
  run({U"'ns' ⎕NS ''", U"ns.a←1 2 3", U"ns.b←'héllo⍳' (2 2⍴⍳4) (⍳0) 1.5 (0J1)", U"ns.⎕IO←0 ⋄ ns.⎕PP←17",
       U"ns.op←{⍺⍺ ⍵}", U"ns.⎕FX 'r←g x' 'r←x×2' ':If x>1' 'r←-r' ':EndIf'", U"'ns.sub' ⎕NS ''",
       U"ns.sub.c←42", U"ns.me←ns", U"V←ns (1 (2 ns) 'x') ns.sub"});
  Ref node = symtab_find_text(u"V", 1);
  pocket_ref(W(node, 5));
  slot_set(slot(0), W(node, 5));
  Words w = write_slot(slot(0));
  size_t pos = 0;
  ASSERT_EQ(0, error_of([&] { partner_read(slot(1), w.data(), w.size(), &pos, false); }));
  Words native = write_slot(slot(1));
  for (bool swap : {false, true}) {
    for (bool wide : {false, true}) {
      if (!swap && !wide) continue;
      Bytes b = foreign(w, swap, wide);
      size_t used = 0;
      slot_release(slot(1));
      ASSERT_EQ(0, error_of([&] { partner_read_foreign(slot(1), b.data(), b.size(), &used, swap, wide, false); }))
          << swap << wide;
      EXPECT_EQ(b.size(), used);
      EXPECT_EQ(native, write_slot(slot(1))) << swap << wide;
      size_t step = wide ? 8 : 4;
      for (size_t cut = 0; cut < b.size(); cut += step) {
        slot_release(slot(1));
        EXPECT_NE(0, error_of([&] { partner_read_foreign(slot(1), b.data(), cut, &used, swap, wide, false); }))
            << cut;
        EXPECT_EQ(0u, slot_pocket(slot(1)));
      }
    }
  }
  slots_release(SLOT_WORK0, 2);
  EXPECT_EQ(0, ws_check_trapped(0));
}

}  // namespace
}  // namespace tv::test
