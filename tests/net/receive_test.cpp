// The receive steps of the TCPSocket objects on bytes cut at every point:
// UTF-8 carried over between reads, and the Apl frame reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/tcp.h"

namespace {

using tv::net::AplFrameReader;

// The blocks decoded one after another; "!" marks a block refused.
std::u32string decode(const std::vector<std::string>& blocks) {
  // utf8_block is handed the bytes of an unfinished character back on the next call, so the carry
  // lives outside the loop.
  uint8_t pending[4] = {0};
  int npending = 0;
  std::u32string all;
  for (const std::string& b : blocks) {
    std::u32string out;
    bool ok = tv::net::utf8_block(pending, &npending, reinterpret_cast<const uint8_t*>(b.data()), b.size(), &out);
    all += ok ? out : U"!";
    // A refused block must not pass its carry to the next one, nor make the check after the loop
    // add a … behind the !.
    if (!ok) npending = 0;
  }
  if (npending) all += U"…";
  return all;
}

TEST(Utf8Carry, EveryCutOfATextGivesTheText) {
  // The literals are split because a hex escape takes in every hex digit after it: \xA9b would be
  // one escape, not the byte A9 and a b.
  const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC" "c\xF0\x9F\x98\x80";
  const std::u32string want = U"a\u00E9b\u20ACc\U0001F600";
  // Each pair i ≤ j cuts the 12 bytes into three blocks; i = j leaves the middle one empty, and j
  // = i + 1 makes it a single byte, which may be the inside of a character.
  for (size_t i = 0; i <= text.size(); ++i)
    for (size_t j = i; j <= text.size(); ++j)
      EXPECT_EQ(decode({text.substr(0, i), text.substr(i, j - i), text.substr(j)}), want) << i << " " << j;
}

TEST(Utf8Carry, BadBytes) {
  struct Case {
    std::vector<std::string> blocks;
    std::u32string want;
  };
  const Case cases[] = {
      {{"\x80" "abc"}, U"!"},                   // a stray continuation byte opens the block
      {{"ab\x80"}, U"!"},                       // ... or ends it
      {{"\xC3", "x"}, U"!"},                    // a sequence cut off, then no continuation
      {{"\xE2\x82"}, U"…"},                     // still waiting at the end
      {{"\xF8\x88\x80\x80\x80"}, U"!"},         // five bytes: more than a character here
      {{"\xC0\x80"}, U"!"},                     // an overlong form
      {{"ok", ""}, U"ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.blocks), c.want);
}

// An eight-byte header of two big-endian words, then the payload. The second word has arch in its
// low 11 bits and high above them, so arch must stay below 0x800.
std::vector<uint8_t> apl_frame(const std::vector<uint8_t>& payload, uint32_t arch = 0x94, uint32_t high = 0) {
  uint32_t n = static_cast<uint32_t>(payload.size());
  uint32_t w1 = arch | high << 11;
  std::vector<uint8_t> f = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n),
                            uint8_t(w1 >> 24), uint8_t(w1 >> 16), uint8_t(w1 >> 8), uint8_t(w1)};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

TEST(AplFrames, SplitAnywhereIsOneMessage) {
  std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint8_t> two = apl_frame(payload);
  std::vector<uint8_t> second = apl_frame({9, 9, 9, 9}, 0x90);
  two.insert(two.end(), second.begin(), second.end());
  for (size_t cut = 0; cut <= two.size(); ++cut) {
    AplFrameReader r;
    std::vector<std::vector<uint8_t>> got;
    std::vector<uint32_t> arch;
    for (auto [from, to] : {std::pair<size_t, size_t>{0, cut}, {cut, two.size()}}) {
      // k advances by what the reader took, so the start of a second frame in the same piece is
      // offered again to a fresh reader. r outlives the pieces: cut 5 splits the first header
      // itself.
      for (size_t k = from; k < to;) {
        bool complete = false, too_long = false;
        k += tv::net::apl_frame_take(r, two.data() + k, to - k, 1000, &complete, &too_long);
        ASSERT_FALSE(too_long);
        if (complete) {
          got.push_back(r.payload);
          arch.push_back(r.arch);
          r = AplFrameReader{};
        }
      }
    }
    ASSERT_EQ(got.size(), 2u) << cut;
    EXPECT_EQ(got[0], payload);
    EXPECT_EQ(arch[0], 0x94u);
    EXPECT_EQ(got[1], std::vector<uint8_t>({9, 9, 9, 9}));
    EXPECT_EQ(arch[1], 0x90u);
  }
}

TEST(AplFrames, TooLongIsRefusedBeforeAnythingIsAllocated) {
  // Against the limit of 1000: a huge length, a 16 that only the high bits make too long, and one
  // just past the limit.
  for (auto [length, high] : {std::pair<uint32_t, uint32_t>{0xC0000000u, 0}, {16, 1}, {1001, 0}}) {
    std::vector<uint8_t> f = apl_frame({});
    f[0] = uint8_t(length >> 24), f[1] = uint8_t(length >> 16), f[2] = uint8_t(length >> 8), f[3] = uint8_t(length);
    // Bit 11 of the second word is bit 3 of byte 6, hence 3 here for the 11 in apl_frame.
    f[6] = uint8_t(high << 3);
    AplFrameReader r;
    bool complete = false, too_long = false;
    EXPECT_EQ(tv::net::apl_frame_take(r, f.data(), f.size(), 1000, &complete, &too_long), 8u);
    EXPECT_TRUE(too_long);
    EXPECT_FALSE(complete);
    EXPECT_EQ(r.payload.capacity(), 0u);
  }
}

}  // namespace
