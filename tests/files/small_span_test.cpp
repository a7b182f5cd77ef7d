// 32-bit component files (small span), as earlier versions wrote them: a
// writer here lays one out byte by byte (52-byte header, 64-byte index
// block, 12-byte record headers, classic characters, a 24-byte tail free
// node), and the interpreter reads, copies, changes and converts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/cfile.h"
#include "support/file_dir.h"
#include "support/foreign_fields.h"
#include "sysfn/avu.h"

namespace tv::test {
namespace {

class SmallSpanTest : public FileDirTest {};

void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  if (f.size() < at + 4) f.resize(at + 4, 0);
  std::memcpy(f.data() + at, &v, 4);
}

// Serialised bodies in the classic form: an int32 vector and a character
// vector of atomic-vector positions.
std::vector<uint32_t> int_body(const std::vector<int32_t>& v) {
  std::vector<uint32_t> w = {static_cast<uint32_t>(4 + v.size()), 15 | 1 << 4 | ET_INT32 << 8,
                             static_cast<uint32_t>(v.size())};
  for (int32_t x : v) w.push_back(static_cast<uint32_t>(x));
  return w;
}
std::vector<uint32_t> char_body(const std::u16string& s) {
  std::vector<uint32_t> w = {static_cast<uint32_t>(4 + (s.size() + 3) / 4), 15 | 1 << 4 | ET_CHAR8 << 8,
                             static_cast<uint32_t>(s.size())};
  std::vector<uint8_t> bytes((s.size() + 3) / 4 * 4, 0);
  for (size_t i = 0; i < s.size(); ++i)
    for (int p = 0; p < 256; ++p)
      if (kDefaultAvu[p] == s[i]) bytes[i] = static_cast<uint8_t>(p);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t x;
    std::memcpy(&x, bytes.data() + i, 4);
    w.push_back(x);
  }
  return w;
}

struct SmallRecord {
  std::vector<uint32_t> body;
  uint32_t seconds;
  uint16_t millis, user;
};

// The body as a machine of the other byte order writes it: length, shape
// and int32 elements byte-swapped, the type word laid out by its table.
std::vector<uint32_t> foreign_body(std::vector<uint32_t> w) {
  const bool ints = ((w[1] >> 8) & 0xF) == ET_INT32;
  for (size_t k = 0; k < w.size(); ++k)
    if (k == 1) w[k] = to_foreign(w[k], kArrayFields);
    else if (k < 3 || ints) w[k] = __builtin_bswap32(w[k]);
  return w;
}

// A 32-bit file of format code 1 (no checksums, no journal) holding the
// records as components 1 to n (n < 16: one index block), in this machine's
// byte order or the other.
void write_small_file(const char* name, const std::vector<SmallRecord>& recs, bool other_order = false) {
  auto put32 = [&](std::vector<uint8_t>& f, size_t at, uint32_t v) {
    tv::test::put32(f, at, other_order ? __builtin_bswap32(v) : v);
  };
  std::vector<uint8_t> f(52, 0);
  f[0] = 0xAA;
  f[1] = 1;
  f[2] = 14;
  f[3] = 1;
  put32(f, 4, 1);  // index depth 1: byte 4 in this order, byte 7 in the other
  put32(f, 8, 1);  // index_base
  put32(f, 12, 1);
  put32(f, 16, static_cast<uint32_t>(recs.size() + 1));
  put32(f, 20, 52);  // index_root
  // The owner (none) and architecture code 13, the code on top in the
  // other order.
  put32(f, 48, other_order ? 13u << 28 | 0x0FFFFFFFu : 0x0FFFFFFFu << 4 | 13);
  const uint32_t index = 52;
  uint32_t at = index + 64;
  f.resize(at, 0);
  for (size_t i = 0; i < recs.size(); ++i) {
    uint32_t total = 12 + 4 * static_cast<uint32_t>(recs[i].body.size());
    if (total < 24) total = 24;
    put32(f, index + 4 * (i + 1), at);
    put32(f, at, total - 12);
    put32(f, at + 4, recs[i].seconds);
    // Milliseconds, then the user: 16 bits each.
    put32(f, at + 8, other_order ? recs[i].user | uint32_t{recs[i].millis} << 16
                                 : recs[i].millis | uint32_t{recs[i].user} << 16);
    const std::vector<uint32_t> body = other_order ? foreign_body(recs[i].body) : recs[i].body;
    for (size_t k = 0; k < body.size(); ++k) tv::test::put32(f, at + 12 + 4 * k, body[k]);
    at += total;
    f.resize(at, 0);
  }
  put32(f, 32, at);  // both free trees: the tail alone
  put32(f, 36, at);
  put32(f, at, 0xFFFFFFFFu - at);
  put32(f, at + 4, 0);
  put32(f, at + 8, 2);
  put32(f, at + 12, 0);
  put32(f, at + 16, 2);
  put32(f, at + 20, 0);
  FILE* out = std::fopen(name, "wb");
  ASSERT_NE(nullptr, out);
  ASSERT_EQ(f.size(), std::fwrite(f.data(), 1, f.size(), out));
  std::fclose(out);
}

