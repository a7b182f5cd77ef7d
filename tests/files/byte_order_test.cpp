// 64-bit component files written by machines of the other byte order or
// with 64-bit words: a writer here lays one out byte by byte (header, index
// block, records each carrying its writer's architecture byte, trailers, the
// tail free node), and the interpreter reads, changes, checks, copies it and
// replays its journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/cfile.h"
#include "support/file_dir.h"
#include "support/foreign_fields.h"

namespace tv::test {
namespace {

class ByteOrderTest : public FileDirTest {};

using Bytes = std::vector<uint8_t>;

// A simple array: its element type, element width, shape and element bytes.
struct Simple {
  uint32_t etype, width;
  std::vector<uint32_t> shape;
  Bytes data;
};

// Its stream as a machine of the other byte order (swap) and/or with 64-bit
// words (wide) writes it: every word a slot in the writer's order, the type
// word laid out by that machine's table, elements in its order.
Bytes foreign_stream(const Simple& a, bool swap, bool wide) {
  Bytes out;
  auto slot = [&](uint64_t v) {
    for (int k = 0; k < (wide ? 8 : 4); ++k) out.push_back(static_cast<uint8_t>(v >> 8 * (swap ? (wide ? 7 : 3) - k : k)));
  };
  const uint32_t rank = static_cast<uint32_t>(a.shape.size());
  const size_t padded = wide ? (a.data.size() + 7) / 8 * 8 : (a.data.size() + 3) / 4 * 4;
  slot(3 + rank + padded / (wide ? 8 : 4));
  uint32_t t = 15 | rank << 4 | a.etype << 8;
  if (swap) t = to_foreign(t, kArrayFields);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(t >> 8 * k));
  if (wide) out.insert(out.end(), 4, 0);
  for (uint32_t s : a.shape) slot(s);
  Bytes d = a.data;
  if (swap)
    for (size_t k = 0; k + a.width <= d.size(); k += a.width) std::reverse(d.begin() + k, d.begin() + k + a.width);
  d.resize(padded, 0);
  out.insert(out.end(), d.begin(), d.end());
  return out;
}

Simple ints(const std::vector<int32_t>& v) {
  Simple a{ET_INT32, 4, {static_cast<uint32_t>(v.size())}, Bytes(4 * v.size())};
  std::memcpy(a.data.data(), v.data(), a.data.size());
  return a;
}
Simple floats(const std::vector<double>& v) {
  Simple a{ET_FLOAT64, 8, {static_cast<uint32_t>(v.size())}, Bytes(8 * v.size())};
  std::memcpy(a.data.data(), v.data(), a.data.size());
  return a;
}
Simple chars16(const std::u16string& s) {
  Simple a{ET_WCHAR16, 2, {static_cast<uint32_t>(s.size())}, Bytes(2 * s.size())};
  std::memcpy(a.data.data(), s.data(), a.data.size());
  return a;
}

struct Rec {
  Simple value;
  uint8_t arch;  // the writer's architecture byte
  uint32_t user, seconds, micros;
  Bytes prefix = {};  // bytes before the value's stream
};

// A 64-bit file in the byte order of file_arch (bit 0x80: this machine's)
// holding the records as components 1 to n (n < 16), with checksums when C.
Bytes wide_file(uint8_t file_arch, bool C, const std::vector<Rec>& recs) {
  const bool swap = !(file_arch & 0x80);
  const uint64_t H = C ? 256 : 72;
  Bytes f(H, 0);
  auto put = [&](uint64_t at, uint64_t v, int n, bool sw) {
    if (f.size() < at + n) f.resize(at + n, 0);
    for (int k = 0; k < n; ++k) f[at + k] = static_cast<uint8_t>(v >> 8 * (sw ? n - 1 - k : k));
  };
  auto p32 = [&](uint64_t at, uint64_t v) { put(at, v, 4, swap); };
  auto p64 = [&](uint64_t at, uint64_t v) { put(at, v, 8, swap); };
  f[0] = 0xAA;
  f[1] = C ? 20 : 9;
  f[2] = 14;
  f[3] = 1;
  f[6] = file_arch;
  f[7] = 1;
  p32(8, 1);
  p32(12, 1);
  p32(16, recs.size() + 1);
  p64(24, H);
  p64(56, ~uint64_t{0});
  // The owner word: user 7, architecture code 13, the code on top in the
  // other order.
  p32(68, swap ? (13u << 28 | 7) : (7u << 4 | 13));
  if (C) {
    p64(80, H);
    p64(88, H);
    p64(104, recs.size());
  }
  uint64_t at = H + 128;
  f.resize(at, 0);
  for (size_t i = 0; i < recs.size(); ++i) {
    const Rec& r = recs[i];
    // Writers of earlier versions stored a code from 8 to 15 in place of
    // the byte.
    static const uint8_t kCoded[8] = {0x02, 0x12, 0x02, 0x12, 0x80, 0x90, 0x82, 0x92};
    const uint8_t arch = r.arch >= 8 && r.arch <= 15 ? kCoded[r.arch - 8] : r.arch;
    const bool rswap = !(arch & 0x80);
    Bytes body = r.prefix;
    const Bytes stream = foreign_stream(r.value, rswap, (arch & 0x20) != 0);
    body.insert(body.end(), stream.begin(), stream.end());
    uint64_t total = std::max<uint64_t>(24 + body.size(), 48) + (C ? 80 : 0);
    f.resize(at + total, 0);
    p64(H + 8 * (i + 1), at);
    put(at, total - 24, 4, rswap);
    f[at + 4] = r.arch;
    f[at + 5] = 14;
    f[at + 6] = 4;
    f[at + 7] = r.arch;
    put(at + 8, 0, 4, rswap);
    put(at + 12, r.user, 4, rswap);
    put(at + 16, r.seconds, 4, rswap);
    put(at + 20, r.micros, 4, rswap);
    std::memcpy(f.data() + at + 24, body.data(), body.size());
    if (C) {
      const uint64_t tr = at + total - 80;
      std::memset(f.data() + tr, 0xCC, 8);
      std::memcpy(f.data() + tr + 16, f.data() + at, 48);
      p32(tr + 64, i + 1);
      const uint32_t sum = cfile::checksum(f.data() + at, total - 80 + 68);
      put(tr + 68, sum, 4, true);
      p64(tr + 72, i);
    }
    at += total;
  }
  // The tail: both trees' only node, balanced.
  p64(40, at);
  p64(48, at);
  p64(at, ~uint64_t{0} - at);
  p64(at + 8, 0);
  p64(at + 16, 2);
  p64(at + 24, 0);
  p64(at + 32, 2);
  p64(at + 40, 0);
  return f;
}

void save(const char* name, const Bytes& f) {
  FILE* out = std::fopen(name, "wb");
  ASSERT_NE(nullptr, out);
  ASSERT_EQ(f.size(), std::fwrite(f.data(), 1, f.size(), out));
  std::fclose(out);
}

// Writers of the other order with 32-bit words (0x14) and with 64-bit
// words (0x34), and of this order with 64-bit words (0xB4).
std::vector<Rec> sample() {
  return {{ints({10, -2, 100000}), 0x14, 7, 1700000000, 250},
          {floats({1.5, -0.25}), 0x34, 8, 1700000001, 999999},
          {chars16(u"h\u00e9llo\u2374"), 0xB4, 9, 1700000002, 0}};
}

const std::vector<std::u32string> kReads = {U"⎕FREAD 1 1", U"⎕FREAD 1 2", U"⎕FREAD 1 3",
                                            U"∊2⊃¨⎕FRDCI¨1,¨⍳3"};
const std::vector<std::string> kShown = {"10 ¯2 100000", "1.5 ¯0.25", "héllo⍴", "7 8 9"};

TEST_F(ByteOrderTest, AFileOfTheOtherByteOrderReadsChangesAndChecks) {
  save("be.TCF", wide_file(0x14, true, sample()));
  std::vector<std::string> want = {"", "1 4", "1 64 1 0 1"};
  EXPECT_EQ(want, shown({U"⎕FCHK 'be'", U"{}'be' ⎕FTIE 1 ⋄ 2↑⎕FSIZE 1", U"∊⎕FPROPS∘1¨'ESCJU'"}));
  EXPECT_EQ(kShown, shown(kReads));
  // The time of the first record: 1700000000 s and 250 µs in sixtieths
  // of a millisecond.
  want = {"1"};
  EXPECT_EQ(want, shown({U"102000000000=3⊃⎕FRDCI 1 1"}));
  // Writes go in the file's order, and so do the records' trailers and the
  // journal ('J' 1 switches it on in place).
  want = {"4", "1 4", "", "0", "5", ""};
  EXPECT_EQ(want, shown({U"⊢(⍳20) ⎕FAPPEND 1", U"{}'xy' ⎕FREPLACE 1 1 ⋄ {}⎕FDROP 1 ¯1 ⋄ 2↑⎕FSIZE 1",
                         U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'be'", U"{}'be' ⎕FTIE 1 ⋄ ⊢('J' 1) ⎕FPROPS 1",
                         U"{}(⍳20) ⎕FAPPEND 1 ⋄ ⊢(⍳7) ⎕FAPPEND 1", U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'be'"}));
  want = {"1 6", "1 1", "xy", "1.5 ¯0.25", "1", "8 9"};
  EXPECT_EQ(want, shown({U"{}'be' ⎕FTIE 1 ⋄ 2↑⎕FSIZE 1", U"∊⎕FPROPS∘1¨'EJ'", U"⎕FREAD 1 1", U"⎕FREAD 1 2",
                         U"((⍳20)≡⎕FREAD 1 4)∧(⍳7)≡⎕FREAD 1 5", U"∊2⊃¨⎕FRDCI¨1,¨2 3"}));
  // next_component, stored most significant byte first; the header's
  // architecture byte as written.
  want = {"6", "20"};
  EXPECT_EQ(want, shown({U"{}⎕FUNTIE 1 ⋄ {}'be.TCF' ⎕NTIE ¯1 ⋄ 256⊥256|⎕NREAD ¯1 83 4 16",
                         U"⎕NREAD ¯1 83 1 6 ⋄ {}⎕NUNTIE ¯1"}));
}

TEST_F(ByteOrderTest, CopiesOfAFileOfTheOtherByteOrderAreInThisOrder) {
  save("be.TCF", wide_file(0x14, true, sample()));
  // The array copy converts every record; RawMode cannot carry checksummed
  // trailers across, and leaves no file behind.
  std::vector<std::string> want = {"0 1", "1", "1", "",
                                   "DOMAIN ERROR RawMode cannot copy checksummed records of the other byte order",
                                   "0"};
  EXPECT_EQ(want, shown({U"{}'be' ⎕FTIE 1 ⋄ {}'new' (⎕FCOPY⍠'J' 0) 1 ⋄ ∊⎕FPROPS∘2¨'EC'",
                         U"(⎕FREAD¨1,¨⍳3)≡⎕FREAD¨2,¨⍳3", U"(1↓¨⎕FRDCI¨1,¨⍳3)≡1↓¨⎕FRDCI¨2,¨⍳3",
                         U"{}⎕FUNTIE 2 ⋄ ⎕FCHK 'new'",
                         U"{0::⎕DMX.(EM,' ',Message) ⋄ ⊢'raw' (⎕FCOPY⍠'RawMode' 1) 1}0",
                         U"+/∨/'raw'⍷⎕FLIB ''"}));
  // Without checksums every record says its own order: RawMode copies them
  // as they are.
  save("bare.TCF", wide_file(0x14, false, sample()));
  want = {"1 0", "0 0"};
  EXPECT_EQ(want, shown({U"{}'bare' ⎕FTIE 3 ⋄ ∊⎕FPROPS∘3¨'EC'",
                         U"r←'raw' (⎕FCOPY⍠'RawMode' 1) 3 ⋄ ∊⎕FPROPS∘r¨'EC'"}));
  EXPECT_EQ(kShown, shown({U"⎕FREAD r 1", U"⎕FREAD r 2", U"⎕FREAD r 3", U"∊2⊃¨⎕FRDCI¨r,¨⍳3"}));
  want = {"", "1"};
  EXPECT_EQ(want, shown({U"{}⎕FUNTIE r ⋄ ⎕FCHK 'raw'", U"{}'raw' ⎕FTIE r ⋄ {}⎕FRESIZE 3 ⋄ (⎕FREAD¨3,¨⍳3)≡⎕FREAD¨r,¨⍳3"}));
  // Checksums added in place: each record rewritten as this machine's, with
  // its writer and time kept.
  want = {"0", "1 1", "1", "1", ""};
  EXPECT_EQ(want, shown({U"⊢('C' 1) ⎕FPROPS 3", U"∊⎕FPROPS∘3¨'EC'", U"(⎕FREAD¨3,¨⍳3)≡⎕FREAD¨r,¨⍳3",
                         U"(1↓¨⎕FRDCI¨3,¨⍳3)≡1↓¨⎕FRDCI¨r,¨⍳3", U"{}⎕FUNTIE 3 ⋄ ⎕FCHK 'bare'"}));
}

// The owner word of a file of the other order holds the architecture code
// on top: the user number is read from under it, and a header written back
// keeps the word as it was.
TEST_F(ByteOrderTest, TheOwnerWordIsTurnedOnReadingAndBackOnWriting) {
  constexpr uint32_t kOwner = 0x0ABCDEF;
  for (uint8_t arch : {uint8_t{0x94}, uint8_t{0x14}}) {
    SCOPED_TRACE(arch);
    Bytes f = wide_file(arch, true, sample());
    const uint32_t word = arch & 0x80 ? kOwner << 4 | 13 : 13u << 28 | kOwner;
    std::string stored;
    for (int k = 0; k < 4; ++k) {
      f[68 + k] = static_cast<uint8_t>(word >> 8 * (arch & 0x80 ? k : 3 - k));
      stored += (k ? " " : "") + std::to_string(f[68 + k]);
    }
    save("o.TCF", f);
    setenv("APLNID", std::to_string(kOwner).c_str(), 1);
    std::vector<std::string> want = {"1", "10 ¯2 100000", "4", stored};
    EXPECT_EQ(want, shown({U"⊢'o' ⎕FTIE 1", U"⎕FREAD 1 1", U"⊢(⍳3) ⎕FAPPEND 1",
                           U"{}⎕FUNTIE 1 ⋄ {}'o.TCF' ⎕NTIE ¯1 ⋄ 256|⎕NREAD ¯1 83 4 68 ⋄ {}⎕NUNTIE ¯1"}));
    setenv("APLNID", std::to_string(kOwner + 1).c_str(), 1);
    want = {"FILE ACCESS ERROR Prohibited by access matrix"};
    EXPECT_EQ(want, shown({U"{0::⎕DMX.(EM,' ',Message) ⋄ ⊢'o' ⎕FTIE 1}0"}));
    unsetenv("APLNID");
    std::remove("o.TCF");
  }
}

// Records whose writers stored an architecture code: 12 to 15 are this
// byte order, 8 to 11 the other, all with classic characters.
TEST_F(ByteOrderTest, RecordsOfEarlierWritersCarryAnArchitectureCode) {
  const Simple classic{ET_CHAR8, 1, {2}, {65, 66}};
  save("old.TCF", wide_file(0x94, true,
                            {{ints({1, -2}), 12, 1, 1700000000, 0},
                             {ints({3}), 13, 2, 1700000000, 0},
                             {floats({0.5}), 14, 3, 1700000000, 0},
                             {ints({4, 5, 6}), 15, 4, 1700000000, 0},
                             {ints({-7, 100000}), 8, 5, 1700000000, 0},
                             {floats({2.5, -1}), 11, 6, 1700000000, 0},
                             {classic, 13, 7, 1700000000, 0},
                             {classic, 9, 8, 1700000000, 0}}));
  std::vector<std::string> want = {"",    "1 ¯2", "3", "0.5", "4 5 6", "¯7 100000", "2.5 ¯1",
                                   "1 1", "1 2 3 4 5 6 7 8", ""};
  EXPECT_EQ(want, shown({U"⎕FCHK 'old'", U"{}'old' ⎕FTIE 1 ⋄ ⎕FREAD 1 1", U"⎕FREAD 1 2", U"⎕FREAD 1 3",
                         U"⎕FREAD 1 4", U"⎕FREAD 1 5", U"⎕FREAD 1 6",
                         U"(⎕AV[⎕IO+65 66]≡⎕FREAD 1 7),⎕AV[⎕IO+65 66]≡⎕FREAD 1 8", U"∊2⊃¨⎕FRDCI¨1,¨⍳8",
                         U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'old'"}));
}

// Compressed components of the other order: the wrap marker and the
// compression header in that order, the flags word's bit 0 on top once
// swapped; then the compressed bytes (made here, as an int8 vector) or a
// plain array.
TEST_F(ByteOrderTest, ACompressedComponentOfTheOtherOrderExpands) {
  std::vector<std::string> z = shown({U"⎕PW←1000 ⋄ 256|1(2194⌶)200⍴⍳10"});
  ASSERT_EQ(1u, z.size());
  Simple packed{ET_INT8, 1, {0}, {}};
  for (size_t at = 0; at < z[0].size();) {
    size_t end = z[0].find(' ', at);
    if (end == std::string::npos) end = z[0].size();
    packed.data.push_back(static_cast<uint8_t>(std::stoi(z[0].substr(at, end - at))));
    at = end + 1;
  }
  packed.shape[0] = static_cast<uint32_t>(packed.data.size());
  auto prefix = [](uint8_t length, uint8_t flags_top) {
    return Bytes{0x7F, 0xFF, 0xFF, 0xFE, 0x50, 0x41, 0x52, 0x57, 0, 0, 0, 0, 0, 0, 0, length, flags_top, 0, 0, 0, 0, 0, 0, 0};
  };
  save("z.TCF", wide_file(0x14, true,
                          {{packed, 0x14, 7, 1700000000, 0, prefix(16, 0x80)},
                           {ints({5, -6, 70000}), 0x14, 7, 1700000000, 0, prefix(16, 0)},
                           {ints({1}), 0x14, 7, 1700000000, 0, prefix(17, 0)},
                           {ints({1}), 0x14, 7, 1700000000, 0, prefix(16, 0x81)}}));
  const std::vector<std::string> want = {"1", "5 ¯6 70000", "DOMAIN ERROR Array is from a later version of APL",
                                         "DOMAIN ERROR Array is from a later version of APL", ""};
  EXPECT_EQ(want, shown({U"{}'z' ⎕FTIE 1 ⋄ (200⍴⍳10)≡⎕FREAD 1 1", U"⎕FREAD 1 2",
                         U"{0::⎕DMX.(EM,' ',Message) ⋄ ⎕FREAD 1 3}0", U"{0::⎕DMX.(EM,' ',Message) ⋄ ⎕FREAD 1 4}0",
                         U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'z'"}));
}

// An append killed once its journal is marked: the next tie replays the
// journal, in the file's own byte order.
TEST_F(ByteOrderTest, AJournalCutShortIsReplayedInEitherOrder) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (uint8_t arch : {uint8_t{0x94}, uint8_t{0x14}}) {
    SCOPED_TRACE(arch);
    save("j.TCF", wide_file(arch, true, sample()));
    std::vector<std::string> want = {"0", "4"};
    EXPECT_EQ(want, shown({U"{}'j' ⎕FTIE 1 ⋄ ⊢('J' 1) ⎕FPROPS 1", U"⊢(⍳20) ⎕FAPPEND 1"}));
    EXPECT_EXIT(
        {
          cfile::crash_at(1);
          run({U"⊢(⍳7) ⎕FAPPEND 1"});
          std::_Exit(0);
        },
        testing::KilledBySignal(SIGKILL), "");
    // The child's tie died with it; this one still holds the file as it
    // was before the append, so it lets go first.
    want = {"1 6", "1", ""};
    EXPECT_EQ(want, shown({U"{}⎕FUNTIE 1 ⋄ {}'j' ⎕FTIE 1 ⋄ 2↑⎕FSIZE 1", U"((⍳20)≡⎕FREAD 1 4)∧(⍳7)≡⎕FREAD 1 5",
                           U"{}⎕FUNTIE 1 ⋄ ⎕FCHK 'j'"}));
    EXPECT_EQ(kShown, shown({U"{}'j' ⎕FTIE 1 ⋄ ⎕FREAD 1 1", U"⎕FREAD 1 2", U"⎕FREAD 1 3", kReads[3]}));
    run({U"⊢⎕FUNTIE 1"});
    std::remove("j.TCF");
  }
}

}  // namespace
}  // namespace tv::test