std::vector<SmallRecord> span_sample() {
  return {{int_body({10}), 1700000000, 250, 7},
          {char_body(u"hello"), 1700000001, 999, 0},
          {int_body({1, 2, 3, 100000}), 1700000002, 0, 65535}};
}

TEST_F(SmallSpanTest, AFileOfEarlierVersionsReadsAndCopiesToA64BitFileWithTheSameNumbers) {
  write_small_file("old.TCF", span_sample());
  // Records of 28, 32 and 40 bytes behind the header and the index block,
  // then the 24-byte tail node.
  std::vector<std::string> want = {"1", "1 4 240 4294967295", "32 0 0 0", "10", "hello", "1 2 3 100000",
                                   "28 7", "32 0", "40 65535"};
  EXPECT_EQ(want, shown({U"⊢'old' ⎕FTIE 1", U"⎕FSIZE 1", U"∊⎕FPROPS∘1¨'SUCJ'", U"⊃⎕FREAD 1 1", U"⎕FREAD 1 2",
                         U"⎕FREAD 1 3", U"2↑⎕FRDCI 1 1", U"2↑⎕FRDCI 1 2", U"2↑⎕FRDCI 1 3"}));
  // The time: 1700000000 s and 250 ms in sixtieths of a millisecond.
  want = {"1"};
  EXPECT_EQ(want, shown({U"102000000015=3⊃⎕FRDCI 1 1"}));
  // A copy is a 64-bit file with the same components, users and times.
  want = {"2", "64 0", "1", "1", ""};
  EXPECT_EQ(want, shown({U"⊢'new' ⎕FCOPY 1", U"∊⎕FPROPS∘2¨'SU'", U"(⎕FREAD¨1,¨⍳3)≡⎕FREAD¨2,¨⍳3",
                         U"(1↓¨⎕FRDCI¨1,¨⍳3)≡1↓¨⎕FRDCI¨2,¨⍳3", U"{}⎕FUNTIE 2 ⋄ ⎕FCHK 'new'"}));
  want = {"2", "1"};
  EXPECT_EQ(want, shown({U"⊢'uni' (⎕FCOPY⍠'U' 1) 1", U"(⎕FREAD¨1,¨⍳3)≡⎕FREAD¨2,¨⍳3"}));
  // RawMode copies records byte for byte: not from a 32-bit file, and no
  // file is left behind.
  want = {"FILE ACCESS ERROR Option invalid with small span files", "0"};
  EXPECT_EQ(want, shown({U"{0::⎕DMX.(EM,' ',Message) ⋄ ⊢'raw' (⎕FCOPY⍠'RawMode' 1) 1}0",
                         U"+/∨/'raw'⍷⎕FLIB ''"}));
  want = {"", "1 4"};
  EXPECT_EQ(want, shown({U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'old'", U"{}'old' ⎕FTIE 1 ⋄ 2↑⎕FSIZE 1"}));
}

TEST_F(SmallSpanTest, WritesKeepThe32BitLayout) {
  write_small_file("old.TCF", span_sample());
  std::vector<std::string> want = {"4", "5", "5", "5", "abc", "2 3⍴7", ""};
  EXPECT_EQ(want, shown({U"{}'old' ⎕FTIE 1", U"⊢(⍳1000) ⎕FAPPEND 1", U"⊢'abc' ⎕FAPPEND 1", U"⊢⎕FDROP 1 ¯1",
                         U"⊢'abc' ⎕FAPPEND 1", U"⎕FREAD 1 5", U"{}(⍕2 3) ⎕FREPLACE 1 2 ⋄ (⎕FREAD 1 2),'⍴7'",
                         U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'old'"}));
  // The header as the file holds it: format 1, depth as a 32-bit integer
  // from byte 4 (byte 6, the arch byte, 0), next component 6 at byte 16.
  want = {"170 1 14 1 1 0 0 0", "6"};
  EXPECT_EQ(want, shown({U"'old.TCF' ⎕NTIE ¯1", U"256|⎕NREAD ¯1 83 8 0", U"⎕NREAD ¯1 323 1 16", U"⎕NUNTIE ¯1"}));
  // Compaction after dropping the front.
  want = {"1 6", "3 6", "1", "", "1 1"};
  EXPECT_EQ(want, shown({U"{}'old' ⎕FTIE 1", U"2↑⎕FSIZE 1", U"{}⎕FDROP 1 2 ⋄ 2↑⎕FSIZE 1",
                         U"s←(⎕FSIZE 1)[3] ⋄ {}⎕FRESIZE 1 ⋄ s>(⎕FSIZE 1)[3]", U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'old'",
                         U"{}'old' ⎕FTIE 1 ⋄ ((⍳1000)≡⎕FREAD 1 4),'abc'≡⎕FREAD 1 5"}));
}

TEST_F(SmallSpanTest, ChecksumsGrowTheHeaderOverTheBlocksBehindIt) {
  write_small_file("old.TCF", span_sample());
  // Checksums need the extended header: 52 bytes become 144, and the index
  // block and the record behind the header move.
  std::vector<std::string> want = {"0", "1 0 32", "", "10", "hello", "1 2 3 100000"};
  EXPECT_EQ(want, shown({U"{}'old' ⎕FTIE 1", U"⊢('C' 1) ⎕FPROPS 1", U"∊⎕FPROPS∘1¨'CJS'",
                         U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'old'", U"{}'old' ⎕FTIE 1 ⋄ ⊃⎕FREAD 1 1", U"⎕FREAD 1 2",
                         U"⎕FREAD 1 3"}));
  want = {"19 144"};
  EXPECT_EQ(want, shown({U"'old.TCF' ⎕NTIE ¯1", U"(256|⎕NREAD ¯1 83 1 1),⎕NREAD ¯1 323 1 60", U"⎕NUNTIE ¯1"}));
  // Journaled: appends commit through the journal in the file's own layout.
  want = {"0", "4", "5", "", "1 6", "x"};
  EXPECT_EQ(want, shown({U"⊢('J' 1) ⎕FPROPS 1", U"⊢(⍳5) ⎕FAPPEND 1", U"⊢'x' ⎕FAPPEND 1",
                         U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'old'", U"{}'old' ⎕FTIE 1 ⋄ 2↑⎕FSIZE 1", U"⎕FREAD 1 5"}));
}

TEST_F(SmallSpanTest, AFileOfTheOtherByteOrderIsReadOnlyAndCopiesToThisOrder) {
  write_small_file("be.TCF", span_sample(), true);
  std::vector<std::string> want = {"1 4", "1 32 0", "10", "hello", "1 2 3 100000", "28 7", "32 0", "40 65535",
                                   "1"};
  EXPECT_EQ(want, shown({U"{}'be' ⎕FTIE 1 ⋄ 2↑⎕FSIZE 1", U"∊⎕FPROPS∘1¨'ESU'", U"⊃⎕FREAD 1 1", U"⎕FREAD 1 2",
                         U"⎕FREAD 1 3", U"2↑⎕FRDCI 1 1", U"2↑⎕FRDCI 1 2", U"2↑⎕FRDCI 1 3",
                         U"102000000015=3⊃⎕FRDCI 1 1"}));
  // Never written, even through an exclusive tie; a copy is a 64-bit file
  // of this order with the same components.
  want = {"FILE ACCESS ERROR Incompatible file architecture", "FILE ACCESS ERROR Incompatible file architecture",
          "0 64", "1", "1", ""};
  EXPECT_EQ(want, shown({U"{0::⎕DMX.(EM,' ',Message) ⋄ ⊢5 ⎕FAPPEND 1}0",
                         U"{0::⎕DMX.(EM,' ',Message) ⋄ ⊢⎕FDROP 1 1}0", U"{}'new' ⎕FCOPY 1 ⋄ ∊⎕FPROPS∘2¨'ES'",
                         U"(⎕FREAD¨1,¨⍳3)≡⎕FREAD¨2,¨⍳3", U"(1↓¨⎕FRDCI¨1,¨⍳3)≡1↓¨⎕FRDCI¨2,¨⍳3",
                         U"{}⎕FUNTIE 1 2 ⋄ ⎕FCHK 'new'"}));
  want = {"", "1 4"};
  EXPECT_EQ(want, shown({U"⎕FCHK 'be'", U"{}'be' ⎕FSTIE 1 ⋄ 2↑⎕FSIZE 1"}));
}

// The file of an external variable (format code 2) written by a machine of
// the other byte order, holding (1 2)(3 4): the root a node of two items
// (-2, rank 1, two slots, shape 2), each item a record.
TEST_F(SmallSpanTest, AnExternalVariableOfTheOtherByteOrderReads) {
  std::vector<uint8_t> f(52, 0);
  auto be = [&](size_t at, uint32_t v) { put32(f, at, __builtin_bswap32(v)); };
  f[0] = 0xAA;
  f[1] = 2;
  f[2] = 14;
  f[3] = 1;
  be(8, 1);  // index_base: with depth 0, it tells the order
  be(12, 1);
  be(16, 1);
  be(20, 52);  // the value's root
  be(48, 13u << 28 | 0x0FFFFFFFu);
  const uint32_t node = 52, first = node + 24;
  be(node, static_cast<uint32_t>(-2));
  be(node + 4, 1);
  be(node + 16, 2);
  uint32_t at = first;
  for (int k = 0; k < 2; ++k) {
    const std::vector<uint32_t> body = foreign_body(int_body({2 * k + 1, 2 * k + 2}));
    be(node + 8 + 4 * k, at);
    be(at, 32 - 12);
    be(at + 4, 1700000000);
    for (size_t i = 0; i < body.size(); ++i) put32(f, at + 12 + 4 * i, body[i]);
    at += 32;  // a 12-byte head and a body of 5 words
  }
  be(32, at);
  be(36, at);
  be(at, 0xFFFFFFFFu - at);
  be(at + 8, 2);
  be(at + 16, 2);
  f.resize(at + 24, 0);
  FILE* out = std::fopen("be.TXV", "wb");
  ASSERT_NE(nullptr, out);
  ASSERT_EQ(f.size(), std::fwrite(f.data(), 1, f.size(), out));
  std::fclose(out);
  std::vector<std::string> want = {"", "1", "3 4", "FILE ACCESS ERROR Incompatible file architecture", "1"};
  EXPECT_EQ(want, shown({U"⎕FCHK 'be.TXV'", U"'be' ⎕XT 'v' ⋄ v≡(1 2)(3 4)", U"2⊃v",
                         U"{0::⎕DMX.(EM,' ',Message) ⋄ v[1]←⊂5 6}0", U"v≡(1 2)(3 4)"}));
}

}  // namespace
}  // namespace tv::test
